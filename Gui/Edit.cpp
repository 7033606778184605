// Edit field. Sections: word rule, undo actions, text and selection, keyboard, mouse and
// focus, drawing.
#include "Gui/Edit.h"

#include "Application/KeyCodes.h"
#include "Core/Wipe.h"
#include "Geom/Vector.h"
#include "Gui/FrameDraw.h"
#include "Gui/GuiContext.h"
#include "Gui/Rounding.h"
#include "Gui/Skin.h"
#include "Render/CommandBufferBase.h"
#include "Render/RenderDevice.h"
#include "Render/TextRenderer.h"

// Turns keys, characters, mouse events and pastes into edits of one line of UTF-8 text, and draws
// that line. An edit travels as an undo action passed to Execute; the action changes the text
// through EditText, places the caret and ends in AfterEdit, which repairs the selection and
// notifies onChange or defers it to StepHistory. Caret and selection count characters while String
// works in bytes, so OffsetOfChar stands between the two. Typing leaves an undo group open across
// calls, so code that moves the caret, steps the history or starts another step calls
// FinishEditing first. Draw settles the scroll position and leaves the character edges in charX,
// which CaretFromX later reads to place the caret under the mouse.
void WipeString(String& s) {
    // The block is overwritten in place, so a handle that shares it must not do this: the other
    // holders would lose their text. The extra byte covers the terminator.
    if (s.Capacity() > 0 && s.IsUnique())
        WipeMemory(const_cast<char*>(s.CStr()), size_t(s.Capacity()) + 1);
    s.Clear();
}

namespace {

// The code points of a text; the caller clears them when they were secret.
void DecodeChars(const String& text, Array<i32>& out) {
    out.Resize(0);
    for (Utf8Iterator it = text.CharsBegin(); !it.IsEnd(); it.Next())
        out.PushBack(it.CodePoint());
}

// The clearing must come before Resize(0), because Count() gives the number of bytes to clear.
void WipeChars(Array<i32>& chars) {
    if (chars.Count() > 0)
        WipeMemory(chars.Data(), size_t(chars.Count()) * sizeof(i32));
    chars.Resize(0);
}

// The byte offset of a character index, the text's end for indices past it.
i32 OffsetOfChar(const String& text, i32 index) {
    // A negative index counts as 0. For "né" the indices 0, 1 and 2 give the bytes 0, 1 and 3, the
    // last being the text's length.
    i32 offset = text.ByteOffsetOfChar(index < 0 ? 0 : index);
    return offset < 0 ? text.Length() : offset;
}

}  // namespace

// ---- Word rule ----

Edit::CharClass Edit::GetCharClass(i32 cp) { return CharClass(WordRule::GetCharClass(cp)); }

bool Edit::SameCharClass(i32 a, i32 b) { return a < 0 || b < 0 || GetCharClass(a) == GetCharClass(b); }

// In "x ab  cd", going left from 6 skips the blanks back to 4, takes 'b' as the run's class, stops
// at the blank at 1 and returns 2. Going right from 2 passes "ab", then the two blanks, and
// returns 6.
i32 Edit::FindWordBoundary(const String& text, i32 position, i32 direction) {
    Array<i32> chars;
    DecodeChars(text, chars);
    const i32 n = chars.Count();
    auto at = [&](i32 i) { return i >= 0 && i < n ? chars[i] : -1; };
    auto clamp = [n](i32 i) { return i < 0 ? 0 : (i > n ? n : i); };
    direction = direction < 0 ? -1 : 1;
    position = clamp(position);
    i32 result;
    if (direction < 0) {
        while (position >= 1 && GetCharClass(chars[position - 1]) == kBlankChar)
            --position;
    }
    const i32 c0 = direction < 0 ? at(position - 1) : at(position);
    i32 j = position + direction;
    // The step already leaves the text: left from 0, right from the last character or the end, or
    // an empty text. The clamp turns this into 0 or n, and the loops below can rely on c0 being a
    // real character.
    if (j < 0 || j > n - 1) {
        result = clamp(j);
    } else {
        while (j >= 0 && j < n && SameCharClass(chars[j], c0))
            j += direction;
        if (j < 0 || j >= n) {
            result = clamp(j);
        } else if (direction < 0) {
            // j stopped on the character before the run, so the run starts one further on.
            result = j + 1;
        } else {
            while (j < n && GetCharClass(chars[j]) == kBlankChar)
                ++j;
            result = j;
        }
    }
    // Every branch sets result instead of returning, so that the decoded copy of the text is
    // cleared on each path.
    WipeChars(chars);
    return result;
}

// ---- Undo actions ----
// Each applies and reverts itself on the Edit that is its history; every one ends with
// Edit::AfterEdit. Records of removed text are cleared when the action is deleted.

class EditInsertCharAction : public UndoCommand {
public:
    // The caret is recorded when the action is made, because a redo may run while the field's
    // caret is somewhere else.
    EditInsertCharAction(i32 caret, u32 codePoint) : m_caret(caret), m_codePoint(codePoint) {}
    ~EditInsertCharAction() override { WipeMemory(&m_codePoint, sizeof(m_codePoint)); }

    void Do(UndoHistory* history) override {
        // Edit derives from UndoHistory, so the history passed in is the field itself. The cast
        // holds only while these actions run on an Edit's own history.
        Edit* edit = static_cast<Edit*>(history);
        edit->m_caret = m_caret;
        m_offset = OffsetOfChar(edit->m_text, m_caret);
        // Changes go through EditText rather than straight to m_text, so that password mode can
        // clear the block being replaced.
        edit->EditText([&](String& t) { t.InsertChar(m_offset, i32(m_codePoint)); });
        edit->m_caret = m_caret + 1;
        edit->AfterEdit();
    }
    void Undo(UndoHistory* history) override {
        Edit* edit = static_cast<Edit*>(history);
        // The character's size is read back from the text, so 'é' takes out two bytes. This relies
        // on the text being as Do left it, which holds when steps are undone in reverse order.
        edit->EditText([&](String& t) { t.Remove(m_offset, t.CharSizeAtByte(m_offset)); });
        edit->m_caret = m_caret;
        edit->AfterEdit();
    }

private:
    i32 m_caret;
    u32 m_codePoint;
    // Byte offset of the insertion. Do sets it and Undo reads it, so Undo must not run first.
    i32 m_offset = -1;
};

class EditInsertTextAction : public UndoCommand {
public:
    EditInsertTextAction(i32 caret, const String& text) : m_caret(caret), m_text(text) {}
    ~EditInsertTextAction() override { WipeString(m_text); }

    void Do(UndoHistory* history) override {
        Edit* edit = static_cast<Edit*>(history);
        edit->m_caret = m_caret;
        m_offset = OffsetOfChar(edit->m_text, m_caret);
        edit->EditText([&](String& t) { t.Insert(m_offset, m_text); });
        // The caret moves by characters while Undo removes bytes: inserting "né" moves it by 2 and
        // is undone by removing 3 bytes.
        edit->m_caret = m_caret + m_text.CharCount();
        edit->AfterEdit();
    }
    void Undo(UndoHistory* history) override {
        Edit* edit = static_cast<Edit*>(history);
        edit->EditText([&](String& t) { t.Remove(m_offset, m_text.Length()); });
        edit->m_caret = m_caret;
        edit->AfterEdit();
    }

private:
    i32 m_caret;
    String m_text;
    i32 m_offset = -1;
};

// Keeps the removed character's bytes, so that a byte sequence that does not decode comes
// back as it was.
class EditDeleteCharAction : public UndoCommand {
public:
    // forward removes the character after the caret, as Delete does; otherwise the one before it
    // goes, as with Backspace. With the caret at 2 in "abc", forward removes 'c' and leaves the
    // caret at 2, while backward removes 'b' and moves it to 1.
    EditDeleteCharAction(i32 caret, bool forward) : m_caret(caret), m_forward(forward ? 1 : 0) {}
    ~EditDeleteCharAction() override { WipeString(m_removed); }

    void Do(UndoHistory* history) override {
        Edit* edit = static_cast<Edit*>(history);
        edit->m_caret = m_caret;
        i32 index = m_forward ? m_caret : m_caret - 1;
        // With no character on that side nothing is removed, m_removed stays empty after a first
        // Do, and Undo inserts nothing.
        if (index >= 0 && index < edit->m_text.CharCount()) {
            i32 offset = OffsetOfChar(edit->m_text, index);
            i32 size = edit->m_text.CharSizeAtByte(offset);
            // A redo fills m_removed again, so the copy from the earlier run is cleared before it
            // is replaced.
            WipeString(m_removed);
            m_removed = edit->m_text.Substring(offset, size);
            edit->EditText([&](String& t) { t.Remove(offset, size); });
            if (!m_forward)
                edit->m_caret = m_caret - 1;
        }
        edit->AfterEdit();
    }
    void Undo(UndoHistory* history) override {
        Edit* edit = static_cast<Edit*>(history);
        // The text before this index is the same before and after the removal, so the index leads
        // back to the byte where the character stood.
        i32 index = m_forward ? m_caret : m_caret - 1;
        i32 offset = OffsetOfChar(edit->m_text, index);
        edit->EditText([&](String& t) { t.Insert(offset, m_removed); });
        edit->m_caret = m_caret;
        edit->AfterEdit();
    }

private:
    i32 m_caret;
    i32 m_forward;
    String m_removed;
};

// Mixes two units: the caret is a character index, while start and end are byte offsets with end
// exclusive.
class EditDeleteRangeAction : public UndoCommand {
public:
    EditDeleteRangeAction(i32 caret, i32 start, i32 end) : m_caret(caret), m_start(start), m_end(end) {}
    ~EditDeleteRangeAction() override { WipeString(m_removed); }

    void Do(UndoHistory* history) override {
        Edit* edit = static_cast<Edit*>(history);
        edit->m_caret = m_caret;
        WipeString(m_removed);
        m_removed = edit->m_text.Substring(m_start, m_end - m_start);
        edit->EditText([&](String& t) { t.Remove(m_start, m_end - m_start); });
        // The text before m_start is untouched, so its character count is the new caret. Removing
        // bytes 3 to 5 of "héllo" leaves "héo" with the caret at 2.
        edit->m_caret = edit->m_text.CharIndexOfByte(m_start);
        edit->AfterEdit();
    }
    void Undo(UndoHistory* history) override {
        Edit* edit = static_cast<Edit*>(history);
        edit->EditText([&](String& t) { t.Insert(m_start, m_removed); });
        // The caret returns to where it was before the deletion, which may be either end of the
        // old selection. The selection itself is not restored.
        edit->m_caret = m_caret;
        edit->AfterEdit();
    }

private:
    i32 m_caret;
    i32 m_start;
    i32 m_end;
    String m_removed;
};

// ---- Text and selection ----

Edit::Edit(GuiContext* context) : Widget(context) {
    SetClassName("Edit");
    // Added to the flags the Widget constructor set, not put in their place. Draw reads
    // kAlignCentreY to centre the line vertically.
    m_flags |= kAlignCentreY | kFocusOnClick;
    m_cursor = kTextCursor;
}

Edit::~Edit() {
    // After a commit both strings may share one block. The first WipeString then only drops its
    // handle, and the second, now the sole holder, clears the block.
    if (m_password) {
        WipeString(m_text);
        WipeString(m_committedText);
    }
    WipeChars(charX);
}

// The change gets m_text by reference and must edit only that argument; otherwise the clearing
// below misses what it touched.
template <class F>
void Edit::EditText(F&& change) {
    if (!m_password) {
        change(m_text);
        return;
    }
    // Held while the change runs, the old block is copied rather than edited in place, and
    // cleared here once nothing else shares it.
    String old = m_text;
    change(m_text);
    // If the committed text still shares the old block, or the change altered nothing, this only
    // drops the handle. The block is then cleared when its last holder goes through ReleaseText or
    // WipeString.
    WipeString(old);
    // A removal leaves the moved bytes' old copies past the new end of the block.
    if (m_text.IsUnique() && m_text.Capacity() > m_text.Length())
        WipeMemory(const_cast<char*>(m_text.CStr()) + m_text.Length() + 1, size_t(m_text.Capacity() - m_text.Length()));
}

// The mode at the time of the call decides. Callers give the member its new value first, because a
// block that the member still shares would be dropped without being cleared.
void Edit::ReleaseText(String& s) const {
    if (m_password)
        WipeString(s);
    else
        s.Clear();
}

void Edit::AfterEdit() {
    ClampCaret();
    // Undo and redo may shorten the text under a selection made since.
    i32 count = m_text.CharCount();
    // With a selection of 4 to 8 and a text cut to 3 characters, both ends become 3 and the
    // selection is empty.
    if (m_selEnd > count)
        m_selEnd = count;
    if (m_selStart > m_selEnd)
        m_selStart = m_selEnd;
    // Showing the caret and restarting the blink keeps it solid for a full period after each edit.
    m_caretVisible = 1;
    m_blinkTime = 0.0f;
    RequestRedraw();
    // Undo and redo run under the history's lock, which a handler that edits the field
    // would take again; their notification waits until the step is done.
    if (m_stepping)
        m_changePending = 1;
    else
        onChange(this);
}

void Edit::StepHistory(bool redo) {
    // A step may run several actions, each ending in AfterEdit. The flag gathers their
    // notifications into one, and if no action runs, onChange stays silent.
    m_stepping = 1;
    if (redo)
        GetStack()->Redo();
    else
        GetStack()->Undo();
    m_stepping = 0;
    if (m_changePending) {
        // Both flags are down before the handler runs, so edits it makes notify in the usual way
        // and a nested step starts clean.
        m_changePending = 0;
        onChange(this);
    }
}

void Edit::ClampCaret() {
    i32 count = m_text.CharCount();
    if (m_caret > count)
        m_caret = count;
    if (m_caret < 0)
        m_caret = 0;
}

void Edit::CloseTypingGroup() {
    // m_groupOpen is set only by OnChar when it leaves a group open. The test pairs each EndGroup
    // with one begun group and makes repeated calls harmless.
    if (m_groupOpen) {
        m_groupOpen = 0;
        EndGroup();
    }
}

// Must run before another group is begun or the history is stepped, or the open typing group would
// still be collecting actions.
void Edit::FinishEditing() {
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
}

// On an empty text both ends are 0, so HasSelection() is false. Redrawing is left to the callers.
void Edit::SelectAll() {
    m_caret = m_text.CharCount();
    m_selStart = 0;
    m_selEnd = m_caret;
}

void Edit::SetText(const String& text) {
    FinishEditing();
    // The recorded actions hold offsets into the old text and would cut the new one in the wrong
    // places.
    GetStack()->Clear(false);
    m_scrollX = 0;
    String oldText = static_cast<String&&>(m_text);
    String oldCommitted = static_cast<String&&>(m_committedText);
    m_text = text;
    m_committedText = text;
    // Released only after both members have their new value. If the two old strings share a block,
    // the second call is the one that can clear it.
    ReleaseText(oldText);
    ReleaseText(oldCommitted);
    m_caret = m_text.CharCount();
    m_selStart = 0;
    // Selecting everything in a focused field lets the next typed character replace the new text.
    m_selEnd = HasFocus() ? m_caret : 0;
    RequestRedraw();
    onChange(this);
}

void Edit::SetPasswordMode(bool on) {
    // The flag is read at each edit, release and draw, so clearing applies to what happens while
    // it is on. Text and history stay as they are.
    m_password = on ? 1 : 0;
    RequestRedraw();
}

// Leaves the edited text alone. It moves the point Escape returns to and the text that OnFocusLost
// compares with.
void Edit::SetLastCommittedText(const String& text) {
    String old = static_cast<String&&>(m_committedText);
    m_committedText = text;
    ReleaseText(old);
}

void Edit::SetStyle(const String& style) {
    m_style = style;
    RequestRedraw();
}

// The end that sat at the old caret moves and the other stays as the anchor. Moving the caret from
// 5 to 1 with 2 to 5 selected gives 2 to 1, which the swap turns into 1 to 2.
void Edit::ExtendSelection(i32 oldCaret, i32 newCaret) {
    if (!HasSelection()) {
        m_selStart = oldCaret;
        m_selEnd = newCaret;
    } else if (m_selEnd == oldCaret) {
        m_selEnd = newCaret;
    } else {
        m_selStart = newCaret;
    }
    if (m_selStart > m_selEnd) {
        i32 t = m_selStart;
        m_selStart = m_selEnd;
        m_selEnd = t;
    }
}

void Edit::Copy() {
    if (!HasSelection() || m_password)
        return;
    i32 start = OffsetOfChar(m_text, m_selStart);
    i32 end = OffsetOfChar(m_text, m_selEnd);
    SetClipboardText(m_text.Substring(start, end - start));
}

void Edit::Paste(const String& text) {
    if (HasFlags(kReadOnly) || m_password)
        return;
    // Text from another program may be as long as a String can be: a paste that would make
    // the field's text longer than that changes nothing.
    i64 selected = HasSelection() ? OffsetOfChar(m_text, m_selEnd) - OffsetOfChar(m_text, m_selStart) : 0;
    // Counted in 64 bits so that the sum cannot overflow, with the selected bytes taken off
    // because the paste replaces them. The test comes before anything changes, so a refused paste
    // also keeps the selection.
    if (i64(m_text.Length()) - selected + text.Length() > String::kMaxLength)
        return;
    FinishEditing();
    DeleteSelection();
    // Pasting an empty text still deletes the selection.
    if (text.IsEmpty())
        return;
    BeginUnnamedGroup();
    Execute(new EditInsertTextAction(m_caret, text));
    EndGroup();
}

void Edit::DeleteSelection() {
    // Returns before FinishEditing on purpose: OnChar calls this for each typed character, and
    // closing the group here would make every character its own undo step.
    if (!HasSelection())
        return;
    FinishEditing();
    i32 start = OffsetOfChar(m_text, m_selStart);
    i32 end = OffsetOfChar(m_text, m_selEnd);
    BeginUnnamedGroup();
    Execute(new EditDeleteRangeAction(m_caret, start, end));
    EndGroup();
    // Cleared only after the action has run, since the offsets came from the selection. The action
    // has already put the caret where the removed text began.
    ClearSelection();
}

// Keeps the latest word seen and stops at the first other character past the caret. In "foo bar",
// caret 1 selects 0 to 3 and caret 4 selects 4 to 7. Without any ASCII word the selection stays
// empty and the caret does not move.
void Edit::SelectWord() {
    FinishEditing();
    ClearSelection();
    bool inWord = false;
    for (Utf8Iterator it = m_text.CharsBegin(); !it.IsEnd(); it.Next()) {
        i32 i = it.CharIndex();
        if (WordRule::IsAsciiWordChar(it.CodePoint())) {
            if (!inWord)
                m_selStart = i;
            // The end advances with every character, so a word that closes the text is complete
            // without a step after the loop.
            m_selEnd = i + 1;
            inWord = true;
        } else if (i > m_caret) {
            break;
        } else {
            inWord = false;
        }
    }
    if (HasSelection()) {
        m_caret = m_selEnd;
        ClampCaret();
        m_caretVisible = 1;
        RequestRedraw();
    }
}

// ---- Keyboard ----

void Edit::OnChar(u32 codePoint) {
    // Surrogates and values past Unicode have no UTF-8 form of one character.
    if (HasFlags(kReadOnly) || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return;
    if (codePoint > 31) {
        DeleteSelection();
        // The start of the text counts as following a blank. Only the last byte of the previous
        // character is looked at: in a multi-byte character it is 128 or more, and the u8 cast
        // keeps it from turning negative where char is signed.
        bool beforeBlank = m_caret == 0 || u8(m_text.ByteAt(OffsetOfChar(m_text, m_caret) - 1)) < 33;
        bool blank = codePoint <= 32;
        // A run of word characters or of blanks is one undo step.
        if (beforeBlank != blank) {
            // Typing "ab cd" into an empty field opens groups at 'a', at the space and at 'c',
            // giving the three steps "ab", " " and "cd".
            FinishEditing();
            BeginUnnamedGroup();
            m_groupOpen = 1;
        } else if (!m_groupOpen) {
            // The character continues the text before it, but something such as a caret move has
            // closed the group, so a new one is needed.
            BeginUnnamedGroup();
            m_groupOpen = 1;
        }
        // The group stays open here, so that the next character can join it.
        Execute(new EditInsertCharAction(m_caret, codePoint));
        return;
    }
    FinishEditing();
    switch (codePoint) {
        // Backspace is handled as a character here; OnKey has no case for it, while Delete is
        // handled only there.
        case 8:  // Backspace
            if (HasSelection()) {
                DeleteSelection();
            } else if (m_caret > 0) {
                BeginUnnamedGroup();
                Execute(new EditDeleteCharAction(m_caret, false));
                EndGroup();
            }
            break;
        case 9:
            onTab(this);
            break;
        case 13: {
            String old = m_committedText;
            // Updated before onCommit fires, so the handler finds GetCommittedText() equal to the
            // text.
            m_committedText = m_text;
            ReleaseText(old);
            SelectAll();
            m_caretVisible = 1;
            RequestRedraw();
            onCommit(this);
            break;
        }
        case 27: {
            // The steps describe the text being thrown away, so they go before the committed text
            // comes back.
            GetStack()->Clear(false);
            String old = static_cast<String&&>(m_text);
            m_text = m_committedText;
            ReleaseText(old);
            SelectAll();
            m_caretVisible = 1;
            RequestRedraw();
            onChange(this);
            onEscape(this);
            break;
        }
        default:
            break;
    }
}

void Edit::MoveCaret(u32 key, u32 modifiers) {
    FinishEditing();
    const bool word = (modifiers & Input::kModControl) && !m_password;
    const i32 old = m_caret;
    i32 caret = old;
    switch (key) {
        case Input::kKeyHome:
            caret = 0;
            break;
        case Input::kKeyEnd:
            caret = m_text.CharCount();
            break;
        case Input::kKeyRight:
            caret = word ? FindWordBoundary(m_text, old, 1) : old + 1;
            break;
        default:  // Left
            caret = word ? FindWordBoundary(m_text, old, -1) : old - 1;
            break;
    }
    // The caret may be one outside the text here, -1 or the count plus 1. ClampCaret brings it
    // back before ExtendSelection uses it.
    m_caret = caret;
    ClampCaret();
    if (modifiers & Input::kModShift) {
        ExtendSelection(old, m_caret);
    } else if (HasSelection()) {
        // Left and Right collapse the selection to the side they move toward (decided by
        // the key: at the end of the text Right cannot move, yet goes to the end); Home and
        // End leave the caret where they put it.
        if (key == Input::kKeyLeft)
            m_caret = m_selStart;
        else if (key == Input::kKeyRight)
            m_caret = m_selEnd;
        ClearSelection();
    }
    m_caretVisible = 1;
    m_blinkTime = 0.0f;
    RequestRedraw();
}

void Edit::OnKey(u32 key, bool pressed) {
    // Read-only stops every key here, including Control+C.
    if (!pressed || HasFlags(kReadOnly))
        return;
    const u32 modifiers = GetModifierMask();
    const bool control = (modifiers & Input::kModControl) != 0;
    const bool shift = (modifiers & Input::kModShift) != 0;
    switch (key) {
        case Input::kKeyZ:
        case 'Y':
            // Without Control these keys are plain letters, whose text comes in through OnChar.
            if (!control)
                return;
            // Closes the typing group first, so that undo takes back the whole run typed so far.
            FinishEditing();
            SuppressKeyChar();
            StepHistory(key != Input::kKeyZ);
            return;
        case Input::kKeyHome:
        case Input::kKeyEnd:
        case Input::kKeyLeft:
        case Input::kKeyRight:
            MoveCaret(key, modifiers);
            return;
        case 'C':
            if (!control)
                return;
            FinishEditing();
            SuppressKeyChar();
            Copy();
            return;
        case 'V':
            if (!control)
                return;
            break;
        case 'X':
            if (!control)
                return;
            FinishEditing();
            SuppressKeyChar();
            // Copy needs the selection that DeleteSelection clears, so it goes first. In password
            // mode Copy does nothing, but the selection is still deleted.
            Copy();
            DeleteSelection();
            return;
        case Input::kKeyInsert:
            if (control) {
                FinishEditing();
                SuppressKeyChar();
                Copy();
                return;
            }
            if (!shift)
                return;
            break;  // Shift+Insert pastes
        case Input::kKeyDelete:
            // Shift+Delete without a selection changes nothing; it does not fall back to deleting
            // one character.
            if (shift) {  // cut
                FinishEditing();
                SuppressKeyChar();
                Copy();
                DeleteSelection();
                return;
            }
            FinishEditing();
            if (HasSelection()) {
                DeleteSelection();
            } else if (m_caret < m_text.CharCount()) {
                BeginUnnamedGroup();
                Execute(new EditDeleteCharAction(m_caret, true));
                EndGroup();
            }
            return;
        default:
            return;
    }
    // Paste: Control+V or Shift+Insert. A password field never fetches the clipboard.
    FinishEditing();
    SuppressKeyChar();
    if (m_password)
        return;
    String clip;
    if (GetClipboardText(&clip))
        Paste(clip);
}

// ---- Mouse and focus ----

i32 Edit::CaretFromX(i32 x) const {
    // Empty until the first draw has measured the text, which gives caret 0.
    const i32 n = charX.Count();
    if (n == 0)
        return 0;
    const i32 count = m_text.CharCount();
    const i32 fieldX = GetScreenRect().x;
    const i32 sx = fieldX + x;
    i32 previous = fieldX;
    for (i32 i = 0; i + 1 < n; ++i) {
        i32 a = charX[i];
        i32 b = charX[i + 1];
        // The caret goes to the nearer edge, switching halfway across each character. With the
        // field at 100 and edges 104, 114 and 124, the midpoints are 109 and 119, so a local x of
        // 12 (screen 112) gives caret 1.
        i32 mid = a + (b - a) / 2;
        // The text may have become shorter since the edges were measured, so the index is capped
        // at the present count.
        if (sx >= previous && sx < mid)
            return i < count ? i : count;
        previous = mid;
    }
    // No interval matched, so x lies outside the characters: the half of the text it falls in
    // picks the start or the end.
    return sx < charX[0] + (charX[n - 1] - charX[0]) / 2 ? 0 : count;
}

void Edit::OnMouseButton(u32 button, bool pressed) {
    GuiContext* context = GetContext();
    const bool readOnly = HasFlags(kReadOnly);
    // The click that gave the field the focus keeps the select-all of the focus gain.
    if (context && context->GetEventCount() != m_focusSerial && !readOnly && button == 1) {
        if (pressed) {
            // FinishEditing releases any capture, so it has to come before SetCapture.
            FinishEditing();
            SetCapture(false);
            ClearSelection();
            i32 x = 0;
            i32 y = 0;
            GetLocalMousePos(&x, &y);
            i32 caret = CaretFromX(x);
            if (caret >= 0)
                m_caret = caret;
            // Fixed end of a drag; OnMouseMove selects between it and the moving caret.
            m_dragAnchor = m_caret;
            m_caretVisible = 1;
            RequestRedraw();
        } else if (HasCapture()) {
            ReleaseCapture();
        }
    }
    if (!pressed) {
        Widget::OnMouseButton(button, pressed);
        return;
    }
    onMouseDown(this, i32(button));
    if (button == 1 && !readOnly) {
        // The first press starts the timer and notes the caret. A press at the same caret within
        // 0.5 seconds selects the word; one elsewhere stops the timer, so the press after it
        // counts as a first one again.
        if (!(m_clickTimer > 0.0f)) {
            m_clickTimer = kDoubleClickTime;
            m_clickCaret = m_caret;
        } else if (m_caret == m_clickCaret) {
            if (HasCapture())
                ReleaseCapture();
            SelectWord();
        } else {
            m_clickTimer = 0.0f;
        }
    }
    Widget::OnMouseButton(button, pressed);
}

void Edit::OnMouseMove(i32 x, i32 y) {
    (void)y;
    // Capture marks a drag begun in this field, so moves without it leave the caret alone.
    if (!HasCapture())
        return;
    m_caret = CaretFromX(x);
    ClampCaret();
    // The ends are put in order because HasSelection() needs the start below the end: anchor 5 and
    // caret 2 select 2 to 5.
    m_selStart = m_caret < m_dragAnchor ? m_caret : m_dragAnchor;
    m_selEnd = m_caret < m_dragAnchor ? m_dragAnchor : m_caret;
    m_caretVisible = 1;
    RequestRedraw();
}

void Edit::OnFocusGained() {
    GuiContext* context = GetContext();
    // OnMouseButton compares this with the current count to recognise the very event that brought
    // the focus.
    m_focusSerial = context ? context->GetEventCount() : 0;
    if (!HasFlags(kReadOnly)) {
        String old = m_committedText;
        // What Escape restores is the text as it stood when the focus came, and OnFocusLost
        // compares with the same text.
        m_committedText = m_text;
        ReleaseText(old);
        SelectAll();
        m_caretVisible = 1;
    }
    Widget::OnFocusGained();
}

void Edit::OnFocusLost() {
    ClearSelection();
    if (m_commitOnFocusLoss && m_text != m_committedText) {
        // Unlike Enter, this fires before m_committedText is updated, so the handler can still
        // read the previous committed text. Changes it makes to the text are included in the
        // assignment below.
        onCommit(this);
        String old = m_committedText;
        m_committedText = m_text;
        ReleaseText(old);
    }
    // The handler may have replaced the text.
    ClampCaret();
    RequestRedraw();
    m_caretVisible = 0;
    Widget::OnFocusLost();
}

void Edit::Update(f32 dt) {
    if (m_clickTimer > 0.0f)
        m_clickTimer -= dt;
    if (HasFlags(kFocused)) {
        m_blinkTime += dt;
        if (m_blinkTime >= kBlinkPeriod) {
            // Subtracting the period keeps the remainder, so the blink does not drift with frame
            // times. After a long dt the remainder may still exceed a period; the next Update then
            // toggles again.
            m_blinkTime -= kBlinkPeriod;
            m_caretVisible = m_caretVisible ? 0 : 1;
            RequestRedraw();
        }
    }
}

f32 Edit::GetUpdateDelay() {
    if (!HasFlags(kFocused))
        return kNoUpdateDue;
    // At a blink time of 0.2 this gives 0.55 seconds, and 0 when a toggle is already due.
    return m_blinkTime < kBlinkPeriod ? kBlinkPeriod - m_blinkTime : 0.0f;
}

// ---- Drawing ----

void Edit::Draw(CommandBufferBase* buffer) {
    GuiContext* context = GetContext();
    if (!context)
        return;
    const GuiStyleRecord& record = context->GetStyles().edit[HasFlags(kDisabled) ? 1 : 0];
    const u32 textColour = record.colours[0];
    const u32 backgroundColour = record.colours[1];
    const u32 borderColour = record.colours[2];
    const u32 selectedTextColour = record.colours[3];
    const u32 selectionColour = record.colours[4];

    // The shown text: stars in password mode, never the text itself.
    const i32 count = m_text.CharCount();
    String stars;
    // One star per character keeps the caret and selection indices valid for the shown string too.
    if (m_password) {
        for (i32 i = 0; i < count; ++i)
            stars.AppendChar('*');
    }
    const String& shown = m_password ? stars : m_text;

    const Rect r = GetScreenRect();
    const Skin::FrameDef* frame = context->DrawFrame(record.name, r, m_flags & kEdgeMask);
    if (!frame) {
        context->DrawImage(AtlasImage(), Rect{r.x + 1, r.y + 1, r.w - 2, r.h - 2}, backgroundColour, false, 0.0f);
        context->UseColourProgram();
        DrawRectOutline(buffer, r, borderColour);
    }

    TextRenderer* font = context->GetTextRenderer(m_style.IsEmpty() ? record.name : m_style);
    // A font found by style brings its own colour, which replaces the record's text colour. The
    // default font uses the record's colour and is given the projection here.
    u32 normalColour = textColour;
    if (font) {
        normalColour = font->GetColor();
    } else {
        font = context->GetDefaultFont();
        if (!font)
            return;
        font->SetProjection(context->GetProjection());
    }

    i32 left = 4;
    i32 right = 4;
    i32 top = 2;
    i32 bottom = 2;
    if (frame) {
        left = frame->clipOffsets[0] + 2;
        top = frame->clipOffsets[1];
        right = frame->clipOffsets[2] + 2;
        bottom = frame->clipOffsets[3];
    }
    const i32 padding = left + right;

    // Every character's edge, measured once from the text's start (the last entry is the
    // whole width); turned into screen x below.
    WipeChars(charX);
    font->GetCharEdges(shown, 1.0f, charX);
    const i32 chars = charX.Count() - 1;
    auto widthTo = [&](i32 index) { return charX[index < 0 ? 0 : (index > chars ? chars : index)]; };
    const i32 caretX = widthTo(m_caret);
    const i32 textWidth = charX[chars];
    // With padding 8, scroll 45 and the caret at 50, only 5 pixels lie before it; a "W" of 10
    // pixels sets the scroll to 40, leaving some text visible to its left.
    if (caretX - m_scrollX < padding) {
        i32 s = caretX - font->GetTextWidth("W", 0, 1.0f);
        m_scrollX = s > 0 ? s : 0;
    }
    // With width 100, padding 8, scroll 0 and the caret at 150, the scroll becomes 59 and the
    // caret lands at 91, inside the limit of 92.
    if (caretX - m_scrollX > r.w - padding) {
        i32 s = caretX - r.w + padding + 1;
        m_scrollX = s > 0 ? s : 0;
    }
    // A text that fits needs no scroll, so an offset left from a longer one is dropped.
    if (textWidth <= r.w - padding)
        m_scrollX = 0;

    const i32 lineHeight = font->GetLineHeight();
    const f32 originX = f32(HasFlags(kAlignCentreX) ? r.x + (r.w - textWidth) / 2 : r.x + left - m_scrollX);
    const f32 originY = f32(HasFlags(kAlignCentreY) ? r.y + (r.h - lineHeight) / 2 : r.y + top);
    const Geom::Vec2 scale(1.0f, 1.0f);
    const i32 bandHeight = r.h - top - bottom;

    // Only the characters over the field are drawn: [first, last). A glyph's image may reach
    // past its advance, by at most the widest image and a quad's padding pixel.
    const i32 margin = font->GetFixedAdvance() + 1;
    const f32 visibleLeft = f32(r.x - margin);
    const f32 visibleRight = f32(r.x + r.w + margin);
    i32 first = 0;
    while (first < chars && originX + f32(charX[first + 1]) < visibleLeft)
        ++first;
    i32 last = first;
    while (last < chars && originX + f32(charX[last]) < visibleRight)
        ++last;
    // Colour codes stay off: the field shows its text as typed.
    const bool codes = font->SetColorCodes(false);
    // Clips a run to the visible characters and starts it at its first remaining character's edge,
    // so the separately drawn runs line up.
    auto drawRun = [&](i32 from, i32 to, u32 colour) {
        from = from > first ? from : first;
        to = to < last ? to : last;
        if (from >= to)
            return;
        const i32 begin = OffsetOfChar(shown, from);
        const i32 end = OffsetOfChar(shown, to);
        font->SetColor(&colour);
        font->DrawText(buffer, StringView(shown.CStr() + begin, end - begin),
                       Geom::Vec2(originX + f32(charX[from]), originY), scale);
    };

    if (!HasSelection()) {
        drawRun(0, chars, normalColour);
    } else {
        const f32 startX = originX + f32(widthTo(m_selStart));
        const f32 endX = originX + f32(widthTo(m_selEnd));
        drawRun(0, m_selStart, normalColour);
        const i32 x0 = RoundToPixel(startX);
        // Both ends are rounded and then subtracted, so the band ends on the pixel where the
        // following text starts.
        const i32 bandWidth = RoundToPixel(endX) - x0;
        if (bandWidth > 0 && bandHeight > 0)
            context->DrawImage(AtlasImage(), Rect{x0, r.y + top, bandWidth, bandHeight}, selectionColour, false, 0.0f);
        // Drawn after the band, which would otherwise cover it.
        drawRun(m_selStart, m_selEnd, selectedTextColour);
        drawRun(m_selEnd, chars, normalColour);
    }
    // The runs changed the font's own colour and colour-code setting; both are put back for
    // whoever draws with it next.
    font->SetColor(&normalColour);
    font->SetColorCodes(codes);

    if (m_caretVisible && bandHeight > 0) {
        // White under the invert blend reverses what lies beneath, so the caret shows on text and
        // band alike. Alpha blending must be set again for the draws that follow.
        buffer->SetBlendMode(RenderDevice::kBlendInvert);
        context->DrawImage(AtlasImage(), Rect{RoundToPixel(originX + f32(caretX)), r.y + top, 1, bandHeight}, 0xFFFFFFFFu,
                           false, 0.0f);
        buffer->SetBlendMode(RenderDevice::kBlendAlpha);
    }

    // Has to come last: everything above reads charX as widths from the text's start, while
    // CaretFromX expects screen positions. The loop includes the entry for the text's end.
    for (i32 i = 0; i <= chars; ++i)
        charX[i] = RoundToPixel(originX + f32(charX[i]));
}
