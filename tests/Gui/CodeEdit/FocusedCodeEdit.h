#pragma once

#include "../WidgetInput.h"
#include "Gui/CodeEdit/CodeEdit.h"

// A CodeEdit with the focus in a running GUI, 400 x 80 pixels (10 lines of 8 pixels while
// nothing draws), for the fixtures that drive it with events.
class FocusedCodeEditTest : public WidgetInputTest {
protected:
    void SetUp() override {
        WidgetInputTest::SetUp();
        edit = new CodeEdit(gui.Get());
        Place(edit.Get(), 0, 0, 400, 80);
        edit->SetFocus();
    }
    void TearDown() override {
        edit.Reset();
        WidgetInputTest::TearDown();
    }

    RefPtr<CodeEdit> edit;
};
