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

bool CodeEdit::FindMatchingBracket(const TextPos& at, i32 firstLine, i32 lastLine, TextPos* out) {
    if (at.line < 0 || at.line >= Lines().Count())
        return false;
    const String& text = Lines()[at.line].text;
    i32 offset = text.ByteOffsetOfChar(at.ch);
    if (offset < 0 || offset >= text.Length())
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
    Array<u8> classes;
    // Only brackets outside comments and strings count, as the highlighter classes them.
    for (i32 line = at.line; line >= firstLine && line <= lastLine; line += dir) {
        const String& t = Lines()[line].text;
        GetDrawClasses(line, classes);
        i32 start = line == at.line ? offset : (dir > 0 ? 0 : t.Length() - 1);
        for (i32 b = start; b >= 0 && b < t.Length(); b += dir) {
            i32 byte = u8(t.ByteAt(b));
            if (byte != c && byte != partner)
                continue;
            u8 cls = b < classes.Count() ? classes[b] : 0;
            if (cls == SyntaxClass::kComment || cls == SyntaxClass::kString)
                continue;
            depth += byte == c ? 1 : -1;
            if (depth == 0) {
                out->line = line;
                out->ch = t.CharIndexOfByte(b);
                out->column = CharToColumn(line, out->ch);
                out->lineOffset = 0;
                return true;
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

// What every step of one Draw shares: the font, the colours, the text area in screen pixels
// and the visible lines.
struct CodeEdit::DrawPass {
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
    i32 scrollX = 0;
    i32 scrollY = 0;

    i32 LineTop(i32 line) const { return area.y + line * lh - scrollY; }
    i32 ColumnX(i32 column) const { return area.x + column * cw - scrollX; }
    void Fill(i32 x, i32 y, i32 w, i32 h, u32 colour) const {
        if (w > 0 && h > 0)
            context->DrawImage(AtlasImage(), Rect{x, y, w, h}, colour, false, 0.0f);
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
    DrawPass pass;
    pass.context = context;
    pass.buffer = buffer;
    BeginDrawPass(pass);
    DrawGutter(pass);
    // Everything from here on belongs to the text area: a run, a selection or a guide that
    // starts left of it (a line scrolled sideways) must not reach the gutter or the frame.
    buffer->PushScissor(pass.area, false);
    DrawLineBands(pass);
    DrawMarginGuide(pass);
    DrawTextLines(pass);
    DrawBracketMatch(pass);
    DrawAnnotationMessages(pass);
    DrawCaret(pass);
    buffer->PopScissor();

    if (m_scrollToCaretPending) {
        m_scrollToCaretPending = 0;
        ScrollToCaret(false);
        InvalidateLayout();
    }
}

// The font and cell size, the colours (the widget's theme where it defines them, else the
// GUI's), the frame or the plain background and border, the text area and the visible lines.
void CodeEdit::BeginDrawPass(DrawPass& pass) {
    GuiContext* context = pass.context;
    TextRenderer* font = m_fontName.IsEmpty() ? nullptr : context->GetTextRenderer(m_fontName);
    if (!font)
        font = context->GetTextRenderer(String("code_edit"));
    if (!font)
        font = context->GetDefaultFont();
    if (font) {
        i32 advance = font->GetTextWidth(StringView("W"), 0, 1.0f);
        SetCellSize(advance, font->GetLineHeight());
        font->SetProjection(context->GetProjection());
    }
    pass.font = font;

    const GuiStyleRecord& style = context->GetStyles().codeEdit;
    pass.fallback.FromPreset(CodeEditTheme::kPresetLight);
    pass.fallback.Complete();
    pass.classes = (m_theme.colours[0] >> 24) ? &m_theme : &pass.fallback;
    pass.background = (m_theme.background >> 24) ? m_theme.background : pass.fallback.background;
    pass.selBg = (m_theme.sel_bg >> 24) ? m_theme.sel_bg : pass.fallback.sel_bg;
    pass.lineBg = (m_theme.line_bg >> 24) ? m_theme.line_bg : pass.fallback.line_bg;
    pass.border = style.colours[14] ? style.colours[14] : 0xff101010u;

    const Rect r = GetScreenRect();
    pass.widget = r;
    const Skin::FrameDef* frame = context->DrawFrame(String("code_edit"), r, m_flags & kEdgeMask);
    if (frame) {
        for (i32 i = 0; i < 4; ++i)
            m_frameMargins[i] = frame->clipOffsets[i];
    } else {
        for (i32 i = 0; i < 4; ++i)
            m_frameMargins[i] = 2;
        context->DrawImage(AtlasImage(), r, pass.background, false, 0.0f);
        context->UseColourProgram();
        DrawRectOutline(pass.buffer, r, pass.border);
    }

    pass.cw = m_charWidth;
    pass.lh = m_lineHeight;
    pass.scrollX = m_scrollX;
    pass.scrollY = m_scrollY;
    pass.area = GetTextArea();
    pass.area.x += r.x;
    pass.area.y += r.y;
    pass.gutterLeft = r.x + m_frameMargins[0];
    pass.gutterWidth = GetGutterWidth();
    pass.first = m_scrollY / pass.lh > 0 ? m_scrollY / pass.lh : 0;
    pass.last = pass.first + (pass.area.h + pass.lh - 1) / pass.lh + 1;
    if (pass.last > Lines().Count())
        pass.last = Lines().Count();
}

// The separator, the line numbers with the frames of marked and highlighted lines, and the
// bands of annotated lines.
void CodeEdit::DrawGutter(const DrawPass& pass) {
    const i32 cw = pass.cw;
    const i32 lh = pass.lh;
    pass.Fill(pass.gutterLeft + pass.gutterWidth - cw / 2, pass.area.y, 1, pass.area.h, kGutterSeparator);
    const u32 bg = pass.background;
    const bool light = (bg & 0xff) >= 128 || ((bg >> 8) & 0xff) >= 128 || ((bg >> 16) & 0xff) >= 128;
    for (i32 line = pass.first; line < pass.last; ++line) {
        char number[16];
        i32 n = snprintf(number, sizeof(number), "%d", line + 1);
        i32 x = pass.gutterLeft + pass.gutterWidth - cw - n * cw;
        const Rect numberBox{pass.gutterLeft, pass.LineTop(line), pass.gutterWidth - cw / 2, lh};
        if (IsMarkedLine(line))
            pass.Outline(numberBox, m_marks.IsFlagged(line) ? kFlagFrame : kMarkFrames[light ? 1 : 0]);
        if (line == m_highlightLine)
            pass.Outline(numberBox, kHighlightFrame);
        pass.Text(number, n, x, pass.LineTop(line), pass.classes->colours[0]);
    }
    for (const CodeEditAnnotation& a : m_annotations) {
        if (a.pos.line >= pass.first && a.pos.line < pass.last)
            pass.Fill(pass.area.x, pass.LineTop(a.pos.line), pass.area.w, lh, kAnnotationColours[a.kind < 0 ? 0 : 1]);
    }
}

// The caret line's band, then the selected columns of every visible line.
void CodeEdit::DrawLineBands(const DrawPass& pass) {
    if (m_caret.line >= pass.first && m_caret.line < pass.last)
        pass.Fill(pass.area.x, pass.LineTop(m_caret.line), pass.area.w, pass.lh, pass.lineBg);
    if (!HasSelection())
        return;
    for (i32 line = pass.first; line < pass.last; ++line) {
        if (line < m_selStart.line || line > m_selEnd.line)
            continue;
        i32 from = line == m_selStart.line ? CharToColumn(line, m_selStart.ch) : 0;
        i32 to = line == m_selEnd.line ? CharToColumn(line, m_selEnd.ch) : CharToColumn(line, CharCount(line)) + 1;
        pass.Fill(pass.ColumnX(from), pass.LineTop(line), (to - from) * pass.cw, pass.lh, pass.selBg);
    }
}

void CodeEdit::DrawMarginGuide(const DrawPass& pass) {
    if (m_marginColumn <= 0)
        return;
    i32 x = pass.ColumnX(m_marginColumn);
    if (x >= pass.area.x && x < pass.area.x + pass.area.w)
        pass.Fill(x, pass.area.y, 1, pass.area.h, kGutterSeparator);
}

// Every visible line: its indent guides, then its text in runs of one class.
void CodeEdit::DrawTextLines(const DrawPass& pass) {
    // Visible lines the background pass would reach next are highlighted now: the frame an
    // edit requests shows their colours exact, and needs no second frame once the pass is done.
    if (GetHighlightedLines() >= pass.first && GetHighlightedLines() < pass.last)
        HighlightUpTo(pass.last - 1);
    Array<u8> lineClasses;
    for (i32 line = pass.first; line < pass.last; ++line) {
        GetDrawClasses(line, lineClasses);
        DrawIndentGuides(pass, line, lineClasses);
        DrawLineText(pass, line, lineClasses);
    }
}

// A dotted mark at every tab stop inside the line's leading blanks, unless they are a comment.
void CodeEdit::DrawIndentGuides(const DrawPass& pass, i32 line, const Array<u8>& lineClasses) {
    const String& t = Lines()[line].text;
    const i32 tab = m_tabSize > 0 ? m_tabSize : 1;
    const i32 y = pass.LineTop(line);
    i32 lead = 0;
    i32 leadColumn = 0;
    while (lead < t.Length() && (t.ByteAt(lead) == ' ' || t.ByteAt(lead) == '\t')) {
        leadColumn = t.ByteAt(lead) == '\t' ? (leadColumn / tab + 1) * tab : leadColumn + 1;
        ++lead;
    }
    if (pass.lh <= 3 || (lead > 0 && lineClasses[0] == SyntaxClass::kComment))
        return;
    for (i32 column = tab; column < leadColumn; column += tab) {
        for (i32 dy = 0; dy < pass.lh; dy += 2)
            pass.Fill(pass.ColumnX(column), y + dy, 1, 1, kIndentGuide);
    }
}

// Runs of one class are cut at a class change, at a tab or blank (each drawn on its own, as a
// mark when whitespace is shown) and every 256 characters; those outside the area are skipped.
void CodeEdit::DrawLineText(const DrawPass& pass, i32 line, const Array<u8>& lineClasses) {
    const String& t = Lines()[line].text;
    const CodeEditTheme& classes = *pass.classes;
    const i32 tab = m_tabSize > 0 ? m_tabSize : 1;
    const i32 y = pass.LineTop(line);
    const i32 right = pass.area.x + pass.area.w;
    const bool selection = HasSelection();
    const bool selectedClass = (classes.colours[SyntaxClass::kSelected] >> 24) != 0;
    i32 column = 0;
    i32 ch = 0;
    i32 runStart = 0;
    i32 runColumn = 0;
    i32 runClass = -1;
    i32 runChars = 0;
    auto flush = [&](i32 end) {
        if (runClass >= 0 && end > runStart) {
            i32 x = pass.ColumnX(runColumn);
            if (x < right && pass.ColumnX(column) > pass.area.x - pass.cw) {
                u32 colour = classes.colours[runClass];
                pass.Text(t.CStr() + runStart, end - runStart, x, y, colour);
                if (classes.flags[runClass] & 1)
                    pass.Text(t.CStr() + runStart, end - runStart, x + 1, y, colour);
            }
        }
        runStart = end;
        runColumn = column;
        runChars = 0;
    };
    for (Utf8Iterator it = t.CharsBegin(); !it.IsEnd(); it.Next(), ++ch) {
        i32 b = it.ByteOffset();
        i32 cls = b < lineClasses.Count() ? lineClasses[b] : 0;
        bool inSelection = selection && selectedClass &&
                           (line > m_selStart.line || (line == m_selStart.line && ch >= m_selStart.ch)) &&
                           (line < m_selEnd.line || (line == m_selEnd.line && ch < m_selEnd.ch));
        if (inSelection)
            cls = SyntaxClass::kSelected;
        i32 cp = it.CodePoint();
        bool blank = cp == ' ' || cp == '\t';
        if (cls != runClass || runChars >= 256 || (m_showWhitespace && blank) || cp == '\t') {
            flush(b);
            runClass = cls;
        }
        if (pass.ColumnX(column) >= right)
            break;
        if (blank) {
            flush(b);
            if (m_showWhitespace) {
                u32 c = classes.colours[cls];
                u32 grey = (((c & 0xff) ^ 64) + (((c >> 8) & 0xff) ^ 64) + (((c >> 16) & 0xff) ^ 64)) / 3;
                pass.Text(cp == '\t' ? ">" : "\xc2\xb7", cp == '\t' ? 1 : 2, pass.ColumnX(column), y,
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
    }
    flush(t.Length());
}

// The bracket at the caret and its partner, searched no further than a margin around the
// lines on screen: not found there counts as no match.
void CodeEdit::DrawBracketMatch(const DrawPass& pass) {
    TextPos partner;
    if (!FindMatchingBracket(m_caret, pass.first - kBracketMarginLines, pass.last + kBracketMarginLines, &partner) ||
        partner.line < pass.first || partner.line >= pass.last)
        return;
    const String& t = Lines()[partner.line].text;
    i32 b = t.ByteOffsetOfChar(partner.ch);
    i32 x = pass.ColumnX(partner.column);
    pass.Text(t.CStr() + b, 1, x, pass.LineTop(partner.line), kBracketColour);
    pass.Text(t.CStr() + b, 1, x + 1, pass.LineTop(partner.line), kBracketColour);
}

// Each annotation's message in a box on the line below its own.
void CodeEdit::DrawAnnotationMessages(const DrawPass& pass) {
    for (const CodeEditAnnotation& a : m_annotations) {
        if (a.pos.line + 1 < pass.first || a.pos.line + 1 >= pass.last + 1)
            continue;
        Rect box{pass.ColumnX(a.pos.column), pass.LineTop(a.pos.line + 1), a.text.CharCount() * pass.cw, pass.lh};
        pass.Fill(box.x, box.y, box.w, box.h, kAnnotationColours[a.kind < 0 ? 0 : 1]);
        pass.Outline(box, 0xff000000u);
        pass.Text(a.text.CStr(), a.text.Length(), box.x + 1, box.y + 1, 0xffffffffu);
    }
}

// A bar over every line of the caret's span, a block in overwrite mode.
void CodeEdit::DrawCaret(const DrawPass& pass) {
    if (!m_caretVisible)
        return;
    i32 from = m_caret.line;
    i32 to = m_caret.line + m_caret.lineOffset;
    if (to < from) {
        i32 t = from;
        from = to;
        to = t;
    }
    i32 x = pass.ColumnX(CharToColumn(m_caret.line, m_caret.ch));
    for (i32 line = from; line <= to; ++line) {
        if (line >= pass.first && line < pass.last)
            pass.Fill(x, pass.LineTop(line), m_overwrite ? pass.cw : 2, pass.lh, pass.classes->colours[0] | 0xff000000u);
    }
}
