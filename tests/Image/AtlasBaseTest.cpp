/*
 * Checks a rectangle packer that splits a page into a tree of areas. Each test builds its own
 * atlas, places rectangles, and compares the result with exact positions, the free area or the
 * nodes reached through GetRoot. Tests that need merging call Reset, SetFlag and Init in that
 * order. The small cases pin exact layouts, so a change in how the page is cut shows up there
 * first, while the last test checks general rules over random sizes.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Image/AtlasBase.h"

namespace {

TEST(AtlasBase, FullPageThenNothing) {
    AtlasBase atlas;
    ASSERT_TRUE(atlas.InitWithAlignment(256, 256, 1));
    EXPECT_EQ(atlas.AllocSize(256, 256), (Rect{0, 0, 256, 256}));
    EXPECT_EQ(atlas.GetFreeArea(), 0);
    // AllocSize has no separate status: a request that can't be placed comes back as a default
    // Rect.
    EXPECT_EQ(atlas.AllocSize(1, 1), Rect{});
    EXPECT_FALSE(atlas.CanFit(1, 1));
}

TEST(AtlasBase, CutsAlongTheLargerLeftover) {
    AtlasBase atlas;
    ASSERT_TRUE(atlas.InitWithAlignment(100, 100, 1));
    EXPECT_EQ(atlas.AllocSize(30, 60), (Rect{0, 0, 30, 60}));
    const AtlasBase::Node* root = atlas.GetRoot();
    ASSERT_NE(root->first, nullptr);
    EXPECT_EQ(root->first->area, (Rect{0, 0, 30, 100}));  // dw 70 >= dh 40: cut at x = 30
    ASSERT_NE(root->first->first, nullptr);
    EXPECT_EQ(root->first->first->area, (Rect{0, 0, 30, 60}));  // then the strip at y = 60
    // The two leftovers are filled exactly: 1800 + 7000 + 1200 = 10000, the whole page.
    EXPECT_EQ(atlas.AllocSize(70, 100), (Rect{30, 0, 70, 100}));
    EXPECT_EQ(atlas.AllocSize(30, 40), (Rect{0, 60, 30, 40}));
    EXPECT_EQ(atlas.GetFreeArea(), 0);
}

TEST(AtlasBase, MergedNeighboursBecomeOneLeaf) {
    AtlasBase atlas;
    atlas.Reset(1);
    atlas.SetFlag(1);
    ASSERT_TRUE(atlas.Init(64, 16));
    Rect a = atlas.AllocSize(16, 16), b = atlas.AllocSize(16, 16), c = atlas.AllocSize(16, 16);
    EXPECT_EQ(a, (Rect{0, 0, 16, 16}));
    EXPECT_EQ(b, (Rect{16, 0, 16, 16}));
    EXPECT_EQ(c, (Rect{32, 0, 16, 16}));
    // The three 16-wide allocations now share one 48-wide leaf. Free matches a whole leaf, so b
    // can no longer be released by itself.
    EXPECT_EQ(atlas.GetRoot()->first->area, (Rect{0, 0, 48, 16}));
    EXPECT_FALSE(atlas.Free(b));
    EXPECT_EQ(atlas.AllocSize(16, 16), (Rect{48, 0, 16, 16}));
}

TEST(AtlasBase, FreeCollapsesToTheEmptyPage) {
    AtlasBase atlas;
    ASSERT_TRUE(atlas.InitWithAlignment(128, 64, 4));
    Rect a = atlas.AllocSize(10, 20);
    Rect b = atlas.AllocSize(33, 7);
    EXPECT_FALSE(atlas.Free(Rect{a.x, a.y, a.w - 1, a.h}));  // not as allocated
    EXPECT_TRUE(atlas.Free(b));
    EXPECT_FALSE(atlas.Free(b));
    EXPECT_TRUE(atlas.Free(a));
    EXPECT_TRUE(atlas.GetRoot()->IsFree());
    EXPECT_EQ(atlas.GetFreeArea(), 128 * 64);
    // The same request lands where it first did, which shows that no old cuts survive the two
    // frees.
    EXPECT_EQ(atlas.AllocSize(10, 20), a);
}

TEST(AtlasBase, RefusalsChangeNothing) {
    AtlasBase atlas;
    Rect r{0, 0, 4, 4};
    EXPECT_FALSE(atlas.Alloc(r));  // no page yet
    EXPECT_FALSE(atlas.Init(-1, 5));
    ASSERT_TRUE(atlas.Init(32, 16));
    // One past the width, one past the height, then a zero and a negative side.
    for (Rect bad : {Rect{0, 0, 33, 1}, Rect{0, 0, 1, 17}, Rect{0, 0, 0, 4}, Rect{0, 0, 4, -1}}) {
        EXPECT_FALSE(atlas.Alloc(bad));
        EXPECT_FALSE(atlas.CanFit(bad.w, bad.h));
    }
    EXPECT_TRUE(atlas.GetRoot()->IsFree());
    atlas.Clear();
    EXPECT_EQ(atlas.AllocSize(1, 1), Rect{});
    // After Clear the free area still reports the full 512 although nothing can be placed, so a
    // non-zero value doesn't prove that a request fits.
    EXPECT_EQ(atlas.GetFreeArea(), 32 * 16);
}

TEST(AtlasBase, SwapExchangesPages) {
    AtlasBase a, b;
    ASSERT_TRUE(a.InitWithAlignment(16, 16, 1));
    b.Reset(1);
    b.SetFlag(1);
    ASSERT_TRUE(b.Init(64, 8));
    a.Swap(b);
    EXPECT_EQ(a.AllocSize(8, 8), (Rect{0, 0, 8, 8}));
    EXPECT_EQ(a.AllocSize(8, 8), (Rect{8, 0, 8, 8}));
    EXPECT_EQ(a.GetRoot()->first->area, (Rect{0, 0, 16, 8}));  // b's merge flag came along
    // 16 rows would not fit the 8-high page, so this shows that b now holds the page a had.
    EXPECT_EQ(b.AllocSize(16, 16), (Rect{0, 0, 16, 16}));
}

TEST(AtlasBase, FreeRectReleasesPartOfAnAllocation) {
    AtlasBase atlas;
    ASSERT_TRUE(atlas.InitWithAlignment(10, 10, 1));
    ASSERT_EQ(atlas.AllocSize(10, 10), (Rect{0, 0, 10, 10}));
    EXPECT_TRUE(atlas.FreeRect(Rect{3, 3, 4, 4}));
    EXPECT_EQ(atlas.GetFreeArea(), 16);
    // The hole is 4 by 4, so a request one unit wider has to fail.
    EXPECT_FALSE(atlas.CanFit(5, 4));
    EXPECT_TRUE(atlas.CanFit(4, 4));
    EXPECT_EQ(atlas.AllocSize(4, 4), (Rect{3, 3, 4, 4}));
    EXPECT_FALSE(atlas.FreeRect(Rect{20, 20, 2, 2}));
}

// Random sizes on pages of every alignment and merge setting: every placement lies on
// the page, no two overlap (checked pair by pair), the free area is the page less what
// was placed, CanFit agrees with Alloc, and freeing everything (without merging) gives
// back the empty page.
TEST(AtlasBase, RandomAllocationsNeverOverlap) {
    std::mt19937 rng(12345);
    // The alignment and merge settings repeat every 8 rounds and the size limit every 3, so 24
    // rounds cover each combination once.
    for (i32 round = 0; round < 24; ++round) {
        i32 alignment = 1 << (round % 4);
        u8 merge = u8((round / 4) % 2);
        i32 pw = 64 + i32(rng() % 448), ph = 64 + i32(rng() % 448);
        AtlasBase atlas;
        atlas.Reset(alignment);
        atlas.SetFlag(merge);
        ASSERT_TRUE(atlas.Init(pw, ph));
        std::vector<Rect> placed;
        i64 used = 0;
        i32 maxSide = round % 3 == 0 ? 8 : 48;
        for (i32 i = 0; i < 600; ++i) {
            i32 w = 1 + i32(rng() % maxSide), h = 1 + i32(rng() % maxSide);
            // Asked before Alloc, which changes the page and would make the answer stale.
            bool fits = atlas.CanFit(w, h);
            Rect r{0, 0, w, h};
            ASSERT_EQ(atlas.Alloc(r), fits) << round << " " << i;
            if (!fits)
                continue;
            ASSERT_TRUE((Rect{0, 0, pw, ph}).ContainsRect(r));
            for (const Rect& o : placed)
                ASSERT_FALSE(o.Intersects(r)) << round << " " << i;
            placed.push_back(r);
            // Uses the rectangle as Alloc left it, not w * h, so the sum follows what was really
            // taken.
            used += r.GetArea();
            ASSERT_EQ(atlas.GetFreeArea(), i64(pw) * ph - used);
        }
        // Keeps a round from passing with hardly anything placed.
        EXPECT_GT(placed.size(), 20u);
        // Merged leaves no longer match the single rectangles, so they can't be freed one by one.
        if (merge)
            continue;
        // Freeing in shuffled order makes the collapse to an empty page independent of the order
        // of allocation.
        std::shuffle(placed.begin(), placed.end(), rng);
        for (const Rect& r : placed)
            ASSERT_TRUE(atlas.Free(r));
        EXPECT_TRUE(atlas.GetRoot()->IsFree());
        EXPECT_EQ(atlas.GetFreeArea(), i64(pw) * ph);
    }
}

}  // namespace
