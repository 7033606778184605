/*
 * Checks the skin archive embedded in the program: its description text, the files that text
 * names, the images and the fonts. The fixture mounts the archive afresh for each test and walks
 * the description with OutlineSkin, which gathers names, file paths and faults without failing the
 * test itself. The tests then work from that outline: the first reports the faults and missing
 * names, the others look up image and font paths in it and read those files from the archive.
 * Image checks look at single pixels, 32-bit values with alpha in the top byte.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Data/SkinData.h"
#include "IO/MemoryStream.h"
#include "IO/Vfs.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/BitmapFont.h"
#include "Image/PngRead.h"
#include "Text/Token.h"
#include "Text/Tokenizer.h"

namespace {

const std::string kSkinDir = "Gui/Skin.default/";

// Skin keywords by their token numbers.
constexpr i32 kAtlas = 160, kSound = 161, kFrame = 162, kImage = 164, kCursor = 165, kFont = 166, kSource = 168,
              kIcon = 185;

// What a walk over the skin description found: the names of each kind of definition in
// order, the files named by "source", and every fault.
struct SkinOutline {
    std::map<i32, std::vector<std::string>> names;
    // An image without a "source" of its own gets no entry, and a second "source" in the same
    // block replaces the first.
    std::map<std::string, std::string> imageFiles;  // image name -> path
    std::vector<std::string> fontFiles;
    std::vector<std::string> faults;

    // A name counts only within its own kind: "button" is looked up both as a frame and as a font,
    // and one does not stand in for the other.
    bool Has(i32 kind, const std::string& name) const {
        auto it = names.find(kind);
        if (it == names.end())
            return false;
        for (const std::string& n : it->second) {
            if (n == name)
                return true;
        }
        return false;
    }
};

// The line is that of the token passed in, so a message points to where the walk noticed the
// fault, which can be well after the start of the definition.
std::string Where(const Token& t) { return " at line " + std::to_string(t.Line()); }

// Walks the statements: a base must be a definition of the same kind read before, and
// an image named by a frame or an icon must be defined before it.
SkinOutline OutlineSkin(const std::string& text) {
    SkinOutline out;
    MemoryStream stream(text.data(), i32(text.size()));
    Tokenizer tok(Tokenizer::kModeSkin);
    if (!tok.SetSource(&stream, "Skin.txt")) {
        out.faults.push_back("tokenizer refused the stream");
        return out;
    }
    Token t;
    for (;;) {
        // Each pass reads one statement. After a fault that leaves the position known, such as a
        // bad atlas size, the walk goes on; after one that loses the position it ends, and later
        // definitions are then missing from the outline.
        i32 type = tok.Next(t);
        if (type == TokenType::kEnd)
            break;
        if (type == TokenType::kError) {
            // The null test matters: appending a null pointer to a std::string is undefined.
            out.faults.push_back(std::string("error token: ") + (t.Message() ? t.Message() : "?") + Where(t));
            break;
        }
        if (type == kAtlas) {
            // An atlas has neither name nor block, just its size, so the statement is over after
            // this one token.
            if (tok.Next(t) != TokenType::kInteger || t.Value() == 0)
                out.faults.push_back("atlas needs a positive size" + Where(t));
            continue;
        }
        if (type != kImage && type != kFrame && type != kFont && type != kSound && type != kCursor && type != kIcon) {
            out.faults.push_back(std::string("unexpected ") + t.Text() + Where(t));
            break;
        }
        i32 kind = type;
        tok.Next(t);
        if (!t.IsIdentifierOrKeyword()) {
            out.faults.push_back("definition without a name" + Where(t));
            break;
        }
        // Copied now, because t is reused for the tokens that follow.
        std::string name = t.Text();
        // For "a : b {" this reads the colon, then b, then the brace; for "a {" it reads the brace
        // at once. On both paths t ends up holding the token that must be the opening brace.
        if (tok.Next(t) == TokenType::kColon) {
            tok.Next(t);
            if (!out.Has(kind, t.Text()))
                out.faults.push_back("base " + std::string(t.Text()) + " of " + name + " not defined before" + Where(t));
            tok.Next(t);
        }
        if (t.Type() != TokenType::kOpenBrace) {
            out.faults.push_back("no block after " + name + Where(t));
            break;
        }
        // The first closing brace ends the block; nested blocks are not followed.
        for (i32 inner = tok.Next(t); inner != TokenType::kCloseBrace; inner = tok.Next(t)) {
            if (inner == TokenType::kEnd || inner == TokenType::kError) {
                out.faults.push_back("block of " + name + " not closed" + Where(t));
                // A break would leave just the inner loop. The unfinished definition is not
                // entered in names.
                return out;
            }
            if (inner == kSource) {
                // For kinds other than image and font the path is read past and not kept, so the
                // archive test would report such a file as unexpected.
                if (tok.Next(t) != TokenType::kString) {
                    out.faults.push_back("source of " + name + " is not a string" + Where(t));
                } else if (kind == kImage) {
                    out.imageFiles[name] = t.Text();
                } else if (kind == kFont) {
                    out.fontFiles.push_back(t.Text());
                }
            } else if (inner == kImage && (kind == kFrame || kind == kIcon)) {
                // Reads a comma-separated list. For "a, b" it checks a, peeks at the comma and
                // consumes it, checks b, and leaves the token after b for the loop around it.
                do {
                    tok.Next(t);
                    if (!out.Has(kImage, t.Text()))
                        out.faults.push_back("image " + std::string(t.Text()) + " of " + name + " not defined before" +
                                             Where(t));
                } while (tok.Peek(t) == TokenType::kComma && tok.Consume());
            }
        }
        // Entered only after the block has closed, so a definition that names itself as its base
        // is a fault.
        out.names[kind].push_back(name);
    }
    return out;
}

bool ReadEntry(const std::string& path, Array<u8>& bytes) {
    RefPtr<Stream> s(Vfs::OpenFileFromArchive(String(path.c_str())));
    // The null test comes first, so a file that cannot be opened gives false and is not
    // dereferenced.
    return s && Stream::ReadAll(*s, bytes, 0, 1 << 24);
}

// Relative luminance of an sRGB colour (bytes r, g, b), and the contrast of two.
double Luminance(u32 rgb) {
    double sum = 0;
    const double weight[3] = {0.2126, 0.7152, 0.0722};
    for (i32 i = 0; i < 3; ++i) {
        // Red sits in bits 16 to 23, so the shifts are 16, 8 and 0. For 0xD0D0D0 each c is 208 /
        // 255 = 0.816, which the curve turns into about 0.631; the weights add up to 1, so the sum
        // is 0.631 too.
        double c = ((rgb >> (16 - 8 * i)) & 0xFF) / 255.0;
        sum += weight[i] * (c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

double Contrast(u32 a, u32 b) {
    double la = Luminance(a), lb = Luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and the result
    // runs from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
    return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

// The skin archive mounted as the program mounts it; the skin description outlined.
class SkinDataTest : public testing::Test {
protected:
    void SetUp() override {
        // Shutdown comes first so that nothing an earlier test left behind carries over. If an
        // ASSERT here fails, googletest skips the test body but still calls TearDown.
        Vfs::Shutdown();
        Vfs::Init();
        ASSERT_TRUE(Vfs::MountFromMemory(GetEmbeddedSkinArchive(), GetEmbeddedSkinArchiveSize(),
                                         kEmbeddedSkinArchiveName, nullptr));
        Array<u8> text;
        ASSERT_TRUE(ReadEntry(kDefaultSkinPath, text));
        skin = OutlineSkin(std::string(reinterpret_cast<const char*>(text.Data()), size_t(text.Count())));
    }
    void TearDown() override { Vfs::Shutdown(); }

    bool LoadImage(const std::string& name, Bitmap& bitmap) {
        Array<u8> bytes;
        // Paths in the outline are relative to the skin directory. operator[] adds an empty path
        // for a name the outline lacks, so a check on the size of imageFiles has to come before
        // the loads.
        if (!ReadEntry(kSkinDir + skin.imageFiles[name], bytes))
            return false;
        MemoryStream s(bytes.Data(), bytes.Count());
        return ReadPng(s, bitmap);
    }

    SkinOutline skin;
};

TEST_F(SkinDataTest, SkinDescriptionReadsCleanAndDefinesEveryNameTheWidgetsUse) {
    // Reported one by one without stopping, so the full list shows. A fault that cut the walk
    // short can also cause missing names below.
    for (const std::string& fault : skin.faults)
        ADD_FAILURE() << fault;
    const struct {
        i32 kind;
        std::vector<std::string> names;
    } kUsed[] = {
        {kFrame,
         {"button", "button_over", "button_pushed", "button_disabled", "edit", "tooltip", "dialog_shadow",
          "dialog_title", "dialog_title_inactive", "dialog_body", "scrollbar_background", "scrollbar_slider",
          "scrollbar_slider_over", "progressbar", "progressbar_progress"}},
        {kFont,
         {"code_edit", "button", "button_over", "button_pushed", "button_disabled", "label", "edit", "tooltip",
          "listbox_item", "listbox_item_odd", "listbox_item_over", "listbox_item_selected", "progressbar",
          "dialog_title", "dialog_title_inactive"}},
        {kIcon, {"filelist_drive", "filelist_special", "filelist_file", "filelist_folder", "filelist_parent"}},
        {kSound,
         {"button_enter", "button_exit", "button_push", "button_release", "button_click", "button_click_disabled"}},
    };
    for (const auto& used : kUsed) {
        for (const std::string& name : used.names)
            EXPECT_TRUE(skin.Has(used.kind, name)) << "kind " << used.kind << " lacks " << name;
    }
    // An image added to the skin needs this count and the kImages table further down changed
    // together.
    EXPECT_EQ(skin.imageFiles.size(), 16u);
    EXPECT_EQ(skin.fontFiles.size(), 2u);
}

TEST_F(SkinDataTest, ArchiveHoldsExactlyTheNamedFilesAndTheFontLicence) {
    std::set<std::string> expected = {kDefaultSkinPath, kSkinDir + "Fonts/LICENSE-DejaVu.txt"};
    for (const auto& image : skin.imageFiles)
        expected.insert(kSkinDir + image.second);
    for (const std::string& font : skin.fontFiles)
        expected.insert(kSkinDir + font);
    std::set<std::string> listed;
    // The listing has to reach into subdirectories, since the licence sits in Fonts/. Comparing
    // whole sets catches a file that nothing names as well as a named file that is absent.
    Array<String> files = Vfs::FindFiles(String((kSkinDir + "*").c_str()), true);
    for (const String& f : files)
        listed.insert(f.CStr());
    EXPECT_EQ(listed, expected);
    for (const std::string& name : expected) {
        // Being listed does not prove that the content can be read, so each file is opened as
        // well.
        Array<u8> bytes;
        EXPECT_TRUE(ReadEntry(name, bytes)) << name;
        EXPECT_GT(bytes.Count(), 0) << name;
    }
}

TEST_F(SkinDataTest, ImagesDecodeAtTheSizesTheirFramesCut) {
    const struct {
        const char* name;
        i32 side;
        bool roundCorners;  // frames: transparent-edged corners, or square for joined edges
    } kImages[] = {
        {"blue_button", 15, true},         {"blue_button_pushed", 15, true}, {"blue_button_over", 15, true},
        {"blue_button_disabled", 15, true}, {"tiny_button", 15, true},        {"tiny_button_s", 15, false},
        {"tiny_button_over", 15, true},    {"tiny_button_over_s", 15, false}, {"tiny_edit", 15, true},
        {"tiny_edit_s", 15, false},        {"tiny_dialog_shadow", 23, true}, {"filelist_drive", 16, true},
        {"filelist_special", 16, true},    {"filelist_file", 16, true},      {"filelist_folder", 16, true},
        {"filelist_parent", 16, true},
    };
    // Stops here when the skin has gained or lost an image without a matching change to the table.
    ASSERT_EQ(sizeof(kImages) / sizeof(kImages[0]), skin.imageFiles.size());
    for (const auto& c : kImages) {
        SCOPED_TRACE(c.name);
        Bitmap b;
        ASSERT_TRUE(LoadImage(c.name, b));
        EXPECT_EQ(b.Width(), c.side);
        EXPECT_EQ(b.Height(), c.side);
        // The shift leaves alpha. For side 15 the middle is row 7, column 7.
        u32 corner = b.Row(0)[0] >> 24, centre = b.Row(c.side / 2)[c.side / 2] >> 24;
        if (c.side == 15) {
            // A frame's middle piece is stretched over the widget: it must be opaque.
            EXPECT_EQ(centre, 255u);
            if (c.roundCorners)
                EXPECT_LT(corner, 128u);
            else
                EXPECT_EQ(corner, 255u);
        } else {
            // The shadow (side 23) and the icons (side 16) need a fully transparent corner;
            // roundCorners is not looked at for them.
            EXPECT_EQ(corner, 0u);
        }
    }
}

TEST_F(SkinDataTest, ShadowFadesOutwardsAndIconsStandOnTransparency) {
    Bitmap shadow;
    ASSERT_TRUE(LoadImage("tiny_dialog_shadow", shadow));
    // Along the middle row: rising from transparent at the edge to opaque under the dialog.
    u32 previous = 0;
    for (i32 x = 0; x <= 11; ++x) {
        BitmapPixel p = shadow.Row(11)[x];
        // The shadow must be pure black, with the fade in alpha alone. Neighbours of equal alpha
        // pass, a drop does not.
        EXPECT_EQ(p & 0xFFFFFF, 0u) << x;
        EXPECT_GE(p >> 24, previous) << x;
        previous = p >> 24;
    }
    EXPECT_LT(shadow.Row(11)[0] >> 24, 32u);
    // After the loop this is the alpha at x = 11, the middle of the 23 pixels.
    EXPECT_EQ(previous, 255u);

    for (const char* name : {"filelist_drive", "filelist_special", "filelist_file", "filelist_folder", "filelist_parent"}) {
        Bitmap icon;
        ASSERT_TRUE(LoadImage(name, icon)) << name;
        i32 opaque = 0, clear = 0;
        for (i32 y = 0; y < icon.Height(); ++y) {
            for (i32 x = 0; x < icon.Width(); ++x) {
                u32 a = icon.Row(y)[x] >> 24;
                // The comparison adds 1 or 0. Partly transparent edge pixels count for neither
                // side, so the two limits need not add up to the 256 pixels of a 16 by 16 icon.
                opaque += a == 255;
                clear += a == 0;
            }
        }
        EXPECT_GT(opaque, 60) << name;
        EXPECT_GT(clear, 40) << name;
    }
}

TEST_F(SkinDataTest, StatesDifferAndTextReadsOnEveryFrame) {
    // Pictures of different states of one widget must not be the same picture.
    const std::vector<std::vector<std::string>> kStateSets = {
        {"blue_button", "blue_button_over", "blue_button_pushed", "blue_button_disabled"},
        {"tiny_button", "tiny_button_over", "tiny_edit", "blue_button_disabled"},
    };
    for (const auto& states : kStateSets) {
        std::set<u32> centres;
        for (const std::string& name : states) {
            Bitmap b;
            ASSERT_TRUE(LoadImage(name, b)) << name;
            // Row 7, column 7 is the middle of a 15 by 15 frame. The set merges equal colours, so
            // its size falls below the number of states once two middles match; a difference in
            // the border alone does not pass.
            centres.insert(b.Row(7)[7] & 0xFFFFFF);
        }
        EXPECT_EQ(centres.size(), states.size()) << states[0];
    }

    // The skin's text colours against the middle of the frame they are drawn on (the
    // frame's own tint left out: it is near white).
    const struct {
        const char* image;
        u32 text;
        double minimum;
    } kText[] = {
        {"tiny_button", 0xD0D0D0, 4.5},       // button
        {"tiny_button", 0xFFFFFF, 4.5},       // button, pointer over; dialog title
        {"tiny_button_over", 0xFFFFFF, 4.5},  // labels on a dialog body
        {"tiny_edit", 0x000000, 7.0},         // edit field, tooltip
        {"tiny_edit", 0x101010, 7.0},         // pushed button
        {"blue_button_disabled", 0xFFFFFF, 3.0},  // disabled button: readable, plainly dimmer
        {"blue_button", 0xFFFFFF, 4.5},
        {"blue_button_over", 0xFFFFFF, 3.0},
        {"blue_button_pushed", 0xFFFFFF, 4.5},
    };
    for (const auto& c : kText) {
        Bitmap b;
        ASSERT_TRUE(LoadImage(c.image, b)) << c.image;
        // For white text, a minimum of 4.5 allows a background luminance up to 1.05 / 4.5 - 0.05 =
        // 0.183, and 3.0 allows up to 0.30. For black text, 7.0 asks for at least 7 * 0.05 - 0.05
        // = 0.30. Making a frame lighter therefore helps one kind of text and hurts the other.
        EXPECT_GE(Contrast(b.Row(7)[7] & 0xFFFFFF, c.text), c.minimum) << c.image << " with " << std::hex << c.text;
    }
}

TEST_F(SkinDataTest, FontsAreMonospacedOnePageWithWholePixelMetrics) {
    ASSERT_EQ(skin.fontFiles.size(), 2u);
    for (const std::string& file : skin.fontFiles) {
        SCOPED_TRACE(file);
        Array<u8> bytes;
        ASSERT_TRUE(ReadEntry(kSkinDir + file, bytes));
        MemoryStream s(bytes.Data(), bytes.Count());
        BitmapFont font;
        ASSERT_TRUE(font.Read(s));
        i32 first = 0, last = 0;
        ASSERT_TRUE(font.GetCodeRange(first, last));
        EXPECT_EQ(first, 32);
        EXPECT_EQ(last, 383);
        // 383 - 32 + 1 = 352, so the range has no gaps.
        EXPECT_EQ(font.GetGlyphCount(), 352);
        EXPECT_EQ(font.GetPageCount(), 1);
        EXPECT_EQ(font.GetLineHeight(), 16);
        EXPECT_EQ(font.GetFlags() & (BitmapFont::kDistanceField | BitmapFont::kColor), 0u);
        const Bitmap* page = font.GetPage(0);
        ASSERT_NE(page, nullptr);

        // The first glyph sets the measure; the loop demands exactly the same advance from the
        // rest, which is what makes the font monospaced.
        f32 advance = font.FindGlyph(first)->advance;
        EXPECT_GE(advance, 6.0f);
        for (i32 cp = first; cp <= last; ++cp) {
            const BitmapFontGlyph* g = font.FindGlyph(cp);
            ASSERT_NE(g, nullptr) << cp;
            EXPECT_EQ(g->advance, advance) << cp;
            // A value such as 2.5 differs from its floor, 2, and fails; negative whole values
            // pass.
            for (f32 m : {g->xOffset, g->yOffset, g->xOffset2, g->extra})
                EXPECT_EQ(m, floorf(m)) << cp;
            // A negative page marks a glyph without a picture, such as a blank, so there is no box
            // to fit into the line.
            if (g->page < 0)
                continue;
            EXPECT_EQ(g->page, 0) << cp;
            EXPECT_GE(g->yOffset, 0.0f) << cp;
            // 16 is the line height checked above; a glyph reaching further down would run into
            // the next line.
            EXPECT_LE(g->yOffset + f32(g->h), 16.0f) << cp;
        }
        // Letters, digits and marks of every block in the range have ink; blanks have none.
        for (i32 cp : {i32('A'), i32('g'), i32('W'), i32('0'), i32('~'), i32('@'), 0xE9, 0xDF, 0x141, 0x153, 0x17E}) {
            // 0xE9 and 0xDF are Latin-1 letters; 0x141, 0x153 and 0x17E come from Latin
            // Extended-A, at the upper end of the range.
            const BitmapFontGlyph* g = font.FindGlyph(cp);
            EXPECT_EQ(g->page, 0) << cp;
            EXPECT_GT(g->w * g->h, 4) << cp;
        }
        for (i32 cp : {i32(' '), 0xA0})
            EXPECT_EQ(font.FindGlyph(cp)->page, -1) << cp;
        // Descenders go below capitals: the glyphs share one baseline.
        const BitmapFontGlyph* capital = font.FindGlyph('H');
        const BitmapFontGlyph* descender = font.FindGlyph('p');
        // yOffset counts downwards from the top of the line, so yOffset + h is a glyph's lower
        // edge.
        EXPECT_GT(descender->yOffset + descender->h, capital->yOffset + capital->h);
    }
}

}  // namespace
