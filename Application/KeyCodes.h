#pragma once

#include "Core/Types.h"

// Key codes: one small integer per keyboard key, mouse button and wheel direction, the
// same on every platform; the platform layers translate their own key identifiers into
// them. Codes run from 0 to 192; 0 ("None") means no key, and codes without a name are
// never produced. Printable keys follow ASCII (digits, capital letters, punctuation).
//
// Every code has a display name ("" when unassigned) and an alias entry: the names a
// shortcut string may use for it, separated by "|", the display name first. The mouse
// codes have no alias entry, so a shortcut cannot name them.
namespace Input {

constexpr i32 kKeyCodeCount = 193;

enum KeyCode : i32 {
    kKeyNone = 0,
    kKeyShift = 1,
    kKeyControl = 2,
    kKeyAlt = 3,
    kKeyWin = 4,
    kKeyMenu = 5,
    kKeyPause = 6,
    kKeyCapsLock = 7,
    kKeyBackspace = 8,
    kKeyTab = 9,
    kKeyTilde = 10,
    kKeyEnter = 13,
    kKeyUp = 14,
    kKeyDown = 15,
    kKeyLeft = 16,
    kKeyRight = 17,
    kKeyEscape = 27,
    kKeySpace = 32,
    kKeyApostrophe = 39,
    kKeyComma = 44,
    kKeyMinus = 45,
    kKeyDot = 46,
    kKeySlash = 47,
    kKey0 = 48,
    kKey1 = 49,
    kKey2 = 50,
    kKey3 = 51,
    kKey4 = 52,
    kKey5 = 53,
    kKey6 = 54,
    kKey7 = 55,
    kKey8 = 56,
    kKey9 = 57,
    kKeySemicolon = 59,
    kKeyEquals = 61,
    kKeyA = 65,
    kKeyB = 66,
    kKeyC = 67,
    kKeyD = 68,
    kKeyE = 69,
    kKeyF = 70,
    kKeyG = 71,
    kKeyH = 72,
    kKeyI = 73,
    kKeyJ = 74,
    kKeyK = 75,
    kKeyL = 76,
    kKeyM = 77,
    kKeyN = 78,
    kKeyO = 79,
    kKeyP = 80,
    kKeyQ = 81,
    kKeyR = 82,
    kKeyS = 83,
    kKeyT = 84,
    kKeyU = 85,
    kKeyV = 86,
    kKeyW = 87,
    kKeyX = 88,
    kKeyY = 89,
    kKeyZ = 90,
    kKeyLeftBracket = 91,
    kKeyBackslash = 92,
    kKeyRightBracket = 93,
    kKeyHome = 96,
    kKeyEnd = 97,
    kKeyInsert = 98,
    kKeyDelete = 99,
    kKeyPageUp = 100,
    kKeyPageDown = 101,
    kKeyPrintScreen = 102,
    kKeyScrollLock = 103,
    kKeyF1 = 112,
    kKeyF2 = 113,
    kKeyF3 = 114,
    kKeyF4 = 115,
    kKeyF5 = 116,
    kKeyF6 = 117,
    kKeyF7 = 118,
    kKeyF8 = 119,
    kKeyF9 = 120,
    kKeyF10 = 121,
    kKeyF11 = 122,
    kKeyF12 = 123,
    kKeyNum0 = 124,
    kKeyNum1 = 125,
    kKeyNum2 = 126,
    kKeyNum3 = 127,
    kKeyNum4 = 128,
    kKeyNum5 = 129,
    kKeyNum6 = 130,
    kKeyNum7 = 131,
    kKeyNum8 = 132,
    kKeyNum9 = 133,
    kKeyNumLock = 134,
    kKeyNumPlus = 135,
    kKeyNumMinus = 136,
    kKeyNumMul = 137,
    kKeyNumDiv = 138,
    kKeyNumEnter = 139,
    kKeyNumDot = 140,
    kKeyMouseLeft = 160,
    kKeyMouseRight = 161,
    kKeyMouseMiddle = 162,
    kKeyMouseWheelUp = 163,
    kKeyMouseWheelDown = 164,
};

// Modifier mask bits.
constexpr u32 kModShift = 1;
constexpr u32 kModControl = 2;
constexpr u32 kModAlt = 4;
constexpr u32 kModWin = 8;

// The display name of a code; "" for unassigned codes and codes outside 0..192.
const char* KeyName(i32 code);
// The alias entry of a code ("Control|Ctrl"); "" when it has none or is out of range.
const char* KeyAliases(i32 code);
// The modifier bit of codes 1 to 4 (Shift 1, Control 2, Alt 4, Win 8); 0 for any other code.
u32 ModifierMask(i32 code);
// The lowest code one of whose aliases equals the name, ignoring ASCII case; the name is
// not trimmed. 0 when none matches, for "None", for "" and for null.
i32 KeyCodeFromName(const char* name);

}  // namespace Input
