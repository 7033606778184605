// Skin::Load: the reader of the skin description language and the cutting of images into
// the atlas pages.
//
// Sections: messages and values; definitions by kind; statements; atlas; file caches.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "Core/Log.h"
#include "Gui/Skin.h"
#include "IO/BufferedStream.h"
#include "IO/Path.h"
#include "IO/Vfs.h"
#include "Image/Color.h"
#include "Image/PngRead.h"
#include "Text/Token.h"
#include "Text/Tokenizer.h"

namespace {

// Token numbers of the tokenizer's skin mode.
namespace SkinToken {
// The numbers must equal what the tokenizer returns in skin mode. One keyword can serve in two
// places: kImage opens an image definition as a statement and names an image inside a frame,
// cursor or icon.
constexpr i32 kAtlas = 160;
constexpr i32 kSound = 161;
constexpr i32 kFrame = 162;
constexpr i32 kImage = 164;
constexpr i32 kCursor = 165;
constexpr i32 kFont = 166;
constexpr i32 kSource = 168;
constexpr i32 kMinSize = 169;
constexpr i32 kSliceX = 170;
constexpr i32 kSliceY = 171;
constexpr i32 kYes = 172;
constexpr i32 kNo = 173;
constexpr i32 kWrapMiddle = 174;
constexpr i32 kWrapEdges = 175;
constexpr i32 kHollow = 176;
constexpr i32 kMask = 177;
constexpr i32 kClip = 178;
constexpr i32 kClipOfs = 179;
constexpr i32 kColor = 180;
constexpr i32 kColorShadow = 181;
constexpr i32 kShadow = 182;
constexpr i32 kHotspot = 183;
constexpr i32 kSpacing = 184;
constexpr i32 kIcon = 185;
constexpr i32 kNofilter = 186;
}  // namespace SkinToken

// Shared by the skin text itself and by the image and font files it names.
constexpr i32 kReadBufferSize = 8192;
// Largest total of atlas page pixels one skin may hold (256 MiB of pixels).
constexpr i64 kMaxAtlasPixels = i64(1) << 26;

}  // namespace

// ---- Messages and values ----

class Skin::Reader {
public:
    Reader(Skin& skin) : m_skin(skin), m_tokenizer(Tokenizer::kModeSkin) {}

    // Must succeed before ReadStatements, which has no other source of tokens.
    bool Begin(Stream* stream, const String& name) { return m_tokenizer.SetSource(stream, name); }
    bool ReadStatements();

private:
    // Logs the message with the position of the token t.
    void Message(const Token& t, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Returns false so that a reader can log and give up in one return statement.
    bool Unexpected(const Token& t) {
        Message(t, "Unexpected token");
        return false;
    }

    // Next moves m_token on, while Peek fills only m_peek. After a Peek, m_token is therefore
    // still the last token taken, and messages can point at it.
    i32 Next() { return m_tokenizer.Next(m_token); }
    i32 Peek() { return m_tokenizer.Peek(m_peek); }

    // A token of another type is consumed too; that does no harm, since a false here ends the
    // whole reading.
    bool Expect(i32 type) { return Next() == type || Unexpected(m_token); }
    // An identifier or a keyword taken as a plain name.
    bool ReadName(String& out);
    // [+|-] literal within lo..hi; a "-" where lo > 0 is "positive integer expected".
    bool ReadInteger(i64 lo, i64 hi, i64& out);
    bool ReadInt(i32 lo, i32 hi, i32& out);
    bool ReadInts(i32* out, i32 count, i32 limit);
    bool ReadUnsigned(u32& out);
    // The number in the text has red and blue in the opposite order from the stored colour, hence
    // the swap. On failure out keeps its value, so a colour copied from a base is not disturbed.
    bool ReadColor(u32& out) {
        u32 v = 0;
        if (!ReadUnsigned(v))
            return false;
        out = Image::SwapRedBlue(v);
        return true;
    }
    bool ReadBool(bool& out);
    bool ReadString(String& out);
    // An image name that must be defined already; its index.
    bool ReadImageRef(i32& index);

    // The name, an optional ": base" and the opening brace; the record starts as the
    // base's copy or default.
    template <class Def>
    bool ReadHeader(const HashMap<String, Def>& map, String& name, Def& def);
    // Stores def under name, warning of a redefinition at the name's token.
    template <class Def>
    i32 Store(HashMap<String, Def>& map, const String& name, const Token& at, const char* kind, Def& def);

    // A whole definition of the given kind: the header, the fields up to the closing brace
    // (readField(type, def) reads the values of the field that type starts; false, having
    // said why, ends the definition), then finish(def), which may refuse it, and the record
    // stored under its name.
    template <class Def, class ReadField, class Finish>
    bool ReadDefinition(HashMap<String, Def>& map, const char* kind, ReadField&& readField, Finish&& finish) {
        // def is a local record until Store. A definition that fails half way leaves the map as it
        // was, and a redefinition can still read the old record as its base.
        String name;
        Def def;
        if (!ReadHeader(map, name, def))
            return false;
        // The end of the text needs no case of its own: the field readers refuse it as an unknown
        // field, so a missing closing brace ends in "Unexpected token" and not in an endless loop.
        for (i32 type = Next(); type != TokenType::kCloseBrace; type = Next()) {
            if (!readField(type, def))
                return false;
        }
        // finish runs after the last field, so the fields may come in any order: a frame may give
        // its slices before its image.
        if (!finish(def))
            return false;
        // By now m_token is the closing brace, so the redefinition warning uses the saved name
        // token.
        Store(map, name, m_nameToken, kind, def);
        return true;
    }
    // Warns of a file of the given kind that did not open or load; the definition stays.
    void ReportFileLoad(FileLoad result, const char* kind, const String& source) {
        // The position reported is that of the closing brace, because files are loaded in finish.
        // kLoaded logs nothing.
        if (result == FileLoad::kNotOpened)
            Message(m_token, "warning: failed to open %s file %s", kind, source.CStr());
        else if (result == FileLoad::kFailed)
            Message(m_token, "warning: failed to load %s file %s", kind, source.CStr());
    }

    // A path of the file joined to the skin's directory; empty stays empty.
    String ResolvePath(const String& source) const {
        // Without this test an empty source would turn into the directory itself and be opened as
        // a file.
        if (source.IsEmpty())
            return source;
        Path path(m_skin.m_baseDir);
        path.Join(source);
        return path.GetString();
    }

    bool ReadImage();
    bool ReadFrame();
    bool ReadFont();
    bool ReadSound();
    bool ReadCursor();
    bool ReadIcon();

    // Held by reference: the skin must outlive the reader. Definitions go straight into its maps
    // as they are read.
    Skin& m_skin;
    Tokenizer m_tokenizer;
    Token m_token;
    Token m_peek;
    // A copy of the name's token, taken in ReadHeader, since m_token is overwritten by each later
    // Next.
    Token m_nameToken;
};

void Skin::Reader::Message(const Token& t, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off; vsnprintf ends the buffer with a zero in either
    // case.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Log::Printf("%s at line %d (near column %d, file %s)", text, i32(t.Line()), i32(t.Column()), t.Source().CStr());
}

// Keywords are accepted, so an image may itself be called "image" or "font". On success m_token is
// still the name, which ReadHeader and the "not found" messages rely on.
bool Skin::Reader::ReadName(String& out) {
    Next();
    if (!m_token.IsIdentifierOrKeyword())
        return Unexpected(m_token);
    out = String::FromChars(m_token.Text(), i32(m_token.TextLength()));
    return true;
}

// Reads an optional sign and a literal as separate tokens, then checks the range in 64 bits. out
// is written only on success. The bounds may not exceed the 32-bit magnitude tested below.
bool Skin::Reader::ReadInteger(i64 lo, i64 hi, i64& out) {
    i32 type = Next();
    bool negative = false;
    if (type == TokenType::kPlus || type == TokenType::kMinus) {
        // Refused at the sign, before the number is read: "atlas -5" is reported at the "-".
        if (type == TokenType::kMinus && lo > 0) {
            Message(m_token, "positive integer expected");
            return false;
        }
        negative = type == TokenType::kMinus;
        type = Next();
    }
    // A literal too large for the tokenizer arrives as an error token and is told apart by its
    // message text, so this string must stay equal to the tokenizer's. Other error tokens fall
    // through to "Unexpected token".
    if (type == TokenType::kError && m_token.Message() && strcmp(m_token.Message(), "integer overflow") == 0) {
        Message(m_token, "integer overflow");
        return false;
    }
    if (type != TokenType::kInteger)
        return Unexpected(m_token);
    u64 magnitude = m_token.Value();
    // Every range here lies within +-2^32, so a larger literal overflows whatever the sign.
    if (magnitude > 0xFFFFFFFFull) {
        Message(m_token, "integer overflow");
        return false;
    }
    // The magnitude is at most 4294967295 here, so neither the cast nor the negation can overflow
    // an i64.
    i64 value = negative ? -i64(magnitude) : i64(magnitude);
    // Only ranges that start above zero get this message. For "atlas 0" the range starts at 1, so
    // 0 ends here, while a value above hi is reported as an overflow below.
    if (value < lo && lo > 0 && !negative) {
        Message(m_token, "positive integer expected");
        return false;
    }
    if (value < lo || value > hi) {
        Message(m_token, "integer overflow");
        return false;
    }
    out = value;
    return true;
}

// The bounds are i32 themselves, so the narrowing of an accepted value loses nothing.
bool Skin::Reader::ReadInt(i32 lo, i32 hi, i32& out) {
    i64 v = 0;
    if (!ReadInteger(lo, hi, v))
        return false;
    out = i32(v);
    return true;
}

// Reads count numbers that follow each other without separators, as in "8 16 8", each within
// -limit..limit. On failure the earlier elements are already overwritten, which is harmless only
// because the callers drop the record.
bool Skin::Reader::ReadInts(i32* out, i32 count, i32 limit) {
    for (i32 i = 0; i < count; ++i) {
        if (!ReadInt(-limit, limit, out[i]))
            return false;
    }
    return true;
}

bool Skin::Reader::ReadUnsigned(u32& out) {
    // ReadInteger refuses a sign up front only when lo is above zero. With lo at 0 it would take
    // "-0" and call "-5" an overflow, so a minus is caught here and reported as unexpected. A plus
    // still passes.
    i32 type = Peek();
    if (type == TokenType::kMinus) {
        Next();
        return Unexpected(m_token);
    }
    i64 v = 0;
    if (!ReadInteger(0, 0xFFFFFFFFll, v))
        return false;
    out = u32(v);
    return true;
}

// Takes yes, no or an integer, of which every non-zero value, -1 included, is true. The first
// token is only peeked at, so that ReadInteger can still read it with its sign.
bool Skin::Reader::ReadBool(bool& out) {
    i32 type = Peek();
    if (type == SkinToken::kYes || type == SkinToken::kNo) {
        Next();
        out = type == SkinToken::kYes;
        return true;
    }
    i64 v = 0;
    if (!ReadInteger(-2147483648ll, 2147483647ll, v))
        return false;
    out = v != 0;
    return true;
}

bool Skin::Reader::ReadString(String& out) {
    if (Next() != TokenType::kString)
        return Unexpected(m_token);
    out = String::FromChars(m_token.Text(), i32(m_token.TextLength()));
    return true;
}

// Looks the name up among the images stored so far, so an image must be defined above its first
// use. The result is an index that frames, cursors and icons keep, so an entry of m_images must
// not change its place; a redefinition replaces the value at the same index.
bool Skin::Reader::ReadImageRef(i32& index) {
    String name;
    if (!ReadName(name))
        return false;
    index = m_skin.m_images.Find(name);
    if (index < 0) {
        Message(m_token, "Image ref not found: %s", name.CStr());
        return false;
    }
    return true;
}

// The base is searched in the map of the same kind. Since the new record is not stored yet, "frame
// a : a {" is valid when a exists: it starts from the old a and then replaces it.
template <class Def>
bool Skin::Reader::ReadHeader(const HashMap<String, Def>& map, String& name, Def& def) {
    if (!ReadName(name))
        return false;
    // Saved before the base is read, as ReadName would overwrite m_token with the base's name.
    m_nameToken = m_token;
    if (Peek() == TokenType::kColon) {
        Next();
        String base;
        if (!ReadName(base))
            return false;
        i32 i = map.Find(base);
        if (i < 0) {
            Message(m_token, "Base def not found: %s", base.CStr());
            return false;
        }
        // Copies the whole record, including what its finish step produced: resolved paths, shared
        // bitmaps or fonts, and cut pieces. Each finish below has to tell such inherited results
        // from new ones.
        def = map.ValueAt(i);
    }
    return Expect(TokenType::kOpenBrace);
}

template <class Def>
i32 Skin::Reader::Store(HashMap<String, Def>& map, const String& name, const Token& at, const char* kind, Def& def) {
    // An existing name keeps its index and gets the new value, so records that refer to it by
    // index see the replacement.
    HashInsertResult r = map.FindOrInsert(name);
    if (!r.inserted)
        Message(at, "warning: redefinition of %s %s", kind, name.CStr());
    // def is moved from and must not be read after this.
    map.ValueAt(r.index) = static_cast<Def&&>(def);
    return r.index;
}

// ---- Definitions by kind ----

bool Skin::Reader::ReadImage() {
    // Tells a source read in this definition, still relative to the skin, from one copied from the
    // base, already joined to the directory. Joining the latter again would spoil the path.
    bool hasSource = false;
    auto field = [&](i32 type, ImageDef& def) {
        if (type == SkinToken::kSource) {
            if (!ReadString(def.source))
                return false;
            hasSource = true;
        } else if (type == SkinToken::kHotspot) {
            if (!ReadInt(-kMaxSlice, kMaxSlice, def.hotspotX) || !ReadInt(-kMaxSlice, kMaxSlice, def.hotspotY))
                return false;
        } else {
            return Unexpected(m_token);
        }
        return true;
    };
    auto finish = [&](ImageDef& def) {
        // A source copied from the base was resolved already, and its bitmap is shared.
        if (hasSource)
            def.source = ResolvePath(def.source);
        // The second condition covers an image without a source and one whose base file did not
        // open; the latter is tried again with the inherited path.
        if (hasSource || !def.bitmap) {
            FileLoad result;
            def.bitmap = m_skin.LoadImageFile(def.source, result);
            ReportFileLoad(result, "image", def.source);
            // The order of the tests matters: kNotOpened comes with a null bitmap. A file that
            // cannot be opened is therefore only a warning, while one that opens but yields no
            // pixels refuses the definition and so ends the load.
            if (result != FileLoad::kNotOpened && def.bitmap->IsEmpty()) {
                Message(m_token, "error: image is empty: %s", def.source.CStr());
                return false;
            }
        }
        return true;
    };
    return ReadDefinition(m_skin.m_images, "image", field, finish);
}

bool Skin::Reader::ReadFrame() {
    auto field = [&](i32 type, FrameDef& def) {
        bool flag = false;
        switch (type) {
        case SkinToken::kImage:
            if (!ReadImageRef(def.image))
                return false;
            // Cleared first, so that a frame that replaces its base's image does not keep the
            // base's second image. The comma and second name are optional.
            def.imageSecondary = -1;
            if (Peek() == TokenType::kComma) {
                Next();
                if (!ReadImageRef(def.imageSecondary))
                    return false;
            }
            break;
        case SkinToken::kMinSize:
            if (!ReadInt(-kMaxSlice, kMaxSlice, def.minWidth) || !ReadInt(-kMaxSlice, kMaxSlice, def.minHeight))
                return false;
            break;
        case SkinToken::kSliceX:
            if (!ReadInts(def.sliceX, 3, kMaxSlice))
                return false;
            break;
        case SkinToken::kSliceY:
            if (!ReadInts(def.sliceY, 3, kMaxSlice))
                return false;
            break;
        case SkinToken::kWrapMiddle:
        case SkinToken::kWrapEdges:
        case SkinToken::kHollow:
        case SkinToken::kClip: {
            if (!ReadBool(flag))
                return false;
            // The four switches share one reading path and differ only in their bit; anything that
            // is not one of the first three is kClip, by the case labels above.
            u32 bit = type == SkinToken::kWrapMiddle  ? kFrameWrapMiddle
                      : type == SkinToken::kWrapEdges ? kFrameWrapEdges
                      : type == SkinToken::kHollow    ? kFrameDrawMiddle
                                                      : kFrameClip;
            // hollow is stored inverted, as the draw-middle flag.
            bool set = type == SkinToken::kHollow ? !flag : flag;
            // Both branches touch only this bit, so flags copied from the base stay. "hollow yes"
            // gives flag true and set false, which clears kFrameDrawMiddle.
            def.flags = set ? def.flags | bit : def.flags & ~bit;
            break;
        }
        case SkinToken::kMask:
            if (!ReadUnsigned(def.mask))
                return false;
            break;
        case SkinToken::kClipOfs:
            if (!ReadInts(def.clipOffsets, 4, kMaxSlice))
                return false;
            break;
        case SkinToken::kColor:
            if (!ReadColor(def.color))
                return false;
            break;
        default:
            return Unexpected(m_token);
        }
        return true;
    };
    auto finish = [&](FrameDef& def) {
        // Pieces copied from the base are dropped and cut anew, because image, slices or mask may
        // differ. Without the reset a column now of zero width would still show the base's piece.
        for (i32 i = 0; i < kPieceCount; ++i)
            def.pieces[i] = Piece();
        bool cut = true;
        if (def.image >= 0) {
            const Bitmap* primary = m_skin.m_images.ValueAt(def.image).bitmap.Get();
            // The bitmap may be null when its file did not open; CutPieces then returns true and
            // the pieces stay absent.
            cut = m_skin.CutPieces(primary, def.sliceX, def.sliceY, def.mask, def.pieces);
        }
        // A tile that did not fit ends the cutting of the whole frame.
        for (i32 i = 0; i < kPieceCount; ++i)
            def.joinedPieces[i] = def.pieces[i];
        // Without a second image joinedPieces refers to the same tiles as pieces. With one, the
        // copy is cleared and the second image is cut by the same slices and mask. The result of
        // that cut is not needed: the frame is stored with whatever pieces fitted.
        if (cut && def.imageSecondary >= 0) {
            for (i32 i = 0; i < kPieceCount; ++i)
                def.joinedPieces[i] = Piece();
            const Bitmap* secondary = m_skin.m_images.ValueAt(def.imageSecondary).bitmap.Get();
            m_skin.CutPieces(secondary, def.sliceX, def.sliceY, def.mask, def.joinedPieces);
        }
        return true;
    };
    return ReadDefinition(m_skin.m_frames, "frame", field, finish);
}

bool Skin::Reader::ReadFont() {
    bool hasSource = false;
    auto field = [&](i32 type, FontDef& def) {
        bool flag = false;
        switch (type) {
        case SkinToken::kSource:
            if (!ReadString(def.source))
                return false;
            hasSource = true;
            break;
        case SkinToken::kColor:
            if (!ReadColor(def.color))
                return false;
            break;
        case SkinToken::kColorShadow:
            if (!ReadColor(def.colorShadow))
                return false;
            break;
        case SkinToken::kShadow:
            if (!ReadBool(flag))
                return false;
            def.shadow = flag ? 1 : 0;
            break;
        case SkinToken::kSpacing:
            if (!ReadInt(-kMaxSlice, kMaxSlice, def.spacing))
                return false;
            break;
        case SkinToken::kNofilter:
            // The keyword stands alone, with no value after it.
            def.nofilter = 1;
            break;
        default:
            return Unexpected(m_token);
        }
        return true;
    };
    auto finish = [&](FontDef& def) {
        // A source copied from the base was resolved already, and its font is shared.
        if (hasSource)
            def.source = ResolvePath(def.source);
        // Unlike an image, a font that did not load does not refuse the definition: the record is
        // stored with no font.
        if (hasSource || !def.font) {
            FileLoad result;
            def.font = m_skin.LoadFontFile(def.source, result);
            ReportFileLoad(result, "font", def.source);
        }
        return true;
    };
    return ReadDefinition(m_skin.m_fonts, "font", field, finish);
}

bool Skin::Reader::ReadSound() {
    // The source stays as written here. Load joins the directory once all statements are read, so
    // a sound copied from a base does not get it joined twice.
    auto field = [&](i32 type, SoundDef& def) {
        return type == SkinToken::kSource ? ReadString(def.source) : Unexpected(m_token);
    };
    return ReadDefinition(m_skin.m_sounds, "sound", field, [](SoundDef&) { return true; });
}

bool Skin::Reader::ReadCursor() {
    auto field = [&](i32 type, CursorDef& def) {
        return type == SkinToken::kImage ? ReadImageRef(def.image) : Unexpected(m_token);
    };
    return ReadDefinition(m_skin.m_cursors, "cursor", field, [](CursorDef&) { return true; });
}

bool Skin::Reader::ReadIcon() {
    auto field = [&](i32 type, IconDef& def) {
        switch (type) {
        case SkinToken::kImage:
            if (!ReadImageRef(def.image))
                return false;
            break;
        case SkinToken::kColor:
            if (!ReadColor(def.color))
                return false;
            break;
        case SkinToken::kSpacing:
            if (!ReadInt(-kMaxSlice, kMaxSlice, def.spacing))
                return false;
            break;
        default:
            return Unexpected(m_token);
        }
        return true;
    };
    auto finish = [&](IconDef& def) {
        // The piece may be a copy from the base, whose image can differ, so it is cleared before
        // the new cut.
        def.piece = Piece();
        const Bitmap* bitmap = def.image >= 0 ? m_skin.m_images.ValueAt(def.image).bitmap.Get() : nullptr;
        if (bitmap && !bitmap->IsEmpty()) {
            // The whole image becomes the middle piece: with outer slices of 0 the middle starts
            // at 0,0 and spans the full width and height. It lands at row 1, column 1, index 1 * 3
            // + 1 = 4, which kMiddle has to name.
            const i32 sliceX[3] = {0, bitmap->Width(), 0};
            const i32 sliceY[3] = {0, bitmap->Height(), 0};
            Piece pieces[kPieceCount];
            m_skin.CutPieces(bitmap, sliceX, sliceY, kMaskAll, pieces);
            def.piece = pieces[kMiddle];
        }
        return true;
    };
    return ReadDefinition(m_skin.m_icons, "icon", field, finish);
}

// ---- Statements ----

bool Skin::Reader::ReadStatements() {
    // Reads top-level statements until the end of the text and stops at the first that fails.
    // Definitions stored before the failure stay in the skin's maps.
    for (;;) {
        i32 type = Next();
        bool ok = true;
        switch (type) {
        case TokenType::kEnd:
            return true;
        case SkinToken::kAtlas:
            // Has to precede the first frame or icon that cuts an image: CutPieces fixes the page
            // size once, and a later atlas statement no longer alters it.
            ok = ReadInt(1, kMaxPageSize, m_skin.m_pageSize);
            break;
        case SkinToken::kImage:
            ok = ReadImage();
            break;
        case SkinToken::kFrame:
            ok = ReadFrame();
            break;
        case SkinToken::kFont:
            ok = ReadFont();
            break;
        case SkinToken::kSound:
            ok = ReadSound();
            break;
        case SkinToken::kCursor:
            ok = ReadCursor();
            break;
        case SkinToken::kIcon:
            ok = ReadIcon();
            break;
        default:
            ok = Unexpected(m_token);
            break;
        }
        if (!ok)
            return false;
    }
}

bool Skin::Load(const String& path) {
    Path dir(path);
    // Joining ".." to the path of the file gives its directory. m_baseDir must be set before the
    // reader runs, since images and fonts are resolved while it reads.
    dir.JoinCString("..");
    m_baseDir = dir.GetString();

    VfsFile file;
    if (!file.Open(path, File::kModeRead, File::kDefaultShare))
        return false;
    // Reads through file, so it is declared after it and destroyed before it.
    BufferedStream buffered(&file, kReadBufferSize);
    Reader reader(*this);
    if (!reader.Begin(&buffered, path))
        return false;
    if (!reader.ReadStatements())
        return false;
    // Sounds are not opened here; only their paths are completed. An empty source stays empty,
    // which PlayStyleSound in the widget takes as no sound.
    for (i32 i = 0; i < m_sounds.Count(); ++i) {
        SoundDef& sound = m_sounds.ValueAt(i);
        if (!sound.source.IsEmpty()) {
            Path joined(m_baseDir);
            joined.Join(sound.source);
            sound.source = joined.GetString();
        }
    }
    return true;
}

// ---- Atlas ----

bool Skin::AddPage() {
    // Worked in 64 bits so that the product cannot overflow. With pages of 4096 x 4096, 16777216
    // pixels each, four reach the limit of 67108864 exactly and a fifth is refused.
    i64 pixels = i64(m_pageWidth) * m_pageHeight;
    if (m_pages.Count() >= kMaxPages || (i64(m_pages.Count()) + 1) * pixels > kMaxAtlasPixels)
        return false;
    RefPtr<AtlasPage> page = new AtlasPage();
    page->packer.Reset(m_packerAlignment);
    page->packer.SetFlag(m_packerFlag);
    page->bitmap = Bitmap::Create(0, 0);
    // The page joins m_pages only after both steps succeed, so the list never holds a page without
    // a packer or pixels; on failure the RefPtr frees it.
    if (!page->packer.Init(m_pageWidth, m_pageHeight) || !page->bitmap->Resize(m_pageWidth, m_pageHeight))
        return false;
    page->bitmap->Fill(Image::Color::FromU32(m_pageFill));
    m_pages.PushBack(page);
    return true;
}

// Tries the pages in order and opens a new one only when none has room. tile and page are written
// only on success.
bool Skin::AllocTile(i32 w, i32 h, Rect& tile, i32& page) {
    // Checked first, so that a tile that could fit no page does not cost an empty one.
    if (w < 1 || h < 1 || w > m_pageWidth || h > m_pageHeight)
        return false;
    for (i32 i = 0; i < m_pages.Count(); ++i) {
        // A fresh rectangle for each attempt, as Alloc writes the position into it.
        Rect r{0, 0, w, h};
        if (m_pages[i]->packer.Alloc(r)) {
            tile = r;
            page = i;
            return true;
        }
    }
    if (!AddPage())
        return false;
    Rect r{0, 0, w, h};
    if (!m_pages[m_pages.Count() - 1]->packer.Alloc(r))
        return false;
    tile = r;
    page = m_pages.Count() - 1;
    return true;
}

// Cuts a 3 x 3 grid of regions out of the image and gives each its own atlas tile. Returns false
// only when a tile finds no room; pieces cut before that stay in out. Entries for absent regions
// are not written, so the caller must clear out beforehand.
bool Skin::CutPieces(const Bitmap* image, const i32 sliceX[3], const i32 sliceY[3], u32 mask,
                     Piece out[kPieceCount]) {
    // The first call fixes the page size, as all pages of a skin share it.
    if (m_pageWidth == 0 && m_pageSize > 0) {
        m_pageWidth = m_pageSize;
        m_pageHeight = m_pageSize;
    }
    if (!image || image->IsEmpty())
        return true;
    // Slices are bounded to +-kMaxSlice by the reader, so these sums cannot overflow.
    i32 y = 0;
    for (i32 row = 0; row < 3; ++row) {
        // A slice below 1 is skipped and does not advance the position: heights 0, 32, 0 put the
        // middle row at y = 0.
        i32 h = sliceY[row];
        if (h < 1)
            continue;
        i32 x = 0;
        for (i32 col = 0; col < 3; ++col) {
            i32 w = sliceX[col];
            if (w < 1)
                continue;
            // Pieces are numbered row by row, 0 at the top left and 8 at the bottom right. A piece
            // masked out still advances x below, so its neighbours keep their place in the image.
            i32 piece = row * 3 + col;
            if ((mask & MaskBit(piece)) != 0) {
                // Only the part of the region inside the image is cut; a region wholly
                // outside leaves the piece absent.
                i32 cw = w < image->Width() - x ? w : image->Width() - x;
                i32 ch = h < image->Height() - y ? h : image->Height() - y;
                if (cw >= 1 && ch >= 1) {
                    // A piece smaller than the page gets one extra pixel on each side, so that
                    // filtering at its edge does not pick up a neighbouring tile. A piece as large
                    // as the page has no room for that.
                    bool border = cw < m_pageWidth && ch < m_pageHeight;
                    i32 tw = border ? cw + 2 : cw;
                    i32 th = border ? ch + 2 : ch;
                    Rect tile;
                    i32 page = -1;
                    if (!AllocTile(tw, th, tile, page)) {
                        Log::Printf("Failed to allocate atlas tile (%d x %d)", tw, th);
                        return false;
                    }
                    if (border)
                        tile.Inflate(-1, -1);
                    Bitmap& target = *m_pages[page]->bitmap;
                    Bitmap::Blit(target, *image, tile.x, tile.y, x, y, cw, ch);
                    if (border)
                        target.ExtendRectBorder(tile);
                    out[piece] = Piece{tile.x, tile.y, tile.w, tile.h, page};
                }
            }
            x += w;
        }
        y += h;
    }
    return true;
}

// ---- File caches ----

RefPtr<Bitmap> Skin::LoadImageFile(const String& path, FileLoad& result) {
    // Set first, as it is the answer for both early returns, an empty path and a file that does
    // not open. Neither is cached, so a later definition tries the file again.
    result = FileLoad::kNotOpened;
    if (path.IsEmpty())
        return RefPtr<Bitmap>();
    i32 cached = m_imageFiles.Find(path);
    if (cached >= 0) {
        // A file that opened but failed to decode is also found here and counts as loaded, so its
        // warning appears once. ReadImage still notices it if the bitmap is empty.
        result = FileLoad::kLoaded;
        return m_imageFiles.ValueAt(cached);
    }
    VfsFile file;
    if (!file.Open(path, File::kModeRead, File::kDefaultShare))
        return RefPtr<Bitmap>();
    RefPtr<Bitmap> bitmap = Bitmap::Create(0, 0);
    // Cached before decoding: all definitions of the same path share this one bitmap, even after a
    // failed read.
    m_imageFiles.ValueAt(m_imageFiles.FindOrInsert(path).index) = bitmap;
    BufferedStream buffered(&file, kReadBufferSize);
    result = ReadPng(buffered, *bitmap) ? FileLoad::kLoaded : FileLoad::kFailed;
    return bitmap;
}

// Works like LoadImageFile, except that a font is entered in the cache after the read, as its
// outcome decides what is stored.
RefPtr<BitmapFont> Skin::LoadFontFile(const String& path, FileLoad& result) {
    result = FileLoad::kNotOpened;
    if (path.IsEmpty())
        return RefPtr<BitmapFont>();
    i32 cached = m_fontFiles.Find(path);
    if (cached >= 0) {
        // The cached entry may be null, so kLoaded does not promise a font; callers must test the
        // pointer.
        result = FileLoad::kLoaded;
        return m_fontFiles.ValueAt(cached);
    }
    VfsFile file;
    if (!file.Open(path, File::kModeRead, File::kDefaultShare))
        return RefPtr<BitmapFont>();
    RefPtr<BitmapFont> font = new BitmapFont();
    BufferedStream buffered(&file, kReadBufferSize);
    // A font that fails to read is cached as none, so that the file is tried once.
    if (!font->Read(buffered)) {
        font.Reset();
        result = FileLoad::kFailed;
    } else {
        result = FileLoad::kLoaded;
    }
    m_fontFiles.ValueAt(m_fontFiles.FindOrInsert(path).index) = font;
    return font;
}
