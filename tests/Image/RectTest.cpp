/*
 * Pins the geometry of the integer rectangle {x, y, width, height} with worked cases. Right and
 * bottom edges are exclusive, and a width or height of zero or less makes a rectangle empty. Some
 * operations change the rectangle they are called on, so cases work on copies where the original
 * is needed again. The last test fixes the byte layout in a stream.
 */
#include <gtest/gtest.h>

#include <vector>

#include "IO/MemoryStream.h"
#include "Image/Rect.h"

namespace {

TEST(Rect, EmptyRectanglesTakePartInNothing) {
    for (Rect e : {Rect{2, 2, 0, 5}, Rect{2, 2, 5, 0}, Rect{2, 2, -3, 4}}) {
        EXPECT_FALSE(e.Contains(2, 2));
        EXPECT_FALSE(e.Intersects(Rect{0, 0, 10, 10}));
        EXPECT_FALSE((Rect{0, 0, 10, 10}).ContainsRect(e));
        EXPECT_EQ(e.GetArea(), 0);
        Rect moved = e;
        moved.Translate(3, 3);
        moved.Inflate(1, 1);
        EXPECT_EQ(moved, e);
    }
    // The product is above 2^32, so the area has to be formed in 64 bits.
    EXPECT_EQ((Rect{0, 0, 70000, 70000}).GetArea(), 4900000000ll);
}

TEST(Rect, SharedEdgesTouchAndMergeButDoNotIntersect) {
    Rect a{0, 0, 4, 4}, b{4, 0, 4, 4};
    EXPECT_FALSE(a.Intersects(b));
    EXPECT_TRUE(a.Touches(b));
    EXPECT_TRUE(a.CanMerge(b));
    EXPECT_FALSE(a.CanMerge(Rect{4, 0, 4, 3}));
    Rect i = a;
    EXPECT_EQ(i.Intersect(b), Rect{});
    Rect j{0, 0, 4, 4};
    // Columns 2 to min(4, 7) and rows 1 to min(4, 6) remain, which gives 2 x 3.
    EXPECT_EQ(j.Intersect(Rect{2, 1, 5, 5}), (Rect{2, 1, 2, 3}));
    Rect u{};
    EXPECT_EQ(u.Union(b), b);
    EXPECT_EQ(a.Union(Rect{}), (Rect{0, 0, 4, 4}));
    EXPECT_EQ(a.Union(Rect{6, 7, 1, 1}), (Rect{0, 0, 7, 8}));
}

TEST(Rect, MergeCases) {
    struct Case {
        Rect a, b;
        // True only when a changed: with b already inside a, Merge leaves a alone and returns
        // false.
        bool merged;
        Rect result;
    };
    const Case cases[] = {
        {{0, 0, 8, 8}, {2, 2, 2, 2}, false, {0, 0, 8, 8}},  // b inside a
        {{2, 2, 2, 2}, {0, 0, 8, 8}, true, {0, 0, 8, 8}},   // a inside b
        {{0, 0, 4, 4}, {0, 4, 4, 2}, true, {0, 0, 4, 6}},   // stacked
        {{0, 0, 4, 4}, {2, 0, 4, 4}, true, {0, 0, 6, 4}},   // overlapping row
        {{0, 0, 4, 4}, {4, 1, 4, 4}, false, {0, 0, 4, 4}},  // offset rows
        {{0, 0, 4, 4}, {5, 0, 4, 4}, false, {0, 0, 4, 4}},  // a gap
    };
    for (const Case& c : cases) {
        Rect a = c.a;
        EXPECT_EQ(a.Merge(c.b), c.merged);
        EXPECT_EQ(a, c.result);
    }
}

TEST(Rect, SplitsAtCutsInsideOnly) {
    Rect a{0, 0, 10, 5}, rest;
    // A cut on the far edge is accepted and leaves an empty rest, while a cut at 0 is refused.
    EXPECT_TRUE(a.SplitX(10, &rest));
    EXPECT_EQ(a, (Rect{0, 0, 10, 5}));
    EXPECT_EQ(rest, (Rect{10, 0, 0, 5}));
    EXPECT_FALSE(a.SplitX(0, &rest));
    EXPECT_TRUE(a.Split(true, 2, &rest));
    EXPECT_EQ(a, (Rect{0, 0, 10, 2}));
    EXPECT_EQ(rest, (Rect{0, 2, 10, 3}));
}

TEST(Rect, SubtractGivesPiecesInOrder) {
    Rect out[4];
    Rect a{0, 0, 10, 10};
    // The strips above and below the hole take the full width and come first; the left and right
    // pieces span only the hole's rows 3 to 6, so no two pieces overlap.
    ASSERT_EQ(a.Subtract(Rect{3, 3, 4, 4}, out), 4);
    EXPECT_EQ(out[0], (Rect{0, 0, 10, 3}));
    EXPECT_EQ(out[1], (Rect{0, 7, 10, 3}));
    EXPECT_EQ(out[2], (Rect{0, 3, 3, 4}));
    EXPECT_EQ(out[3], (Rect{7, 3, 3, 4}));
    EXPECT_EQ(a.Subtract(Rect{0, 0, 10, 10}, out), 0);
    ASSERT_EQ(a.Subtract(Rect{20, 0, 2, 2}, out), 1);
    EXPECT_EQ(out[0], a);
    ASSERT_EQ(a.Subtract(Rect{-5, 5, 30, 30}, out), 1);  // covers the bottom half
    EXPECT_EQ(out[0], (Rect{0, 0, 10, 5}));
}

TEST(Rect, DistanceAndOrder) {
    Rect a{0, 0, 4, 4};
    // The third number is the squared distance to the nearest pixel inside. The last column is 3,
    // so x = 4 is 1 away and (5, 5) gives 4 + 4 = 8.
    const i32 points[][3] = {{2, 2, 0}, {4, 2, 1}, {2, -1, 1}, {5, 5, 8}, {-2, 0, 4}};
    for (const auto& p : points)
        EXPECT_EQ(a.DistanceSquared(p[0], p[1]), p[2]) << p[0] << "," << p[1];
    // y is compared before x, and in the next line height before width.
    EXPECT_TRUE((Rect{5, 0, 1, 1}) < (Rect{0, 1, 1, 1}));
    EXPECT_TRUE((Rect{0, 1, 9, 1}) < (Rect{0, 1, 1, 2}));
    EXPECT_FALSE(a < a);
}

TEST(Rect, StreamFormIsFourLittleEndianWords) {
    MemoryStream s;
    ASSERT_TRUE((Rect{1, -2, 3, 0x01020304}).Write(s));
    const u8 want[16] = {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 4, 3, 2, 1};
    ASSERT_EQ(s.Size(), 16);
    EXPECT_EQ(memcmp(s.GetData(), want, 16), 0);
    Rect r;
    MemoryStream in(want, 16);
    ASSERT_TRUE(r.Read(in));
    EXPECT_EQ(r, (Rect{1, -2, 3, 0x01020304}));
    MemoryStream shortStream(want, 15);
    EXPECT_FALSE(r.Read(shortStream));
}

}  // namespace
