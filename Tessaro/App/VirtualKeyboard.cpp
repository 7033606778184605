/*
 * Builds rows of buttons once, in the constructor, and turns each click into keyboard events for
 * the panel's own GUI. A key's click handler carries its code and calls SendChar or SendKey, which
 * look up the context at that moment, fill a cleared event and hand it over. No shift state is
 * kept, so capitals and shifted symbols have keys of their own.
 */
#include "Tessaro/App/VirtualKeyboard.h"

#include "Application/InputEvent.h"
#include "Core/Utf8.h"
#include "Gui/Button.h"
#include "Gui/GuiContext.h"
#include "Gui/Layout.h"

namespace {

constexpr u32 kKeyFlags = Widget::kKeepFocus | Widget::kModalExempt;
constexpr i32 kRowHeight = 20;

struct SpecialKey {
    const char* label;
    u32 codePoint;  // a character event when non-zero
    u32 keyCode;    // otherwise a key press and release
};

// Exactly one of the two codes is non-zero in each entry: Tab sends character 9, Left sends key
// 16.
const SpecialKey kSpecialKeys[] = {
    {"Tab", 9, 0},    {"Back", 8, 0},    {"Enter", 13, 0}, {"Left", 0, 16}, {"Right", 0, 17},
    {"Up", 0, 14},    {"Down", 0, 15},   {"Home", 0, 96},  {"End", 0, 97},  {"PgUp", 0, 100},
    {"PgDn", 0, 101}, {"Ins", 0, 98},    {"Del", 0, 99},
};

// One byte makes one key, so the strings must stay ASCII; the last row is the space bar.
const char* const kCharacterRows[] = {
    "~!@#$%^&*()_+", "`1234567890-=", "qwertyuiop[]", "asdfghjkl;'\\", "zxcvbnm,./",
    "QWERTYUIOP{}",  "ASDFGHJKL:\"|", "ZXCVBNM<>?",   " ",
};

// Starts the row with a stretch widget; the caller adds the matching one after the last key, which
// keeps the keys centred.
HorzLayout* AddRow(VertLayout* layout) {
    HorzLayout* row = new HorzLayout(nullptr, 2, 2);
    layout->AddChild(row, -1, -f32(kRowHeight));
    row->AddChild(new Widget(nullptr), -1, 1.0f);
    return row;
}

Button* AddKey(HorzLayout* row, const String& label) {
    Button* key = new Button(nullptr);
    key->AddFlags(kKeyFlags);
    key->SetText(label);
    row->AddChild(key, -1, 1.0f);
    return key;
}

}  // namespace

VirtualKeyboard::VirtualKeyboard(GuiContext* context) : Widget(context) {
    SetClassName("VirtualKeyboard");
    AddFlags(kKeepFocus);
    m_layout = new VertLayout(nullptr, 2, 2);
    AddChild(m_layout, -1, 0.0f);

    VirtualKeyboard* self = this;
    HorzLayout* special = AddRow(m_layout);
    for (const SpecialKey& k : kSpecialKeys) {
        Button* key = AddKey(special, String(k.label));
        const u32 codePoint = k.codePoint;
        const u32 keyCode = k.keyCode;
        key->onClick = [self, codePoint, keyCode](Widget*) {
            if (codePoint)
                self->SendChar(codePoint);
            else
                self->SendKey(keyCode);
        };
    }
    special->AddChild(new Widget(nullptr), -1, 1.0f);

    for (const char* chars : kCharacterRows) {
        HorzLayout* row = AddRow(m_layout);
        for (const char* c = chars; *c; ++c) {
            // The cast keeps a byte above 127 from sign-extending where char is signed; 'A' gives
            // 65.
            const u32 codePoint = u8(*c);
            Button* key = AddKey(row, String::FromChars(c, 1));
            key->onClick = [self, codePoint](Widget*) { self->SendChar(codePoint); };
        }
        row->AddChild(new Widget(nullptr), -1, 1.0f);
    }
}

void VirtualKeyboard::SetSize(i32 w, i32 h) {
    Widget::SetSize(w, h);
    m_layout->SetSize(w, h);
    // Arranging comes last because it needs the new size.
    m_layout->Arrange();
}

void VirtualKeyboard::SendChar(u32 codePoint) {
    GuiContext* gui = GetContext();
    if (!gui)
        return;
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kKeyboard;
    e.keyboardKind = InputEvent::kChar;
    e.codePoint = codePoint;
    gui->OnInputEvent(e);
}

void VirtualKeyboard::SendKey(u32 keyCode) {
    GuiContext* gui = GetContext();
    if (!gui)
        return;
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kKeyboard;
    e.keyboardKind = InputEvent::kKey;
    e.keyCode = keyCode;
    e.down = 1;
    gui->OnInputEvent(e);
    // The same event serves as the release, so its key code matches the press.
    e.down = 0;
    gui->OnInputEvent(e);
}
