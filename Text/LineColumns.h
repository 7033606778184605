#pragma once

#include "Core/Array.h"
#include "Core/Types.h"

class TextDocument;
struct TextChange;

// Where the characters of one line of UTF-8 text lie: character index, byte offset and visual
// column (a tab advances to the next multiple of the tab size, every other character by one
// column), found without walking the line from its start. Characters are counted as String
// and Utf8Iterator walk them: a sequence that does not decode is one character.
//
// The line is cut into pieces of about kPieceBytes that start on characters. For every piece
// the index keeps its byte and character counts and what it does to a column (the characters
// before its first tab, and the column after its last tab from the tab stop), and from those
// the byte, character and column where each piece starts. A lookup walks one piece at most.
// Splice re-walks only the pieces an edit touched (bytes that join a neighbour's sequence
// included); the starts after it are brought up to date on the next lookup, one step per
// piece. The index holds no text: every call takes the line as it is now.
class LineColumns {
public:
    static constexpr i32 kPieceBytes = 1024;

    struct Position {
        i32 byte = 0;
        i32 ch = 0;
        i64 column = 0;
    };

    // ---- Walks from a known position (a character start), for a line without an index ----
    // The character with index ch; the end when ch is at or past the count.
    static Position WalkToChar(const char* text, i32 length, i32 tabSize, Position from, i32 ch);
    // The character that holds byte (a byte inside a sequence belongs to it); the end at or
    // past the length.
    static Position WalkToByte(const char* text, i32 length, i32 tabSize, Position from, i32 byte);
    // The character whose columns hold column (a tab spans several); the end past the last.
    static Position WalkToColumn(const char* text, i32 length, i32 tabSize, Position from, i64 column);
    // The first character that is neither a blank nor a tab; the end when there is none.
    static Position WalkOverBlanks(const char* text, i32 length, i32 tabSize, Position from);

    // ---- The index ----
    // Both take their memory before they change anything, and fail, leaving the index
    // cleared (not built), when it cannot be had: the line is then walked.
    bool Build(const char* text, i32 length, i32 tabSize);
    // The text the index describes had bytes [at, at + removed) replaced by inserted bytes;
    // text is the line after that.
    bool Splice(const char* text, i32 length, i32 at, i32 removed, i32 inserted);
    bool IsBuilt() const { return m_tabSize > 0; }
    void Clear();
    i32 GetTabSize() const { return m_tabSize; }
    i32 GetPieceCount() const { return m_pieces.Count(); }
    // Where piece i starts (for tests).
    Position GetPieceStart(i32 i) {
        UpdateStarts();
        return m_starts[i];
    }

    // The same answers as the walks from the start of the line, for the text it describes.
    Position End();
    Position AtChar(const char* text, i32 ch);
    Position AtByte(const char* text, i32 byte);
    Position AtColumn(const char* text, i64 column);
    Position LeadingBlanks(const char* text);

private:
    struct Piece {
        i32 bytes;
        i32 chars;
        i32 lead;   // characters before the first tab (all of them without a tab)
        i32 tail;   // column after the last tab, from its tab stop; -1: no tab
        u8 blank;   // only blanks and tabs
    };
    // The piece's effect on the column it starts at.
    i64 Advance(const Piece& piece, i64 column) const;
    static void Summarise(const char* begin, const char* end, i32 tabSize, Piece& out);
    // Cuts [from, to) (a character start and the end of the text or of a character) into
    // pieces appended to out, which has room for them (PiecesFor).
    static i32 PiecesFor(i32 bytes) { return bytes / kPieceBytes + 1; }
    bool Fail() {
        Clear();
        return false;
    }
    static void Cut(const char* text, i32 from, i32 to, i32 tabSize, Array<Piece>& out);
    void UpdateStarts();
    // The last piece whose start passes key (starts pass it up to some piece, then fail).
    template <class Key>
    i32 FindPiece(Key key) const;
    // AtChar, AtByte or AtColumn (the walk's kind of target).
    template <int kTarget>
    Position Lookup(const char* text, i64 target);

    Array<Piece> m_pieces;
    Array<Position> m_starts;  // one per piece and the end; valid up to m_validStarts
    i32 m_validStarts = 0;
    i32 m_length = 0;
    i32 m_tabSize = 0;
    i32 m_blankPieces = -1;  // leading pieces of blanks only; -1: not counted since a change
    Position m_leadingBlanks;  // LeadingBlanks' answer while m_blankPieces holds
    // The last answers and the pieces their walks began in, while the text stays as it is.
    struct Recent {
        Position at;
        i32 piece;
    };
    static constexpr i32 kRecent = 8;
    Recent m_recent[kRecent];
    i32 m_recentCount = 0;
    i32 m_recentNext = 0;
};

// The LineColumns of the long lines of one document (lines of more than one piece), kept in
// step with its changes: a splice (TextChange::kLineSpliced) updates the line's index, line
// records inserted or removed move the others, any other change of a line drops its index.
// Lines of one piece are walked each time, and so is a long line whose index finds no memory
// (the index is a cache: nothing fails for want of it). Lookups clamp to the line; the line
// must exist. At most kMaxLines indexes are kept, the least recently used going first.
class LineColumnsCache {
public:
    static constexpr i32 kMaxLines = 64;

    explicit LineColumnsCache(const TextDocument& document) : m_document(document) {}

    // A new tab size drops every index.
    void SetTabSize(i32 tabSize);
    i32 GetTabSize() const { return m_tabSize; }
    void OnChange(const TextChange& change);
    void Clear() { m_entries.Clear(); }
    // A line's text moving to another record (a block a split or a join hands on): its index
    // leaves the cache while the move is reported, and is put back for the record that holds
    // the text once it is, so that the long line is not walked again. TakeIndex is false,
    // nothing taken, where the line has no index that holds.
    bool TakeIndex(i32 line, LineColumns& out);
    void PutIndex(i32 line, LineColumns& index);

    LineColumns::Position End(i32 line);
    LineColumns::Position AtChar(i32 line, i32 ch);
    LineColumns::Position AtByte(i32 line, i32 byte);
    LineColumns::Position AtColumn(i32 line, i64 column);
    LineColumns::Position LeadingBlanks(i32 line);
    // Indexed lines, and indexes built since the last call (for tests and figures).
    i32 GetIndexedLineCount() const { return m_entries.Count(); }
    i64 TakeBuildCount() {
        i64 n = m_builds;
        m_builds = 0;
        return n;
    }
    // Heap allocations the cache has made on the editing thread (MemAllocationsMade): a step
    // tells them from its own.
    u64 AllocationsMade() const { return m_allocations; }

private:
    struct Entry {
        i32 line;
        i32 touches;  // changes of the line's text reported since the index held
        u32 lastUse;
        LineColumns index;
    };
    // The index of a long line, made when missing; null for a line of one piece, or when the
    // index finds no memory.
    LineColumns* Find(i32 line);
    void Drop(i32 entry);

    const TextDocument& m_document;
    Array<Entry> m_entries;
    i32 m_tabSize = 4;
    u32 m_uses = 0;
    i64 m_builds = 0;
    u64 m_allocations = 0;
};
