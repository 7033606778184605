#pragma once

#include "Core/String.h"

// Shader source files hold both stages of a program: lines before the first section line
// are common to both, "#vertex" and "#fragment" open the stage sections and "#common"
// returns to the common one (each recognised by its first 7, 7 or 9 characters, at the
// start of a line that follows a line copied as text; the first line of a file never
// is one). Each section line becomes a "#line N" directive, N being the section line's
// own number, so that compiler messages carry the file's line numbers.
namespace ShaderSource {
// vertex = common + vertex sections, fragment = common + fragment sections, with every
// line end (LF, CR or CR LF) written as LF.
void Split(const char* text, String& vertex, String& fragment);
}  // namespace ShaderSource
