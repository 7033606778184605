/*
 * Rewrites lines of a TextDocument through its commands, one undo group per operation. An
 * operation reads the lines, queues Execute calls for those that need a change between BeginEdit
 * and EndEdit, and lets EndEdit decide whether the step stands. Where changes are found while
 * scanning, Open starts the group at the first one, so a scan that finds none never calls EndEdit.
 * Positions are in characters and must fit the text as the commands before them leave it, which is
 * why several loops run from the end backwards.
 */
#include "Text/TextLineOps.h"

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/StringBuffer.h"
#include "Text/DocumentHighlighting.h"
#include "Text/SyntaxHighlighter.h"
#include "Text/TextCommands.h"
#include "Text/TextDocument.h"

namespace {

// Blank means bytes up to 32; the cast to u8 keeps bytes of multi-byte characters, which may be
// negative as char, from counting as blank. An empty line is blank too.
bool IsBlankLine(const String& text) {
    const char* p = text.CStr();
    for (i32 i = 0; i < text.Length(); ++i) {
        if (u8(p[i]) > 32)
            return false;
    }
    return true;
}

// Opens the document's group before the first command of an operation.
void Open(TextDocument& doc, bool& open) {
    if (!open) {
        doc.BeginEdit();
        open = true;
    }
}

}  // namespace

namespace TextLineOps {

bool SetEncoding(TextDocument& doc, u32 encoding) {
    if (encoding == doc.GetEncoding())
        return false;
    doc.BeginEdit();
    doc.Execute(new SetEncodingCommand(encoding));
    doc.EndEdit();
    return true;
}

bool SetLineEndMode(TextDocument& doc, u32 mode, TextDocument::Refusal* why) {
    // An equal mode returns without writing why, unlike a refusal, which returns false as well.
    if (mode == doc.GetLineEndMode())
        return false;
    doc.BeginEdit();
    doc.Execute(new SetLineEndModeCommand(mode));
    return doc.EndEdit(why);
}

i32 RemoveBlankLines(TextDocument& doc, i32 first, i32 last, TextDocument::Refusal* why) {
    i32 removed = 0;
    bool open = false;
    // The lines as the removals queued so far leave them (each takes one line away, from
    // below the ones still to come).
    i32 count = doc.GetLineCount();
    for (i32 line = last; line >= first; --line) {
        const String& text = doc.GetLine(line);
        if (!IsBlankLine(text))
            continue;
        TextPos from;
        TextPos to;
        if (line + 1 < count) {
            from = TextPos::At(line, 0);
            to = TextPos::At(line + 1, 0);
        } else if (line > 0) {
            // The last line has no break after it: the one before it goes instead.
            from = TextPos::At(line - 1, doc.CharCount(line - 1));
            to = TextPos::At(line, text.CharCount());
        } else if (!text.IsEmpty()) {
            // The only line has no break to give up, so its blanks are cleared and the line stays,
            // yet it counts as removed.
            from = TextPos::At(0, 0);
            to = TextPos::At(0, text.CharCount());
        } else {
            continue;
        }
        Open(doc, open);
        doc.Execute(new DeleteRangeCommand(doc.GetCaret(), from, to));
        if (from.line != to.line)
            --count;
        ++removed;
    }
    return open && !doc.EndEdit(why) ? 0 : removed;
}

i32 Tabify(TextDocument& doc, i32 first, i32 last, i32 tabSize, TextDocument::Refusal* why) {
    i32 size = tabSize > 0 ? tabSize : 1;
    i32 changed = 0;
    bool open = false;
    for (i32 line = last; line >= first; --line) {
        const String& text = doc.GetLine(line);
        i32 spaces = 0;
        while (spaces < text.Length() && text.ByteAt(spaces) == ' ')
            ++spaces;
        // Ten spaces with size 4 give 2 units: 8 spaces become two tabs and 2 spaces stay. Spaces
        // are one byte each, so the byte count also serves as a character position.
        i32 units = spaces / size;
        if (units == 0)
            continue;
        Open(doc, open);
        StringBuffer tabs;
        for (i32 i = 0; i < units; ++i)
            tabs.Append("\t", 1);
        doc.Execute(new DeleteRangeCommand(doc.GetCaret(), TextPos::At(line, 0), TextPos::At(line, units * size)));
        doc.Execute(new InsertTextCommand(TextPos::At(line, 0), String(tabs.View())));
        ++changed;
    }
    return open && !doc.EndEdit(why) ? 0 : changed;
}

bool TrimTrailingBlanks(TextDocument& doc, TextDocument::Refusal* why) {
    bool open = false;
    for (i32 line = 0; line < doc.GetLineCount(); ++line) {
        String trimmed = doc.GetLine(line);
        trimmed.TrimRight();
        // Trimming works on a copy and takes only from the end, so the copy's character count is
        // where the cut starts.
        i32 from = trimmed.CharCount();
        i32 to = doc.CharCount(line);
        if (from == to)
            continue;
        Open(doc, open);
        doc.Execute(new DeleteRangeCommand(doc.GetCaret(), TextPos::At(line, from), TextPos::At(line, to)));
    }
    return open && doc.EndEdit(why);
}

bool TightenBrackets(TextDocument& doc, DocumentHighlighting& highlighting, TextDocument::Refusal* why) {
    highlighting.HighlightUpTo(doc.GetLineCount() - 1);
    // Byte ranges to remove, line by line in text order; recorded last first so that the
    // positions of the earlier ones stay valid.
    struct Cut {
        i32 line;
        i32 from;
        i32 to;
    };
    Array<Cut> cuts;
    Array<u8> classes;
    for (i32 line = 0; line < doc.GetLineCount(); ++line) {
        const String& text = doc.GetLine(line);
        const char* p = text.CStr();
        i32 n = text.Length();
        highlighting.GetDrawClasses(line, classes);
        // A closer walks back no further than indent, so a bracket that opens its line keeps its
        // indentation.
        i32 indent = 0;
        while (indent < n && u8(p[indent]) <= 32)
            ++indent;
        i32 firstCut = cuts.Count();
        for (i32 i = 0; i < n; ++i) {
            if (i >= classes.Count() || classes[i] != SyntaxClass::kPunct)
                continue;
            Cut cut{line, 0, 0};
            if (p[i] == ')' || p[i] == ']') {
                i32 from = i;
                while (from > indent && u8(p[from - 1]) <= 32)
                    --from;
                cut.from = from;
                cut.to = i;
            } else if (p[i] == '(' || p[i] == '[') {
                i32 to = i + 1;
                while (to < n && u8(p[to]) <= 32)
                    ++to;
                cut.from = i + 1;
                cut.to = to;
            }
            if (cut.to <= cut.from)
                continue;
            // "( )": the blank run after the opener is the one before the closer.
            if (cuts.Count() > firstCut && cuts[cuts.Count() - 1].to >= cut.from) {
                // firstCut keeps the comparison to this line's cuts. In "( )" both brackets give
                // bytes 1 to 2, and recording that twice would delete the closer as well.
                Cut& prev = cuts[cuts.Count() - 1];
                if (cut.to > prev.to)
                    prev.to = cut.to;
                continue;
            }
            cuts.PushBack(cut);
        }
    }
    if (cuts.Count() == 0)
        return false;
    doc.BeginEdit();
    for (i32 i = cuts.Count() - 1; i >= 0; --i) {
        const String& text = doc.GetLine(cuts[i].line);
        // Cuts are held in bytes and commands take characters, so each end is converted on the
        // line's text.
        TextPos from = TextPos::At(cuts[i].line, text.CharIndexOfByte(cuts[i].from));
        TextPos to = TextPos::At(cuts[i].line, text.CharIndexOfByte(cuts[i].to));
        doc.Execute(new DeleteRangeCommand(doc.GetCaret(), from, to));
    }
    return doc.EndEdit(why);
}

}  // namespace TextLineOps
