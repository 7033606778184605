/*
 * Checks that Refresh copies the answers of isEnabled and isChecked into the record's fields, and
 * that Reset restores the defaults, the two queries included.
 */
#include "Gui/ActionRecord.h"

#include <gtest/gtest.h>

TEST(ActionRecordTest, FreshRecordIsEnabledUncheckedAndLocalUntilItsQueriesAreRebound) {
    ActionRecord record;
    EXPECT_EQ(record.enabled, 1);
    EXPECT_EQ(record.checked, 0);
    EXPECT_EQ(record.global, 0);
    record.Refresh();
    EXPECT_EQ(record.enabled, 1);
    EXPECT_EQ(record.checked, 0);

    bool enabled = false;
    record.isEnabled = [&] { return enabled; };
    record.isChecked = [] { return true; };
    record.name = "save";
    record.global = 1;
    record.Refresh();
    EXPECT_EQ(record.enabled, 0);
    EXPECT_EQ(record.checked, 1);
    enabled = true;
    record.Refresh();
    EXPECT_EQ(record.enabled, 1);

    record.Reset();
    EXPECT_TRUE(record.name.IsEmpty());
    EXPECT_EQ(record.global, 0);
    // Had Reset kept the bound queries, this Refresh would set checked back to 1.
    record.Refresh();
    EXPECT_EQ(record.enabled, 1);
    EXPECT_EQ(record.checked, 0);
}
