#pragma once

#include <gtest/gtest.h>

#include "Application/GameApplication.h"
#include "Application/InputEvent.h"
#include "Application/KeyCodes.h"
#include "Application/MainThreadQueue.h"
#include "Gui/GuiContext.h"
#include "Gui/Widget.h"

// A running application (key state, clipboard, queue A) and a GUI of W x H, fed the events
// the platform layer would produce.
class WidgetInputTest : public ::testing::Test {
protected:
    static constexpr i32 W = 400;
    static constexpr i32 H = 300;

    void SetUp() override {
        gui = new GuiContext(false);
        gui->SetSize(W, H);
    }
    void TearDown() override {
        gui.Reset();
        MainThread::DrainA()();
    }

    // Adds a child of the root (or of parent) at a position and size.
    template <class T>
    T* Place(T* widget, i32 x, i32 y, i32 w, i32 h, Widget* parent = nullptr) {
        (parent ? parent : gui->GetRoot())->AddChild(widget);
        widget->SetSize(w, h);
        widget->SetPosition(x, y);
        return widget;
    }
    void MoveTo(f64 x, f64 y) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kMouse;
        e.mouseKind = InputEvent::kMousePosition;
        e.x = x;
        e.y = y;
        gui->OnInputEvent(e);
    }
    void Mouse(u32 button, bool pressed) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kMouse;
        e.mouseKind = InputEvent::kMouseButton;
        e.button = button;
        e.pressed = pressed ? 1 : 0;
        gui->OnInputEvent(e);
    }
    void Press(f64 x, f64 y) {
        MoveTo(x, y);
        Mouse(1, true);
    }
    void Click(f64 x, f64 y) {
        Press(x, y);
        Mouse(1, false);
    }
    void Drag(f64 x0, f64 y0, f64 x1, f64 y1) {
        Press(x0, y0);
        MoveTo(x1, y1);
        Mouse(1, false);
    }
    // One frame as the application runs it: the GUI's update, then a re-arrange when the
    // layout changed.
    void Frame(f32 dt = 1.0f / 60.0f) {
        gui->Update(dt);
        if (gui->TakeLayoutDirty())
            gui->GetRoot()->Arrange();
    }
    // The application's key state first, then the event, as the platform layer does.
    void Key(i32 code, bool down) {
        app.SetKeyState(code, down);
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyboardKind = InputEvent::kKey;
        e.keyCode = u32(code);
        e.down = down ? 1 : 0;
        gui->OnInputEvent(e);
    }
    void Char(u32 codePoint) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyboardKind = InputEvent::kChar;
        e.codePoint = codePoint;
        gui->OnInputEvent(e);
    }

    GameApplication app;
    RefPtr<GuiContext> gui;
};
