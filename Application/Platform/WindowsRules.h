#pragma once

#include "Application/InputEvent.h"
#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"

// The pure rules of the Windows window, message loop and pads, free of the system headers
// so that the Linux suite tests them as tables. Constants are the values of the Win32
// headers. Text arriving from other processes is bounded by the size it came with.
namespace WindowsRules {

// ---- Text ----
// UTF-16 units as UTF-8: a surrogate pair is one character, a lone half becomes U+FFFD.
String Utf16ToUtf8(const u16* text, i64 count);
// Units before the first NUL within the first limit units (limit when there is none).
i64 BoundedUtf16Length(const u16* text, i64 limit);
// The text of a WM_COPYDATA record: bytes up to the first NUL within size, never past it.
String TextFromCopyData(const void* data, u64 size);
// A dropped path with its backslashes made slashes, the form the portable code expects.
String NormaliseDroppedPath(const String& path);

// The process command line split into its arguments, the program path removed: a blank
// (a unit below 33) ends a token outside quotes; a double quote toggles quoting and, when
// it opens or the token is empty, drops what was collected of the token before it; a
// closing quote after text ends the token.
Array<String> SplitCommandLine(const u16* line, i64 count);

// ---- Keys and characters ----
// The key code (Application/KeyCodes.h) of a virtual key; 0 for keys without one and for
// codes of 223 and more.
u32 KeyCodeForVirtualKey(u32 virtualKey);
// Bit 30 of a key message's lParam: the key was already down (an auto-repeat).
constexpr bool IsRepeatedKey(u64 lParam) { return (lParam & 0x40000000u) != 0; }

// WM_CHAR units to characters: a high surrogate waits for its low half (a lone half of
// either kind is dropped), and while Control is held without AltGr control characters
// (below 32, and 127) are dropped: Ctrl+letter would otherwise arrive as them.
class CharFilter {
public:
    // True with the character in codePoint when the unit completes one.
    bool Feed(u16 unit, bool control, bool altGr, u32* codePoint);
    void Reset() { m_high = 0; }

private:
    u16 m_high = 0;
};

// ---- Cursor ----
// The system cursor resource (IDC_...) of the application's cursor shape id: arrow, cross,
// text beam, hand, west-east, north-south, north-east-south-west, north-west-south-east;
// 0 (no cursor) for other ids.
constexpr u16 CursorResource(i32 shape) {
    constexpr u16 kResources[] = {32512, 32515, 32513, 32649, 32644, 32645, 32643, 32642};
    return shape >= 0 && shape < 8 ? kResources[shape] : 0;
}

// ---- Pointer ----
// The synthetic releases of the mouse buttons held when relative mode takes raw input
// (which would never report their release): mouse input flags and data for the left,
// right and middle button and the first extra button, in that order, held ones only.
struct MouseRelease {
    u32 flags;
    u32 data;
};
constexpr i32 kMaxMouseReleases = 4;
i32 HeldButtonReleases(bool left, bool right, bool middle, bool extra1, MouseRelease out[kMaxMouseReleases]);

// ---- Displays ----
struct DisplayRect {
    i32 x, y, width, height;
};
// The index of the display whose rectangle overlaps the window most (the first on ties),
// -1 when none overlaps.
i32 LargestOverlap(const DisplayRect* displays, i32 count, const DisplayRect& window);
// Where a display enters the list: the front for the primary one, else the end.
constexpr i32 DisplayInsertIndex(bool primary, i32 count) { return primary ? 0 : count; }

struct DisplayModeInfo {
    u32 width, height, bitsPerPixel, refreshRate;
    bool rotated;  // the orientation field is given and is not the default
};
// The display-mode choice for width x height at refresh rate (0 = any): up to three passes
// (rate, upright only), (rate, rotated allowed), (any rate, upright only); in a pass the
// deepest mode of that size wins, at equal depth the one of the rate (the highest rate for
// 0). A pass that finds nothing with a rate other than 60 is repeated once with 60.
// Index into modes, -1 when none fits.
i32 ChooseDisplayMode(const DisplayModeInfo* modes, i32 count, i32 width, i32 height, i32 refreshRate);

// ---- Multisampling ----
// The loader's multisample format entry for the init flags (0x20 two samples, 0x40 four):
// (stencil ? 2 : 0) + (0x20 ? 0 : 1).
constexpr i32 MultisampleFormatIndex(bool stencil, u32 initFlags) {
    return (stencil ? 2 : 0) + ((initFlags & 0x20) ? 0 : 1);
}

// ---- Pads ----
// An XInput pad state as the system publishes it.
struct PadState {
    u16 buttons;
    u8 leftTrigger;
    u8 rightTrigger;
    i16 thumbLX, thumbLY, thumbRX, thumbRY;
};
// The gamepad InputEvent of a state (changed buttons left 0): sticks over 32767 clamped to
// -1..1 with the dead zone applied, triggers over 255 setting their button at 0.5.
InputEvent PadEvent(u32 pad, const PadState& state, f32 deadZone);
// Whether two pad events differ in what they report.
bool PadEventsDiffer(const InputEvent& a, const InputEvent& b);

// The run-time libraries that may carry XInput, in the order they are tried: stock systems
// lack some of them.
constexpr const char* kXInputLibraries[] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"};

}  // namespace WindowsRules
