/*
 * Tests a vertex format as a list of named attributes that keeps the order of adding and copies by
 * value.
 */
#include <gtest/gtest.h>

#include "Render/VertexFormat.h"

namespace {

TEST(VertexFormatTest, FindsByNameAndAddsFreshAttributesInOrder) {
    VertexFormat format(24);
    // Looking up an unknown name gives an invalid attribute and adds nothing, so the count below
    // is still 3.
    EXPECT_FALSE(format.Find("position").IsValid());
    VertexAttribute& position = format.FindOrAdd("position");
    EXPECT_EQ(position.type, VertexAttribute::kTypeFloat);
    EXPECT_EQ(position.components, 0u);
    EXPECT_EQ(position.offset, 0u);
    // The offsets follow from the sizes: three floats fill bytes 0 to 11, four colour bytes 12 to
    // 15, and two shorts 16 to 19 of the 24.
    position.SetFormat(VertexAttribute::kTypeFloat, 3, 0);
    format.FindOrAdd("color").SetFormat(VertexAttribute::kTypeUnsignedByteNormalized, 4, 12);
    format.FindOrAdd("uv").SetFormat(VertexAttribute::kTypeShortNormalized, 2, 16);
    // FindOrAdd of a known name keeps it as it is.
    EXPECT_EQ(format.FindOrAdd("color").offset, 12u);

    ASSERT_EQ(format.GetAttributeCount(), 3);
    EXPECT_STREQ(format.GetAttributeName(0).CStr(), "position");
    EXPECT_STREQ(format.GetAttributeName(2).CStr(), "uv");
    EXPECT_TRUE(format.Find("uv").IsValid());
    EXPECT_EQ(format.Find("uv").type, VertexAttribute::kTypeShortNormalized);
    EXPECT_FALSE(format.Find("normal").IsValid());
    EXPECT_EQ(format.GetStride(), 24u);
    VertexFormat copy = format;
    format.SetStride(32);
    EXPECT_EQ(copy.GetStride(), 24u);
    EXPECT_EQ(copy.Find("position").components, 3u);
}

}  // namespace
