/*
 * Turns raw Windows values (UTF-16 text, virtual keys, display lists, pad readings) into the
 * program's own types without calling the system itself. Almost everything here works from its
 * arguments alone; the one thing remembered between calls is the high surrogate that CharFilter
 * holds until the next unit. The command line is cut into UTF-16 ranges first, and each range then
 * goes through Utf16ToUtf8. Pad states become InputEvents in PadEvent, and PadEventsDiffer
 * compares two such events. Choosers that return an index give -1 when nothing fits, so callers
 * must test for it before indexing.
 */
#include "Application/Platform/WindowsRules.h"

#include <string.h>

#include "Application/Gamepad.h"
#include "Core/StringBuffer.h"

namespace WindowsRules {

namespace {

bool IsHigh(u32 unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(u32 unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Empty ranges are dropped here, so SplitCommandLine may call this at every blank: a run of three
// spaces adds no tokens.
void AppendToken(Array<String>& out, const u16* begin, const u16* end) {
    if (end > begin)
        out.PushBack(Utf16ToUtf8(begin, end - begin));
}

// Virtual key -> key code, 223 entries.
struct KeyTable {
    // Indexed by virtual key. The highest slot filled is 0xDE (222), hence 223 entries; slots left
    // at 0 mean the key has no code.
    u8 codes[223] = {};
    constexpr KeyTable() {
        codes[0x08] = 8;    // VK_BACK
        codes[0x09] = 9;    // VK_TAB
        codes[0x0D] = 13;   // VK_RETURN (the keypad Enter too)
        // Only the generic Shift, Control and Alt keys are mapped. Their left and right variants
        // (0xA0 to 0xA5) stay 0, so a caller must pass the generic key.
        codes[0x10] = 1;    // VK_SHIFT
        codes[0x11] = 2;    // VK_CONTROL
        codes[0x12] = 3;    // VK_MENU
        codes[0x13] = 6;    // VK_PAUSE
        codes[0x1B] = 27;   // VK_ESCAPE
        codes[0x20] = 32;   // VK_SPACE
        codes[0x21] = 100;  // VK_PRIOR
        codes[0x22] = 101;  // VK_NEXT
        codes[0x23] = 97;   // VK_END
        codes[0x24] = 96;   // VK_HOME
        codes[0x25] = 16;   // VK_LEFT
        codes[0x26] = 14;   // VK_UP
        codes[0x27] = 17;   // VK_RIGHT
        codes[0x28] = 15;   // VK_DOWN
        codes[0x2C] = 102;  // VK_SNAPSHOT
        codes[0x2D] = 98;   // VK_INSERT
        codes[0x2E] = 99;   // VK_DELETE
        // Digits and letters keep their value, as 0x30 is 48 and 0x41 is 65. The keypad digits
        // below do not: 0x60 is 96 but maps to 124, which keeps them distinct from the main row.
        for (int i = 0; i < 10; ++i)
            codes[0x30 + i] = u8(48 + i);
        for (int i = 0; i < 26; ++i)
            codes[0x41 + i] = u8(65 + i);
        for (int i = 0; i < 10; ++i)
            codes[0x60 + i] = u8(124 + i);  // VK_NUMPAD0..9
        codes[0x6A] = 137;  // VK_MULTIPLY
        codes[0x6B] = 135;  // VK_ADD
        codes[0x6D] = 136;  // VK_SUBTRACT
        codes[0x6E] = 140;  // VK_DECIMAL
        codes[0x6F] = 138;  // VK_DIVIDE
        for (int i = 0; i < 12; ++i)
            codes[0x70 + i] = u8(112 + i);  // VK_F1..F12
        codes[0x90] = 134;  // VK_NUMLOCK
        codes[0x91] = 103;  // VK_SCROLL
        codes[0xBA] = 59;   // VK_OEM_1
        codes[0xBB] = 61;   // VK_OEM_PLUS
        codes[0xBC] = 44;   // VK_OEM_COMMA
        codes[0xBD] = 45;   // VK_OEM_MINUS
        codes[0xBE] = 46;   // VK_OEM_PERIOD
        codes[0xBF] = 47;   // VK_OEM_2
        codes[0xC0] = 10;   // VK_OEM_3
        codes[0xDB] = 91;   // VK_OEM_4
        codes[0xDC] = 92;   // VK_OEM_5
        codes[0xDD] = 93;   // VK_OEM_6
        codes[0xDE] = 39;   // VK_OEM_7
    }
};
constexpr KeyTable kKeys;

f32 Stick(i16 v) {
    // The i16 range is lopsided: -32768 / 32767 is slightly below -1, so the lower clamp is needed
    // to keep the result within -1..1.
    f32 x = f32(v) / 32767.0f;
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

// One pass of the display-mode choice: among modes of the size (and of the rate when one
// is asked for), the deepest, then the highest rate.
i32 ModePass(const DisplayModeInfo* modes, i32 count, u32 width, u32 height, u32 rate, bool rotatedAllowed) {
    i32 best = -1;
    for (i32 i = 0; i < count; ++i) {
        const DisplayModeInfo& m = modes[i];
        if (m.width != width || m.height != height || (m.rotated && !rotatedAllowed))
            continue;
        if (rate != 0 && m.refreshRate != rate)
            continue;
        // The comparisons are strict, so of two modes equal in depth and rate the earlier index
        // stays.
        if (best < 0 || m.bitsPerPixel > modes[best].bitsPerPixel ||
            (m.bitsPerPixel == modes[best].bitsPerPixel && m.refreshRate > modes[best].refreshRate))
            best = i;
    }
    return best;
}

}  // namespace

// ---- Text ----

String Utf16ToUtf8(const u16* text, i64 count) {
    StringBuffer out;
    if (!text)
        return String();
    for (i64 i = 0; i < count; ++i) {
        u32 u = text[i];
        // The bound is tested before text[i + 1] is read, so a high half in the last unit falls
        // through to U+FFFD. For a pair such as D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        if (IsHigh(u) && i + 1 < count && IsLow(text[i + 1])) {
            out.AppendChar(i32(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else if (IsHigh(u) || IsLow(u)) {
            out.AppendChar(0xFFFD);
        } else {
            out.AppendChar(i32(u));
        }
    }
    return String(out.View());
}

i64 BoundedUtf16Length(const u16* text, i64 limit) {
    if (!text)
        return 0;
    i64 n = 0;
    // The limit is tested first, so text[limit] is never read and the text needs no terminator.
    while (n < limit && text[n] != 0)
        ++n;
    return n;
}

String TextFromCopyData(const void* data, u64 size) {
    if (!data || size == 0)
        return String();
    const char* bytes = static_cast<const char*>(data);
    // The size is capped while still 64 bits wide; narrowing it to i32 first could turn a huge
    // size into a small or negative length.
    u64 cap = size < u64(String::kMaxLength) ? size : u64(String::kMaxLength);
    const void* nul = memchr(bytes, 0, cap);
    u64 length = nul ? u64(static_cast<const char*>(nul) - bytes) : cap;
    return String::FromChars(bytes, i32(length));
}

String NormaliseDroppedPath(const String& path) {
    StringBuffer out;
    for (i32 i = 0; i < path.Length(); ++i) {
        char c = path.ByteAt(i);
        // Works byte by byte: in UTF-8 the backslash byte never occurs inside a longer character,
        // so other characters stay whole. The explicit length of 1 is needed because &c points at
        // a single byte with no terminator.
        out.Append(c == '\\' ? "/" : &c, 1);
    }
    return String(out.View());
}

Array<String> SplitCommandLine(const u16* line, i64 count) {
    Array<String> tokens;
    if (!line)
        return tokens;
    // start marks the first unit of the token being collected and never passes end. For g.exe
    // -n="a b" c the opening quote discards -n=, the closing one emits a b, and the result is a b
    // and c.
    bool quoted = false;
    const u16* start = line;
    const u16* p = line;
    const u16* end = line + count;
    for (; p < end; ++p) {
        u16 c = *p;
        if (c == '"') {
            if (!quoted) {
                quoted = true;
                start = p + 1;  // text before an opening quote is dropped
            } else {
                quoted = false;
                if (p > start) {
                    AppendToken(tokens, start, p);
                    // The next token starts right after the closing quote, so "a"b gives two
                    // tokens, a and b.
                    start = p + 1;
                } else if (p == start) {
                    start = p + 1;  // an empty quoted pair gives nothing
                }
            }
        } else if (c < 33 && !quoted) {
            AppendToken(tokens, start, p);
            start = p + 1;
        }
    }
    // Emits the token that runs to the end of the line, including one whose quote was never
    // closed.
    AppendToken(tokens, start, end);
    Array<String> arguments;
    // Token 0 is taken to be the program path. With no tokens the loop does not run and the result
    // is empty.
    for (i32 i = 1; i < tokens.Count(); ++i)
        arguments.PushBack(tokens[i]);
    return arguments;
}

// ---- Keys and characters ----

u32 KeyCodeForVirtualKey(u32 virtualKey) { return virtualKey < 223 ? kKeys.codes[virtualKey] : 0; }

// Call it for each unit in order, as a pair spans two calls. codePoint is written only when the
// result is true.
bool CharFilter::Feed(u16 unit, bool control, bool altGr, u32* codePoint) {
    if (IsHigh(unit)) {
        m_high = unit;  // a previous lone high half is dropped
        return false;
    }
    u32 c = unit;
    if (IsLow(unit)) {
        if (!m_high)
            return false;
        c = 0x10000 + ((u32(m_high) - 0xD800) << 10) + (c - 0xDC00);
    }
    // Clearing the half here also drops a high half followed by an ordinary unit, so it cannot
    // join a later low half.
    m_high = 0;
    // Ctrl+A arrives as 1 and is dropped, while Backspace (8) or Enter (13) typed without Control
    // pass. Windows reports AltGr as Control plus Alt, hence the separate flag.
    if (control && !altGr && (c < 32 || c == 127))
        return false;
    *codePoint = c;
    return true;
}

// ---- Displays ----

i32 LargestOverlap(const DisplayRect* displays, i32 count, const DisplayRect& window) {
    i32 best = -1;
    i64 bestArea = 0;
    for (i32 i = 0; i < count; ++i) {
        const DisplayRect& d = displays[i];
        // Edges are computed in 64 bits, since x + width can exceed an i32 and so can the area. A
        // window at x 1800, 400 wide, covers 120 columns of a display ending at 1920 and 280 of
        // the one beside it, so the second wins at equal height.
        i64 left = d.x > window.x ? d.x : window.x;
        i64 top = d.y > window.y ? d.y : window.y;
        i64 right = i64(d.x) + d.width < i64(window.x) + window.width ? i64(d.x) + d.width : i64(window.x) + window.width;
        i64 bottom = i64(d.y) + d.height < i64(window.y) + window.height ? i64(d.y) + d.height : i64(window.y) + window.height;
        // Rectangles that only touch along an edge have no area and are skipped.
        if (right <= left || bottom <= top)
            continue;
        i64 area = (right - left) * (bottom - top);
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    return best;
}

i32 ChooseDisplayMode(const DisplayModeInfo* modes, i32 count, i32 width, i32 height, i32 refreshRate) {
    if (width <= 0 || height <= 0)
        return -1;
    struct Pass {
        bool anyRate;
        bool rotated;
    };
    // The order is the preference. Asked for 144, an upright mode at 60 is found by the first
    // pass's repeat and so beats a rotated mode at 144. A rotated mode is accepted only at the
    // requested rate or 60, unless the request was 0.
    const Pass passes[] = {{false, false}, {false, true}, {true, false}};
    for (const Pass& pass : passes) {
        // A negative rate counts as 0, which ModePass reads as no restriction.
        u32 rate = pass.anyRate ? 0 : u32(refreshRate < 0 ? 0 : refreshRate);
        i32 found = ModePass(modes, count, u32(width), u32(height), rate, pass.rotated);
        if (found < 0 && rate != 60)
            found = ModePass(modes, count, u32(width), u32(height), 60, pass.rotated);
        if (found >= 0)
            return found;
    }
    return -1;
}

// ---- Pads ----

InputEvent PadEvent(u32 pad, const PadState& state, f32 deadZone) {
    // Starting from a cleared event leaves the fields not set below, the changed buttons among
    // them, at their cleared values.
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kGamepad;
    e.pad = pad;
    e.buttons = state.buttons;
    e.leftX = Gamepad::ApplyDeadZone(Stick(state.thumbLX), deadZone);
    e.leftY = Gamepad::ApplyDeadZone(Stick(state.thumbLY), deadZone);
    e.rightX = Gamepad::ApplyDeadZone(Stick(state.thumbRX), deadZone);
    e.rightY = Gamepad::ApplyDeadZone(Stick(state.thumbRY), deadZone);
    e.leftTrigger = f32(state.leftTrigger) / 255.0f;
    e.rightTrigger = f32(state.rightTrigger) / 255.0f;
    // The lowest raw value that sets the button is 128 (128 / 255 is about 0.502); 127 gives about
    // 0.498 and does not.
    if (e.leftTrigger >= 0.5f)
        e.buttons |= Gamepad::kLeftTrigger;
    if (e.rightTrigger >= 0.5f)
        e.buttons |= Gamepad::kRightTrigger;
    return e;
}

i32 HeldButtonReleases(bool left, bool right, bool middle, bool extra1, MouseRelease out[kMaxMouseReleases]) {
    // MOUSEEVENTF_LEFTUP, _RIGHTUP, _MIDDLEUP and _XUP with XBUTTON1.
    const struct {
        bool held;
        MouseRelease release;
    } buttons[kMaxMouseReleases] = {{left, {0x0004, 0}}, {right, {0x0010, 0}}, {middle, {0x0040, 0}}, {extra1, {0x0100, 1}}};
    // Held buttons are packed from the front and the count returned; later entries of out are left
    // untouched. Left and middle held give flags 0x0004 and 0x0040 and a count of 2.
    i32 n = 0;
    for (const auto& b : buttons) {
        if (b.held)
            out[n++] = b.release;
    }
    return n;
}

bool PadEventsDiffer(const InputEvent& a, const InputEvent& b) {
    // The pad number is not compared, so both events should come from the same pad. Floats are
    // compared exactly: a trigger moving from 10 to 11 already counts as a difference.
    return a.buttons != b.buttons || a.leftX != b.leftX || a.leftY != b.leftY || a.rightX != b.rightX ||
           a.rightY != b.rightY || a.leftTrigger != b.leftTrigger || a.rightTrigger != b.rightTrigger;
}

}  // namespace WindowsRules
