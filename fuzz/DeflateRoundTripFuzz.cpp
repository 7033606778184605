// Deflate, then Inflate: the decoded bytes must equal the input, and zlib must decode
// the output too. The first byte picks the level (0-11), the second the container type
// (low 3 bits) and how the input is fed (pushed in pieces or pulled with short reads) and
// whether it is stretched into a longer input that reaches past the 32 KiB window.

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include "Core/Array.h"
#include "Core/Core.h"
#include "IO/Deflate.h"
#include "IO/Inflate.h"
#include "IO/MemoryStream.h"

namespace {

class PieceStream : public Stream {
public:
    PieceStream(const u8* data, u32 size, u32 piece) : m_data(data), m_size(size), m_piece(piece) {}
    bool Read(void* buffer, u32 count, u32* done) override {
        u32 n = m_size - m_pos;
        if (n > count)
            n = count;
        if (n > m_piece)
            n = m_piece;
        if (n > 0)
            memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        *done = n;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kReadable; }

private:
    const u8* m_data;
    u32 m_size;
    u32 m_piece;
    u32 m_pos = 0;
};

// The input repeated with a drift, so that matches reach far back and the window slides.
void Stretch(const u8* in, u32 n, u32 target, Array<u8>& out) {
    out.Resize(0);
    if (n == 0)
        return;
    out.Resize(i32(target));
    for (u32 i = 0; i < target; ++i) {
        u32 round = i / n;
        out[i32(i)] = u8(in[i % n] + (round % 5 == 4 ? round : 0));
    }
}

bool ZlibAgrees(u32 container, const u8* data, u32 size, const u8* expected, u32 expectedSize) {
    int bits = container <= 2 || container == 5 ? -15 : container == 3 ? 15 : 31;
    u32 body = size;
    if (container == 2) {
        if (size < 4)
            return false;
        body -= 4;
    }
    Array<u8> closed;
    if (container == 5) {
        // An open piece: close it with a final empty block.
        closed.Resize(i32(size + 2));
        memcpy(closed.Data(), data, size);
        closed[i32(size)] = 0x03;
        closed[i32(size + 1)] = 0x00;
        data = closed.Data();
        body = size + 2;
    }
    z_stream z{};
    if (inflateInit2(&z, bits) != Z_OK)
        return false;
    Array<u8> out;
    out.Resize(i32(expectedSize + 1));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = body;
    z.next_out = out.Data();
    z.avail_out = expectedSize + 1;
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == expectedSize &&
              (expectedSize == 0 || memcmp(out.Data(), expected, expectedSize) == 0);
    inflateEnd(&z);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 2 || size > (1u << 20))
        return 0;
    i32 level = input[0] % 12;
    u8 mode = input[1];
    u32 container = (mode & 7) % 6;
    const u8* data = input + 2;
    u32 n = u32(size - 2);
    Array<u8> stretched;
    if (mode & 8) {
        Stretch(data, n, level >= 10 ? 36000 : 45000, stretched);
        data = stretched.Data();
        n = u32(stretched.Count());
    }
    MemoryStream compressed;
    Deflate deflate(nullptr, &compressed, level);
    deflate.SetContainer(container);
    bool ok;
    u32 feed = (mode >> 4) & 3;
    if (feed == 0) {
        PieceStream source(data, n, (mode & 64) ? 1 + n / 7 : 0xFFFFFFFFu);
        deflate.SetInput(&source);
        ok = deflate.Process(Deflate::kContinue);
    } else {
        u32 piece = feed == 1 ? 1 : feed == 2 ? 259 : 32768 + 5;
        ok = true;
        for (u32 at = 0; at < n && ok; at += piece) {
            i64 written = 0;
            u32 m = n - at < piece ? n - at : piece;
            ok = deflate.Write(data + at, m, &written) && written == m;
        }
        ok = ok && deflate.Finish();
    }
    if (!ok)
        __builtin_trap();
    const u8* out = compressed.GetData();
    u32 outSize = u32(compressed.Size());
    if (!ZlibAgrees(container, out, outSize, data, n))
        __builtin_trap();
    if (container == 5)
        return 0;
    MemoryStream in(out, i32(outSize));
    MemoryStream decoded;
    Inflate inflate(&in, &decoded);
    inflate.SetContainer(container);
    inflate.SetExpectedChecksum(deflate.GetChecksum());
    if (!inflate.Process() || u32(decoded.Size()) != n || (n && memcmp(decoded.GetData(), data, n) != 0))
        __builtin_trap();
    return 0;
}
