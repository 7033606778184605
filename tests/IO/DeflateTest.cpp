#include "IO/Deflate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <queue>

#include "Core/Hash.h"
#include "IO/DeflateBlockEncoder.h"
#include "IO/MemoryStream.h"
#include "tests/IO/CodecTestData.h"
#include "tests/IO/ZipTestTools.h"

using namespace CodecTest;

namespace {

// zlib's view of our output in each container type; false when zlib rejects it or the
// framing around the Deflate data is wrong.
bool ZlibDecodes(const Bytes& ours, u32 container, const Bytes& data) {
    Bytes out;
    switch (container) {
    case DeflateContainer::kRaw:
    case DeflateContainer::kRawCrc:
        return ZlibDecompress(ours, -15, &out) && out == data;
    case DeflateContainer::kAdler: {
        if (ours.size() < 4)
            return false;
        Bytes body(ours.begin(), ours.end() - 4);
        u32 trailer = u32(ours[ours.size() - 4]) << 24 | u32(ours[ours.size() - 3]) << 16 |
                      u32(ours[ours.size() - 2]) << 8 | ours.back();
        return ZlibDecompress(body, -15, &out) && out == data && trailer == ZlibAdler(data);
    }
    case DeflateContainer::kZlib:
        return ZlibDecompress(ours, 15, &out) && out == data;
    case DeflateContainer::kGzip:
        return ZlibDecompress(ours, 31, &out) && out == data;
    case DeflateContainer::kStored: {
        // A piece ends with an empty non-final stored block; a final empty block closes it.
        if (ours.size() < 4 || !std::equal(ours.end() - 4, ours.end(), Bytes{0, 0, 0xFF, 0xFF}.begin()))
            return false;
        Bytes closed = ours;
        closed.push_back(0x03);
        closed.push_back(0x00);
        return ZlibDecompress(closed, -15, &out) && out == data;
    }
    }
    return false;
}

struct StoredBlock {
    bool final;
    u32 length;
};

// Parses a stream made only of stored blocks.
bool ParseStored(const Bytes& b, std::vector<StoredBlock>* blocks) {
    size_t at = 0;
    for (;;) {
        if (at + 5 > b.size())
            return false;
        u8 header = b[at];
        if ((header >> 1) != 0)
            return false;
        u32 length = b[at + 1] | u32(b[at + 2]) << 8;
        u32 complement = b[at + 3] | u32(b[at + 4]) << 8;
        if ((length ^ 0xFFFF) != complement)
            return false;
        blocks->push_back({(header & 1) != 0, length});
        at += 5 + length;
        if (header & 1)
            return at == b.size();
    }
}


// Deflate data decoded by zlib after the given history: raw data (windowBits -15) take it
// before their first byte; a zlib stream (15) must first ask for a dictionary, and zlib
// takes the history only when its Adler-32 is the identifier the header names. False when
// zlib rejects the data or they do not decode to data.
bool ZlibDecodesAfter(const Bytes& ours, const Bytes& history, const Bytes& data, int windowBits = -15) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK)
        return false;
    const bool named = windowBits > 0 && !history.empty();
    bool ok = history.empty() || named || inflateSetDictionary(&z, history.data(), uInt(history.size())) == Z_OK;
    Bytes out(data.size() + 16);
    z.next_in = const_cast<Bytef*>(ours.data());
    z.avail_in = uInt(ours.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (named)
        ok = inflate(&z, Z_NO_FLUSH) == Z_NEED_DICT && inflateSetDictionary(&z, history.data(), uInt(history.size())) == Z_OK;
    ok = ok && inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0 && z.total_out == data.size() &&
         std::equal(data.begin(), data.end(), out.begin());
    inflateEnd(&z);
    return ok;
}

// Level 11's stream of data after the given history (none when empty), pushed at once.
Bytes Level11After(const Bytes& history, const Bytes& data) {
    ModelStream sink;
    Deflate deflate(nullptr, &sink, Deflate::kMaxLevel);
    i64 written = 0;
    if ((!history.empty() && !deflate.SetDictionary(history.data(), u32(history.size()))) ||
        !deflate.Write(data.data(), i64(data.size()), &written) || !deflate.Finish())
        return {};
    return sink.data;
}

// One symbol of a Deflate stream: a literal (length 0, the byte in value) or a match.
struct Symbol {
    u32 length;
    u32 value;  // a literal's byte, or a match's distance
    bool operator==(const Symbol& o) const { return length == o.length && value == o.value; }
};

// Reads the symbols of a raw Deflate stream, block by block, a stored block's bytes as
// literals; false on a malformed stream.
class SymbolReader {
public:
    explicit SymbolReader(const Bytes& in) : m_in(in) {}

    bool Read(std::vector<Symbol>* out) {
        u32 final = 0;
        do {
            u32 type = 0;
            if (!Bits(1, &final) || !Bits(2, &type))
                return false;
            if (type == 0) {
                m_bitCount = 0;
                if (m_pos + 4 > m_in.size())
                    return false;
                const u32 length = m_in[m_pos] | u32(m_in[m_pos + 1]) << 8;
                if ((length ^ 0xFFFF) != (m_in[m_pos + 2] | u32(m_in[m_pos + 3]) << 8) || m_pos + 4 + length > m_in.size())
                    return false;
                for (u32 i = 0; i < length; ++i)
                    out->push_back({0, m_in[m_pos + 4 + i]});
                m_pos += 4 + length;
                continue;
            }
            u8 lengths[288 + 32] = {};
            u32 literalCount = 288, distanceCount = 30;
            if (type == 1) {
                DeflateFormat::FixedCodeLengths(lengths, lengths + 288);
            } else if (type != 2 || !ReadCodeLengths(lengths, &literalCount, &distanceCount)) {
                return false;
            }
            Code literals, distances;
            literals.Build(lengths, literalCount);
            distances.Build(lengths + 288, distanceCount);
            for (;;) {
                u32 symbol = 0;
                if (!Decode(literals, &symbol))
                    return false;
                if (symbol < 256) {
                    out->push_back({0, symbol});
                    continue;
                }
                if (symbol == 256)
                    break;
                u32 extra = 0, d = 0, distanceExtra = 0;
                if (symbol > 285 || !Bits(DeflateFormat::kLengthExtra[symbol - 257], &extra) || !Decode(distances, &d) ||
                    d > 29 || !Bits(DeflateFormat::kDistanceExtra[d], &distanceExtra))
                    return false;
                out->push_back({DeflateFormat::kLengthBase[symbol - 257] + extra, DeflateFormat::kDistanceBase[d] + distanceExtra});
            }
        } while (!final);
        return true;
    }

private:
    // A canonical code: the number of codes of each length, the symbols in code order.
    struct Code {
        u16 count[16] = {};
        u16 symbol[288] = {};
        void Build(const u8* lengths, u32 n) {
            u16 offset[16] = {};
            for (u32 s = 0; s < n; ++s)
                ++count[lengths[s]];
            count[0] = 0;
            for (u32 l = 1; l < 15; ++l)
                offset[l + 1] = u16(offset[l] + count[l]);
            for (u32 s = 0; s < n; ++s) {
                if (lengths[s])
                    symbol[offset[lengths[s]]++] = u16(s);
            }
        }
    };

    bool Bits(u32 n, u32* value) {
        *value = 0;
        for (u32 i = 0; i < n; ++i) {
            if (m_bitCount == 0) {
                if (m_pos >= m_in.size())
                    return false;
                m_byte = m_in[m_pos++];
                m_bitCount = 8;
            }
            *value |= (m_byte & 1u) << i;
            m_byte >>= 1;
            --m_bitCount;
        }
        return true;
    }
    bool Decode(const Code& c, u32* symbol) {
        i32 code = 0, first = 0, index = 0;
        for (u32 l = 1; l <= 15; ++l) {
            u32 bit = 0;
            if (!Bits(1, &bit))
                return false;
            code |= i32(bit);
            const i32 count = c.count[l];
            if (code - count < first) {
                *symbol = c.symbol[index + code - first];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return false;
    }
    bool ReadCodeLengths(u8* lengths, u32* literalCount, u32* distanceCount) {
        u32 hlit = 0, hdist = 0, hclen = 0;
        if (!Bits(5, &hlit) || !Bits(5, &hdist) || !Bits(4, &hclen))
            return false;
        *literalCount = hlit + 257;
        *distanceCount = hdist + 1;
        u8 codeLengths[19] = {};
        for (u32 i = 0; i < hclen + 4; ++i) {
            u32 l = 0;
            if (!Bits(3, &l))
                return false;
            codeLengths[DeflateFormat::kCodeLengthOrder[i]] = u8(l);
        }
        Code code;
        code.Build(codeLengths, 19);
        const u32 total = *literalCount + *distanceCount;
        for (u32 i = 0; i < total;) {
            u32 symbol = 0, repeat = 0;
            if (!Decode(code, &symbol))
                return false;
            if (symbol < 16) {
                lengths[i++] = u8(symbol);
                continue;
            }
            u8 value = 0;
            if (symbol == 16) {
                if (i == 0 || !Bits(2, &repeat))
                    return false;
                value = lengths[i - 1];
                repeat += 3;
            } else if (!Bits(symbol == 17 ? 3 : 7, &repeat)) {
                return false;
            } else {
                repeat += symbol == 17 ? 3 : 11;
            }
            if (i + repeat > total)
                return false;
            while (repeat--)
                lengths[i++] = value;
        }
        // The distance lengths follow the literal/length ones directly.
        memmove(lengths + 288, lengths + *literalCount, *distanceCount);
        return true;
    }

    const Bytes& m_in;
    size_t m_pos = 0;
    u32 m_byte = 0;
    u32 m_bitCount = 0;
};

}  // namespace

// Whatever we write at levels 0 to 11, in every container type, zlib decodes back to the
// input, and so does our own decoder.
TEST(DeflateTest, ZlibDecodesEveryLevelAndContainer) {
    for (const Corpus& c : Corpora()) {
        for (i32 level = 0; level <= 11; ++level) {
            if (c.data.size() > 100000 && level % 5 != 4)
                continue;
            for (u32 container = 0; container <= 5; ++container) {
                SCOPED_TRACE(testing::Message() << c.name << " level " << level << " container " << container);
                Bytes ours = DeflateBytes(c.data, container, level);
                ASSERT_TRUE(ZlibDecodes(ours, container, c.data));
                if (container == DeflateContainer::kStored)
                    continue;
                DecodeResult r = InflateBytes(ours, container, ~0ull, ZlibCrc(c.data));
                ASSERT_TRUE(r.ok);
                ASSERT_TRUE(r.out == c.data);
            }
        }
    }
}

TEST(DeflateTest, CompressesAtLeastNearZlib) {
    // Not a format requirement, but a parser or block-choice fault shows up as size.
    for (const Corpus& c : Corpora()) {
        if (c.data.size() < 10000)
            continue;
        Bytes ours = DeflateBytes(c.data, DeflateContainer::kRaw, 9);
        Bytes theirs = ZlibCompress(c.data, 9, -15);
        EXPECT_LT(double(ours.size()), double(theirs.size()) * 1.1 + 64) << c.name;
    }
}

// Level 11 parses optimally: on every corpus it is no larger than level 10, and zlib
// decodes it in each container, the large inputs (several runs and blocks) included.
TEST(DeflateTest, Level11DecodesAndIsNoLargerThanLevel10) {
    for (const Corpus& c : Corpora()) {
        SCOPED_TRACE(c.name);
        Bytes best = DeflateBytes(c.data, DeflateContainer::kRaw, 11);
        EXPECT_LE(best.size(), DeflateBytes(c.data, DeflateContainer::kRaw, 10).size());
        for (u32 container : {DeflateContainer::kRaw, DeflateContainer::kZlib, DeflateContainer::kGzip}) {
            if (container != DeflateContainer::kRaw && c.data.size() > 100000)
                continue;  // the framing is the same at every size
            Bytes ours = container == DeflateContainer::kRaw ? best : DeflateBytes(c.data, container, 11);
            EXPECT_TRUE(ZlibDecodes(ours, container, c.data)) << "container " << container;
        }
    }
    // A repeated byte: one literal, then matches of distance 1, about two bits each.
    Bytes run(258 * 1000 + 1, 'q');
    Bytes ours = DeflateBytes(run, DeflateContainer::kRaw, 11);
    EXPECT_TRUE(ZlibDecodes(ours, DeflateContainer::kRaw, run));
    EXPECT_LT(ours.size(), 400u);
}


// A zlib stream primed with a dictionary names it in its header: FLG 0xF9 (level bits 3,
// FDICT, and 0x78F9 a multiple of 31), then the Adler-32 of every byte given, those before
// the 32 KiB kept included, whichever of the container and the dictionary is set first, at
// the hash-chain levels and level 11. zlib asks for the dictionary, takes it by that
// identifier and decodes the data, whose matches reach into it (random data take less
// than half their size only with it; the lower levels reach part of a short history).
// Our own decoder skips the identifier: it reads a stream whose data never refer to the
// dictionary.
TEST(DeflateTest, ZlibContainerNamesTheDictionary) {
    const Bytes shortDictionary = Random(3000, 61);
    const Bytes longDictionary = Random(40000, 62);
    struct Case {
        const char* name;
        Bytes dictionary;
        Bytes data;
        bool referred;  // the data repeat the dictionary; else they never refer to it
    };
    const Case kCases[] = {
        {"3,000 random bytes, repeated", shortDictionary, shortDictionary, true},
        {"40,000 random bytes, the last 16,000 repeated", longDictionary, Bytes(longDictionary.end() - 16000, longDictionary.end()), true},
        {"zero bytes before text", Bytes(5000, 0), Text(5000, 63), false},
    };
    for (const Case& c : kCases) {
        for (i32 level : {5, 9, 10, 11}) {
            for (bool containerFirst : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.name << ", level " << level << (containerFirst ? ", container first" : ", dictionary first"));
                ModelStream sink;
                Deflate deflate(nullptr, &sink, level);
                if (containerFirst)
                    deflate.SetContainer(DeflateContainer::kZlib);
                ASSERT_TRUE(deflate.SetDictionary(c.dictionary.data(), u32(c.dictionary.size())));
                if (!containerFirst)
                    deflate.SetContainer(DeflateContainer::kZlib);
                i64 written = 0;
                ASSERT_TRUE(deflate.Write(c.data.data(), i64(c.data.size()), &written));
                ASSERT_TRUE(deflate.Finish());
                const Bytes& ours = sink.data;
                ASSERT_GE(ours.size(), 6u);
                EXPECT_EQ(ours[0], 0x78);
                EXPECT_EQ(ours[1], 0xF9);
                EXPECT_EQ(u32(ours[2]) << 24 | u32(ours[3]) << 16 | u32(ours[4]) << 8 | ours[5], ZlibAdler(c.dictionary));
                EXPECT_TRUE(ZlibDecodesAfter(ours, c.dictionary, c.data, 15));
                if (c.referred) {
                    EXPECT_LT(ours.size(), c.data.size() / 2);
                } else {
                    DecodeResult r = InflateBytes(ours, DeflateContainer::kZlib);
                    EXPECT_TRUE(r.ok);
                    EXPECT_TRUE(r.out == c.data);
                }
            }
        }
    }
}

// An empty dictionary sets none: the header names none (78 DA at level 9) and the stream
// decodes without one.
TEST(DeflateTest, AnEmptyDictionaryNamesNone) {
    const Bytes data = Text(5000, 64);
    const u8 none = 0;
    ModelStream sink;
    Deflate deflate(nullptr, &sink, 9);
    deflate.SetContainer(DeflateContainer::kZlib);
    ASSERT_TRUE(deflate.SetDictionary(&none, 0));
    i64 written = 0;
    ASSERT_TRUE(deflate.Write(data.data(), i64(data.size()), &written));
    ASSERT_TRUE(deflate.Finish());
    ASSERT_GE(sink.data.size(), 2u);
    EXPECT_EQ(sink.data[0], 0x78);
    EXPECT_EQ(sink.data[1], 0xDA);
    EXPECT_TRUE(ZlibDecodesAfter(sink.data, Bytes(), data, 15));
}

// gzip cannot name a dictionary. SetDictionary refuses one on a gzip stream, which goes on
// as a plain stream; a stream switched to gzip after a dictionary was set fails at its
// first Write, Process or Finish with nothing written, and after Reset, which drops the
// dictionary, writes a plain stream.
TEST(DeflateTest, GzipContainerRefusesADictionary) {
    const Bytes dictionary = Random(3000, 64);
    const Bytes& data = dictionary;
    i64 written = 0;
    {
        ModelStream sink;
        Deflate deflate(nullptr, &sink, 9);
        deflate.SetContainer(DeflateContainer::kGzip);
        EXPECT_FALSE(deflate.SetDictionary(dictionary.data(), u32(dictionary.size())));
        ASSERT_TRUE(deflate.Write(data.data(), i64(data.size()), &written));
        ASSERT_TRUE(deflate.Finish());
        EXPECT_TRUE(ZlibDecodes(sink.data, DeflateContainer::kGzip, data));
    }
    enum First { kWrite, kProcess, kFinish };
    const char* const kFirstNames[] = {"Write", "Process", "Finish"};
    for (First first : {kWrite, kProcess, kFinish}) {
        SCOPED_TRACE(kFirstNames[first]);
        ModelStream source(data), sink;
        Deflate deflate(&source, &sink, 9);
        ASSERT_TRUE(deflate.SetDictionary(dictionary.data(), u32(dictionary.size())));
        deflate.SetContainer(DeflateContainer::kGzip);
        const bool ok = first == kWrite     ? deflate.Write(data.data(), i64(data.size()), &written)
                        : first == kProcess ? deflate.Process(Deflate::kContinue)
                                            : deflate.Finish();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(deflate.Finish());
        EXPECT_TRUE(sink.data.empty());
        deflate.Reset();
        ASSERT_TRUE(deflate.Write(data.data(), i64(data.size()), &written));
        ASSERT_TRUE(deflate.Finish());
        EXPECT_TRUE(ZlibDecodes(sink.data, DeflateContainer::kGzip, data));
    }
}

// An encoder reused after a stream it abandoned midway (blocks written, the last bits of
// a byte still pending) starts the next stream afresh, whichever way it is reused, at
// every level: the next stream's bytes alone decode, and the compressed size counts them
// alone. The abandoned stream is long enough for level 11 to have sent part of it; the
// next one is a small input of a small alphabet, whose level 9 stream is a byte shorter
// than level 11's.
TEST(DeflateTest, ReuseAfterAnAbandonedStreamWritesAValidStream) {
    Bytes abandoned = Random(150000, 1);
    for (const Bytes& part : {Drawn(300000, 2, Letters("etaoin shrdlu\n", 14)), Words(40000, 3)})
        abandoned.insert(abandoned.end(), part.begin(), part.end());
    const Bytes next = Drawn(30, 2, Letters("aab\0\xff", 5));
    enum Way { kReset, kInit, kNewOutputThenReset, kProcess };
    const char* const kWayNames[] = {"Reset", "Init", "SetOutput then Reset", "Process"};
    for (i32 level = 0; level <= Deflate::kMaxLevel; ++level) {
        for (Way way : {kReset, kInit, kNewOutputThenReset, kProcess}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << kWayNames[way]);
            ModelStream first, second;
            Deflate deflate(nullptr, &first, level);
            deflate.SetContainer(DeflateContainer::kRaw);
            i64 written = 0;
            for (size_t at = 0; at < abandoned.size(); at += 70000)
                ASSERT_TRUE(deflate.Write(abandoned.data() + at, i64(std::min<size_t>(70000, abandoned.size() - at)), &written));
            ModelStream source(next);
            ModelStream* out = way == kReset || way == kProcess ? &first : &second;
            if (way == kReset)
                deflate.Reset();
            if (way == kInit) {
                deflate.Init(nullptr, &second, level);
                deflate.SetContainer(DeflateContainer::kRaw);
            }
            if (way == kNewOutputThenReset) {
                ASSERT_TRUE(deflate.SetOutput(&second));
                deflate.Reset();
            }
            const size_t start = out->data.size();
            if (way == kProcess) {
                deflate.SetInput(&source);
                ASSERT_TRUE(deflate.Process());
            } else {
                ASSERT_TRUE(deflate.Write(next.data(), i64(next.size()), &written));
                ASSERT_TRUE(deflate.Finish());
            }
            const Bytes stream(out->data.begin() + i64(start), out->data.end());
            EXPECT_TRUE(ZlibDecodes(stream, DeflateContainer::kRaw, next));
            EXPECT_EQ(deflate.GetCompressedSize(), stream.size());
        }
    }
}

// zlib decodes level 11's output of text, small alphabets, bases, copies lying exactly
// 32,768 bytes back and random bytes in every container, the input pulled or pushed in
// pieces of 1, 4,097 and 70,000 bytes (each input in each container, each way of feeding
// for every input). Type 5 pieces end open: the first part of the input as one, the rest
// as a closing type 0 piece, joined, decode as one stream.
TEST(DeflateTest, Level11DecodesInEveryContainerPulledOrPushed) {
    const Corpus kInputs[] = {
        {"text", Text(40000, 91)},
        {"etaoin shrdlu", Drawn(20000, 92, Letters("etaoin shrdlu\n", 14))},
        {"aab 0 ff", Drawn(3000, 93, Letters("aab\0\xff", 5))},
        {"bases", BaseLines(20000, 94)},
        {"copies 32,768 back", FarRepeats(40000, 95, 5)},
        {"random", Random(20000, 96)},
    };
    const u64 kPieces[] = {0, 1, 4097, 70000};  // 0: pulled
    auto encode = [](const Bytes& data, u32 container, u64 piece) {
        if (piece == 0)
            return DeflateBytes(data, container, Deflate::kMaxLevel);
        ModelStream sink;
        Deflate deflate(nullptr, &sink, Deflate::kMaxLevel);
        deflate.SetContainer(container);
        for (size_t at = 0; at < data.size(); at += piece) {
            i64 written = 0;
            if (!deflate.Write(data.data() + at, i64(std::min<u64>(piece, data.size() - at)), &written))
                return Bytes{0xBA, 0xD0};
        }
        return deflate.Finish() ? sink.data : Bytes{0xBA, 0xD0};
    };
    for (size_t i = 0; i < std::size(kInputs); ++i) {
        const Bytes& data = kInputs[i].data;
        for (u32 container = 0; container <= DeflateContainer::kStored; ++container) {
            const u64 piece = kPieces[(i + container) % std::size(kPieces)];
            SCOPED_TRACE(testing::Message() << kInputs[i].name << ", container " << container << ", pieces of " << piece);
            if (container != DeflateContainer::kStored) {
                EXPECT_TRUE(ZlibDecodes(encode(data, container, piece), container, data));
                continue;
            }
            const size_t cut = data.size() * 2 / 3;
            Bytes joined = encode(Bytes(data.begin(), data.begin() + i64(cut)), container, piece);
            ASSERT_GE(joined.size(), 4u);
            EXPECT_TRUE(std::equal(joined.end() - 4, joined.end(), Bytes{0, 0, 0xFF, 0xFF}.begin()));
            const Bytes last = encode(Bytes(data.begin() + i64(cut), data.end()), DeflateContainer::kRaw, piece);
            joined.insert(joined.end(), last.begin(), last.end());
            EXPECT_TRUE(ZlibDecodes(joined, DeflateContainer::kRaw, data));
        }
    }
}

// A run shorter than three bytes goes out as literals, also when its bytes and the zero
// bytes behind them in the window continue a copy in the history: a match may not reach
// past the data.
TEST(DeflateTest, Level11SendsARunShorterThanThreeBytesAsLiterals) {
    Bytes history(600, 'x');
    history[100] = 'a';
    history[101] = 'b';
    std::fill(history.begin() + 102, history.begin() + 400, u8(0));
    for (const Bytes& run : {Bytes{'a'}, Bytes{'a', 'b'}, Bytes{0, 0}}) {
        for (const Bytes& before : {Bytes{}, history}) {
            SCOPED_TRACE(testing::Message() << run.size() << " bytes after " << before.size() << " of history");
            const Bytes ours = Level11After(before, run);
            EXPECT_TRUE(ZlibDecodesAfter(ours, before, run));
            std::vector<Symbol> symbols;
            ASSERT_TRUE(SymbolReader(ours).Read(&symbols));
            ASSERT_EQ(symbols.size(), run.size());
            for (size_t k = 0; k < run.size(); ++k)
                EXPECT_TRUE(symbols[k] == (Symbol{0, run[k]}));
        }
    }
}

// A run of one repeated byte is its first byte as a literal, then matches of distance 1,
// each as long as a match can be.
TEST(DeflateTest, Level11SendsARunOfOneByteAsALiteralAndLongestMatches) {
    const Bytes run(1 + 258 * 100, 'q');
    const Bytes ours = Level11After({}, run);
    EXPECT_TRUE(ZlibDecodesAfter(ours, {}, run));
    std::vector<Symbol> symbols;
    ASSERT_TRUE(SymbolReader(ours).Read(&symbols));
    ASSERT_EQ(symbols.size(), 101u);
    EXPECT_TRUE(symbols[0] == (Symbol{0, 'q'}));
    for (size_t k = 1; k < symbols.size(); ++k)
        EXPECT_TRUE(symbols[k] == (Symbol{258, 1})) << k;
}

// The first pass's path goes out unless a later pass is strictly cheaper. Here each byte
// value comes twice as a literal, so that the later passes price literals at their 8-bit
// codes against the first pass's 2,001/256 bit, and none of them comes out cheaper. The
// first pass takes the three bytes 200 201 202 as a copy 20,000 bytes back in the history
// (any match is cheaper than three literals at its prices); the later passes price that
// copy (rare length and distance codes, 13 extra bits) above three literals and send
// literals. The fixed-code block keeps the match (25 bits against 27 for the literals).
TEST(DeflateTest, Level11KeepsTheFirstPassWhenNoLaterPassIsCheaper) {
    Bytes data;
    for (u32 i = 0; i < 256; ++i)
        data.push_back(u8(i * 167 + 13));
    for (u32 i = 0; i < 256; ++i)
        data.push_back(u8(i * 91 + 7));
    for (const auto& [from, length] : {std::pair{40, 180}, {300, 150}, {100, 220}}) {
        const Bytes copy(data.begin() + from, data.begin() + from + length);
        data.insert(data.end(), copy.begin(), copy.end());
    }
    const Bytes far = {200, 201, 202};
    data.insert(data.end(), far.begin(), far.end());
    Bytes history(Deflate::kHalfWindow, 0);
    std::copy(far.begin(), far.end(), history.end() - i64(20000 - data.size() + far.size()));
    const Bytes ours = Level11After(history, data);
    EXPECT_TRUE(ZlibDecodesAfter(ours, history, data));
    std::vector<Symbol> symbols;
    ASSERT_TRUE(SymbolReader(ours).Read(&symbols));
    ASSERT_FALSE(symbols.empty());
    EXPECT_TRUE(symbols.back() == (Symbol{3, 20000}));
}

// At every position where the hash chains found a match (level 10, whose chains reach the
// whole window) the brute-force search finds the same one: the longest, and of that length
// the nearest, whether it matches three bytes or more. It reports nothing shorter than 3
// bytes, and on equal lengths the nearer.
TEST(DeflateTest, FindLongestMatchFindsWhatTheHashChainsFind) {
    const Corpus kInputs[] = {
        {"text", Text(30000, 101)},     {"records", Binary(30000, 102)},
        {"runs", Runs(20000, 103)},     {"aab 0 ff", Drawn(8000, 104, Letters("aab\0\xff", 5))},
        {"words", Words(30000, 105)},   {"bases", BaseLines(40000, 106)},
    };
    for (const Corpus& c : kInputs) {
        SCOPED_TRACE(c.name);
        const Bytes& data = c.data;
        std::vector<Symbol> symbols;
        ASSERT_TRUE(SymbolReader(DeflateBytes(data, DeflateContainer::kRaw, 10)).Read(&symbols));
        u32 at = 0;
        size_t compared = 0;
        for (const Symbol& s : symbols) {
            if (s.length > 0) {
                const u32 left = u32(data.size()) - at;
                u32 distance = 0;
                const u32 length = Deflate::FindLongestMatch(data.data(), at, left < 258 ? left : 258,
                                                             Deflate::kHalfWindow, &distance);
                ASSERT_EQ(length, s.length) << at;
                ASSERT_EQ(distance, s.value) << at;
                ASSERT_TRUE(std::equal(data.begin() + at, data.begin() + at + length, data.begin() + at - distance));
                ++compared;
            }
            at += s.length > 0 ? s.length : 1;
        }
        EXPECT_GT(compared, 50u);
    }
    // Two bytes repeat, three do not; "abc" stands 4 and 8 bytes back.
    const Bytes pairs = Letters("abxyabz", 7);
    u32 distance = 7;
    EXPECT_EQ(Deflate::FindLongestMatch(pairs.data(), 4, 3, 100, &distance), 0u);
    EXPECT_EQ(distance, 7u);
    const Bytes ties = Letters("abcXabcYabc", 11);
    EXPECT_EQ(Deflate::FindLongestMatch(ties.data(), 8, 3, 100, &distance), 3u);
    EXPECT_EQ(distance, 4u);
    // Only the previous n positions: the nearer copy is out of reach with n = 3.
    EXPECT_EQ(Deflate::FindLongestMatch(ties.data(), 8, 3, 3, &distance), 0u);
    // A copy overlapping the position: a run of one byte.
    const Bytes run(300, 'q');
    EXPECT_EQ(Deflate::FindLongestMatch(run.data(), 1, 258, 1, &distance), 258u);
    EXPECT_EQ(distance, 1u);
}

TEST(DeflateTest, FixedVectors) {
    struct Case {
        u32 container;
        Bytes expected;
    };
    const Case kCases[] = {
        {DeflateContainer::kRaw, {0x03, 0x00}},
        {DeflateContainer::kAdler, {0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {DeflateContainer::kZlib, {0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {DeflateContainer::kGzip, {31, 139, 8, 0, 0, 0, 0, 0, 2, 255, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        {DeflateContainer::kStored, {0x00, 0x00, 0x00, 0xFF, 0xFF}},
    };
    for (const Case& c : kCases) {
        EXPECT_TRUE(DeflateBytes({}, c.container, 9) == c.expected) << c.container;
        // The same through push mode.
        ModelStream sink;
        Deflate deflate(nullptr, &sink, 3);
        deflate.SetContainer(c.container);
        EXPECT_TRUE(deflate.Finish());
        EXPECT_TRUE(sink.data == c.expected) << c.container;
    }
    // gzip with a name and no comment.
    ModelStream sink;
    Deflate deflate(nullptr, &sink, 9);
    deflate.SetContainer(DeflateContainer::kGzip);
    deflate.SetGzipName(String("a.txt"));
    deflate.SetGzipTime(0x01020304);
    i64 written = 0;
    ASSERT_TRUE(deflate.Write("hello hello hello", 17, &written));
    EXPECT_EQ(written, 17);
    ASSERT_TRUE(deflate.Finish());
    Bytes expectedHead = {31, 139, 8, 8, 4, 3, 2, 1, 2, 255, 'a', '.', 't', 'x', 't', 0};
    ASSERT_GT(sink.data.size(), expectedHead.size());
    EXPECT_TRUE(std::equal(expectedHead.begin(), expectedHead.end(), sink.data.begin()));
    ModelStream in(sink.data), out;
    Inflate inflate(&in, &out);
    inflate.SetContainer(DeflateContainer::kGzip);
    EXPECT_TRUE(inflate.Process());
    EXPECT_STREQ(inflate.GetGzipName().CStr(), "a.txt");
    EXPECT_EQ(out.Text(), "hello hello hello");
}

// gzip itself accepts our gzip output.
TEST(DeflateTest, GzipToolAcceptsOurOutput) {
    if (access("/bin/gzip", X_OK) != 0)
        GTEST_SKIP() << "no /bin/gzip";
    TempDir dir;
    for (i32 level : {0, 6, 9, 10}) {
        Bytes data = Binary(150000, u32(level));
        Bytes ours = DeflateBytes(data, DeflateContainer::kGzip, level);
        std::string path = dir / ("out" + std::to_string(level) + ".gz");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(ours.data()), std::streamsize(ours.size()));
        EXPECT_EQ(system(("/bin/gzip -t " + path).c_str()), 0) << level;
    }
}

// The gzip name and comment each set their header flag and stand zero-terminated after
// the fixed header, name first; Python's gzip module reads past them to the same data.
TEST(DeflateTest, GzipNameAndCommentAreReadBackByPython) {
    TempDir dir;
    std::ofstream(dir / "read.py") << "import gzip,sys\n"
                                      "d=open(sys.argv[1],'rb').read();f=d[3];i=10;s=[]\n"
                                      "for bit in (8,16):\n"
                                      "  if f&bit: j=d.index(0,i);s.append(d[i:j].decode());i=j+1\n"
                                      "  else: s.append('-')\n"
                                      "print(f,s[0],s[1],gzip.decompress(d).decode(),sep='|')\n";
    struct Case {
        std::string name;
        std::string comment;
        const char* seen;
    } cases[] = {
        {"", "", "0|-|-|"},
        {"a.txt", "", "8|a.txt|-|"},
        {"", "made here", "16|-|made here|"},
        {"a.txt", "caf\xc3\xa9 note", "24|a.txt|caf\xc3\xa9 note|"},
        // A field ends at its first zero byte; what follows one is not written.
        {std::string("a\0b", 3), std::string("ab\0cd", 5), "24|a|ab|"},
    };
    const char* text = "hello hello hello";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "/" + c.comment);
        ModelStream sink;
        Deflate deflate(nullptr, &sink, 9);
        deflate.SetContainer(DeflateContainer::kGzip);
        deflate.SetGzipName(String::FromChars(c.name.data(), i32(c.name.size())));
        deflate.SetGzipComment(String::FromChars(c.comment.data(), i32(c.comment.size())));
        i64 written = 0;
        ASSERT_TRUE(deflate.Write(text, i64(strlen(text)), &written));
        ASSERT_TRUE(deflate.Finish());
        std::ofstream(dir / "out.gz", std::ios::binary)
            .write(reinterpret_cast<const char*>(sink.data.data()), std::streamsize(sink.data.size()));
        EXPECT_EQ(ZipTest::Capture("python3 " + dir / "read.py" + " " + dir / "out.gz"), std::string(c.seen) + text);
        ModelStream in(sink.data), out;
        Inflate inflate(&in, &out);
        inflate.SetContainer(DeflateContainer::kGzip);
        ASSERT_TRUE(inflate.Process());
        EXPECT_STREQ(inflate.GetGzipName().CStr(), c.name.c_str());
        EXPECT_STREQ(inflate.GetGzipComment().CStr(), c.comment.c_str());
        EXPECT_EQ(out.Text(), text);
    }
}

// A state marked finished writes nothing more: not the pending input, not a final block,
// not a trailer; closing and destroying it succeed without output.
TEST(DeflateTest, MarkedFinishedWritesNothing) {
    for (u32 container : {DeflateContainer::kRaw, DeflateContainer::kZlib, DeflateContainer::kGzip, DeflateContainer::kStored}) {
        ModelStream sink;
        Deflate deflate(nullptr, &sink, 9);
        deflate.SetContainer(container);
        i64 written = 0;
        ASSERT_TRUE(deflate.Write("pending bytes", 13, &written));
        deflate.MarkFinished();
        EXPECT_TRUE(deflate.Finish()) << container;
        EXPECT_TRUE(deflate.Close()) << container;
        deflate.Destroy();
        EXPECT_TRUE(sink.data.empty()) << container;
    }
}

// Pull mode over a source that returns short reads, pull mode over a plain source and push
// mode in pieces of any size all see the same input and give the same output; at level 11
// too, whose runs end where the input ends.
TEST(DeflateTest, ShortReadsAndPushModeGiveTheSameStream) {
    for (i32 level : {1, 9, 11}) {
        SCOPED_TRACE(level);
        Bytes data = Text(level == 11 ? 70000 : 200000, 21);
        Bytes expected = DeflateBytes(data, DeflateContainer::kZlib, level);
        ASSERT_TRUE(ZlibDecodes(expected, DeflateContainer::kZlib, data));
        for (u64 piece : {1, 100, 4097, 40000})
            EXPECT_TRUE(DeflateBytes(data, DeflateContainer::kZlib, level, piece) == expected) << piece;
        for (size_t piece : {1, 258, 259, 32767, 32768, 70000}) {
            ModelStream sink;
            Deflate deflate(nullptr, &sink, level);
            deflate.SetContainer(DeflateContainer::kZlib);
            for (size_t at = 0; at < data.size(); at += piece) {
                i64 written = 0;
                size_t n = std::min(piece, data.size() - at);
                ASSERT_TRUE(deflate.Write(data.data() + at, i64(n), &written));
                ASSERT_EQ(written, i64(n));
            }
            ASSERT_TRUE(deflate.Finish());
            EXPECT_TRUE(sink.data == expected) << piece;
            EXPECT_EQ(deflate.GetChecksum(), ZlibAdler(data));
            EXPECT_EQ(deflate.GetTotalInput(), data.size());
        }
    }
}

// Levels differ in how far back they look: level 0 never further than 14,336 bytes, level 9
// the whole 32 KiB window.
TEST(DeflateTest, LevelsReachDifferentDistances) {
    Bytes block = Random(2000, 31);
    // Random bytes, the block, more random bytes, the block again: the repeat is found only
    // when its distance is within the level's reach.
    auto size = [&](size_t prefix, size_t gap, i32 level) {
        Bytes data = Random(prefix, 32);
        data.insert(data.end(), block.begin(), block.end());
        Bytes noise = Random(gap, 33);
        data.insert(data.end(), noise.begin(), noise.end());
        data.insert(data.end(), block.begin(), block.end());
        Bytes ours = DeflateBytes(data, DeflateContainer::kRaw, level);
        EXPECT_TRUE(ZlibDecodes(ours, DeflateContainer::kRaw, data));
        return ours.size();
    };
    // Past the first 32 KiB: distance 16,000 is beyond level 0's 14,336 and within level 9's
    // reach; 12,000 is within level 0's.
    EXPECT_GT(size(40000, 14000, 0), 57900u);
    EXPECT_LT(size(40000, 14000, 9), 56500u);
    EXPECT_LT(size(40000, 10000, 0), 52500u);
    // Early in the stream the reach is a share of the position: 112/256 of 4,000 at level 0.
    EXPECT_GT(size(0, 2000, 0), 5900u);
    EXPECT_LT(size(0, 2000, 9), 4500u);
    // Clamping.
    Bytes data = Text(50000, 33);
    EXPECT_TRUE(DeflateBytes(data, DeflateContainer::kRaw, 12) == DeflateBytes(data, DeflateContainer::kRaw, 11));
    EXPECT_TRUE(DeflateBytes(data, DeflateContainer::kRaw, -4) == DeflateBytes(data, DeflateContainer::kRaw, 0));
}

// A block ends where the data change: text, random bytes and text again come out within 3%
// of the three compressed apart, and no larger than zlib's level 9, instead of the
// random bytes' literals lengthening the text's codes.
TEST(DeflateTest, BlocksEndWhereTheDataChange) {
    Bytes first = Text(20000, 51), noise = Random(20000, 52), last = Text(20000, 53);
    Bytes data = first;
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), last.begin(), last.end());
    Bytes ours = DeflateBytes(data, DeflateContainer::kRaw, 9);
    EXPECT_TRUE(ZlibDecodes(ours, DeflateContainer::kRaw, data));
    size_t apart = 0;
    for (const Bytes* part : {&first, &noise, &last})
        apart += DeflateBytes(*part, DeflateContainer::kRaw, 9).size();
    EXPECT_LT(double(ours.size()), double(apart) * 1.03);
    EXPECT_LE(ours.size(), ZlibCompress(data, 9, -15).size());
}

TEST(DeflateTest, RunOfOneByte) {
    // One literal and matches of distance 1 and length 258: about two bits a match.
    Bytes data(258 * 1000 + 1, 'q');
    Bytes ours = DeflateBytes(data, DeflateContainer::kRaw, 9);
    EXPECT_TRUE(ZlibDecodes(ours, DeflateContainer::kRaw, data));
    EXPECT_LT(ours.size(), 400u);
}

TEST(DeflateTest, StoredBlocks) {
    // Incompressible data go stored.
    Bytes data = Random(100000, 41);
    Bytes ours = DeflateBytes(data, DeflateContainer::kRaw, 9);
    std::vector<StoredBlock> blocks;
    ASSERT_TRUE(ParseStored(ours, &blocks));
    EXPECT_LT(ours.size(), data.size() + 64);
    // Forced stored output of highly compressible data: blocks of at most 65,535 bytes,
    // BFINAL only on the last.
    Bytes runs(300000, 'z');
    ModelStream in(runs), sink;
    Deflate deflate(&in, &sink, 9);
    deflate.SetForceStored(true);
    ASSERT_TRUE(deflate.Process(Deflate::kNoFinish | Deflate::kContinue));
    deflate.SetForceStored(true);
    ASSERT_TRUE(deflate.Finish());
    blocks.clear();
    ASSERT_TRUE(ParseStored(sink.data, &blocks));
    u64 total = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_LE(blocks[i].length, 65535u);
        EXPECT_EQ(blocks[i].final, i + 1 == blocks.size());
        total += blocks[i].length;
    }
    EXPECT_EQ(total, runs.size());
    EXPECT_GT(blocks.size(), 4u);
    Bytes out;
    EXPECT_TRUE(ZlibDecompress(sink.data, -15, &out) && out == runs);
    // Forced stored with no input still ends the stream.
    ModelStream empty;
    Deflate none(nullptr, &empty, 9);
    none.SetForceStored(true);
    ASSERT_TRUE(none.Finish());
    EXPECT_TRUE(ZlibDecompress(empty.data, -15, &out) && out.empty());
}

// Type-5 pieces and a closing type-0 piece join into one stream.
TEST(DeflateTest, ConcatenablePieces) {
    Bytes a = Text(50000, 51), b = Binary(30000, 52), c = Text(10, 53);
    Bytes joined;
    for (const Bytes* piece : {&a, &b}) {
        Bytes p = DeflateBytes(*piece, DeflateContainer::kStored, 9);
        joined.insert(joined.end(), p.begin(), p.end());
    }
    Bytes last = DeflateBytes(c, DeflateContainer::kRaw, 9);
    joined.insert(joined.end(), last.begin(), last.end());
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    Bytes out;
    EXPECT_TRUE(ZlibDecompress(joined, -15, &out) && out == all);
    DecodeResult r = InflateBytes(joined, DeflateContainer::kRaw);
    EXPECT_TRUE(r.ok && r.out == all);
}

TEST(DeflateTest, HuffmanLengths) {
    // Skewed frequencies: limited to 15 (or 7), complete, and no worse than needed.
    std::vector<u32> fib(288, 0);
    u32 x = 1, y = 1;
    for (u32 i = 0; i < 40; ++i) {
        fib[i * 7] = x;
        u32 z = x + y;
        x = y;
        y = z;
    }
    struct Case {
        std::vector<u32> freq;
        u32 limit;
    };
    std::vector<Case> cases = {{fib, 15},
                               {std::vector<u32>(fib.begin(), fib.begin() + 19), 7},
                               {std::vector<u32>(288, 0), 15},
                               {std::vector<u32>(30, 0), 15},
                               {std::vector<u32>(288, 5), 15}};
    cases.push_back(cases[2]);
    cases.back().freq[100] = 9;
    cases.push_back(cases[3]);
    cases.back().freq[29] = 3;
    std::mt19937 rng(61);
    for (int i = 0; i < 20; ++i) {
        std::vector<u32> f(288);
        for (auto& v : f)
            v = rng() % 4 ? 0 : (1u << (rng() % 20)) + rng() % 100;
        cases.push_back({f, 15});
    }
    for (size_t ci = 0; ci < cases.size(); ++ci) {
        const Case& c = cases[ci];
        SCOPED_TRACE(ci);
        u32 n = u32(c.freq.size());
        std::vector<u8> lengths(n);
        Huffman::BuildLengths(c.freq.data(), n, c.limit, lengths.data());
        double kraft = 0;
        u32 codes = 0;
        u64 cost = 0;
        for (u32 s = 0; s < n; ++s) {
            ASSERT_LE(lengths[s], c.limit);
            if (c.freq[s]) {
                ASSERT_GT(lengths[s], 0);
            }
            if (lengths[s]) {
                kraft += 1.0 / double(1u << lengths[s]);
                ++codes;
                cost += u64(c.freq[s]) * lengths[s];
            }
        }
        EXPECT_GE(codes, 2u);
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        std::vector<HuffmanCode> built(n);
        EXPECT_TRUE(Deflate::BuildCodes(lengths.data(), n, built.data()));
        // Without the limit a plain Huffman code is optimal; ours may not be cheaper.
        std::priority_queue<u64, std::vector<u64>, std::greater<u64>> q;
        for (u32 v : c.freq) {
            if (v)
                q.push(v);
        }
        u64 optimal = 0;
        while (q.size() > 1) {
            u64 a = q.top();
            q.pop();
            u64 b = q.top();
            q.pop();
            optimal += a + b;
            q.push(a + b);
        }
        EXPECT_GE(cost, optimal);
        if (c.limit == 15 && ci >= 7) {
            EXPECT_LE(cost, optimal + optimal / 20);
        }
    }
    // One used symbol gets a neighbour; none at all makes the last two codes.
    std::vector<u32> one(30, 0);
    one[29] = 4;
    std::vector<u8> l(30);
    Huffman::BuildLengths(one.data(), 30, 15, l.data());
    EXPECT_EQ(l[28], 1);
    EXPECT_EQ(l[29], 1);
    one[29] = 0;
    one[3] = 4;
    Huffman::BuildLengths(one.data(), 30, 15, l.data());
    EXPECT_EQ(l[3], 1);
    EXPECT_EQ(l[4], 1);
    // Codes: over-subscribed and too long lengths are refused.
    HuffmanCode codes[3];
    const u8 over[3] = {1, 1, 1};
    const u8 tooLong[3] = {1, 16, 1};
    EXPECT_FALSE(Deflate::BuildCodes(over, 3, codes));
    EXPECT_FALSE(Deflate::BuildCodes(tooLong, 3, codes));
    const u8 canonical[3] = {2, 1, 2};
    ASSERT_TRUE(Deflate::BuildCodes(canonical, 3, codes));
    EXPECT_EQ(codes[1].code, 0);  // 0
    EXPECT_EQ(codes[0].code, 1);  // 10, bit-reversed
    EXPECT_EQ(codes[2].code, 3);  // 11
}

TEST(DeflateTest, Failures) {
    u8 byte = 1;
    i64 written = 7;
    ModelStream sink;
    Deflate deflate(nullptr, &sink, 9);
    EXPECT_FALSE(deflate.Write(&byte, -1, &written));
    EXPECT_EQ(written, 0);
    Deflate noOutput(nullptr, nullptr, 9);
    ASSERT_TRUE(noOutput.Write(&byte, 1, &written));
    EXPECT_FALSE(noOutput.Finish());
    // A failing output fails the call that writes.
    Bytes data = Random(200000, 71);
    ModelStream in(data), failing;
    failing.writeLimit = 1000;
    Deflate d(&in, &failing, 6);
    EXPECT_FALSE(d.Process());
    ModelStream badSource(data);
    badSource.failReads = true;
    ModelStream out;
    Deflate e(&badSource, &out, 6);
    EXPECT_FALSE(e.Process());
    // Finishing twice writes nothing more; a reset starts a new stream.
    ModelStream again;
    Deflate f(nullptr, &again, 9);
    f.SetContainer(DeflateContainer::kZlib);
    ASSERT_TRUE(f.Write(data.data(), 1000, &written));
    ASSERT_TRUE(f.Finish());
    size_t size = again.data.size();
    EXPECT_TRUE(f.Finish());
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(again.data.size(), size);
    f.Reset();
    ASSERT_TRUE(f.Write(data.data(), 1000, &written));
    ASSERT_TRUE(f.Finish());
    EXPECT_EQ(again.data.size(), 2 * size);
    EXPECT_TRUE(std::equal(again.data.begin(), again.data.begin() + i64(size), again.data.begin() + i64(size)));
}
