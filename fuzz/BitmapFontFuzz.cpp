// The glyph font reader on arbitrary input. The first byte chooses whether the rest is
// the file itself or the inflated content, which is then deflated here (so that the
// mutations reach the words rather than the compressed stream). A read that succeeds
// must give glyphs whose pages exist and hold their rectangles, and must survive a
// write and a second read unchanged in its counts.

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <vector>

#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "Image/BitmapFont.h"

namespace {

void Check(const BitmapFont& font) {
    i32 first, last;
    if (!font.GetCodeRange(first, last)) {
        if (font.GetGlyphCount() != 0)
            __builtin_trap();
        return;
    }
    for (i32 c = first; c <= last; ++c) {
        const BitmapFontGlyph* g = font.FindGlyph(c);
        if (!g)
            __builtin_trap();
        if (g->page == -1)
            continue;
        const Bitmap* page = font.GetPage(g->page);
        if (!page || g->x < 0 || g->y < 0 || i64(g->x) + g->w > page->Width() || i64(g->y) + g->h > page->Height())
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    std::vector<uint8_t> file;
    if (data[0] & 1) {
        file.assign(data + 1, data + size);
    } else {
        uLongf n = compressBound(uLong(size - 1));
        file.resize(n);
        if (compress2(file.data(), &n, data + 1, uLong(size - 1), 1) != Z_OK)
            return 0;
        file.resize(n);
    }
    BitmapFont font;
    MemoryStream s(file.data(), i32(file.size()));
    if (!font.Read(s))
        return 0;
    Check(font);
    MemoryStream out;
    if (!font.Write(out, 1))
        __builtin_trap();
    BitmapFont back;
    MemoryStream in(out.GetData(), out.Size());
    if (!back.Read(in) || back.GetGlyphCount() != font.GetGlyphCount() ||
        back.GetKerningCount() != font.GetKerningCount() || back.GetPageCount() != font.GetPageCount())
        __builtin_trap();
    Check(back);
    return 0;
}
