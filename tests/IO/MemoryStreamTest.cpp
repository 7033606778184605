/*
 * Exercises an in-memory stream in its two forms: a view of a caller's bytes, which can be read
 * but not changed, and a stream that owns a growable array. The tests write or wrap known bytes,
 * move the position, then compare size, position and content. The position is independent of the
 * size and may lie past the end, which is why growth has a gap to fill.
 */
#include "IO/MemoryStream.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "Core/RefCounted.h"

namespace {

TEST(MemoryStreamTest, ViewReadsItsBytesAndNeverChangesThem) {
    char data[] = "0123456789";
    MemoryStream s = MemoryStream::FromBuffer(data, 10);
    EXPECT_EQ(s.GetFlags(), 43u);
    char out[20];
    u32 done = 0;
    ASSERT_TRUE(s.Read(out, 20, &done));
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    // A short read and a read at the end both succeed; only the count, here 0, tells that nothing
    // is left.
    ASSERT_TRUE(s.Read(out, 20, &done));
    EXPECT_EQ(done, 0u);
    s.Rewind();
    // On a view Write reports success yet leaves the bytes alone, whereas the calls below that
    // would change the size or storage return false.
    ASSERT_TRUE(s.Write("abc", 3, &done));
    EXPECT_EQ(std::string(data), "0123456789");
    EXPECT_FALSE(s.Truncate());
    EXPECT_FALSE(s.Resize(4));
    EXPECT_FALSE(s.Reserve(100));
    EXPECT_FALSE(s.Clear());
    EXPECT_FALSE(s.ClearAndFree());
}

TEST(MemoryStreamTest, FromCString) {
    MemoryStream text = MemoryStream::FromCString("hello");
    EXPECT_EQ(text.GetSize(), 5);
    EXPECT_EQ(text.ToString(), "hello");
    MemoryStream none = MemoryStream::FromCString(nullptr);
    EXPECT_EQ(none.GetFlags(), 47u);
    EXPECT_EQ(none.GetSize(), 0);
    EXPECT_TRUE(none.ToString().IsEmpty());
}

TEST(MemoryStreamTest, SeekTable) {
    struct Case {
        i64 start;
        i64 offset;
        u32 whence;
        bool ok;
        i64 position;
    } cases[] = {
        {3, -5, Stream::kSeekSet, true, 0},
        {3, 1ll << 31, Stream::kSeekSet, false, 3},
        {3, 5, Stream::kSeekEnd, true, 15},
        {3, -20, Stream::kSeekEnd, true, 0},
        {3, 4, Stream::kSeekCur, true, 7},
        {3, -4, Stream::kSeekCur, true, 0},
        {3, INT64_MAX, Stream::kSeekCur, false, 3},
        {3, INT64_MIN, Stream::kSeekEnd, false, 3},
        {3, INT32_MAX, Stream::kSeekSet, true, INT32_MAX},
    };
    // A target slightly before the start is clamped: 10 - 20 = -10 gives 0 and succeeds. One past
    // the end is kept, 10 + 5 = 15. A target beyond 32 bits fails and leaves the position at 3; 3
    // + INT64_MAX does not even fit 64 bits, so the sum must not be allowed to wrap.
    for (const Case& c : cases) {
        MemoryStream s;
        u32 done;
        s.Write("0123456789", 10, &done);
        s.Seek(c.start, Stream::kSeekSet);
        EXPECT_EQ(s.Seek(c.offset, c.whence), c.ok) << c.offset;
        EXPECT_EQ(s.Tell(), c.position) << c.offset;
    }
    MemoryStream s;
    u32 done;
    s.Write("0123456789", 10, &done);
    s.Seek(5, Stream::kSeekEnd);
    char out[4];
    EXPECT_TRUE(s.Read(out, 4, &done));
    EXPECT_EQ(done, 0u);
    // A write whose end does not fit 32 bits fails without growing.
    ASSERT_TRUE(s.Seek(INT32_MAX, Stream::kSeekSet));
    EXPECT_FALSE(s.Write("y", 1, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(s.GetSize(), 10);
}

// Fills the own array's storage behind its count with non-zero bytes, as a reused heap
// block or the inline slots may hold: whatever grows the stream must zero what it exposes.
void SoilSpareStorage(MemoryStream& s, i32 atLeast) {
    Array<u8>& a = s.GetArray();
    a.Reserve(atLeast);
    // Capacity is negative while the array still uses its inline slots, so the sign is dropped to
    // get the number of bytes.
    i32 capacity = a.Capacity() < 0 ? -a.Capacity() : a.Capacity();
    memset(a.Data() + a.Count(), 0xAA, u64(capacity - a.Count()));
}

// Every way of growing the stream (a write past the end, Truncate, Resize) zero-fills the
// bytes between the old end and the new data, in heap storage and in the inline slots.
TEST(MemoryStreamTest, GrowingZeroFillsTheGap) {
    u32 done;
    MemoryStream s;
    ASSERT_TRUE(s.Write("ab", 2, &done));
    // Reserving 300 bytes first means the write ending at 251 fits the storage already there, so
    // the gap it exposes is made of the soiled bytes.
    SoilSpareStorage(s, 300);
    ASSERT_TRUE(s.Seek(250, Stream::kSeekSet));
    ASSERT_TRUE(s.Write("z", 1, &done));
    ASSERT_EQ(s.GetSize(), 251);
    const u8* data = s.GetData();
    EXPECT_EQ(data[0], 'a');
    for (i32 i = 2; i < 250; ++i)
        ASSERT_EQ(data[i], 0) << i;
    EXPECT_EQ(data[250], 'z');

    MemoryStream t;
    ASSERT_TRUE(t.Write("0123456789", 10, &done));
    SoilSpareStorage(t, 100);
    ASSERT_TRUE(t.Seek(90, Stream::kSeekSet));
    // Truncate sets the size to the position, so at 90 it grows the 10 bytes instead of cutting
    // them.
    ASSERT_TRUE(t.Truncate());
    ASSERT_EQ(t.GetSize(), 90);
    for (i32 i = 10; i < 90; ++i)
        ASSERT_EQ(t.GetData()[i], 0) << i;
    ASSERT_TRUE(t.Resize(5));
    // Soiling again after the shrink overwrites the old digits and zeros behind the 5 bytes kept,
    // so Resize(60) cannot pass by relying on earlier zeros.
    SoilSpareStorage(t, 100);
    ASSERT_TRUE(t.Resize(60));
    for (i32 i = 5; i < 60; ++i)
        ASSERT_EQ(t.GetData()[i], 0) << i;

    MemoryStream small;
    SoilSpareStorage(small, 0);
    ASSERT_EQ(small.GetArray().Capacity(), -MemoryStream::kInlineBytes);  // still the inline slots
    small.Seek(8, Stream::kSeekSet);
    ASSERT_TRUE(small.Write("xyz", 3, &done));
    ASSERT_EQ(small.GetSize(), 11);
    for (i32 i = 0; i < 8; ++i)
        ASSERT_EQ(small.GetData()[i], 0) << i;
}

TEST(MemoryStreamTest, OwnArrayOperations) {
    MemoryStream s;
    u32 done;
    s.Write("0123456789", 10, &done);
    // Shrinking to 4 leaves the position at 10, past the new end, while growing to 20 moves it to
    // 20.
    EXPECT_TRUE(s.Resize(4));
    EXPECT_EQ(s.Tell(), 10);
    EXPECT_TRUE(s.Resize(20));
    EXPECT_EQ(s.Tell(), 20);
    s.Seek(3, Stream::kSeekSet);
    EXPECT_TRUE(s.Truncate());
    EXPECT_EQ(s.GetSize(), 3);
    EXPECT_EQ(s.ToString(), "012");
    EXPECT_TRUE(s.Reserve(1000));
    EXPECT_GE(s.GetArray().Capacity(), 1000);
    EXPECT_TRUE(s.Clear());
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.Tell(), 0);
    // Clear drops the content but keeps the reserved storage for reuse.
    EXPECT_GE(s.GetArray().Capacity(), 1000);
    s.Write("abc", 3, &done);
    EXPECT_TRUE(s.ClearAndFree());
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.Tell(), 0);
}

TEST(MemoryStreamTest, SetBufferKeepsThePosition) {
    MemoryStream s;
    u32 done;
    s.Write("abcdef", 6, &done);
    s.Seek(2, Stream::kSeekSet);
    // The stream becomes a view and its own array is emptied, but the position stays at 2, so the
    // next character is the third of the new bytes.
    s.SetBuffer("UVWXYZ", 6);
    EXPECT_TRUE(s.IsView());
    EXPECT_EQ(s.GetArray().Count(), 0);
    EXPECT_EQ(s.Tell(), 2);
    EXPECT_EQ(s.ReadChar(), 'W');
}

TEST(MemoryStreamTest, ReadCharAndUnget) {
    MemoryStream s = MemoryStream::FromCString("ab");
    EXPECT_EQ(s.ReadChar(), 'a');
    // The character put back need not be the one that was read: 'q' comes out next, then reading
    // goes on with 'b'.
    s.UngetChar('q');
    EXPECT_EQ(s.ReadChar(), 'q');
    EXPECT_EQ(s.ReadChar(), 'b');
    EXPECT_EQ(s.ReadChar(), -1);
    // Three characters were delivered and one was put back, which comes to 2; the read that
    // returned -1 adds nothing.
    EXPECT_EQ(s.GetCharCount(), 2);
}

TEST(MemoryStreamTest, CloneIsIndependent) {
    MemoryStream s;
    u32 done;
    std::string big(1000, 'k');
    s.Write(big.data(), 1000, &done);
    s.Seek(400, Stream::kSeekSet);
    RefPtr<Stream> clone(s.Clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->Tell(), 400);
    EXPECT_EQ(clone->GetSize(), 1000);
    // The clone starts at the same position, 400, so this write would show up at that index in the
    // original if the two shared storage.
    clone->Write("Z", 1, &done);
    EXPECT_EQ(s.GetData()[400], 'k');

    const char view[] = "viewed";
    MemoryStream v = MemoryStream::FromBuffer(view, 6);
    v.Seek(2, Stream::kSeekSet);
    // Cloning a view gives a stream with the same flags, 43, and the position carried over.
    RefPtr<Stream> viewClone(v.Clone());
    EXPECT_EQ(viewClone->ReadChar(), 'e');
    EXPECT_EQ(viewClone->GetFlags(), 43u);
}

}  // namespace
