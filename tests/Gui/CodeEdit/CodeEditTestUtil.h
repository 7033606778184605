#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/RefCounted.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "tests/Text/StdString.h"

inline RefPtr<CodeEdit> MakeEdit(const char* text = "") {
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(String(text));
    return edit;
}

inline TextPos Pos(i32 line, i32 ch) {
    TextPos p;
    p.line = line;
    p.ch = ch;
    return p;
}

// The selected text, as the clipboard gets it ("<refused>" when its memory could not be had,
// "<unterminated>" when a NUL does not follow it).
inline std::string SelectedText(const CodeEdit& edit) {
    String text;
    if (!edit.GetSelectedText(&text))
        return "<refused>";
    return text.CStr()[text.Length()] == 0 ? Str(text) : std::string("<unterminated>");
}

// The text with LF between lines, whatever the widget's line end.
inline std::string Lines(const CodeEdit& edit) {
    std::string out;
    for (i32 i = 0; i < edit.GetLineCount(); ++i) {
        if (i > 0)
            out += '\n';
        out += Str(edit.GetLine(i));
    }
    return out;
}
