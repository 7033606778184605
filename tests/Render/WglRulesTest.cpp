/*
 * Feeds plain values to the WGL rules and checks the results, creating no window or GL context.
 */
#include <gtest/gtest.h>

#include "Render/GL/Platform/WglRules.h"

TEST(WglRulesTest, SentinelProcAddressesAreNotFunctions) {
    // On failure wglGetProcAddress may return 1, 2, 3 or -1 as well as null, so a null check alone
    // is not enough.
    const uintptr_t sentinels[] = {0, 1, 2, 3, ~uintptr_t(0)};
    for (uintptr_t v : sentinels)
        EXPECT_FALSE(WglRules::IsUsableProc(reinterpret_cast<const void*>(v))) << v;
    EXPECT_TRUE(WglRules::IsUsableProc(reinterpret_cast<const void*>(uintptr_t(4))));
    EXPECT_TRUE(WglRules::IsUsableProc(reinterpret_cast<const void*>(&sentinels)));
}

TEST(WglRulesTest, AdaptiveIntervalNeedsTheTearExtension) {
    // Without the extension, -1 falls back to 1, not 0, so sync stays on.
    EXPECT_EQ(WglRules::SwapIntervalFor(-1, false), 1);
    EXPECT_EQ(WglRules::SwapIntervalFor(-1, true), -1);
    EXPECT_EQ(WglRules::SwapIntervalFor(1, false), 1);
    EXPECT_EQ(WglRules::SwapIntervalFor(0, true), 0);
    EXPECT_EQ(WglRules::MultisampleSamples(0), 2);
    EXPECT_EQ(WglRules::MultisampleSamples(3), 4);
    EXPECT_EQ(WglRules::MultisampleStencilBits(1), 0);
    EXPECT_EQ(WglRules::MultisampleStencilBits(2), 8);
}
