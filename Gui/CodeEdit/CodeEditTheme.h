#pragma once

#include "Core/String.h"
#include "Core/Types.h"

class Stream;
class Tokenizer;

// The colour scheme of a code editor: one colour and one flag byte per syntax colour class
// (SyntaxHighlighter.h), and the background, selected-text, selection and current-line
// colours. A colour is four bytes red, green, blue, alpha held in a u32 (red lowest); a
// class colour with alpha 0 is undefined and Complete fills it from its parent class. Flag
// bit 0 draws the class bold.
//
// The text form (Write, Read) names every class 0-13 and the four extra colours with
// values written 0xAARRGGBB; "//" comments are skipped. Read starts from a cleared record
// and returns false at the first token it cannot take (a lexer error, a key that is not a
// name, an unknown key, a value of the wrong kind), keeping the fields read before it.
struct CodeEditTheme {
    static constexpr i32 kClassCount = 15;
    // Classes the text form holds; the last class (selected text) is derived.
    static constexpr i32 kStoredClasses = 14;
    static constexpr i32 kPresetCount = 12;
    // The editor application's two theme choices.
    static constexpr i32 kPresetLight = 0;
    static constexpr i32 kPresetDark = 4;

    String name;
    u32 colours[kClassCount];
    u32 background;
    u32 sel_text;
    u32 sel_bg;
    u32 line_bg;
    u8 flags[kClassCount];

    CodeEditTheme() { Clear(); }

    void Clear();
    // A cleared record for an index outside 0 .. kPresetCount-1.
    void FromPreset(i32 index);
    // What a widget does with a theme it is given: undefined classes take their parent's
    // colour and flags, and the selected-text class takes sel_text.
    void Complete();

    // One write of the whole text; true when the stream took all of it.
    bool Write(Stream& stream) const;
    // False, leaving the record untouched, when the stream cannot be read.
    bool Read(Stream& stream);
    // Reads one token; an integer of at most 32 bits is taken as 0xAARRGGBB.
    static bool ReadColour(Tokenizer& tokenizer, u32& colour);

    bool Equals(const CodeEditTheme& o) const;
};

// 0xAARRGGBB <-> the byte order red, green, blue, alpha.
inline u32 ThemeColourFromArgb(u32 argb) {
    return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}
inline u32 ThemeColourToArgb(u32 rgba) { return ThemeColourFromArgb(rgba); }
