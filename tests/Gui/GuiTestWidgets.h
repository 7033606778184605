/*
 * Gives GUI tests a widget that logs the calls it receives, an application object, and a fixture
 * that turns short calls such as a click or a key press into InputEvent values. An event goes from
 * a helper through GuiContext::OnInputEvent to the widgets, and a Probe made by Add appends what
 * it got to the fixture's log. A test compares the text from TakeLog, which also empties the log,
 * so the next comparison covers just what happened since. Work put on queue A is run by
 * DrainQueue, which TearDown calls after letting go of the context.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Application/GameApplication.h"
#include "Application/InputEvent.h"
#include "Application/KeyCodes.h"
#include "Application/MainThreadQueue.h"
#include "Core/String.h"
#include "Gui/GuiContext.h"
#include "Gui/Widget.h"

// A widget that writes down what reaches it ("name:event"), one entry per call, into a
// log its test owns.
class Probe : public Widget {
public:
    Probe(GuiContext* context, String* log, const char* name) : Widget(context), m_log(log), m_name(name) {}

    // The suffix tells press from release: button 1 pressed and released on probe "a" logs
    // "a:button1+ a:button1-".
    void OnMouseButton(u32 button, bool pressed) override { Write(String::FromFormat("button%u%s", button, pressed ? "+" : "-")); }
    void OnKey(u32 key, bool pressed) override { Write(String::FromFormat("key%u%s", key, pressed ? "+" : "-")); }
    void OnChar(u32 codePoint) override { Write(String::FromFormat("char%u", codePoint)); }
    void OnMouseWheel(f32 delta) override { Write(String::FromFormat("wheel%g", double(delta))); }
    void OnMouseDelta(f32 dx, f32 dy) override { Write(String::FromFormat("delta%g,%g", double(dx), double(dy))); }
    // Moves are kept as the last position instead of being logged, so moving the pointer adds no
    // entries to the log.
    void OnMouseMove(i32 x, i32 y) override { lastMoveX = x, lastMoveY = y; }
    void OnMouseEnter() override {
        Widget::OnMouseEnter();
        Write("enter");
    }
    void OnMouseLeave() override {
        Widget::OnMouseLeave();
        Write("leave");
    }
    void OnFocusGained() override {
        Widget::OnFocusGained();
        Write("gained");
    }
    void OnFocusLost() override {
        Widget::OnFocusLost();
        Write("lost");
    }
    void OnModalBegin() override { Write("modal+"); }
    void OnModalEnd() override { Write("modal-"); }
    // The base version is not called, so the request is at most logged, and that only after the
    // test sets logClosePopup.
    void ClosePopup() override {
        if (logClosePopup)
            Write("closepopup");
    }
    bool OnEvent(const InputEvent&) override {
        Write("event");
        return false;
    }
    void SetClassNameForTest(const char* name) { SetClassName(name); }

    bool logClosePopup = false;
    // The start value lies far outside the 200 x 100 GUI, so a test can tell that no move has
    // arrived yet.
    i32 lastMoveX = -1000;
    i32 lastMoveY = -1000;

private:
    // Entries are separated by one space with none at the front, as in "a:enter b:leave". A null
    // log makes the probe silent.
    void Write(const String& what) {
        if (!m_log)
            return;
        if (!m_log->IsEmpty())
            m_log->Append(String(" "));
        m_log->Append(String(m_name));
        m_log->Append(String(":"));
        m_log->Append(what);
    }

    // Not owned: the log must outlive the probe.
    String* m_log;
    // The pointer is kept, not a copy of the text, so pass a string literal or another string that
    // outlives the probe.
    const char* m_name;
};

// The tests' application: its clipboard can stand for another program's text that was
// dropped on arrival as longer than the clipboard limit.
class GuiTestApplication : public GameApplication {
public:
    using GameApplication::GetClipboardText;
    bool GetClipboardText(String* out) const override {
        if (!clipboardTooLarge)
            return GameApplication::GetClipboardText(out);
        *out = String();
        return false;
    }

    bool clipboardTooLarge = false;
};

// A running application (key state, queue A) and a 200 x 100 GUI with helpers that feed it
// the events the platform layer would.
class GuiInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui = new GuiContext(false);
        gui->SetSize(200, 100);
    }
    void TearDown() override {
        // The context goes before the drain, so that work its release puts on queue A still runs.
        // It also goes while log exists: members are destroyed in reverse order, so log would
        // otherwise die before gui.
        gui.Reset();
        DrainQueue();
    }

    // Adds a child of the root (or of parent) at a position and size.
    template <class T>
    T* Place(T* widget, i32 x, i32 y, i32 w, i32 h, Widget* parent = nullptr) {
        (parent ? parent : gui->GetRoot())->AddChild(widget);
        widget->SetSize(w, h);
        widget->SetPosition(x, y);
        return widget;
    }
    // Unlike in Place, parent must not be null here.
    Probe* Add(Widget* parent, const char* name, i32 x, i32 y, i32 w, i32 h, u32 flags = 0) {
        Probe* p = new Probe(nullptr, &log, name);
        parent->AddChild(p);
        p->SetSize(w, h);
        p->SetPosition(x, y);
        p->AddFlags(flags);
        return p;
    }
    void MoveTo(f64 x, f64 y) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kMouse;
        e.mouseKind = InputEvent::kMousePosition;
        e.x = x;
        e.y = y;
        gui->OnInputEvent(e);
    }
    void MoveBy(f64 dx, f64 dy) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kMouse;
        e.mouseKind = InputEvent::kMouseRelative;
        e.x = dx;
        e.y = dy;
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
    // The move comes first because the button event carries no position.
    void Click(f64 x, f64 y, u32 button = 1) {
        MoveTo(x, y);
        Mouse(button, true);
        Mouse(button, false);
    }
    void Wheel(f32 delta) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kMouse;
        e.mouseKind = InputEvent::kMouseWheel;
        e.wheelDelta = delta;
        gui->OnInputEvent(e);
    }
    // As the platform layer does: the application's key state first, then the event.
    // repeat: the press carries the auto-repeat mark.
    void Key(i32 code, bool down, bool repeat = false) {
        // A handler that asks the application about the key must already get the new state.
        app.SetKeyState(code, down);
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyboardKind = InputEvent::kKey;
        e.keyCode = u32(code);
        e.down = down ? 1 : 0;
        e.repeat = repeat ? 1 : 0;
        gui->OnInputEvent(e);
    }
    // Key sends no character, so a test that needs both the key and its text calls both helpers.
    void Char(u32 codePoint) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyboardKind = InputEvent::kChar;
        e.codePoint = codePoint;
        gui->OnInputEvent(e);
    }
    // DrainA returns a callable, and the second pair of parentheses runs it.
    void DrainQueue() { MainThread::DrainA()(); }
    // The log so far, then empties it.
    std::string TakeLog() {
        // The text is copied before Clear, because CStr points into the log.
        std::string out = log.CStr();
        log.Clear();
        return out;
    }

    GuiTestApplication app;
    RefPtr<GuiContext> gui;
    String log;
};
