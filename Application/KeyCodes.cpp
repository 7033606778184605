/*
 * Translates between key codes and their names through two arrays indexed by code, which are
 * filled at compile time from one sparse list. KeyName and KeyAliases are bounds-checked lookups,
 * while KeyCodeFromName walks the alias entries in code order and compares each piece between "|"
 * signs. A new key needs only a row in the list, with its code below kKeyCodeCount. Nothing here
 * changes at run time, so the functions can be called from any thread.
 */
#include "Application/KeyCodes.h"

#include "Core/Ascii.h"

namespace Input {
namespace {

struct KeyEntry {
    i32 code;
    const char* name;
    // An empty string, unlike null, leaves the key without aliases, so name lookup passes it over.
    const char* aliases;  // null: the name alone
};

// Assigned codes; every other code has neither name nor alias.
constexpr KeyEntry kAssigned[] = {
    {0, "None", nullptr},
    {1, "Shift", "Shift|Shft"},
    {2, "Control", "Control|Ctrl"},
    {3, "Alt", nullptr},
    {4, "Win", "Win|Cmd"},
    {5, "Menu", nullptr},
    {6, "Pause", nullptr},
    {7, "CapsLock", "CapsLock|Caps"},
    {8, "Backspace", "Backspace|Back"},
    {9, "Tab", nullptr},
    {10, "Tilde", "Tilde|~"},
    {13, "Enter", "Enter|Return"},
    {14, "Up", nullptr},
    {15, "Down", "Down|Dn"},
    {16, "Left", "Left|Lt"},
    {17, "Right", "Right|Rt"},
    {27, "Escape", "Escape|Esc"},
    {32, "Space", "Space|SpaceBar"},
    {39, "Apostrophe", nullptr},
    {44, "Comma", "Comma|,"},
    {45, "Minus", "Minus|-"},
    {46, "Dot", "Dot|."},
    {47, "Slash", "Slash|/"},
    {48, "0", nullptr}, {49, "1", nullptr}, {50, "2", nullptr}, {51, "3", nullptr}, {52, "4", nullptr},
    {53, "5", nullptr}, {54, "6", nullptr}, {55, "7", nullptr}, {56, "8", nullptr}, {57, "9", nullptr},
    {59, "Semicolon", "Semicolon|;"},
    {61, "Equals", "Equals|="},
    {65, "A", nullptr}, {66, "B", nullptr}, {67, "C", nullptr}, {68, "D", nullptr}, {69, "E", nullptr},
    {70, "F", nullptr}, {71, "G", nullptr}, {72, "H", nullptr}, {73, "I", nullptr}, {74, "J", nullptr},
    {75, "K", nullptr}, {76, "L", nullptr}, {77, "M", nullptr}, {78, "N", nullptr}, {79, "O", nullptr},
    {80, "P", nullptr}, {81, "Q", nullptr}, {82, "R", nullptr}, {83, "S", nullptr}, {84, "T", nullptr},
    {85, "U", nullptr}, {86, "V", nullptr}, {87, "W", nullptr}, {88, "X", nullptr}, {89, "Y", nullptr},
    {90, "Z", nullptr},
    {91, "[", nullptr},
    {92, "Backslash", nullptr},
    {93, "]", nullptr},
    {96, "Home", nullptr},
    {97, "End", nullptr},
    {98, "Insert", "Insert|Ins"},
    {99, "Delete", "Delete|Del"},
    {100, "PageUp", "PageUp|PgUp"},
    {101, "PageDown", "PageDown|PgDn"},
    {102, "PrnScr", "PrnScr|PrintScreen"},
    {103, "ScrollLock", "ScrollLock|Scroll"},
    {112, "F1", nullptr}, {113, "F2", nullptr}, {114, "F3", nullptr}, {115, "F4", nullptr},
    {116, "F5", nullptr}, {117, "F6", nullptr}, {118, "F7", nullptr}, {119, "F8", nullptr},
    {120, "F9", nullptr}, {121, "F10", nullptr}, {122, "F11", nullptr}, {123, "F12", nullptr},
    {124, "Num0", nullptr}, {125, "Num1", nullptr}, {126, "Num2", nullptr}, {127, "Num3", nullptr},
    {128, "Num4", nullptr}, {129, "Num5", nullptr}, {130, "Num6", nullptr}, {131, "Num7", nullptr},
    {132, "Num8", nullptr}, {133, "Num9", nullptr},
    {134, "NumLock", nullptr},
    {135, "NumPlus", nullptr},
    {136, "NumMinus", nullptr},
    {137, "NumMul", nullptr},
    {138, "NumDiv", nullptr},
    {139, "NumEnter", nullptr},
    {140, "NumDot", nullptr},
    {160, "MouseLeft", ""},
    {161, "MouseRight", ""},
    {162, "MouseMiddle", ""},
    {163, "MouseWheelUp", ""},
    {164, "MouseWheelDown", ""},
};

// The sparse list spread out so that a code is its own index; gaps hold "" rather than null, so
// callers can read the result without a check.
struct KeyTables {
    const char* names[kKeyCodeCount];
    const char* aliases[kKeyCodeCount];

    constexpr KeyTables() : names(), aliases() {
        for (i32 i = 0; i < kKeyCodeCount; ++i)
            names[i] = aliases[i] = "";
        // The table is built as a constant expression, so a code outside the arrays stops
        // compilation. A code listed twice would silently keep its later row.
        for (const KeyEntry& e : kAssigned) {
            names[e.code] = e.name;
            aliases[e.code] = e.aliases ? e.aliases : e.name;
        }
    }
};

constexpr KeyTables kTables;

// Indexed by code minus 1, so the order must follow codes 1 to 4: Alt is code 3, index 2, mask 4.
constexpr u32 kModifierMasks[4] = {kModShift, kModControl, kModAlt, kModWin};

// Whether the alias [begin, end) equals the name of the given length, ignoring ASCII case.
bool EqualsNoCase(const char* begin, const char* end, const char* name, u64 length) {
    // The length test comes first, so "Num" does not match "Num1" and the comparison stays inside
    // the alias.
    return u64(end - begin) == length && Ascii::EqualsNoCase(begin, name, length);
}

}  // namespace

const char* KeyName(i32 code) { return code >= 0 && code < kKeyCodeCount ? kTables.names[code] : ""; }

const char* KeyAliases(i32 code) { return code >= 0 && code < kKeyCodeCount ? kTables.aliases[code] : ""; }

u32 ModifierMask(i32 code) { return code >= 1 && code <= 4 ? kModifierMasks[code - 1] : 0; }

// For "ctrl", code 1 fails on both its pieces; at code 2 "Control" differs in length, then "Ctrl"
// matches and 2 is returned.
i32 KeyCodeFromName(const char* name) {
    if (!name)
        return 0;
    u64 length = 0;
    while (name[length])
        ++length;
    for (i32 code = 0; code < kKeyCodeCount; ++code) {
        const char* entry = kTables.aliases[code];
        // Without this skip an empty name would match the empty entry of code 11, the first
        // unassigned one, instead of giving 0.
        if (!*entry)
            continue;
        const char* begin = entry;
        for (const char* p = entry;; ++p) {
            // The terminating zero ends a piece just as "|" does, so the last or only alias is
            // compared before the loop is left. A name that itself contains "|" can match no
            // piece.
            if (*p != '|' && *p != 0)
                continue;
            if (EqualsNoCase(begin, p, name, length))
                return code;
            if (!*p)
                break;
            begin = p + 1;
        }
    }
    // The same value as for "None", so callers cannot tell an unknown name from that one.
    return 0;
}

}  // namespace Input
