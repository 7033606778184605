#include <initializer_list>

#include "Application/KeyCodes.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Text/TextCommands.h"
#include "Gui/Edit.h"

// Keyboard and character input: commands, caret movement and typing.

namespace {

bool SamePos(const TextPos& a, const TextPos& b) {
    return a.line == b.line && a.ch == b.ch;
}

TextPos PosAt(i32 line, i32 ch) {
    TextPos p;
    p.line = line;
    p.ch = ch;
    return p;
}

TextPos Pos0(i32 line) {
    return PosAt(line, 0);
}

// Moves a position on the line as chars characters come in at its start (or go, when
// negative: a position among them goes to char 0).
void ShiftOnLine(TextPos& p, i32 line, i32 chars) {
    if (p.line == line)
        p.ch = p.ch + chars > 0 ? p.ch + chars : 0;
}

// Characters OnChar treats as commands.
constexpr u32 kCharBackspace = 8;
constexpr u32 kCharTab = '\t';
constexpr u32 kCharEnter = '\r';
constexpr u32 kCharEscape = 27;
constexpr u32 kCharDelete = 127;
// Control characters end below it; from it on a code point is typed.
constexpr u32 kFirstPrintable = 32;

// The fill character of a separator key, or 0.
u32 SeparatorFill(u32 key) {
    switch (key) {
    case Input::kKeyMinus:
    case Input::kKeyNumMinus:
        return '-';
    case Input::kKeySlash:
    case Input::kKeyNumDiv:
        return '/';
    case Input::kKey8:
    case Input::kKeyNumMul:
        return '*';
    case Input::kKeyEquals:
        return '=';
    case Input::kKeyNumPlus:
        return '+';
    default:
        return 0;
    }
}

}  // namespace

i32 CodeEdit::GetVisibleLineCount() const {
    i32 lineHeight = m_lineHeight > 0 ? m_lineHeight : 1;
    i32 n = m_h / lineHeight;
    return n > 1 ? n : 1;
}

void CodeEdit::ExtendSelection(const TextPos& oldCaret, const TextPos& newCaret) {
    TextPos anchor = oldCaret;
    if (HasSelection()) {
        if (SamePos(oldCaret, m_selStart))
            anchor = m_selEnd;
        else if (SamePos(oldCaret, m_selEnd))
            anchor = m_selStart;
    }
    SetSelection(anchor, newCaret);
}

bool CodeEdit::CopySelection(const char* action) {
    if (!HasSelection())
        return true;
    String text;
    if (GetSelectedText(&text) && SetClipboardText(text))
        return true;
    ReportRefusal(TextDocument::Refusal::kMemory, action);
    return false;
}

void CodeEdit::SelectAll() {
    TextPos end;
    end.line = Lines().Count() - 1;
    end.ch = Lines()[end.line].text.CharCount();
    SetSelection(TextPos(), end);
    m_caret = end;
    m_caret.column = CharToColumn(end.line, end.ch);
}

void CodeEdit::Duplicate() {
    ClampCaret();
    TextPos caret = m_caret;
    if (HasSelection()) {
        TextPos start = m_selStart;
        TextPos end = m_selEnd;
        String text;
        if (!GetSelectedText(&text)) {
            ReportRefusal(TextDocument::Refusal::kMemory, "duplicate");
            return;
        }
        ClearSelection();
        InsertText(text, "duplicate");
        m_selStart = start;
        m_selEnd = end;
        m_caret = caret;
    } else {
        String text = Lines()[caret.line].text;
        AppendLineEnd(text);
        m_caret.ch = 0;
        m_caret.lineOffset = 0;
        InsertText(text, "duplicate");
        m_caret.ch = caret.ch;
    }
    ClampCaret();
    m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
}

void CodeEdit::InsertSeparator(u32 fill) {
    String text("//");
    for (i32 i = 2; i < m_marginColumn; ++i)
        text.AppendChar(i32(fill));
    KeepCaretInText();
    BeginReplacingSelection();
    ExecuteAction(new InsertTextCommand(m_caret, text));
    // The split follows the separator it inserts.
    TextPos after = m_caret;
    after.ch += text.CharCount();
    ExecuteAction(new SplitLineCommand(after));
    EndEdit("add a line");
}

void CodeEdit::IndentBlock(bool outdent) {
    if (outdent) {
        Outdent();
        return;
    }
    TextPos start = m_selStart;
    TextPos end = m_selEnd;
    TextPos caret = m_caret;
    i32 last = end.ch > 0 ? end.line : end.line - 1;
    BeginEdit();
    for (i32 line = start.line; line <= last && line < Lines().Count(); ++line) {
        if (Lines()[line].text.IsEmpty())
            continue;
        ExecuteAction(new InsertTextCommand(Pos0(line), String("\t")));
        for (TextPos* p : {&start, &end, &caret})
            ShiftOnLine(*p, line, 1);
    }
    EndLineStartEdit(caret, start, end, "indent");
}

void CodeEdit::EndLineStartEdit(const TextPos& caret, const TextPos& start, const TextPos& end, const char* action) {
    if (!RunEdit(action))
        return;
    m_caret = caret;
    m_caret.column = -1;
    ClampCaret();
    m_caret.column = CharToColumn(m_caret.line, m_caret.ch);
    m_selStart = start;
    m_selEnd = end;
    EditTail();
}

namespace {

// The characters one indentation level is at the start of a line: a tab, or up to tabSize
// blanks, or fewer blanks with the tab after them (they end where the tab alone would).
i32 OutdentChars(const String& line, i32 tabSize) {
    const i32 tab = tabSize > 0 ? tabSize : 1;
    const i32 length = line.Length();
    i32 n = 0;
    while (n < tab && n < length && line.ByteAt(n) == ' ')
        ++n;
    if (n < tab && n < length && line.ByteAt(n) == '\t')
        ++n;
    return n;
}

}  // namespace

void CodeEdit::Outdent() {
    KeepCaretInText();
    i32 first = 0;
    i32 last = -1;
    if (HasSelection())
        SelectedLineRange(&first, &last);
    else
        CaretLines(&first, &last);
    bool any = false;
    for (i32 line = first; line <= last && !any; ++line)
        any = OutdentChars(Lines()[line].text, m_tabSize) > 0;
    if (!any)
        return;
    const TextPos before = m_caret;
    TextPos start = m_selStart;
    TextPos end = m_selEnd;
    TextPos caret = m_caret;
    BeginEdit();
    for (i32 line = first; line <= last; ++line) {
        const i32 n = OutdentChars(Lines()[line].text, m_tabSize);
        if (n == 0)
            continue;
        // Each undone puts the caret where it stood before the press.
        ExecuteAction(new DeleteRangeCommand(before, Pos0(line), PosAt(line, n)));
        for (TextPos* p : {&start, &end, &caret})
            ShiftOnLine(*p, line, -n);
    }
    EndLineStartEdit(caret, start, end, "outdent");
}

namespace {

// Whether a Tab before char ch of the line types blanks (tabMode 1; 2: after anything but
// blanks, tabs and '#'), not a tab character.
bool TabTypesBlanks(const String& text, i32 ch, i32 tabMode) {
    bool blanks = tabMode == 1;
    if (tabMode == 2) {
        i32 end = text.ByteOffsetOfChar(ch);
        if (end < 0)
            end = text.Length();
        for (i32 i = 0; i < end && !blanks; ++i) {
            char c = text.ByteAt(i);
            blanks = c != '\t' && c != ' ' && c != '#';
        }
    }
    return blanks;
}

}  // namespace

void CodeEdit::TypeTab() {
    KeepCaretInText();
    // The blanks to the next tab stop, or a tab character.
    const TextPos at = HasSelection() ? m_selStart : m_caret;
    const i32 tab = m_tabSize > 0 ? m_tabSize : 1;
    const i32 n = TabTypesBlanks(Lines()[at.line].text, at.ch, m_tabMode) ? tab - CharToColumn(at.line, at.ch) % tab : 0;
    TypeChars(n > 0 ? ' ' : '\t', n > 0 ? n : 1);
}

bool CodeEdit::MoveCaretByKey(u32 key, bool ctrl, bool shift, bool alt) {
    i32 lastLine = Lines().Count() - 1;
    TextPos& c = m_caret;
    switch (key) {
    case Input::kKeyUp:
    case Input::kKeyDown:
    case Input::kKeyPageUp:
    case Input::kKeyPageDown: {
        i32 dir = key == Input::kKeyUp || key == Input::kKeyPageUp ? -1 : 1;
        if (c.column < 0)
            c.column = CharToColumn(c.line, c.ch);
        if ((key == Input::kKeyUp || key == Input::kKeyDown) && alt && shift) {
            c.lineOffset += dir;
            return true;
        }
        i32 step = key == Input::kKeyUp || key == Input::kKeyDown ? 1 : GetVisibleLineCount();
        i32 line = c.line + dir * step;
        line = line < 0 ? 0 : (line > lastLine ? lastLine : line);
        if (step > 1) {
            m_scrollY += (line - c.line) * m_lineHeight;
            if (m_scrollY < 0)
                m_scrollY = 0;
        }
        // The caret keeps its visual column where the line is long enough.
        c.line = line;
        c.ch = ColumnToChar(line, c.column);
        c.lineOffset = 0;
        return true;
    }
    case Input::kKeyLeft:
    case Input::kKeyRight: {
        i32 dir = key == Input::kKeyLeft ? -1 : 1;
        i32 chars = Lines()[c.line].text.CharCount();
        if (dir < 0 && c.ch == 0) {
            if (c.line > 0) {
                --c.line;
                c.ch = Lines()[c.line].text.CharCount();
            }
        } else if (dir > 0 && c.ch >= chars) {
            if (c.line < lastLine) {
                ++c.line;
                c.ch = 0;
            }
        } else if (ctrl) {
            c.ch = WordBoundary(c.line, c.ch, dir);
        } else {
            c.ch += dir;
        }
        break;
    }
    case Input::kKeyHome:
        if (ctrl) {
            c.line = 0;
            c.ch = 0;
        } else {
            const String& text = Lines()[c.line].text;
            i32 first = 0;
            while (first < text.Length() && u8(text.ByteAt(first)) >= 1 && u8(text.ByteAt(first)) <= 32)
                ++first;
            first = text.CharIndexOfByte(first);
            c.ch = c.ch == first ? 0 : first;
        }
        break;
    case Input::kKeyEnd:
        if (ctrl)
            c.line = lastLine;
        c.ch = Lines()[c.line].text.CharCount();
        break;
    default:
        return false;
    }
    c.lineOffset = 0;
    c.column = CharToColumn(c.line, c.ch);
    return true;
}

void CodeEdit::DeleteWord(i32 direction) {
    CloseTypingGroup();
    if (!HasSelection()) {
        i32 to = WordBoundary(m_caret.line, m_caret.ch, direction);
        if (direction < 0 ? to < m_caret.ch : to > m_caret.ch) {
            TextPos other = PosAt(m_caret.line, to);
            BeginEdit();
            ExecuteAction(direction < 0 ? new DeleteRangeCommand(m_caret, other, m_caret)
                                        : new DeleteRangeCommand(m_caret, m_caret, other));
            EndEdit("delete");
            return;
        }
    }
    DeleteChar(direction);
}

void CodeEdit::OnKey(u32 key, bool pressed) {
    m_backspaceKeyTaken = 0;
    if (!pressed)
        return;
    KeepCaretInText();
    bool ctrl = IsKeyDown(Input::kKeyControl);
    bool shift = IsKeyDown(Input::kKeyShift);
    bool alt = IsKeyDown(Input::kKeyAlt);
    bool editable = !HasFlags(kReadOnly | kDisabled);
    TextPos old = m_caret;

    if (key == Input::kKeyF3 && !ctrl) {
        if (!FindNext(shift, false) && !GetFindError().IsEmpty() && OnStatus)
            OnStatus(GetFindError());
        return;
    }
    if (ctrl && !shift && (key == Input::kKeyF4 || key == Input::kKeyW)) {
        if (OnCloseRequest)
            OnCloseRequest(this);
        SuppressKeyChar();
        return;
    }
    if (ctrl && !shift && (key == Input::kKeyH || key == Input::kKeyF || key == Input::kKeyG)) {
        if (key == Input::kKeyG)
            OpenGotoDialog();
        else if (key == Input::kKeyF || !HasFlags(kDisabled))
            OpenFindPanel(key == Input::kKeyH);
        SuppressKeyChar();
        return;
    }
    if (key == Input::kKeyF12 && !ctrl && !shift) {
        if (OnPosition)
            OnPosition(m_caret.ch + 1, m_caret.line + 1);
        return;
    }
    if (key == Input::kKeyInsert && !ctrl && !shift) {
        m_overwrite = m_overwrite ? 0 : 1;
        RequestRedraw();
        return;
    }
    u32 fill = SeparatorFill(key);
    if (fill && ctrl && !shift) {
        if (editable)
            InsertSeparator(fill);
        SuppressKeyChar();
        return;
    }
    if (ctrl && (key == Input::kKeyZ || key == Input::kKeyY)) {
        if (editable) {
            if (key == Input::kKeyZ)
                Undo();
            else
                Redo();
        }
        SuppressKeyChar();
        return;
    }
    if ((key == Input::kKeyUp || key == Input::kKeyDown) && alt && !shift && !ctrl) {
        if (editable)
            MoveLines(key == Input::kKeyUp ? -1 : 1);
        SuppressKeyChar();
        return;
    }
    if (ctrl && key == Input::kKeyA) {
        SelectAll();
        ClampCaret();
        SuppressKeyChar();
        if (OnCaretMoved)
            OnCaretMoved(this);
        return;
    }
    if (ctrl && (key == Input::kKeyC || key == Input::kKeyInsert)) {
        CopySelection();
        SuppressKeyChar();
        return;
    }
    if ((shift && key == Input::kKeyInsert) || (ctrl && key == Input::kKeyV)) {
        // A clipboard text dropped as too long is refused as a paste past the cap is.
        String text;
        bool tooLarge = false;
        if (editable && GetClipboardText(&text, &tooLarge) && !text.IsEmpty())
            InsertText(text);
        else if (tooLarge)
            ReportRefusal(TextDocument::Refusal::kBytes, "paste");
        SuppressKeyChar();
        return;
    }
    if ((ctrl && key == Input::kKeyX) || (shift && key == Input::kKeyDelete)) {
        // A cut whose copy is refused deletes nothing.
        if (CopySelection(editable ? "cut" : "copy") && editable)
            DeleteSelection();
        SuppressKeyChar();
        return;
    }
    if (ctrl && key == Input::kKeyD) {
        if (editable)
            Duplicate();
        SuppressKeyChar();
        return;
    }
    if (key == Input::kKeyDelete) {
        if (editable) {
            if (ctrl)
                DeleteWord(1);
            else
                DeleteChar(1);
        }
        SuppressKeyChar();
        return;
    }
    if (ctrl && key == Input::kKeyBackspace) {
        // A key, not a character: the platforms send none while Control is held. One that
        // follows all the same is this press's, and OnChar drops it.
        if (editable)
            DeleteWord(-1);
        m_backspaceKeyTaken = 1;
        m_backspaceKeyEvent = GetContext() ? GetContext()->GetEventCount() : 0;
        SuppressKeyChar();
        return;
    }
    if (!MoveCaretByKey(key, ctrl, shift, alt))
        return;
    if (shift && !(alt && (key == Input::kKeyUp || key == Input::kKeyDown)))
        ExtendSelection(old, m_caret);
    else if (!shift)
        ClearSelection();
    i32 column = m_caret.column;
    ClampCaret();
    bool vertical =
        key == Input::kKeyUp || key == Input::kKeyDown || key == Input::kKeyPageUp || key == Input::kKeyPageDown;
    m_caret.column = vertical ? column : CharToColumn(m_caret.line, m_caret.ch);
    SuppressKeyChar();
    if (OnCaretMoved)
        OnCaretMoved(this);
}

namespace {

// Whether a Backspace character now is the one of the Ctrl+Backspace press OnKey carried
// out in input event `event` (and so done already); ends that press's claim either way.
bool TakeBackspaceKey(u8& taken, u32 event, const GuiContext* context) {
    const bool claimed = taken != 0;
    taken = 0;
    // Any event between the press and the character (a click on the on-screen keyboard's
    // Back, a focus change, another key) means the character is not the press's.
    return claimed && (!context || context->GetEventCount() == event + 1);
}

}  // namespace

void CodeEdit::OnChar(u32 codePoint) {
    const bool keyTaken = TakeBackspaceKey(m_backspaceKeyTaken, m_backspaceKeyEvent, GetContext());
    if (HasFlags(kReadOnly | kDisabled))
        return;
    if (codePoint == kCharDelete)
        codePoint = kCharBackspace;
    if (keyTaken && codePoint == kCharBackspace)
        return;  // the character of the Ctrl+Backspace press OnKey carried out
    KeepCaretInText();
    if (codePoint >= kFirstPrintable || codePoint == kCharTab) {
        // Shift+Tab never types: it outdents whatever the caret or the selection covers.
        if (codePoint == kCharTab && IsKeyDown(Input::kKeyShift)) {
            Outdent();
            return;
        }
        if (codePoint == kCharTab && HasSelection() && m_selEnd.line > m_selStart.line) {
            IndentBlock(false);
            return;
        }
        if (codePoint == kCharTab)
            TypeTab();
        else
            TypeChars(codePoint, 1);
        return;
    }
    switch (codePoint) {
    case kCharEscape:
        ClearSelection();
        ClampCaret();
        EditTail();
        break;
    case kCharEnter:
        CloseTypingGroup();
        NewLine();
        if (OnEnter)
            OnEnter(this);
        break;
    case kCharBackspace:
        // Ctrl held: the on-screen keyboard's Backspace beside a held Control key.
        if (IsKeyDown(Input::kKeyControl)) {
            DeleteWord(-1);
        } else {
            CloseTypingGroup();
            DeleteChar(-1);
        }
        break;
    default:
        break;
    }
}
