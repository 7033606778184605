/*
 * Runs a table of texts through a tooltip and compares the number of lines and the last line with
 * what each case expects.
 */
#include "Gui/Tooltip.h"

#include <gtest/gtest.h>

struct TooltipLinesCase {
    const char* text;
    i32 lines;
    const char* last;
};

class TooltipLinesTest : public ::testing::TestWithParam<TooltipLinesCase> {};

TEST_P(TooltipLinesTest, SplitsAtCarriageReturnLineFeedAndTrimsTheRight) {
    const TooltipLinesCase& c = GetParam();
    RefPtr<Tooltip> tip(new Tooltip(nullptr));
    tip->SetText(c.text);
    ASSERT_EQ(tip->GetLines().Count(), c.lines);
    if (c.lines > 0) {
        EXPECT_EQ(tip->GetLines()[c.lines - 1], c.last);
    }
}

// Only the pair \r\n splits, so a lone \r or \n stays inside its line. A text ending in the pair
// has an empty last line, while an empty text has no lines.
INSTANTIATE_TEST_SUITE_P(Cases, TooltipLinesTest,
                         ::testing::Values(TooltipLinesCase{"a\r\nbc", 2, "bc"}, TooltipLinesCase{"one", 1, "one"},
                                           TooltipLinesCase{"", 0, ""}, TooltipLinesCase{"x\r\n\r\ny  \t", 3, "y"},
                                           TooltipLinesCase{"lone\rcr\nlf", 1, "lone\rcr\nlf"},
                                           TooltipLinesCase{"end\r\n", 2, ""}));
