#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/Widget.h"
#include "Text/WordRule.h"
#include "Text/UndoHistory.h"

// The single-line text field. It holds UTF-8 text with a caret and a selection counted in
// characters (code points), scrolls horizontally to keep the caret in view, blinks the
// caret while focused and records every change in its own undo history (it is the
// UndoHistory its commands run against; at most 100 steps).
//
// Undo steps: a run of typed word characters, or of typed blanks, is one step; Backspace,
// Delete, a paste and the deletion of a selection are one step each. Enter commits the text
// (onCommit); Escape restores the last committed text and forgets the history. Losing the
// focus commits changed text unless SetCommitOnFocusLoss(false).
//
// Password mode draws one '*' per character, refuses copy and paste and moves Ctrl+Left and
// Ctrl+Right by single characters. In that mode every buffer the field owns that held the
// text (replaced text blocks, undo records, the field's own strings on destruction) is
// cleared before it is released; text that callers copied out is theirs to clear.
//
// Widget::kReadOnly blocks typing, editing keys, pasting, caret placement by mouse and the
// select-all on focus.
class Edit : public Widget, public UndoHistory {
public:
    explicit Edit(GuiContext* context);
    ~Edit() override;

    // Replaces the text and the committed text, forgets the undo history and puts the caret
    // at the end (everything selected while focused). Fires onChange.
    void SetText(const String& text);
    const String& GetText() const { return m_text; }
    const String& GetCommittedText() const { return m_committedText; }
    void SetPasswordMode(bool on);
    void SetCommitOnFocusLoss(bool on) { m_commitOnFocusLoss = on ? 1 : 0; }
    void SetLastCommittedText(const String& text);
    // Font-style override.
    void SetStyle(const String& style);
    bool HasSelection() const { return m_selEnd > m_selStart; }
    i32 GetSelectionStart() const { return m_selStart; }
    i32 GetSelectionEnd() const { return m_selEnd; }
    i32 GetCaret() const { return m_caret; }
    i32 GetScrollX() const { return m_scrollX; }
    bool IsCaretVisible() const { return m_caretVisible != 0; }

    // Drops the mouse capture and closes an open typing step.
    void FinishEditing();
    // The selected text to the clipboard; nothing without a selection or in password mode.
    void Copy();
    // Replaces the selection (or inserts at the caret) as one undo step; nothing when
    // read-only, in password mode, or when the text would pass the longest String.
    void Paste(const String& text);
    void DeleteSelection();
    // Selects the ASCII word (letters, digits, '_') at or after the caret.
    void SelectWord();
    // The caret for a widget-local x, from the character edges of the last draw.
    i32 CaretFromX(i32 x) const;
    void ExtendSelection(i32 oldCaret, i32 newCaret);

    // Word-boundary rule shared with the code editor: from a character position, the start
    // of the word or run before it (direction -1, blanks before it skipped first), or the
    // start of the next word after the run at it (+1, blanks after the run skipped). Runs
    // are of word characters ('_', digits, ASCII letters and every code point from 128),
    // of blanks (below 33) or of other characters. The result lies in [0, characters].
    static i32 FindWordBoundary(const String& text, i32 position, i32 direction);
    // WordRule::CharClass, by its old names.
    enum CharClass : i32 {
        kWordChar = WordRule::kWordChar,
        kBlankChar = WordRule::kBlankChar,
        kOtherChar = WordRule::kOtherChar
    };
    static CharClass GetCharClass(i32 codePoint);
    // Equal classes, or either code point negative (outside the text).
    static bool SameCharClass(i32 a, i32 b);

    void Draw(CommandBufferBase* buffer) override;
    void Update(f32 dt) override;
    // The caret's next blink while focused.
    f32 GetUpdateDelay() override;
    void OnKey(u32 key, bool pressed) override;
    void OnChar(u32 codePoint) override;
    void OnMouseButton(u32 button, bool pressed) override;
    void OnMouseMove(i32 x, i32 y) override;
    void OnFocusGained() override;
    void OnFocusLost() override;

    Delegate<void(Widget*)> onChange;
    Delegate<void(Widget*)> onCommit;
    Delegate<void(Widget*)> onEscape;
    Delegate<void(Widget*)> onTab;
    Delegate<void(Widget*, i32)> onMouseDown;

    static constexpr f32 kBlinkPeriod = 0.75f;
    static constexpr f32 kDoubleClickTime = 0.5f;
    static constexpr u32 kTextCursor = 2;
    // Screen x of the left edge of every drawn character, then of the end of the text;
    // refilled by every draw.
    Array<i32> charX;

private:
    friend class EditInsertCharAction;
    friend class EditInsertTextAction;
    friend class EditDeleteCharAction;
    friend class EditDeleteRangeAction;

    // The common end of every applied or reverted edit.
    void AfterEdit();
    // One undo (or redo) step; onChange fires once afterwards when the text changed.
    void StepHistory(bool redo);
    void CloseTypingGroup();
    void SelectAll();
    void ClearSelection() { m_selStart = m_selEnd = 0; }
    void ClampCaret();
    // Replaces m_text by a changed copy: in password mode the old block is cleared once the
    // change no longer shares it.
    template <class F>
    void EditText(F&& change);
    // A copy of the text that the field may leave behind: cleared in password mode.
    void ReleaseText(String& s) const;
    void MoveCaret(u32 key, u32 modifiers);

    String m_style;
    String m_text;
    String m_committedText;
    f32 m_blinkTime = 0.0f;
    i32 m_selStart = 0;
    i32 m_selEnd = 0;
    i32 m_scrollX = 0;
    i32 m_caret = 0;
    i32 m_dragAnchor = 0;
    u32 m_focusSerial = 0;
    f32 m_clickTimer = 0.0f;
    i32 m_clickCaret = -1;
    u8 m_caretVisible = 0;
    u8 m_password = 0;
    u8 m_commitOnFocusLoss = 1;
    u8 m_groupOpen = 0;
    u8 m_stepping = 0;
    u8 m_changePending = 0;
};

// Clears the bytes of a String's block when this handle is its only holder, then drops
// the handle; a shared block is only dropped (its last holder clears it).
void WipeString(String& s);
