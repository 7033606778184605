// Inflate on arbitrary input. The first byte picks the container type (low 3 bits, 0-5),
// the read path and the size of the pieces the source delivers; the rest is the data.
// Decoding must end in success or failure without touching memory it does not own, stay
// within the output limit, and agree with zlib wherever zlib accepts the data. The
// whole-buffer decoder must give the same verdict and bytes as the streaming one, and
// report a too-long result for a buffer one byte short; its count without output must
// give the same length.

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include "Core/Core.h"
#include "Core/Hash.h"
#include "IO/Inflate.h"
#include "IO/InflateBuffer.h"
#include "IO/InflateStream.h"

namespace {

constexpr i64 kLimit = 1 << 20;

// Delivers at most `piece` bytes per read.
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
    u32 GetFlags() const override { return kOpen | kReadable | kSeekable; }
    bool Seek(i64 offset, u32 whence) override {
        if (whence != kSeekSet || offset < 0 || offset > m_size)
            return false;
        m_pos = u32(offset);
        return true;
    }
    i64 Tell() override { return m_pos; }

private:
    const u8* m_data;
    u32 m_size;
    u32 m_piece;
    u32 m_pos = 0;
};

// Keeps what is written, up to a bound.
class Sink : public Stream {
public:
    bool Write(const void* buffer, u32 count, u32* done) override {
        if (m_size + count > sizeof(m_bytes))
            __builtin_trap();
        memcpy(m_bytes + m_size, buffer, count);
        m_size += count;
        *done = count;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kWritable; }

    u8 m_bytes[kLimit + 65536];
    u32 m_size = 0;
};

Sink s_sink;
u8 s_zlibOut[kLimit + 1];
u8 s_bufferOut[kLimit];
InflateBuffer s_buffer;

// The whole-buffer decoder against the streaming decoder's verdict and bytes.
void CheckBuffer(u32 container, const u8* data, u32 n, bool streamOk, const u8* streamBytes, u32 streamSize) {
    if (container != DeflateContainer::kRaw && container != DeflateContainer::kAdler &&
        container != DeflateContainer::kZlib)
        return;
    u64 written = 0;
    InflateBuffer::Result r = s_buffer.Decode(data, n, s_bufferOut, kLimit, container, &written);
    if ((r == InflateBuffer::kDecoded) != streamOk || written > kLimit)
        __builtin_trap();
    // The count without output: the same length wherever decoding succeeds.
    u64 measured = 0;
    InflateBuffer::Result m = s_buffer.Measure(data, n, kLimit, container, &measured);
    if (measured > kLimit || (streamOk && (m != InflateBuffer::kDecoded || measured != streamSize)))
        __builtin_trap();
    if (!streamOk)
        return;
    if (written != streamSize || memcmp(s_bufferOut, streamBytes, streamSize) != 0)
        __builtin_trap();
    // Exactly the room needed, then one byte short: the last byte may come from a literal,
    // a match or a stored block.
    r = s_buffer.Decode(data, n, s_bufferOut, streamSize, container, &written);
    if (r != InflateBuffer::kDecoded || written != streamSize)
        __builtin_trap();
    if (streamSize > 0) {
        r = s_buffer.Decode(data, n, s_bufferOut, streamSize - 1, container, &written);
        if (r != InflateBuffer::kTooLong || written != streamSize - 1 ||
            memcmp(s_bufferOut, streamBytes, streamSize - 1) != 0)
            __builtin_trap();
    }
}

// zlib's verdict on the same data with the same framing; -1 when it has no equivalent.
int ZlibDecode(u32 container, const u8* data, u32 size, uLong* outSize) {
    int bits = container == 0 ? -15 : container == 3 ? 15 : container == 4 ? 16 + 15 : 0;
    if (bits == 0)
        return -1;
    z_stream z{};
    if (inflateInit2(&z, bits) != Z_OK)
        return -1;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = size;
    z.next_out = s_zlibOut;
    z.avail_out = sizeof(s_zlibOut);
    int rc = inflate(&z, Z_FINISH);
    *outSize = z.total_out;
    inflateEnd(&z);
    // Output beyond our limit, or a gzip stream followed by more bytes (which we read as
    // further members), is not compared.
    if (z.total_out > uLong(kLimit) || (container == 4 && z.avail_in != 0))
        return -1;
    return rc == Z_STREAM_END ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1 || size > (1u << 24))
        return 0;
    u8 mode = input[0];
    u32 container = (mode & 7) % 6;
    u32 pieces[4] = {1, 7, 300, 1u << 30};
    u32 piece = pieces[(mode >> 3) & 3];
    // 0-1 Process with a limit, 2-3 a limit set first and Process without one,
    // 4-5 InflateStream reads, 6-7 ReadByte
    u32 path = mode >> 5;
    const u8* data = input + 1;
    u32 n = u32(size - 1);
    // For stored data of known length, the length comes from the data size; the expected
    // checksum is the real one for half of the modes, so both verdicts are reached.
    u32 known = container == 5 ? n - (n > 0 && (mode & 64) ? 1 : 0) : 0;
    u32 expected = (mode & 128) ? Crc32::Update(data, known, 0) : 0x12345678;
    PieceStream source(data, n, piece);
    s_sink.m_size = 0;
    bool ok;
    if (path < 4) {
        Inflate inflate(&source, &s_sink);
        inflate.SetContainer(container);
        inflate.SetKnownLength(known);
        inflate.SetExpectedChecksum(expected);
        if (path >= 2)
            inflate.SetOutputLimit(kLimit);
        ok = inflate.Process(path >= 2 ? Inflate::kNoLimit : kLimit);
        if (s_sink.m_size > kLimit)
            __builtin_trap();
    } else if (path < 6) {
        InflateStream stream(&source, container, false);
        stream.GetInflate().SetKnownLength(known);
        stream.GetInflate().SetExpectedChecksum(expected);
        stream.GetInflate().SetOutputLimit(kLimit);
        u32 chunk = 1 + (mode & 3) * 5000;
        ok = true;
        for (;;) {
            u32 done = 0;
            if (!stream.Read(s_sink.m_bytes + s_sink.m_size, chunk, &done))
                ok = false;
            s_sink.m_size += done;
            if (s_sink.m_size > kLimit)
                __builtin_trap();
            if (done < chunk)
                break;
        }
        if (ok != stream.IsAtEnd())
            __builtin_trap();
    } else {
        Inflate inflate(&source);
        inflate.SetContainer(container);
        inflate.SetKnownLength(known);
        inflate.SetExpectedChecksum(expected);
        inflate.SetOutputLimit(kLimit);
        i32 c;
        while ((c = inflate.ReadByte()) >= 0) {
            if (s_sink.m_size >= kLimit)
                __builtin_trap();
            s_sink.m_bytes[s_sink.m_size++] = u8(c);
        }
        ok = inflate.IsDone();
    }
    CheckBuffer(container, data, n, ok, s_sink.m_bytes, s_sink.m_size);
    uLong zlibSize = 0;
    int verdict = ZlibDecode(container, data, n, &zlibSize);
    if (verdict == 1) {
        // Whatever zlib accepts, we accept, with the same bytes.
        if (!ok || zlibSize != s_sink.m_size || memcmp(s_zlibOut, s_sink.m_bytes, zlibSize) != 0)
            __builtin_trap();
    }
    return 0;
}
