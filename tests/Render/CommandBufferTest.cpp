/*
 * Pins down the layout of GUI vertex data without a device: how two floats are packed into 16-bit
 * normalised values, and which strides and attribute offsets the three command buffer types
 * report.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "Render/CommandBuffer.h"

namespace {

TEST(CommandBufferTest, PackUnorm16x2RoundsAndClamps) {
    // Values are scaled by 65535 and rounded to nearest: 0.25 gives 16383.75, stored as 16384, and
    // 0.99999 gives 65534.34, stored as 65534. NaN becomes 0.
    const struct {
        f32 x, y;
        u16 u, v;
    } cases[] = {
        {0.5f, -0.25f, 32768, 0}, {2.0f, 1.0f, 65535, 65535}, {0.0f, 1e-6f, 0, 0},
        {NAN, 0.25f, 0, 16384},   {1.0f / 65535, 0.99999f, 1, 65534},
    };
    for (const auto& c : cases) {
        u16 out[2];
        PackUnorm16x2(Geom::Vec2(c.x, c.y), out);
        EXPECT_EQ(out[0], c.u) << c.x;
        EXPECT_EQ(out[1], c.v) << c.y;
    }
}

TEST(CommandBufferTest, VertexFormatsDescribeTheVertexLayouts) {
    CommandBuffer gui;
    PackedCommandBuffer packed;
    VertexFormat custom(24);
    custom.FindOrAdd("position").SetFormat(VertexAttribute::kTypeFloat, 3, 0);
    FormattedCommandBuffer formatted(custom);
    EXPECT_EQ(gui.GetVertexStride(), 32u);
    EXPECT_EQ(packed.GetVertexStride(), 28u);
    EXPECT_EQ(formatted.GetVertexStride(), 32u) << "its vertices are GUI vertices";
    const char* names[4] = {"pos", "color", "uv", "uv2"};
    const u32 offsets[4] = {0, 12, 16, 24};
    for (i32 i = 0; i < 4; ++i) {
        EXPECT_EQ(gui.GetVertexFormat().GetAttributeName(i), names[i]);
        EXPECT_EQ(gui.GetVertexFormat().GetAttribute(i).offset, offsets[i]);
        EXPECT_EQ(packed.GetVertexFormat().GetAttribute(i).offset, offsets[i]);
    }
    EXPECT_EQ(packed.GetVertexFormat().Find("uv2").type, VertexAttribute::kTypeUnsignedShortNormalized);
    EXPECT_EQ(formatted.GetVertexFormat().Find("position").components, 3u);

    GuiVertex a{1, 2, 0, 0xFF00FF00u, 0.5f, 0.5f, 0, 0};
    GuiVertex b = a;
    EXPECT_TRUE(GuiVertex::Equals(a, b));
    // -0.0f equals 0.0f as a float but has its sign bit set, so comparing values would still call
    // the two vertices equal.
    b.v2 = -0.0f;
    EXPECT_FALSE(GuiVertex::Equals(a, b)) << "bytes, not values";
}

}  // namespace
