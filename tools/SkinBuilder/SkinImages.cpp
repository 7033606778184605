#include "tools/SkinBuilder/SkinImages.h"

using namespace SkinCanvas;

namespace {

constexpr i32 kFrameSide = 15;
constexpr i32 kShadowSide = 23;
constexpr i32 kIconSide = 16;

// A flat frame: a one-pixel border, the fill, and a one-pixel line along the top inside
// the border (a faint highlight, or a darker line for a pressed look).
struct FrameLook {
    u32 border;
    u32 fill;
    u32 topLine;
    double radius;
};

Canvas DrawFrame(const FrameLook& look) {
    const i32 side = Px(kFrameSide);
    const i32 inner = look.radius > 1 ? Px(look.radius - 1) : 0;
    Canvas c(kFrameSide, kFrameSide);
    c.Fill(RoundRect(0, 0, side, side, Px(look.radius)), Hex(look.border));
    RoundRect fill(Px(1), Px(1), side - Px(1), side - Px(1), inner);
    c.Fill(fill, Hex(look.fill));
    c.Fill(Intersection(fill, RoundRect(0, Px(1), side, Px(2), 0)), Hex(look.topLine));
    return c;
}

// Slate buttons: light text (0xd0d0d0, white when over) reads on them.
constexpr FrameLook kSlate = {0x14181E, 0x3B4350, 0x4B5464, 3};
// The raised slate of the over look and of dialog bodies, with a blue edge.
constexpr FrameLook kSlateOver = {0x5B7DB4, 0x485264, 0x56627A, 3};
// Edit fields and the pressed button: dark text on white.
constexpr FrameLook kEdit = {0x6C7684, 0xFFFFFF, 0xE2E6EC, 2};
constexpr FrameLook kBlue = {0x163A72, 0x2F6BC8, 0x447DD4, 3};
constexpr FrameLook kBlueOver = {0x1D4A92, 0x4686E4, 0x6098EC, 3};
constexpr FrameLook kBluePushed = {0x0F2C58, 0x245398, 0x183D74, 3};
// Washed out: white text on it reads but plainly lacks contrast.
constexpr FrameLook kDisabled = {0x5C636E, 0x8B929D, 0x969DA7, 3};

constexpr FrameLook Square(FrameLook look) {
    look.radius = 0;
    return look;
}

// Black whose alpha follows the inside distance from the edge of a rounded square:
// transparent at the edge, opaque from kRamp inwards. The dialog is drawn over all but the outer four pixels.
Canvas DrawShadow() {
    constexpr i64 kHalf = kShadowSide * kSub / 2;
    constexpr i64 kRadius = 6 * kSub;
    constexpr i64 kRamp = 9 * kSub / 2;
    Canvas c(kShadowSide, kShadowSide);
    for (i32 y = 0; y < kShadowSide; ++y) {
        for (i32 x = 0; x < kShadowSide; ++x) {
            i64 ax = x * kSub + kSub / 2 - kHalf, ay = y * kSub + kSub / 2 - kHalf;
            ax = ax < 0 ? -ax : ax;
            ay = ay < 0 ? -ay : ay;
            // Signed distance to the rounded square (negative inside), in sixteenths.
            i64 qx = ax - (kHalf - kRadius), qy = ay - (kHalf - kRadius);
            i64 ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
            i64 length = 0;
            while ((length + 1) * (length + 1) <= ox * ox + oy * oy)
                ++length;
            i64 m = qx > qy ? qx : qy;
            i64 inside = kRadius - length - (m < 0 ? m : 0);
            if (inside <= 0)
                continue;
            if (inside > kRamp)
                inside = kRamp;
            // Smoothstep: soft at both ends of the ramp.
            i64 cube = kRamp * kRamp * kRamp;
            c.Set(x, y, Rgba{0, 0, 0, u8((255 * inside * inside * (3 * kRamp - 2 * inside) + cube / 2) / cube)});
        }
    }
    return c;
}

// Icons: shapes with dark outlines, so that they read on white rows and on the blue
// of a selected row alike.
void Box(Canvas& c, double x0, double y0, double x1, double y1, double radius, u32 colour) {
    c.Fill(RoundRect(Px(x0), Px(y0), Px(x1), Px(y1), Px(radius)), Hex(colour));
}

struct FolderColours {
    u32 outline;
    u32 tab;
    u32 body;
    u32 highlight;
};

void Folder(Canvas& c, const FolderColours& f) {
    Box(c, 1, 2, 7, 5, 1, f.outline);
    Box(c, 2, 3, 6, 5, 0.5, f.tab);
    Box(c, 1, 4, 15, 14, 1, f.outline);
    Box(c, 2, 5, 14, 13, 0.5, f.body);
    Box(c, 2, 5, 14, 6, 0, f.highlight);
}

constexpr FolderColours kAmberFolder = {0x7A4E0C, 0xDDA232, 0xF2C150, 0xFAD985};
constexpr FolderColours kBlueFolder = {0x1B3C70, 0x4A7BC4, 0x6A9BE0, 0x90B6EE};

Canvas DrawFolder() {
    Canvas c(kIconSide, kIconSide);
    Folder(c, kAmberFolder);
    return c;
}

Canvas DrawParentFolder() {
    Canvas c(kIconSide, kIconSide);
    Folder(c, kAmberFolder);
    c.Fill(Polygon::FromPixels({8, 5, 12, 9, 9, 9, 9, 13, 7, 13, 7, 9, 4, 9}), Hex(0x1A3560));
    return c;
}

// A folder of the places list (home, desktop, ...): blue, with a white star.
Canvas DrawSpecialFolder() {
    Canvas c(kIconSide, kIconSide);
    Folder(c, kBlueFolder);
    c.Fill(Polygon::FromPixels({8.0,    6.0,   8.852, 8.327,  11.329, 8.418, 9.379, 9.948, 10.057, 12.332,
                                8.0,    10.95, 5.943, 12.332, 6.621,  9.948, 4.671, 8.418, 7.148,  8.327}),
           Hex(0xFFFFFF));
    return c;
}

// A page with a folded corner and lines of text.
Canvas DrawFile() {
    constexpr u32 kOutline = 0x46505C;
    Canvas c(kIconSide, kIconSide);
    c.Fill(Polygon::FromPixels({3, 1, 10, 1, 14, 5, 14, 15, 3, 15}), Hex(kOutline));
    c.Fill(Polygon::FromPixels({4, 2, 9.6, 2, 13, 5.4, 13, 14, 4, 14}), Hex(0xFFFFFF));
    c.Fill(Polygon::FromPixels({10, 1, 11, 1, 11, 4, 14, 4, 14, 5, 10, 5}), Hex(kOutline));
    c.Fill(Polygon::FromPixels({11, 1.4, 13.6, 4, 11, 4}), Hex(0xC6CEDA));
    for (i32 row = 0; row < 3; ++row)
        Box(c, 5, 7 + row * 2, row == 2 ? 10 : 12, 8 + row * 2, 0, 0x8A94A2);
    return c;
}

// A disk drive seen from the front: metal case, a slot and a green light.
Canvas DrawDrive() {
    Canvas c(kIconSide, kIconSide);
    Box(c, 1, 4, 15, 12, 1.5, 0x3A424C);
    Box(c, 2, 5, 14, 11, 0.5, 0xC3CAD4);
    Box(c, 2, 5, 14, 6, 0, 0xE2E6EC);
    Box(c, 3, 8, 9, 9, 0, 0x56606C);
    Box(c, 11, 7.5, 13, 9.5, 0.75, 0x1E8C3A);
    Box(c, 11.5, 8, 12.5, 9, 0.25, 0x46E06A);
    Box(c, 2, 12, 14, 13, 0, 0x8C96A4);
    return c;
}

struct Picture {
    const char* path;
    FrameLook look;
    Canvas (*draw)();
};

// Pictures with draw == null are frames drawn from their look.
const Picture kPictures[] = {
    {"Normal/blue_button_all.png", kBlue, nullptr},
    {"Normal/blue_button_all_pushed.png", kBluePushed, nullptr},
    {"Normal/blue_button_all_over.png", kBlueOver, nullptr},
    {"Normal/blue_button_disabled.png", kDisabled, nullptr},
    {"Tiny/tiny_grey_button.png", kSlate, nullptr},
    {"Tiny/tiny_grey_button_s.png", Square(kSlate), nullptr},
    {"Tiny/tiny_grey_button_over.png", kSlateOver, nullptr},
    {"Tiny/tiny_grey_button_over_s.png", Square(kSlateOver), nullptr},
    {"Tiny/tiny_edit.png", kEdit, nullptr},
    {"Tiny/tiny_edit_s.png", Square(kEdit), nullptr},
    {"Tiny/tiny_dialog_shadow.png", {}, DrawShadow},
    {"Icons/drive_ico.png", {}, DrawDrive},
    {"Icons/special_ico.png", {}, DrawSpecialFolder},
    {"Icons/file_ico.png", {}, DrawFile},
    {"Icons/folder_ico.png", {}, DrawFolder},
    {"Icons/folder_up.png", {}, DrawParentFolder},
};

}  // namespace

namespace SkinImages {

i32 Count() { return i32(sizeof(kPictures) / sizeof(kPictures[0])); }

const char* Path(i32 index) { return kPictures[index].path; }

Canvas Draw(i32 index) {
    const Picture& p = kPictures[index];
    return p.draw ? p.draw() : DrawFrame(p.look);
}

}  // namespace SkinImages
