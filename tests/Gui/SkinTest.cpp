/*
 * Checks that a skin description is parsed into records, that bad input gives the right messages,
 * and that pictures are cut into bordered tiles on atlas pages. Most tests fill a temporary folder
 * through SkinDir, load a text from it into a Skin and then compare log lines, records or page
 * pixels. PicturePixel ties the two ends together: it fills the PNG files and later predicts what
 * a tile must hold. The last test loads the default skin from the embedded archive instead, which
 * has to be mounted first.
 */
#include "Gui/Skin.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Data/SkinData.h"
#include "IO/Vfs.h"
#include "tests/Render/LogCapture.h"
#include "tests/TestFiles.h"

namespace {

// Pixel word (0xAARRGGBB) of a test picture at (x, y): each 5 x 5 block gets its own
// colour, and the position inside the block shows in the low bits, so any misplaced or
// missing pixel changes the value.
u32 PicturePixel(i32 x, i32 y) { return 0xFF000000u | u32(x / 5 * 40) << 16 | u32(y / 5 * 40) << 8 | u32(x % 5 * 5 + y % 5); }

// A skin folder of its own under /tmp with the description and its files.
class SkinDir {
public:
    SkinDir() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/skintest-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_dir = made ? made : "/tmp";
    }
    // The files go first because rmdir removes only an empty directory. Skin.txt is listed once
    // per Load, so a later unlink of it may fail, which does no harm.
    ~SkinDir() {
        for (const std::string& f : m_files)
            unlink((m_dir + "/" + f).c_str());
        rmdir(m_dir.c_str());
    }
    // A copy would delete the same folder a second time, while the other object still uses it.
    SkinDir(const SkinDir&) = delete;
    SkinDir& operator=(const SkinDir&) = delete;

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    void Write(const std::string& name, const std::string& text) {
        TestFiles::WriteText(Path(name), text);
        // The name is kept without the folder; the destructor puts the two together again.
        m_files.push_back(name);
    }
    // A w x h PNG of PicturePixel.
    void WritePicture(const std::string& name, i32 w, i32 h) {
        // The cast comes first so that the whole product is computed in size_t.
        std::vector<unsigned char> rgba(size_t(w) * h * 4);
        for (i32 y = 0; y < h; ++y) {
            for (i32 x = 0; x < w; ++x) {
                u32 p = PicturePixel(x, y);
                unsigned char* o = &rgba[(size_t(y) * w + x) * 4];
                // PNG_FORMAT_RGBA wants the bytes in the order red, green, blue, alpha, whatever
                // the byte order of the machine. Pixel (7, 11) is 0xFF28500B and is stored as 28
                // 50 0B FF.
                o[0] = u8(p >> 16);
                o[1] = u8(p >> 8);
                o[2] = u8(p);
                o[3] = u8(p >> 24);
            }
        }
        // libpng's simplified API needs the structure zeroed and the version set before the call.
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(w);
        image.height = png_uint_32(h);
        image.format = PNG_FORMAT_RGBA;
        // A row stride of 0 lets libpng use the width of a packed row. The ASSERT needs a void
        // function and leaves just this helper, so the calling test runs on after a failure.
        ASSERT_TRUE(png_image_write_to_file(&image, Path(name).c_str(), 0, rgba.data(), 0, nullptr));
        m_files.push_back(name);
    }

    // Loads "Skin.txt" with the given text; the log lines it wrote go to log.
    bool Load(Skin& skin, const std::string& text, std::vector<std::string>* log = nullptr) {
        Write("Skin.txt", text);
        // Starts after the file is written, so it collects the lines of the load itself.
        LogCapture capture;
        bool ok = skin.Load(String::FromCString(Path("Skin.txt").c_str()));
        // Lines are appended, so a log that already holds some keeps them.
        if (log) {
            for (const String& line : capture.Lines())
                log->push_back(line.CStr());
        }
        return ok;
    }

private:
    std::string m_dir;
    std::vector<std::string> m_files;
};

// The lines that are the skin's own messages (the file system logs its own).
std::vector<std::string> SkinMessages(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& line : log) {
        // rfind with start 0 can match at the first character only, which makes it a "starts with"
        // test.
        if (line.rfind("Vfs:", 0) != 0)
            out.push_back(line);
    }
    return out;
}

// The suffix as the skin writes it, for tests that compare a whole message.
std::string At(i32 line, i32 column, const std::string& file) {
    return " at line " + std::to_string(line) + " (near column " + std::to_string(column) + ", file " + file + ")";
}

// ---- The language's messages ----

struct MessageCase {
    const char* what;
    const char* text;
    // The expected result of Load. Warnings alone leave it true, as with a missing image file; an
    // error makes it false.
    bool loads;
    // Each message line, without the position unless it is the position under test.
    std::vector<std::string> messages;
};

TEST(SkinTest, EveryMessageComesFromItsBadFileAndErrorsStopTheLoad) {
    // In the expected messages "{dir}" stands for the test's folder. An image without a source
    // still tries to open a file, so rows with "image b {}" expect that warning ahead of the
    // message they are about. Two fonts naming the same bad file give one warning, as the file is
    // tried once.
    const MessageCase cases[] = {
        {"keyword button at top level", "frame button {}\nbutton", false, {"Unexpected token"}},
        {"stray punctuation", "}", false, {"Unexpected token"}},
        {"string where a name goes", "frame \"f\" {}", false, {"Unexpected token"}},
        {"block never closed", "frame f { min_size 1 2", false, {"Unexpected token"}},
        {"attribute of another kind", "frame f { source \"a.png\" }", false, {"Unexpected token"}},
        {"string instead of a number", "frame f { min_size \"1\" 2 }", false, {"Unexpected token"}},
        {"float instead of an integer", "font f { spacing 1.5 }", false, {"Unexpected token"}},
        {"negative unsigned", "frame f { mask -1 }", false, {"Unexpected token"}},
        {"number where a boolean goes is fine, a name is not", "frame f { clip maybe }", false, {"Unexpected token"}},
        {"lexer error", "frame f { color 0x }", false, {"Unexpected token"}},
        {"newline in a string", "image i { source \"a\n\" }", false, {"Unexpected token"}},
        {"negative atlas", "atlas -5", false, {"positive integer expected"}},
        {"zero atlas", "atlas 0", false, {"positive integer expected"}},
        {"atlas beyond any page", "atlas 100000", false, {"integer overflow"}},
        {"mask past 32 bits", "frame f { mask 4294967296 }", false, {"integer overflow"}},
        {"literal past 64 bits", "frame f { color 0x1FFFFFFFFFFFFFFFF }", false, {"integer overflow"}},
        {"huge slice", "frame f { slice_x 5 2147483647 5 }", false, {"integer overflow"}},
        {"huge negative inset", "frame f { clip_ofs 0 0 0 -2147483648 }", false, {"integer overflow"}},
        {"huge min size", "frame f { min_size 100000 1 }", false, {"integer overflow"}},
        {"base defined later", "frame a : b {}\nframe b {}", false, {"Base def not found: b"}},
        {"base of another kind", "image b {}\nframe a : b {}", false,
         {"warning: failed to open image file ", "Base def not found: b"}},
        {"frame image not defined", "frame f { image nothing }", false, {"Image ref not found: nothing"}},
        {"frame secondary image not defined", "image a {}\nframe f { image a, nothing }", false,
         {"warning: failed to open image file ", "Image ref not found: nothing"}},
        {"icon image not defined", "icon i { image nothing }", false, {"Image ref not found: nothing"}},
        {"cursor image not defined", "cursor c { image nothing }", false, {"Image ref not found: nothing"}},
        {"image file not a PNG", "image i { source \"bad.png\" }", false,
         {"warning: failed to load image file {dir}/bad.png", "error: image is empty: {dir}/bad.png"}},
        {"image file missing", "image i { source \"missing.png\" }", true,
         {"warning: failed to open image file {dir}/missing.png"}},
        {"font file missing", "font f { source \"missing.fnt\" }", true,
         {"warning: failed to open font file {dir}/missing.fnt"}},
        {"font file not a font", "font f { source \"bad.fnt\" }\nfont g { source \"bad.fnt\" }", true,
         {"warning: failed to load font file {dir}/bad.fnt"}},
        {"redefinitions",
         "image i {}\nimage i {}\nframe f {}\nframe f {}\nfont s : s2 {}", false,
         {"warning: failed to open image file ", "warning: failed to open image file ", "warning: redefinition of image i",
          "warning: redefinition of frame f", "Base def not found: s2"}},
        {"redefinitions of the other kinds",
         "sound s {}\nsound s {}\ncursor c {}\ncursor c {}\nicon n {}\nicon n {}", true,
         {"warning: redefinition of sound s", "warning: redefinition of cursor c", "warning: redefinition of icon n"}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder and skin for each case, so that no definition or cached file carries over
        // to the next.
        SkinDir dir;
        dir.Write("bad.png", "not a picture");
        dir.Write("bad.fnt", "not a font");
        Skin skin;
        std::vector<std::string> log;
        EXPECT_EQ(dir.Load(skin, c.text, &log), c.loads);
        std::vector<std::string> got = SkinMessages(log);
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(got.size(), c.messages.size());
        for (size_t i = 0; i < got.size(); ++i) {
            std::string want = c.messages[i];
            // 5 is the length of "{dir}". Path("") ends in a slash, which is cut off because the
            // expected text brings its own.
            size_t d = want.find("{dir}");
            if (d != std::string::npos)
                want.replace(d, 5, dir.Path("").substr(0, dir.Path("").size() - 1));
            // Compares the start only; what follows is the position, whose presence the next check
            // covers.
            EXPECT_EQ(got[i].rfind(want, 0), 0u) << got[i] << "\nwanted it to start with " << want;
            EXPECT_NE(got[i].find(" at line "), std::string::npos) << got[i];
        }
    }
}

TEST(SkinTest, MessagesNameTheLineColumnAndFileOfTheOffendingToken) {
    SkinDir dir;
    Skin skin;
    std::vector<std::string> log;
    EXPECT_FALSE(dir.Load(skin, "// heading\nframe a {}\n  frame b : c {}\n", &log));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Base def not found: c" + At(3, 13, dir.Path("Skin.txt")));
}

TEST(SkinTest, MissingDescriptionFailsWithoutAMessageOfItsOwn) {
    Skin skin;
    LogCapture capture;
    // The folder does not exist, so any line logged may come from the file system alone.
    EXPECT_FALSE(skin.Load("/tmp/no-such-skin-folder/Skin.txt"));
    for (const String& line : capture.Lines())
        EXPECT_EQ(line.FindCString("Vfs:"), 0) << line.CStr();
}

// ---- Records: defaults, inheritance, colours ----

TEST(SkinTest, DefaultsInheritanceAndColourOrder) {
    SkinDir dir;
    dir.WritePicture("a.png", 15, 15);
    dir.WritePicture("b.png", 15, 15);
    Skin skin;
    std::vector<std::string> log;
    // One text covers all kinds of definition; each later one leans on the names before it, since
    // a base or an image has to be defined above its use.
    ASSERT_TRUE(dir.Load(skin,
                         "image a { source \"a.png\" hotspot 3 -4 }\n"
                         "image b { source \"b.png\" }\n"
                         "image a2 : a {}\n"
                         "frame plain { image a }\n"
                         "frame button {\n"
                         "  image a, b  min_size -3 4  slice_x 5 5 5  slice_y 4 6 +5\n"
                         "  wrap_middle yes  wrap_edges 1  hollow true  mask 0x0f0  clip 7\n"
                         "  clip_ofs 1 -2 3 -4  color 0xff102030\n"
                         "}\n"
                         "frame derived : button { color 0x80aabbcc  wrap_middle false  hollow no  clip 0 }\n"
                         "font button {}\n"
                         "font shadowed : button { color 0xff102030 color_shadow 0x01020304 shadow yes spacing -2 nofilter }\n"
                         "font child : shadowed { shadow no }\n"
                         "sound click { source \"snd/click.wav\" }\n"
                         "sound click2 : click {}\n"
                         "sound quiet {}\n"
                         "cursor arrow { image a2 }\n"
                         "icon i { image a }\n"
                         "icon j : i { color 0xff0000ff spacing 3 }\n",
                         &log));

    const Skin::ImageDef* a = skin.FindImage("a");
    const Skin::ImageDef* a2 = skin.FindImage("a2");
    ASSERT_TRUE(a && a2);
    EXPECT_EQ(a->hotspotX, 3);
    EXPECT_EQ(a->hotspotY, -4);
    EXPECT_EQ(a2->hotspotY, -4);
    // The derived image shares the bitmap object of its base instead of holding a copy.
    EXPECT_EQ(a2->bitmap.Get(), a->bitmap.Get());
    // The source is stored as a path joined to the folder of the description, and a derived image
    // inherits it in that form.
    EXPECT_EQ(std::string(a2->source.CStr()), dir.Path("a.png"));

    const Skin::FrameDef* plain = skin.FindFrame("plain");
    ASSERT_TRUE(plain);
    // Images are referred to by their index in order of definition: a is 0, b is 1 and a2 is 2. No
    // image is -1.
    EXPECT_EQ(plain->image, 0);
    EXPECT_EQ(plain->imageSecondary, -1);
    EXPECT_EQ(plain->minWidth, 0);
    EXPECT_EQ(plain->sliceX[1], 0);
    // One bit for each of the nine pieces, all set by default.
    EXPECT_EQ(plain->mask, 0x1ffu);
    EXPECT_EQ(plain->flags, Skin::kFrameDrawMiddle);
    EXPECT_EQ(plain->clipOffsets[3], 0);
    EXPECT_EQ(plain->color, 0xffffffffu);
    // Without slices each piece has no size, so none gets a tile, and page -1 marks that.
    for (const Skin::Piece& p : plain->pieces)
        EXPECT_EQ(p.page, -1);

    const Skin::FrameDef* button = skin.FindFrame("button");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->image, 0);
    EXPECT_EQ(button->imageSecondary, 1);
    EXPECT_EQ(button->minWidth, -3);
    EXPECT_EQ(button->minHeight, 4);
    EXPECT_EQ(button->sliceY[0], 4);
    // The text says "+5": a plus sign is accepted as well as a minus.
    EXPECT_EQ(button->sliceY[2], 5);
    EXPECT_EQ(button->mask, 0xf0u);
    // "clip 7" sets the flag, so a number other than 0 counts as true. "hollow true" works the
    // other way round and clears kFrameDrawMiddle, which is set by default.
    EXPECT_EQ(button->flags, Skin::kFrameWrapMiddle | Skin::kFrameWrapEdges | Skin::kFrameClip);
    EXPECT_EQ(button->clipOffsets[0], 1);
    EXPECT_EQ(button->clipOffsets[3], -4);
    // The text gives alpha, red, green, blue, but red and blue are stored swapped: 0xff102030
    // becomes 0xff302010, with alpha left in place.
    EXPECT_EQ(button->color, 0xff302010u);

    const Skin::FrameDef* derived = skin.FindFrame("derived");
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->imageSecondary, 1);
    EXPECT_EQ(derived->minWidth, -3);
    EXPECT_EQ(derived->mask, 0xf0u);
    // Wrapped edges come from the base. The frame itself turns off wrap_middle and clip, and
    // "hollow no" brings back the middle that the base had dropped.
    EXPECT_EQ(derived->flags, Skin::kFrameWrapEdges | Skin::kFrameDrawMiddle);
    EXPECT_EQ(derived->color, 0x80ccbbaau);

    // There is a frame called "button" too; names are kept apart by kind, so neither replaces the
    // other.
    const Skin::FontDef* font = skin.FindFont("button");
    const Skin::FontDef* shadowed = skin.FindFont("shadowed");
    const Skin::FontDef* child = skin.FindFont("child");
    ASSERT_TRUE(font && shadowed && child);
    EXPECT_EQ(font->color, 0xffffffffu);
    EXPECT_EQ(font->colorShadow, 0xff000000u);
    EXPECT_EQ(font->shadow, 0);
    EXPECT_EQ(font->spacing, 1);
    EXPECT_EQ(font->RendererFlags(), 0u);
    EXPECT_EQ(shadowed->color, 0xff302010u);
    EXPECT_EQ(shadowed->colorShadow, 0x01040302u);
    EXPECT_EQ(shadowed->shadow, 1);
    EXPECT_EQ(shadowed->spacing, -2);
    // The 2 comes from nofilter. The shadow is not part of these flags, as the child below has it
    // off and still returns 2.
    EXPECT_EQ(shadowed->RendererFlags(), 2u);
    EXPECT_EQ(child->shadow, 0);
    EXPECT_EQ(child->colorShadow, 0x01040302u);
    EXPECT_EQ(child->RendererFlags(), 2u);

    EXPECT_EQ(std::string(skin.GetSoundPath("click").CStr()), dir.Path("snd/click.wav"));
    EXPECT_EQ(std::string(skin.GetSoundPath("click2").CStr()), dir.Path("snd/click.wav"));
    // A sound without a source and a name never defined both give an empty path, so a caller can't
    // tell them apart by it.
    EXPECT_TRUE(skin.GetSoundPath("quiet").IsEmpty());
    EXPECT_TRUE(skin.GetSoundPath("nothing").IsEmpty());

    ASSERT_TRUE(skin.FindCursor("arrow"));
    // Index 2 is a2, the third image defined.
    EXPECT_EQ(skin.FindCursor("arrow")->image, 2);
    const Skin::IconDef* i = skin.FindIcon("i");
    const Skin::IconDef* j = skin.FindIcon("j");
    ASSERT_TRUE(i && j);
    EXPECT_EQ(i->color, 0xffffffffu);
    EXPECT_EQ(i->spacing, 1);
    // Swapped like the other colours: blue 0xff0000ff in the text is stored as 0xffff0000.
    EXPECT_EQ(j->color, 0xffff0000u);
    EXPECT_EQ(j->spacing, 3);
    EXPECT_EQ(j->image, i->image);

    EXPECT_EQ(skin.FindFrame("nothing"), nullptr);
    EXPECT_EQ(skin.FindIcon("nothing"), nullptr);
    EXPECT_EQ(skin.FindFont("nothing"), nullptr);
    EXPECT_EQ(skin.FindCursor("nothing"), nullptr);
}

TEST(SkinTest, KeywordsAreNamesAfterAKindAndTheLaterDefinitionWins) {
    SkinDir dir;
    // The two pictures differ in size, so the width read below tells which definition was kept.
    dir.WritePicture("a.png", 2, 3);
    dir.WritePicture("b.png", 4, 5);
    Skin skin;
    std::vector<std::string> log;
    ASSERT_TRUE(dir.Load(skin,
                         "image image { source \"a.png\" }\n"
                         "image image { source \"b.png\" }\n"
                         "frame button { image image color 1 }\n"
                         "frame font : button { }\n"
                         "font button {}\n",
                         &log));
    ASSERT_TRUE(skin.FindImage("image"));
    EXPECT_EQ(skin.FindImage("image")->bitmap->Width(), 4);
    // The second definition replaces the record under the same name and adds no new one.
    EXPECT_EQ(skin.Images().Count(), 1);
    ASSERT_TRUE(skin.FindFrame("font"));
    // Taken from the base frame: "color 1" has just the lowest blue bit set, and the swap moves it
    // to bit 16. The alpha is 0, as the number is taken as written.
    EXPECT_EQ(skin.FindFrame("font")->color, 0x00010000u);
    EXPECT_TRUE(skin.FindFont("button"));
}

// ---- Atlas ----

// Checks that the tile of piece p holds the w x h picture region at (sx, sy) and a
// one-pixel border repeating its edge.
void ExpectTile(const Skin& skin, const Skin::Piece& p, i32 sx, i32 sy, i32 w, i32 h) {
    // Checked first because the page number is used as an index below, and absent pieces have -1.
    ASSERT_GE(p.page, 0);
    ASSERT_EQ(p.w, w);
    ASSERT_EQ(p.h, h);
    const Bitmap& page = *skin.Page(p.page)->bitmap;
    // Runs from -1 to h inclusive, so the border is covered too. The piece's x and y point at the
    // picture part, inside the border.
    for (i32 y = -1; y <= h; ++y) {
        for (i32 x = -1; x <= w; ++x) {
            // Clamps to the nearest pixel of the region: with w = 5, x = -1 reads column 0 and x =
            // 5 reads column 4.
            i32 cx = x < 0 ? 0 : x >= w ? w - 1 : x;
            i32 cy = y < 0 ? 0 : y >= h ? h - 1 : y;
            ASSERT_EQ(page.Row(p.y + y)[p.x + x], PicturePixel(sx + cx, sy + cy)) << "at " << x << ", " << y;
        }
    }
}

TEST(SkinTest, FrameCutsNineBorderedTilesAndIconTakesItsImagePlusBorder) {
    SkinDir dir;
    dir.WritePicture("frame.png", 15, 15);
    dir.WritePicture("icon.png", 16, 16);
    Skin skin;
    std::vector<std::string> log;
    ASSERT_TRUE(dir.Load(skin,
                         "atlas 64\n"
                         "image f { source \"frame.png\" }\n"
                         "image i { source \"icon.png\" }\n"
                         "frame button { image f slice_x 5 5 5 slice_y 5 5 5 }\n"
                         "frame masked : button { mask 0b000010000 }\n"
                         "icon folder { image i }\n",
                         &log));
    EXPECT_TRUE(log.empty());
    // "atlas 64" sets the side of a page.
    EXPECT_EQ(skin.PageSize(), 64);
    EXPECT_EQ(skin.PageWidth(), 64);
    ASSERT_EQ(skin.PageCount(), 1);
    ASSERT_EQ(skin.Page(0)->bitmap->Width(), 64);
    // Nine 7 x 7 tiles, then one for the masked middle, then the icon's 18 x 18.
    EXPECT_EQ(skin.Page(0)->packer.GetFreeArea(), 64 * 64 - 10 * 49 - 18 * 18);

    const Skin::FrameDef* button = skin.FindFrame("button");
    ASSERT_TRUE(button);
    for (i32 piece = 0; piece < Skin::kPieceCount; ++piece) {
        SCOPED_TRACE(piece);
        // Pieces are numbered row by row from the top left. Piece 5 is column 2 of row 1, so its
        // region starts at (10, 5).
        ExpectTile(skin, button->pieces[piece], piece % 3 * 5, piece / 3 * 5, 5, 5);
        // This frame names a single image, and its joined pieces point at the same tiles; the free
        // area above shows that no others were taken.
        EXPECT_EQ(button->joinedPieces[piece].x, button->pieces[piece].x);
        EXPECT_EQ(button->joinedPieces[piece].page, 0);
    }
    const Skin::FrameDef* masked = skin.FindFrame("masked");
    ASSERT_TRUE(masked);
    // The mask 0b000010000 has just bit 4 set, the middle of the nine; masked-out pieces take no
    // room on the page.
    for (i32 piece = 0; piece < Skin::kPieceCount; ++piece)
        EXPECT_EQ(masked->pieces[piece].page, piece == Skin::kMiddle ? 0 : -1) << piece;

    const Skin::IconDef* icon = skin.FindIcon("folder");
    ASSERT_TRUE(icon);
    ExpectTile(skin, icon->piece, 0, 0, 16, 16);
    // Pixels nobody took keep the page's fill, opaque blue.
    EXPECT_EQ(skin.Page(0)->bitmap->GetPixel(63, 63, false), Skin::kPageFillColor);
}

TEST(SkinTest, AtlasOpensPagesAsNeededAndReportsTilesLargerThanAPage) {
    SkinDir dir;
    dir.WritePicture("small.png", 15, 15);
    dir.WritePicture("wide.png", 300, 15);
    {
        // Four 7 x 7 tiles fit a 16 x 16 page: nine need three pages.
        Skin skin;
        std::vector<std::string> log;
        ASSERT_TRUE(dir.Load(skin, "atlas 16 image s { source \"small.png\" } frame f { image s slice_x 5 5 5 slice_y 5 5 5 }",
                             &log));
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(skin.PageCount(), 3);
        const Skin::FrameDef* f = skin.FindFrame("f");
        ASSERT_TRUE(f);
        // Tiles are placed in piece order: 0 to 3 fill the first page, 4 to 7 the second, and 8
        // opens the third.
        EXPECT_EQ(f->pieces[0].page, 0);
        EXPECT_EQ(f->pieces[4].page, 1);
        EXPECT_EQ(f->pieces[8].page, 2);
        ExpectTile(skin, f->pieces[8], 10, 10, 5, 5);
    }
    {
        Skin skin;
        std::vector<std::string> log;
        ASSERT_TRUE(dir.Load(skin,
                             "atlas 256 image w { source \"wide.png\" }\n"
                             "frame f { image w, w slice_x 5 290 5 slice_y 5 5 5 }\n"
                             "frame after { image w slice_x 5 0 0 slice_y 5 0 0 }\n",
                             &log));
        ASSERT_EQ(log.size(), 1u);
        // With its border the tile would be 292 wide on a page of 256. The size is given here
        // without the border, and the load still succeeds.
        EXPECT_EQ(log[0], "Failed to allocate atlas tile (290 x 5)");
        const Skin::FrameDef* f = skin.FindFrame("f");
        ASSERT_TRUE(f);
        EXPECT_EQ(f->pieces[0].page, 0);
        // The first tile that fails ends the cutting of this frame. Piece 2 is just 5 x 5 and
        // would fit, yet it stays absent, and there is one message instead of several.
        for (i32 piece = 1; piece < Skin::kPieceCount; ++piece)
            EXPECT_EQ(f->pieces[piece].page, -1) << piece;
        ASSERT_TRUE(skin.FindFrame("after"));
        // A failed frame does not stop the ones after it from getting tiles.
        ExpectTile(skin, skin.FindFrame("after")->pieces[0], 0, 0, 5, 5);
    }
    {
        // One 7 x 7 tile per page: the eighth frame finds the page count at its bound.
        std::string text = "atlas 7 image s { source \"small.png\" }\n";
        for (i32 i = 0; i < 8; ++i)
            text += "frame f" + std::to_string(i) + " { image s slice_x 5 5 5 slice_y 5 5 5 }\n";
        Skin skin;
        std::vector<std::string> log;
        ASSERT_TRUE(dir.Load(skin, text, &log));
        // Seven frames of nine tiles take 63 pages, and the first piece of f7 takes the last one
        // allowed. Its second piece finds none left.
        EXPECT_EQ(skin.PageCount(), Skin::kMaxPages);
        ASSERT_EQ(log.size(), 1u);
        // The size is given with the border here: a 5 x 5 region takes 7 x 7.
        EXPECT_EQ(log[0], "Failed to allocate atlas tile (7 x 7)");
        EXPECT_EQ(skin.FindFrame("f7")->pieces[0].page, Skin::kMaxPages - 1);
        EXPECT_EQ(skin.FindFrame("f7")->pieces[1].page, -1);
    }
}

TEST(SkinTest, SlicesOutsideTheImageAreClippedOrAbsentNeverRead) {
    SkinDir dir;
    dir.WritePicture("small.png", 15, 15);
    Skin skin;
    std::vector<std::string> log;
    ASSERT_TRUE(dir.Load(skin,
                         "atlas 64 image s { source \"small.png\" }\n"
                         "frame big { image s slice_x 10 10 10 slice_y -5 12 65536 }\n"
                         "frame negative { image s slice_x -5 -5 -5 slice_y 5 5 5 }\n",
                         &log));
    EXPECT_TRUE(log.empty());
    const Skin::FrameDef* big = skin.FindFrame("big");
    ASSERT_TRUE(big);
    // The first row is skipped; the second starts at y 0 and is 12 high; the third lies
    // below the picture except for its first 3 rows.
    ExpectTile(skin, big->pieces[3], 0, 0, 10, 12);
    // The columns start at 0, 10 and 20 in a picture 15 wide. The second is cut from 10 to 5
    // pixels, and the third lies wholly outside and gets no tile.
    ExpectTile(skin, big->pieces[4], 10, 0, 5, 12);
    EXPECT_EQ(big->pieces[5].page, -1);
    ExpectTile(skin, big->pieces[6], 0, 12, 10, 3);
    EXPECT_EQ(big->pieces[0].page, -1);
    const Skin::FrameDef* negative = skin.FindFrame("negative");
    ASSERT_TRUE(negative);
    // The rows are valid here, but no column has a positive width, so nothing is left to cut.
    for (const Skin::Piece& p : negative->pieces)
        EXPECT_EQ(p.page, -1);
}

TEST(SkinTest, SharedImageFileLoadsOnceAndFinishReleasesCachesAndPages) {
    SkinDir dir;
    dir.WritePicture("shared.png", 15, 15);
    Skin skin;
    ASSERT_TRUE(dir.Load(skin,
                         "atlas 64 image a { source \"shared.png\" } image b { source \"./shared.png\" }\n"
                         "frame f { image a slice_x 5 5 5 slice_y 5 5 5 } frame g { image b slice_x 5 5 5 slice_y 5 5 5 }\n"));
    // "shared.png" and "./shared.png" count as the same file, so the cache key can't be the source
    // text as written.
    EXPECT_EQ(skin.CachedImageFileCount(), 1);
    ASSERT_TRUE(skin.FindImage("a") && skin.FindImage("b"));
    EXPECT_EQ(skin.FindImage("a")->bitmap.Get(), skin.FindImage("b")->bitmap.Get());
    // Drops the image file cache and the images' bitmaps but keeps the pages, so frames can still
    // be drawn from their tiles.
    skin.Finish(false);
    EXPECT_EQ(skin.CachedImageFileCount(), 0);
    EXPECT_EQ(skin.FindImage("a")->bitmap.Get(), nullptr);
    EXPECT_EQ(skin.PageCount(), 1);
    EXPECT_EQ(skin.FindFrame("g")->pieces[4].page, 0);
    // With true the pages go as well, and the page numbers still held in frames no longer lead to
    // one.
    skin.Finish(true);
    EXPECT_EQ(skin.PageCount(), 0);
}

// ---- The default skin from the embedded archive ----

void MountEmbeddedSkin() {
    // A function-local static is set up once per process, so the archive is mounted a single time
    // however often this is called. The result is kept, so a failed mount is reported to later
    // callers too.
    static bool mounted = Vfs::MountFromMemory(GetEmbeddedSkinArchive(), GetEmbeddedSkinArchiveSize(),
                                               String::FromCString(kEmbeddedSkinArchiveName), nullptr);
    ASSERT_TRUE(mounted);
}

TEST(SkinTest, DefaultSkinFromTheEmbeddedArchiveLoadsWithoutAMessage) {
    MountEmbeddedSkin();
    Skin skin;
    // Created after the mount, so messages from mounting don't count against the skin.
    LogCapture capture;
    ASSERT_TRUE(skin.Load(String::FromCString(kDefaultSkinPath)));
    // Any line at all fails the test, including those of the file system, which the other tests
    // filter out.
    for (const String& line : capture.Lines())
        ADD_FAILURE() << line.CStr();

    EXPECT_EQ(skin.PageSize(), 256);
    EXPECT_EQ(skin.PageCount(), 1);
    EXPECT_EQ(skin.Images().Count(), 16);
    EXPECT_EQ(skin.Frames().Count(), 15);
    EXPECT_EQ(skin.Fonts().Count(), 15);
    EXPECT_EQ(skin.Sounds().Count(), 6);
    EXPECT_EQ(skin.Icons().Count(), 5);
    // The fifteen fonts share two files, so each file is loaded once and reused.
    EXPECT_EQ(skin.CachedFontFileCount(), 2);
    // Frame pictures are 15 x 15 (cut 5/5/5), the shadow 23 x 23 with alpha, icons 16 x 16.
    for (const auto& e : skin.Images()) {
        ASSERT_TRUE(e.value.bitmap) << e.key.CStr();
        bool icon = e.key.StartsWithCString("filelist_");
        bool shadow = e.key.Equals(String("tiny_dialog_shadow"));
        i32 side = icon ? 16 : shadow ? 23 : 15;
        EXPECT_EQ(e.value.bitmap->Width(), side) << e.key.CStr();
        EXPECT_EQ(e.value.bitmap->Height(), side) << e.key.CStr();
        if (shadow) {
            EXPECT_TRUE(e.value.bitmap->HasTransparency());
        }
    }
    for (const auto& e : skin.Fonts())
        EXPECT_TRUE(e.value.font) << e.key.CStr();
    // The default skin defines its sounds without files, so they are known by name but have no
    // source.
    for (const auto& e : skin.Sounds())
        EXPECT_TRUE(e.value.source.IsEmpty()) << e.key.CStr();

    const Skin::FrameDef* button = skin.FindFrame("button");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->color, 0xfff8f0e8u);
    EXPECT_TRUE(button->Clip());
    for (i32 piece = 0; piece < Skin::kPieceCount; ++piece) {
        EXPECT_EQ(button->pieces[piece].w, 5);
        EXPECT_EQ(button->joinedPieces[piece].page, 0);
        // Folds x and y into one number, which is unique as long as y stays below 1000; a page is
        // 256 high. Both sets lie on page 0, so different numbers mean different tiles.
        EXPECT_NE(button->joinedPieces[piece].x * 1000 + button->joinedPieces[piece].y,
                  button->pieces[piece].x * 1000 + button->pieces[piece].y);
    }
    const Skin::FrameDef* shadow = skin.FindFrame("dialog_shadow");
    ASSERT_TRUE(shadow);
    EXPECT_FALSE(shadow->DrawMiddle());
    // A hollow frame doesn't draw its middle, yet the tile is still cut. Leaving a piece out of
    // the atlas is what the mask does.
    EXPECT_EQ(shadow->pieces[Skin::kMiddle].w, 11);
    EXPECT_EQ(shadow->clipOffsets[0], -4);
    EXPECT_EQ(skin.FindFrame("scrollbar_slider_over")->color, 0xffffffffu);
    for (const auto& e : skin.Icons()) {
        EXPECT_EQ(e.value.piece.w, 16) << e.key.CStr();
        EXPECT_EQ(e.value.piece.page, 0) << e.key.CStr();
        EXPECT_EQ(e.value.spacing, 3) << e.key.CStr();
    }
    EXPECT_EQ(skin.FindFont("listbox_item_selected")->color, 0xffffffffu);
    EXPECT_EQ(skin.FindFont("tooltip")->color, 0xff000000u);
    // Fonts that use the same file share one font object; code_edit uses the other of the two
    // files.
    EXPECT_EQ(skin.FindFont("button")->font.Get(), skin.FindFont("label")->font.Get());
    EXPECT_NE(skin.FindFont("code_edit")->font.Get(), skin.FindFont("label")->font.Get());
}

}  // namespace
