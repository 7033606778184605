#pragma once

#include "Core/Delegate.h"
#include "Core/HashMap.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/Dialog.h"

class Edit;
class HorzLayout;
class Label;
class VertLayout;

// The toolkit's question dialog: a centred message, an optional one-line input field and
// a row of buttons chosen by flag bits (1 "Yes", 2 "Yes to all", 4 "No", 8 "No to all",
// 16 "Ok", 32 "Cancel", built in that order; 64 adds the input field). Pressing a button
// fires onResult with its flag and closes the box; Escape closes it with result 0.
//
// The box carries Widget::kDisposeOnClose: once closed it leaves its parent and is
// destroyed when main-thread queue A next runs, never inside the event that closed it.
// The owner sets the title and size, binds onResult, adds the box to the tree and shows
// it modally.
class MessageBox : public Dialog {
public:
    static constexpr u32 kYes = 1;
    static constexpr u32 kYesToAll = 2;
    static constexpr u32 kNo = 4;
    static constexpr u32 kNoToAll = 8;
    static constexpr u32 kOk = 16;
    static constexpr u32 kCancel = 32;
    static constexpr u32 kInput = 64;

    explicit MessageBox(u32 flags);
    ~MessageBox() override;

    // Rebuilds the button row; texts, translations and tooltips set before apply.
    void SetButtons(u32 flags);
    void SetButtonText(u32 flag, const String& text);
    void SetButtonTranslation(u32 flag, const String& key, const String& value);
    void SetButtonTooltip(u32 flag, const String& text);
    void SetText(const String& text);

    Label* GetMessage() const { return m_message; }
    // Null without flag 64.
    Edit* GetInput() const { return m_input; }
    HorzLayout* GetButtonRow() const { return m_buttonRow; }
    // The button of a flag, null when the row has none.
    Widget* FindButton(u32 flag) const;
    // Fires onResult(result) and closes the box; nothing when it is already closed.
    void Close(i32 result);

    void SetSize(i32 w, i32 h) override;
    void OnKey(u32 key, bool pressed) override;

    Delegate<void(i32)> onResult;

private:
    VertLayout* m_layout = nullptr;
    HorzLayout* m_buttonRow = nullptr;
    Label* m_message = nullptr;
    Edit* m_input = nullptr;
    HashMap<u32, String> m_buttonTexts;
    HashMap<u32, HashMap<String, String>> m_buttonTranslations;
    HashMap<u32, String> m_buttonTooltips;
    u8 m_closed = 0;
};
