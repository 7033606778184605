#include <gtest/gtest.h>

#include "Core/ChildProcess.h"

namespace {

// The Windows program starts no child processes yet: a start says so and leaves nothing
// running, and the object stays usable.
TEST(ChildProcessWindows, StartReportsFailure) {
    ChildProcess child;
    EXPECT_FALSE(child.Start("C:/windows/system32/cmd.exe", nullptr, String("/c echo x")));
    EXPECT_FALSE(child.WriteInput("x", 1));
    EXPECT_TRUE(child.WaitForExit(0));
    EXPECT_FALSE(child.Start("C:/windows/system32/cmd.exe", nullptr, String("/c echo y")));
}

}  // namespace
