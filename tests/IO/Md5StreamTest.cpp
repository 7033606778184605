/*
 * Checks a stream that computes MD5 as bytes pass through it, against Python's hashlib and against
 * the plain Md5 class. Bytes are read through it from an inner stream and written to it without
 * one, and Hex turns the digests into strings to compare. The hashlib check needs python3
 * installed.
 */
#include "IO/Md5Stream.h"

#include <gtest/gtest.h>

#include "tests/IO/ZipTestTools.h"

using namespace ZipTest;

namespace {

std::string Hex(const Md5& md5) {
    String s = md5.ToHexString();
    return std::string(s.CStr(), size_t(s.Length()));
}

}  // namespace

// Read and write paths, in pieces around the block size, give the field's MD5 of the bytes.
TEST(Md5StreamTest, MatchesTheFieldsMd5) {
    TempDir dir;
    const std::pair<const char*, Bytes> inputs[] = {{"empty", {}},
                                                   {"abc", {'a', 'b', 'c'}},
                                                   {"130 bytes", CodecTest::Random(130, 2)},
                                                   {"binary", CodecTest::Binary(300000, 3)}};
    for (const auto& [what, data] : inputs) {
        WriteFileBytes(dir / "in", data);
        std::string expected =
            Capture("python3 -c \"import hashlib,sys;print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())\" " +
                    dir / "in");
        // MD5 works on 64-byte blocks, so pieces of 63 or 65 leave a partial block to carry into
        // the next call; 1 << 20 exceeds the longest input, 300000 bytes, which then goes in one
        // piece.
        for (u32 piece : {1u, 63u, 64u, 65u, 4096u, 1u << 20}) {
            SCOPED_TRACE(std::string(what) + " in pieces of " + std::to_string(piece));
            ModelStream source(data);
            Md5Stream reading(&source);
            bool ok;
            EXPECT_TRUE(ReadToEnd(reading, piece, &ok) == data);
            EXPECT_EQ(Hex(reading.GetDigest()), expected);
            // Without an inner stream it is a sink that takes every write in full.
            Md5Stream sink;
            for (size_t at = 0; at < data.size(); at += piece) {
                u32 n = u32(std::min<size_t>(piece, data.size() - at)), done = 0;
                ASSERT_TRUE(sink.Write(data.data() + at, n, &done));
                ASSERT_EQ(done, n);
            }
            EXPECT_EQ(Hex(sink.GetDigest()), expected);
            // Asking again gives the same digest, so GetDigest must not disturb the running state.
            EXPECT_EQ(Hex(sink.GetDigest()), expected);
        }
    }
}

// A saved state of whole blocks continues the message; seeking leaves the digest alone.
TEST(Md5StreamTest, StateAndSeeking) {
    Bytes data = CodecTest::Text(1000, 4);
    Md5 whole;
    whole.Init();
    whole.Update(data.data(), i32(data.size()));
    Md5 firstBlocks;
    firstBlocks.Init();
    firstBlocks.Update(data.data(), 128);
    ModelStream inner;
    Md5Stream s(&inner);
    s.SetState(firstBlocks);
    u32 done;
    // The state covers 128 bytes, two whole blocks, and 872 follow; the digests agree only if the
    // state also carries the length so far, which MD5 hashes at the end.
    ASSERT_TRUE(s.Write(data.data() + 128, u32(data.size() - 128), &done));
    ASSERT_TRUE(s.Seek(5, Stream::kSeekSet));
    EXPECT_EQ(inner.Tell(), 5);
    EXPECT_EQ(Hex(s.GetDigest()), Hex(whole));
    EXPECT_FALSE(s.Update(nullptr, 3));
    EXPECT_FALSE(s.Update(data.data(), -1));
}
