/*
 * Checks RectRegion against a plain grid of pixel flags. Random operations are applied to a region
 * and its Model side by side, and after each step ExpectValid compares the pixels and the band
 * structure while ExpectNormalised looks for bands that should have been merged. The generators
 * are seeded with constants, so a failure repeats with the same run and step. Smaller tests use
 * fixed rectangles for bands, bounds, self-operations and slot use, and two more check filling a
 * bitmap from a region and building a region from its alpha.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Image/Bitmap/Bitmap.h"
#include "Image/RectRegion.h"

namespace {

// Rectangles start inside [kLo, kStart) and reach at most 11 pixels on; the model covers
// every pixel they can touch.
constexpr i32 kLo = -4, kStart = 24, kHi = kStart + 12, kSide = kHi - kLo;

// One flag per pixel, row by row, with kLo taken off both coordinates. The side is 40, so (-4, -4)
// is index 0 and (0, 0) is 4 * 40 + 4 = 164.
struct Model {
    std::vector<bool> on = std::vector<bool>(kSide * kSide, false);

    // Points off the grid count as clear, which lets ExpectValid probe one pixel beyond each edge.
    bool At(i32 x, i32 y) const { return x >= kLo && y >= kLo && x < kHi && y < kHi && on[(y - kLo) * kSide + x - kLo]; }
    template <class F>
    void Apply(const Rect& r, F f) {
        // Visits the whole grid and not just r, because an intersection has to clear the pixels
        // outside the rectangle. f gets the old flag and whether the pixel lies in r.
        for (i32 y = kLo; y < kHi; ++y)
            for (i32 x = kLo; x < kHi; ++x)
                on[(y - kLo) * kSide + x - kLo] = f(on[(y - kLo) * kSide + x - kLo], r.Contains(x, y));
    }
    // op is 0 for union, 1 for this minus o, 2 for intersection, 3 for exclusive or, and any other
    // value for o minus this. The random test passes its own kind here, so the two numberings must
    // stay in step.
    void Combine(const Model& o, i32 op) {
        for (size_t i = 0; i < on.size(); ++i)
            on[i] = op == 0 ? (on[i] || o.on[i]) : op == 1 ? (on[i] && !o.on[i]) : op == 2 ? (on[i] && o.on[i]) : op == 3 ? (on[i] != o.on[i]) : (o.on[i] && !on[i]);
    }
};

Rect RandomRect(std::mt19937& rng) {
    // Corners fall in -4 to 23. Sizes are 0 to 11, and about one in eight is lowered by 2, so
    // empty and negative sizes reach the region as well.
    i32 x = kLo + i32(rng() % (kStart - kLo)), y = kLo + i32(rng() % (kStart - kLo));
    i32 w = i32(rng() % 12) - (rng() % 8 == 0 ? 2 : 0), h = i32(rng() % 12) - (rng() % 8 == 0 ? 2 : 0);
    return Rect{x, y, w, h};
}

// Everything the representation promises, and the same pixels as the model.
void ExpectValid(const RectRegion& region, const Model& model, const char* where) {
    // The assertions below return from this function only, so a caller that must stop has to ask
    // HasFatalFailure.
    SCOPED_TRACE(where);
    i32 rects = 0;
    Rect bounds{0, 0, 0, 0};
    for (i32 b = 0; b < region.BandCount(); ++b) {
        const RectRegionBand& band = region.Band(b);
        ASSERT_GT(band.h, 0);
        if (b > 0) {
            ASSERT_EQ(region.Band(b - 1).y + region.Band(b - 1).h, band.y) << "bands not contiguous";
        }
        // An empty band may only stand between filled ones, where it bridges a vertical gap.
        if (b == 0 || b == region.BandCount() - 1) {
            ASSERT_GT(band.slots.Count(), 0) << "empty band at an end";
        }
    }
    i32 prevBand = -1;
    Rect prev{0, 0, 0, 0};
    for (RectRegionIterator it = region.Begin(); it != region.End(); ++it) {
        const Rect& r = *it;
        ASSERT_FALSE(r.IsEmpty());
        // Two rectangles with the same y share a band. The comparison is strict because spans that
        // merely touch, such as 0 to 4 and 4 to 7, must already be one. prevBand only records that
        // there was an earlier rectangle.
        if (prevBand >= 0 && prev.y == r.y) {
            ASSERT_LT(prev.Right(), r.x) << "overlapping or touching rectangles in a band";
        }
        prev = r;
        prevBand = 0;
        bounds.Union(r);
        ++rects;
    }
    ASSERT_EQ(rects, region.Count());
    ASSERT_TRUE(bounds.Equals(region.Bounds()));
    // Runs one pixel past the grid on each side, so a region that spills over is caught.
    for (i32 y = kLo - 1; y <= kHi; ++y)
        for (i32 x = kLo - 1; x <= kHi; ++x)
            ASSERT_EQ(region.ContainsPoint(x, y), model.At(x, y)) << x << "," << y;
}

// Adjacent bands never hold the same spans (they would have been merged).
void ExpectNormalised(const RectRegion& region) {
    Array<Rect> all;
    for (RectRegionIterator it = region.Begin(); it != region.End(); ++it)
        all.PushBack(*it);
    // Compares the (x, width) lists of each pair of neighbouring bands, assigning rectangles to
    // bands by their y. Two empty bands in a row also fail, since both lists are then empty.
    for (i32 b = 1; b < region.BandCount(); ++b) {
        std::vector<std::pair<i32, i32>> above, below;
        for (const Rect& r : all) {
            if (r.y == region.Band(b - 1).y)
                above.push_back({r.x, r.w});
            if (r.y == region.Band(b).y)
                below.push_back({r.x, r.w});
        }
        ASSERT_NE(above, below) << "band " << b;
    }
}

// Adds up to three rectangles to the region and to model alike. model has to arrive blank, or the
// two would differ from the start.
RectRegion RandomRegion(std::mt19937& rng, Model& model) {
    RectRegion r;
    i32 n = i32(rng() % 4);
    for (i32 i = 0; i < n; ++i) {
        Rect a = RandomRect(rng);
        r.AddRect(a);
        model.Apply(a, [](bool v, bool in) { return v || in; });
    }
    return r;
}

TEST(RectRegion, RandomOperationsMatchAPixelModel) {
    std::mt19937 rng(2024);
    for (i32 run = 0; run < 60; ++run) {
        RectRegion region;
        Model model;
        for (i32 step = 0; step < 40; ++step) {
            const i32 op = i32(rng() % 10);
            SCOPED_TRACE(testing::Message() << "run " << run << " step " << step << " op " << op);
            // Values 0 to 4 apply a rectangle and 5 to 9 a whole region. Adding takes two of the
            // five rectangle values, which helps the region to grow between cuts.
            if (op < 5) {
                const Rect r = RandomRect(rng);
                switch (op) {
                case 0:
                case 1:
                    region.AddRect(r);
                    model.Apply(r, [](bool v, bool in) { return v || in; });
                    break;
                case 2:
                    region.SubtractRect(r);
                    model.Apply(r, [](bool v, bool in) { return v && !in; });
                    break;
                case 3:
                    region.IntersectRect(r);
                    model.Apply(r, [](bool v, bool in) { return v && in; });
                    break;
                default:
                    region.XorRect(r);
                    model.Apply(r, [](bool v, bool in) { return v != in; });
                    break;
                }
            } else {
                Model other;
                RectRegion o = RandomRegion(rng, other);
                // Shifts 5 to 9 down to 0 to 4, the codes that Model::Combine expects.
                const i32 kind = op - 5;
                switch (kind) {
                case 0:
                    region.AddRegion(o);
                    break;
                case 1:
                    region.SubtractRegion(o);
                    break;
                case 2:
                    region.IntersectRegion(o);
                    break;
                case 3:
                    region.XorRegion(o);
                    break;
                default:
                    region.ReverseSubtractRegion(o);
                    break;
                }
                model.Combine(other, kind);
            }
            ExpectValid(region, model, "after a step");
            ExpectNormalised(region);
            if (HasFatalFailure())
                return;
        }
        // Queries against the model.
        for (i32 q = 0; q < 50; ++q) {
            Rect r = RandomRect(rng);
            // An empty rectangle starts with all false and the loops never run, so the region must
            // neither contain nor intersect it.
            bool all = !r.IsEmpty(), any = false;
            for (i32 y = r.y; y < r.Bottom(); ++y)
                for (i32 x = r.x; x < r.Right(); ++x) {
                    all = all && model.At(x, y);
                    any = any || model.At(x, y);
                }
            EXPECT_EQ(region.ContainsRect(r), all) << r.x << "," << r.y << " " << r.w << "x" << r.h;
            EXPECT_EQ(region.IntersectsRect(r), any);
        }
        // Equal pixel sets give equal regions however they were built: rebuilt row by
        // row from the model.
        RectRegion rebuilt;
        for (i32 y = kLo; y < kHi; ++y)
            for (i32 x = kLo; x < kHi; ++x)
                if (model.At(x, y))
                    rebuilt.AddRect(Rect{x, y, 1, 1});
        EXPECT_TRUE(region.Equals(rebuilt));
        // Flips a single pixel. Whether it was set or clear, the two regions now differ.
        rebuilt.XorRect(Rect{kLo, kLo, 1, 1});
        EXPECT_TRUE(region.NotEquals(rebuilt));
        // Compacting and translating keep the pixels.
        region.Compact();
        ExpectValid(region, model, "after Compact");
        // After compacting, no spare slots are left: one slot per rectangle.
        EXPECT_EQ(region.SlotCount(), region.Count());
        Array<Rect> rects;
        region.GetRects(rects);
        EXPECT_EQ(rects.Count(), region.Count());
    }
}

// FillRegion paints what filling each rectangle paints, clipped to the bitmap.
TEST(RectRegion, FillRegionIsFillRectPerRectangle) {
    std::mt19937 rng(7);
    for (i32 run = 0; run < 30; ++run) {
        RectRegion region;
        Model model;
        for (i32 i = 0; i < 6; ++i) {
            Rect r = RandomRect(rng);
            // The third and sixth rectangles are cut out, so the region can have holes and split
            // spans.
            if (i % 3 == 2)
                region.SubtractRect(r);
            else
                region.AddRect(r);
        }
        // At 20 x 17 the bitmaps are smaller than the range of the rectangles, which may start at
        // -4 or run past the far edges, so clipping is exercised. Comparing whole rows needs both
        // bitmaps to start out with the same pixels.
        Bitmap a(20, 17), b(20, 17);
        const Image::Color c{10, 20, 30, 40};
        a.FillRegion(region, c);
        for (RectRegionIterator it = region.Begin(); it != region.End(); ++it)
            b.FillRect(*it, c);
        for (i32 y = 0; y < 17; ++y) {
            ASSERT_EQ(memcmp(a.Row(y), b.Row(y), 20 * 4), 0);
            // The word holds alpha in its top byte, then red, green and blue: 40, 10, 20, 30 are
            // 28, 0A, 14, 1E in hex.
            for (i32 x = 0; x < 20; ++x)
                ASSERT_EQ(a.Row(y)[x] == 0x280A141Eu, region.ContainsPoint(x, y));
        }
    }
}

TEST(RectRegion, BandsAndBounds) {
    RectRegion r;
    r.AddRect(Rect{0, 0, 4, 4});
    r.AddRect(Rect{4, 0, 3, 4});
    // The two rectangles share the edge x = 4 and the same rows, so they join into one of width 7.
    EXPECT_EQ(r.Count(), 1);
    EXPECT_TRUE(r.Begin()->Equals(Rect{0, 0, 7, 4}));
    r.SubtractRect(Rect{0, 0, 7, 4});
    EXPECT_TRUE(r.IsEmpty());
    EXPECT_TRUE(r.Bounds().Equals(Rect{0, 0, 0, 0}));
    EXPECT_EQ(r.Begin(), r.End());

    // Stacked with a gap: three bands, the middle one empty; removing the lower rectangle
    // removes the trailing bands.
    r.AddRect(Rect{0, 0, 5, 2});
    r.AddRect(Rect{0, 6, 5, 2});
    ASSERT_EQ(r.BandCount(), 3);
    EXPECT_EQ(r.Band(1).slots.Count(), 0);
    EXPECT_EQ(r.Band(1).y, 2);
    // The gap runs from y = 2, where the upper rectangle ends, to y = 6, where the lower one
    // starts.
    EXPECT_EQ(r.Band(1).h, 4);
    r.SubtractRect(Rect{0, 6, 5, 2});
    EXPECT_EQ(r.BandCount(), 1);
    EXPECT_TRUE(r.Bounds().Equals(Rect{0, 0, 5, 2}));

    // A rectangle covered by two rectangles of adjacent bands.
    RectRegion l;
    l.AddRect(Rect{0, 0, 10, 5});
    l.AddRect(Rect{0, 5, 6, 5});
    // Rows 2 to 4 lie in the wide rectangle and rows 5 to 7 in the narrow one. Columns 1 to 4 are
    // covered by both, but a width of 7 reaches column 7 and the narrow one stops after column 5.
    EXPECT_TRUE(l.ContainsRect(Rect{1, 2, 4, 6}));
    EXPECT_FALSE(l.ContainsRect(Rect{1, 2, 7, 6}));
    RectRegion far(Rect{50, 50, 2, 2});
    l.IntersectRegion(far);
    EXPECT_TRUE(l.IsEmpty());

    // o minus this is o when this is empty or lies elsewhere.
    RectRegion none, elsewhere(Rect{10, 10, 1, 1});
    none.ReverseSubtractRect(Rect{0, 0, 2, 2});
    elsewhere.ReverseSubtractRect(Rect{0, 0, 2, 2});
    EXPECT_TRUE(none.Equals(RectRegion(Rect{0, 0, 2, 2})));
    EXPECT_TRUE(elsewhere.Equals(RectRegion(Rect{0, 0, 2, 2})));

    // Translate moves bounds, rectangles and bands.
    RectRegion t(Rect{1, 2, 3, 4});
    t.Translate(-5, 10);
    EXPECT_TRUE(t.Bounds().Equals(Rect{-4, 12, 3, 4}));
    // The moved rectangle covers rows 12 to 15, so this is its bottom left pixel.
    EXPECT_TRUE(t.ContainsPoint(-4, 15));
    EXPECT_EQ(t.Band(0).y, 12);
    // Operations with itself.
    RectRegion s(Rect{0, 0, 3, 3});
    // Here the argument is the region being changed, so an operation must not lose its input while
    // it writes the result. Union and intersection leave the square as it was, and exclusive or
    // empties it.
    s.AddRegion(s);
    s.IntersectRegion(s);
    EXPECT_EQ(s.Count(), 1);
    s.XorRegion(s);
    EXPECT_TRUE(s.IsEmpty());
    // Swap and clearing.
    RectRegion a(Rect{0, 0, 2, 2}), b;
    a.Swap(b);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(b.Count(), 1);
    b.ClearAndRelease();
    EXPECT_TRUE(b.IsEmpty());
    b.AddRect(Rect{0, 0, 0, 5});
    EXPECT_TRUE(b.IsEmpty());
}

// Many rows added and cut: the free slots are compacted away as the region goes.
TEST(RectRegion, SlotsStayCompact) {
    RectRegion r;
    // The x position moves by 7 modulo 50 from row to row, so neighbouring rows never share a span
    // and each keeps its own band.
    for (i32 y = 0; y < 300; ++y)
        r.AddRect(Rect{(y * 7) % 50, y, 3, 1});
    // Spans end at x = 52 at most, so a width of 100 removes every even row whole and leaves the
    // 150 odd ones.
    for (i32 y = 0; y < 300; y += 2)
        r.SubtractRect(Rect{0, y, 100, 1});
    EXPECT_EQ(r.Count(), 150);
    EXPECT_LE(r.SlotCount(), r.Count() + 64);
}

TEST(RectRegion, AlphaRuns) {
    Bitmap b(4, 2);
    b.Fill(Image::Color{0, 0, 0, 255});
    // Alpha is the top byte, so this pixel is white but fully transparent. It splits row 0 into a
    // run of two pixels and a run of one.
    b.Row(0)[2] = 0x00FFFFFFu;
    RectRegion region;
    region.AddRect(Rect{100, 100, 1, 1});  // cleared first
    // With 0 as the limit, the pixel of alpha 0 stays out and those of alpha 255 go in.
    b.AlphaRunsToRegion(region, 0);
    Array<Rect> rects;
    for (RectRegionIterator it = region.Begin(); it != region.End(); ++it)
        rects.PushBack(*it);
    ASSERT_EQ(rects.Count(), 3);
    EXPECT_TRUE(rects[0].Equals(Rect{0, 0, 2, 1}));
    EXPECT_TRUE(rects[1].Equals(Rect{3, 0, 1, 1}));
    EXPECT_TRUE(rects[2].Equals(Rect{0, 1, 4, 1}));
    // Three slots for three runs: the rectangle added beforehand leaves no slot behind.
    EXPECT_EQ(region.SlotCount(), 3);
}

}  // namespace
