/*
 * Builds, completes, saves and loads editor colour schemes. A theme starts cleared and is filled
 * either from a row of the built-in table by FromPreset or from text by Read; Complete then gives
 * undefined classes the look of their parents. The table and the text hold colours as 0xAARRGGBB
 * while the fields keep red in the lowest byte, so colours are converted on the way in and out.
 * Write puts out the same keys that Read looks up, so the two have to change together.
 */
#include "Gui/CodeEdit/CodeEditTheme.h"

#include <stdio.h>
#include <string.h>

#include "Core/StringBuffer.h"
#include "Text/SyntaxHighlighter.h"
#include "IO/Stream.h"
#include "Text/Tokenizer.h"

namespace {

// Colours as 0xAARRGGBB; 0 = undefined.
struct Preset {
    const char* name;
    u32 background, selText, selBg, lineBg;
    // An entry left 0 has alpha 0 and stays undefined until Complete fills it.
    u32 classes[CodeEditTheme::kStoredClasses];
    u32 boldMask;  // bit n: class n is bold
};

// The mask is 0x28, so FromPreset sets the flag of classes 3 and 5 but not of 4, as (0x28 >> 4) &
// 1 is 0.
constexpr u32 kBold3And5 = (1u << 3) | (1u << 5);
constexpr u32 kBold5 = 1u << 5;

// Rows are picked by position. kPresetLight is 0 and kPresetDark is 4, so a row inserted ahead of
// them or a new order changes which theme those constants give.
const Preset kPresets[CodeEditTheme::kPresetCount] = {
    {"Default", 0xffffffff, 0x00000000, 0xffadd6ff, 0x10000000,
     {0xff000000, 0xffff0000, 0xff008000, 0xff000000, 0xff000098, 0xff2020e0, 0xff008000, 0xff8020c0, 0, 0, 0, 0, 0, 0},
     0},
    {"DOS", 0xff000080, 0xff000080, 0xffc0c0c0, 0x20ffff7f,
     {0xffffff00, 0xffff0000, 0xffc0c0c0, 0xffffff00, 0xffffff00, 0xffffffff, 0xff00ffff, 0xffff00ff, 0, 0, 0, 0, 0, 0},
     0},
    {"Web", 0xff3f3f3f, 0x00000000, 0xff545454, 0x10c0c0c0,
     {0xffdfaf8f, 0xffff0000, 0xff7f9f7f, 0xffdcdccc, 0xffdfaf8f, 0xfff0dfaf, 0xffcc9393, 0xffdcdccc, 0, 0, 0, 0, 0, 0},
     0},
    {"Dark", 0xff181840, 0x00000000, 0xff404060, 0x10e7e7bf,
     {0xffc0c0e0, 0xffff0000, 0xff80a0e0, 0xffffffff, 0xffc0c0e0, 0xfff0ffff, 0xff6080ff, 0xff93b3d3, 0xfff0ffff,
      0xff8893aa, 0xff8484c7, 0, 0, 0xff8484c7},
     0},
    {"Nicey", 0xff2e2e30, 0x00000000, 0xff606060, 0x10d1d1cf,
     {0xffdfaf8f, 0xffff0000, 0xffcd9a8a, 0xffd2d2d2, 0xffb2a08b, 0xff97b593, 0xff629988, 0xffa4c8cb, 0xffbad0b7,
      0xffb89e96, 0xffddcfac, 0, 0, 0xffddcfac},
     0},
    {"Classic", 0xffffffff, 0x00000000, 0xffc0c0c0, 0xffe8e8ff,
     {0xff000000, 0xffff0000, 0xff008000, 0xff000080, 0xff000000, 0xff0000ff, 0xff808080, 0xffff8000, 0xff8000ff,
      0xff804000, 0xff2966b5, 0, 0, 0xff2966b5},
     kBold3And5},
    {"Lagoon", 0xff0a242e, 0x00000000, 0xff0c7076, 0x10f2dbd1,
     {0xff13c883, 0xffff0000, 0xff858585, 0xffcdcdcd, 0xff13c883, 0xffd8ca55, 0xff12dc01, 0xff2c7fed, 0xffc3ab65,
      0xff9f4b4b, 0xff1499aa, 0, 0, 0xff1499aa},
     kBold3And5},
    {"Harbour", 0xff272727, 0x00000000, 0xff256176, 0x10d8d8d8,
     {0xffd1cbaa, 0xffff0000, 0xff858585, 0xffcdcdcd, 0xffd1cbaa, 0xffd8ca55, 0xff12dc01, 0xff2c7fed, 0xffc3ab65,
      0xff9f4b4b, 0xffdc9b52, 0, 0, 0xffdc9b52},
     kBold3And5},
    {"Daylight", 0xffffffff, 0xffffffff, 0xff3390ff, 0x08000000,
     {0xff24292e, 0xffff0000, 0xff6a737d, 0xff24292e, 0xff24292e, 0xffd73a49, 0xff032f62, 0xff005cc5, 0xffd73a49,
      0xff000000, 0xff005cc5, 0xff005cc5, 0, 0xff6f42c1},
     0},
    {"Daylight bold", 0xffffffff, 0xffffffff, 0xff3390ff, 0x08000000,
     {0xff24292e, 0xffff0000, 0xff6a737d, 0xff24292e, 0xff24292e, 0xffd73a49, 0xff032f62, 0xff005cc5, 0xffd73a49,
      0xff000000, 0xff005cc5, 0xff005cc5, 0, 0xff6f42c1},
     kBold5},
    {"", 0xff051217, 0xffffffff, 0xff3390ff, 0x08ffffff,
     {0xffb8cee3, 0xffff0000, 0xff7a8591, 0xff728eaa, 0xffb8cee3, 0xffdb6772, 0xff4591e8, 0xff50d0bc, 0xffdd7781,
      0xffcbcbcb, 0xffe2a449, 0xff95b6dd, 0xffeb6e7a, 0xffcccca3},
     0},
    {"", 0xff051217, 0xffffffff, 0xff3390ff, 0x08ffffff,
     {0xffb8cee3, 0xffff0000, 0xff7a8591, 0xff728eaa, 0xffb8cee3, 0xffdb6772, 0xff4591e8, 0xff50d0bc, 0xffdd7781,
      0xffcbcbcb, 0xffe2a449, 0xff95b6dd, 0xffeb6e7a, 0xffcccca3},
     kBold5},
};

// (class, parent) in the order Complete visits them; a parent may have been filled by an
// earlier pair. The invalid class has no parent.
const u8 kParents[][2] = {{2, 0}, {3, 0},  {4, 0},  {5, 0}, {6, 0},  {7, 0},
                          {8, 5}, {11, 5}, {12, 5}, {9, 2}, {10, 4}, {13, 10}};

// A keyword or string literal counts as a name; anything else that is not an identifier fails.
bool NextName(Tokenizer& tokenizer, Token& token) {
    tokenizer.Next(token);
    // Has to come before the type test, so that a quoted name such as the one Write puts out is
    // accepted.
    token.KeywordOrLiteralToIdentifier();
    return token.Type() == TokenType::kIdentifier;
}

}  // namespace

void CodeEditTheme::Clear() {
    name.Clear();
    // Zero colours have alpha 0, which Complete takes as undefined.
    memset(colours, 0, sizeof(colours));
    background = sel_text = sel_bg = line_bg = 0;
    memset(flags, 0, sizeof(flags));
}

void CodeEditTheme::FromPreset(i32 index) {
    // Clearing first gives an index out of range an empty theme, and resets the selected-text
    // class, which the loop below does not reach.
    Clear();
    if (index < 0 || index >= kPresetCount)
        return;
    const Preset& p = kPresets[index];
    name = p.name;
    background = ThemeColourFromArgb(p.background);
    sel_text = ThemeColourFromArgb(p.selText);
    sel_bg = ThemeColourFromArgb(p.selBg);
    line_bg = ThemeColourFromArgb(p.lineBg);
    for (i32 i = 0; i < kStoredClasses; ++i) {
        colours[i] = ThemeColourFromArgb(p.classes[i]);
        flags[i] = u8((p.boldMask >> i) & 1);
    }
}

// Goes through kParents once, so a parent must be settled before its child. The Default preset
// leaves classes 8 to 13 undefined: 10 takes 0xff000098 from 4, and 13 then takes it from 10.
// Flags travel with the colour: in Classic the undefined classes 11 and 12 become bold like 5,
// while 8 has its own colour and stays plain.
void CodeEditTheme::Complete() {
    for (const u8* pair : kParents) {
        // Alpha is the top byte. A translucent colour counts as defined, but a flag set on a class
        // without a colour is replaced by the parent's.
        if ((colours[pair[0]] >> 24) == 0) {
            colours[pair[0]] = colours[pair[1]];
            flags[pair[0]] = flags[pair[1]];
        }
    }
    colours[SyntaxClass::kSelected] = sel_text;
}

bool CodeEditTheme::Write(Stream& stream) const {
    StringBuffer text;
    text.Append("name \"");
    // Escaping keeps a quote inside the name from ending the quoted text early.
    text.AppendString(name.Escape());
    text.Append("\"\n\n// syntax: color flags\n");
    // An undefined class goes out as 0x00000000 and is still undefined after Read. In a completed
    // theme the inherited colours are written as the class's own.
    for (i32 i = 0; i < kStoredClasses; ++i)
        text.AppendFormat("%s 0x%08x %d\n", SyntaxColorClassName(u32(i)), ThemeColourToArgb(colours[i]), flags[i]);
    text.Append("\n// extra: color\n");
    text.AppendFormat("background 0x%08x\n", ThemeColourToArgb(background));
    text.AppendFormat("sel_text 0x%08x\n", ThemeColourToArgb(sel_text));
    text.AppendFormat("sel_bg 0x%08x\n", ThemeColourToArgb(sel_bg));
    text.AppendFormat("line_bg 0x%08x\n", ThemeColourToArgb(line_bg));
    u32 done = 0;
    stream.Write(text.Data(), u32(text.Length()), &done);
    // A short write counts as failure, though part of the text may already be in the stream.
    return done == u32(text.Length());
}

bool CodeEditTheme::ReadColour(Tokenizer& tokenizer, u32& colour) {
    Token token;
    // The range is tested before the cast to u32, which would cut 0x1FFFFFFFF down to 0xFFFFFFFF.
    // On failure the caller's colour keeps its value.
    if (tokenizer.Next(token) != TokenType::kInteger || token.Value() > 0xFFFFFFFFu)
        return false;
    colour = ThemeColourFromArgb(u32(token.Value()));
    return true;
}

bool CodeEditTheme::Read(Stream& stream) {
    Tokenizer tokenizer(Tokenizer::kModeCondition);
    if (!tokenizer.SetSource(&stream, String("theme")))
        return false;
    Clear();
    Token key;
    for (;;) {
        i32 type = tokenizer.Next(key);
        // The text may end only between entries; an end inside one fails the type test of the
        // awaited value. Entries may come in any order or be absent, and a repeated key overwrites
        // the earlier value.
        if (type == TokenType::kEnd)
            return true;
        if (type == TokenType::kError)
            return false;
        key.KeywordOrLiteralToIdentifier();
        if (key.Type() != TokenType::kIdentifier)
            return false;
        const char* k = key.Text();
        if (strcmp(k, "name") == 0) {
            Token value;
            if (!NextName(tokenizer, value))
                return false;
            name = String::FromChars(value.Text(), i32(value.TextLength()));
            continue;
        }
        u32* extra = strcmp(k, "background") == 0 ? &background
                     : strcmp(k, "sel_text") == 0 ? &sel_text
                     : strcmp(k, "sel_bg") == 0   ? &sel_bg
                     : strcmp(k, "line_bg") == 0  ? &line_bg
                                                  : nullptr;
        if (extra) {
            if (!ReadColour(tokenizer, *extra))
                return false;
            continue;
        }
        i32 cls = -1;
        for (i32 i = 0; i < kStoredClasses; ++i) {
            if (strcmp(k, SyntaxColorClassName(u32(i))) == 0) {
                cls = i;
                break;
            }
        }
        // The colour is stored before the flag is read, so an entry without its flag number
        // returns false with the new colour already in place.
        if (cls < 0 || !ReadColour(tokenizer, colours[cls]))
            return false;
        Token flag;
        if (tokenizer.Next(flag) != TokenType::kInteger)
            return false;
        flags[cls] = u8(flag.Value() & 0xFF);
    }
}

// The selected-text class is compared too, so a theme and its completed copy are equal only if
// Complete had nothing to change.
bool CodeEditTheme::Equals(const CodeEditTheme& o) const {
    return name.Equals(o.name) && memcmp(colours, o.colours, sizeof(colours)) == 0 && background == o.background &&
           sel_text == o.sel_text && sel_bg == o.sel_bg && line_bg == o.line_bg &&
           memcmp(flags, o.flags, sizeof(flags)) == 0;
}
