#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Text/TextDocument.h"

// What one step of a TextDocument changed, in the text's own terms: the edits that turn the
// text as it was before the step into the text after it, each given on the text as the
// edits before it leave it. Positions are bytes of a line (never characters), so a text
// holding bytes that are not UTF-8 comes back byte for byte. A step's edits are what a
// journal of the steps keeps and what replays them (TextDocument::ApplyEdits); their size
// goes with what the step changed, never with the length of the lines it touched: a text put
// in whole is shared with the document, not copied. Fields an edit's kind does not use stay 0
// and empty.
struct TextEdit {
    enum Kind : u8 {
        // Bytes from (line, byte) up to (lastLine, lastByte) are removed (none when the two
        // are equal) and texts go in their place, joined by line breaks: one text inserts
        // bytes within the line, n texts insert n - 1 line breaks; no text inserts nothing.
        // No text holds CR or LF.
        kReplace = 1,
        // Lines [line, line + count) move by delta (+1 or -1) past their neighbour.
        kMoveLines = 2,
        // Lines line.. are reordered: line + i takes the line that stood at line + order[i].
        kPermute = 3,
        // Many lines replaced at once (a replace all): with splits ascending by line, each
        // split's line (numbered as before the edit) becomes split.count lines taking the
        // next of texts in order (their count is the sum of the splits' counts).
        kExpand = 4,
        // The reverse of a kExpand with the same splits: each split's split.count lines
        // (numbered as the kExpand left them) become one line, taking the next of texts (one
        // text a split). So split.line is the first of its lines in the text the kExpand left:
        // the kExpand's own line moved down by the lines the splits before it added, and the
        // groups lie apart, each past the last line of the one before.
        kCollapse = 5,
        // The document's line-end mode (TextDocument::LineEndMode) becomes value.
        kLineEndMode = 6,
        // The document's encoding becomes value.
        kEncoding = 7,
    };

    Kind kind = kReplace;
    i32 line = 0;
    i32 byte = 0;      // kReplace
    i32 lastLine = 0;  // kReplace
    i32 lastByte = 0;  // kReplace
    i32 count = 0;     // kMoveLines
    i32 delta = 0;     // kMoveLines
    u32 value = 0;     // kLineEndMode, kEncoding
    Array<String> texts;      // kReplace, kExpand, kCollapse
    Array<i32> order;         // kPermute
    Array<LineSplit> splits;  // kExpand, kCollapse
};

// One step: its edits in order, and where the edit point stood after it, kept in the text.
struct TextStepEdits {
    Array<TextEdit> edits;
    i32 caretLine = 0;
    i32 caretCh = 0;
    // The document's text change count (TextDocument::GetTextChangeCount) just before and
    // just after the step: a reader of consecutive steps sees that no change came between
    // them (a whole text replaced outside any step breaks the chain).
    u64 changesBefore = 0;
    u64 changesAfter = 0;
};
