#include <stdio.h>

#include "Geom/Vector.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/FrameDraw.h"
#include "Gui/GuiContext.h"
#include "Gui/Skin.h"
#include "Render/CommandBufferBase.h"
#include "Render/TextRenderer.h"

// Drawing: frame, gutter, current line, selection, guides, coloured text, the matching
// bracket, annotations and the caret. Everything is in whole character cells of a
// monospaced font; the text area scrolls by scrollX and scrollY pixels.

namespace {

constexpr u32 kGutterSeparator = 0x80808080u;
constexpr u32 kIndentGuide = 0x40808080u;
constexpr u32 kHighlightFrame = 0xffffff00u;                       // 0xff00ffff written red lowest
constexpr u32 kBracketColour = 0xff0000ffu;                        // opaque red, red lowest
constexpr u32 kAnnotationColours[2] = {0xc06060ffu, 0xc0ffa040u};  // negative kinds, others
constexpr u32 kMarkFrames[2] = {0xffe0e0e0u, 0xff404040u};         // on a dark, on a light background
constexpr u32 kFlagFrame = 0xff00a0ffu;                            // orange
constexpr i32 kBracketMarginLines = 200;
constexpr i32 kBracketMarginBytes = 65536;

bool IsOpening(i32 c) {
    return c == '(' || c == '[' || c == '{';
}

i32 Partner(i32 c) {
    switch (c) {
    case '(':
        return ')';
    case ')':
        return '(';
    case '[':
        return ']';
    case ']':
        return '[';
    case '{':
        return '}';
    case '}':
        return '{';
    default:
        return 0;
    }
}

}  // namespace

// ---- Matching bracket ----

bool CodeEdit::FindMatchingBracket(const TextPos& at, i32 firstLine, i32 lastLine, TextPos* out, i32 maxBytes) {
    if (at.line < 0 || at.line >= Lines().Count() || at.ch < 0)
        return false;
    const String& text = Lines()[at.line].text;
    i32 offset = m_charColumns.AtChar(at.line, at.ch).byte;
    if (offset >= text.Length())
        return false;
    i32 c = u8(text.ByteAt(offset));
    i32 partner = Partner(c);
    if (!partner)
        return false;
    if (firstLine < 0)
        firstLine = 0;
    if (lastLine >= Lines().Count())
        lastLine = Lines().Count() - 1;
    i32 dir = IsOpening(c) ? 1 : -1;
    i32 depth = 0;
    i32 budget = maxBytes;
    Array<u8> classes;
    // Only brackets outside comments and strings count, as the highlighter classes them.
    for (i32 line = at.line; line >= firstLine && line <= lastLine && budget > 0; line += dir) {
        const String& t = Lines()[line].text;
        i32 b = line == at.line ? offset : (dir > 0 ? 0 : t.Length() - 1);
        // The line in pieces that grow (classes are asked for the bytes looked at only), as far
        // as the budget goes.
        for (i32 piece = 4096; b >= 0 && b < t.Length() && budget > 0; piece *= 2) {
            i32 n = piece < budget ? piece : budget;
            i32 lo = dir > 0 ? b : (b + 1 > n ? b + 1 - n : 0);
            i32 hi = dir > 0 ? (t.Length() - b > n ? b + n : t.Length()) : b + 1;
            GetDrawClasses(line, lo, hi, classes);
            budget -= hi - lo;
            for (; b >= lo && b < hi; b += dir) {
                i32 byte = u8(t.ByteAt(b));
                if (byte != c && byte != partner)
                    continue;
                u8 cls = classes[b - lo];
                if (cls == SyntaxClass::kComment || cls == SyntaxClass::kString)
                    continue;
                depth += byte == c ? 1 : -1;
                if (depth == 0) {
                    LineColumns::Position p = m_charColumns.AtByte(line, b);
                    out->line = line;
                    out->ch = p.ch;
                    out->column = p.column < i64(0x7FFFFFFF) ? i32(p.column) : 0x7FFFFFFF;
                    out->lineOffset = 0;
                    return true;
                }
            }
        }
    }
    return false;
}

// ---- Marked lines ----

bool CodeEdit::ToggleMarkedLine(i32 lineNumber) {
    if (lineNumber < 1 || lineNumber > Lines().Count())
        return false;
    m_marks.Toggle(lineNumber - 1);
    RequestRedraw();
    return true;
}

void CodeEdit::SetLineFlag(i32 lineNumber, bool remove) {
    m_marks.SetFlag(lineNumber - 1, !remove);
    RequestRedraw();
}

Array<i32> CodeEdit::GetMarkedLines() const {
    Array<i32> out;
    for (i32 line : m_marks.GetMarked())
        out.PushBack(line + 1);
    return out;
}

void CodeEdit::ClearMarkedLines() {
    m_marks.Clear();
    RequestRedraw();
}

// ---- Draw ----

namespace {

// One visible line as the steps see it: where its shown characters begin, and the colour
// classes of its bytes from `base` on (the whole line, or of a long line the shown part).
struct DrawLine {
    i32 line = 0;
    LineColumns::Position start;
    Array<u8> classes;
    i32 base = 0;
    u8 firstClass = 0;  // the class of the line's first byte

    u8 ClassAt(i32 byte) const {
        i32 i = byte - base;
        return i >= 0 && i < classes.Count() ? classes[i] : 0;
    }
};

}  // namespace

// One Draw: what its steps share (the font, the colours, the text area in screen pixels and
// the visible lines) and the steps themselves, in the order Draw runs them.
struct CodeEdit::DrawPass {
    explicit DrawPass(CodeEdit& owner) : edit(owner) {}

    CodeEdit& edit;
    GuiContext* context = nullptr;
    CommandBufferBase* buffer = nullptr;
    TextRenderer* font = nullptr;
    const CodeEditTheme* classes = nullptr;
    CodeEditTheme fallback;
    u32 background = 0;
    u32 selBg = 0;
    u32 lineBg = 0;
    u32 border = 0;
    Rect widget;
    Rect area;
    i32 gutterLeft = 0;
    i32 gutterWidth = 0;
    i32 cw = 1;
    i32 lh = 1;
    i32 first = 0;
    i32 last = 0;
    i64 scrollX = 0;
    i32 scrollY = 0;
    // The columns whose cells the text area shows, with a cell to spare on each side (a
    // glyph may reach a little past its cell).
    i64 firstColumn = 0;
    i64 lastColumn = 0;

    void Begin();
    void Gutter() const;
    void LineBands() const;
    void MarginGuide() const;
    void TextLines() const;
    void IndentGuides(const DrawLine& row) const;
    void LineText(const DrawLine& row) const;
    void BracketMatch() const;
    void AnnotationMessages() const;
    void Caret() const;

    i32 LineTop(i32 line) const { return area.y + line * lh - scrollY; }
    i64 ColumnX(i64 column) const { return area.x + column * cw - scrollX; }
    void Fill(i32 x, i32 y, i32 w, i32 h, u32 colour) const {
        if (w > 0 && h > 0)
            context->DrawImage(AtlasImage(), Rect{x, y, w, h}, colour, false, 0.0f);
    }
    // Pixels [x0, x1) of a row, of which only what falls in the text area shows.
    void FillSpan(i64 x0, i64 x1, i32 y, i32 h, u32 colour) const {
        const i64 left = area.x - 1;
        const i64 right = i64(area.x) + area.w + 1;
        x0 = x0 > left ? x0 : left;
        x1 = x1 < right ? x1 : right;
        if (x1 > x0)
            Fill(i32(x0), y, i32(x1 - x0), h, colour);
    }
    void Text(const char* begin, i32 length, i32 x, i32 y, u32 colour) const {
        if (!font || length <= 0)
            return;
        font->SetColor(&colour);
        font->DrawText(buffer, StringView(begin, length), Geom::Vec2(f32(x), f32(y)), Geom::Vec2(1.0f, 1.0f));
    }
    void Outline(const Rect& r, u32 colour) const {
        context->UseColourProgram();
        DrawRectOutline(buffer, r, colour);
    }
};

void CodeEdit::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context || !buffer)
        return;
    MutexLock lock(m_doc.GetTextMutex());
    DrawPass pass(*this);
    pass.context = context;
    pass.buffer = buffer;
    pass.Begin();
    pass.Gutter();
    // Everything from here on belongs to the text area: a run, a selection or a guide that
    // starts left of it (a line scrolled sideways) must not reach the gutter or the frame.
    buffer->PushScissor(pass.area, false);
    pass.LineBands();
    pass.MarginGuide();
    pass.TextLines();
    pass.BracketMatch();
    pass.AnnotationMessages();
    pass.Caret();
    buffer->PopScissor();

    if (m_scrollToCaretPending) {
        m_scrollToCaretPending = 0;
        ScrollToCaret(false);
        RefreshView();
    }
}

// The font and cell size, the colours (the widget's theme where it defines them, else the
// GUI's), the frame or the plain background and border, the text area and the visible lines.
void CodeEdit::DrawPass::Begin() {
    TextRenderer* found = edit.m_fontName.IsEmpty() ? nullptr : context->GetTextRenderer(edit.m_fontName);
    if (!found)
        found = context->GetTextRenderer(String("code_edit"));
    if (!found)
        found = context->GetDefaultFont();
    if (found) {
        i32 advance = found->GetTextWidth(StringView("W"), 0, 1.0f);
        edit.SetCellSize(advance, found->GetLineHeight());
        found->SetProjection(context->GetProjection());
    }
    font = found;

    const CodeEditTheme& theme = edit.m_theme;
    const GuiStyleRecord& style = context->GetStyles().codeEdit;
    fallback.FromPreset(CodeEditTheme::kPresetLight);
    fallback.Complete();
    classes = (theme.colours[0] >> 24) ? &theme : &fallback;
    background = (theme.background >> 24) ? theme.background : fallback.background;
    selBg = (theme.sel_bg >> 24) ? theme.sel_bg : fallback.sel_bg;
    lineBg = (theme.line_bg >> 24) ? theme.line_bg : fallback.line_bg;
    border = style.colours[14] ? style.colours[14] : 0xff101010u;

    const Rect r = edit.GetScreenRect();
    widget = r;
    i32* margins = edit.m_frameMargins;
    const Skin::FrameDef* frame = context->DrawFrame(String("code_edit"), r, edit.m_flags & kEdgeMask);
    if (frame) {
        for (i32 i = 0; i < 4; ++i)
            margins[i] = frame->clipOffsets[i];
    } else {
        for (i32 i = 0; i < 4; ++i)
            margins[i] = 2;
        context->DrawImage(AtlasImage(), r, background, false, 0.0f);
        context->UseColourProgram();
        DrawRectOutline(buffer, r, border);
    }

    cw = edit.m_charWidth;
    lh = edit.m_lineHeight;
    scrollX = edit.m_scrollX;
    scrollY = edit.m_scrollY;
    area = edit.GetTextArea();
    area.x += r.x;
    area.y += r.y;
    gutterLeft = r.x + margins[0];
    gutterWidth = edit.GetGutterWidth();
    firstColumn = scrollX / cw - 2 > 0 ? scrollX / cw - 2 : 0;
    lastColumn = (scrollX + area.w) / cw + 2;
    first = scrollY / lh > 0 ? scrollY / lh : 0;
    last = first + (area.h + lh - 1) / lh + 1;
    if (last > edit.Lines().Count())
        last = edit.Lines().Count();
}

// The separator, the line numbers with the frames of marked and highlighted lines, and the
// bands of annotated lines.
void CodeEdit::DrawPass::Gutter() const {
    Fill(gutterLeft + gutterWidth - cw / 2, area.y, 1, area.h, kGutterSeparator);
    const u32 bg = background;
    const bool light = (bg & 0xff) >= 128 || ((bg >> 8) & 0xff) >= 128 || ((bg >> 16) & 0xff) >= 128;
    for (i32 line = first; line < last; ++line) {
        char number[16];
        i32 n = snprintf(number, sizeof(number), "%d", line + 1);
        i32 x = gutterLeft + gutterWidth - cw - n * cw;
        const Rect numberBox{gutterLeft, LineTop(line), gutterWidth - cw / 2, lh};
        if (edit.IsMarkedLine(line))
            Outline(numberBox, edit.m_marks.IsFlagged(line) ? kFlagFrame : kMarkFrames[light ? 1 : 0]);
        if (line == edit.m_highlightLine)
            Outline(numberBox, kHighlightFrame);
        Text(number, n, x, LineTop(line), classes->colours[0]);
    }
    for (const CodeEditAnnotation& a : edit.m_annotations) {
        if (a.pos.line >= first && a.pos.line < last)
            Fill(area.x, LineTop(a.pos.line), area.w, lh, kAnnotationColours[a.kind < 0 ? 0 : 1]);
    }
}

// The caret line's band, then the selected columns of every visible line.
void CodeEdit::DrawPass::LineBands() const {
    const TextPos& caret = edit.m_caret;
    const TextPos& selStart = edit.m_selStart;
    const TextPos& selEnd = edit.m_selEnd;
    if (caret.line >= first && caret.line < last)
        Fill(area.x, LineTop(caret.line), area.w, lh, lineBg);
    if (!edit.HasSelection())
        return;
    for (i32 line = first; line < last; ++line) {
        if (line < selStart.line || line > selEnd.line)
            continue;
        i64 from = line == selStart.line ? edit.ColumnOf(line, selStart.ch) : 0;
        i64 to = line == selEnd.line ? edit.ColumnOf(line, selEnd.ch) : edit.m_charColumns.End(line).column + 1;
        if (to > from)
            FillSpan(ColumnX(from), ColumnX(to), LineTop(line), lh, selBg);
    }
}

void CodeEdit::DrawPass::MarginGuide() const {
    if (edit.m_marginColumn <= 0)
        return;
    i64 x = ColumnX(edit.m_marginColumn);
    if (x >= area.x && x < area.x + area.w)
        Fill(i32(x), area.y, 1, area.h, kGutterSeparator);
}

// Every visible line: its indent guides, then its text in runs of one class. Only the shown
// columns of a line are read: where they begin comes from the line's index.
void CodeEdit::DrawPass::TextLines() const {
    // Visible lines the background pass would reach next are highlighted now: the frame an
    // edit requests shows their colours exact, and needs no second frame once the pass is done.
    if (edit.GetHighlightedLines() >= first && edit.GetHighlightedLines() < last)
        edit.HighlightUpTo(last - 1);
    LineColumnsCache& columns = edit.m_charColumns;
    DrawLine row;
    for (i32 line = first; line < last; ++line) {
        row.line = line;
        row.start = columns.AtColumn(line, firstColumn);
        const i32 length = edit.Lines()[line].text.Length();
        if (length <= LineColumns::kPieceBytes) {
            edit.GetDrawClasses(line, row.classes);
            row.base = 0;
            row.firstClass = length > 0 ? row.classes[0] : 0;
        } else {
            row.base = row.start.byte;
            edit.GetDrawClasses(line, row.base, columns.AtColumn(line, lastColumn + 1).byte, row.classes);
            StackArray<u8, 4> firstByte;
            edit.GetDrawClasses(line, 0, 1, firstByte);
            row.firstClass = firstByte[0];
        }
        IndentGuides(row);
        LineText(row);
    }
}

// A dotted mark at every tab stop inside the line's leading blanks, unless they are a comment.
void CodeEdit::DrawPass::IndentGuides(const DrawLine& row) const {
    const i32 tab = edit.m_tabSize > 0 ? edit.m_tabSize : 1;
    LineColumns::Position lead = edit.m_charColumns.LeadingBlanks(row.line);
    if (lh <= 3 || (lead.byte > 0 && row.firstClass == SyntaxClass::kComment))
        return;
    const i64 end = lead.column < lastColumn ? lead.column : lastColumn;
    const i64 begin = firstColumn > tab ? (firstColumn + tab - 1) / tab * tab : tab;
    const i32 y = LineTop(row.line);
    for (i64 column = begin; column < end; column += tab) {
        for (i32 dy = 0; dy < lh; dy += 2)
            Fill(i32(ColumnX(column)), y + dy, 1, 1, kIndentGuide);
    }
}

// Runs of one class are cut at a class change, at a tab or blank (each drawn on its own, as a
// mark when whitespace is shown), around a character outside printable ASCII (drawn in its own
// cell, which it fills whatever the font's advance for it, none where the font lacks it) and
// every 256 characters. Drawing starts at the first shown column and stops past the last.
void CodeEdit::DrawPass::LineText(const DrawLine& row) const {
    const String& t = edit.Lines()[row.line].text;
    const CodeEditTheme& theme = *classes;
    const TextPos& selStart = edit.m_selStart;
    const TextPos& selEnd = edit.m_selEnd;
    const bool showWhitespace = edit.m_showWhitespace != 0;
    const i32 line = row.line;
    const i32 tab = edit.m_tabSize > 0 ? edit.m_tabSize : 1;
    const i32 y = LineTop(line);
    const i32 right = area.x + area.w;
    const bool selection = edit.HasSelection();
    const bool selectedClass = (theme.colours[SyntaxClass::kSelected] >> 24) != 0;
    i64 column = row.start.column;
    i32 ch = row.start.ch;
    i32 runStart = row.start.byte;
    i64 runColumn = column;
    i32 runClass = -1;
    i32 runChars = 0;
    auto flush = [&](i32 end) {
        if (runClass >= 0 && end > runStart) {
            i32 x = i32(ColumnX(runColumn));
            u32 colour = theme.colours[runClass];
            Text(t.CStr() + runStart, end - runStart, x, y, colour);
            if (theme.flags[runClass] & 1)
                Text(t.CStr() + runStart, end - runStart, x + 1, y, colour);
        }
        runStart = end;
        runColumn = column;
        runChars = 0;
    };
    const i32 from = row.start.byte;
    i32 stop = t.Length();
    for (Utf8Iterator it = Utf8Iterator::FromView(StringView(t.CStr() + from, t.Length() - from)); !it.IsEnd();
         it.Next(), ++ch) {
        i32 b = from + it.ByteOffset();
        i32 cls = row.ClassAt(b);
        bool inSelection = selection && selectedClass &&
                           (line > selStart.line || (line == selStart.line && ch >= selStart.ch)) &&
                           (line < selEnd.line || (line == selEnd.line && ch < selEnd.ch));
        if (inSelection)
            cls = SyntaxClass::kSelected;
        i32 cp = it.CodePoint();
        bool blank = cp == ' ' || cp == '\t';
        bool alone = cp < 32 || cp >= 127;
        if (cls != runClass || runChars >= 256 || (showWhitespace && blank) || alone) {
            flush(b);
            runClass = cls;
        }
        if (ColumnX(column) >= right) {
            stop = b;
            break;
        }
        if (blank) {
            flush(b);
            if (showWhitespace) {
                u32 c = theme.colours[cls];
                u32 grey = (((c & 0xff) ^ 64) + (((c >> 8) & 0xff) ^ 64) + (((c >> 16) & 0xff) ^ 64)) / 3;
                Text(cp == '\t' ? ">" : "\xc2\xb7", cp == '\t' ? 1 : 2, i32(ColumnX(column)), y,
                     0x60000000u | grey | (grey << 8) | (grey << 16));
            }
            column = cp == '\t' ? (column / tab + 1) * tab : column + 1;
            runStart = b + it.ByteLength();
            runColumn = column;
            runClass = -1;
            continue;
        }
        ++column;
        ++runChars;
        if (alone) {
            flush(b + it.ByteLength());
            runClass = -1;
        }
    }
    // The run shown last ends where the area does, not at the end of the line.
    flush(stop);
}

// The bracket at the caret and its partner, searched no further than a margin around the
// lines on screen and a margin of bytes (within a long line): not found there counts as no
// match.
void CodeEdit::DrawPass::BracketMatch() const {
    TextPos partner;
    if (!edit.FindMatchingBracket(edit.m_caret, first - kBracketMarginLines, last + kBracketMarginLines, &partner,
                                  kBracketMarginBytes) ||
        partner.line < first || partner.line >= last)
        return;
    LineColumns::Position at = edit.m_charColumns.AtChar(partner.line, partner.ch);
    if (at.column < firstColumn || at.column > lastColumn)
        return;
    const String& t = edit.Lines()[partner.line].text;
    i32 x = i32(ColumnX(at.column));
    Text(t.CStr() + at.byte, 1, x, LineTop(partner.line), kBracketColour);
    Text(t.CStr() + at.byte, 1, x + 1, LineTop(partner.line), kBracketColour);
}

// Each annotation's message in a box on the line below its own.
void CodeEdit::DrawPass::AnnotationMessages() const {
    for (const CodeEditAnnotation& a : edit.m_annotations) {
        if (a.pos.line + 1 < first || a.pos.line + 1 >= last + 1)
            continue;
        const i64 x = ColumnX(a.pos.column);
        const i32 w = a.text.CharCount() * cw;
        if (x + w < area.x - 1 || x > area.x + area.w)
            continue;
        Rect box{i32(x), LineTop(a.pos.line + 1), w, lh};
        Fill(box.x, box.y, box.w, box.h, kAnnotationColours[a.kind < 0 ? 0 : 1]);
        Outline(box, 0xff000000u);
        Text(a.text.CStr(), a.text.Length(), box.x + 1, box.y + 1, 0xffffffffu);
    }
}

// A bar over every line of the caret's span, a block in overwrite mode.
void CodeEdit::DrawPass::Caret() const {
    if (!edit.m_caretVisible)
        return;
    i32 from, to;
    edit.CaretLines(&from, &to);
    const TextPos& caret = edit.m_caret;
    const i64 x = ColumnX(edit.ColumnOf(caret.line, caret.ch));
    for (i32 line = from; line <= to; ++line) {
        if (line >= first && line < last)
            FillSpan(x, x + (edit.m_overwrite ? cw : 2), LineTop(line), lh, classes->colours[0] | 0xff000000u);
    }
}
