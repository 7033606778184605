#include "Application/KeyCodes.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/ScrollBar.h"
#include "Text/WordScan.h"

// The pointer side: caret placement, drag selection and double click, the wheel, the
// scroll bar beside the text area and the per-frame update.

namespace {

i32 RoundHalfAway(f64 v) {
    return i32(v < 0 ? v - 0.5 : v + 0.5);
}

i32 DecimalDigits(i32 n) {
    i32 digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

constexpr i32 kScrollBarWidth = 16;

// How wide the scroll bar is over the right of a text area.
i32 ScrollBarWidth(const Rect& area) {
    return area.w < kScrollBarWidth ? area.w : kScrollBarWidth;
}

}  // namespace

i32 CodeEdit::GetGutterWidth() const {
    i32 lineHeight = m_lineHeight > 0 ? m_lineHeight : 1;
    i32 first = m_scrollY / lineHeight;
    if (first < 0)
        first = 0;
    i32 areaHeight = m_h - m_frameMargins[1] - m_frameMargins[3];
    i32 last = first + (areaHeight + lineHeight - 1) / lineHeight + 1;
    if (last > Lines().Count())
        last = Lines().Count();
    i32 widest = last > 999 ? last : 999;
    return (DecimalDigits(widest + 1) + 1) * m_charWidth;
}

Rect CodeEdit::GetTextArea() const {
    Rect r;
    r.x = m_frameMargins[0] + GetGutterWidth();
    r.y = m_frameMargins[1];
    r.w = m_w - r.x - m_frameMargins[2];
    r.h = m_h - m_frameMargins[1] - m_frameMargins[3];
    if (r.w < 0)
        r.w = 0;
    if (r.h < 0)
        r.h = 0;
    return r;
}

void CodeEdit::SetCellSize(i32 charWidth, i32 lineHeight) {
    m_charWidth = charWidth > 0 ? charWidth : 1;
    m_lineHeight = lineHeight > 0 ? lineHeight : 1;
}

void CodeEdit::SetScrollY(i32 y) {
    i32 limit = (Lines().Count() - 1) * m_lineHeight;
    m_scrollY = y < 0 ? 0 : (y > limit ? limit : y);
    SyncScrollBar();
    RequestRedraw();
}

void CodeEdit::ScrollToCaret(bool withMargin) {
    Rect area = GetTextArea();
    i32 lineHeight = m_lineHeight > 0 ? m_lineHeight : 1;
    if (area.h < 1)
        return;
    i32 margin = withMargin ? area.h / 3 : 0;
    i32 top = m_caret.line * lineHeight;
    if (top - margin < m_scrollY)
        m_scrollY = top - margin;
    else if (top + lineHeight + margin > m_scrollY + area.h)
        m_scrollY = top + lineHeight + margin - area.h;
    if (m_scrollY < 0)
        m_scrollY = 0;
    // The caret must show left of the scroll bar, which covers the right of the area.
    const i32 shown = area.w - (ShowsScrollBar(area) ? ScrollBarWidth(area) : 0);
    if (m_caret.line >= 0 && m_caret.line < Lines().Count() && shown > 0) {
        i64 x = ColumnOf(m_caret.line, m_caret.ch) * m_charWidth;
        if (x < m_scrollX)
            m_scrollX = x;
        else if (x + m_charWidth > m_scrollX + shown)
            m_scrollX = x + m_charWidth - shown;
        if (m_scrollX < 0)
            m_scrollX = 0;
    }
    SyncScrollBar();
}

void CodeEdit::SyncScrollBar() {
    if (!m_scrollBar)
        return;
    // The bar's own change notice must not feed a clamped value back into scrollY.
    m_syncingScrollBar = 1;
    i32 top = m_lineHeight * (Lines().Count() - 1);
    m_scrollBar->SetRange(0.0, f64(top > 0 ? top : 0));
    m_scrollBar->SetPage(f64(GetTextArea().h));
    m_scrollBar->SetValue(f64(m_scrollY));
    m_syncingScrollBar = 0;
}

TextPos CodeEdit::PositionFromPoint(i32 x, i32 y) {
    Rect area = GetTextArea();
    i32 lineHeight = m_lineHeight > 0 ? m_lineHeight : 1;
    i32 py = y - area.y + m_scrollY;
    TextPos p;
    p.line = py < 0 ? 0 : py / lineHeight;
    if (p.line >= Lines().Count())
        p.line = Lines().Count() - 1;
    // The nearer edge of the character under the pointer.
    i64 px = x - area.x + m_scrollX + m_charWidth / 2;
    LineColumns::Position at = m_charColumns.AtColumn(p.line, px < 0 ? 0 : px / (m_charWidth > 0 ? m_charWidth : 1));
    p.ch = at.ch;
    p.column = at.column < i64(0x7FFFFFFF) ? i32(at.column) : 0x7FFFFFFF;
    return p;
}

// The run of one character class (word, blanks, other) around the caret: the one at the
// caret, or the one before it at the end of the line. The line is scanned in place from that
// character both ways: a run costs a read of its bytes and no copy of them.
void CodeEdit::SelectWordAtCaret() {
    const i32 line = m_caret.line;
    const i32 n = CharCount(line);
    const i32 at = m_caret.ch < n ? m_caret.ch : n - 1;
    i32 from = m_caret.ch < n ? m_caret.ch : n;
    i32 to = from;
    if (at >= 0) {
        const String& text = Lines()[line].text;
        WordScan ahead(text.CStr(), text.Length(), m_charColumns.AtChar(line, at).byte, at);
        const WordRule::CharClass cls = WordRule::CharClass(ahead.ClassAfter());
        WordScan behind = ahead;
        behind.SkipBackward(cls);
        ahead.SkipForward(cls);
        from = behind.GetChar();
        to = ahead.GetChar();
    }
    TextPos a = m_caret;
    a.ch = from;
    TextPos b = m_caret;
    b.ch = to;
    SetSelection(a, b);
    m_caret = b;
    m_caret.column = CharToColumn(b.line, b.ch);
}

void CodeEdit::OnMouseButton(u32 button, bool pressed) {
    if (button == 1 && !pressed) {
        if (HasCapture())
            ReleaseCapture();
    } else if (button == 1 && pressed) {
        if (HasCapture())
            ReleaseCapture();
        CloseTypingGroup();
        i32 x = 0;
        i32 y = 0;
        GetLocalMousePos(&x, &y);
        TextPos old = m_caret;
        m_caret = PositionFromPoint(x, y);
        ClampCaret();
        // A plain capture: the pointer stays free and where the user moves it.
        SetCapture(false);
        if (IsKeyDown(Input::kKeyShift)) {
            // Shift extends the selection to the click from its far end; a drag goes on
            // from that end. It starts no double click.
            ExtendSelection(old, m_caret);
            bool caretFirst = m_selStart.line == m_caret.line && m_selStart.ch == m_caret.ch;
            m_dragAnchor = caretFirst ? m_selEnd : m_selStart;
            m_clickTimer = 0.0f;
        } else {
            ClearSelection();
            m_dragAnchor = m_caret;
            if (m_clickTimer <= 0.0f) {
                m_clickTimer = 0.5f;
                m_clickPos = m_caret;
            } else if (m_caret.ch == m_clickPos.ch && m_caret.line == m_clickPos.line) {
                SelectWordAtCaret();
                m_clickTimer = 0.0f;
            } else {
                m_clickTimer = 0.0f;
            }
        }
        if (OnCaretMoved)
            OnCaretMoved(this);
    }
    if (pressed && OnClick)
        OnClick(this, button);
    Widget::OnMouseButton(button, pressed);
}

void CodeEdit::OnMouseMove(i32 x, i32 y) {
    if (!HasCapture())
        return;
    m_caret = PositionFromPoint(x, y);
    m_caret.lineOffset = 0;
    SetSelection(m_dragAnchor, m_caret);
    ClampCaret();
    if (OnCaretMoved)
        OnCaretMoved(this);
}

void CodeEdit::OnMouseWheel(f32 delta) {
    if (IsKeyDown(Input::kKeyShift)) {
        m_scrollX -= RoundHalfAway(f64(delta) * 6.0 * m_charWidth);
        if (m_scrollX < 0)
            m_scrollX = 0;
        RequestRedraw();
    } else {
        SetScrollY(m_scrollY - RoundHalfAway(f64(delta) * 3.0 * m_lineHeight));
    }
}

void CodeEdit::InvalidateLayout() {
    PlaceScrollBar();
    Widget::InvalidateLayout();
}

void CodeEdit::RefreshView() {
    PlaceScrollBar();
    RequestRedraw();
}

bool CodeEdit::ShowsScrollBar(const Rect& area) const {
    i32 lineHeight = m_lineHeight > 0 ? m_lineHeight : 1;
    return m_scrollBar && GetContext() && i64(Lines().Count()) * lineHeight > area.h;
}

void CodeEdit::PlaceScrollBar() {
    if (m_scrollBar && GetContext()) {
        Rect area = GetTextArea();
        bool tall = ShowsScrollBar(area);
        if (tall) {
            i32 width = ScrollBarWidth(area);
            m_scrollBar->SetSize(width, area.h);
            m_scrollBar->SetPosition(area.x + area.w - width, area.y);
            SyncScrollBar();
        }
        if (m_scrollBar->HasFlags(kVisible) != tall)
            m_scrollBar->SetVisible(tall);
    }
}

void CodeEdit::Update(f32 dt) {
    UpdateWatch(dt);
    if (m_clickTimer > 0.0f)
        m_clickTimer -= dt;
    if (!HasFocus())
        return;
    if (!m_highlighting.IsDone()) {
        bool done = HighlightInBackground(10.0);
        m_redrawTimer -= dt;
        if (m_redrawTimer <= 0.0f) {
            m_redrawTimer = 1.0f;
            RequestRedraw();
        }
        if (done)
            RequestRedraw();
    }
    m_blinkTimer += dt;
    if (m_blinkTimer >= kBlinkPeriod) {
        m_blinkTimer -= kBlinkPeriod;
        m_caretVisible = m_caretVisible ? 0 : 1;
        RequestRedraw();
    }
}

f32 CodeEdit::GetUpdateDelay() {
    f32 delay = kNoUpdateDue;
    f32 watch = m_watch.GetNextCheckDelay();
    if (watch >= 0.0f)
        delay = IsVisible() ? watch : 2.0f * watch;  // UpdateWatch ticks at half speed while hidden
    if (!HasFocus())
        return delay;
    if (!m_highlighting.IsDone())
        return 0.0f;
    f32 blink = m_blinkTimer < kBlinkPeriod ? kBlinkPeriod - m_blinkTimer : 0.0f;
    return blink < delay ? blink : delay;
}
