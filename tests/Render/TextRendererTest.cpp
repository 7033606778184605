#include <gtest/gtest.h>

#include <string.h>

#include "Render/TextRenderer.h"

namespace {

TEST(TextRendererTest, ColorCodesReadUpToSixDigitsFromTheRight) {
    const u32 current = 0x80123456u;  // alpha 0x80
    const struct {
        const char* text;  // what follows the '#'
        u32 colour;        // bytes r, g, b, a
        i32 stop;          // where the walk stops
    } cases[] = {
        {"ff8000ab", 0x800080FFu, 5},   // on the sixth digit
        {"FF8000", 0x800080FFu, 5},
        {"0f x", 0x800F0000u, 2},       // blue 0x0F; stops on the space
        {"1234567", 0x80563412u, 5},    // a seventh digit is text
        {"zz", 0x80000000u, 0},         // no digit: black, same alpha
        {"", 0x80000000u, 0},
        {"abc", 0x80BC0A00u, 3},        // the text ends: the walk stops at its end
    };
    for (const auto& c : cases) {
        const char* p = c.text;
        const char* end = c.text + strlen(c.text);
        EXPECT_EQ(TextRenderer::ParseColorCode(p, end, current), c.colour) << c.text;
        EXPECT_EQ(p - c.text, c.stop) << c.text;
    }
}

TEST(TextRendererTest, StartsOpaqueWhiteWithoutAFontAndRefusesAnUnmatchedSnappingPop) {
    TextRenderer text;
    EXPECT_EQ(text.GetColor(), 0xFFFFFFFFu);
    EXPECT_EQ(text.GetOutlineColor(), 0xFFFFFFFFu);
    EXPECT_EQ(text.GetLineHeight(), 0);
    EXPECT_EQ(text.GetTextWidth("abc", -1, 1.0f), 0);
    EXPECT_FALSE(text.SetColorCodes(true));
    EXPECT_TRUE(text.SetColorCodes(false));
    text.PushNoSnapping(true);
    text.PushNoSnapping(false);
    text.PopNoSnapping();
    EXPECT_TRUE(text.GetNoSnapping());
    text.PopNoSnapping();
    EXPECT_FALSE(text.GetNoSnapping());
#ifdef NDEBUG
    text.SetNoSnapping(true);
    text.PopNoSnapping();  // no matching push: refused, nothing changes
    EXPECT_TRUE(text.GetNoSnapping());
#else
    EXPECT_DEATH(text.PopNoSnapping(), "Assertion failed");
#endif
}

}  // namespace
