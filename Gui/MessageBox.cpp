/*
 * Builds a dialog from nested layouts and funnels its buttons and Escape into Close. The
 * constructor creates the message, the optional input and an empty button row, then SetButtons
 * fills that row. Texts, translations and tooltips wait in maps keyed by flag and are read only
 * while the row is built, so a change made after construction shows at the next SetButtons. Close
 * reports the result first and then takes the box out of its context.
 */
#include "Gui/MessageBox.h"

#include "Application/KeyCodes.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/Layout.h"

namespace {

struct ButtonKind {
    u32 flag;
    const char* text;
};

constexpr ButtonKind kButtons[] = {
    {MessageBox::kYes, "Yes"}, {MessageBox::kYesToAll, "Yes to all"}, {MessageBox::kNo, "No"},
    {MessageBox::kNoToAll, "No to all"}, {MessageBox::kOk, "Ok"}, {MessageBox::kCancel, "Cancel"},
};

}  // namespace

MessageBox::MessageBox(u32 flags) : Dialog(nullptr) {
    SetClassName("MessageBox");
    AddFlags(kDisposeOnClose);
    SetStyle(kMovable);

    m_layout = new VertLayout(nullptr, 4, 4);
    GetBody()->AddChild(m_layout);
    m_layout->AddChild(new Widget(nullptr), -1, 1.0f);
    HorzLayout* messageRow = new HorzLayout(nullptr, 4, 4);
    m_layout->AddChild(messageRow, -1, 4.0f);
    messageRow->AddChild(new Widget(nullptr), -1, 0.0f);
    m_message = new Label(nullptr);
    m_message->SetTextAlign(0xC00);
    m_message->SetColor(0xFF000000u);
    messageRow->AddChild(m_message, -1, 1.0f);
    if (flags & kInput) {
        HorzLayout* inputRow = new HorzLayout(nullptr, 0, 0);
        m_layout->AddChild(inputRow, -1, 1.0f);
        inputRow->AddChild(new Widget(nullptr), -1, 0.2f);
        m_input = new Edit(nullptr);
        inputRow->AddChild(m_input, -1, 1.0f);
        inputRow->AddChild(new Widget(nullptr), -1, 0.2f);
        // Bound to the same Close(0) as OnKey; should both run for one key press, m_closed lets
        // only the first through.
        MessageBox* self = this;
        m_input->onEscape = [self](Widget*) { self->Close(0); };
    }
    m_layout->AddChild(new Widget(nullptr), -1, 1.0f);
    m_buttonRow = new HorzLayout(nullptr, 4, 4);
    m_layout->AddChild(m_buttonRow, -1, -20.0f);
    // Comes last because it uses both m_layout and m_buttonRow. The maps are still empty here, so
    // this first row has the default captions.
    SetButtons(flags);
}

MessageBox::~MessageBox() = default;

void MessageBox::SetButtons(u32 flags) {
    // Starting from an empty row makes a repeated call replace the buttons; fetch pointers from
    // FindButton again afterwards.
    m_buttonRow->DeleteChildren();
    m_buttonRow->AddChild(new Widget(nullptr), -1, 1.0f);
    MessageBox* self = this;
    for (const ButtonKind& kind : kButtons) {
        // Flags 5 (1 + 4) give "Yes" and then "No"; bit 64 matches no entry and adds no button.
        if (!(flags & kind.flag))
            continue;
        Button* button = new Button(nullptr);
        i32 text = m_buttonTexts.Find(kind.flag);
        button->SetText(text >= 0 ? m_buttonTexts.ValueAt(text) : String(kind.text));
        button->userValue = kind.flag;
        i32 translations = m_buttonTranslations.Find(kind.flag);
        if (translations >= 0) {
            const HashMap<String, String>& map = m_buttonTranslations.ValueAt(translations);
            for (i32 i = 0; i < map.Count(); ++i)
                button->SetTranslation(map.KeyAt(i), map.ValueAt(i));
        }
        i32 tooltip = m_buttonTooltips.Find(kind.flag);
        if (tooltip >= 0)
            button->SetTooltip(m_buttonTooltips.ValueAt(tooltip));
        const u32 flag = kind.flag;
        button->onClick = [self, flag](Widget*) { self->Close(i32(flag)); };
        m_buttonRow->AddChild(button, -1, 2.0f);
    }
    m_buttonRow->AddChild(new Widget(nullptr), -1, 1.0f);
    m_layout->Arrange();
}

void MessageBox::SetButtonText(u32 flag, const String& text) {
    m_buttonTexts.ValueAt(m_buttonTexts.FindOrInsert(flag).index) = text;
}

// Two-level map: the flag picks the inner map, the key its entry, so setting the same pair again
// overwrites the value.
void MessageBox::SetButtonTranslation(u32 flag, const String& key, const String& value) {
    HashMap<String, String>& map = m_buttonTranslations.ValueAt(m_buttonTranslations.FindOrInsert(flag).index);
    map.ValueAt(map.FindOrInsert(key).index) = value;
}

void MessageBox::SetButtonTooltip(u32 flag, const String& text) {
    m_buttonTooltips.ValueAt(m_buttonTooltips.FindOrInsert(flag).index) = text;
}

void MessageBox::SetText(const String& text) { m_message->SetText(text); }

Widget* MessageBox::FindButton(u32 flag) const {
    for (i32 i = 0; i < m_buttonRow->GetChildCount(); ++i) {
        Widget* child = m_buttonRow->GetChild(i);
        // Flag 0 is refused because the row also holds two spacer widgets, which are never given a
        // flag.
        if (child->userValue == flag && flag != 0)
            return child;
    }
    return nullptr;
}

void MessageBox::Close(i32 result) {
    if (m_closed)
        return;
    // Set before onResult runs, so a handler that calls Close again returns at once and the result
    // fires once.
    m_closed = 1;
    // The queue's closure, not this call, destroys the box.
    RefPtr<Widget> hold(this);
    onResult(result);
    // Read after the handler, which may have changed it; without a context there is nothing to
    // leave.
    GuiContext* context = GetContext();
    if (!context)
        return;
    if (!context->RemoveModal(this))
        context->CloseWidget(this);
}

// The base call goes first, since the layout then takes its size from the body.
void MessageBox::SetSize(i32 w, i32 h) {
    Dialog::SetSize(w, h);
    DialogBody* body = GetBody();
    m_layout->SetSize(body->GetWidth(), body->GetHeight());
    m_layout->Arrange();
}

// Only the press closes the box; 0 differs from every button flag, so onResult can tell Escape
// from a button.
void MessageBox::OnKey(u32 key, bool pressed) {
    Dialog::OnKey(key, pressed);
    if (pressed && key == Input::kKeyEscape)
        Close(0);
}
