#pragma once

#include "Gui/Widget.h"

class VertLayout;

// A panel of buttons that types into its own GUI without the system keyboard: each key
// hands an input event straight to the GuiContext, so the key state of the application
// never sees it (shortcuts that test held modifiers cannot be typed here). Keys never take
// the focus and work while a modal dialog is open.
class VirtualKeyboard : public Widget {
public:
    explicit VirtualKeyboard(GuiContext* context);

    void SetSize(i32 w, i32 h) override;

    // One character event (raw key -1); nothing when the panel has no GUI.
    void SendChar(u32 codePoint);
    // A key press followed by its release.
    void SendKey(u32 keyCode);

private:
    VertLayout* m_layout = nullptr;
};
