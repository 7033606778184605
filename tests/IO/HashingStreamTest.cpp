/*
 * Checks that a write-only stream that hashes its input gives the same SHA-512 digest however the
 * bytes reach it, by direct Write calls or through Stream::Copy. Digest asks the stream for its
 * hash and Reference runs Sha512 over the same bytes in one go; the tests compare the two. Two
 * fixed messages are compared with literal hex digests instead, which also catches a change in
 * Sha512 itself that would shift both sides alike.
 */
#include "IO/HashingStream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Core/RefCounted.h"
#include "Crypto/Entropy.h"
#include "IO/MemoryStream.h"

namespace {

using ByteVector = std::vector<u8>;

ByteVector Reference(const ByteVector& m) {
    Sha512 sha;
    sha.Init();
    // EXPECT rather than ASSERT, because the fatal form needs a function returning void. An empty
    // vector may give a null pointer here, so Update has to accept null with length 0.
    EXPECT_TRUE(sha.Update(m.data(), (i32)m.size()));
    sha.Final();
    ByteVector d(64);
    sha.GetDigest(d.data());
    return d;
}

ByteVector Digest(const HashingStream& s) {
    Sha512 sha;
    // GetHash has to hand over a finished state: sha is neither initialised before nor finalised
    // after the call.
    s.GetHash(sha);
    ByteVector d(64);
    sha.GetDigest(d.data());
    return d;
}

std::string Hex(const ByteVector& d) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (u8 b : d) {
        // High half first, in lowercase to match the literals: 0xAF gives "a" (10), then "f" (15).
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

TEST(HashingStreamTest, DigestOfAbc) {
    HashingStream s;
    u32 done = 0;
    ASSERT_TRUE(s.Write("abc", 3, &done));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(Hex(Digest(s)),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(s.GetFlags(), 0u);
}

// Random lengths, cut into random pieces (many of them crossing block boundaries), against
// one Update over the whole message.
TEST(HashingStreamTest, RandomWritesMatchOneUpdate) {
    std::mt19937 rng(20240611);
    // SHA-512 works in 128-byte blocks. The fixed lengths lie around one and two blocks, and
    // around 16 and 8 bytes short of a block (112, 120, 240), where the padding is most delicate.
    std::vector<size_t> lengths = {0, 1, 111, 112, 119, 120, 127, 128, 129, 240, 255, 256, 257, 1000, 4096, 20000};
    for (int i = 0; i < 200; ++i)
        lengths.push_back(rng() % 3000);
    for (size_t n : lengths) {
        ByteVector m(n);
        for (auto& b : m)
            b = (u8)rng();
        HashingStream s;
        size_t off = 0;
        while (off < n) {
            // About one piece in four may be up to 600 bytes and so span several blocks; the rest
            // are at most 40 and have to be gathered. The + 1 below keeps a piece from being
            // empty, so the loop ends.
            u32 maxPiece = (rng() % 4 == 0) ? 600 : 40;
            size_t piece = std::min(n - off, (size_t)(rng() % maxPiece + 1));
            u32 done = 0;
            ASSERT_TRUE(s.Write(m.data() + off, (u32)piece, &done));
            ASSERT_EQ(done, piece);
            off += piece;
        }
        EXPECT_EQ(Digest(s), Reference(m)) << n;
    }
}

TEST(HashingStreamTest, OwnFinalBlockLayoutInPieces) {
    ByteVector m(112, 'a');
    HashingStream s;
    u32 done = 0;
    // 1 + 50 + 61 = 112 bytes, 16 short of a block, so no write completes one and the digest rests
    // on the gathered bytes alone.
    ASSERT_TRUE(s.Write(m.data(), 1, &done));
    ASSERT_TRUE(s.Write(m.data() + 1, 50, &done));
    ASSERT_TRUE(s.Write(m.data() + 51, 61, &done));
    EXPECT_EQ(Hex(Digest(s)),
              "31fdede9d46efe02fee3f405ceac5d073a62290e2e2b4df429a39651fe642fde"
              "4c8899714e1fe4b7b8f8e17dc33e7d267bf8b9cf320f603470fb917debe8c508");
}

// Taking the hash leaves the stream as it was: asking again gives the same digest and
// further writes continue the message.
TEST(HashingStreamTest, GetHashDoesNotEndTheStream) {
    std::mt19937 rng(7);
    // Nothing, part of a block, exactly two blocks, and two blocks with 44 bytes over.
    for (size_t first : {0u, 100u, 256u, 300u}) {
        ByteVector m(first + 333);
        for (auto& b : m)
            b = (u8)rng();
        HashingStream s;
        u32 done = 0;
        ASSERT_TRUE(s.Write(m.data(), (u32)first, &done));
        ByteVector head(m.begin(), m.begin() + (long)first);
        EXPECT_EQ(Digest(s), Reference(head)) << first;
        EXPECT_EQ(Digest(s), Reference(head)) << first;
        ASSERT_TRUE(s.Write(m.data() + first, 333, &done));
        EXPECT_EQ(Digest(s), Reference(m)) << first;
    }
}

TEST(HashingStreamTest, CopiedFromAMemoryStream) {
    // The odd 77 bytes keep the length from being a multiple of the chunk size.
    ByteVector m(3 * Stream::kChunkSize + 77);
    std::mt19937 rng(99);
    for (auto& b : m)
        b = (u8)rng();
    MemoryStream source = MemoryStream::FromBuffer(m.data(), (i32)m.size());
    HashingStream sink;
    ASSERT_TRUE(Stream::Copy(sink, source, -1));
    EXPECT_EQ(Digest(sink), Reference(m));
}

// The seeding path: a record gathered into a memory stream and copied through the hashing
// stream hashes to the digest of its bytes.
TEST(HashingStreamTest, HashesAnEntropyRecordGatheredIntoAStream) {
    MemoryStream record;
    ASSERT_TRUE(Entropy::Gather(record));
    ASSERT_EQ(record.Size(), Entropy::kRecordSize);
    // Gathering leaves the position after the record; the copy has to start at its first byte.
    ASSERT_TRUE(record.Rewind());
    HashingStream sink;
    ASSERT_TRUE(Stream::Copy(sink, record, -1));
    EXPECT_EQ(Digest(sink), Reference(ByteVector(record.GetData(), record.GetData() + record.Size())));
}

TEST(HashingStreamTest, BadWritesHashNothing) {
    HashingStream s;
    // Preset to a nonzero value, so that a write that leaves the count untouched shows.
    u32 done = 7;
    EXPECT_TRUE(s.Write("x", 0, &done));
    EXPECT_EQ(done, 0u);
    done = 7;
    EXPECT_FALSE(s.Write(nullptr, 5, &done));
    EXPECT_EQ(done, 0u);
    // One more than the largest i32. The literal is far shorter, so the refusal has to come before
    // any byte is read.
    EXPECT_FALSE(s.Write("abc", 0x80000000u, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(Digest(s), Reference({}));
}

TEST(HashingStreamTest, IsAWriteOnlySink) {
    HashingStream s;
    u8 buffer[4];
    u32 done = 7;
    EXPECT_FALSE(s.Read(buffer, 4, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(s.Seek(0, Stream::kSeekSet));
    EXPECT_EQ(s.Tell(), -1);
    EXPECT_EQ(s.GetSize(), -1);
    EXPECT_FALSE(s.Truncate());
    EXPECT_TRUE(s.Flush());
    EXPECT_TRUE(s.Close());
}

TEST(HashingStreamTest, HeapStreamThroughRefPtr) {
    RefPtr<HashingStream> s(new HashingStream);
    u32 done = 0;
    ASSERT_TRUE(s->Write("abc", 3, &done));
    // Copied out while the stream is still held; after Reset only the copy is used.
    ByteVector d = Digest(*s);
    s.Reset();
    EXPECT_EQ(d, Reference({'a', 'b', 'c'}));
}

}  // namespace
