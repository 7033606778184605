#include "IO/Inflate.h"

#include <gtest/gtest.h>

#include "Core/Hash.h"
#include "IO/InflateBuffer.h"
#include "IO/MemoryStream.h"
#include "tests/IO/CodecTestData.h"

using namespace CodecTest;

namespace {

// Fixed-code symbols, sent most significant bit first.
void FixedLiteral(BitWriter& w, u32 symbol) {
    if (symbol < 144)
        w.PutCode(0x30 + symbol, 8);
    else if (symbol < 256)
        w.PutCode(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.PutCode(symbol - 256, 7);
    else
        w.PutCode(0xC0 + symbol - 280, 8);
}

void FixedBlock(BitWriter& w, bool final) {
    w.Put(final ? 1 : 0, 1);
    w.Put(1, 2);
}

// A fixed-code distance: its code and extra bits.
void FixedDistance(BitWriter& w, u32 distance) {
    u32 code = 29;
    while (DeflateFormat::kDistanceBase[code] > distance)
        --code;
    w.PutCode(code, 5);
    w.Put(distance - DeflateFormat::kDistanceBase[code], DeflateFormat::kDistanceExtra[code]);
}

// A dynamic block header whose code-length code gives lengths 0-15 four bits each.
void DynamicHeader(BitWriter& w, bool final, const std::vector<u8>& lit, const std::vector<u8>& dist) {
    w.Put(final ? 1 : 0, 1);
    w.Put(2, 2);
    w.Put(u32(lit.size() - 257), 5);
    w.Put(u32(dist.size() - 1), 5);
    w.Put(19 - 4, 4);
    static const u8 kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (u8 s : kOrder)
        w.Put(s < 16 ? 4 : 0, 3);
    for (u8 l : lit)
        w.PutCode(l, 4);
    for (u8 l : dist)
        w.PutCode(l, 4);
}

std::vector<u8> Lengths(size_t n, std::initializer_list<std::pair<u32, u8>> set) {
    std::vector<u8> v(n, 0);
    for (auto& [s, l] : set)
        v[s] = l;
    return v;
}

// The raw Deflate body of a zlib stream with the trailer for another container.
Bytes Container2(const Bytes& data, int level) {
    Bytes raw = ZlibCompress(data, level, -15);
    AppendBigEndian(raw, ZlibAdler(data));
    return raw;
}

// Both decoders on one raw or zlib stream: the whole-buffer one (and its count) into room
// to spare, pre-filled with a byte the data never hold so that a copy reading bytes not yet
// written shows, and the streaming one from whole reads and from one byte per read. Each
// succeeds with the expected bytes when ok, and fails as bad data otherwise.
void ExpectBothDecoders(const Bytes& z, u32 container, bool ok, const Bytes& expected) {
    InflateBuffer buffer;
    Bytes out(expected.size() + 1000, 0xCD);
    u64 written = 0;
    InflateBuffer::Result r = buffer.Decode(z.data(), z.size(), out.data(), out.size(), container, &written);
    EXPECT_EQ(r, ok ? InflateBuffer::kDecoded : InflateBuffer::kBadData) << "whole buffer";
    if (ok) {
        out.resize(written);
        EXPECT_TRUE(out == expected) << "whole buffer";
    }
    u64 length = 0;
    r = buffer.Measure(z.data(), z.size(), ~0ull, container, &length);
    EXPECT_EQ(r, ok ? InflateBuffer::kDecoded : InflateBuffer::kBadData) << "measure";
    if (ok) {
        EXPECT_EQ(length, expected.size()) << "measure";
    }
    for (u64 piece : {~0ull, 1ull}) {
        DecodeResult s = InflateBytes(z, container, piece);
        EXPECT_EQ(s.ok, ok) << "stream, pieces of " << piece;
        if (ok) {
            EXPECT_TRUE(s.out == expected) << "stream, pieces of " << piece;
        }
    }
}

}  // namespace

TEST(InflateTest, Adler32MatchesZlibInAnyPieces) {
    Bytes data = Random(200000, 11);
    std::fill(data.begin() + 50000, data.begin() + 120000, 0xFF);  // the sums' worst case
    std::mt19937 rng(3);
    for (int round = 0; round < 50; ++round) {
        size_t n = rng() % data.size();
        size_t split = n ? rng() % n : 0;
        u32 ours = Adler32::Update(data.data(), split, 1);
        ours = Adler32::Update(data.data() + split, n - split, ours);
        ASSERT_EQ(ours, u32(adler32(1, data.data(), uInt(n)))) << n << " " << split;
    }
    EXPECT_EQ(Adler32::Update(nullptr, 10, 77), 77u);
    EXPECT_EQ(Adler32::Update(data.data(), 0, 1), 1u);
}

// Everything zlib writes, at every level and strategy, raw, zlib-framed and gzip, decodes to
// the same bytes, from a source giving large reads and from one giving a byte at a time.
TEST(InflateTest, DecodesWhatZlibWrites) {
    const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const struct {
        int windowBits;
        u32 container;
    } kFramings[] = {{-15, DeflateContainer::kRaw}, {15, DeflateContainer::kZlib}, {31, DeflateContainer::kGzip}};
    for (const Corpus& c : Corpora()) {
        if (c.data.size() > 100000)
            continue;
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : kStrategies) {
                for (auto framing : kFramings) {
                    SCOPED_TRACE(testing::Message() << c.name << " level " << level << " strategy " << strategy
                                                    << " bits " << framing.windowBits);
                    Bytes z = ZlibCompress(c.data, level, framing.windowBits, strategy);
                    ASSERT_FALSE(z.empty());
                    DecodeResult r = InflateBytes(z, framing.container);
                    ASSERT_TRUE(r.ok);
                    ASSERT_TRUE(r.out == c.data);
                    if (level % 3 == 0 && strategy == Z_DEFAULT_STRATEGY) {
                        for (u64 piece : {1, 7}) {
                            DecodeResult s = InflateBytes(z, framing.container, piece);
                            ASSERT_TRUE(s.ok) << piece;
                            ASSERT_TRUE(s.out == c.data) << piece;
                        }
                    }
                }
            }
        }
    }
    // One large input in every framing, and in small irregular pieces.
    Bytes big = Text(300000, 7);
    Bytes z = ZlibCompress(big, 9, 31);
    EXPECT_TRUE(InflateBytes(z, DeflateContainer::kGzip).out == big);
    DecodeResult r = InflateBytes(z, DeflateContainer::kGzip, 3);
    EXPECT_TRUE(r.ok && r.out == big);
}

TEST(InflateTest, ContainerTypesWithoutAHeader) {
    Bytes data = Binary(50000, 9);
    Bytes raw = ZlibCompress(data, 6, -15);
    // Type 2: bare blocks, then a big-endian Adler-32.
    DecodeResult r = InflateBytes(Container2(data, 6), DeflateContainer::kAdler);
    EXPECT_TRUE(r.ok && r.out == data);
    Bytes badTrailer = Container2(data, 6);
    badTrailer.back() ^= 1;
    EXPECT_FALSE(InflateBytes(badTrailer, DeflateContainer::kAdler).ok);
    // A zlib stream read as type 2: its header byte is taken for a stored block header.
    EXPECT_FALSE(InflateBytes(ZlibCompress(data, 6, 15), DeflateContainer::kAdler).ok);
    // Type 1: bare blocks checked against the caller's CRC-32.
    r = InflateBytes(raw, DeflateContainer::kRawCrc, ~0ull, ZlibCrc(data));
    EXPECT_TRUE(r.ok && r.out == data);
    EXPECT_FALSE(InflateBytes(raw, DeflateContainer::kRawCrc, ~0ull, ZlibCrc(data) ^ 1).ok);
    // Type 5: stored bytes of known length.
    r = InflateBytes(data, DeflateContainer::kStored, 100, ZlibCrc(data), u32(data.size()));
    EXPECT_TRUE(r.ok && r.out == data);
    EXPECT_FALSE(InflateBytes(data, DeflateContainer::kStored, ~0ull, ZlibCrc(data) ^ 4, u32(data.size())).ok);
    EXPECT_FALSE(InflateBytes(Bytes(data.begin(), data.end() - 1), DeflateContainer::kStored, ~0ull, ZlibCrc(data),
                         u32(data.size()))
                     .ok);
    r = InflateBytes({}, DeflateContainer::kStored, ~0ull, 0, 0);
    EXPECT_TRUE(r.ok && r.out.empty());
    EXPECT_FALSE(InflateBytes({}, DeflateContainer::kStored, ~0ull, 1, 0).ok);
}

TEST(InflateTest, HandMadeBlocks) {
    struct Case {
        const char* name;
        std::function<void(BitWriter&)> build;
        bool ok;
        const char* out;
    };
    const Case kCases[] = {
        {"empty stored block, then more",
         [](BitWriter& w) {
             w.Put(0, 3);
             w.Align();
             for (u8 b : {0x00, 0x00, 0xFF, 0xFF})
                 w.Byte(b);
             FixedBlock(w, true);
             FixedLiteral(w, 'A');
             FixedLiteral(w, 256);
         },
         true, "A"},
        {"stored length not complemented",
         [](BitWriter& w) {
             w.Put(1, 3);
             w.Align();
             for (u8 b : {0x01, 0x00, 0xFF, 0xFF, 0x78})
                 w.Byte(b);
         },
         false, ""},
        {"block type 3", [](BitWriter& w) { w.Put(7, 3); }, false, ""},
        {"overlapping match",
         [](BitWriter& w) {
             FixedBlock(w, true);
             FixedLiteral(w, 'A');
             FixedLiteral(w, 'B');
             FixedLiteral(w, 258);  // length 4
             w.PutCode(1, 5);       // distance 2
             FixedLiteral(w, 256);
         },
         true, "ABABAB"},
        {"distance beyond the output so far",
         [](BitWriter& w) {
             FixedBlock(w, true);
             FixedLiteral(w, 'A');
             FixedLiteral(w, 257);
             w.PutCode(1, 5);  // distance 2, one byte decoded
             FixedLiteral(w, 256);
         },
         false, ""},
        {"fixed symbol 286",
         [](BitWriter& w) {
             FixedBlock(w, true);
             FixedLiteral(w, 286);
         },
         false, ""},
        {"fixed symbol 287",
         [](BitWriter& w) {
             FixedBlock(w, true);
             FixedLiteral(w, 287);
         },
         false, ""},
        {"distance code 30",
         [](BitWriter& w) {
             FixedBlock(w, true);
             FixedLiteral(w, 'A');
             FixedLiteral(w, 257);
             w.PutCode(30, 5);
         },
         false, ""},
        {"distance code 31",
         [](BitWriter& w) {
             FixedBlock(w, true);
             FixedLiteral(w, 'A');
             FixedLiteral(w, 257);
             w.PutCode(31, 5);
         },
         false, ""},
        {"no final block", [](BitWriter& w) { FixedBlock(w, false), FixedLiteral(w, 256); }, false, ""},
        {"dynamic block without distance codes",
         [](BitWriter& w) {
             DynamicHeader(w, true, Lengths(257, {{'A', 2}, {'B', 2}, {256, 1}}), {0});
             w.PutCode(2, 2);  // A
             w.PutCode(3, 2);  // B
             w.PutCode(0, 1);  // end
         },
         true, "AB"},
        {"a match with no distance code",
         [](BitWriter& w) {
             DynamicHeader(w, true, Lengths(258, {{'A', 2}, {'B', 2}, {256, 2}, {257, 2}}), {0});
             w.PutCode(0, 2);  // A
             w.PutCode(3, 2);  // length 3
             w.PutCode(0, 1);
         },
         false, ""},
        {"no end-of-block code",
         [](BitWriter& w) {
             DynamicHeader(w, true, Lengths(257, {{'A', 1}, {'B', 1}}), {1, 1});
             w.PutCode(0, 1);
         },
         false, ""},
        {"over-subscribed code",
         [](BitWriter& w) { DynamicHeader(w, true, Lengths(257, {{'A', 1}, {'B', 1}, {256, 1}}), {1, 1}); },
         false, ""},
        {"incomplete code, used pattern",
         [](BitWriter& w) {
             DynamicHeader(w, true, Lengths(257, {{'A', 2}, {256, 2}}), {1});
             w.PutCode(0, 2);
             w.PutCode(1, 2);
         },
         true, "A"},
        {"incomplete code, unused pattern",
         [](BitWriter& w) {
             DynamicHeader(w, true, Lengths(257, {{'A', 2}, {256, 2}}), {1});
             w.PutCode(3, 2);
         },
         false, ""},
        {"length repeat past the end",
         [](BitWriter& w) {
             w.Put(1, 1);
             w.Put(2, 2);
             w.Put(0, 5);
             w.Put(0, 5);
             w.Put(19 - 4, 4);
             static const u8 kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
             for (u8 s : kOrder)
                 w.Put(s == 18 || s == 1 ? 1 : 0, 3);  // 1 -> code 0, 18 -> code 1
             w.PutCode(1, 1);
             w.Put(127, 7);  // 138 zeros
             w.PutCode(1, 1);
             w.Put(127, 7);  // 276 so far
             w.PutCode(1, 1);
             w.Put(0, 7);  // 11 more: past 258
         },
         false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        c.build(w);
        DecodeResult r = InflateBytes(w.bytes, DeflateContainer::kRaw);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
        }
    }
}

// A line of `period` distinct bytes repeated, then literals of other bytes. After the first
// line every match reaches back the period (a multiple of it at level 1) and reads its own
// output: 258 long, then one of about the period's length (the two sizes make it the period
// plus 0 to 2), which for periods under 40 ends within the 40 bytes the match copy takes at
// once. The literals keep that last match off the last symbols, which the decoders take on
// their careful paths.
TEST(InflateTest, EveryPeriodRepeatsInBothDecoders) {
    for (u32 period = 1; period <= 64; ++period) {
        for (u32 beyond : {1, 2}) {
            Bytes data;
            const size_t repeated = period + 258 * 14 + period + beyond;
            for (size_t i = 0; i < repeated; ++i)
                data.push_back(u8('A' + i % period));
            for (u8 c = 1; c <= 40; ++c)
                data.push_back(c);
            for (int level : {1, 6, 9}) {
                SCOPED_TRACE(testing::Message() << "period " << period << ", " << repeated << " bytes, level "
                                                << level);
                ExpectBothDecoders(ZlibCompress(data, level, 15), DeflateContainer::kZlib, true, data);
                if (HasFailure())
                    return;
            }
        }
    }
}

// A stored block of n bytes, then a fixed block whose match reaches back `distance` bytes,
// then literals, so that the match is not among the last symbols: a distance beyond n fails
// as bad data, one of exactly n decodes. Until 32 KiB of output precede it, short of a full
// window of history, every distance is checked; the cases lie across that range.
TEST(InflateTest, DistanceBeforeTheStartFailsInBothDecoders) {
    const struct {
        u32 stored, distance;
    } kCases[] = {
        {1000, 1001}, {16384, 16385}, {16385, 16386}, {20000, 20001}, {20000, 32768},
        {24577, 24578}, {32767, 32768},
    };
    for (const auto& c : kCases) {
        for (u32 distance : {c.distance, c.stored}) {
            SCOPED_TRACE(testing::Message() << c.stored << " stored bytes, distance " << distance);
            const Bytes stored = Random(c.stored, c.stored);
            BitWriter w;
            w.Put(0, 3);
            w.Align();
            for (u32 v : {c.stored, c.stored ^ 0xFFFF}) {
                w.Byte(u8(v));
                w.Byte(u8(v >> 8));
            }
            for (u8 b : stored)
                w.Byte(b);
            FixedBlock(w, true);
            FixedLiteral(w, 257);  // length 3
            FixedDistance(w, distance);
            for (u32 i = 0; i < 16; ++i)
                FixedLiteral(w, 'a' + i);
            FixedLiteral(w, 256);
            Bytes expected = stored;
            const bool ok = distance <= c.stored;
            for (u32 i = 0; ok && i < 3; ++i)
                expected.push_back(expected[c.stored - distance + i]);
            for (u32 i = 0; i < 16; ++i)
                expected.push_back(u8('a' + i));
            ExpectBothDecoders(w.bytes, DeflateContainer::kRaw, ok, expected);
        }
    }
}

TEST(InflateTest, ZlibHeader) {
    Bytes data = Text(5000, 12);
    Bytes raw = ZlibCompress(data, 6, -15);
    // A named dictionary is not applied; data that do not use it decode.
    u32 flg = 0x20;
    while ((0x78 * 256 + flg) % 31)
        ++flg;
    Bytes z = {0x78, u8(flg), 1, 2, 3, 4};
    z.insert(z.end(), raw.begin(), raw.end());
    AppendBigEndian(z, ZlibAdler(data));
    DecodeResult r = InflateBytes(z, DeflateContainer::kZlib);
    EXPECT_TRUE(r.ok && r.out == data);
    for (Bytes header : {Bytes{0x78, 0x9D}, Bytes{0x79, 0x9C}, Bytes{0x88, 0x98}}) {
        z = header;
        z.insert(z.end(), raw.begin(), raw.end());
        AppendBigEndian(z, ZlibAdler(data));
        EXPECT_FALSE(InflateBytes(z, DeflateContainer::kZlib).ok) << int(header[0]) << " " << int(header[1]);
    }
}

TEST(InflateTest, GzipHeaderFieldsAndMembers) {
    Bytes data = Text(3000, 13);
    Bytes raw = ZlibCompress(data, 9, -15);
    auto member = [&](const Bytes& body, const Bytes& payload, bool hcrc, bool badHcrc) {
        Bytes g = {31, 139, 8, u8(4 | 8 | 16 | (hcrc ? 2 : 0)), 0x78, 0x56, 0x34, 0x12, 0, 3, 3, 0, 'x', 'y', 'z'};
        for (const char* s : {"name.txt", "a comment"})
            g.insert(g.end(), s, s + strlen(s) + 1);
        if (hcrc) {
            u32 crc = u32(crc32(0, g.data(), uInt(g.size()))) ^ (badHcrc ? 1 : 0);
            g.push_back(u8(crc));
            g.push_back(u8(crc >> 8));
        }
        g.insert(g.end(), body.begin(), body.end());
        u32 crc = ZlibCrc(payload);
        u32 size = u32(payload.size());
        for (int i = 0; i < 4; ++i)
            g.push_back(u8(crc >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            g.push_back(u8(size >> (8 * i)));
        return g;
    };
    Bytes g = member(raw, data, true, false);
    ModelStream in(g), out;
    Inflate inflate(&in, &out);
    inflate.SetContainer(DeflateContainer::kGzip);
    ASSERT_TRUE(inflate.Process());
    EXPECT_TRUE(out.data == data);
    EXPECT_STREQ(inflate.GetGzipName().CStr(), "name.txt");
    EXPECT_STREQ(inflate.GetGzipComment().CStr(), "a comment");
    EXPECT_EQ(inflate.GetGzipTime(), 0x12345678u);

    EXPECT_FALSE(InflateBytes(member(raw, data, true, true), DeflateContainer::kGzip).ok);
    // Every member is decoded; zero padding after the last one is ignored, other bytes are not.
    Bytes other = Binary(4000, 14);
    Bytes two = g;
    Bytes second = member(ZlibCompress(other, 1, -15), other, false, false);
    two.insert(two.end(), second.begin(), second.end());
    Bytes both = data;
    both.insert(both.end(), other.begin(), other.end());
    DecodeResult r = InflateBytes(two, DeflateContainer::kGzip, 5);
    EXPECT_TRUE(r.ok && r.out == both);
    Bytes padded = two;
    padded.insert(padded.end(), 10, 0);
    r = InflateBytes(padded, DeflateContainer::kGzip);
    EXPECT_TRUE(r.ok && r.out == both);
    Bytes junk = two;
    junk.push_back(31);
    EXPECT_FALSE(InflateBytes(junk, DeflateContainer::kGzip).ok);
    junk = two;
    junk.push_back('x');
    EXPECT_FALSE(InflateBytes(junk, DeflateContainer::kGzip).ok);
    // A wrong size or CRC in the second member.
    Bytes wrong = two;
    wrong.back() ^= 1;
    EXPECT_FALSE(InflateBytes(wrong, DeflateContainer::kGzip).ok);
    wrong = two;
    wrong[wrong.size() - 8] ^= 1;
    EXPECT_FALSE(InflateBytes(wrong, DeflateContainer::kGzip).ok);

    // A later member starts with an empty history: a match reaching back past its start
    // fails, as in a first member, and never copies the previous member's text. The same
    // match inside the member decodes.
    BitWriter w;
    FixedBlock(w, true);
    FixedLiteral(w, 262);  // length 8
    w.PutCode(5, 5);       // distance 7 + 1 extra bit
    w.Put(1, 1);
    FixedLiteral(w, 256);
    Bytes reaching = g;
    Bytes back = member(w.bytes, Bytes(8, 0), false, false);
    reaching.insert(reaching.end(), back.begin(), back.end());
    for (u64 perRead : {u64(1), u64(~0ull)}) {
        r = InflateBytes(reaching, DeflateContainer::kGzip, perRead);
        EXPECT_FALSE(r.ok) << perRead;
        EXPECT_TRUE(r.out.size() <= data.size() && std::equal(r.out.begin(), r.out.end(), data.begin())) << perRead;
    }
    BitWriter inside;
    FixedBlock(inside, true);
    for (int i = 0; i < 8; ++i)
        FixedLiteral(inside, 'a' + i);
    FixedLiteral(inside, 262);
    inside.PutCode(5, 5);
    inside.Put(1, 1);
    FixedLiteral(inside, 256);
    Bytes own = g;
    Bytes eight = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    Bytes ownText = eight;
    ownText.insert(ownText.end(), eight.begin(), eight.end());
    Bytes ownMember = member(inside.bytes, ownText, false, false);
    own.insert(own.end(), ownMember.begin(), ownMember.end());
    Bytes expected = data;
    expected.insert(expected.end(), ownText.begin(), ownText.end());
    for (u64 perRead : {u64(1), u64(~0ull)}) {
        r = InflateBytes(own, DeflateContainer::kGzip, perRead);
        EXPECT_TRUE(r.ok && r.out == expected) << perRead;
    }
}

// Damaged data fail cleanly: cut at any point, single bits flipped, bytes overwritten.
TEST(InflateTest, CorruptInputFails) {
    Bytes data = Binary(20000, 15);
    for (auto framing : {std::pair<int, u32>{15, DeflateContainer::kZlib}, std::pair<int, u32>{31, DeflateContainer::kGzip}}) {
        Bytes z = ZlibCompress(data, 9, framing.first);
        for (size_t cut = 0; cut < z.size(); cut += (cut < 64 || z.size() - cut < 64) ? 1 : 97) {
            Bytes part(z.begin(), z.begin() + cut);
            ASSERT_FALSE(InflateBytes(part, framing.second).ok) << cut;
            ASSERT_FALSE(InflateBytes(part, framing.second, 3).ok) << cut;
        }
        std::mt19937 rng(framing.first);
        for (int i = 0; i < 400; ++i) {
            Bytes bad = z;
            size_t at = rng() % bad.size();
            if (i % 2)
                bad[at] ^= u8(1u << (rng() % 8));
            else
                bad[at] = u8(rng());
            DecodeResult r = InflateBytes(bad, framing.second);
            // The checksum catches what the structure does not.
            if (r.ok && bad != z) {
                ASSERT_TRUE(r.out == data) << at;
            }
        }
    }
    // Random bytes as raw Deflate never crash.
    for (u32 seed = 0; seed < 300; ++seed)
        InflateBytes(Random(1 + seed * 7, seed), DeflateContainer::kRaw);
}

// The limit bounds the output on every path: no byte past it is delivered, and data that
// would decode to more fail.
TEST(InflateTest, OutputLimit) {
    Bytes data = Runs(200000, 16);
    Bytes z = ZlibCompress(data, 9, 15);
    DecodeResult r = InflateBytes(z, DeflateContainer::kZlib, ~0ull, 0, 0, i64(data.size()));
    EXPECT_TRUE(r.ok && r.out == data);
    for (i64 limit : {i64(0), i64(1), i64(1000), i64(32767), i64(32768), i64(100000), i64(data.size()) - 1}) {
        r = InflateBytes(z, DeflateContainer::kZlib, ~0ull, 0, 0, limit);
        EXPECT_FALSE(r.ok) << limit;
        EXPECT_EQ(i64(r.out.size()), limit);
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
    }
    // A limit set beforehand holds when Process is given a looser one (or none), and the
    // tighter of the two wins either way.
    struct Both {
        i64 set, call, delivered;
    } both[] = {
        {1000, Inflate::kNoLimit, 1000},
        {1000, 5000, 1000},
        {5000, 1000, 1000},
        {0, Inflate::kNoLimit, 0},
        {i64(data.size()), i64(data.size()), i64(data.size())},
    };
    for (const Both& c : both) {
        ModelStream in(z), out;
        Inflate inflate(&in, &out);
        inflate.SetContainer(DeflateContainer::kZlib);
        inflate.SetOutputLimit(c.set);
        EXPECT_EQ(inflate.Process(c.call), c.delivered == i64(data.size())) << c.set << " " << c.call;
        EXPECT_EQ(i64(out.data.size()), c.delivered) << c.set << " " << c.call;
    }
    // Stored data and the pull interface.
    Bytes stored = ZlibCompress(data, 0, -15);
    EXPECT_FALSE(InflateBytes(stored, DeflateContainer::kRaw, ~0ull, 0, 0, 70000).ok);
    EXPECT_TRUE(InflateBytes(stored, DeflateContainer::kRaw, ~0ull, 0, 0, i64(data.size())).ok);
    for (i64 limit : {i64(5), i64(100000), i64(data.size())}) {
        ModelStream in(z);
        Inflate inflate(&in);
        inflate.SetContainer(DeflateContainer::kZlib);
        inflate.SetOutputLimit(limit);
        i64 n = 0;
        while (inflate.ReadByte() >= 0)
            ++n;
        EXPECT_EQ(n, limit);
        EXPECT_EQ(inflate.HasFailed(), limit < i64(data.size()));
    }
}

TEST(InflateTest, StepKeepsPendingWithinTheWindow) {
    Bytes data = Runs(300000, 17);
    Bytes z = ZlibCompress(data, 9, -15);
    ModelStream in(z);
    Inflate inflate(&in);
    Bytes out;
    u8 buffer[70000];
    while (!inflate.IsDone()) {
        u32 before = inflate.Pending();
        ASSERT_TRUE(inflate.Step());
        u32 after = inflate.Pending();
        if (before == 0) {
            ASSERT_LE(after, 32766u);
        }
        if (before > 32508) {
            ASSERT_EQ(after, before);
        }
        // Take a varying part so that steps start with different amounts pending.
        u32 n = inflate.TakePending(buffer, after / 2 + 1);
        out.insert(out.end(), buffer, buffer + n);
    }
    u32 n = inflate.TakePending(buffer, sizeof(buffer));
    out.insert(out.end(), buffer, buffer + n);
    EXPECT_TRUE(out == data);
}

TEST(InflateTest, ReadByteResetAndErrors) {
    Bytes data = Text(70000, 18);
    Bytes z = ZlibCompress(data, 5, 31);
    ModelStream in(Bytes(3, 0xEE));  // bytes before the data: Reset comes back to the attach point
    in.data.insert(in.data.end(), z.begin(), z.end());
    in.pos = 3;
    Inflate inflate;
    inflate.SetInput(&in, true);
    inflate.SetContainer(DeflateContainer::kGzip);
    for (int round = 0; round < 2; ++round) {
        Bytes out;
        i32 c;
        while ((c = inflate.ReadByte()) >= 0)
            out.push_back(u8(c));
        EXPECT_TRUE(inflate.IsDone());
        EXPECT_TRUE(out == data);
        EXPECT_EQ(inflate.ReadByte(), -1);
        EXPECT_TRUE(inflate.Reset());
    }
    // After an error: -1 and Step fails until a reset.
    ModelStream bad(Bytes{0xFF, 0xFF, 0xFF});
    Inflate broken(&bad);
    EXPECT_EQ(broken.ReadByte(), -1);
    EXPECT_TRUE(broken.HasFailed());
    EXPECT_FALSE(broken.Step());
    // Process needs both streams.
    ModelStream src(z);
    Inflate noOutput(&src);
    EXPECT_FALSE(noOutput.Process());
    // A failing output fails the decode.
    ModelStream sink;
    sink.writeLimit = 1000;
    Inflate failing(&src, &sink);
    failing.SetContainer(DeflateContainer::kGzip);
    EXPECT_FALSE(failing.Process());
    EXPECT_TRUE(failing.HasFailed());
}
