/*
 * Records GUI draws and state changes into a command buffer, plays them on a GL device and checks
 * both ends: the word stream and index storage before a flush, and the device's state, logged
 * calls and pixels after it. The tests work on a fixture's device and buffer; a typical one starts
 * a frame with BeginFrame or Reset, records, calls Submit or Flush and compares the pixels read
 * back with a computed picture. Recorded words are checked before the submit that plays them.
 * Several tests end with Discard, because what they recorded is not meant to be played.
 */
#include "Geom/Mat4.h"
#include "tests/Render/GL/GuiTestTools.h"

namespace {

using CB = CommandBufferBase;

// Pixels of the read-back that differ from what the rectangles promise (everything else
// transparent black).
i32 CountWrongPixels(const Bitmap& out, const Rect* rects, const u32* pixels, i32 n) {
    i32 wrong = 0;
    for (i32 y = 0; y < out.Height(); ++y) {
        for (i32 x = 0; x < out.Width(); ++x) {
            u32 expected = 0;
            // Where rectangles overlap the later one wins, as it does when opaque rectangles are
            // drawn in order.
            for (i32 i = 0; i < n; ++i) {
                if (rects[i].Contains(x, y))
                    expected = pixels[i];
            }
            wrong += out.Row(y)[x] != expected ? 1 : 0;
        }
    }
    return wrong;
}

// ============================================================================
// Rectangles and primitives
// ============================================================================

// Catches half-pixel errors of the projection and wrong fan indices.
TEST_F(GuiBufferTest, FillRectCoversExactlyItsPixelsUnderTheOrthoProjection) {
    BeginFrame();
    const u32 colour = VertexColour(255, 128, 0, 255);
    const Geom::Vec2 uv0(0, 0);
    const Geom::Vec2 uv1(1, 1);
    // A width of zero is enough to skip the rectangle, and skipping counts as success, so a caller
    // need not test for it.
    EXPECT_TRUE(m_buffer->FillRect(Rect{0, 0, 0, 5}, &colour, &uv0, &uv1));
    EXPECT_EQ(m_buffer->GetVerticesUsed(), 0) << "an empty rectangle records nothing";
    ASSERT_TRUE(m_buffer->FillRect(Rect{10, 20, 30, 40}, &colour, &uv0, &uv1));

    const GuiVertex* v = reinterpret_cast<const GuiVertex*>(m_buffer->GetVertexStorage());
    // The corners run around the rectangle as x, y, u, v, with the far edges at 10 + 30 = 40 and
    // 20 + 40 = 60. Those edges are exclusive in pixels: column 40 and row 60 stay empty.
    const f32 expected[4][4] = {{10, 20, 0, 0}, {40, 20, 1, 0}, {40, 60, 1, 1}, {10, 60, 0, 1}};
    for (i32 i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].x, expected[i][0]) << i;
        EXPECT_EQ(v[i].y, expected[i][1]) << i;
        EXPECT_EQ(v[i].u, expected[i][2]) << i;
        EXPECT_EQ(v[i].v, expected[i][3]) << i;
        EXPECT_EQ(v[i].colour, colour);
    }
    const u16 fan[6] = {0, 1, 2, 0, 2, 3};
    for (i32 i = 0; i < 6; ++i)
        EXPECT_EQ(m_buffer->GetIndexStorage()[i], fan[i]) << i;

    ASSERT_TRUE(m_buffer->Submit(true));
    Bitmap out = ReadBack();
    const Rect covered{10, 20, 30, 40};  // x 10..39, y 20..59
    const u32 pixel = Pixel(255, 128, 0, 255);
    EXPECT_EQ(CountWrongPixels(out, &covered, &pixel, 1), 0);
    SavePicture(out, "gui-fillrect");
}

// Types are expanded to plain points, lines or triangles while recording, so the draw's mode can
// differ from the type asked for. A triangle strip or fan of n vertices gives (n - 2) * 3 indices
// and a line strip (n - 1) * 2; quads use n / 4 whole quads and a quad strip (n - 2) / 2, at six
// indices each. So a quad strip of 5 rounds down to one quad and 6 indices. Every second strip
// triangle is written as 2, 1, 3 to keep the winding.
TEST_F(GuiBufferTest, PrimitivesGenerateTheirIndicesAndDrawMode) {
    const struct {
        const char* name;
        u32 type;
        i32 vertices;
        i32 first;  // vertices used before the primitive
        i32 count;  // -1: no memory
        u32 mode;
        u16 indices[12];
    } cases[] = {
        {"points", CB::kPoints, 3, 2, 3, CB::kPoints, {2, 3, 4}},
        {"triangles", CB::kTriangles, 3, 0, 3, CB::kTriangles, {0, 1, 2}},
        {"line strip of 3", CB::kLineStrip, 3, 0, 4, CB::kLines, {0, 1, 1, 2}},
        {"triangle strip of 5", CB::kTriangleStrip, 5, 0, 9, CB::kTriangles, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {"fan of 5 at vertex 10", CB::kTriangleFan, 5, 10, 9, CB::kTriangles, {10, 11, 12, 10, 12, 13, 10, 13, 14}},
        {"two quads", CB::kQuads, 8, 4, 12, CB::kTriangles, {4, 5, 7, 5, 6, 7, 8, 9, 11, 9, 10, 11}},
        {"quads of 6 vertices draw one", CB::kQuads, 6, 0, 6, CB::kTriangles, {0, 1, 3, 1, 2, 3}},
        {"quad strip of 6", CB::kQuadStrip, 6, 0, 12, CB::kTriangles, {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}},
        {"quad strip of 5 draws its whole quad only", CB::kQuadStrip, 5, 0, 6, CB::kTriangles, {0, 1, 2, 2, 1, 3}},
        {"quads of 3", CB::kQuads, 3, 0, -1, 0, {}},
        {"quad strip of 3", CB::kQuadStrip, 3, 0, -1, 0, {}},
        {"fan of 2", CB::kTriangleFan, 2, 0, -1, 0, {}},
        {"line strip of 1", CB::kLineStrip, 1, 0, -1, 0, {}},
        {"type 8", 8, 4, 0, -1, 0, {}},
    };
    for (const auto& c : cases) {
        m_buffer->Reset(false);
        // Filler points move the vertex position, which shows that the indices start from c.first:
        // the fan at vertex 10 begins 10, 11, 12. BreakBatch keeps the primitive from extending
        // the filler's draw, which matters when both are points.
        if (c.first > 0) {
            ASSERT_NE(m_buffer->AllocPrimitive(CB::kPoints, c.first, 32), nullptr);
            m_buffer->BreakBatch();
        }
        i32 streamBefore = m_buffer->GetStream().Count();
        i32 indexBefore = m_buffer->GetIndicesUsed();
        void* memory = m_buffer->AllocPrimitive(c.type, c.vertices, 32);
        // A refused primitive must leave no draw record behind, since replay would then draw
        // vertices that were never allocated.
        if (c.count < 0) {
            EXPECT_EQ(memory, nullptr) << c.name;
            EXPECT_EQ(m_buffer->GetStream().Count(), streamBefore) << c.name;
            continue;
        }
        ASSERT_NE(memory, nullptr) << c.name;
        EXPECT_EQ(memory, m_buffer->GetVertexStorage() + c.first * 32) << c.name;
        ASSERT_EQ(m_buffer->GetIndicesUsed() - indexBefore, c.count) << c.name;
        for (i32 i = 0; i < c.count; ++i)
            EXPECT_EQ(m_buffer->GetIndexStorage()[indexBefore + i], c.indices[i]) << c.name << " index " << i;
        const Array<u32>& s = m_buffer->GetStream();
        // The draw record's four words are opcode, mode, first index and index count. They are the
        // newest in the stream, so they are found from its end, whatever the filler recorded
        // before them.
        ASSERT_GE(s.Count(), 4) << c.name;
        const u32* draw = s.Data() + s.Count() - 4;
        EXPECT_EQ(draw[0], u32(CB::kOpDraw)) << c.name;
        EXPECT_EQ(draw[1], c.mode) << c.name;
        EXPECT_EQ(draw[2], u32(indexBefore)) << c.name;
        EXPECT_EQ(draw[3], u32(c.count)) << c.name;
    }
    m_buffer->Reset(false);
    EXPECT_EQ(m_buffer->AllocPrimitive(CB::kTriangleFan, 4, 28), nullptr) << "a stride that is not the vertex size";
    // With four vertices the valid indices are 0 to 3, so 4 is the first one to be refused.
    const u16 outside[3] = {0, 1, 4};
    EXPECT_EQ(m_buffer->AllocIndexedPrimitive(CB::kTriangles, 4, outside, 3), nullptr) << "an index past the vertices";
    const u16 inside[6] = {0, 1, 3, 1, 2, 3};
    ASSERT_NE(m_buffer->AllocIndexedPrimitive(CB::kTriangles, 4, inside, 6), nullptr);
    ASSERT_NE(m_buffer->AllocIndexedPrimitive(CB::kTriangles, 4, inside, 6), nullptr);
    // The second primitive starts at vertex 4 and index 6, so its 0, 1, 3, 1, 2, 3 is stored as 4,
    // 5, 7, 5, 6, 7.
    EXPECT_EQ(m_buffer->GetIndexStorage()[6], 4) << "the caller's indices count from the primitive's first vertex";
    EXPECT_EQ(m_buffer->GetIndexStorage()[11], 7);
}

TEST_F(GuiBufferTest, SameStateRectanglesShareOneDrawAndATextureChangeSplitsIt) {
    const u32 red = VertexColour(255, 0, 0, 255);
    const u32 green = VertexColour(0, 255, 0, 255);
    RefPtr<Texture> half = MakeSolidTexture(m_device, 1, 1, Pixel(255, 255, 255, 128));
    ASSERT_TRUE(half);

    BeginFrame();
    m_buffer->FillRect(Rect{10, 10, 20, 20}, &red, nullptr, nullptr);
    // Only the colour differs, and it lies in the vertices instead of the recorded state, so this
    // rectangle extends the first one's draw from 6 to 12 indices, two triangles per rectangle.
    m_buffer->FillRect(Rect{40, 10, 20, 20}, &green, nullptr, nullptr);
    i32 count = 0;
    EXPECT_EQ(CountDraws(&count), 1);
    EXPECT_EQ(count, 12);
    m_device->ResetStats();
    ASSERT_TRUE(m_buffer->Submit(true));
    RenderStats stats;
    m_device->GetStats(stats);
    EXPECT_EQ(stats.drawCalls, 1u);
    EXPECT_EQ(stats.triangles, 4u);

    // Quads of type 6 batch the same way.
    BeginFrame();
    m_buffer->AllocPrimitive(CB::kQuads, 4, 32);
    m_buffer->AllocPrimitive(CB::kQuads, 4, 32);
    EXPECT_EQ(CountDraws(&count), 1);
    EXPECT_EQ(count, 12);
    // The vertices of these quads were never filled in, so the recording is dropped instead of
    // drawn.
    m_buffer->Discard(true);

    // The submit above painted rectangles at y = 10. Without a clear their pixels would be counted
    // as wrong at the end, where all but the two new rectangles must be 0.
    ClearTarget();
    BeginFrame();
    m_buffer->FillRect(Rect{10, 40, 20, 20}, &red, nullptr, nullptr);
    i32 textureRecord = m_buffer->GetStream().Count();
    // The green rectangle has to come out with this texture's alpha of 128 and the red one with
    // 255. That fails if the change is lost or if it reaches back to the first draw.
    m_buffer->SetTexture(0, 0, half.Get());
    m_buffer->FillRect(Rect{40, 40, 20, 20}, &green, nullptr, nullptr);
    EXPECT_EQ(CountDraws(), 2);
    EXPECT_EQ(m_buffer->GetStream()[textureRecord], u32(CB::kOpTexture));
    m_device->ResetStats();
    ASSERT_TRUE(m_buffer->Submit(true));
    m_device->GetStats(stats);
    EXPECT_EQ(stats.drawCalls, 2u);
    Bitmap out = ReadBack();
    const Rect rects[2] = {{10, 40, 20, 20}, {40, 40, 20, 20}};
    const u32 pixels[2] = {Pixel(255, 0, 0, 255), Pixel(0, 255, 0, 128)};
    EXPECT_EQ(CountWrongPixels(out, rects, pixels, 2), 0);
}

// ============================================================================
// Capacity and the buffer rings
// ============================================================================

// 1 x 1 rectangles on a grid of the given pitch, each with a colour of its own.
void DrawGrid(CommandBuffer* buffer, i32 n, i32 pitch, i32 columns) {
    for (i32 i = 0; i < n; ++i) {
        // The low 16 bits of i go into red and green, so the colours stay distinct for up to
        // 65,536 rectangles: i = 4999 is 0x1387 and gives red 0x87, green 0x13. The constant blue
        // and alpha keep rectangle 0 apart from the cleared background.
        u32 colour = VertexColour(u32(i) & 0xFF, (u32(i) >> 8) & 0xFF, 200, 255);
        buffer->FillRect(Rect{(i % columns) * pitch, (i / columns) * pitch, 1, 1}, &colour, nullptr, nullptr);
    }
}

i32 CountWrongGrid(const Bitmap& out, i32 n, i32 pitch, i32 columns) {
    i32 wrong = 0;
    for (i32 y = 0; y < out.Height(); ++y) {
        for (i32 x = 0; x < out.Width(); ++x) {
            u32 expected = 0;
            // The inverse of DrawGrid: a pixel on the grid is turned back into the number of its
            // rectangle, while pixels between the rectangles, right of the last column or past the
            // n-th rectangle must be 0. The three numbers have to be the ones the grid was drawn
            // with.
            if (x % pitch == 0 && y % pitch == 0) {
                i32 i = (y / pitch) * columns + x / pitch;
                if (x / pitch < columns && i < n)
                    expected = Pixel(u32(i) & 0xFF, (u32(i) >> 8) & 0xFF, 200, 255);
            }
            wrong += out.Row(y)[x] != expected ? 1 : 0;
        }
    }
    return wrong;
}

TEST_F(GuiBufferTest, CapacityOverflowFlushesAndRotatesTheRingMidFrame) {
    // Has to exist before the grid is drawn, since the messages about the second buffers are
    // logged during recording, not by the submit.
    LogCapture log;
    BeginFrame();
    const i32 n = 5000;  // 20,000 vertices at 16,384
    DrawGrid(m_buffer.Get(), n, 2, W / 2);
    // At four vertices each, 4096 rectangles fill the buffers of slot 0, and the remaining 904 go
    // to slot 1 as 3616 vertices. The 4097th rectangle flushes what came before it, so the submit
    // below is the second flush counted.
    EXPECT_EQ(m_buffer->GetVertexSlot(), 1);
    EXPECT_EQ(m_buffer->GetIndexSlot(), 1);
    EXPECT_EQ(m_buffer->GetVerticesUsed(), (n - 4096) * 4) << "the new buffers are filled from vertex 0";
    EXPECT_EQ(log.Count("CommandBuffer: #vb=2"), 1);
    EXPECT_EQ(log.Count("CommandBuffer: #ib=2"), 1);
    ASSERT_TRUE(m_buffer->Submit(true));
    EXPECT_EQ(m_buffer->GetAndResetFlushCount(), 2);
    Bitmap out = ReadBack();
    EXPECT_EQ(CountWrongGrid(out, n, 2, W / 2), 0);
    SavePicture(out, "gui-overflow");
}

// With 16-bit indices no vertex past 65,535 can be reached: a larger capacity would wrap.
TEST_F(GuiBufferTest, CapacityStopsWhereSixteenBitIndicesEnd) {
    RefPtr<CommandBuffer> buffer = new CommandBuffer();
    // The request is cut to 65,536 vertices, and the index storage holds three per vertex,
    // 196,608. The capacity has to be set before SetDevice, which creates the storage.
    buffer->SetCapacity(100000);
    buffer->SetDevice(m_device, false);
    EXPECT_EQ(buffer->GetMaxVertices(), 65536);
    EXPECT_EQ(buffer->GetMaxIndices(), 196608);
    m_buffer->SetDevice(nullptr, false);
    m_buffer = buffer;
    BeginFrame();
    const i32 n = 17000;  // 68,000 vertices
    // 16,384 rectangles use exactly 65,536 vertices. The last one starts at vertex 65,532 and its
    // fan ends with offset 3, giving index 65,535, the highest that 16 bits can hold. A buffer
    // that is just full does not rotate yet; only the next rectangle makes it do so.
    DrawGrid(m_buffer.Get(), 16384, 1, W);
    EXPECT_EQ(m_buffer->GetIndexStorage()[16384 * 6 - 1], 65535);
    EXPECT_EQ(m_buffer->GetVertexSlot(), 0);
    // DrawGrid would start again at rectangle 0, so the remaining 616 are placed here with the
    // same formulas for colour and position. CountWrongGrid can then check all 17,000 as one grid.
    for (i32 i = 16384; i < n; ++i) {
        u32 colour = VertexColour(u32(i) & 0xFF, (u32(i) >> 8) & 0xFF, 200, 255);
        m_buffer->FillRect(Rect{i % W, i / W, 1, 1}, &colour, nullptr, nullptr);
    }
    EXPECT_EQ(m_buffer->GetVertexSlot(), 1);
    ASSERT_TRUE(m_buffer->Submit(true));
    EXPECT_EQ(CountWrongGrid(ReadBack(), n, 1, W), 0);

    // Requests below one vertex are raised to 1, those above the 16-bit range are lowered to
    // 65,536, and a value in between is kept.
    const struct {
        i32 asked, vertices;
    } clamps[] = {{0, 1}, {-5, 1}, {16384, 16384}, {65537, 65536}};
    for (const auto& c : clamps) {
        RefPtr<CommandBuffer> b = new CommandBuffer();
        b->SetCapacity(c.asked);
        b->SetDevice(m_device, false);
        EXPECT_EQ(b->GetMaxVertices(), c.vertices) << c.asked;
        b->SetDevice(nullptr, false);
    }
}

TEST_F(GuiBufferTest, CapacityTakesEffectOnlyWithTheStorageAtTheNextDevice) {
    BeginFrame();
    m_buffer->SetCapacity(65536);
    // The reported limit has to describe the storage that exists. Were it 65,536 already,
    // recording would write past the end of the 16,384-vertex storage instead of rotating after
    // 4096 rectangles.
    EXPECT_EQ(m_buffer->GetMaxVertices(), 16384);
    const u32 white = 0xFFFFFFFFu;
    for (i32 i = 0; i < 5000; ++i)
        m_buffer->FillRect(Rect{0, 0, 1, 1}, &white, nullptr, nullptr);
    EXPECT_EQ(m_buffer->GetVertexSlot(), 1) << "the storage of 16,384 vertices ran out";
    ASSERT_TRUE(m_buffer->Submit(true));
}

TEST_F(GuiBufferTest, ConsecutiveFramesWriteIntoDifferentBuffers) {
    // A new frame moves on to the other buffers of the ring, even when nothing was recorded, so it
    // does not overwrite data that the previous frame's draws may still be reading. Two of each
    // are enough here: the third frame returns to slot 0, and an entry 2 is not created.
    const i32 expectedSlots[4] = {0, 1, 0, 1};
    for (i32 frame = 0; frame < 4; ++frame) {
        m_buffer->Reset(false);
        EXPECT_EQ(m_buffer->GetVertexSlot(), expectedSlots[frame]) << frame;
        EXPECT_EQ(m_buffer->GetIndexSlot(), expectedSlots[frame]) << frame;
        m_buffer->Submit(true);
    }
    EXPECT_NE(m_buffer->GetPooledVertexBuffer(0), m_buffer->GetPooledVertexBuffer(1));
    EXPECT_EQ(m_buffer->GetPooledVertexBuffer(2), nullptr);
}

TEST_F(GuiBufferTest, ChangingTheDeviceReleasesThePooledBuffers) {
    // This count already includes the vertex buffer and the index buffer of slot 0, but no
    // custom-index buffer, which is created on first use. Only one frame is recorded, so no second
    // pair joins the ring and changes the sums below.
    i32 live = m_device->GetRegistry()->GetCount();
    BeginFrame();
    const u16 zeros[3] = {0, 0, 0};
    m_buffer->DrawCustomIndexed(CB::kTriangles, zeros, 3);
    m_buffer->Submit(true);
    EXPECT_EQ(m_device->GetRegistry()->GetCount(), live + 1) << "the custom-index buffer";
    m_buffer->SetDevice(nullptr, false);
    // Three buffers go, the vertex, index and custom-index buffer, which takes the count from live
    // + 1 to live - 2. Setting the device again creates the first two only, hence live.
    EXPECT_EQ(m_device->GetRegistry()->GetCount(), live - 2);
    EXPECT_EQ(m_buffer->GetPooledVertexBuffer(0), nullptr);
    m_buffer->SetDevice(m_device, false);
    EXPECT_EQ(m_device->GetRegistry()->GetCount(), live);
    EXPECT_EQ(m_buffer->GetVertexSlot(), 0);
}

TEST_F(GuiBufferTest, HeldDeviceIsInUseWhileAFrameIsRecorded) {
    m_buffer->SetHoldsDevice(true);
    u32 before = m_device->GetUseCount();
    u32 during = 0;
    // The count is sampled from inside the flush. After Submit it is back at its old value anyway,
    // so a check made there could not tell whether it was also lowered while the flush ran.
    m_buffer->SetBeforeFlush([&during, this]() { during = m_device->GetUseCount(); });
    BeginFrame();
    EXPECT_EQ(m_device->GetUseCount(), before + 1);
    m_buffer->FillRect(Rect{0, 0, 4, 4}, nullptr, nullptr, nullptr);
    ASSERT_TRUE(m_buffer->Submit(true));
    EXPECT_EQ(during, before) << "a flush lowers the count while it runs";
    EXPECT_EQ(m_device->GetUseCount(), before);
}

// ============================================================================
// Patching
// ============================================================================

TEST_F(GuiBufferTest, StateNotYetFollowedByADrawIsPatchedInPlace) {
    const Rect a{1, 2, 3, 4};
    const Rect b{5, 6, 7, 8};
    // Each case lists the whole expected stream, opcodes followed by their operands. {31, 1} is a
    // single depth-test record whose operand was overwritten twice. A scissor record holds the
    // number of a rectangle instead of its coordinates: 0 for the first one used, 1 for the
    // second.
    const struct {
        const char* name;
        void (*record)(CommandBufferBase*, const Rect&, const Rect&);
        u32 words[16];
        i32 count;
    } cases[] = {
        {"depth test 1, 0, 1 leaves one record",
         [](CB* c, const Rect&, const Rect&) {
             c->SetDepthTest(1);
             c->SetDepthTest(0);
             c->SetDepthTest(1);
         },
         {31, 1}, 2},
        {"a blend change after a draw is appended, the next one patches it",
         [](CB* c, const Rect&, const Rect&) {
             c->SetBlendMode(2);
             c->DrawRange(3, 0, 3);
             // The draw has to be played with mode 2, so mode 3 gets a record of its own behind
             // it. Nothing has used that record when mode 0 arrives, so 0 overwrites it and the
             // stream ends in 12, 0, 0, 0, 0.
             c->SetBlendMode(3);
             c->SetBlendMode(0);
         },
         {12, 2, 2, 2, 2, 28, 3, 0, 3, 12, 0, 0, 0, 0}, 14},
        {"scissor", [](CB* c, const Rect& r, const Rect& s) {
             c->SetScissor(r);
             c->SetScissor(s);
         },
         {40, 1}, 2},
        {"a texture record in between does not stop it",
         [](CB* c, const Rect&, const Rect&) {
             c->SetCullMode(1);
             // Unbinding a texture does not depend on the cull mode, so the older cull record may
             // still change: its operand becomes 2, ahead of the texture record 3, 3.
             c->UnbindTexture(3);
             c->SetCullMode(2);
         },
         {10, 2, 3, 3}, 4},
        {"a viewport ends it", [](CB* c, const Rect& r, const Rect& s) {
             c->SetScissor(r);
             c->SetViewport(Rect{0, 0, 9, 9});
             c->SetScissor(s);
         },
         {40, 0, 45, 0, 0, 9, 9, 40, 1}, 9},
        {"a pushed viewport ends it", [](CB* c, const Rect& r, const Rect& s) {
             c->SetScissor(r);
             c->PushViewport(Rect{0, 0, 9, 9});
             c->SetScissor(s);
             c->PopViewport();
             // The pop ends patching just as the push did, so a third scissor record follows the
             // 47. It refers to rectangle 0 again, the number r got on its first use.
             c->SetScissor(r);
         },
         {40, 0, 46, 0, 0, 9, 9, 40, 1, 47, 40, 0}, 12},
        {"a frame buffer ends it", [](CB* c, const Rect& r, const Rect& s) {
             c->SetScissor(r);
             c->BindFrameBuffer(nullptr);
             c->SetScissor(s);
         },
         {40, 0, 42, 0, 40, 1}, 6},
        {"draw buffers end it", [](CB* c, const Rect& r, const Rect& s) {
             c->SetScissor(r);
             c->SetDrawBuffers(1);
             c->SetScissor(s);
         },
         {40, 0, 41, 1, 40, 1}, 6},
        {"a clear ends it",
         [](CB* c, const Rect&, const Rect&) {
             c->SetDepthWrite(0);
             // A clear obeys the depth mask, so it must be played with depth writes off. Patching
             // the first record to 1 would change what gets cleared.
             c->Clear(1);
             c->SetDepthWrite(1);
         },
         {32, 0, 38, 1, 32, 1}, 6},
        {"EndPatching ends it",
         [](CB* c, const Rect&, const Rect&) {
             c->SetFrontFace(1);
             c->EndPatching();
             c->SetFrontFace(0);
         },
         {11, 1, 11, 0}, 4},
        {"EndScissorPatch ends the scissor's only", [](CB* c, const Rect& r, const Rect& s) {
             c->SetScissor(r);
             c->SetDepthFunc(3);
             // Only the scissor record is closed here. The depth function is still patched from 3
             // to 2 in its old place, while the second scissor gets a new record at the end.
             c->EndScissorPatch();
             c->SetScissor(s);
             c->SetDepthFunc(2);
         },
         {40, 0, 33, 2, 40, 1}, 6},
    };
    for (const auto& c : cases) {
        // The stream has to start empty, since it is compared from word 0 on and rectangle numbers
        // are expected to count from 0 in each case.
        m_buffer->Reset(false);
        c.record(m_buffer.Get(), a, b);
        const Array<u32>& s = m_buffer->GetStream();
        // Ends the test on a wrong length, because the loop below indexes the stream up to
        // c.count.
        ASSERT_EQ(s.Count(), c.count) << c.name;
        for (i32 i = 0; i < c.count; ++i)
            EXPECT_EQ(s[i], c.words[i]) << c.name << " word " << i;
    }
    m_buffer->Discard(false);
}

// Replayed, a patched scissor is clipped against the viewport in force where its record
// stands: a scissor set after a viewport change must not move before it.
TEST_F(GuiBufferTest, ScissorAfterAViewportChangeIsClippedAgainstTheNewViewport) {
    m_buffer->Reset(false);
    m_buffer->SetViewport(Rect{0, 0, W / 2, H / 2});
    m_buffer->SetScissor(Rect{0, 0, 10, 10});
    m_buffer->SetViewport(Rect{0, 0, W, H});
    m_buffer->SetScissor(Rect{0, 0, W, H});
    const u8 red[4] = {255, 0, 0, 255};
    m_buffer->SetClearColor(red);
    // Had the second scissor overwritten the first one's record, it would be clipped to the W / 2
    // by H / 2 viewport and this clear would fill only a quarter of the target. A clear can show
    // that, as it obeys the scissor but not the viewport.
    m_buffer->Clear(1);
    ASSERT_TRUE(m_buffer->Submit(true));
    m_device->SetScissor(Rect());
    Bitmap out = ReadBack();
    const Rect all{0, 0, W, H};
    const u32 pixel = Pixel(255, 0, 0, 255);
    EXPECT_EQ(CountWrongPixels(out, &all, &pixel, 1), 0);
}

// ============================================================================
// Resources destroyed while recorded
// ============================================================================

TEST_F(GuiBufferTest, TextureDestroyedBetweenRecordingAndReplayReplaysAsNull) {
    BeginFrame();
    RefPtr<Texture> page = MakeSolidTexture(m_device, 2, 2, Pixel(255, 255, 255, 255));
    ASSERT_TRUE(page);
    m_buffer->SetTexture(0, 0, page.Get());
    m_buffer->FillRect(Rect{0, 0, 8, 8}, nullptr, nullptr, nullptr);
    page.Reset();  // a page texture replaced mid-frame
    // The buffer keeps no reference of its own, so dropping the last one destroys the texture and
    // its entry turns null at once. The record stays in the stream and binds null when it is
    // played.
    EXPECT_EQ(m_buffer->GetTexture(0), nullptr);
    m_device->calls.Resize(0);
    m_device->logging = true;
    ASSERT_TRUE(m_buffer->Submit(true));
    m_device->logging = false;
    EXPECT_GE(m_device->Joined().FindCString("BindTexture 0 null"), 0) << m_device->Joined().CStr();
    EXPECT_EQ(m_device->GetTexture(0), nullptr);

    // A new object at a dead one's address is a new object to the buffer.
    BeginFrame();
    RefPtr<Texture> other = MakeSolidTexture(m_device, 1, 1, Pixel(255, 255, 255, 255));
    m_buffer->SetTexture(0, 0, other.Get());
    // Reports the texture as destroyed while it is still alive, which has the effect of a new
    // texture turning up at a dead one's address. The buffer must now treat the same pointer as
    // unseen and record it again, instead of skipping it as already bound.
    m_buffer->OnResourceDestroyed(other.Get());
    i32 before = m_buffer->GetStream().Count();
    m_buffer->SetTexture(0, 0, other.Get());
    ASSERT_EQ(m_buffer->GetStream().Count(), before + 4);
    EXPECT_EQ(m_buffer->GetStream()[before], u32(CB::kOpTexture));
    // A texture record is four words with the id last. Word before - 1 is the id of the earlier
    // SetTexture, so nothing may be recorded between that call and the count.
    EXPECT_NE(m_buffer->GetStream()[before + 3], m_buffer->GetStream()[before - 1]) << "a fresh id";
    m_buffer->FillRect(Rect{0, 0, 8, 8}, nullptr, nullptr, nullptr);
    ASSERT_TRUE(m_buffer->Submit(true));
    EXPECT_EQ(m_device->GetTexture(0), other.Get());
}

TEST_F(GuiBufferTest, ProgramDestroyedWhileRecordedDrawsNothingAndForgetsItsUniforms) {
    RefPtr<Program> program = MakeGuiProgram(m_device);
    m_buffer->Reset(false);
    m_buffer->SetProgram(program.Get());
    m_buffer->SetUniformInt("tex", 0);
    m_buffer->FillRect(Rect{0, 0, 8, 8}, nullptr, nullptr, nullptr);
    program.Reset();
    EXPECT_EQ(m_buffer->GetProgram(), nullptr);
    // The stream was recorded with a program that no longer exists. Replay has to get through the
    // uniform and the draw all the same and succeed, with no program bound at the end.
    ASSERT_TRUE(m_buffer->Submit(true));
    EXPECT_EQ(m_device->GetProgram(), nullptr);
}

// ============================================================================
// Replay
// ============================================================================

TEST_F(GuiBufferTest, ReplayCallsTheDeviceInRecordedOrderAfterTheUploads) {
    m_buffer->Reset(false);
    m_buffer->SetProgram(m_program.Get());
    m_buffer->SetTexture(0, 0, m_white.Get());
    m_buffer->SetBlendMode(2);
    m_buffer->FillRect(Rect{0, 0, 4, 4}, nullptr, nullptr, nullptr);
    m_buffer->FillRect(Rect{8, 0, 4, 4}, nullptr, nullptr, nullptr);
    // An upload puts back the bindings it found. Setting them to null here fixes what the log
    // shows after the first uploads: BindVertexBuffer null and BindIndexBuffer null.
    m_device->BindVertexBuffer(nullptr);
    m_device->BindIndexBuffer(nullptr);
    m_device->logging = true;
    ASSERT_TRUE(m_buffer->Flush(true));
    // The two rectangles arrive as one upload of 8 vertices and 12 indices and as one draw. The
    // uploads come before any recorded command because the draws read that data.
    EXPECT_STREQ(m_device->Joined().CStr(),
                 "BindVertexBuffer; SetVertexBufferData 0 8; BindIndexBuffer; SetIndexBufferData 0 12; "
                 "BindVertexBuffer null; BindIndexBuffer null; "
                 "UseProgram; BindTexture 0; SetBlendFuncSeparate 2 2 2 2; BindIndexBuffer; BindVertexBuffer; "
                 "DrawElements 3 0 12");

    // A second flush of the frame sends only what follows the first one's marks.
    m_device->calls.Resize(0);
    m_buffer->FillRect(Rect{0, 8, 4, 4}, nullptr, nullptr, nullptr);
    ASSERT_TRUE(m_buffer->Flush(true));
    // The new data goes behind the old, at vertex 8 and index 12. The uploads now put back the
    // buffers the first flush bound, and as program, texture and blend mode are unchanged, only a
    // draw of the 6 new indices remains.
    EXPECT_STREQ(m_device->Joined().CStr(),
                 "BindVertexBuffer; SetVertexBufferData 8 4; BindIndexBuffer; SetIndexBufferData 12 6; "
                 "BindVertexBuffer; BindIndexBuffer; DrawElements 3 12 6");

    // Nothing recorded: no device call, no delegate, no count.
    i32 delegateCalls = 0;
    m_buffer->SetBeforeFlush([&delegateCalls]() { ++delegateCalls; });
    m_buffer->SetAfterFlush([&delegateCalls]() { ++delegateCalls; });
    // Clears the count left by the two flushes above, so that the 0 expected below speaks for the
    // empty flush alone.
    m_buffer->GetAndResetFlushCount();
    m_device->calls.Resize(0);
    EXPECT_TRUE(m_buffer->Flush(true));
    EXPECT_EQ(m_device->calls.Count(), 0);
    EXPECT_EQ(delegateCalls, 0);
    EXPECT_EQ(m_buffer->GetAndResetFlushCount(), 0);

    // An empty uniform array passes a null pointer.
    m_buffer->SetUniformVec4ArrayAt(0, nullptr, 0);
    ASSERT_TRUE(m_buffer->Flush(true));
    EXPECT_STREQ(m_device->Joined().CStr(), "SetUniformVec4Array 0 0 null");
    // One call before the flush and one after it: a lone uniform record is enough to make the
    // recording count as not empty.
    EXPECT_EQ(delegateCalls, 2);
    m_device->logging = false;
    // Both delegates refer to a local variable, while the buffer belongs to the fixture and
    // outlives this body. Left in place, they would write to a dead variable on a later flush.
    m_buffer->SetBeforeFlush(CB::FlushDelegate());
    m_buffer->SetAfterFlush(CB::FlushDelegate());
}

TEST_F(GuiBufferTest, FlushWithoutKeepingStateLeavesTheDeviceInTheDefaultsAndTheCacheUnknown) {
    BeginFrame();
    m_buffer->FillRect(Rect{0, 0, 4, 4}, nullptr, nullptr, nullptr);
    ASSERT_TRUE(m_buffer->Flush(false));
    EXPECT_EQ(m_device->GetProgram(), nullptr);
    EXPECT_EQ(m_device->GetVertexBuffer(), nullptr);
    EXPECT_EQ(m_device->GetIndexBuffer(), nullptr);
    EXPECT_TRUE(GL::glIsEnabled(GLConst::kBlend));
    // The device has depth testing on now, yet the next change to it is recorded.
    m_buffer->SetDepthTest(1);
    EXPECT_EQ(m_buffer->GetStream().Count(), 2);
    m_buffer->Discard(false);
    EXPECT_EQ(m_buffer->GetStream().Count(), 0);

    RefPtr<CommandBuffer> unbound = new CommandBuffer();
    unbound->SetDepthTest(1);
    EXPECT_FALSE(unbound->Flush(true)) << "no device";
    EXPECT_EQ(unbound->GetStream().Count(), 2) << "the recording stays";
    EXPECT_EQ(unbound->AllocPrimitive(CB::kTriangleFan, 4, 32), nullptr) << "no storage before a device";
}

TEST_F(GuiBufferTest, ViewportPushesAndPopsMayLieInDifferentFlushes) {
    m_device->SetViewport(Rect{0, 0, W, H});
    m_buffer->Reset(false);
    m_buffer->PushViewport(Rect{1, 2, 30, 40});
    ASSERT_TRUE(m_buffer->Flush(true));
    EXPECT_EQ(m_device->GetViewport(), (Rect{1, 2, 30, 40}));
    // The saved viewport has to outlive the flush that played its push, as the matching pop only
    // comes with the next one. What the pop restores is the W by H viewport set directly on the
    // device, which was not recorded.
    EXPECT_EQ(m_buffer->GetViewportDepth(), 1);
    m_buffer->PopViewport();
    ASSERT_TRUE(m_buffer->Submit(true));
    EXPECT_EQ(m_device->GetViewport(), (Rect{0, 0, W, H}));
}

// ============================================================================
// Uniforms and stacks
// ============================================================================

TEST_F(GuiBufferTest, UniformsAreRecordedOnceWhileTheirValueAndProgramStay) {
    RefPtr<Program> other = MakeGuiProgram(m_device);
    const Geom::Mat4 a = Geom::Mat4::Ortho(0, 0, 10, 10, 0, 1);
    const Geom::Mat4 b = Geom::Mat4::Identity();
    // The steps run in order, and each relies on what the earlier ones left in the cache. A single
    // value takes three words, an array four, and a value that is already cached none. An unknown
    // name counts as success for a single value but as failure for an array.
    const struct {
        const char* name;
        bool (*set)(CB*, const Geom::Mat4&, const Geom::Mat4&);
        bool result;
        i32 words;  // recorded by the step
    } steps[] = {
        {"int", [](CB* c, const Geom::Mat4&, const Geom::Mat4&) { return c->SetUniformInt("tex", 1); }, true, 3},
        {"same int", [](CB* c, const Geom::Mat4&, const Geom::Mat4&) { return c->SetUniformInt("tex", 1); }, true, 0},
        {"matrix", [](CB* c, const Geom::Mat4& m, const Geom::Mat4&) { return c->SetUniformMat4("proj", m); }, true, 3},
        {"same matrix", [](CB* c, const Geom::Mat4& m, const Geom::Mat4&) { return c->SetUniformMat4("proj", m); },
         true, 0},
        {"other matrix", [](CB* c, const Geom::Mat4&, const Geom::Mat4& m) { return c->SetUniformMat4("proj", m); },
         true, 3},
        {"unknown name", [](CB* c, const Geom::Mat4&, const Geom::Mat4&) { return c->SetUniformFloat("none", 1.0f); },
         true, 0},
        {"array at an unknown name",
         [](CB* c, const Geom::Mat4&, const Geom::Mat4&) {
             const f32 v[2] = {1, 2};
             return c->SetUniformFloatArray("none", v, 2);
         },
         false, 0},
        {"array, always recorded",
         [](CB* c, const Geom::Mat4& m, const Geom::Mat4&) { return c->SetUniformMat4Array("proj", &m, 1); }, true,
         4},
        {"the matrix again after the array", [](CB* c, const Geom::Mat4& m, const Geom::Mat4&) {
             // The array just recorded held this same matrix, yet three words are expected: an
             // array does not become the cached value that later sets are compared with.
             return c->SetUniformMat4("proj", m);
         },
         true, 3},
    };
    m_buffer->Reset(false);
    EXPECT_FALSE(m_buffer->SetUniformInt("tex", 0)) << "no program";
    EXPECT_TRUE(m_buffer->SetProgram(m_program.Get()));
    EXPECT_FALSE(m_buffer->SetProgram(m_program.Get())) << "already current";
    for (const auto& s : steps) {
        i32 before = m_buffer->GetStream().Count();
        EXPECT_EQ(s.set(m_buffer.Get(), a, b), s.result) << s.name;
        EXPECT_EQ(m_buffer->GetStream().Count() - before, s.words) << s.name;
    }
    i32 location = m_program->GetUniformLocation(String("tex"));
    EXPECT_TRUE(m_buffer->IsUniformCached(location, 1));
    EXPECT_FALSE(m_buffer->IsUniformCached(location, 2));
    // Location -1 counts as cached, so a set at it has nothing to record. There is no entry to
    // drop either, hence the false from InvalidateUniform(-1).
    EXPECT_TRUE(m_buffer->IsUniformCached(-1, 2));
    EXPECT_TRUE(m_buffer->InvalidateUniform(location));
    EXPECT_FALSE(m_buffer->IsUniformCached(location, 1));
    EXPECT_FALSE(m_buffer->InvalidateUniform(-1));
    // Puts 1 back into the cache, so that the three words counted below can only come from the
    // change of program and not from the invalidation above.
    m_buffer->SetUniformInt("tex", 1);
    // Locations belong to a program: another one and back records the value again.
    m_buffer->SetProgram(other.Get());
    m_buffer->SetProgram(m_program.Get());
    i32 before = m_buffer->GetStream().Count();
    m_buffer->SetUniformInt("tex", 1);
    EXPECT_EQ(m_buffer->GetStream().Count() - before, 3);
    ASSERT_TRUE(m_buffer->Submit(true));
    // No step sets -1, so a query that wrote nothing could not pass for the expected 1.
    GLint value = -1;
    GL::glGetUniformiv(m_program->GetName(), location, &value);
    EXPECT_EQ(value, 1);

    // High locations are cached apart from the low ones and behave the same; the records
    // (of locations the program lacks) are thrown away unplayed.
    for (i32 far : {31, 32, 1000}) {
        EXPECT_TRUE(m_buffer->SetUniformIntAt(far, 7));
        EXPECT_TRUE(m_buffer->IsUniformCached(far, 7)) << far;
        EXPECT_FALSE(m_buffer->IsUniformCached(far, 8)) << far;
        // A cached value must not answer for a neighbouring location. At 32 the neighbour is 31,
        // which held 7 in the pass before, so this also relies on the invalidation that ends each
        // pass. The upper neighbour is used if the lower one is the location of tex.
        EXPECT_FALSE(m_buffer->IsUniformCached(far - 1 == location ? far + 1 : far - 1, 7)) << far;
        EXPECT_TRUE(m_buffer->InvalidateUniform(far));
        EXPECT_FALSE(m_buffer->IsUniformCached(far, 7)) << far;
    }
    m_buffer->Discard(true);
}

TEST_F(GuiBufferTest, ScissorStackClipsPushesToTheCurrentScissor) {
    // In the overlapping case the pixels 10..59 and 40..89 share 40..59, hence {40, 40, 20, 20}. A
    // push wholly outside gives one pixel instead of an empty rectangle, because an empty current
    // scissor means no clipping, as the last case shows.
    const struct {
        const char* name;
        Rect current;
        Rect pushed;
        bool noClip;
        Rect result;
    } cases[] = {
        {"inside", {10, 10, 50, 50}, {20, 20, 10, 10}, false, {20, 20, 10, 10}},
        {"overlapping", {10, 10, 50, 50}, {40, 40, 50, 50}, false, {40, 40, 20, 20}},
        {"outside gives one pixel at the origin", {10, 10, 50, 50}, {100, 100, 5, 5}, false, {0, 0, 1, 1}},
        {"no clip", {10, 10, 50, 50}, {100, 100, 5, 5}, true, {100, 100, 5, 5}},
        {"no current scissor", {0, 0, 0, 0}, {100, 100, 5, 5}, false, {100, 100, 5, 5}},
    };
    m_buffer->Reset(false);
    EXPECT_FALSE(m_buffer->PopScissor());
    for (const auto& c : cases) {
        m_buffer->SetScissor(c.current);
        m_buffer->PushScissor(c.pushed, c.noClip);
        EXPECT_EQ(m_buffer->GetScissor(), c.result) << c.name;
        EXPECT_TRUE(m_buffer->PopScissor()) << c.name;
        EXPECT_EQ(m_buffer->GetScissor(), c.current) << c.name;
    }
    // Each push above was popped, so the stack is empty again and the pop reports that by its
    // result instead of asserting.
    EXPECT_FALSE(m_buffer->PopScissor());
    m_buffer->Discard(false);
}

// A pop without its push must not read below the stack.
TEST_F(GuiBufferTest, PopsOnEmptyStacksAreRefused) {
#ifdef NDEBUG
    // NDEBUG compiles assertions out, so here the pops themselves have to notice the empty stack
    // and do nothing.
    m_buffer->Reset(false);
    m_buffer->SetFrontFace(1);
    i32 before = m_buffer->GetStream().Count();
    m_buffer->PopFrontFace();
    EXPECT_EQ(m_buffer->GetStream().Count(), before) << "no effect in release builds";
    m_buffer->PushFrontFace(0);
    m_buffer->PopFrontFace();
    // The last word is the operand of the newest front-face record: 1, the value set before the
    // push of 0.
    EXPECT_EQ(m_buffer->GetStream()[m_buffer->GetStream().Count() - 1], 1u) << "a matching pop restores";

    // A viewport pop is merely recorded and meets the empty stack during replay, so its effect can
    // be checked only after the submit. Setting the viewport first gives that check a known value.
    m_device->SetViewport(Rect{0, 0, W, H});
    m_buffer->PopViewport();
    ASSERT_TRUE(m_buffer->Submit(true));
    EXPECT_EQ(m_device->GetViewport(), (Rect{0, 0, W, H}));
#else
    m_buffer->Reset(false);
    // EXPECT_DEATH runs its statement in a child process, so this process's buffer is unaffected.
    // A front-face pop asserts while recording, a viewport pop not before it is played.
    EXPECT_DEATH(m_buffer->PopFrontFace(), "Assertion failed");
    m_buffer->PopViewport();
    EXPECT_DEATH(m_buffer->Submit(true), "Assertion failed");
    // The unmatched viewport pop is still in this process's stream and would assert at the next
    // flush.
    m_buffer->Discard(false);
#endif
}

// ============================================================================
// Custom indices
// ============================================================================

// Custom indices live in a buffer of their own: a rectangle after them must neither extend
// their draw nor be drawn from their buffer.
TEST_F(GuiBufferTest, CustomIndicesAndPrimitivesDrawFromTheirOwnIndexBuffers) {
    const u32 red = VertexColour(255, 0, 0, 255);
    const u32 blue = VertexColour(0, 0, 255, 255);
    BeginFrame();
    m_buffer->FillRect(Rect{10, 10, 20, 20}, &red, nullptr, nullptr);
    // Vertices 0, 1 and 2 belong to the red rectangle, so the triangle paints half of it again in
    // the same colour and the expected picture is just the two rectangles.
    const u16 triangle[3] = {0, 1, 2};
    ASSERT_TRUE(m_buffer->DrawCustomIndexed(CB::kTriangles, triangle, 3));
    m_buffer->FillRect(Rect{50, 10, 20, 20}, &blue, nullptr, nullptr);
    // The two rectangles have the same state and would share one draw if they were adjacent. The
    // custom draw between them must keep its place, which makes three.
    EXPECT_EQ(CountDraws(), 3);
    EXPECT_EQ(m_buffer->AllocCustomIndices(CB::kLineStrip, 2), nullptr) << "modes 0, 1 and 3 only";
    // Still the triangle's 3: a refused request takes no indices.
    EXPECT_EQ(m_buffer->GetCustomIndicesUsed(), 3);
    ASSERT_TRUE(m_buffer->Submit(true));
    const Rect rects[2] = {{10, 10, 20, 20}, {50, 10, 20, 20}};
    const u32 pixels[2] = {Pixel(255, 0, 0, 255), Pixel(0, 0, 255, 255)};
    EXPECT_EQ(CountWrongPixels(ReadBack(), rects, pixels, 2), 0);
}

}  // namespace
