/*
 * Checks that starting the Image module is counted and that its colour types reach the class
 * registry once. Log lines pass through a callback into a local vector, so the test can count
 * start-up and shutdown messages. Once logging is detached, it looks the types up in the root
 * scope and compares their layout field by field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/Log.h"
#include "Core/Name.h"
#include "Image/Image.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/TypeDescriptor.h"
#include "Reflection/TypeScope.h"

namespace {

// Collect takes no context argument, so the vector it fills has to be reachable from here. While
// this is null, lines are dropped.
std::vector<std::string>* g_lines = nullptr;

void Collect(u32, const String& text) {
    if (g_lines)
        g_lines->push_back(text.CStr());
}

TEST(ImageModule, CountedStartUpLogsOnceAndRegistersTheColourTypes) {
    std::vector<std::string> lines;
    g_lines = &lines;
    LogCallback callback(&Collect);
    ASSERT_TRUE(Log::Get()->AddCallback(callback));
    Image::Init();
    Image::Init();
    // Two starts are outstanding, so this stop only lowers the count to one and must log nothing.
    // The next one brings it to zero and logs.
    Image::Shutdown();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Image initialized"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "shutting down Image"), 0);
    Image::Shutdown();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "shutting down Image"), 1);
    Image::Init();  // Core stayed up: the types are not added a second time
    Image::Shutdown();
    Log::Get()->RemoveCallback(callback);
    g_lines = nullptr;

    TypeScope* root = ClassRegistry::GetTypeScope();
    i32 colours = 0;
    for (i32 i = 0; i < root->TypeCount(); ++i)
        colours += root->TypeAt(i)->name == Name::FromCString("Image::Color");
    EXPECT_EQ(colours, 1);
    TypeDescriptor* color = root->FindType(Name::FromCString("Image::Color"));
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->kind, ValueKind::kStruct);
    EXPECT_EQ(color->flags, TypeDescriptor::kPacked);
    EXPECT_EQ(color->size, 4u);
    ASSERT_NE(color->fieldScope, nullptr);
    ASSERT_EQ(color->fieldScope->PropertyCount(), 4);
    const char* names[4] = {"r", "g", "b", "a"};
    for (i32 i = 0; i < 4; ++i) {
        PropertyDescriptor* p = color->fieldScope->PropertyAt(i);
        EXPECT_EQ(p->name, Name::FromCString(names[i]));
        // Four one-byte fields at offsets 0 to 3 fill the 4-byte size exactly.
        EXPECT_EQ(p->offset, u32(i));
        EXPECT_EQ(p->flags, PropertyDescriptor::kListed);
        EXPECT_EQ(p->type->kind, ValueKind::kByte);
    }
    TypeDescriptor* packed = root->FindType(Name::FromCString("Image::PackedColor"));
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->flags, 0u);
    ASSERT_EQ(packed->fieldScope->PropertyCount(), 1);
    EXPECT_EQ(packed->fieldScope->PropertyAt(0)->type->kind, ValueKind::kUInt);
}

}  // namespace
