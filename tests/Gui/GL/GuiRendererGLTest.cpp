/*
 * Checks the GUI's drawing by reading back pixels at chosen points: nine-piece frames, tints,
 * plain quads, clipping, the built-in pointer and the frame helpers. The frame tests load a small
 * skin of solid blocks, so the colour of a pixel tells which piece was drawn there. Direct drawing
 * calls run between Begin and End with blending off, so the target holds the written colour and
 * alpha themselves; the widget tests go through RenderFrame. Colours handed to the GUI are
 * 0xAABBGGRR while read-back pixels are 0xAARRGGBB, so red and blue change places between a call
 * and its expected pixel.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "Application/InputEvent.h"
#include "Gui/FrameDraw.h"
#include "Gui/GuiContext.h"
#include "tests/Gui/GL/GuiGLFixture.h"

namespace {

// Channels within 1 of each other (filtering and float rounding).
::testing::AssertionResult Near(u32 actual, u32 expected) {
    // Each byte is compared by itself, because words that differ by one can be far apart as
    // colours: 0x100 and 0x0FF differ by 1 in green but by 255 in blue.
    for (u32 shift = 0; shift < 32; shift += 8) {
        i32 a = i32((actual >> shift) & 0xff);
        i32 e = i32((expected >> shift) & 0xff);
        if (abs(a - e) > 1)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}

// Nine distinct opaque colours (0xAARRGGBB); the joined set differs in blue.
void PieceColours(u32 plain[9], u32 joined[9]) {
    // Red rises and green falls by 20 from piece to piece, far more than the 1 that Near forgives.
    // Piece 0 is 0xFF14C840 and piece 8 is 0xFFB42840; the joined set has 0xC0 as its last byte.
    for (u32 i = 0; i < 9; ++i) {
        plain[i] = 0xFF000000u | (20 * (i + 1)) << 16 | (200 - 20 * i) << 8 | 0x40;
        joined[i] = (plain[i] & 0xFFFFFF00u) | 0xC0;
    }
}

// The slices of 5 match the 5 x 5 blocks that WriteNinePiece makes, so no piece mixes two colours.
// Frame f names two pictures, the second for joined edges. The white and grey frames share one
// white picture, so their pixels depend only on the frame colour and the tint.
const char* const kTestSkin =
    "atlas 64\n"
    "image plain { source \"plain.png\" }\n"
    "image joined { source \"joined.png\" }\n"
    "image white { source \"white.png\" }\n"
    "frame f { image plain, joined slice_x 5 5 5 slice_y 5 5 5 color 0xffffffff }\n"
    "frame white { image white slice_x 5 5 5 slice_y 5 5 5 color 0xffffffff }\n"
    "frame grey { image white slice_x 5 5 5 slice_y 5 5 5 color 0x80404040 }\n";

}  // namespace

// ---------------------------------------------------------------------------------------
// Nine-piece frames from a skin of known pictures

class GuiFrameGLTest : public GuiGLTest {
protected:
    // The base comes first because LoadSkin needs m_gui, and the pictures are on disk before the
    // description that names them is loaded.
    void SetUp() override {
        GuiGLTest::SetUp();
        PieceColours(plain, joined);
        u32 white[9];
        for (u32& p : white)
            p = 0xFFFFFFFFu;
        folder.WriteNinePiece("plain.png", plain);
        folder.WriteNinePiece("joined.png", joined);
        folder.WriteNinePiece("white.png", white);
        folder.Write("Skin.txt", kTestSkin);
        ASSERT_TRUE(m_gui->LoadSkin(folder.Path("Skin.txt").c_str()));
    }
    // Draws one frame over x 20 to 79 and y 20 to 59 on a target cleared to 0, so a pixel that
    // still reads 0 was not drawn. Bit i of the mask lets piece i through.
    Bitmap DrawOne(const char* frame, u32 edges, u32 mask, u32 tint = 0xFFFFFFFFu) {
        Begin();
        m_gui->DrawFrameTinted(tint, String(frame), Rect{20, 20, 60, 40}, edges, mask);
        return End();
    }

    // Destroyed with the test object, after TearDown, so the files exist for the whole test.
    SkinFolder folder;
    u32 plain[9];
    u32 joined[9];
};

TEST_F(GuiFrameGLTest, CornersKeepTheirSizeWhileEdgesAndMiddleStretch) {
    Bitmap b = DrawOne("f", 0, 0x1ff);
    SavePicture(b, "gui_frame_plain");
    // The probes sit on both sides of each piece boundary. With 5-pixel corners, the columns are x
    // 20 to 24, 25 to 74 and 75 to 79, and the rows y 20 to 24, 25 to 54 and 55 to 59.
    struct Probe {
        i32 x, y, piece;
    } probes[] = {{20, 20, 0}, {24, 24, 0}, {25, 20, 1}, {50, 24, 1}, {74, 20, 1}, {75, 20, 2}, {79, 24, 2},
                  {20, 25, 3}, {24, 54, 3}, {25, 25, 4}, {50, 40, 4}, {74, 54, 4}, {75, 40, 5}, {79, 54, 5},
                  {20, 55, 6}, {24, 59, 6}, {25, 59, 7}, {74, 55, 7}, {75, 55, 8}, {79, 59, 8}};
    for (const Probe& p : probes)
        EXPECT_TRUE(Near(PixelAt(b, p.x, p.y), plain[p.piece])) << "at " << p.x << ", " << p.y;
    // One pixel outside the left, right and bottom edges must keep the clear colour.
    EXPECT_EQ(PixelAt(b, 19, 40), 0u);
    EXPECT_EQ(PixelAt(b, 80, 40), 0u);
    EXPECT_EQ(PixelAt(b, 50, 60), 0u);
}

struct JoinCase {
    const char* name;
    u32 edges;
    // True for each piece, row by row, that must come from the joined picture.
    bool joined[9];
};

class FrameJoinGLTest : public GuiFrameGLTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(FrameJoinGLTest, JoinedEdgesTakeTheirPiecesFromTheJoinedSet) {
    const JoinCase& c = GetParam();
    Bitmap b = DrawOne("f", c.edges, 0x1ff);
    // One probe for each column and row of pieces: piece 5 is column 2, row 1, so it is read at
    // (77, 40).
    const i32 xs[3] = {22, 50, 77};
    const i32 ys[3] = {22, 40, 57};
    for (i32 i = 0; i < 9; ++i) {
        u32 expected = c.joined[i] ? joined[i] : plain[i];
        EXPECT_TRUE(Near(PixelAt(b, xs[i % 3], ys[i / 3]), expected)) << "piece " << i;
    }
}

// A corner is joined as soon as one of its two edges is: the right edge takes pieces 2, 5 and 8,
// the bottom edge 6, 7 and 8, and both together the union of these.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameJoinGLTest,
    ::testing::Values(JoinCase{"None", 0, {}},
                      JoinCase{"Top", Widget::kEdgeTop, {true, true, true, false, false, false, false, false, false}},
                      JoinCase{"Left", Widget::kEdgeLeft, {true, false, false, true, false, false, true, false, false}},
                      JoinCase{"RightAndBottom", Widget::kEdgeRight | Widget::kEdgeBottom,
                               {false, false, true, false, false, true, true, true, true}}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST_F(GuiFrameGLTest, PieceMaskWithoutTheCentreDrawsOnlyTheBorder) {
    // Bit 4 is the centre piece, so the mask becomes 0x1ef and the middle keeps the clear colour.
    Bitmap b = DrawOne("f", 0, 0x1ff & ~0x10u);
    EXPECT_EQ(PixelAt(b, 50, 40), 0u);
    EXPECT_TRUE(Near(PixelAt(b, 50, 22), plain[1]));
    EXPECT_TRUE(Near(PixelAt(b, 22, 40), plain[3]));
}

struct TintCase {
    const char* frame;
    u32 tint;      // 0xAABBGGRR
    u32 expected;  // read-back 0xAARRGGBB
};

class FrameTintGLTest : public GuiFrameGLTest, public ::testing::WithParamInterface<TintCase> {};

// Adding one makes a full tint neutral: (0x100 * 0xFF) >> 8 = 0xFF. A tint of 0x80 on 0xFF gives
// (0x81 * 0xFF) >> 8 = 0x80, and a tint of 0 gives 0.
TEST_P(FrameTintGLTest, TintScalesEachChannelAsTintPlusOneTimesColourShiftedRight8) {
    const TintCase& c = GetParam();
    Bitmap b = DrawOne(c.frame, 0, 0x1ff, c.tint);
    // The centre and a corner are both probed, so the tint has to reach stretched and unstretched
    // pieces alike.
    EXPECT_TRUE(Near(PixelAt(b, 50, 40), c.expected));
    EXPECT_TRUE(Near(PixelAt(b, 21, 21), c.expected));
}

// The tint 0xFF4080FF has red 0xFF, green 0x80 and blue 0x40, which reads back as 0xFFFF8040. In
// the grey case the alpha is scaled as well: (0x80 * 0x80) >> 8 = 0x40.
INSTANTIATE_TEST_SUITE_P(Cases, FrameTintGLTest,
                         ::testing::Values(TintCase{"white", 0xFFFFFFFFu, 0xFFFFFFFFu},
                                           // Half alpha, colour unchanged.
                                           TintCase{"white", 0x80FFFFFFu, 0x80FFFFFFu},
                                           TintCase{"white", 0xFF4080FFu, 0xFFFF8040u},
                                           TintCase{"white", 0x00000000u, 0x00000000u},
                                           // Frame 0x80404040 under tint 0x7f: (0x80 * 0x40) >> 8 = 0x20.
                                           TintCase{"grey", 0x7F7F7F7Fu, 0x40202020u}));

TEST_F(GuiFrameGLTest, UnknownFrameDrawsNothingAndReturnsNull) {
    Begin();
    EXPECT_EQ(m_gui->DrawFrame(String("nope"), Rect{0, 0, 50, 50}, 0), nullptr);
    // An empty rectangle still returns the frame: the result tells whether the name was found, not
    // whether anything was drawn.
    EXPECT_NE(m_gui->DrawFrame(String("f"), Rect{0, 0, 0, 0}, 0), nullptr);
    Bitmap b = End();
    EXPECT_EQ(PixelAt(b, 10, 10), 0u);
}

// ---------------------------------------------------------------------------------------
// Images, scissors and the pointer

TEST_F(GuiGLTest, ImageOnNoPageIsAPlainColouredQuad) {
    Begin();
    AtlasImage image;
    // With no atlas page there is no picture to sample, so the quad shows the given colour alone.
    image.page = -1;
    m_gui->DrawImage(image, Rect{10, 10, 30, 20}, 0xFF00FF00u, false, 0.0f);
    // A quarter turn about its centre: 30 x 20 becomes 20 x 30 around (75, 50).
    m_gui->DrawImage(image, Rect{60, 40, 30, 20}, 0xFFFF0000u, false, 1.5707964f);
    Bitmap b = End();
    EXPECT_EQ(PixelAt(b, 10, 10), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(b, 39, 29), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(b, 40, 29), 0u);
    // The turned quad covers x 65 to 84 and y 35 to 64. This point lies above the unturned
    // rectangle, which starts at y 40, and the next one lies inside the unturned rectangle but
    // left of the turned one, so the pair fails without the rotation.
    EXPECT_EQ(PixelAt(b, 75, 36), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(b, 62, 50), 0u);
}

namespace {

// Draws far beyond the 160 x 120 target, so the part that shows up is exactly what the scissor
// lets through.
void FillEverything(DrawingWidget* self, CommandBufferBase*) {
    AtlasImage image;
    self->GetContext()->DrawImage(image, Rect{0, 0, 1000, 1000}, self->colour, false, 0.0f);
}

}  // namespace

// The parent covers x 20 to 79 and y 20 to 59. The child's position is relative to it, so the
// child starts at (60, 30) and reaches past the parent's right and bottom edges; x 60 to 79 and y
// 30 to 59 remain visible.
TEST_F(GuiGLTest, EachWidgetDrawsInsideItsOwnRectangleClippedByItsParents) {
    Widget* parent = m_gui->GetRoot()->AddChild(new Widget(nullptr));
    parent->SetSize(60, 40);
    parent->SetPosition(20, 20);
    DrawingWidget* child = new DrawingWidget(nullptr, &FillEverything);
    parent->AddChild(child);
    child->SetSize(60, 60);
    child->SetPosition(40, 10);
    Bitmap b = RenderFrame(0, false);
    SavePicture(b, "gui_scissor");
    EXPECT_EQ(PixelAt(b, 60, 30), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(b, 79, 59), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(b, 80, 40), 0u);  // right of the parent
    EXPECT_EQ(PixelAt(b, 70, 60), 0u);  // below the parent
    EXPECT_EQ(PixelAt(b, 59, 40), 0u);  // left of the child
    EXPECT_EQ(PixelAt(b, 5, 5), 0u);

    // Without clipping the same draw call reaches (5, 5), which is outside both the child and the
    // parent.
    child->AddFlags(Widget::kNoClip);
    b = RenderFrame(0, false);
    EXPECT_EQ(PixelAt(b, 5, 5), 0xFFFF0000u);
}

TEST_F(GuiGLTest, BuiltInPointerIsDrawnWithItsShadowAtThePointer) {
    // Open turns the built-in pointer off so that it cannot cover other tests' pixels; here it is
    // wanted.
    m_gui->softwarePointer = 1;
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kMouse;
    e.mouseKind = InputEvent::kMousePosition;
    e.x = 40;
    e.y = 30;
    m_gui->OnInputEvent(e);
    // Blending has to be on for the shadow: half black over grey 0x80 leaves 0x40 in each colour
    // channel.
    Bitmap b = RenderFrame(0xFF808080u, true);
    SavePicture(b, "gui_pointer");
    EXPECT_EQ(PixelAt(b, 40 + 12, 30 + 12), 0xFFFFFFFFu);
    // Shadow: half black over the grey, left of and below the pointer's edge.
    EXPECT_TRUE(Near(PixelAt(b, 40 + 6, 30 + 16) & 0xFFFFFFu, 0x404040u));
    EXPECT_EQ(PixelAt(b, 40 + 30, 30 + 30), 0xFF808080u);
}

// ---------------------------------------------------------------------------------------
// The frame helpers

namespace {

// Passed to DrawFrameRect in the order left, right, top, bottom. All four differ, so a probe shows
// which side drew it.
constexpr u32 kA = 0xFF0000FFu;  // red (0xAABBGGRR)
constexpr u32 kB = 0xFF00FF00u;  // green
constexpr u32 kC = 0xFFFF0000u;  // blue
constexpr u32 kD = 0x80FFFFFFu;  // half-alpha white

}  // namespace

TEST(FrameBlendTest, BlendIsPerByte) {
    // Bytes: red 0xFF with 0 gives 0x80, blue 0 with 0xFF gives 0x7F, alpha 0x80 + 0x7F.
    EXPECT_EQ(BlendFrameColours(0xFF0000FFu, 0xFFFF0000u), 0xFF7F0080u);
    // The first argument's half is rounded up and the second's down, so 0 with 0xFF gives 0x7F and
    // the order of the arguments matters. Equal bytes come back whole: 0x80 + 0x7F = 0xFF.
    EXPECT_EQ(BlendFrameColours(0, 0xFFFFFFFFu), 0x7F7F7F7Fu);
    EXPECT_EQ(BlendFrameColours(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

struct FrameRectCase {
    const char* name;
    Rect r;
    u32 overrideColour;
    u32 flags;
    // A negative x ends the list early, so a case can have fewer probes than the array holds.
    struct Expect {
        i32 x, y;
        u32 pixel;
    } expect[6];
};

class DrawFrameRectGLTest : public GuiGLTest, public ::testing::WithParamInterface<FrameRectCase> {};

TEST_P(DrawFrameRectGLTest, DrawsEdgesCornersAndFillByTheFlags) {
    const FrameRectCase& c = GetParam();
    Begin();
    // The helper writes straight into the command buffer, so the program for plain colours is
    // selected before it is called.
    m_gui->UseColourProgram();
    // True is expected in every case, also for the empty rectangle that draws nothing.
    EXPECT_TRUE(DrawFrameRect(m_buffer.Get(), c.r, kA, kB, kC, kD, c.overrideColour, c.flags));
    Bitmap b = End();
    for (const auto& e : c.expect) {
        if (e.x < 0)
            break;
        EXPECT_EQ(PixelAt(b, e.x, e.y), e.pixel) << c.name << " at " << e.x << ", " << e.y;
    }
}

// A corner blends its two sides: B with D gives alpha 0x80 + 0x40 = 0xC0 and green 0x80 + 0x7F =
// 0xFF, hence 0xC07FFF7F. Quarter alpha changes the alpha only, 0xC0 to 0x30 and 0xFF to 0x3F. In
// a one-pixel rectangle the corners share a pixel, and the B with D blend is the one that remains.
// The grey 0x808080 is the same in both byte orders and needs no ToPixel.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawFrameRectGLTest,
    ::testing::Values(
        FrameRectCase{"Bevel",
                      {10, 10, 20, 10},
                      0,
                      0,
                      {{10, 10, ToPixel(0xFF7F0080u)},  // A+C
                       {15, 10, ToPixel(kC)},
                       {29, 19, ToPixel(0xC07FFF7Fu)},  // B+D
                       {10, 15, ToPixel(kA)},
                       {20, 15, 0},                      // no fill for an override of alpha 0
                       {-1, 0, 0}}},
        FrameRectCase{"QuarterAlphaCornersAndOverrideFill",
                      {10, 10, 20, 10},
                      0xFF808080u,
                      1 | 8 | 64,
                      {{10, 10, ToPixel(0x3F7F0080u)},
                       {15, 10, 0xFF808080u},
                       {29, 19, ToPixel(0x307FFF7Fu)},
                       {20, 15, 0xFF808080u},
                       {15, 19, ToPixel(kD)},
                       {-1, 0, 0}}},
        FrameRectCase{"OnePixelDrawsTheCornersOnly",
                      {10, 10, 1, 1},
                      0xFF808080u,
                      0,
                      {{10, 10, ToPixel(0xC07FFF7Fu)}, {11, 10, 0}, {10, 11, 0}, {-1, 0, 0}}},
        FrameRectCase{"TwoWideHasSidesButNoTopOrBottom",
                      {10, 10, 2, 5},
                      0,
                      0,
                      {{10, 12, ToPixel(kA)}, {11, 12, ToPixel(kB)}, {12, 12, 0}, {-1, 0, 0}}},
        FrameRectCase{"EmptyDrawsNothing", {10, 10, 0, 5}, 0xFF808080u, 0, {{10, 10, 0}, {-1, 0, 0}}}),
    [](const ::testing::TestParamInfo<FrameRectCase>& info) { return std::string(info.param.name); });

TEST_F(GuiGLTest, RectOutlineIsOnePixelAroundAnEmptyInside) {
    Begin();
    m_gui->UseColourProgram();
    // Covers x 10 to 17 and y 10 to 15, so (17, 15) is its last corner and (18, 13) is already
    // outside.
    EXPECT_TRUE(DrawRectOutline(m_buffer.Get(), Rect{10, 10, 8, 6}, 0xFF0000FFu));
    // A width of 0 draws nothing and still counts as success.
    EXPECT_TRUE(DrawRectOutline(m_buffer.Get(), Rect{40, 10, 0, 6}, 0xFF0000FFu));
    Bitmap b = End();
    EXPECT_EQ(PixelAt(b, 10, 10), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(b, 17, 15), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(b, 13, 10), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(b, 10, 13), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(b, 13, 13), 0u);
    EXPECT_EQ(PixelAt(b, 18, 13), 0u);
    EXPECT_EQ(PixelAt(b, 40, 10), 0u);
}
