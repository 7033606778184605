/*
 * Checks the base of Bitmap: reference counts, pixel storage, pixel access and the raw stream
 * form. Colours passed to or returned by the colour calls have red in the low byte, while stored
 * pixel words have blue there, so the tests write words through Row or PixelData when they want
 * exact bits. New pixels are opaque black, 0xFF000000, and many checks use that value to show that
 * a place was not touched. The storage tests also tell apart pixels the bitmap owns and pixels it
 * only points to.
 */
#include <gtest/gtest.h>

#include "Core/HashMap.h"
#include "IO/MemoryStream.h"
#include "Image/Bitmap/Bitmap.h"

namespace {

// A weak reference keeps the block readable, so the tests can see when the pixels go.
Bitmap* Watched(i32 w, i32 h) {
    // A created bitmap has no strong reference yet; the first AddRef or BitmapRef brings the count
    // to 1. The caller has to end with ReleaseWeak, or the block leaks.
    Bitmap* b = Bitmap::Create(w, h);
    b->AddWeakRef();
    return b;
}

TEST(Bitmap, LastStrongReleaseFreesPixelsAndLastWeakTheBlock) {
    Bitmap* b = Watched(4, 3);
    EXPECT_EQ(b->Pixels().Count(), 12);
    EXPECT_EQ(b->RowSpans().Count(), 3);
    b->AddRef();
    // Two calls give 2, so the count started at 0.
    EXPECT_EQ(b->AddRef(), 2u);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_NE(b->Pixels().Data(), nullptr);
    EXPECT_EQ(b->Release(), 0u);
    // The last strong release frees pixels and row table, but the weak reference keeps the object
    // itself, so the calls below may still read it.
    EXPECT_FALSE(b->IsAlive());
    EXPECT_EQ(b->Pixels().Data(), nullptr);
    EXPECT_EQ(b->RowSpans().Data(), nullptr);
    EXPECT_EQ(b->WeakCount(), 1u);  // ours; the block goes with it (ASan checks the free)
    EXPECT_EQ(b->ReleaseWeak(), 0u);
}

TEST(Bitmap, MapEntriesReleaseTheirBitmaps) {
    Bitmap* a = Watched(8, 8);
    Bitmap* b = Watched(2, 2);
    Bitmap* c = Watched(1, 1);
    {
        HashMap<u32, BitmapRef> cache;
        // The index is used at once, because a later insert may grow the table and move the
        // entries.
        cache.ValueAt(cache.FindOrInsert(1).index) = BitmapRef(a);
        cache.ValueAt(cache.FindOrInsert(2).index) = BitmapRef(b);
        cache.ValueAt(cache.FindOrInsert(3).index) = BitmapRef(a);  // shared by two entries
        // Keys 10 to 39 are 30 handles to c. A move that copied without releasing, or released
        // twice, would show in the count of 30 below.
        for (u32 k = 10; k < 40; ++k)  // growth and rehash move the handles
            cache.ValueAt(cache.FindOrInsert(k).index) = BitmapRef(c);
        EXPECT_EQ(a->StrongCount(), 2u);
        EXPECT_EQ(b->StrongCount(), 1u);
        EXPECT_EQ(c->StrongCount(), 30u);

        EXPECT_TRUE(cache.Remove(2));
        // The map held the only strong reference to b, so its pixels go with Remove and not first
        // when the map ends.
        EXPECT_FALSE(b->IsAlive());
        EXPECT_EQ(b->Pixels().Data(), nullptr);
        EXPECT_TRUE(cache.Remove(1));
        EXPECT_EQ(a->StrongCount(), 1u);
        EXPECT_NE(a->Pixels().Data(), nullptr);
        cache.RemoveAt(0);  // whatever sits at index 0 now
        // Which entry sits at index 0 depends on the hash, so the test uses the sum: 1 for a plus
        // 30 for c is 31, and removing either kind leaves 30.
        EXPECT_EQ(a->StrongCount() + c->StrongCount(), 30u);
    }
    // The map has ended and released the rest. ReleaseWeak gives back the reference from Watched
    // and with it the block, so x must not be used after it.
    for (Bitmap* x : {a, b, c}) {
        EXPECT_FALSE(x->IsAlive());
        EXPECT_EQ(x->Pixels().Data(), nullptr);
        EXPECT_EQ(x->ReleaseWeak(), 0u);
    }
}

// A colour with four different channels: r 0x11, g 0x22, b 0x33, a 0x44 (Image::Color
// order 0x44332211), which as a pixel word is 0x44112233, bytes 33 22 11 44 in memory.
const Image::Color kColour{0x11, 0x22, 0x33, 0x44};
constexpr u32 kColourWord = 0x44332211u;
constexpr u32 kPixelWord = 0x44112233u;

TEST(BitmapPixels, ColoursAreExchangedOnStoreAndOnReturn) {
    Bitmap b(3, 2);
    b.Fill(kColour);
    EXPECT_EQ(b.Row(1)[2], kPixelWord);
    const u8 bytes[4] = {0x33, 0x22, 0x11, 0x44};
    EXPECT_EQ(memcmp(b.Row(0), bytes, 4), 0);
    // The exchange happens again on the way out, so the caller gets the colour in the order it was
    // given.
    EXPECT_EQ(b.GetPixel(2, 1, false), kColourWord);
    EXPECT_EQ(b.SampleBilinear(1.0f, 1.0f), kColourWord);

    Bitmap r;
    ASSERT_TRUE(r.Resize(2, 2, kColourWord));
    EXPECT_EQ(r.Row(1)[1], kPixelWord);

    Bitmap f(4, 4);
    f.FillRect(Rect{-1, 2, 3, 9}, kColour);  // clipped to {0, 2, 2, 2}
    EXPECT_EQ(f.Row(2)[0], kPixelWord);
    EXPECT_EQ(f.Row(3)[1], kPixelWord);
    EXPECT_EQ(f.Row(3)[2], 0xFF000000u);
    EXPECT_EQ(f.Row(1)[0], 0xFF000000u);

    Bitmap grey(2, 1);
    grey.Fill(Image::Color{7, 7, 7, 7});
    EXPECT_EQ(grey.Row(0)[1], 0x07070707u);

    Bitmap ramp(2, 2);  // scaling keeps every channel in place
    ramp.Fill(kColour);
    ramp.Scale(3, 3);
    for (i32 y = 0; y < 3; ++y)
        for (i32 x = 0; x < 3; ++x)
            EXPECT_EQ(ramp.Row(y)[x], kPixelWord);
}

TEST(BitmapPixels, GetPixelWrapsAndClips) {
    Bitmap b(4, 2);
    for (i32 x = 0; x < 4; ++x)
        b.Row(1)[x] = 0xFF000000u | u32(x);
    // x = -1 wraps to 3 in a width of 4. The stored word has its number in the blue byte, so the
    // expected colour is exchanged.
    EXPECT_EQ(b.GetPixel(-1, 1, true), Image::SwapRedBlue(0xFF000003u));
    // 5 wraps to 1 in a width of 4, and -1 wraps to row 1 in a height of 2.
    EXPECT_EQ(b.GetPixel(5, -1, true), Image::SwapRedBlue(0xFF000001u));
    EXPECT_EQ(b.GetPixel(-1, 1, false), 0u);
    EXPECT_EQ(b.GetPixel(4, 0, false), 0u);
    // An empty bitmap has no size to wrap by, so the result is 0 before any remainder by zero is
    // taken.
    EXPECT_EQ(Bitmap().GetPixel(0, 0, true), 0u);
}

TEST(BitmapPixels, BilinearSamplingAndScaling) {
    Bitmap ramp(4, 1);
    for (i32 x = 0; x < 4; ++x)
        ramp.Row(0)[x] = 0xFF000000u | u32(x * 40) << 16 | u32(x * 10);  // red and blue differ
    // Halfway between pixel 0 (red 0, blue 0) and pixel 1 (red 40, blue 10) lie red 20 and blue 5.
    EXPECT_EQ(ramp.SampleBilinear(0.5f, 0.0f), Image::SwapRedBlue(0xFF000000u | 20u << 16 | 5u));
    // A position past the right edge is held at the last pixel, x = 3.
    EXPECT_EQ(ramp.SampleBilinear(9.0f, 0.0f), Image::SwapRedBlue(ramp.Row(0)[3]));
    Bitmap half = ramp;
    // The step is 4 / 2 = 2 source pixels, so the new pixels come from x = 0 and x = 2 without
    // blending.
    half.Scale(2, 1);
    EXPECT_EQ(half.Row(0)[0], ramp.Row(0)[0]);
    EXPECT_EQ(half.Row(0)[1], ramp.Row(0)[2]);
    Bitmap one(1, 1);
    one.Row(0)[0] = kPixelWord;
    one.Scale(3, 3);
    EXPECT_EQ(one.Row(2)[2], kPixelWord);
    // A size with a zero side empties the bitmap.
    one.Scale(0, 3);
    EXPECT_EQ(one.Width(), 0);
}

TEST(BitmapStorage, ResizeKeepsTheTopLeftBlock) {
    Bitmap b(4, 4);
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 4; ++x)
            b.Row(y)[x] = u32(y * 4 + x);
    ASSERT_TRUE(b.Resize(2, 6, 0xFF00FF00u));
    // The pixel keeps its place and not its index: row 3, column 1 was 3 * 4 + 1 = 13 in the old
    // width.
    EXPECT_EQ(b.Row(3)[1], 13u);
    EXPECT_EQ(b.Row(4)[0], 0xFF00FF00u);  // opaque green: bytes 00 FF 00 FF
    EXPECT_EQ(b.RowSpans().Count(), 6);
    // A negative side is refused and the old size stays, while a zero side is accepted and sets
    // both sides to 0.
    EXPECT_FALSE(b.Resize(-1, 5));
    EXPECT_EQ(b.Width(), 2);
    ASSERT_TRUE(b.Resize(0, 5));
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.RowSpans().Count(), 0);
    EXPECT_EQ(b.PixelData(), nullptr);
}

// Sizes are counted in 64 bits and capped: a product that wraps in 32 bits, or one over
// the cap, is refused without touching the bitmap.
TEST(BitmapStorage, SizesOverTheCapAreRefused) {
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits. 8193 * 8192 is one row over the cap of
    // 2^26 pixels. The last two do not exceed that area and are refused for the length of one
    // side.
    const i32 sizes[][2] = {{65536, 65536}, {0x7FFFFFFF, 2}, {8193, 8192}, {1 << 26, 1}, {1, (1 << 20) + 1}};
    for (const auto& s : sizes) {
        Bitmap b(2, 2);
        EXPECT_FALSE(b.Resize(s[0], s[1])) << s[0] << "x" << s[1];
        EXPECT_FALSE(b.Allocate(s[0], s[1]));
        EXPECT_EQ(b.Width(), 2);
        EXPECT_EQ(b.Row(1)[1], 0xFF000000u);
    }
    Bitmap atCap;
    // 2^13 * 2^13 is 2^26, exactly the cap, which is still allowed.
    EXPECT_TRUE(atCap.Allocate(1 << 13, 1 << 13));
    EXPECT_TRUE(atCap.Allocate(0, 0x7FFFFFFF));  // empty: no rows are built for it
    EXPECT_EQ(atCap.Height(), 0);
    EXPECT_EQ(atCap.RowSpans().Count(), 0);
}

TEST(BitmapStorage, CropKeepsTheStrideAndCopiesShareOutsidePixels) {
    Bitmap b(4, 3);
    for (i32 i = 0; i < 12; ++i)
        b.PixelData()[i] = u32(i);
    // Crop changes the size but moves no pixels, so row 1 still begins 4 words after row 0.
    ASSERT_TRUE(b.Crop(2, 2));
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Row(1)[0], 4u);  // old stride
    Bitmap cropCopy(b);
    EXPECT_EQ(cropCopy.Row(1)[1], 5u);
    ASSERT_TRUE(b.Resize(3, 2));  // keeps the cropped content
    // Row 1 of the crop held 4 and 5. The new third column is filled fresh and must not bring back
    // the 6 that lay there before the crop.
    EXPECT_EQ(b.Row(1)[1], 5u);
    EXPECT_EQ(b.Row(1)[2], 0xFF000000u);

    u32 outside[6] = {1, 2, 3, 4, 5, 6};
    Bitmap view;
    // Attach makes the bitmap point at this array without copying it, so the array must outlive
    // the view and its copies.
    EXPECT_TRUE(view.Attach(3, 2, outside));
    EXPECT_EQ(view.Row(1)[0], 4u);
    Bitmap copy(view);
    // A copy of a view points to the same outside pixels, while a copy of a bitmap that owns its
    // pixels, as below, gets its own.
    EXPECT_EQ(copy.PixelData(), outside);
    Bitmap own(b);
    EXPECT_NE(own.PixelData(), b.PixelData());
    EXPECT_EQ(own.Row(1)[1], 5u);
    EXPECT_TRUE(view.Attach(0, 2, outside));
    EXPECT_EQ(view.Width(), 0);
    EXPECT_EQ(view.PixelData(), nullptr);
}

TEST(BitmapPixels, BlitClipsToBothBitmaps) {
    Bitmap src(4, 2), dst(3, 3);
    for (i32 i = 0; i < 8; ++i)
        src.PixelData()[i] = u32(i + 1);
    // At (1, 2) in a 3 x 3 target there is room for two columns and one row, so just the source
    // pixels 1 and 2 arrive.
    EXPECT_TRUE(Bitmap::Blit(dst, src, 1, 2, 0, 0));
    EXPECT_EQ(dst.Row(2)[1], 1u);
    EXPECT_EQ(dst.Row(2)[2], 2u);
    EXPECT_EQ(dst.Row(1)[1], 0xFF000000u);
    // A negative target position is refused, not clipped.
    EXPECT_FALSE(Bitmap::Blit(dst, src, -1, 0, 0, 0));
    // From source (3, 1) the 5 x 5 block shrinks to one pixel, index 1 * 4 + 3 = 7 with the value
    // 8.
    EXPECT_TRUE(Bitmap::Blit(dst, src, 0, 0, 3, 1, 5, 5));
    EXPECT_EQ(dst.Row(0)[0], 8u);
    EXPECT_EQ(dst.Row(0)[1], 0xFF000000u);
}

TEST(BitmapPixels, ChannelOperationsWorkOnWholeWords) {
    Bitmap b(2, 2);
    b.PixelData()[0] = 0x80FF4000u;
    b.PixelData()[1] = 0x00123456u;
    b.PixelData()[2] = 0xFF010203u;
    b.PixelData()[3] = 0xFFFFFFFFu;
    EXPECT_TRUE(b.HasTransparency());
    // Alpha 0x80 is neither 0 nor 255, so the alpha is not binary.
    EXPECT_FALSE(b.IsAlphaBinary());
    Bitmap p = b;
    p.PremultiplyAlpha();
    // With alpha 128, red is 255 * 128 / 255 = 128 = 0x80 and green 64 * 128 / 255 = 32 = 0x20.
    // Alpha 0 clears the colour, and alpha 255 leaves it as it is.
    EXPECT_EQ(p.PixelData()[0], 0x80802000u);
    EXPECT_EQ(p.PixelData()[1], 0x00000000u);
    EXPECT_EQ(p.PixelData()[2], 0xFF010203u);
    // 300 is held at 255; cut to a byte it would be 44.
    b.SetAlpha(300);
    EXPECT_EQ(b.PixelData()[1], 0xFF123456u);
    EXPECT_FALSE(b.HasTransparency());
    EXPECT_TRUE(b.IsAlphaBinary());

    Bitmap f(3, 2);
    for (i32 i = 0; i < 6; ++i)
        f.PixelData()[i] = u32(i);
    Bitmap v = f;
    v.FlipVertical();
    EXPECT_EQ(v.Row(0)[2], 5u);
    Bitmap h = f;
    h.FlipHorizontal();
    EXPECT_EQ(h.Row(1)[0], 5u);
    EXPECT_EQ(h.Row(1)[1], 4u);
    // This turns round the table of row pointers and not the pixels: Row(0) now starts at the old
    // second row, while the first word in memory is still 0.
    f.FlipRowOrder();
    EXPECT_EQ(f.Row(0)[0], 3u);
    EXPECT_EQ(f.PixelData()[0], 0u);
}

// The edges of r go one pixel outwards; parts that would land outside the bitmap, or
// read from outside it, are clipped away.
TEST(BitmapPixels, ExtendRectBorderCopiesEdgesOutwardAndClips) {
    Bitmap b(4, 4);
    b.Fill(Image::Color{0, 0, 0, 0});
    b.Row(1)[1] = 1;
    b.Row(1)[2] = 2;
    b.Row(2)[1] = 3;
    b.Row(2)[2] = 4;
    b.ExtendRectBorder(Rect{1, 1, 2, 2});
    // The block 1 2 / 3 4 in the middle spreads one pixel to each side, and each outer corner
    // takes the nearest corner of the block.
    const u32 want[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 4; ++x)
            EXPECT_EQ(b.Row(y)[x], want[y][x]) << x << "," << y;

    Bitmap edge(3, 3);
    edge.Fill(Image::Color{0, 0, 0, 0});
    edge.Row(0)[0] = 9;
    edge.ExtendRectBorder(Rect{0, 0, 1, 1});  // at the corner: only inward neighbours
    EXPECT_EQ(edge.Row(0)[1], 9u);
    EXPECT_EQ(edge.Row(1)[0], 9u);
    EXPECT_EQ(edge.Row(1)[1], 9u);
    edge.ExtendRectBorder(Rect{-5, -5, 50, 50});  // clipped to the whole bitmap: nothing outside
    edge.ExtendRectBorder(Rect{10, 10, 2, 2});
    EXPECT_EQ(edge.Row(2)[2], 0u);
}

TEST(BitmapRaw, StreamFormHoldsThePixelBytesAsTheyLie) {
    Bitmap b(1, 1);
    b.Fill(Image::Color{255, 0, 0, 255});
    MemoryStream s;
    ASSERT_TRUE(b.WriteRaw(s));
    ASSERT_EQ(s.Size(), 12);
    // Width 1 and height 1 come first as little-endian words. Opaque red is the word 0xFFFF0000,
    // which lies in memory as 00 00 FF FF.
    const u8 want[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(s.GetData(), want, 12), 0);

    Bitmap big(3, 4);
    for (i32 i = 0; i < 12; ++i)
        big.PixelData()[i] = 0x01020304u * u32(i + 1);
    MemoryStream out;
    ASSERT_TRUE(big.WriteRaw(out));
    Bitmap back;
    MemoryStream in(out.GetData(), out.Size());
    // On a stream opened over existing data Serialize reads, and it takes the form that WriteRaw
    // wrote.
    ASSERT_TRUE(back.Serialize(in));
    EXPECT_EQ(memcmp(back.PixelData(), big.PixelData(), 48), 0);

    // The header has 8 bytes and a row 3 * 4 = 12, so two full rows and 5 bytes of the third are
    // there.
    MemoryStream cut(out.GetData(), 8 + 12 * 2 + 5);  // ends inside the third row
    Bitmap partial;
    EXPECT_FALSE(partial.ReadRaw(cut));
    // The size is set before the pixels are read, so after a failure it is 3 x 4 with two good
    // rows, and the third row is still the fill.
    EXPECT_EQ(partial.Height(), 4);
    EXPECT_EQ(partial.Row(1)[2], big.Row(1)[2]);
    EXPECT_EQ(partial.Row(2)[0], 0xFF000000u);

    const u8 huge[8] = {0, 0, 1, 0, 0, 0, 1, 0};  // 65536 x 65536: over the cap
    MemoryStream hs(huge, 8);
    EXPECT_FALSE(partial.ReadRaw(hs));
    // Width 0 with height 7 is an empty bitmap and not an error.
    const u8 empty[8] = {0, 0, 0, 0, 7, 0, 0, 0};
    MemoryStream es(empty, 8);
    EXPECT_TRUE(partial.ReadRaw(es));
    EXPECT_EQ(partial.Width(), 0);
}

}  // namespace
