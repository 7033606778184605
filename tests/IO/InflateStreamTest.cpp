#include "IO/InflateStream.h"

#include <gtest/gtest.h>

#include "IO/MemoryStream.h"
#include "tests/IO/CodecTestData.h"

using namespace CodecTest;

namespace {

// Counts its destructions, so that ownership of the source can be checked.
class CountedSource : public ModelStream {
public:
    CountedSource(const Bytes& data, i32* destroyed) : ModelStream(data), m_destroyed(destroyed) {}
    ~CountedSource() override { ++*m_destroyed; }

private:
    i32* m_destroyed;
};

// Reads until a read comes back short; ok is false when any read failed. A failed read
// that still filled its piece does not stop it (the error and limit cases below count on
// the bytes after it), which is why ZipTest::ReadToEnd does not serve here.
Bytes ReadAllIn(Stream& s, u32 piece, bool* ok) {
    Bytes out;
    std::vector<u8> buffer(piece);
    *ok = true;
    for (;;) {
        u32 done = 0;
        if (!s.Read(buffer.data(), piece, &done))
            *ok = false;
        out.insert(out.end(), buffer.begin(), buffer.begin() + done);
        if (done < piece)
            return out;
    }
}

}  // namespace

TEST(InflateStreamTest, ReadsInPiecesOfAnySize) {
    Bytes data = Text(150000, 81);
    Bytes z = ZlibCompress(data, 9, -15);
    AppendBigEndian(z, ZlibAdler(data));
    for (u32 piece : {1u, 2u, 1000u, 32768u, 200000u}) {
        MemoryStream source(z.data(), i32(z.size()));
        InflateStream s(&source, DeflateContainer::kAdler, false);
        bool ok;
        EXPECT_TRUE(ReadAllIn(s, piece, &ok) == data) << piece;
        EXPECT_TRUE(ok);
        EXPECT_TRUE(s.IsAtEnd());
    }
}

// The end is reached only when decoding has finished and every decoded byte was read.
TEST(InflateStreamTest, AtEndOnlyWhenNothingIsPending) {
    Bytes data = Text(1000, 82);
    Bytes z = ZlibCompress(data, 6, 15);
    MemoryStream source(z.data(), i32(z.size()));
    InflateStream s(&source, DeflateContainer::kZlib, false);
    EXPECT_FALSE(s.IsAtEnd());
    u8 first[10];
    u32 done = 0;
    ASSERT_TRUE(s.Read(first, 10, &done));
    ASSERT_EQ(done, 10u);
    EXPECT_TRUE(s.GetInflate().IsDone());  // the whole stream was decoded at once
    EXPECT_FALSE(s.IsAtEnd());
    bool ok;
    Bytes rest = ReadAllIn(s, 5000, &ok);
    EXPECT_EQ(rest.size(), data.size() - 10);
    EXPECT_TRUE(s.IsAtEnd());
}

TEST(InflateStreamTest, RewindCharsAndSize) {
    Bytes data = Binary(80000, 83);
    Bytes z = ZlibCompress(data, 9, 31);
    Bytes prefixed = {9, 9};
    prefixed.insert(prefixed.end(), z.begin(), z.end());
    MemoryStream source(prefixed.data(), i32(prefixed.size()));
    ASSERT_TRUE(source.Seek(2, Stream::kSeekSet));
    InflateStream s(&source, DeflateContainer::kGzip, false);
    EXPECT_EQ(s.GetSize(), -1);
    EXPECT_EQ(s.GetFlags(), 35u);
    for (int round = 0; round < 2; ++round) {
        i32 count = s.GetCharCount();
        EXPECT_EQ(s.ReadChar(), data[0]);
        EXPECT_EQ(s.ReadChar(), data[1]);
        s.UngetChar(data[1]);
        EXPECT_EQ(s.GetCharCount(), count + 1);
        EXPECT_EQ(s.ReadChar(), data[1]);
        bool ok;
        Bytes rest = ReadAllIn(s, 777, &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(rest.size() == data.size() - 2 && std::equal(rest.begin(), rest.end(), data.begin() + 2));
        EXPECT_EQ(s.ReadChar(), -1);
        ASSERT_TRUE(s.Rewind());
    }
    // Stored data of known length report it as their size.
    MemoryStream raw(data.data(), i32(data.size()));
    InflateStream stored(&raw, DeflateContainer::kStored, false);
    stored.GetInflate().SetKnownLength(u32(data.size()));
    stored.GetInflate().SetExpectedChecksum(ZlibCrc(data));
    EXPECT_EQ(stored.GetSize(), i64(data.size()));
    bool ok;
    EXPECT_TRUE(ReadAllIn(stored, 4096, &ok) == data);
    EXPECT_TRUE(ok && stored.IsAtEnd());
}

TEST(InflateStreamTest, ErrorsLimitsAndOwnership) {
    Bytes data = Runs(100000, 84);
    Bytes z = ZlibCompress(data, 9, 15);
    Bytes bad = z;
    bad[bad.size() - 1] ^= 0x40;  // checksum
    {
        MemoryStream source(bad.data(), i32(bad.size()));
        InflateStream s(&source, DeflateContainer::kZlib, false);
        bool ok;
        Bytes out = ReadAllIn(s, 1000, &ok);
        EXPECT_FALSE(ok);
        EXPECT_LE(out.size(), data.size());
        u8 b;
        u32 done;
        EXPECT_FALSE(s.Read(&b, 1, &done));  // the error stays
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(s.ReadChar(), -1);
        EXPECT_FALSE(s.IsAtEnd());
    }
    {
        // A bound on the output: exactly that many bytes, then a failure.
        MemoryStream source(z.data(), i32(z.size()));
        InflateStream s(&source, DeflateContainer::kZlib, false);
        s.GetInflate().SetOutputLimit(50000);
        bool ok;
        Bytes out = ReadAllIn(s, 3000, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.size(), 50000u);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }
    // An owned source is destroyed on Close or with the stream; a borrowed one is not.
    i32 destroyed = 0;
    InflateStream* s = InflateStream::FromStream(new CountedSource(z, &destroyed), DeflateContainer::kZlib, true);
    s->AddRef();
    bool ok;
    EXPECT_TRUE(ReadAllIn(*s, 65536, &ok) == data);
    EXPECT_TRUE(s->Close());
    EXPECT_EQ(destroyed, 1);
    s->Release();
    EXPECT_EQ(destroyed, 1);
    s = InflateStream::FromStream(new CountedSource(z, &destroyed), DeflateContainer::kZlib, true);
    s->AddRef();
    s->Release();
    EXPECT_EQ(destroyed, 2);
    CountedSource borrowed(z, &destroyed);
    {
        InflateStream local(&borrowed, DeflateContainer::kZlib, false);
        u8 b;
        u32 done;
        EXPECT_TRUE(local.Read(&b, 1, &done));
    }
    EXPECT_EQ(destroyed, 2);
    // A replaced owned source goes only after the decoder has let go of it.
    s = InflateStream::FromStream(new CountedSource(z, &destroyed), DeflateContainer::kZlib, true);
    s->AddRef();
    EXPECT_TRUE(s->SetSource(new CountedSource(z, &destroyed), nullptr, true));
    EXPECT_EQ(destroyed, 3);
    EXPECT_TRUE(ReadAllIn(*s, 65536, &ok) == data);
    s->Release();
    EXPECT_EQ(destroyed, 4);
}
