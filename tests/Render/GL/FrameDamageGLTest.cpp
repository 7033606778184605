// The damage a frame's recording tells, and the frame drawn only over it on top of the
// last picture, against the same frame drawn whole.
#include <math.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "Geom/Mat4.h"
#include "Render/FrameDamage.h"
#include "tests/Render/GL/GuiTestTools.h"

namespace frame_damage_test {

using CB = CommandBufferBase;
constexpr i32 kT = FrameDamage::kTile;

// A rectangle of a scene, drawn in order with its own scissor (empty: none).
struct Quad {
    Rect r;
    u32 colour;
    Rect scissor;
    bool blend;
    bool dark;  // the dark texture instead of the white one
};

using Scene = std::vector<Quad>;

// The tiles a rectangle's drawing touches, as FrameDamage counts them (a pixel around it).
Rect TilesOf(const Rect& r, i32 w, i32 h) {
    const i32 x0 = (r.x - 1 > 0 ? r.x - 1 : 0) / kT * kT;
    const i32 y0 = (r.y - 1 > 0 ? r.y - 1 : 0) / kT * kT;
    i32 x1 = ((r.x + r.w) / kT + 1) * kT;
    i32 y1 = ((r.y + r.h) / kT + 1) * kT;
    x1 = x1 < w ? x1 : w;
    y1 = y1 < h ? y1 : h;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// The pixels a rectangle's drawing may touch, as FrameDamage bounds them (a pixel around it),
// within the window.
Rect PixelsOf(const Rect& r, i32 w, i32 h) {
    Rect p{r.x - 1, r.y - 1, r.w + 2, r.h + 2};
    p.Intersect(Rect{0, 0, w, h});
    return p;
}

Rect Union(Rect a, const Rect& b) {
    a.Union(b);
    return a;
}

i32 DifferentPixels(const Bitmap& a, const Bitmap& b) {
    i32 n = 0;
    for (i32 y = 0; y < a.Height(); ++y) {
        for (i32 x = 0; x < a.Width(); ++x)
            n += a.Row(y)[x] != b.Row(y)[x] ? 1 : 0;
    }
    return n;
}

class FrameDamageTest : public GuiBufferTest {
protected:
    void SetUp() override {
        GuiBufferTest::SetUp();
        m_dark = MakeSolidTexture(m_device, 1, 1, 0xFF404040u);
        ASSERT_TRUE(m_dark);
    }
    void TearDown() override {
        m_extra.Reset();
        m_dark.Reset();
        GuiBufferTest::TearDown();
    }

    // The frame's recording: a clear, the extra records, then the quads.
    void Record(const Scene& scene, const std::function<void()>& extra = nullptr) {
        BeginFrame();
        const u8 clear[4] = {20, 30, 40, 255};
        m_buffer->SetScissor(Rect{0, 0, 0, 0});
        m_buffer->SetClearColor(clear);
        m_buffer->Clear(1);
        if (extra)
            extra();
        for (const Quad& q : scene) {
            m_buffer->SetScissor(q.scissor);
            m_buffer->SetBlendMode(q.blend ? 1 : 0);
            m_buffer->SetTexture(0, 0, q.dark ? m_dark.Get() : m_white.Get());
            const Geom::Vec2 uv(0, 0);
            ASSERT_TRUE(m_buffer->FillRect(q.r, &q.colour, &uv, &uv));
        }
    }
    // Measured, what misses the damage culled (m_dropped), drawn only over the damage
    // (m_drawn triangles), read back.
    Bitmap DrawMeasured(const Scene& scene, Rect* area, const std::function<void()>& extra = nullptr) {
        Record(scene, extra);
        *area = m_damage.Measure(*m_buffer, W, H, m_device->GetTextureWrites());
        m_dropped = m_damage.Cull(*m_buffer, *area);
        m_device->SetScissorLimit(*area);
        m_device->ResetStats();
        EXPECT_TRUE(m_buffer->Submit(true));
        RenderStats stats;
        m_device->GetStats(stats);
        m_drawn = i32(stats.triangles) + i32(stats.lines);
        m_device->ClearScissorLimit();
        return ReadBack();
    }
    // Drawn whole into the target and read back. Where it equals the measured frame drawn
    // before it, the target holds the same picture as before.
    Bitmap DrawWhole(const Scene& scene, const std::function<void()>& extra = nullptr) {
        Record(scene, extra);
        EXPECT_TRUE(m_buffer->Submit(true));
        return ReadBack();
    }

    // A triangle whose second corner is (x, y).
    void Triangle(f32 x, f32 y) {
        const u32 c = VertexColour(1, 2, 3, 255);
        const GuiVertex v[3] = {{5, 5, 0, c, 0, 0, 0, 0}, {x, y, 0, c, 0, 0, 0, 0}, {5, 9, 0, c, 0, 0, 0, 0}};
        ASSERT_TRUE(m_buffer->DrawPrimitive(CB::kTriangles, v, 3));
    }

    Scene Base() const {
        return {
            {Rect{10, 10, 60, 20}, VertexColour(200, 0, 0, 255), Rect{0, 0, 0, 0}, false, false},
            {Rect{40, 20, 50, 40}, VertexColour(0, 200, 0, 128), Rect{0, 0, 0, 0}, true, false},
            {Rect{120, 90, 30, 30}, VertexColour(0, 0, 200, 255), Rect{100, 80, 100, 70}, false, false},
            {Rect{150, 10, 40, 15}, VertexColour(255, 255, 255, 255), Rect{0, 0, 0, 0}, false, true},
        };
    }

    RefPtr<Texture> m_dark;
    RefPtr<Texture> m_extra;
    FrameDamage m_damage;
    i32 m_dropped = 0;
    i32 m_drawn = 0;
};

// Every kind of change to a scene: the damage the measure tells (the pixels of the drawings
// that changed, not the whole tiles they touch), and the frame drawn only there over the
// last picture is the frame drawn whole.
TEST_F(FrameDamageTest, AChangeDamagesThePixelsOfTheDrawingsThatChangedAndDrawingThemGivesTheWholeFrame) {
    struct Row {
        const char* name;
        std::function<void(Scene&)> change;
        // The damage expected, from the base scene and the changed one.
        std::function<Rect(const Scene&, const Scene&)> expected;
    };
    const auto pixelsOfQuad = [](i32 i) {
        return [i](const Scene& before, const Scene&) { return PixelsOf(before[size_t(i)].r, W, H); };
    };
    const std::vector<Row> rows = {
        {"nothing", [](Scene&) {}, [](const Scene&, const Scene&) { return Rect{0, 0, 0, 0}; }},
        {"a colour", [](Scene& s) { s[0].colour = VertexColour(10, 200, 10, 255); }, pixelsOfQuad(0)},
        {"a rectangle moved", [](Scene& s) { s[2].r.x += 1; },
         [](const Scene& b, const Scene& a) { return Union(PixelsOf(b[2].r, W, H), PixelsOf(a[2].r, W, H)); }},
        {"a rectangle gone", [](Scene& s) { s.erase(s.begin() + 3); }, pixelsOfQuad(3)},
        {"a rectangle added",
         [](Scene& s) { s.push_back({Rect{70, 100, 8, 16}, VertexColour(9, 9, 9, 255), {}, false, false}); },
         [](const Scene&, const Scene& a) { return PixelsOf(a.back().r, W, H); }},
        {"two overlapping ones in the other order: their pixels in the tiles both touch",
         [](Scene& s) { std::swap(s[0], s[1]); },
         [](const Scene& b, const Scene&) {
             Rect both = TilesOf(b[0].r, W, H);
             both.Intersect(TilesOf(b[1].r, W, H));
             Rect first = PixelsOf(b[0].r, W, H);
             first.Intersect(both);
             Rect second = PixelsOf(b[1].r, W, H);
             second.Intersect(both);
             return Union(first, second);
         }},
        {"blending off", [](Scene& s) { s[1].blend = false; }, pixelsOfQuad(1)},
        {"another texture", [](Scene& s) { s[3].dark = false; }, pixelsOfQuad(3)},
        {"a narrower scissor", [](Scene& s) { s[2].scissor = Rect{130, 80, 70, 70}; }, pixelsOfQuad(2)},
        {"a scissor that hides it", [](Scene& s) { s[2].scissor = Rect{0, 0, 10, 10}; }, pixelsOfQuad(2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_damage.Forget();
        Rect area;
        const Scene before = Base();
        DrawMeasured(before, &area);
        EXPECT_TRUE(area == (Rect{0, 0, W, H})) << "the first frame is whole";
        Scene after = before;
        row.change(after);
        const Bitmap partial = DrawMeasured(after, &area);
        const Rect expected = row.expected(before, after);
        EXPECT_TRUE(area == expected) << area.x << "," << area.y << " " << area.w << "x" << area.h << " expected "
                                      << expected.x << "," << expected.y << " " << expected.w << "x" << expected.h;
        EXPECT_EQ(DifferentPixels(partial, DrawWhole(after)), 0);
        // Drawn again as it is, nothing is damaged.
        DrawMeasured(after, &area);
        EXPECT_TRUE(area.IsEmpty());
    }
}

// Two drawings that trade places damage only the tile where both lie, and there only their
// pixels: the long one's reach into the tiles beside it is left as it was.
TEST_F(FrameDamageTest, DrawingsThatTradePlacesDamageTheirPixelsInTheTileWhereTheyMeet) {
    const Quad longOne{Rect{2, 40, 150, 10}, VertexColour(200, 0, 0, 255), Rect{0, 0, 0, 0}, false, false};
    const Quad shortOne{Rect{36, 38, 26, 14}, VertexColour(0, 0, 200, 255), Rect{0, 0, 0, 0}, false, false};
    Rect area;
    DrawMeasured({longOne, shortOne}, &area);
    const Bitmap partial = DrawMeasured({shortOne, longOne}, &area);
    // The tile of columns 32 to 63 and rows 32 to 63; the short one's rows, a pixel around it.
    EXPECT_TRUE(area == (Rect{32, 37, 32, 16})) << area.x << "," << area.y << " " << area.w << "x" << area.h;
    EXPECT_EQ(DifferentPixels(partial, DrawWhole({shortOne, longOne})), 0);
}

// A state change before everything damages every tile drawn after it; what the walk does
// not follow, or a change of the whole, damages the window.
TEST_F(FrameDamageTest, WhatTheWalkCannotFollowOrAChangeOfTheWholeDamagesTheWindow) {
    const Rect whole{0, 0, W, H};
    struct Row {
        const char* name;
        std::function<void()> extra;  // recorded before the scene's quads
        bool whole;
    };
    const std::vector<Row> rows = {
        {"another texture unit sampled", [this] { m_buffer->SetUniformInt("tex", 1); }, false},
        {"a polygon offset", [this] { m_buffer->SetPolygonOffset(0.0f, 1.0f); }, false},
        {"another depth range", [this] { m_buffer->SetDepthRange(0.0f, 0.5f); }, false},
        {"a projection of another depth range",
         [this] { m_buffer->SetUniformMat4("proj", Geom::Mat4::Ortho(0, 0, f32(W), f32(H), 0, 2)); }, false},
        {"a clear of another colour", [this] {
             const u8 colour[4] = {1, 2, 3, 255};
             m_buffer->SetClearColor(colour);
             m_buffer->Clear(1);
         }, true},
        {"another viewport", [this] { m_buffer->SetViewport(Rect{0, 0, W / 2, H}); }, true},
        {"mipmaps", [this] { m_buffer->GenerateMipmap(); }, true},
        {"a texture written", [this] { m_extra = MakeSolidTexture(m_device, 1, 1, 0xFF102030u); }, true},
        {"a texture written and a quad added", [this] {
             m_extra = MakeSolidTexture(m_device, 1, 1, 0xFF102030u);
             const u32 c = VertexColour(1, 2, 3, 255);
             const Geom::Vec2 uv(0, 0);
             ASSERT_TRUE(m_buffer->FillRect(Rect{5, 5, 4, 4}, &c, &uv, &uv));
         }, true},
        {"a corner at infinity across", [this] { Triangle(INFINITY, 5); }, true},
        {"a corner not a number down", [this] { Triangle(9, NAN); }, true},
        {"a quad's corner at infinity", [this] {
             const u16 indices[6] = {0, 1, 2, 0, 2, 3};
             auto* v = static_cast<GuiVertex*>(m_buffer->AllocIndexedPrimitive(CB::kTriangles, 4, indices, 6));
             ASSERT_TRUE(v);
             const u32 c = VertexColour(1, 2, 3, 255);
             v[0] = {5, 5, 0, c, 0, 0, 0, 0}, v[1] = {9, 5, 0, c, 0, 0, 0, 0}, v[2] = {9, 9, 0, c, 0, 0, 0, 0};
             v[3] = {5, INFINITY, 0, c, 0, 0, 0, 0};
         }, true},
        {"a quad's corner past the vertices", [this] {
             // Degenerate: the corner past the end draws nothing.
             const u32 c = VertexColour(1, 2, 3, 255);
             const Geom::Vec2 uv(0, 0);
             ASSERT_TRUE(m_buffer->FillRect(Rect{5, 5, 4, 4}, &c, &uv, &uv));
             const u16 indices[6] = {0, 0, 0, 0, 0, u16(4 + 4 * Base().size())};
             ASSERT_TRUE(m_buffer->DrawCustomIndexed(CB::kTriangles, indices, 6));
         }, true},
        {"points", [this] {
             GuiVertex v{5, 5, 0, VertexColour(1, 2, 3, 255), 0, 0, 0, 0};
             m_buffer->DrawPrimitive(CB::kPoints, &v, 1);
         }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_damage.Forget();
        Rect area;
        DrawMeasured(Base(), &area);
        const Bitmap partial = DrawMeasured(Base(), &area, row.extra);
        if (row.whole) {
            EXPECT_TRUE(area == whole);
        } else {
            Rect drawn = PixelsOf(Base()[0].r, W, H);
            for (const Quad& q : Base())
                drawn.Union(PixelsOf(q.r, W, H));
            EXPECT_TRUE(area == drawn);
        }
        EXPECT_EQ(DifferentPixels(partial, DrawWhole(Base(), row.extra)), 0);
        m_extra.Reset();
    }
    // The context, the size and a forgotten picture.
    m_damage.Forget();
    const struct {
        const char* name;
        i32 width;
        u64 context;
        bool forget;
        bool whole;
    } steps[] = {
        {"first", W, 7, false, true}, {"same", W, 7, false, false},     {"another context", W, 8, false, true},
        {"same", W, 8, false, false}, {"another size", W - 1, 8, false, true}, {"forgotten", W - 1, 8, true, true},
    };
    for (const auto& step : steps) {
        Record(Base());
        if (step.forget)
            m_damage.Forget();
        const Rect got = m_damage.Measure(*m_buffer, step.width, H, step.context);
        EXPECT_TRUE(step.whole ? got == (Rect{0, 0, step.width, H}) : got.IsEmpty()) << step.name;
        m_buffer->Discard(false);
    }
}

// Many random frames of glyph-sized and large rectangles: each drawn only over its damage
// (what misses it left out) on top of the last picture equals it drawn whole.
TEST_F(FrameDamageTest, RandomFramesDrawnOverTheirDamageEqualTheWholeFrames) {
    u32 seed = 12345;
    auto next = [&seed](u32 n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    Scene scene = Base();
    Rect area;
    DrawMeasured(scene, &area);
    i32 partialFrames = 0;
    i32 dropped = 0;
    for (i32 frame = 0; frame < 120; ++frame) {
        SCOPED_TRACE(frame);
        const u32 edits = 1 + next(3);
        for (u32 e = 0; e < edits; ++e) {
            const u32 kind = next(5);
            if (kind == 0 || scene.empty()) {
                const i32 big = next(8) == 0;
                const i32 w = big ? 20 + i32(next(150)) : 8;
                const i32 h = big ? 10 + i32(next(100)) : 16;
                const Rect scissor = next(4) == 0 ? Rect{i32(next(W)), i32(next(H)), 40, 40} : Rect{0, 0, 0, 0};
                scene.insert(scene.begin() + next(u32(scene.size()) + 1),
                             {Rect{i32(next(W)) - 4, i32(next(H)) - 4, w, h},
                              VertexColour(next(256), next(256), next(256), 128 + next(128)), scissor, next(2) == 0,
                              next(2) == 0});
            } else if (kind == 1) {
                scene.erase(scene.begin() + next(u32(scene.size())));
            } else if (kind == 2) {
                scene[next(u32(scene.size()))].r.x += i32(next(5)) - 2;
            } else if (kind == 3) {
                scene[next(u32(scene.size()))].colour ^= 0x00010101u * next(256);
            }
        }
        const Bitmap partial = DrawMeasured(scene, &area);
        partialFrames += area.w < W || area.h < H ? 1 : 0;
        dropped += m_dropped;
        ASSERT_EQ(DifferentPixels(partial, DrawWhole(scene)), 0);
    }
    EXPECT_GT(partialFrames, 60) << "most frames change a part";
    EXPECT_GT(dropped, 120) << "what misses the damage is left out";
}

// The same corners in another order are another shape: a triangle turned round (culled
// from behind), and a quad cut along its other diagonal.
TEST_F(FrameDamageTest, TheCornersOrderIsPartOfTheDrawing) {
    const u32 c = VertexColour(200, 100, 0, 255);
    const GuiVertex a{20, 20, 0, c, 0, 0, 0, 0}, b{60, 20, 0, c, 0, 0, 0, 0}, d{60, 60, 0, c, 0, 0, 0, 0},
        e{20, 50, 0, c, 0, 0, 0, 0};
    const struct {
        const char* name;
        std::vector<GuiVertex> before, after;
    } rows[] = {
        {"a triangle turned round", {a, b, d}, {a, d, b}},
        {"a quad's other diagonal", {a, b, d, a, d, e}, {b, d, e, b, e, a}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_damage.Forget();
        Rect area;
        const auto draw = [this](const std::vector<GuiVertex>& v) {
            return [this, &v] {
                m_buffer->SetCullMode(RenderDevice::kCullBack);
                ASSERT_TRUE(m_buffer->DrawPrimitive(CB::kTriangles, v.data(), i32(v.size())));
                m_buffer->SetCullMode(RenderDevice::kCullNone);
            };
        };
        DrawMeasured(Base(), &area, draw(row.before));
        const Bitmap partial = DrawMeasured(Base(), &area, draw(row.after));
        EXPECT_FALSE(area.IsEmpty());
        EXPECT_EQ(DifferentPixels(partial, DrawWhole(Base(), draw(row.after))), 0);
    }
}

// Two triangles that share an edge (a, b, c, a, c, d) are bounded and hashed by all four
// corners; two that share a corner only are two triangles: a change of any corner damages
// what it draws.
TEST_F(FrameDamageTest, EveryCornerOfTwoTrianglesCounts) {
    struct Shape {
        const char* name;
        u16 indices[6];
        f32 before[5][2], after[5][2];
        bool recolour;  // the fourth corner's colour changed too
    };
    const Shape rows[] = {
        {"a quad's last corner out to the bottom left", {0, 1, 2, 0, 2, 3},
         {{40, 20}, {80, 20}, {80, 60}, {60, 50}, {0, 0}}, {{40, 20}, {80, 20}, {80, 60}, {5, 140}, {0, 0}}, false},
        {"a quad's last corner's colour", {0, 1, 2, 0, 2, 3}, {{40, 20}, {80, 20}, {80, 60}, {60, 50}, {0, 0}},
         {{40, 20}, {80, 20}, {80, 60}, {60, 50}, {0, 0}}, true},
        {"the corner only the second triangle has", {0, 1, 2, 0, 3, 4},
         {{20, 20}, {60, 20}, {60, 60}, {10, 100}, {60, 100}}, {{20, 20}, {60, 20}, {60, 60}, {40, 130}, {60, 100}},
         false},
    };
    for (const Shape& row : rows) {
        SCOPED_TRACE(row.name);
        const auto draw = [this, &row](const f32 (*corners)[2], bool recolour) {
            return [this, &row, corners, recolour] {
                auto* v = static_cast<GuiVertex*>(m_buffer->AllocIndexedPrimitive(CB::kTriangles, 5, row.indices, 6));
                ASSERT_TRUE(v);
                for (i32 k = 0; k < 5; ++k)
                    v[k] = {corners[k][0], corners[k][1], 0, VertexColour(recolour && k == 3 ? 250 : 0, 90, 200, 255),
                            0, 0, 0, 0};
            };
        };
        m_damage.Forget();
        Rect area;
        DrawMeasured(Base(), &area, draw(row.before, false));
        const Bitmap partial = DrawMeasured(Base(), &area, draw(row.after, row.recolour));
        EXPECT_LT(area.w * area.h, W * H) << "drawn over a part";
        EXPECT_EQ(DifferentPixels(partial, DrawWhole(Base(), draw(row.after, row.recolour))), 0);
    }
}

// A page of glyph-sized quads in one draw (and what else a row adds), something changed: the
// replay keeps only the primitives whose pixels may fall in the damage, and the frame drawn
// over the damage is still the whole frame.
TEST_F(FrameDamageTest, WhatMissesTheDamageIsLeftOutOfTheReplay) {
    Scene page;
    for (i32 y = 4; y + 16 <= H; y += 18) {
        for (i32 x = 4; x + 8 <= W; x += 10)
            page.push_back({Rect{x, y, 8, 16}, VertexColour(200, u32(x), u32(y), 255), Rect{0, 0, 0, 0}, false, false});
    }
    // Two lines in one draw: the first along the top, the second near the bottom (its end
    // moved in a row's changed frame).
    const auto lines = [this](bool moved) {
        return [this, moved] {
            const u32 c = VertexColour(9, 9, 9, 255);
            const GuiVertex v[4] = {{3, 2, 0, c, 0, 0, 0, 0}, {190, 2, 0, c, 0, 0, 0, 0},
                                    {3, 140, 0, c, 0, 0, 0, 0}, {moved ? 80.0f : 60.0f, 140, 0, c, 0, 0, 0, 0}};
            ASSERT_TRUE(m_buffer->DrawPrimitive(CB::kLines, v, 4));
        };
    };
    const u32 grey = VertexColour(90, 90, 90, 255);
    const Geom::Vec2 uv(0, 0);
    // A quad far from the change (its indices the pool's first six), then a draw of them again.
    const auto sameIndicesAgain = [this, grey, uv] {
        ASSERT_TRUE(m_buffer->FillRect(Rect{150, 130, 8, 8}, &grey, &uv, &uv));
        m_buffer->DrawRange(CB::kTriangles, 0, 6);
    };
    // A quad whose bounds begin where the damage of a change of glyph 30 ends (x 128).
    const auto pastTheDamage = [this, grey, uv] {
        ASSERT_TRUE(m_buffer->FillRect(Rect{129, 40, 8, 8}, &grey, &uv, &uv));
    };
    // Glyph 30's rectangle (114, 22, 8 x 16) under a scissor just right of it, both inside
    // the tiles a change of glyph 30 damages: nothing of it shows, in either frame.
    const auto hiddenQuad = [this, &page] {
        const Rect& r = page[30].r;
        m_buffer->SetScissor(Rect{r.x + r.w + 2, r.y + 2, 4, 6});
        const u32 colour = VertexColour(1, 2, 3, 255);
        const Geom::Vec2 uv(0, 0);
        ASSERT_TRUE(m_buffer->FillRect(page[30].r, &colour, &uv, &uv));
        m_buffer->SetScissor(Rect{0, 0, 0, 0});
    };
    const auto glyph30 = [](Scene& s) { s[30].colour ^= 0x00FF0000u; };
    struct Row {
        const char* name;
        std::function<void()> before, after;  // recorded after the clear, before the page
        std::function<void(Scene&)> change;
        bool cut;          // whether anything may be left out
        i32 hidden;        // primitives recorded before the page and left out although in the damage
        i32 keptLines;
    };
    const std::vector<Row> rows = {
        {"one glyph's colour", nullptr, nullptr, glyph30, true, 0, 0},
        {"one glyph gone", nullptr, nullptr, [](Scene& s) { s.erase(s.begin() + 30); }, true, 0, 0},
        {"nothing: every primitive", nullptr, nullptr, [](Scene&) {}, true, 0, 0},
        {"a line of two in one draw moved", lines(false), lines(true), [](Scene&) {}, true, 1, 1},
        {"a quad its scissor hides, in the damage", hiddenQuad, hiddenQuad, glyph30, true, 1, 0},
        {"a quad just past the damage's edge", pastTheDamage, pastTheDamage, glyph30, true, 1, 0},
        {"a quad's indices drawn again: nothing left out", sameIndicesAgain, sameIndicesAgain, glyph30, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_damage.Forget();
        Rect area;
        DrawMeasured(page, &area, row.before);
        EXPECT_EQ(m_dropped, 0) << "the whole window";
        Scene after = page;
        row.change(after);
        const Bitmap partial = DrawMeasured(after, &area, row.after);
        EXPECT_EQ(DifferentPixels(partial, DrawWhole(after, row.after)), 0);
        EXPECT_LT(area.w * area.h, W * H / 4);
        if (!row.cut) {
            EXPECT_EQ(m_dropped, 0);
            continue;
        }
        // The glyphs whose bounds, a pixel around them, miss the damage go.
        i32 missing = 0;
        for (const Quad& q : after) {
            Rect seen{q.r.x - 1, q.r.y - 1, q.r.w + 2, q.r.h + 2};
            seen.Intersect(area);
            missing += seen.w > 0 && seen.h > 0 ? 0 : 1;
        }
        EXPECT_GT(missing, i32(after.size()) / 2);
        EXPECT_EQ(m_dropped, missing + row.hidden);
        EXPECT_EQ(m_drawn, 2 * (i32(after.size()) - missing) + row.keptLines);
        EXPECT_EQ(m_damage.Cull(*m_buffer, area), 0) << "the bounds were for the frame before";
    }
}

// A culled replay sends the driver only the vertices and the draws that the primitives
// left use: runs of them, split where more than kRunGap unused vertices lie between.
TEST_F(FrameDamageTest, ACulledReplaySendsOnlyTheVerticesAndDrawsItKeeps) {
    // Small quads, 39 to a row: a damage a tile wide keeps a few of each row, far apart.
    Scene page;
    for (i32 y = 2; y + 4 <= H; y += 6) {
        for (i32 x = 2; x + 4 <= W; x += 5)
            page.push_back({Rect{x, y, 4, 4}, VertexColour(u32(x), 100, u32(y), 255), Rect{0, 0, 0, 0}, false, false});
    }
    const u32 grey = VertexColour(90, 90, 90, 255);
    const Geom::Vec2 uv(0, 0);
    // A quad (the pool's first indices), then a draw of them again.
    const auto sameIndicesAgain = [this, grey, uv] {
        ASSERT_TRUE(m_buffer->FillRect(Rect{150, 130, 8, 8}, &grey, &uv, &uv));
        m_buffer->DrawRange(CB::kTriangles, 0, 6);
    };
    // Quad 45's own place (39 quads to a row): in the damage of a change of quad 45.
    const Rect at45{32, 8, 4, 4};
    // A quad in the damage of a change of quad 45, drawn again over indices of its own: a
    // draw Cull does not shorten.
    const auto customAgain = [this, grey, uv, at45] {
        ASSERT_TRUE(m_buffer->FillRect(at45, &grey, &uv, &uv));
        const u16 indices[6] = {0, 1, 2, 0, 2, 3};
        ASSERT_TRUE(m_buffer->DrawCustomIndexed(CB::kTriangles, indices, 6));
    };
    const auto glyph45 = [](Scene& s) { s[45].colour ^= 0x00FF0000u; };
    // In the damage of a change of quad 45.
    const Rect lateRect = at45;
    // Three quads in the top left tile, kRunGap / 4 and one more far quads between the
    // first and the second and between the second and the third.
    Scene gaps;
    for (i32 k = 0; k < 3; ++k) {
        gaps.push_back({Rect{2 + 8 * k, 2, 4, 4}, VertexColour(200, 0, 0, 255), Rect{0, 0, 0, 0}, false, false});
        for (i32 far = 0; far < FrameDamage::kRunGap / 4 + k && k < 2; ++far)
            gaps.push_back({Rect{100 + far, 100, 4, 4}, VertexColour(0, 200, 0, 255), Rect{0, 0, 0, 0}, false, false});
    }
    struct Row {
        const char* name;
        std::function<void(Scene&)> change;
        std::function<void()> extra;  // recorded before the page, in both frames
        bool late;                    // a quad recorded after the cull
        bool uncut;                   // nothing culled
        bool sendAll;                 // every vertex sent in one call
        i32 extraIndices;             // drawn by the extra, never culled
        const Scene* scene = nullptr;  // the page when null
    };
    const std::vector<Row> rows = {
        {"one quad's colour", glyph45, nullptr, false, false, false, 0},
        {"one quad near the bottom right", [](Scene& s) { s[s.size() - 2].colour ^= 0xFFu; }, nullptr, false, false,
         false, 0},
        {"nothing", [](Scene&) {}, nullptr, false, false, false, 0},
        {"a quad recorded after the cull", glyph45, nullptr, true, false, false, 0},
        {"indices drawn twice", glyph45, sameIndicesAgain, false, true, true, 12},
        {"a draw over indices of its own", glyph45, customAgain, false, false, true, 12},
        {"runs kRunGap apart and one more",
         [](Scene& s) {
             for (Quad& q : s) {
                 if (q.colour == VertexColour(200, 0, 0, 255))
                     q.colour ^= 0xFFu;
             }
         },
         nullptr, false, false, false, 0, &gaps},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_damage.Forget();
        Rect area;
        const Scene& before = row.scene ? *row.scene : page;
        DrawMeasured(before, &area, row.extra);
        Scene after = before;
        row.change(after);
        Record(after, row.extra);
        area = m_damage.Measure(*m_buffer, W, H, m_device->GetTextureWrites());
        const i32 dropped = m_damage.Cull(*m_buffer, area);
        const i32 used = m_buffer->GetVerticesUsed();
        if (row.late) {
            ASSERT_TRUE(m_buffer->FillRect(lateRect, &grey, &uv, &uv));
        }
        m_device->SetScissorLimit(area);
        m_device->calls.Resize(0);
        m_device->logging = true;
        EXPECT_TRUE(m_buffer->Submit(true));
        m_device->logging = false;
        m_device->ClearScissorLimit();
        const Bitmap partial = ReadBack();
        Scene whole = after;
        if (row.late)
            whole.push_back({lateRect, grey, Rect{0, 0, 0, 0}, false, false});
        EXPECT_EQ(DifferentPixels(partial, DrawWhole(whole, row.extra)), 0);

        // The vertices of the quads whose bounds, a pixel around them, touch the damage.
        std::vector<i32> kept;
        i32 keptQuads = 0;
        for (size_t q = 0; q < after.size(); ++q) {
            Rect seen{after[q].r.x - 1, after[q].r.y - 1, after[q].r.w + 2, after[q].r.h + 2};
            seen.Intersect(area);
            const bool in = row.uncut || (seen.w > 0 && seen.h > 0);
            keptQuads += in ? 1 : 0;
            for (i32 k = 0; in && k < 4; ++k)
                kept.push_back(4 * i32(q) + k);
        }
        EXPECT_EQ(dropped, i32(after.size()) - keptQuads) << "quads, one primitive each";
        if (row.sendAll) {
            kept.clear();
            for (i32 v = 0; v < used; ++v)
                kept.push_back(v);
        }
        if (row.late) {
            for (i32 k = 0; k < 4; ++k)
                kept.push_back(used + k);
        }
        std::string expected;
        for (size_t k = 0; k < kept.size();) {
            size_t e = k + 1;
            while (e < kept.size() && kept[e] - kept[e - 1] - 1 <= FrameDamage::kRunGap)
                ++e;
            expected += "SetVertexBufferData " + std::to_string(kept[k]) + " " +
                        std::to_string(kept[e - 1] - kept[k] + 1) + "; ";
            k = e;
        }
        std::string sent;
        i32 drawnIndices = 0;
        for (const String& call : m_device->calls) {
            if (call.StartsWithCString("SetVertexBufferData"))
                sent += std::string(call.CStr()) + "; ";
            u32 mode = 0, count = 0;
            i32 first = 0;
            if (sscanf(call.CStr(), "DrawElements %u %d %u", &mode, &first, &count) == 3) {
                EXPECT_GT(count, 0u) << "a draw culled to nothing goes to the driver";
                drawnIndices += i32(count);
            }
        }
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(drawnIndices, 6 * keptQuads + row.extraIndices + (row.late ? 6 : 0));
    }
}

}  // namespace frame_damage_test
