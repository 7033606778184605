/*
 * Runs the shader splitter over a table of short texts and compares both outputs, one for the
 * vertex and one for the fragment stage. Text outside the two sections is shared and goes to both.
 */
#include <gtest/gtest.h>

#include "Render/ShaderSource.h"

namespace {

struct SplitCase {
    const char* name;
    const char* text;
    const char* vertex;
    const char* fragment;
};

// "#line N" names the section line itself, so that the next line carries its number in the file.
const SplitCase kSplitCases[] = {
    {"sections on lines 3 and 5", "a\nb\n#vertex\nc\n#fragment\nd\ne",  //
     "a\nb\n#line 3\nc\n", "a\nb\n#line 5\nd\ne"},
    {"CR LF and CR line ends count once", "a\r\nb\r#vertex\r\nc\r\n#fragment\rd",  //
     "a\nb\n#line 3\nc\n", "a\nb\n#line 5\nd"},
    {"a section line right after another is text", "x\n#vertex\n#fragment\ny",  //
     "x\n#line 2\n#fragment\ny", "x\n"},
    {"no section lines: the whole text for both", "void main() {}\n", "void main() {}\n", "void main() {}\n"},
    {"other directives are text of their section", "#version 110\n#vertex\n#define A 1\n#fragment\n#ifdef A\n",
     "#version 110\n#line 2\n#define A 1\n", "#version 110\n#line 4\n#ifdef A\n"},
    {"the first line is never a section line", "#vertex\nv\n", "#vertex\nv\n", "#vertex\nv\n"},
    {"longer words with the same start match, the rest of the line goes", "c\n#vertexShader main\nv\n#fragments!\nf\n",
     "c\n#line 2\nv\n", "c\n#line 4\nf\n"},
    {"#common returns to the shared part", "\n#vertex\nv\n#common\nshared\n#fragment\nf\n",
     "\n#line 4\nshared\n#line 2\nv\n", "\n#line 4\nshared\n#line 6\nf\n"},
    {"a section line at the end without a line end still switches", "a\n#fragment", "a\n", "a\n#line 2\n"},
};

TEST(ShaderSourceTest, SplitsSectionsWithLineDirectives) {
    for (const SplitCase& c : kSplitCases) {
        String vertex;
        String fragment;
        ShaderSource::Split(c.text, vertex, fragment);
        EXPECT_STREQ(vertex.CStr(), c.vertex) << c.name;
        EXPECT_STREQ(fragment.CStr(), c.fragment) << c.name;
    }
}

}  // namespace
