#pragma once

#include "Application/KeyCodes.h"
#include "tests/Gui/GuiTestWidgets.h"

// GuiInputTest on a W x H GUI, with the helpers the widget tests add: pressing and dragging.
class WidgetInputTest : public GuiInputTest {
protected:
    static constexpr i32 W = 400;
    static constexpr i32 H = 300;

    void SetUp() override {
        GuiInputTest::SetUp();
        gui->SetSize(W, H);
    }

    void Press(f64 x, f64 y) {
        MoveTo(x, y);
        Mouse(1, true);
    }
    void Drag(f64 x0, f64 y0, f64 x1, f64 y1) {
        Press(x0, y0);
        MoveTo(x1, y1);
        Mouse(1, false);
    }
};
