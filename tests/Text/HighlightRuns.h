#pragma once

#include <string>
#include <vector>

#include "Text/SyntaxHighlighter.h"

// Classes of a line as one character per byte, aligned under the text in a table:
//   . default  ! invalid  c comment  p punct  i ident  k keyword  s string  n number
//   K keyword2  d directive  f function  T keyword3  D dirkeyword  g global function
inline char ClassLetter(u32 k) {
    static const char kLetters[] = ".!cpiksnKdfTDg*";
    return k < 15 ? kLetters[k] : '?';
}

// Runs lines through the highlighter from the start of a text, each line from the state
// and end class the line before left, as the editor does.
inline std::vector<std::string> HighlightLines(SyntaxHighlighter& h, const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    SyntaxLineState state;
    u32 endClass = 0;
    for (const std::string& line : lines) {
        std::vector<u8> classes(line.size() + 1);
        h.HighlightLine(state, endClass, line.data(), i32(line.size()), classes.data());
        std::string runs;
        for (size_t i = 0; i < line.size(); ++i)
            runs += ClassLetter(classes[i]);
        out.push_back(runs);
        state = h.GetState();
        endClass = h.PendingClass();
    }
    return out;
}
