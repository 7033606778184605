#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Text/FindRequest.h"
#include "Text/FoldedNeedle.h"
#include "Text/Regex.h"
#include "Text/TextDocument.h"

// One match: from start to end (code points), bytes long.
struct TextMatch {
    TextPos start;
    TextPos end;
    i32 bytes = 0;
};

// The find and replace state over one TextDocument: the request, its compiled pattern and
// the range a search keeps to. Matches never span lines; regular expressions search forwards
// only; there is no wrap-around. Plain searches compare bytes, or when case is ignored
// characters under case folding (FoldedNeedle: a match may take other bytes than the
// needle), and never match inside a character; whole word takes WordRule's find rule.
// After an empty match the next forward search from where it ended starts one character
// further, so that repeated searches always advance.
//
// ReplaceAll replaces what repeated FindFrom and Replace steps would, as they would, in one
// command: time and memory go with the text it changes, however many matches a line holds.
class TextSearch {
public:
    enum class Outcome { kNone, kFound, kFailed };

    explicit TextSearch(TextDocument& doc) : m_doc(doc) {}

    // Keeps request as the search state (filter implies count), compiles a pattern and
    // forgets the range and the last empty match. False when the pattern does not compile
    // (or the folded text's memory cannot be had): error gets the message and the search
    // text is emptied (nothing matches).
    bool SetRequest(const FindRequest& request, String* error);
    const FindRequest& GetRequest() const { return m_request; }
    // The one-run and mode bytes (count, replaceAll, filter, replace, inSelection) are the
    // caller's to change between searches.
    FindRequest& Request() { return m_request; }
    // With inSelection, searches keep within start..end.
    void SetRange(const TextPos& start, const TextPos& end);
    const TextPos& GetRangeStart() const { return m_rangeStart; }
    const TextPos& GetRangeEnd() const { return m_rangeEnd; }
    // The message of the last search that failed (a pattern too complex), else empty.
    const String& GetError() const { return m_error; }
    void ClearError() { m_error = String(); }
    void ForgetEmptyMatch() { m_emptyMatchAt.line = -1; }

    // The next match from a position: forwards the first starting at or after it, backwards
    // the last one ending before it. kFailed (GetError says why) when the pattern gave up.
    Outcome FindFrom(const TextPos& from, bool backwards, TextMatch* match);
    // Whether start..end (on one line) is exactly the match found from start.
    bool IsMatch(const TextPos& start, const TextPos& end);
    // Count (and lines) of a plain search: every match from the range's start, as repeated
    // FindFrom steps would find them.
    i32 CountPlainMatches(Array<i32>* matchedLines);
    // Replaces start..end by the replace text (which may hold line breaks) through the
    // document's open undo group; the document's edit point ends after the replacement.
    // The range's end moves with the text. Refused, with nothing changed, when the text would
    // pass the document's caps or its memory cannot be had.
    TextDocument::Refusal Replace(const TextPos& start, const TextPos& end);
    // Every match from a position (the range's start with inSelection) replaced as steps of
    // FindFrom and Replace would replace them, with the same matches, the same text, the same
    // edit point after it and the same range end, as one command in the document's open undo
    // group: each changed line is built once, and the undo step keeps each changed line's old
    // text once. Returns the number replaced. When the result would pass the document's caps
    // or its memory cannot be had, nothing changes and refused says why. A pattern that
    // gives up (GetError) ends the pass: the matches before it are replaced. Positions are
    // taken on the lines as they were: where bytes that are not UTF-8 would join a
    // replacement and its neighbours into one character, a step would count differently.
    i32 ReplaceAll(const TextPos& from, TextDocument::Refusal* refused);
    // The lines with a match (matchedLines ascending), or without one when the filter is
    // inverted, ending with an empty line.
    Array<String> FilterLines(const Array<i32>& matchedLines) const;

private:
    Outcome MatchInLine(i32 line, i32 fromByte, bool backwards, i32* start, i32* length);
    // A search in one line's text. The line may stand for another whose bytes from seam on
    // are the same: beforeSeam is the byte before them there (-1: that line starts at seam),
    // which the whole-word rule and a pattern's line start read.
    Outcome MatchText(const String& raw, i32 fromByte, bool backwards, i32* start, i32* length, i32 seam = 0,
                      i32 beforeSeam = -1);
    bool MatchPlain(const String& raw, i32 fromByte, bool backwards, i32* start, i32* length, i32 seam = 0,
                    i32 beforeSeam = -1);
    // One pass of ReplaceAll over the lines from `from`, making the lines into build (or
    // counting them); what it finds goes to pass.
    struct LineBuild;
    struct ReplacePass;
    void RunReplacePass(const TextPos& from, const Array<String>& parts, LineBuild& build, ReplacePass& pass);

    TextDocument& m_doc;
    FindRequest m_request;
    Regex m_regex;
    FoldedNeedle m_folded;  // the find text, without match case
    RegexResult m_regexResult;
    String m_error;
    TextPos m_rangeStart{0, -1, -1, 0};
    TextPos m_rangeEnd{0, -2, -1, 0};
    TextPos m_emptyMatchAt{0, -1, -1, 0};  // where the last empty match ended
};
