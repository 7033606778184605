#include "Tessaro/App/PasswordDialog.h"

#include <string>
#include <vector>

#include "Gui/Edit.h"
#include "tests/Gui/WidgetInput.h"

// The password dialog as the editor shows it, driven by the events the platform layer
// would send: the field keeps the keyboard while the dialog is up, and Escape cancels
// wherever the focus went.

namespace {

class PasswordDialogTest : public WidgetInputTest {
protected:
    void SetUp() override {
        WidgetInputTest::SetUp();
        OpenDialog();
    }
    void TearDown() override {
        dialog.Reset();
        WidgetInputTest::TearDown();
    }
    // A new dialog, set up as the editor's password command does.
    void OpenDialog() {
        results.clear();
        ends = 0;
        dialog = new PasswordDialog();
        dialog->SetConfirm(true);
        dialog->SetVisible(false);
        gui->GetRoot()->AddChild(dialog.Get());
        dialog->SetSize(380, 120);
        dialog->SetPosition(10, 40);
        dialog->onResult = [this](const String& text) { results.push_back(text.CStr()); };
        dialog->onEnd = [this]() { ++ends; };
        dialog->SetVisible(true);
        dialog->ShowModal();
    }

    void Type(const char* text) {
        for (const char* p = text; *p; ++p)
            Char(u32(*p));
    }
    // As the platform layer sends Enter and Escape: the key, its character, the release.
    void Tap(i32 key) {
        Key(key, true);
        Char(u32(key));
        Key(key, false);
    }
    void ClickCentre(Widget* w) {
        Rect r = w->GetScreenRect();
        Click(r.x + r.w / 2, r.y + r.h / 2);
    }
    // Parts of the dialog that take no focus of their own.
    Widget* Part(const std::string& name) {
        if (name == "title")
            return dialog->GetTitleBar();
        if (name == "label")
            return dialog->GetEdit()->GetParent()->GetChild(0);
        return nullptr;
    }
    bool Open() const { return gui->GetTopModal() == dialog.Get(); }

    RefPtr<PasswordDialog> dialog;
    std::vector<std::string> results;
    i32 ends = 0;
};

TEST_F(PasswordDialogTest, ClicksInsideTheDialogLeaveTheKeyboardWithTheField) {
    Edit* field = dialog->GetEdit();
    ASSERT_TRUE(field->HasFocus());
    const char* const parts[] = {"title", "label", "body"};
    for (const char* part : parts) {
        Type("ab");
        if (Widget* w = Part(part)) {
            ClickCentre(w);
        } else {
            // An empty stretch of the body, clear of the row and of the resize grip.
            Rect body = dialog->GetBody()->GetScreenRect();
            Click(body.x + 40, body.y + body.h - 24);
        }
        EXPECT_TRUE(field->HasFocus()) << part;
        Type("cd");
        EXPECT_STREQ(field->GetText().CStr(), "abcd") << part << ": typing after the click goes on";
        field->SetText(String());
    }
    // Enter after such a click still accepts: the first entry, then its repetition.
    Type("secret");
    ClickCentre(Part("title"));
    Tap(Input::kKeyEnter);
    EXPECT_TRUE(dialog->IsRepeating());
    ClickCentre(Part("label"));
    Type("secret");
    Tap(Input::kKeyEnter);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], "secret");
    EXPECT_FALSE(Open());
    EXPECT_EQ(ends, 1);
}

TEST_F(PasswordDialogTest, EscapeCancelsWhereverTheFocusIs) {
    // A focusable widget outside the dialog, as the document behind it is.
    Probe* outside = Add(gui->GetRoot(), "outside", 0, 0, 8, 8, Widget::kFocusOnClick);
    const char* const ways[] = {"field", "title", "no focus", "outside"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        if (dialog->GetParent() == nullptr)
            OpenDialog();
        Type("half");
        const std::string w = way;
        if (w == "title")
            ClickCentre(Part("title"));
        else if (w == "no focus")
            gui->ClearFocus(0);
        else if (w == "outside")
            gui->SetFocus(outside->GetId());  // as when a command hands the focus elsewhere
        Tap(Input::kKeyEscape);
        EXPECT_FALSE(Open());
        EXPECT_TRUE(results.empty()) << "nothing committed";
        EXPECT_EQ(ends, 1);
        DrainQueue();
        EXPECT_EQ(dialog->GetParent(), nullptr) << "the dialog left the GUI";
    }
}

TEST_F(PasswordDialogTest, FocusLostWhileUpComesBackToTheField) {
    gui->ClearFocus(0);
    ASSERT_FALSE(dialog->GetEdit()->HasFocus());
    MoveTo(5, 5);  // any event the dialog sees
    EXPECT_TRUE(dialog->GetEdit()->HasFocus());
    Type("xy");
    EXPECT_STREQ(dialog->GetEdit()->GetText().CStr(), "xy");
}

}  // namespace
