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

// One line of `bytes` bytes for the long-line benchmarks: the shapes above (blanks, tabs,
// two- and three-byte characters) joined by blanks instead of line ends, cut at a character
// boundary at or below `bytes`.
inline std::string SourceLikeLine(size_t bytes) {
    std::string line;
    line.reserve(bytes + 64);
    const std::string block = SourceLikeText(6);
    while (line.size() < bytes) {
        for (char c : block)
            line += c == '\n' ? ' ' : c;
    }
    size_t end = bytes;
    while (end > 0 && (u8(line[end]) & 0xC0) == 0x80)
        --end;
    line.resize(end);
    return line;
}
