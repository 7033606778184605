#pragma once

#include "Core/Delegate.h"
#include "Core/String.h"
#include "Text/FindRequest.h"
#include "Gui/Dialog.h"

class Button;
class CheckBox;
class Edit;
class HorzLayout;
class Label;
class VertLayout;

// The modal find and replace dialog of a CodeEdit. It collects the texts and options and
// hands one FindRequest to onSearch; it searches nothing itself. A regular expression is
// compiled first: a pattern that does not compile shows "regex error: " and the message
// in the status line and the panel stays open. With escape sequences on, \a \b \n \r \t \v
// in the texts become their control characters (the find text only when it is no regular
// expression). Escape sends a request with an empty find text.
class FindReplacePanel : public Dialog {
public:
    explicit FindReplacePanel(GuiContext* context);
    ~FindReplacePanel() override;

    void OnModalEnd() override;
    void SetSize(i32 w, i32 h) override;
    void ShowModal() override;

    // Replace mode shows the replace row, names the button "Replace all" (else "Count")
    // and lets Tab in the find field move to the replace field.
    void SetReplaceMode(bool on);
    // The filter button and its invert box; never shown in replace mode.
    void SetFilterVisible(bool on);
    void SetInSelection(bool on);
    void SetStatus(const String& text);
    const String& GetStatus() const;

    void Submit();
    void Cancel();
    static String Unescape(const String& text);

    Edit* GetFindEdit() const { return m_findEdit; }
    Edit* GetReplaceEdit() const { return m_replaceEdit; }
    HorzLayout* GetReplaceRow() const { return m_replaceRow; }
    // Match case, whole word, regular expression, escape sequences, in selection, invert.
    CheckBox* GetOption(i32 index) const { return m_options[index]; }
    Button* GetActionButton() const { return m_actionButton; }
    Button* GetFilterButton() const { return m_filterButton; }
    const FindRequest& GetRequest() const { return m_request; }

    Delegate<void(const FindRequest&)> onSearch;
    // After every closing (the owner takes the focus back).
    Delegate<void()> onClosed;

private:
    void Relayout();

    VertLayout* m_root = nullptr;
    Edit* m_findEdit = nullptr;
    Edit* m_replaceEdit = nullptr;
    HorzLayout* m_replaceRow = nullptr;
    CheckBox* m_options[6] = {};
    Button* m_actionButton = nullptr;
    Button* m_filterButton = nullptr;
    Label* m_status = nullptr;
    VertLayout* m_rightColumn = nullptr;
    u8 m_filterWanted = 0;
    FindRequest m_request;
};
