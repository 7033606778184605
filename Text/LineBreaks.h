#pragma once

#include "Core/Types.h"

// The line breaks of the text model: an LF, a CR LF and a lone CR each end a line, and a
// CR LF is one break however the text is cut into pieces (a CR ending one piece and an LF
// starting the next). A text of n breaks is n + 1 lines: one ending in a break has an
// empty last line, the empty text one empty line. Every count of lines in the tree is
// made here: the split of a whole text, the line cap of an edit, and the count of a
// decoded text before any of its lines is kept.

// The breaks of a text by kind, and its lines.
struct LineBreakCount {
    i32 lines = 1;
    i32 lf = 0;
    i32 crlf = 0;
    i32 cr = 0;
};

// The first LF or CR in [p, end), or end.
const char* FindLineBreak(const char* p, const char* end);

// The breaks of a whole text (at most String::kMaxLength bytes).
LineBreakCount CountLineBreaks(const char* p, const char* end);

// Counts the breaks of a text that arrives in pieces, in order, as CountLineBreaks counts
// the pieces joined. A CR that ends the pieces so far counts as a lone CR until an LF
// starts the next one, which makes the two one CR LF: the count never goes down.
class LineBreakCounter {
public:
    void Add(const char* bytes, i64 n);
    i64 Breaks() const { return m_cr + m_lf - m_pairs; }
    i64 Lines() const { return Breaks() + 1; }
    // The last piece ended with a CR: an LF starting the next one ends no line of its own.
    bool EndsWithCr() const { return m_last == '\r'; }
    // By kind, for a text of at most String::kMaxLength bytes.
    LineBreakCount Count() const;

private:
    i64 m_cr = 0;     // every CR
    i64 m_lf = 0;     // every LF
    i64 m_pairs = 0;  // every LF right after a CR
    char m_last = 0;
};
