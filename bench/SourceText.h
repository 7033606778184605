#pragma once

#include <string>

#include "Core/Types.h"

// Source-like text for the code editor's benchmarks: lines of six shapes (indented code, a
// comment, an empty line, a string with two- and three-byte characters, tabs), about 40
// bytes each, every one ending in LF.
inline std::string SourceLikeText(i32 lines) {
    static const char* const kShapes[] = {
        "    for (int index = 0; index < count; ++index) {",
        "        total += values[index] * weights[index];  // sum",
        "    }  // end of the loop over values",
        "",
        "static const char* kName = \"caf\xc3\xa9 \xe2\x82\xac and more text\";",
        "\tif (x > 0)\treturn compute(x, y, z) + offset;",
    };
    std::string text;
    text.reserve(size_t(lines) * 40);
    for (i32 i = 0; i < lines; ++i) {
        text += kShapes[i % 6];
        text += '\n';
    }
    return text;
}
