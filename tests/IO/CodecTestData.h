#pragma once

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "IO/Deflate.h"
#include "IO/Inflate.h"
#include "tests/IO/TestStreams.h"

// Inputs for the compression tests and zlib as the reference codec.
namespace CodecTest {

using Bytes = std::vector<u8>;

// Words from a small vocabulary with punctuation and line breaks: text-like, compressible.
inline Bytes Text(size_t n, u32 seed) {
    static const char* const kWords[] = {"the",    "stream", "block",  "window", "of",      "and",   "a",
                                         "editor", "data",   "to",     "in",     "encrypted", "is",  "length",
                                         "code",   "symbol", "Huffman", "match", "literal", "bytes", "with"};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(n + 16);
    while (out.size() < n) {
        const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
        out.insert(out.end(), w, w + strlen(w));
        u32 r = rng() % 16;
        out.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
    }
    out.resize(n);
    return out;
}

// Structured binary: counters, small deltas, repeated records and some noise.
inline Bytes Binary(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(n + 16);
    u32 counter = rng();
    while (out.size() < n) {
        u32 kind = rng() % 4;
        if (kind == 0) {
            for (int i = 0; i < 4; ++i)
                out.push_back(u8(counter >> (8 * i)));
            counter += rng() % 5;
        } else if (kind == 1) {
            out.push_back(u8(rng()));
        } else if (kind == 2 && out.size() > 64) {
            size_t from = out.size() - 1 - rng() % std::min<size_t>(out.size() - 1, 40000);
            size_t len = 3 + rng() % 300;
            for (size_t i = 0; i < len; ++i)
                out.push_back(out[from + i]);
        } else {
            out.insert(out.end(), 1 + rng() % 20, u8(rng() % 3));
        }
    }
    out.resize(n);
    return out;
}

inline Bytes Random(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = u8(rng());
    return out;
}

// Long runs of few values: distance-1 matches and the longest lengths.
inline Bytes Runs(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(n + 1000);
    while (out.size() < n)
        out.insert(out.end(), 1 + rng() % 1000, u8("ab\0z"[rng() % 4]));
    out.resize(n);
    return out;
}

// A vocabulary of `words` random byte strings of 3-12 bytes, joined in random order: every
// repeat is a match of a few bytes at a spread of distances, between few literals.
inline Bytes Words(size_t n, u32 seed, u32 words = 50) {
    std::mt19937 rng(seed);
    std::vector<Bytes> vocabulary(words);
    for (Bytes& w : vocabulary) {
        w.resize(3 + rng() % 10);
        for (u8& b : w)
            b = u8(rng());
    }
    Bytes out;
    out.reserve(n + 16);
    while (out.size() < n) {
        const Bytes& w = vocabulary[rng() % words];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
}

// n bytes drawn at random from the alphabet's bytes.
inline Bytes Drawn(size_t n, u32 seed, const Bytes& alphabet) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (u8& b : out)
        b = alphabet[rng() % alphabet.size()];
    return out;
}

inline Bytes Letters(const char* text, size_t length) { return Bytes(text, text + length); }

// Lines of 40 to 80 random bases.
inline Bytes BaseLines(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        for (u32 k = 40 + rng() % 41; k > 0; --k)
            out.push_back(u8("ACGT"[rng() % 4]));
        out.push_back('\n');
    }
    out.resize(n);
    return out;
}

// 32 KiB of random bytes over a small alphabet, then copies of them with one byte in
// `every` changed: every repeat lies exactly 32,768 back and is short.
inline Bytes FarRepeats(size_t n, u32 seed, u32 every) {
    std::mt19937 rng(seed);
    Bytes out = Drawn(Deflate::kHalfWindow, seed, Letters("etaoin shrdlu", 13));
    while (out.size() < n) {
        u8 b = out[out.size() - Deflate::kHalfWindow];
        out.push_back(rng() % every == 0 ? u8(b ^ 1) : b);
    }
    return out;
}

struct Corpus {
    const char* name;
    Bytes data;
};

// A mix of kinds and sizes around the encoder's and decoder's boundaries.
inline std::vector<Corpus> Corpora() {
    return {
        {"empty", {}},
        {"one", {'x'}},
        {"three", {'a', 'a', 'a'}},
        {"text-258", Text(258, 1)},
        {"text-259", Text(259, 2)},
        {"text-40k", Text(40000, 3)},
        {"binary-100k", Binary(100000, 4)},
        {"random-70k", Random(70000, 5)},
        {"runs-90k", Runs(90000, 6)},
        {"text-300k", Text(300000, 7)},
    };
}

// windowBits: -15 raw, 15 zlib, 31 gzip.
inline Bytes ZlibCompress(const Bytes& in, int level, int windowBits, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
        return {};
    Bytes out(deflateBound(&z, uLong(in.size())) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : Bytes{};
}

// True when the data are one complete stream; trailing bytes are allowed only with
// allowTrailing.
inline bool ZlibDecompress(const Bytes& in, int windowBits, Bytes* out, bool allowTrailing = false) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK)
        return false;
    out->clear();
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    u8 chunk[65536];
    int rc;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof(chunk);
        rc = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
    } while (rc == Z_OK);
    bool ok = rc == Z_STREAM_END && (allowTrailing || z.avail_in == 0);
    inflateEnd(&z);
    return ok;
}

inline u32 ZlibAdler(const Bytes& b) { return u32(adler32(1, b.data(), uInt(b.size()))); }
inline u32 ZlibCrc(const Bytes& b) { return u32(crc32(0, b.data(), uInt(b.size()))); }

inline void AppendBigEndian(Bytes& b, u32 v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(u8(v >> (8 * i)));
}

struct DecodeResult {
    bool ok = false;
    Bytes out;
};

// Decodes with our Inflate::Process from a source that delivers at most maxPerRead bytes
// per read.
inline DecodeResult InflateBytes(const Bytes& in, u32 container, u64 maxPerRead = ~0ull, u32 expected = 0,
                            u32 knownLength = 0, i64 limit = Inflate::kNoLimit) {
    ModelStream source(in);
    source.maxPerRead = maxPerRead;
    ModelStream sink;
    ::Inflate inflate(&source, &sink);
    inflate.SetContainer(container);
    inflate.SetExpectedChecksum(expected);
    inflate.SetKnownLength(knownLength);
    DecodeResult r;
    r.ok = inflate.Process(limit);
    r.out = sink.data;
    return r;
}

// Encodes with our Deflate::Process.
inline Bytes DeflateBytes(const Bytes& in, u32 container, i32 level, u64 maxPerRead = ~0ull) {
    ModelStream source(in);
    source.maxPerRead = maxPerRead;
    ModelStream sink;
    ::Deflate deflate(&source, &sink, level);
    deflate.SetContainer(container);
    if (!deflate.Process())
        return {0xBA, 0xD0};
    return sink.data;
}

// Bits in Deflate order, for hand-made streams.
class BitWriter {
public:
    void Put(u32 value, u32 n) {
        for (u32 i = 0; i < n; ++i) {
            if (m_bit == 0)
                bytes.push_back(0);
            bytes.back() |= u8(((value >> i) & 1) << m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }
    // A Huffman code, sent most significant bit first.
    void PutCode(u32 code, u32 length) {
        for (u32 i = length; i-- > 0;)
            Put((code >> i) & 1, 1);
    }
    void Align() { m_bit = 0; }
    void Byte(u8 b) {
        Align();
        bytes.push_back(b);
    }

    Bytes bytes;

private:
    u32 m_bit = 0;
};

}  // namespace CodecTest
