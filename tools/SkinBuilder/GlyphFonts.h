#pragma once

#include "Core/String.h"
#include "Core/Types.h"
#include "Image/BitmapFont.h"

// The skin's glyph fonts, rasterised from a monospaced outline font: code points
// kFirst..kLast on one coverage page (white, alpha = coverage), a kLineHeight-pixel line,
// whole-pixel metrics, and one advance for every glyph, so that text columns line up.
// Glyph images are cut to the line, and two blank pixels part neighbours on the page so
// that padded, filtered quads never pick up another glyph.
namespace GlyphFonts {

constexpr i32 kFirst = 32;
constexpr i32 kLast = 383;
constexpr i32 kLineHeight = 16;
constexpr i32 kPixelSize = 13;
constexpr i32 kPageWidth = 256;
// The extra advance the text renderer puts after every glyph: the skin fonts' default
// spacing and the program's own font spacing. The stored advance leaves it out, so that
// drawn text keeps the outline font's own pitch.
constexpr i32 kRendererSpacing = 1;

enum class Hinting {
    // Vertical fitting only: softer shapes, for labels and buttons.
    kLight,
    // The outline's own full fitting: crisper stems, for the code editor.
    kFull,
};

// False, with *error set, when the outline font cannot be read or a glyph fails.
bool Rasterise(const String& fontPath, Hinting hinting, BitmapFont& out, String* error);

}  // namespace GlyphFonts
