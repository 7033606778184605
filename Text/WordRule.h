#pragma once

#include "Core/Ascii.h"
#include "Core/Types.h"

// The word characters of the editors and of find, in one place. Three rules, each where the
// behaviour it serves requires it; they agree on ASCII letters and digits and differ only
// in '_' and in code points from 128:
// - IsWordChar: moving and deleting by words (Ctrl+Left/Right, Ctrl+Backspace) and a double
//   click in the code editor: '_', ASCII letters and digits, and every code point from 128.
// - IsAsciiWordChar: a double click in the one-line field (Edit::SelectWord): '_', ASCII
//   letters and digits; the same as the regular expressions' \w.
// - IsFindWordChar: the neighbours that keep a plain match from being a whole word: ASCII
//   letters and digits only, so "_" separates words there.
// IsAsciiWordChar is also what the tokenizer, the regular expressions' \b and the shader
// rewriting take for the characters of a name.
namespace WordRule {

constexpr bool IsAsciiAlnum(i32 cp) { return Ascii::IsAlnum(cp); }
constexpr bool IsFindWordChar(i32 cp) { return IsAsciiAlnum(cp); }
constexpr bool IsAsciiWordChar(i32 cp) { return cp == '_' || IsAsciiAlnum(cp); }
// A word character that is no digit: where the tokenizer's identifiers and the other
// readers' names may start.
constexpr bool IsAsciiWordStart(i32 cp) { return cp == '_' || Ascii::IsLetter(cp); }
constexpr bool IsWordChar(i32 cp) { return IsAsciiWordChar(cp) || cp >= 128; }

// Runs for word movement: word characters, blanks (below 33) and the others.
enum CharClass : i32 { kWordChar = 0, kBlankChar = 1, kOtherChar = 2 };
constexpr CharClass GetCharClass(i32 cp) { return IsWordChar(cp) ? kWordChar : cp < 33 ? kBlankChar : kOtherChar; }

}  // namespace WordRule
