/*
 * Draws the code editor in a set of prepared states and compares the frames pixel by pixel: a
 * state drawn twice must come out identical, and each state after the first must differ from the
 * first. A table pairs a state's name with a function that puts an editor into it; the fixture's
 * Draw builds a new editor per call, so nothing carries over from one state to the next. The test
 * runs the table once per theme and copies the frames into a grid, which is saved as one picture.
 */
#include <gtest/gtest.h>

#include <string>

#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeEditTheme.h"
#include "Gui/GuiContext.h"
#include "Text/LanguageHighlighters.h"
#include "tests/Gui/GL/GuiGLFixture.h"

// The code editor in each of its drawn states (start, typing, a selection, a find match,
// brackets, a long line scrolled sideways, whitespace shown, marks and annotations, the
// overwrite and column carets), in the dark and the light theme, side by side in one
// picture per theme: "codeedit-gallery-dark.png" and "codeedit-gallery-light.png" under
// TESSARO_PICTURES. Comparing the pictures of two builds shows any change in drawing.

namespace {

// The window, the editor and one cell of the gallery share this size, so a frame is copied into
// its cell without scaling.
constexpr i32 kGalleryW = 360;
constexpr i32 kGalleryH = 150;
constexpr i32 kGalleryColumns = 3;

const char* const kGalleryText =
    "// Gallery of states\n"
    "int main(int argc, char** argv) {\n"
    "\tif (argc > 1)\treturn 2;  // tabs\n"
    "    const char* s = \"caf\xc3\xa9 \xe2\x82\xac text\";\n"
    "    return total(values[0], weights[1]);\n"
    "}\n";

struct GalleryState {
    const char* name;
    void (*set)(CodeEdit& edit);
};

void GalleryCaret(CodeEdit& edit, i32 line, i32 ch) {
    edit.SetCaret(TextPos::At(line, ch));
    edit.ClampCaret();
}

// The entry at index 0 is the picture the others are compared with, so the untouched editor has to
// stay first.
const GalleryState kGalleryStates[] = {
    {"start", [](CodeEdit&) {}},
    {"typing",
     [](CodeEdit& edit) {
         // Column 4 of "int main" is just before the m, so typing gives "int xyzmain".
         GalleryCaret(edit, 1, 4);
         for (u32 c : {'x', 'y', 'z'})
             edit.InsertChar(c);
     }},
    {"selection",
     [](CodeEdit& edit) {
         edit.SetSelection(TextPos::At(2, 3), TextPos::At(4, 10));
         GalleryCaret(edit, 4, 10);
     }},
    {"find",
     [](CodeEdit& edit) {
         FindRequest request;
         request.findText = String("values");
         edit.Find(request);
     }},
    {"brackets", [](CodeEdit& edit) { GalleryCaret(edit, 1, 8); }},
    {"sideways",
     [](CodeEdit& edit) {
         // Both columns lie within the long line, which has 30 times 15 = 450 characters.
         GalleryCaret(edit, 6, 180);
         GalleryCaret(edit, 6, 120);
     }},
    {"whitespace",
     [](CodeEdit& edit) {
         edit.SetShowWhitespace(true);
         GalleryCaret(edit, 2, 3);
     }},
    {"marks",
     [](CodeEdit& edit) {
         edit.ToggleMarkedLine(2);
         edit.ToggleMarkedLine(3);
         edit.SetLineFlag(3, false);
         edit.SetHighlightLine(4);
         edit.AddAnnotation(2, 6, String("note here"), 0);
         edit.AddAnnotation(4, 12, String("error"), -1);
         GalleryCaret(edit, 5, 1);
     }},
    {"carets",
     [](CodeEdit& edit) {
         edit.SetOverwrite(true);
         TextPos caret = TextPos::At(1, 5);
         caret.lineOffset = 2;
         edit.SetCaret(caret);
     }},
};

class CodeEditGalleryGLTest : public GuiGLTest {
protected:
    void SetUp() override {
        Open(kGalleryW, kGalleryH);
        LoadDefaultSkin();
    }

    // A fresh editor in a state, focused (so its caret shows), drawn twice: the first frame
    // takes the cell size from the font.
    Bitmap Draw(const GalleryState& state, i32 preset) {
        RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
        m_gui->GetRoot()->AddChild(edit.Get());
        edit->SetSize(kGalleryW, kGalleryH);
        edit->SetPosition(0, 0);
        CodeEditTheme theme;
        theme.FromPreset(preset);
        theme.Complete();
        edit->SetTheme(theme);
        edit->SetHighlighter(new CppHighlighter(), String("cpp"));
        String text(kGalleryText);
        for (i32 i = 0; i < 30; ++i)
            text.AppendCString("long_line(x) + ");
        edit->SetText(text);
        edit->SetFocus();
        RenderFrame(0xff000000u);
        state.set(*edit);
        Bitmap b = RenderFrame(0xff000000u);
        // Without this the next Draw would find the old editor still under the root; the RefPtr
        // keeps it alive until the return.
        m_gui->GetRoot()->RemoveChild(edit.Get());
        return b;
    }
};

TEST_F(CodeEditGalleryGLTest, EveryStateDrawsItsOwnPictureTheSameEachTime) {
    const struct {
        const char* name;
        i32 preset;
    } themes[] = {{"dark", CodeEditTheme::kPresetDark}, {"light", CodeEditTheme::kPresetLight}};
    const i32 count = i32(sizeof(kGalleryStates) / sizeof(kGalleryStates[0]));
    // Rounds up: 9 states give (9 + 2) / 3 = 3 rows, a tenth would give 4.
    const i32 rows = (count + kGalleryColumns - 1) / kGalleryColumns;
    for (const auto& theme : themes) {
        Bitmap gallery(kGalleryW * kGalleryColumns, kGalleryH * rows);
        for (i32 y = 0; y < gallery.Height(); ++y) {
            for (i32 x = 0; x < gallery.Width(); ++x)
                gallery.Row(y)[x] = 0xff000000u;
        }
        Bitmap start;
        for (i32 i = 0; i < count; ++i) {
            Bitmap b = Draw(kGalleryStates[i], theme.preset);
            Bitmap again = Draw(kGalleryStates[i], theme.preset);
            i32 differing = 0;
            for (i32 y = 0; y < b.Height(); ++y) {
                for (i32 x = 0; x < b.Width(); ++x)
                    differing += b.Row(y)[x] != again.Row(y)[x];
            }
            EXPECT_EQ(differing, 0) << theme.name << " " << kGalleryStates[i].name;
            if (i == 0) {
                start = b;
            } else {
                differing = 0;
                for (i32 y = 0; y < b.Height(); ++y) {
                    for (i32 x = 0; x < b.Width(); ++x)
                        differing += b.Row(y)[x] != start.Row(y)[x];
                }
                // A setter that changed nothing visible ends up here with a count of 0.
                EXPECT_GT(differing, 0) << theme.name << " " << kGalleryStates[i].name << " looks like the start";
            }
            // State 7 goes to column 1 of row 2, with its corner at 360, 300.
            const i32 left = (i % kGalleryColumns) * kGalleryW;
            const i32 top = (i / kGalleryColumns) * kGalleryH;
            for (i32 y = 0; y < b.Height(); ++y) {
                for (i32 x = 0; x < b.Width(); ++x)
                    gallery.Row(top + y)[left + x] = b.Row(y)[x];
            }
        }
        // EXPECT failures do not stop the loop, so the picture is saved for those too.
        SavePicture(gallery, (std::string("codeedit-gallery-") + theme.name).c_str());
    }
}

}  // namespace
