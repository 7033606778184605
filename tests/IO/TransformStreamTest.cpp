/*
 * Checks that TransformStream alters bytes on their way out of Read and hands Write's bytes to the
 * inner stream as they are. A ModelStream serves as the inner stream, and an Inverter flips the
 * bits and counts its calls. The other cases fix what comes back without a transform, without an
 * inner stream, and from an inner write that stops short.
 */
#include "IO/TransformStream.h"

#include <gtest/gtest.h>

#include "tests/IO/TestStreams.h"

namespace {

struct Inverter {
    void Apply(u8* bytes, u32 count) {
        for (u32 i = 0; i < count; ++i)
            bytes[i] ^= 0xFF;
        calls++;
    }
    i32 calls = 0;
};

TEST(TransformStreamTest, TransformsReadsOnly) {
    ModelStream inner(std::string("abc"));
    Inverter inverter;
    TransformStream t(&inner, TransformStream::Transform(&inverter, &Inverter::Apply));
    u8 out[3];
    u32 done;
    ASSERT_TRUE(t.Read(out, 3, &done));
    ASSERT_EQ(done, 3u);
    EXPECT_EQ(out[0], u8('a' ^ 0xFF));
    EXPECT_EQ(out[2], u8('c' ^ 0xFF));
    ASSERT_TRUE(t.Read(out, 3, &done));
    EXPECT_EQ(done, 0u);
    // The second read delivered nothing, so the transform was not called for it.
    EXPECT_EQ(inverter.calls, 1);

    // The reads left the position at 3, so the text lands behind abc, unflipped.
    ASSERT_TRUE(t.Write("xyz", 3, &done));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(inner.Text(), "abcxyz");
    EXPECT_TRUE(t.Write("", 0, &done));

    t.SetTransform(TransformStream::Transform());
    t.Rewind();
    ASSERT_TRUE(t.Read(out, 3, &done));
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(t.GetFlags(), inner.GetFlags());
    EXPECT_EQ(t.Tell(), 3);
    EXPECT_EQ(t.GetSize(), 6);
    EXPECT_TRUE(t.Close());
    EXPECT_FALSE(t.Truncate());
    EXPECT_EQ(t.Clone(), nullptr);
}

TEST(TransformStreamTest, WithoutAnInnerStream) {
    TransformStream t;
    u8 b;
    u32 done;
    EXPECT_FALSE(t.Read(&b, 1, &done));
    EXPECT_FALSE(t.Write(&b, 1, &done));
    EXPECT_EQ(t.GetFlags(), 0u);
    EXPECT_EQ(t.Tell(), -1);
}

TEST(TransformStreamTest, FailingInnerWriteEndsWithFalse) {
    ModelStream inner;
    inner.writeLimit = 2;
    TransformStream t;
    t.SetInner(&inner);
    u32 done;
    EXPECT_FALSE(t.Write("abcd", 4, &done));
    EXPECT_EQ(done, 2u);
}

}  // namespace
