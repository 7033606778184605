/*
 * Splits one text into the sources of a vertex and a fragment stage. Characters are copied into
 * one of three buffers, switched at section lines, and the common buffer is then joined in front
 * of each stage's own, so common text placed late in the file still comes first.
 */
#include "Render/ShaderSource.h"

#include <string.h>

#include "Core/StringBuffer.h"

void ShaderSource::Split(const char* text, String& vertex, String& fragment) {
    StringBuffer sections[3];  // common, vertex, fragment
    StringBuffer* current = &sections[0];
    i32 n = 0;
    bool lineStart = false;  // at the start of a line that follows a copied line end
    const char* p = text ? text : "";
    while (*p) {
        if (lineStart) {
            lineStart = false;
            i32 section = -1;
            if (strncmp(p, "#common", 7) == 0)
                section = 0;
            else if (strncmp(p, "#vertex", 7) == 0)
                section = 1;
            else if (strncmp(p, "#fragment", 9) == 0)
                section = 2;
            if (section >= 0) {
                while (*p && *p != '\n' && *p != '\r')
                    ++p;
                if (*p == '\r' && p[1] == '\n')
                    p += 2;
                else if (*p)
                    ++p;
                n += 2;
                current = &sections[section];
                current->AppendFormat("#line %d\n", n);
                continue;
            }
            ++n;
        }
        char c = *p++;
        if (c == '\n' || c == '\r') {
            if (c == '\r' && *p == '\n')
                ++p;
            current->Append("\n", 1);
            lineStart = true;
        } else {
            current->Append(&c, 1);
        }
    }
    StringBuffer out;
    out.AppendView(sections[0].View());
    out.AppendView(sections[1].View());
    vertex = String(out.View());
    out.Clear();
    out.AppendView(sections[0].View());
    out.AppendView(sections[2].View());
    fragment = String(out.View());
}
