/*
 * Draws labels, buttons, check boxes and tooltips with the default skin and checks where their ink
 * lands and which colour it has. The position tests find the box around the text pixels with
 * InkBox and compare it with the font's measured width, so they hold for whatever glyphs the
 * skin's font has. The colour tests look for exact pixels with blending off, so the background
 * cannot mix in. The last test lays the widgets out in several states on a dark and a light panel
 * and keeps the picture.
 */
#include <gtest/gtest.h>

#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/Tooltip.h"
#include "tests/Gui/GL/GuiGLFixture.h"

namespace {

// The box around the pixels for which the test holds; false when there is none.
template <class F>
bool InkBox(const Bitmap& b, Rect* box, F ink, Rect region = Rect{0, 0, 100000, 100000}) {
    // Cut to the bitmap, so the huge default region means the whole picture and no pixel outside
    // is read.
    region.Intersect(Rect{0, 0, b.Width(), b.Height()});
    // The box starts inside out, with the minimum at the far side and the maximum at -1, so the
    // first ink pixel sets all four values.
    i32 x0 = b.Width(), y0 = b.Height(), x1 = -1, y1 = -1;
    for (i32 y = region.y; y < region.y + region.h; ++y) {
        for (i32 x = region.x; x < region.x + region.w; ++x) {
            if (!ink(PixelAt(b, x, y)))
                continue;
            x0 = x < x0 ? x : x0;
            y0 = y < y0 ? y : y0;
            x1 = x > x1 ? x : x1;
            y1 = y > y1 ? y : y1;
        }
    }
    *box = Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    // x1 is still -1 when no pixel passed. The box is written even then but means nothing, so
    // callers check the result first.
    return x1 >= 0;
}

// Takes a read-back pixel. Over black, the softened edges of red text count as ink down to about
// half coverage.
bool Reddish(u32 p) { return ((p >> 16) & 0xff) > 0x80 && ((p >> 8) & 0xff) < 0x60; }

template <class T>
T* Place(Widget* parent, T* widget, i32 x, i32 y, i32 w, i32 h) {
    // The widget joins the tree before it gets its size and position, which is relative to the
    // parent. It is returned with its own type, so it can be created and kept in one statement.
    parent->AddChild(widget);
    widget->SetSize(w, h);
    widget->SetPosition(x, y);
    return widget;
}

}  // namespace

class WidgetsGLTest : public GuiGLTest {
protected:
    void SetUp() override {
        GuiGLTest::SetUp();
        LoadDefaultSkin();
    }
};

// ---------------------------------------------------------------------------------------
// Text positions

struct LabelPlaceCase {
    const char* name;
    u32 align;
    // Where the ink must lie: its left and right edge, and its vertical centre, each +- slack.
    i32 left, right, centreY, slack;
};

class LabelPlaceGLTest : public WidgetsGLTest, public ::testing::WithParamInterface<LabelPlaceCase> {};

TEST_P(LabelPlaceGLTest, TextIsPlacedByTheAlignmentFlags) {
    const LabelPlaceCase& c = GetParam();
    // The label covers x 10 to 129 and y 10 to 49, which the expected positions are worked out
    // from.
    Label* label = Place(m_gui->GetRoot(), new Label(nullptr), 10, 10, 120, 40);
    label->SetText("HHHH");
    label->SetColor(0xFF0000FFu);
    label->SetTextAlign(c.align);
    TextRenderer* font = m_gui->GetTextRenderer(String("label"));
    ASSERT_NE(font, nullptr);
    // Measured with the font the label uses, so the expected left edge follows the skin instead of
    // being a fixed number.
    i32 tw = font->GetTextWidth(StringView("HHHH"), 0, 1.0f);
    Bitmap b = RenderFrame(0xFF000000u, true);
    Rect ink;
    ASSERT_TRUE(InkBox(b, &ink, Reddish));
    // Turns the codes into a position: with a text 40 wide, -1 gives 130 - 40 = 90 and 0 gives 10
    // + 80 / 2 = 50. Other values are the left edge itself.
    i32 left = c.left < 0 ? 10 + 120 - tw : c.left == 0 ? 10 + (120 - tw) / 2 : c.left;
    EXPECT_NEAR(ink.x, left, c.slack);
    EXPECT_NEAR(ink.x + ink.w, left + tw, c.slack + 2);
    // More tolerance than across, as capitals have no descenders and their ink is not centred in
    // the line's height.
    EXPECT_NEAR(ink.y + ink.h / 2, c.centreY, c.slack + 3);
    (void)c.right;
}

// left: the expected text origin, -1 for right-aligned, 0 for centred.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelPlaceGLTest,
    ::testing::Values(LabelPlaceCase{"TopLeft", 0, 10, 0, 10 + 8, 2},
                      LabelPlaceCase{"Right", Widget::kAlignRight, -1, 0, 10 + 8, 2},
                      LabelPlaceCase{"Centred", Widget::kAlignCentreX | Widget::kAlignCentreY, 0, 0, 10 + 20, 2}),
    [](const ::testing::TestParamInfo<LabelPlaceCase>& info) { return std::string(info.param.name); });

TEST_F(WidgetsGLTest, ButtonTextIsCentredInTheButton) {
    ::Button* button = Place(m_gui->GetRoot(), new ::Button(nullptr), 20, 20, 100, 40);
    button->SetText("HHH");
    button->SetStyle(String("no-such-font"));  // the default renderer in the record's text colour
    Bitmap b = RenderFrame(0xFFFF0000u, true);
    SavePicture(b, "gui_button_text");
    // The search region leaves out the outer five pixels of the button, so dark lines of its frame
    // cannot count as text.
    Rect ink;
    // The record's text colour is black; the skin frame is light.
    ASSERT_TRUE(InkBox(
        b, &ink, [](u32 p) { return (p & 0xFFFFFF) < 0x202020 && (p >> 24) > 0x80; }, Rect{25, 25, 90, 30}));
    // The button covers 20 to 119 across and 20 to 59 down, so its centre is (70, 40).
    EXPECT_NEAR(ink.x + ink.w / 2, 70, 2);
    EXPECT_NEAR(ink.y + ink.h / 2, 40, 3);
}

// ---------------------------------------------------------------------------------------
// Style colours

struct LabelColourCase {
    const char* name;
    const char* style;
    // In the GUI's order 0xAABBGGRR; with alpha 0 the style's colour is used instead.
    u32 colour;
    bool disabled;
    u32 expect;  // read-back RGB
};

class LabelColourGLTest : public WidgetsGLTest, public ::testing::WithParamInterface<LabelColourCase> {};

TEST_P(LabelColourGLTest, LabelColourComesFromItsStyleUnlessItsOwnHasAlpha) {
    const LabelColourCase& c = GetParam();
    Label* label = Place(m_gui->GetRoot(), new Label(nullptr), 0, 0, 150, 30);
    label->SetText("MMMMMMMM");
    label->SetStyle(String(c.style));
    label->SetColor(c.colour);
    if (c.disabled)
        label->AddFlags(Widget::kDisabled);
    // The background equals none of the expected colours, and without blending a fully covered
    // pixel keeps the text's colour unchanged.
    Bitmap b = RenderFrame(0xFF3060C0u, false);
    // Pixels of exactly the expected colour exist only where the text is.
    i32 found = 0;
    for (i32 y = 0; y < 30; ++y) {
        for (i32 x = 0; x < 150; ++x)
            found += (PixelAt(b, x, y) & 0xFFFFFF) == c.expect ? 1 : 0;
    }
    EXPECT_GE(found, 8) << c.name;  // the fully covered glyph pixels
}

// 0x0000FF00 is green with alpha 0, so it is ignored and the font's white is expected. 0xFF0000FF
// is opaque red and reads back as 0xFF0000.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelColourGLTest,
    ::testing::Values(
        // Without a skin font of the style: the record's renderer in the record's colour.
        LabelColourCase{"RecordBlack", "no-such-font", 0, false, 0x000000},
        LabelColourCase{"RecordDisabledGrey", "no-such-font", 0, true, 0xA0A0A0},
        LabelColourCase{"OwnColourOverRecord", "no-such-font", 0xFF00FF00u, false, 0x00FF00},
        // With the skin's "label" font (white): its own colour only when it has alpha.
        LabelColourCase{"SkinFontColour", "", 0x0000FF00u, false, 0xFFFFFF},
        LabelColourCase{"OwnColourOverSkinFont", "", 0xFF0000FFu, false, 0xFF0000}),
    [](const ::testing::TestParamInfo<LabelColourCase>& info) { return std::string(info.param.name); });

TEST_F(WidgetsGLTest, DisabledCheckBoxDrawsItsBoxInGreyWithItsAlpha) {
    CheckBox* box = Place(m_gui->GetRoot(), new CheckBox(nullptr), 10, 10, 120, 20);
    box->SetText("Option");
    box->SetTextColor(0xFF0000FFu);
    // The box is lh - 4 pixels on a side and starts at (12, 12), two pixels inside the widget.
    // With a line height of 20 it is 16 wide, its left side is probed at (12, 20) and its middle
    // at (20, 20).
    i32 lh = m_font->GetLineHeight();
    Bitmap b = RenderFrame(0xFF000000u, false);
    EXPECT_EQ(PixelAt(b, 12, 12 + (lh - 4) / 2), 0xFFFF0000u);  // the box's left side in its own colour
    EXPECT_EQ(PixelAt(b, 12 + (lh - 4) / 2, 12 + (lh - 4) / 2), 0xFF000000u);  // unchecked: empty inside

    // The text colour is still red, so grey at the same pixel shows that the disabled state
    // replaces the colour; the alpha stays 0xFF.
    box->AddFlags(Widget::kDisabled);
    box->SetChecked(true);
    b = RenderFrame(0xFF000000u, false);
    EXPECT_EQ(PixelAt(b, 12, 12 + (lh - 4) / 2), 0xFF808080u);
    // Checked: the mark's first strip covers (4u, 10u) from the box's corner.
    f32 u = f32(lh - 4) / 16.0f;
    // With a line height of 20, u is 1 and the probe is at (16, 22).
    EXPECT_EQ(PixelAt(b, 12 + i32(4 * u), 12 + i32(10 * u)), 0xFF808080u);
}

TEST_F(WidgetsGLTest, TooltipMeasuresItsLongestLineAndLineCountPlusInsets) {
    // Given its context directly and not added to the tree: measuring needs the skin and the fonts
    // but no drawing.
    RefPtr<Tooltip> tip(new Tooltip(m_gui.Get()));
    // The \r\n counts as one line break, so there are two lines and the second is the wider.
    tip->SetText("a\r\nbcd");
    TextRenderer* font = m_gui->GetTextRenderer(String("tooltip"));
    ASSERT_NE(font, nullptr);
    const Skin::FrameDef* frame = m_gui->FindFrame(String("tooltip"));
    ASSERT_NE(frame, nullptr);
    // Offsets 0 and 2 are the left and right insets, 1 and 3 the top and bottom ones.
    i32 lr = frame->clipOffsets[0] + frame->clipOffsets[2];
    i32 tb = frame->clipOffsets[1] + frame->clipOffsets[3];
    Rect r = tip->MeasureContent();
    // Six pixels are added to the width and four to the height. With top and bottom insets of 3
    // each and a line height of 16, the height is 6 + 32 + 4 = 42.
    EXPECT_EQ(r.w, font->GetTextWidth(StringView("bcd"), 0, 1.0f) + lr + 6);
    EXPECT_EQ(r.h, tb + 2 * font->GetLineHeight() + 4);
}

// ---------------------------------------------------------------------------------------
// Every widget in every state, on a dark and a light background, with the default skin

class GalleryGLTest : public GuiGLTest {
protected:
    void SetUp() override {
        // Wide enough for the two panels of 180 pixels side by side.
        Open(360, 300);
        LoadDefaultSkin();
    }
};

namespace {

// Fills the widget's own rectangle on the screen with its colour; the light panel uses it too.
void DarkPanel(DrawingWidget* self, CommandBufferBase*) {
    AtlasImage image;
    self->GetContext()->DrawImage(image, self->GetScreenRect(), self->colour, false, 0.0f);
}

}  // namespace

TEST_F(GalleryGLTest, EveryWidgetInEveryStateOnDarkAndLight) {
    Widget* root = m_gui->GetRoot();
    const u32 backgrounds[2] = {0xFF302820u, 0xFFF0F0F0u};
    for (i32 side = 0; side < 2; ++side) {
        DrawingWidget* panel = Place(root, new DrawingWidget(nullptr, &DarkPanel), side * 180, 0, 180, 300);
        panel->colour = backgrounds[side];
        const char* states[4] = {"Normal", "Over", "Pushed", "Disabled"};
        for (i32 s = 0; s < 4; ++s) {
            ::Button* button = Place(panel, new ::Button(nullptr), 10, 10 + s * 30, 100, 24);
            button->SetText(states[s]);
            // The states are set directly instead of through mouse events, so that all of them
            // appear in one picture.
            if (s == 1)
                button->AddFlags(Widget::kHover);
            if (s == 2)
                button->SetPushed(true);
            if (s == 3)
                button->AddFlags(Widget::kDisabled);
        }
        Label* label = Place(panel, new Label(nullptr), 10, 130, 160, 18);
        label->SetText("Label");
        Label* disabled = Place(panel, new Label(nullptr), 10, 150, 160, 18);
        disabled->SetText("Label, disabled");
        disabled->AddFlags(Widget::kDisabled);
        const char* boxes[3] = {"Unchecked", "Checked", "Disabled"};
        for (i32 s = 0; s < 3; ++s) {
            CheckBox* box = Place(panel, new CheckBox(nullptr), 10, 172 + s * 22, 160, 20);
            box->SetText(boxes[s]);
            box->SetChecked(s == 1);
            if (s == 2)
                box->AddFlags(Widget::kDisabled);
        }
        Tooltip* tip = Place(panel, new Tooltip(nullptr), 10, 240, 10, 10);
        tip->SetText("A tooltip\r\nof two lines");
        // The 10 x 10 given above is only provisional: the size follows from the text, so it is
        // measured once the tooltip is in the tree and has its text.
        Rect size = tip->MeasureContent();
        tip->SetSize(size.w, size.h);
    }
    Bitmap b = RenderFrame(0xFF000000u, true);
    SavePicture(b, "gui_gallery");
    // Every button drew its frame: the pixel inside each differs from the panel.
    for (i32 side = 0; side < 2; ++side) {
        // Four pixels in from the button's left edge and halfway down its 24, clear of the centred
        // text. Side 1, state 2 is read at (194, 82).
        for (i32 s = 0; s < 4; ++s)
            EXPECT_NE(PixelAt(b, side * 180 + 14, 10 + s * 30 + 12), ToPixel(backgrounds[side])) << side << " " << s;
    }
}
