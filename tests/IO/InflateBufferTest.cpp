#include "IO/InflateBuffer.h"

#include <gtest/gtest.h>

#include "IO/MemoryStream.h"
#include "tests/IO/CodecTestData.h"

using namespace CodecTest;

namespace {

// The streaming decoder's verdict and bytes with the same room: the reference.
bool StreamDecode(const Bytes& in, u32 container, u64 capacity, Bytes* out) {
    MemoryStream source(in.data(), i32(in.size()));
    MemoryStream sink;
    Inflate inflate(&source, &sink);
    inflate.SetContainer(container);
    inflate.SetOutputLimit(i64(capacity));
    bool ok = inflate.Process();
    out->assign(sink.GetData(), sink.GetData() + sink.Size());
    return ok;
}

InflateBuffer::Result BufferDecode(InflateBuffer& decoder, const Bytes& in, u32 container, u64 capacity,
                                   Bytes* out) {
    out->assign(capacity, 0xCD);
    u64 written = 0;
    InflateBuffer::Result r = decoder.Decode(in.data(), in.size(), out->data(), capacity, container, &written);
    EXPECT_LE(written, capacity);
    out->resize(written);
    return r;
}

Bytes Repeat(const char* period, size_t n) {
    Bytes out;
    size_t len = strlen(period);
    for (size_t i = 0; i < n; ++i)
        out.push_back(u8(period[i % len]));
    return out;
}

struct Case {
    const char* name;
    Bytes data;
    int level;
    int strategy;
};

std::vector<Case> Cases() {
    return {
        {"text", Text(300000, 1), 6, Z_DEFAULT_STRATEGY},
        {"text level 1", Text(100000, 2), 1, Z_DEFAULT_STRATEGY},
        {"binary level 9", Binary(200000, 3), 9, Z_DEFAULT_STRATEGY},
        {"stored", Binary(150000, 4), 0, Z_DEFAULT_STRATEGY},
        {"fixed codes", Text(5000, 5), 6, Z_FIXED},
        {"literals only", Text(70000, 6), 6, Z_HUFFMAN_ONLY},
        // Distance 1 and the overlapping periods of the word copy, each ending on a match.
        {"distance 1", Bytes(5000, 'a'), 6, Z_RLE},
        {"period 2", Repeat("ab", 4001), 9, Z_DEFAULT_STRATEGY},
        {"period 3", Repeat("abc", 4002), 9, Z_DEFAULT_STRATEGY},
        {"period 7", Repeat("abcdefg", 3003), 9, Z_DEFAULT_STRATEGY},
        {"period 8", Repeat("abcdefgh", 3004), 9, Z_DEFAULT_STRATEGY},
        {"period 11", Repeat("abcdefghijk", 3005), 9, Z_DEFAULT_STRATEGY},
        {"period 15", Repeat("abcdefghijklmno", 3006), 9, Z_DEFAULT_STRATEGY},
        {"period 16", Repeat("abcdefghijklmnop", 3007), 9, Z_DEFAULT_STRATEGY},
        {"short", Bytes{'x'}, 6, Z_DEFAULT_STRATEGY},
        {"empty", Bytes{}, 6, Z_DEFAULT_STRATEGY},
    };
}

}  // namespace

// Every container and room the decoder takes, against the source and the streaming decoder:
// exact room, room to spare, and one byte short (a too-long result with the first bytes).
TEST(InflateBufferTest, DecodesWhatTheStreamingDecoderDecodes) {
    InflateBuffer decoder;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const struct {
            u32 container;
            int windowBits;
        } framings[] = {{DeflateContainer::kRaw, -15}, {DeflateContainer::kZlib, 15}};
        for (const auto& f : framings) {
            Bytes z = ZlibCompress(c.data, c.level, f.windowBits, c.strategy);
            Bytes out;
            u64 n = c.data.size();
            EXPECT_EQ(BufferDecode(decoder, z, f.container, n, &out), InflateBuffer::kDecoded);
            EXPECT_TRUE(out == c.data);
            EXPECT_EQ(BufferDecode(decoder, z, f.container, n + 1000, &out), InflateBuffer::kDecoded);
            EXPECT_TRUE(out == c.data);
            if (n > 0) {
                EXPECT_EQ(BufferDecode(decoder, z, f.container, n - 1, &out), InflateBuffer::kTooLong);
                EXPECT_TRUE(std::equal(out.begin(), out.end(), c.data.begin()));
                EXPECT_EQ(out.size(), n - 1);
            }
        }
    }
}

// Cut short, with bits flipped, and with the adler container: the verdict and the bytes of
// a good result agree with the streaming decoder.
TEST(InflateBufferTest, DamagedStreamsAgreeWithTheStreamingDecoder) {
    InflateBuffer decoder;
    std::mt19937 rng(7);
    Bytes data = Text(20000, 9);
    for (int level : {0, 1, 6}) {
        Bytes z = ZlibCompress(data, level, 15);
        std::vector<Bytes> inputs;
        for (size_t cut = 0; cut < z.size(); cut += (cut < 64 || cut + 64 > z.size()) ? 1 : 97)
            inputs.emplace_back(z.begin(), z.begin() + cut);
        for (int i = 0; i < 300; ++i) {
            Bytes bad = z;
            bad[rng() % bad.size()] ^= u8(1u << (rng() % 8));
            inputs.push_back(bad);
        }
        Bytes adler(z.begin() + 2, z.end());  // no header: the adler container
        inputs.push_back(adler);
        for (const Bytes& in : inputs) {
            for (u32 container : {DeflateContainer::kZlib, DeflateContainer::kAdler}) {
                Bytes expected, got;
                bool ok = StreamDecode(in, container, data.size() + 10, &expected);
                InflateBuffer::Result r = BufferDecode(decoder, in, container, data.size() + 10, &got);
                ASSERT_EQ(r == InflateBuffer::kDecoded, ok) << in.size() << " bytes, container " << container;
                if (ok) {
                    ASSERT_TRUE(got == expected);
                }
            }
        }
    }
}

// Counting without output: the exact length for every case and container, too long one
// byte under it, and on damaged streams never a verdict the decoder contradicts (only the
// trailer's checksum is left to Decode).
TEST(InflateBufferTest, MeasuresWhatItDecodes) {
    InflateBuffer decoder;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Bytes z = ZlibCompress(c.data, c.level, 15, c.strategy);
        Bytes adler(z.begin() + 2, z.end());
        const u64 n = c.data.size();
        for (u32 container : {DeflateContainer::kZlib, DeflateContainer::kAdler}) {
            const Bytes& in = container == DeflateContainer::kZlib ? z : adler;
            u64 length = 99;
            EXPECT_EQ(decoder.Measure(in.data(), in.size(), n, container, &length), InflateBuffer::kDecoded);
            EXPECT_EQ(length, n);
            EXPECT_EQ(decoder.Measure(in.data(), in.size(), ~0ull, container, &length), InflateBuffer::kDecoded);
            EXPECT_EQ(length, n);
            if (n > 0) {
                EXPECT_EQ(decoder.Measure(in.data(), in.size(), n - 1, container, &length), InflateBuffer::kTooLong);
                EXPECT_EQ(length, n - 1);
            }
        }
        Bytes badSum = z;
        badSum.back() ^= 1;
        Bytes out;
        u64 length = 0;
        EXPECT_EQ(BufferDecode(decoder, badSum, DeflateContainer::kZlib, n, &out), InflateBuffer::kBadData);
        EXPECT_EQ(decoder.Measure(badSum.data(), badSum.size(), n, DeflateContainer::kZlib, &length),
                  InflateBuffer::kDecoded);
    }

    std::mt19937 rng(11);
    Bytes data = Text(20000, 12);
    for (int level : {0, 1, 6}) {
        Bytes z = ZlibCompress(data, level, 15);
        for (int i = 0; i < 400; ++i) {
            Bytes in = z;
            if (i % 2)
                in.resize(rng() % z.size());
            else
                in[rng() % in.size()] ^= u8(1u << (rng() % 8));
            Bytes expected;
            bool ok = StreamDecode(in, DeflateContainer::kZlib, data.size() + 10, &expected);
            u64 length = 0;
            InflateBuffer::Result r = decoder.Measure(in.data(), in.size(), data.size() + 10, DeflateContainer::kZlib,
                                                      &length);
            if (ok) {
                ASSERT_EQ(r, InflateBuffer::kDecoded);
                ASSERT_EQ(length, expected.size());
            }
            // Cut short: the measure sees the missing bits too.
            if (i % 2) {
                ASSERT_NE(r, InflateBuffer::kDecoded) << in.size() << " of " << z.size() << " bytes";
            }
        }
    }
}

TEST(InflateBufferTest, RefusesWhatTheFormatForbids) {
    InflateBuffer decoder;
    Bytes out;
    // A fixed block whose first match reaches before the start of the output.
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    w.PutCode(0x30 + 'a', 8);
    w.PutCode(257 - 256, 7);  // length 3
    w.PutCode(1, 5);          // distance 2
    w.PutCode(0, 7);          // end of block
    EXPECT_EQ(BufferDecode(decoder, w.bytes, DeflateContainer::kRaw, 100, &out), InflateBuffer::kBadData);
    // Block type 3.
    EXPECT_EQ(BufferDecode(decoder, Bytes{0x07, 0, 0, 0}, DeflateContainer::kRaw, 100, &out),
              InflateBuffer::kBadData);
    // A wrong checksum, a wrong header check, and a stored length whose complement is off.
    Bytes z = ZlibCompress(Text(1000, 3), 6, 15);
    Bytes badSum = z;
    badSum.back() ^= 1;
    EXPECT_EQ(BufferDecode(decoder, badSum, DeflateContainer::kZlib, 2000, &out), InflateBuffer::kBadData);
    Bytes badHeader = z;
    badHeader[1] ^= 1;
    EXPECT_EQ(BufferDecode(decoder, badHeader, DeflateContainer::kZlib, 2000, &out), InflateBuffer::kBadData);
    EXPECT_EQ(BufferDecode(decoder, Bytes{0x01, 0x05, 0x00, 0xFF, 0xFF, 'a', 'b', 'c', 'd', 'e'},
                           DeflateContainer::kRaw, 100, &out),
              InflateBuffer::kBadData);
    // The containers with headers or expected values of their own go to the streaming decoder.
    EXPECT_EQ(BufferDecode(decoder, z, DeflateContainer::kGzip, 2000, &out), InflateBuffer::kUnsupported);
    // Bytes after the trailer are ignored; a stream ending on its last byte is complete.
    Bytes trailing = z;
    trailing.push_back(0x55);
    EXPECT_EQ(BufferDecode(decoder, trailing, DeflateContainer::kZlib, 2000, &out), InflateBuffer::kDecoded);
    Bytes stored{0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(BufferDecode(decoder, stored, DeflateContainer::kRaw, 5, &out), InflateBuffer::kDecoded);
    EXPECT_TRUE(out == (Bytes{'a', 'b', 'c', 'd', 'e'}));
    stored.pop_back();
    EXPECT_EQ(BufferDecode(decoder, stored, DeflateContainer::kRaw, 5, &out), InflateBuffer::kBadData);
}

// A dynamic header that sends all 19 code-length lengths: 57 bits, more than one refill of
// the bit buffer holds.
TEST(InflateBufferTest, ReadsTheLongestCodeLengthHeader) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(0, 5);  // 257 literal/length codes
    w.Put(0, 5);  // 1 distance code
    w.Put(19 - 4, 4);
    static const u8 kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (u8 s : kOrder)
        w.Put(s < 16 ? 4 : 0, 3);
    // Lengths 0-15 have 4-bit codes equal to their value: 'a' and end of block get 1 bit.
    for (u32 s = 0; s < 257; ++s)
        w.PutCode(s == 'a' || s == 256 ? 1 : 0, 4);
    w.PutCode(1, 4);  // the one distance code
    for (int i = 0; i < 3; ++i)
        w.PutCode(0, 1);  // 'a'
    w.PutCode(1, 1);      // end of block
    InflateBuffer decoder;
    Bytes out, expected;
    ASSERT_TRUE(StreamDecode(w.bytes, DeflateContainer::kRaw, 100, &expected));
    EXPECT_EQ(BufferDecode(decoder, w.bytes, DeflateContainer::kRaw, 100, &out), InflateBuffer::kDecoded);
    EXPECT_TRUE(out == (Bytes{'a', 'a', 'a'}));
    EXPECT_TRUE(out == expected);
}

// Codes of one to three bits, so that most table entries hold two literals: every room
// from none to the whole data, which ends inside such an entry as often as between two,
// is filled with the data's first bytes, and the count stops at the same byte.
TEST(InflateBufferTest, RoomEndingBetweenTwoLiteralsOfOneEntry) {
    std::mt19937 rng(21);
    Bytes data(1500);
    for (u8& c : data) {
        u32 r = rng() % 8;
        c = u8(r < 4 ? 'e' : r < 6 ? 't' : r < 7 ? ' ' : 'a');
    }
    Bytes z = ZlibCompress(data, 6, 15, Z_HUFFMAN_ONLY);
    InflateBuffer decoder;
    Bytes out;
    for (u64 room = 0; room <= data.size(); ++room) {
        SCOPED_TRACE(room);
        const bool whole = room == data.size();
        ASSERT_EQ(BufferDecode(decoder, z, DeflateContainer::kZlib, room, &out),
                  whole ? InflateBuffer::kDecoded : InflateBuffer::kTooLong);
        ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin()) && out.size() == room);
        u64 length = 0;
        ASSERT_EQ(decoder.Measure(z.data(), z.size(), room, DeflateContainer::kZlib, &length),
                  whole ? InflateBuffer::kDecoded : InflateBuffer::kTooLong);
        ASSERT_EQ(length, room);
    }
}
