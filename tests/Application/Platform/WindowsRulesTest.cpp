/*
 * Checks the decisions behind the Windows platform layer as plain functions: numbers and text go
 * in, and a converted value or a choice comes out, with no window or device involved. Many tests
 * walk a table of cases, with Windows constants written as numbers because no Windows header is
 * included. CharFilter is the one that remembers earlier calls, so the order of its steps is part
 * of the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/Gamepad.h"
#include "Application/Platform/WindowsRules.h"

using namespace WindowsRules;

namespace {

std::u16string U(const char16_t* s) { return std::u16string(s); }

// The length goes along with the pointer, in 16-bit units, not in characters. The parts are copied
// into standard types so that a failed comparison can print them.
std::vector<std::string> Split(const std::u16string& line) {
    Array<String> parts = SplitCommandLine(reinterpret_cast<const u16*>(line.data()), i64(line.size()));
    std::vector<std::string> out;
    for (i32 i = 0; i < parts.Count(); ++i)
        out.emplace_back(parts[i].CStr());
    return out;
}

std::string Utf8(const std::u16string& s) {
    return Utf16ToUtf8(reinterpret_cast<const u16*>(s.data()), i64(s.size())).CStr();
}

}  // namespace

TEST(WindowsRulesTest, CommandLineSplitsIntoArgumentsWithoutTheProgram) {
    struct Case {
        const char16_t* line;
        std::vector<std::string> expected;
    };
    // The program name is dropped even when it is quoted and holds blanks. Empty quotes make no
    // argument, a quote opened inside a word discards what came before it (pre"q r" gives "q r"),
    // and a missing closing quote takes the rest of the line.
    const Case cases[] = {
        {u"prog.exe a \"b c\" d", {"a", "b c", "d"}},
        {u"\"C:\\Program Files\\t.exe\" x", {"x"}},
        {u"prog \"\" x", {"x"}},
        {u"prog pre\"q r\"", {"q r"}},
        {u"prog", {}},
        {u"", {}},
        {u"  prog\t a  \t b ", {"a", "b"}},
        {u"prog \"unterminated tail", {"unterminated tail"}},
        {u"prog \U0001F600x \u00e9", {"\xF0\x9F\x98\x80x", "\xC3\xA9"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(U(c.line)), c.expected) << std::string(Utf8(U(c.line)));
}

TEST(WindowsRulesTest, Utf16ConvertsPairsAndMarksLoneHalves) {
    EXPECT_EQ(Utf8(u"a\u00e9\u20ac"), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(Utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    const char16_t lone[] = {0xD83D, u'x', 0xDE00, 0};
    EXPECT_EQ(Utf8(lone), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    const char16_t tailHigh[] = {u'a', 0xD83D, 0};
    EXPECT_EQ(Utf8(tailHigh), "a\xEF\xBF\xBD");
}

TEST(WindowsRulesTest, OutsideTextIsBoundedByItsSize) {
    // Has no closing zero, so the given size is the only thing that ends the text.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_STREQ(TextFromCopyData(unterminated, 4).CStr(), "abcd");
    EXPECT_STREQ(TextFromCopyData(unterminated, 2).CStr(), "ab");
    // The text ends at the first zero even when the size reaches beyond it.
    EXPECT_STREQ(TextFromCopyData("ab\0cd", 5).CStr(), "ab");
    EXPECT_STREQ(TextFromCopyData(nullptr, 5).CStr(), "");
    EXPECT_STREQ(TextFromCopyData(unterminated, 0).CStr(), "");
    const u16 units[] = {'x', 'y', 'z'};
    EXPECT_EQ(BoundedUtf16Length(units, 3), 3);
    EXPECT_EQ(BoundedUtf16Length(units, 2), 2);
    const u16 shortText[] = {'x', 0, 'z'};
    EXPECT_EQ(BoundedUtf16Length(shortText, 3), 1);
    EXPECT_EQ(BoundedUtf16Length(nullptr, 3), 0);
    EXPECT_STREQ(NormaliseDroppedPath(String("C:\\Users\\a b\\doc.tsr")).CStr(), "C:/Users/a b/doc.tsr");
}

TEST(WindowsRulesTest, VirtualKeysMapToKeyCodes) {
    struct Case {
        u32 vk;
        u32 code;
    };
    // Digits, letters and F1 to F12 keep their number: 0x41 is 65 and 0x70 is 112. The number
    // pad's digits are moved from 0x60..0x69 to 124..133. 0 means that the key has no code.
    const Case cases[] = {
        {0x08, 8},    {0x09, 9},    {0x0D, 13},   {0x10, 1},    {0x11, 2},    {0x12, 3},   {0x13, 6},
        {0x1B, 27},   {0x20, 32},   {0x21, 100},  {0x22, 101},  {0x23, 97},   {0x24, 96},  {0x25, 16},
        {0x26, 14},   {0x27, 17},   {0x28, 15},   {0x2C, 102},  {0x2D, 98},   {0x2E, 99},  {0x30, 48},
        {0x39, 57},   {0x41, 65},   {0x5A, 90},   {0x60, 124},  {0x69, 133},  {0x6A, 137}, {0x6B, 135},
        {0x6D, 136},  {0x6E, 140},  {0x6F, 138},  {0x70, 112},  {0x7B, 123},  {0x90, 134}, {0x91, 103},
        {0xBA, 59},   {0xBB, 61},   {0xBC, 44},   {0xBD, 45},   {0xBE, 46},   {0xBF, 47},  {0xC0, 10},
        {0xDB, 91},   {0xDC, 92},   {0xDD, 93},   {0xDE, 39},
        // Caps Lock, the Windows keys, the menu key, F13, beyond the table.
        {0x14, 0},    {0x5B, 0},    {0x5C, 0},    {0x5D, 0},    {0x7C, 0},    {0xDF, 0},   {0xFF, 0},
        {0x10000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyCodeForVirtualKey(c.vk), c.code) << std::hex << c.vk;
    // Bit 30 of a key message's lParam tells that the key was already down. Here it is set in the
    // first value and clear in the second; the low bits hold the repeat count.
    EXPECT_TRUE(IsRepeatedKey(0x40000001));
    EXPECT_FALSE(IsRepeatedKey(0x00000001));
}

TEST(WindowsRulesTest, CharactersPairSurrogatesAndDropControlCharactersUnderControl) {
    struct Step {
        u16 unit;
        bool control;
        bool altGr;
        i64 expected;  // -1: nothing
    };
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone half makes
    // nothing, and a high half that is not followed by a low one is forgotten, so the 'b' after it
    // comes through unharmed. Windows reports AltGr as Control and Alt together, hence a flag of
    // its own to let its characters pass.
    const Step steps[] = {
        {'a', false, false, 'a'},
        {0xD83D, false, false, -1},   {0xDE00, false, false, 0x1F600},  // a pair
        {0xDE00, false, false, -1},                                      // a lone low half
        {0xD83D, false, false, -1},   {'b', false, false, 'b'},          // a lone high half
        {8, true, false, -1},         {13, true, false, -1},             // Ctrl+H, Ctrl+M
        {9, true, false, -1},         {127, true, false, -1},            // Ctrl+I, Ctrl+Backspace
        {13, false, false, 13},                                          // Enter alone
        {0x20AC, true, true, 0x20AC},                                    // AltGr+E
        {'s', true, false, 's'},
    };
    // One filter for all steps, since a high half has to be remembered until the next unit.
    CharFilter filter;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        u32 c = 0;
        bool made = filter.Feed(steps[i].unit, steps[i].control, steps[i].altGr, &c);
        // The character counts only when Feed returns true; otherwise the step compares as -1.
        EXPECT_EQ(made ? i64(c) : -1, steps[i].expected) << "step " << i;
    }
}

TEST(WindowsRulesTest, FullscreenGoesToTheDisplayOverlappedMost) {
    // Left, top, width and height. The third display lies to the left of the first, so its left
    // edge is negative.
    const DisplayRect displays[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {-1280, 0, 1280, 1024}};
    struct Case {
        DisplayRect window;
        i32 expected;
    };
    // The window at 1800 reaches to 2600 and has 120 columns on the first display but 680 on the
    // second. At 1520 it has 400 on each, and the lower index wins the tie. A window without an
    // area overlaps nothing, even when its corner is on a display.
    const Case cases[] = {
        {{100, 100, 800, 600}, 0},
        {{1800, 100, 800, 600}, 1},     // straddles, mostly on the second
        {{1520, 100, 800, 600}, 0},     // straddles equally: the first
        {{-300, 0, 400, 100}, 2},
        {{5000, 5000, 100, 100}, -1},   // no overlap
        {{1920, 0, 0, 0}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LargestOverlap(displays, 3, c.window), c.expected) << c.window.x;
    // With true the entry goes to the front of the list, with false behind the three already
    // there.
    EXPECT_EQ(DisplayInsertIndex(true, 3), 0);
    EXPECT_EQ(DisplayInsertIndex(false, 3), 3);
}

TEST(WindowsRulesTest, DisplayModeChoicePrefersDepthThenRate) {
    // Width, height, colour depth, rate and whether the mode is rotated. The index is what the
    // cases below expect.
    const DisplayModeInfo modes[] = {
        {1920, 1080, 16, 144, false},  // 0
        {1920, 1080, 32, 60, false},   // 1
        {1920, 1080, 32, 75, false},   // 2
        {1920, 1080, 32, 120, true},   // 3 rotated
        {1280, 1024, 32, 75, false},   // 4
        {1024, 768, 32, 85, true},     // 5 rotated only
        {800, 600, 16, 50, false},     // 6
    };
    struct Case {
        i32 width, height, rate, expected;
    };
    // Rate 0 asks for no particular rate: for 1920x1080 index 2, with 32 bits at 75 Hz, beats the
    // 144 Hz of the 16-bit mode, and the rotated 120 Hz mode is passed over. A rotated mode is
    // taken where the size has no upright one, as 1024x768 shows. A size that is not listed gives
    // -1.
    const Case cases[] = {
        {1920, 1080, 0, 2},   {1920, 1080, 60, 1},  {1920, 1080, 75, 2},
        {1920, 1080, 120, 1},  // the upright 60 Hz retry comes before rotated modes
        {1920, 1080, 144, 0},  // only the shallow mode has it
        {1920, 1080, 50, 1},   // no 50 Hz: 60 Hz
        {1280, 1024, 60, 4},   // no 60 Hz either: any rate
        {1024, 768, 85, 5},    {1024, 768, 0, 5},  {640, 480, 0, -1}, {800, 600, 0, 6}, {0, 0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseDisplayMode(modes, 7, c.width, c.height, c.rate), c.expected)
            << c.width << "x" << c.height << "@" << c.rate;
}

TEST(WindowsRulesTest, MultisampleIndexFollowsStencilAndSampleFlag) {
    // The two inputs act as two bits of the index: the first argument counts 2 and the flag 0x40
    // counts 1, so both together give 3.
    EXPECT_EQ(MultisampleFormatIndex(false, 0x20), 0);
    EXPECT_EQ(MultisampleFormatIndex(false, 0x40), 1);
    EXPECT_EQ(MultisampleFormatIndex(true, 0x20), 2);
    EXPECT_EQ(MultisampleFormatIndex(true, 0x40), 3);
}

TEST(WindowsRulesTest, HeldMouseButtonsAreReleasedBeforeRawInputTakesThem) {
    // MOUSEEVENTF_LEFTUP, _RIGHTUP, _MIDDLEUP; _XUP with XBUTTON1 as its data.
    const struct {
        bool left, right, middle, extra1;
        std::vector<std::pair<u32, u32>> releases;
    } cases[] = {
        {false, false, false, false, {}},
        {true, false, false, false, {{0x4, 0}}},
        {false, true, false, true, {{0x10, 0}, {0x100, 1}}},
        {true, true, true, true, {{0x4, 0}, {0x10, 0}, {0x40, 0}, {0x100, 1}}},
        {false, false, true, false, {{0x40, 0}}},
    };
    for (const auto& c : cases) {
        MouseRelease out[kMaxMouseReleases] = {};
        // Fills the array in the order left, right, middle, extra and returns how many it wrote.
        // With all four held it writes four, so the array must have room for that many.
        i32 n = HeldButtonReleases(c.left, c.right, c.middle, c.extra1, out);
        std::vector<std::pair<u32, u32>> got;
        for (i32 i = 0; i < n; ++i)
            got.emplace_back(out[i].flags, out[i].data);
        EXPECT_EQ(got, c.releases) << c.left << c.right << c.middle << c.extra1;
    }
}

TEST(WindowsRulesTest, CursorShapesMapToSystemCursorsAndOtherIdsHideIt) {
    // Resource numbers of winuser.h; the Windows suite checks them against its macros.
    const struct {
        i32 shape;
        u16 resource;
    } cases[] = {
        {0, 32512} /* IDC_ARROW */,   {1, 32515} /* IDC_CROSS */,    {2, 32513} /* IDC_IBEAM */,
        {3, 32649} /* IDC_HAND */,    {4, 32644} /* IDC_SIZEWE */,   {5, 32645} /* IDC_SIZENS */,
        {6, 32643} /* IDC_SIZENESW */, {7, 32642} /* IDC_SIZENWSE */, {8, 0}, {-1, 0}, {1000, 0},
    };
    // Shapes 0 to 7 have a cursor. An id outside that range, negative ones included, gives 0 in
    // place of a resource number.
    for (const auto& c : cases)
        EXPECT_EQ(CursorResource(c.shape), c.resource) << c.shape;
}

TEST(WindowsRulesTest, PadStatesBecomeGamepadEvents) {
    PadState s{};
    s.buttons = Gamepad::kA | Gamepad::kDpadUp;
    // The triggers sit on either side of the point where they count as buttons: 128 sets
    // kLeftTrigger, while 127 leaves kRightTrigger clear. The analog value is reported besides, as
    // 128 / 255.
    s.leftTrigger = 128;
    s.rightTrigger = 127;
    s.thumbLX = 32767;
    s.thumbLY = -32768;
    s.thumbRX = 0;
    s.thumbRY = 16384;
    InputEvent e = PadEvent(2, s, 0.0f);
    EXPECT_EQ(e.type, u32(InputEvent::kGamepad));
    EXPECT_EQ(e.pad, 2u);
    EXPECT_EQ(e.buttons, Gamepad::kA | Gamepad::kDpadUp | Gamepad::kLeftTrigger);
    EXPECT_FLOAT_EQ(e.leftX, 1.0f);
    EXPECT_FLOAT_EQ(e.leftY, -1.0f);  // clamped; XInput's Y already points up
    EXPECT_FLOAT_EQ(e.rightY, 16384.0f / 32767.0f);
    EXPECT_FLOAT_EQ(e.leftTrigger, 128.0f / 255.0f);
    // With a dead zone of 0.6 the right stick's 16384 / 32767, about 0.5, falls inside and becomes
    // 0, while a full deflection still reads 1.
    InputEvent dead = PadEvent(0, s, 0.6f);
    EXPECT_FLOAT_EQ(dead.rightY, 0.0f);
    EXPECT_FLOAT_EQ(dead.leftX, 1.0f);
    EXPECT_FALSE(PadEventsDiffer(e, PadEvent(2, s, 0.0f)));
    // Without a dead zone, a single unit on one axis is enough to make the events differ.
    s.thumbRX = 1;
    EXPECT_TRUE(PadEventsDiffer(e, PadEvent(2, s, 0.0f)));
    // Rumble speeds round half away from zero and clamp.
    EXPECT_EQ(Gamepad::RumbleMagnitude(0.5f, 1.0f), 32768);
    EXPECT_EQ(Gamepad::RumbleMagnitude(2.0f, 1.0f), 65535);
    EXPECT_EQ(Gamepad::RumbleMagnitude(-1.0f, 1.0f), 0);
    EXPECT_STREQ(kXInputLibraries[0], "xinput1_4.dll");
    EXPECT_STREQ(kXInputLibraries[2], "xinput9_1_0.dll");
}
