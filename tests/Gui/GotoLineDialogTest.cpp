/*
 * Types text into a modal dialog as character events and checks what its onLine callback reports
 * and that the dialog has closed afterwards. Open builds a fresh dialog under the root, Type feeds
 * it, and Char(13) or Char(27) ends it. Reports are appended to one string with a semicolon after
 * each, so a second report would show.
 */
#include "Gui/GotoLineDialog.h"

#include <string>

#include "Gui/Edit.h"
#include "tests/Gui/WidgetInput.h"

namespace {

class GotoLineDialogTest : public WidgetInputTest {
protected:
    void Open() {
        dialog = new GotoLineDialog(nullptr);
        dialog->onLine = [this](i32 line) { reports += std::to_string(line) + ";"; };
        gui->GetRoot()->AddChild(dialog.Get());
        dialog->SetSize(240, 128);
        dialog->ShowModal();
    }
    void Type(const char* text) {
        for (const char* p = text; *p; ++p)
            Char(u32(u8(*p)));
    }

    RefPtr<GotoLineDialog> dialog;
    std::string reports;
};

TEST_F(GotoLineDialogTest, EnterReportsADecimalNumberAndClosesEitherWay) {
    struct Case {
        const char* typed;
        const char* reported;
    };
    // Blanks around the number pass, blanks inside it do not. Leading zeros stay decimal, so "010"
    // gives 10. 99999999999 does not fit an i32 and reports nothing.
    const Case cases[] = {
        {" 42", "42;"}, {"-3", "-3;"}, {"0", "0;"}, {"7 ", "7;"}, {"010", "10;"}, {"+5", "5;"},
        {"abc", ""},    {"", ""},      {"12abc", ""}, {"1 2", ""}, {"-", ""},    {"99999999999", ""},
        {"2147483647", "2147483647;"},
    };
    for (const Case& c : cases) {
        reports.clear();
        Open();
        EXPECT_TRUE(dialog->GetEdit()->HasFocus());
        EXPECT_EQ(gui->GetTopModal(), dialog.Get());
        Type(c.typed);
        Char(13);
        EXPECT_EQ(reports, c.reported) << c.typed;
        EXPECT_FALSE(gui->HasModal());
        EXPECT_EQ(dialog->GetParent(), nullptr);
        EXPECT_FALSE(dialog->HasFlags(Widget::kVisible));
    }
}

TEST_F(GotoLineDialogTest, EscapeClosesWithoutAReport) {
    Open();
    Type("12");
    Char(27);
    EXPECT_EQ(reports, "");
    EXPECT_FALSE(gui->HasModal());
    EXPECT_EQ(dialog->GetParent(), nullptr);
}

}  // namespace
