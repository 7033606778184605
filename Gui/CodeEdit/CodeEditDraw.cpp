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

void CodeEdit::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context || !buffer)
        return;
    MutexLock lock(m_doc.GetTextMutex());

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

    // Colours: the widget's theme where it defines them, else the GUI's.
    const GuiStyleRecord& style = context->GetStyles().codeEdit;
    CodeEditTheme fallback;
    fallback.FromPreset(CodeEditTheme::kPresetLight);
    fallback.Complete();
    const CodeEditTheme& classes = (m_theme.colours[0] >> 24) ? m_theme : fallback;
    u32 background = (m_theme.background >> 24) ? m_theme.background : fallback.background;
    u32 selBg = (m_theme.sel_bg >> 24) ? m_theme.sel_bg : fallback.sel_bg;
    u32 lineBg = (m_theme.line_bg >> 24) ? m_theme.line_bg : fallback.line_bg;
    u32 border = style.colours[14] ? style.colours[14] : 0xff101010u;

    const Rect r = GetScreenRect();
    const Skin::FrameDef* frame = context->DrawFrame(String("code_edit"), r, m_flags & kEdgeMask);
    if (frame) {
        for (i32 i = 0; i < 4; ++i)
            m_frameMargins[i] = frame->clipOffsets[i];
    } else {
        for (i32 i = 0; i < 4; ++i)
            m_frameMargins[i] = 2;
        context->DrawImage(AtlasImage(), r, background, false, 0.0f);
        context->UseColourProgram();
        DrawRectOutline(buffer, r, border);
    }

    const i32 cw = m_charWidth;
    const i32 lh = m_lineHeight;
    Rect area = GetTextArea();
    area.x += r.x;
    area.y += r.y;
    const i32 gutterLeft = r.x + m_frameMargins[0];
    const i32 gutterWidth = GetGutterWidth();
    const i32 first = m_scrollY / lh > 0 ? m_scrollY / lh : 0;
    i32 last = first + (area.h + lh - 1) / lh + 1;
    if (last > Lines().Count())
        last = Lines().Count();
    auto lineTop = [&](i32 line) { return area.y + line * lh - m_scrollY; };
    auto columnX = [&](i32 column) { return area.x + column * cw - m_scrollX; };
    auto fill = [&](i32 x, i32 y, i32 w, i32 h, u32 colour) {
        if (w > 0 && h > 0)
            context->DrawImage(AtlasImage(), Rect{x, y, w, h}, colour, false, 0.0f);
    };
    auto text = [&](const char* begin, i32 length, i32 x, i32 y, u32 colour) {
        if (!font || length <= 0)
            return;
        font->SetColor(&colour);
        font->DrawText(buffer, StringView(begin, length), Geom::Vec2(f32(x), f32(y)), Geom::Vec2(1.0f, 1.0f));
    };

    // Gutter: separator, line numbers, the highlighted line's frame, annotation bands.
    fill(gutterLeft + gutterWidth - cw / 2, area.y, 1, area.h, kGutterSeparator);
    for (i32 line = first; line < last; ++line) {
        char number[16];
        i32 n = snprintf(number, sizeof(number), "%d", line + 1);
        i32 x = gutterLeft + gutterWidth - cw - n * cw;
        if (IsMarkedLine(line)) {
            bool light =
                (background & 0xff) >= 128 || ((background >> 8) & 0xff) >= 128 || ((background >> 16) & 0xff) >= 128;
            u32 colour = kMarkFrames[light ? 1 : 0];
            if (m_marks.IsFlagged(line))
                colour = kFlagFrame;
            context->UseColourProgram();
            DrawRectOutline(buffer, Rect{gutterLeft, lineTop(line), gutterWidth - cw / 2, lh}, colour);
        }
        if (line == m_highlightLine) {
            context->UseColourProgram();
            DrawRectOutline(buffer, Rect{gutterLeft, lineTop(line), gutterWidth - cw / 2, lh}, kHighlightFrame);
        }
        text(number, n, x, lineTop(line), classes.colours[0]);
    }
    for (const CodeEditAnnotation& a : m_annotations) {
        if (a.pos.line >= first && a.pos.line < last)
            fill(area.x, lineTop(a.pos.line), area.w, lh, kAnnotationColours[a.kind < 0 ? 0 : 1]);
    }

    // Everything from here on belongs to the text area: a run, a selection or a guide that
    // starts left of it (a line scrolled sideways) must not reach the gutter or the frame.
    buffer->PushScissor(area, false);

    // Current line and selection.
    if (m_caret.line >= first && m_caret.line < last)
        fill(area.x, lineTop(m_caret.line), area.w, lh, lineBg);
    bool selection = HasSelection();
    for (i32 line = first; selection && line < last; ++line) {
        if (line < m_selStart.line || line > m_selEnd.line)
            continue;
        i32 from = line == m_selStart.line ? CharToColumn(line, m_selStart.ch) : 0;
        i32 to = line == m_selEnd.line ? CharToColumn(line, m_selEnd.ch) : CharToColumn(line, CharCount(line)) + 1;
        fill(columnX(from), lineTop(line), (to - from) * cw, lh, selBg);
    }

    // Right margin.
    if (m_marginColumn > 0) {
        i32 x = columnX(m_marginColumn);
        if (x >= area.x && x < area.x + area.w)
            fill(x, area.y, 1, area.h, kGutterSeparator);
    }

    // Visible lines the background pass would reach next are highlighted now: the frame an
    // edit requests shows their colours exact, and needs no second frame once the pass is done.
    if (GetHighlightedLines() >= first && GetHighlightedLines() < last)
        HighlightUpTo(last - 1);

    // Text in runs of one class; tabs and cut points as the cells say.
    Array<u8> lineClasses;
    const i32 tab = m_tabSize > 0 ? m_tabSize : 1;
    const bool selectedClass = (classes.colours[SyntaxClass::kSelected] >> 24) != 0;
    for (i32 line = first; line < last; ++line) {
        const String& t = Lines()[line].text;
        GetDrawClasses(line, lineClasses);
        const i32 y = lineTop(line);
        // Indent guides inside the leading blanks (not in comments).
        i32 lead = 0;
        i32 leadColumn = 0;
        while (lead < t.Length() && (t.ByteAt(lead) == ' ' || t.ByteAt(lead) == '\t')) {
            leadColumn = t.ByteAt(lead) == '\t' ? (leadColumn / tab + 1) * tab : leadColumn + 1;
            ++lead;
        }
        if (lh > 3 && (lead == 0 || lineClasses[0] != SyntaxClass::kComment)) {
            for (i32 column = tab; column < leadColumn; column += tab) {
                for (i32 dy = 0; dy < lh; dy += 2)
                    fill(columnX(column), y + dy, 1, 1, kIndentGuide);
            }
        }
        i32 column = 0;
        i32 ch = 0;
        i32 runStart = 0;
        i32 runColumn = 0;
        i32 runClass = -1;
        i32 runChars = 0;
        auto flush = [&](i32 end) {
            if (runClass >= 0 && end > runStart) {
                i32 x = columnX(runColumn);
                if (x < area.x + area.w && columnX(column) > area.x - cw) {
                    u32 colour = classes.colours[runClass];
                    text(t.CStr() + runStart, end - runStart, x, y, colour);
                    if (classes.flags[runClass] & 1)
                        text(t.CStr() + runStart, end - runStart, x + 1, y, colour);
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
            if (columnX(column) >= area.x + area.w)
                break;
            if (blank) {
                flush(b);
                if (m_showWhitespace) {
                    u32 c = classes.colours[cls];
                    u32 grey = (((c & 0xff) ^ 64) + (((c >> 8) & 0xff) ^ 64) + (((c >> 16) & 0xff) ^ 64)) / 3;
                    text(cp == '\t' ? ">" : "\xc2\xb7", cp == '\t' ? 1 : 2, columnX(column), y,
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

    // The bracket at the caret and its partner, searched no further than a margin around
    // the lines on screen: not found there counts as no match.
    TextPos partner;
    if (FindMatchingBracket(m_caret, first - kBracketMarginLines, last + kBracketMarginLines, &partner) &&
        partner.line >= first && partner.line < last) {
        const String& t = Lines()[partner.line].text;
        i32 b = t.ByteOffsetOfChar(partner.ch);
        i32 x = columnX(partner.column);
        text(t.CStr() + b, 1, x, lineTop(partner.line), kBracketColour);
        text(t.CStr() + b, 1, x + 1, lineTop(partner.line), kBracketColour);
    }

    // Annotation messages on the line below their own.
    for (const CodeEditAnnotation& a : m_annotations) {
        if (a.pos.line + 1 < first || a.pos.line + 1 >= last + 1)
            continue;
        Rect box{columnX(a.pos.column), lineTop(a.pos.line + 1), a.text.CharCount() * cw, lh};
        fill(box.x, box.y, box.w, box.h, kAnnotationColours[a.kind < 0 ? 0 : 1]);
        context->UseColourProgram();
        DrawRectOutline(buffer, box, 0xff000000u);
        text(a.text.CStr(), a.text.Length(), box.x + 1, box.y + 1, 0xffffffffu);
    }

    // Caret: a bar over every line of its span, a block in overwrite mode.
    if (m_caretVisible) {
        i32 from = m_caret.line;
        i32 to = m_caret.line + m_caret.lineOffset;
        if (to < from) {
            i32 t = from;
            from = to;
            to = t;
        }
        i32 x = columnX(CharToColumn(m_caret.line, m_caret.ch));
        for (i32 line = from; line <= to; ++line) {
            if (line >= first && line < last)
                fill(x, lineTop(line), m_overwrite ? cw : 2, lh, classes.colours[0] | 0xff000000u);
        }
    }
    buffer->PopScissor();

    if (m_scrollToCaretPending) {
        m_scrollToCaretPending = 0;
        ScrollToCaret(false);
        RefreshView();
    }
}
