// The code editor and its neighbours drawn only over each frame's damage, on top of the
// last picture, as the editor's window draws them: every frame equals the frame drawn whole.
#include <gtest/gtest.h>

#include <string>

#include "Application/GameApplication.h"
#include "Application/KeyCodes.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Render/FrameDamage.h"
#include "tests/Gui/GL/GuiGLFixture.h"

namespace {

class CodeEditDamageGLTest : public GuiGLTest {
protected:
    static constexpr i32 kW = 480;
    static constexpr i32 kH = 320;

    void SetUp() override {
        Open(kW, kH);
        LoadDefaultSkin();
        m_status = new Label(nullptr);
        m_gui->GetRoot()->AddChild(m_status.Get());
        m_status->SetPosition(360, 4);
        m_status->SetSize(110, 20);
        m_button = new Button(nullptr);
        m_gui->GetRoot()->AddChild(m_button.Get());
        m_button->SetPosition(8, 4);
        m_button->SetSize(80, 22);
        m_button->SetText(String("Save"));
        m_edit = new CodeEdit(nullptr);
        m_gui->GetRoot()->AddChild(m_edit.Get());
        m_edit->SetPosition(0, 30);
        m_edit->SetSize(kW, kH - 30);
        m_edit->SetFocus();
    }
    void TearDown() override {
        m_edit.Reset();
        m_button.Reset();
        m_status.Reset();
        GuiGLTest::TearDown();
    }

    void Record() {
        m_buffer->Reset(false);
        FrameDamage::Begin(*m_buffer);
        const u8 clear[4] = {107, 107, 107, 255};
        m_buffer->SetScissor(Rect{0, 0, 0, 0});
        m_buffer->SetClearColor(clear);
        m_buffer->Clear(1);
        m_buffer->SetBlendMode(1);
        m_buffer->SetDepthTest(0);
        m_gui->Render();
    }
    // As the editor's window draws a frame where it keeps its picture.
    Bitmap DamageFrame(Rect* area) {
        Record();
        *area = m_damage.Submit(*m_buffer, *m_device, kW, kH, m_device->GetTextureWrites(), false);
        Bitmap out;
        EXPECT_TRUE(m_device->ReadFrameBufferPixels(0, 0, kW, kH, out));
        return out;
    }
    // The same frame drawn whole (over the same target: where both agree it stays as it was).
    Bitmap WholeFrame() {
        Record();
        EXPECT_TRUE(m_buffer->Submit(true));
        Bitmap out;
        EXPECT_TRUE(m_device->ReadFrameBufferPixels(0, 0, kW, kH, out));
        return out;
    }
    void Key(i32 code, bool shift = false, bool control = false) {
        m_app.SetKeyState(Input::kKeyShift, shift);
        m_app.SetKeyState(Input::kKeyControl, control);
        for (bool down : {true, false}) {
            m_app.SetKeyState(code, down);
            InputEvent e = InputEvent::Cleared();
            e.type = InputEvent::kKeyboard;
            e.keyboardKind = InputEvent::kKey;
            e.keyCode = u32(code);
            e.down = down ? 1 : 0;
            m_gui->OnInputEvent(e);
        }
        m_app.SetKeyState(Input::kKeyShift, false);
        m_app.SetKeyState(Input::kKeyControl, false);
    }
    void Type(const char* text) {
        for (const char* c = text; *c; ++c) {
            InputEvent e = InputEvent::Cleared();
            e.type = InputEvent::kKeyboard;
            e.keyboardKind = InputEvent::kChar;
            e.codePoint = u8(*c);
            m_gui->OnInputEvent(e);
        }
    }
    void Mouse(i32 x, i32 y, bool click) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kMouse;
        e.mouseKind = InputEvent::kMousePosition;
        e.x = x;
        e.y = y;
        m_gui->OnInputEvent(e);
        for (i32 down = 1; click && down >= 0; --down) {
            InputEvent b = InputEvent::Cleared();
            b.type = InputEvent::kMouse;
            b.mouseKind = InputEvent::kMouseButton;
            b.button = 1;
            b.pressed = u8(down);
            m_gui->OnInputEvent(b);
        }
    }

    GameApplication m_app;
    RefPtr<Label> m_status;
    RefPtr<Button> m_button;
    RefPtr<CodeEdit> m_edit;
    FrameDamage m_damage;

    // Random typing, deletions, caret moves, selections, scrolling, clicks, pointer moves,
    // status texts and caret blinks, each followed by a frame drawn over its damage, which
    // must equal the frame drawn whole. Returns how often typing "a" drew less than an
    // eighth of the window, and the smallest damage seen (in pixels).
    void RandomFrames(i32 steps, i32* smallTyping, i64* smallest);
};

void CodeEditDamageGLTest::RandomFrames(i32 steps, i32* smallTyping, i64* smallest) {
    String text;
    for (i32 i = 0; i < 60; ++i)
        text += String::FromFormat("line %d: { some (text) here }\tend\n", i);
    m_edit->SetText(text);
    Rect area;
    DamageFrame(&area);
    EXPECT_TRUE(area == (Rect{0, 0, kW, kH})) << "the first frame is whole";
    u32 seed = 99;
    auto next = [&seed](u32 n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const i32 keys[] = {Input::kKeyLeft,     Input::kKeyRight, Input::kKeyUp,   Input::kKeyDown,
                        Input::kKeyHome,     Input::kKeyEnd,   Input::kKeyBackspace, Input::kKeyDelete,
                        Input::kKeyEnter,   Input::kKeyPageDown, Input::kKeyPageUp, Input::kKeyTab};
    const char* const typed[] = {"a", "xyz", "(", "}", " ", "\t", "0123456789"};
    *smallTyping = 0;
    *smallest = i64(kW) * kH;
    for (i32 step = 0; step < steps; ++step) {
        std::string what;
        switch (next(7)) {
        case 0:
        case 1: {
            const char* t = typed[next(7)];
            Type(t);
            what = std::string("type ") + t;
            break;
        }
        case 2:
        case 3: {
            const i32 k = keys[next(sizeof(keys) / sizeof(keys[0]))];
            const bool shift = next(3) == 0;
            Key(k, shift, next(6) == 0);
            what = "key " + std::to_string(k) + (shift ? " shift" : "");
            break;
        }
        case 4:
            Mouse(i32(next(kW)), i32(next(kH)), next(2) == 0);
            what = "mouse";
            break;
        case 5:
            m_status->SetText(String::FromFormat("%d:%d", i32(next(100)), i32(next(100))));
            what = "status";
            break;
        default:
            what = "time";
            break;
        }
        m_gui->Update(next(3) == 0 ? 0.4f : 0.01f);
        SCOPED_TRACE(std::to_string(step) + " " + what);
        const Bitmap partial = DamageFrame(&area);
        const Bitmap whole = WholeFrame();
        i32 wrong = 0;
        for (i32 y = 0; y < kH; ++y) {
            for (i32 x = 0; x < kW; ++x)
                wrong += partial.Row(y)[x] != whole.Row(y)[x] ? 1 : 0;
        }
        ASSERT_EQ(wrong, 0) << "damage " << area.x << "," << area.y << " " << area.w << "x" << area.h;
        if (what == "type a")
            *smallTyping += area.w * area.h < kW * kH / 8 ? 1 : 0;
        *smallest = i64(area.w) * area.h < *smallest ? i64(area.w) * area.h : *smallest;
    }
}

TEST_F(CodeEditDamageGLTest, EveryFrameDrawnOverItsDamageIsTheWholeFrame) {
    i32 smallTyping = 0;
    i64 smallest = 0;
    RandomFrames(300, &smallTyping, &smallest);
    EXPECT_GT(smallTyping, 0) << "a typed letter redraws a small part";
}

// A buffer too small for a frame flushes its first part, drawn whole, before the damage
// is known: such frames are drawn whole, and still equal the whole frames.
TEST_F(CodeEditDamageGLTest, AFrameFlushedInPartIsDrawnWhole) {
    m_buffer->SetCapacity(256);
    m_buffer->SetDevice(nullptr, false);
    m_buffer->SetDevice(m_device, false);
    i32 smallTyping = 0;
    i64 smallest = 0;
    RandomFrames(60, &smallTyping, &smallest);
}

}  // namespace
