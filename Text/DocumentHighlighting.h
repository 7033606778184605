#pragma once

#include "Core/Array.h"
#include "Core/HashMap.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Text/SyntaxHighlighter.h"
#include "Text/TextDocument.h"

// The highlighting of one TextDocument: the end state of every line, kept up to date lazily
// from GetHighlightedLines on, and the colour classes of a line for drawing. The owner hands
// every change of the document to OnChange; all of it runs on the document's editing thread.
//
// An edit drops the states of the lines it touches (and of a line whose successor changed)
// and lowers the highlighted mark to the first of them. Invariant: below the valid mark,
// every line that kept its state got it from the state its predecessor still holds, unless
// one of the two was dropped. So when a pass finds a line ending in the state it had before,
// the lines after it hold up to the next dropped one, and the pass skips there.
//
// A line record keeps its state as an index into this object's table of distinct states.
class DocumentHighlighting {
public:
    explicit DocumentHighlighting(TextDocument& doc) : m_doc(doc) {}

    // Takes a reference to the highlighter (null: the plain one) and restarts at line 0.
    void SetHighlighter(SyntaxHighlighter* highlighter, const String& name);
    SyntaxHighlighter* GetHighlighter();
    const String& GetHighlighterName() const { return m_highlighterName; }
    // Brings the end states of every line up to line (clamped) up to date.
    void HighlightUpTo(i32 line);
    // Highlights onwards from the highlighted mark for at most budgetMs; true when done.
    bool HighlightInBackground(f64 budgetMs);
    // The colour class of every byte of a line: exact up to the highlighted mark, otherwise
    // from the zero state until the background pass reaches it (cached). out's storage is
    // kept for the next line.
    void GetDrawClasses(i32 line, Array<u8>& out);
    // The same for bytes [from, to) of a line only (clamped to it), for a part of a long line:
    // nothing is cached, and the bytes after `to` are read only as far as the classes before it
    // need. Without a highlighter given (the plain one) no byte is read at all.
    void GetDrawClasses(i32 line, i32 from, i32 to, Array<u8>& out);
    // The end state of a line (the zero state when it has none).
    const SyntaxLineState& GetLineState(i32 line) const;
    // Lines highlighted since the last call (for tests and figures).
    i64 TakeHighlightCount();
    // Lines below this hold their end states.
    i32 GetHighlightedLines() const { return m_highlightedLines; }
    bool IsDone() const { return m_highlightedLines >= m_doc.GetLineCount(); }

    // The highlighting's side of a change of the document.
    void OnChange(const TextChange& change);
    // Nothing from line on is known to hold any more: the mark comes down to line and the
    // class cache goes.
    void InvalidateFrom(i32 line);
    // The classes cached for lines beyond the highlighted mark are dropped.
    void ClearClassCache() { m_classCache.Clear(); }
    // After the documents of two highlightings were swapped: their records' states index
    // the table of the highlighting they came from, so the tables go along.
    void SwapStates(DocumentHighlighting& other);

private:
    void LinesChanged(i32 line);
    void TouchLine(i32 line);
    void ShiftLineMarks(i32 at, i32 delta);
    void NoteDroppedLine(i32 line);
    i32 NextDroppedLine(i32 after);
    void RaiseValidLines();
    u32 InternState(const SyntaxLineState& state);
    void HighlightLineAt(i32 line);

    TextDocument& m_doc;
    // No highlighter was given: every byte is class 0 and a line ends in the state it starts
    // with, so neither needs the line's bytes.
    bool m_plain = true;
    i32 m_highlightedLines = 0;
    // Lines below this were highlighted before the last edits.
    i32 m_validLines = 0;
    // Ascending; every run of dropped lines in [m_highlightedLines, m_validLines) has its
    // first line here. Entries of lines highlighted since are dropped when a pass reaches them.
    Array<i32> m_droppedLines;
    i64 m_highlightCount = 0;
    RefPtr<SyntaxHighlighter> m_highlighter;
    String m_highlighterName;
    Array<SyntaxLineState> m_states;  // distinct end states; 0 = the zero state
    HashMap<u32, i32> m_stateIndex;   // state hash -> first index with that hash
    HashMap<i32, Array<u8>> m_classCache;
};
