#pragma once

#include "Core/Types.h"
#include "Text/TextDocument.h"

class DocumentHighlighting;

// Whole-line and format operations on a TextDocument. Each records one undo group through
// the document's history (nothing when nothing changes), starting from the document's edit
// point, so undo and redo need no view. Lines first..last are inclusive and must lie in the
// text. Each runs as one step: refused whole (nothing changed, the figure returned 0 or
// false, why saying why) when it would pass a cap or its memory cannot be had.
namespace TextLineOps {

// Equal values record nothing; true when a step was recorded.
bool SetEncoding(TextDocument& doc, u32 encoding);
bool SetLineEndMode(TextDocument& doc, u32 mode, TextDocument::Refusal* why = nullptr);
// Removes the empty and blank-only lines among first..last; a last line of the text goes
// with the line break before it. Returns the number removed.
i32 RemoveBlankLines(TextDocument& doc, i32 first, i32 last, TextDocument::Refusal* why = nullptr);
// Leading runs of tabSize spaces (at least 1) become tabs on lines first..last; returns the
// number of lines changed.
i32 Tabify(TextDocument& doc, i32 first, i32 last, i32 tabSize, TextDocument::Refusal* why = nullptr);
// Cuts trailing blanks from every line; true when anything changed.
bool TrimTrailingBlanks(TextDocument& doc, TextDocument::Refusal* why = nullptr);
// Removes blanks inside brackets, "f( a )" -> "f(a)", outside comments and strings as the
// document's highlighting classes them; indentation stays. True when anything changed.
bool TightenBrackets(TextDocument& doc, DocumentHighlighting& highlighting, TextDocument::Refusal* why = nullptr);

}  // namespace TextLineOps
