/*
 * Tests the Geom library as a whole: the Morton codes, the counted Init and Shutdown pair, and the
 * reflection data that start-up puts in the root type scope. The init count and the type registry
 * are shared by the whole process, so each Init is paired with a Shutdown, and the counting test
 * first asks whether Geom is already up. Types are looked up by name after Init and compared with
 * a table of expected sizes, flags and fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Log.h"
#include "Geom/Geom.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/TypeDescriptor.h"
#include "Reflection/TypeScope.h"

using namespace Geom;

namespace {

struct LogLines {
    std::vector<std::string> lines;
    // Copies the text into a std::string, so the line stays readable after the message itself is
    // gone.
    void OnMessage(u32, const String& m) { lines.emplace_back(m.CStr()); }
    // Compares whole lines, so a message with extra text around the wanted words is not counted.
    i32 Count(const char* text) const {
        i32 n = 0;
        for (const std::string& l : lines)
            n += l == text;
        return n;
    }
};

}  // namespace

TEST(GeomTest, MortonTableSpreadsBitsThreeApart) {
    BuildMortonTable();
    EXPECT_EQ(MortonSpreadTable[0], 0u);
    EXPECT_EQ(MortonSpreadTable[1], 1u);
    // Bit i of the index moves to bit 3 * i, which leaves room for the other two axes: 2 is bit 1
    // and gives bit 3, or 8.
    EXPECT_EQ(MortonSpreadTable[2], 8u);
    EXPECT_EQ(MortonSpreadTable[3], 9u);
    EXPECT_EQ(MortonSpreadTable[1024], 1ull << 30);
    // 2047 has its low 11 bits set, and they land on bits 0, 3, 6 and so on up to 30.
    EXPECT_EQ(MortonSpreadTable[2047], 0x49249249u);
    // Each axis is rounded, halves away from zero, and biased by 2^20 so that negative cells still
    // give a positive number. At the origin the three biases land on bits 60, 61 and 62, hence
    // 0x7000000000000000. For x = -1 the biased value is 2^20 - 1, which clears bit 60 and sets
    // bits 0, 3 and so on up to 57.
    struct Case {
        Vec3 p;
        u64 code;
    } cases[] = {
        {{0, 0, 0}, 0x7000000000000000ull},    {{1, 0, 0}, 0x7000000000000001ull},
        {{0, 1, 0}, 0x7000000000000002ull},    {{0, 0, 1}, 0x7000000000000004ull},
        {{-0.4f, 0, 0}, 0x7000000000000000ull}, {{-1, 0, 0}, 0x6249249249249249ull},
        {{0.5f, 0, 0}, 0x7000000000000001ull},  {{-0.5f, 0, 0}, 0x6249249249249249ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MortonCode(c.p, 1), c.code) << c.p.x << " " << c.p.y << " " << c.p.z;
    // The second argument multiplies the point before rounding: 0.25 * 4 = 1, the same cell as x =
    // 1 with a factor of 1.
    EXPECT_EQ(MortonCode(Vec3(0.25f, 0, 0), 4), 0x7000000000000001ull);
    // Codes order points along each axis.
    EXPECT_LT(MortonCode(Vec3(-1000, 5, 5), 1), MortonCode(Vec3(1000, 5, 5), 1));
}

TEST(GeomTest, StartUpAndShutDownAreCounted) {
    LogLines log;
    LogCallback cb(&log, &LogLines::OnMessage);
    ASSERT_TRUE(Log::Get()->AddCallback(cb));
    // If Geom is already up, the calls below only move the count and neither message may appear,
    // so the expected numbers depend on this.
    bool wasUp = IsUp();
    Init();
    Init();
    // Takes back one of the two Inits, so Geom has to stay up and silent.
    Shutdown();
    EXPECT_TRUE(IsUp());
    EXPECT_EQ(log.Count("Geom initialized"), wasUp ? 0 : 1);
    EXPECT_EQ(log.Count("shutting down Geom"), 0);
    Shutdown();
    EXPECT_EQ(IsUp(), wasUp);
    EXPECT_EQ(log.Count("shutting down Geom"), wasUp ? 0 : 1);
    // The callback was built with the address of the local log, so it has to go before log is
    // destroyed.
    EXPECT_TRUE(Log::Get()->RemoveCallback(cb));
}

TEST(GeomTest, RegistersTheTwentyFourTypesInOrder) {
    Init();
    TypeScope* root = ClassRegistry::GetTypeScope();
    ASSERT_NE(root, nullptr);
    struct Expect {
        const char* name;
        u64 size, alignment;
        u32 flags;
        std::vector<const char*> fields;
    } types[] = {
        {"Geom::Angle", 4, 4, 4, {"angle"}},         {"Geom::Vec2", 8, 4, 4, {"x", "y"}},
        {"Geom::Vec3", 12, 4, 4, {"x", "y", "z"}},   {"Geom::Vec4", 16, 4, 4, {"x", "y", "z", "w"}},
        {"Geom::Box2", 16, 4, 4, {"minv", "maxv"}},  {"Geom::Box3", 24, 4, 4, {"minv", "maxv"}},
        {"Geom::Quat", 16, 4, 4, {"x", "y", "z", "w"}}, {"Geom::Mat2", 16, 4, 4, {"rows"}},
        {"Geom::Mat3", 36, 4, 4, {"rows"}},          {"Geom::Mat4", 64, 4, 4, {"rows"}},
        {"Geom::Plane2", 12, 4, 4, {"n", "d"}},      {"Geom::Plane3", 16, 4, 4, {"n", "d"}},
        {"Geom::Ray2", 16, 4, 0, {"c", "d"}},        {"Geom::Ray3", 24, 4, 0, {"c", "d"}},
        {"Geom::DVec2", 16, 8, 4, {"x", "y"}},       {"Geom::DVec3", 24, 8, 4, {"x", "y", "z"}},
        {"Geom::DVec4", 32, 8, 4, {"x", "y", "z", "w"}}, {"Geom::DQuat", 32, 8, 4, {"x", "y", "z", "w"}},
        {"Geom::DMat2", 32, 8, 4, {"rows"}},         {"Geom::DMat3", 72, 8, 4, {"rows"}},
        {"Geom::DMat4", 128, 8, 4, {"rows"}},        {"Geom::DPlane2", 24, 8, 4, {"n", "d"}},
        {"Geom::DPlane3", 32, 8, 4, {"n", "d"}},     {"Geom::IVec2", 8, 4, 4, {"x", "y"}},
    };
    i32 previous = -1;
    for (const Expect& e : types) {
        TypeDescriptor* t = root->FindTypeLocal(Name::FromCString(e.name), false);
        ASSERT_NE(t, nullptr) << e.name;
        // Stays -1 if the type is not listed, which fails the comparison below. Other types may
        // sit between two of these, since only rising positions are required.
        i32 at = -1;
        for (i32 i = 0; i < root->TypeCount(); ++i)
            at = root->TypeAt(i) == t ? i : at;
        EXPECT_GT(at, previous) << e.name;  // registration order
        previous = at;
        EXPECT_EQ(t->kind, ValueKind::kStruct);
        EXPECT_EQ(t->flags, e.flags) << e.name;
        EXPECT_EQ(t->size, e.size) << e.name;
        EXPECT_EQ(t->alignment, e.alignment) << e.name;
        ASSERT_NE(t->fieldScope, nullptr);
        ASSERT_EQ(t->fieldScope->PropertyCount(), i32(e.fields.size())) << e.name;
        for (i32 i = 0; i < i32(e.fields.size()); ++i) {
            PropertyDescriptor* p = t->fieldScope->PropertyAt(i);
            EXPECT_EQ(p->name, Name::FromCString(e.fields[size_t(i)])) << e.name;
            // The two rays are the entries with type flags 0, and their fields must carry 0 as
            // well.
            EXPECT_EQ(p->flags, e.flags == 0 ? 0u : 1u) << e.name;
            EXPECT_TRUE(p->description.IsEmpty());
            EXPECT_EQ(p->bitField, 0u);
            ASSERT_NE(p->type, nullptr);
        }
    }
    // Field types and offsets.
    TypeScope* plane = root->FindTypeLocal(Name::FromCString("Geom::DPlane3"), false)->fieldScope;
    EXPECT_EQ(plane->PropertyAt(0)->type, root->FindTypeLocal(Name::FromCString("Geom::DVec3"), false));
    // The distance follows a normal of three doubles: 3 * 8 = 24.
    EXPECT_EQ(plane->PropertyAt(1)->offset, 24u);
    EXPECT_EQ(plane->PropertyAt(1)->type->kind, ValueKind::kDouble);
    TypeScope* box = root->FindTypeLocal(Name::FromCString("Geom::Box3"), false)->fieldScope;
    EXPECT_EQ(box->PropertyAt(1)->offset, 12u);
    EXPECT_EQ(root->FindTypeLocal(Name::FromCString("Geom::IVec2"), false)->fieldScope->PropertyAt(1)->type->kind,
              ValueKind::kInt);
    TypeScope* quat = root->FindTypeLocal(Name::FromCString("Geom::DQuat"), false)->fieldScope;
    EXPECT_EQ(quat->PropertyAt(3)->offset, 24u);
    const char* rows[][3] = {{"Geom::Mat2", "Geom::Vec2[2]", "Geom::Vec2"},   {"Geom::Mat4", "Geom::Vec4[4]", "Geom::Vec4"},
                             {"Geom::DMat3", "Geom::DVec3[3]", "Geom::DVec3"}};
    for (auto& r : rows) {
        TypeDescriptor* m = root->FindTypeLocal(Name::FromCString(r[0]), false);
        PropertyDescriptor* p = m->fieldScope->PropertyAt(0);
        EXPECT_EQ(p->offset, 0u);
        EXPECT_EQ(p->type->name, Name::FromCString(r[1]));
        EXPECT_EQ(p->type->kind, ValueKind::kFixedArray);
        // The array has to span the whole matrix: DMat3 is 3 rows of 24 bytes, 72 in all.
        EXPECT_EQ(p->type->size, m->size);
        EXPECT_EQ(p->type->element, root->FindTypeLocal(Name::FromCString(r[2]), false));
    }
    Shutdown();
}

TEST(GeomTest, StartingAgainDoesNotRegisterTwice) {
    Init();
    TypeScope* root = ClassRegistry::GetTypeScope();
    i32 count = root->TypeCount();
    TypeDescriptor* vec3 = root->FindTypeLocal(Name::FromCString("Geom::Vec3"), false);
    Shutdown();
    Init();
    // The count and the descriptor pointer were taken before the restart, so a match shows that
    // the types are kept, not replaced.
    EXPECT_EQ(root->TypeCount(), count);
    EXPECT_EQ(root->FindTypeLocal(Name::FromCString("Geom::Vec3"), false), vec3);
    RegisterTypes();
    EXPECT_EQ(root->TypeCount(), count);
    Shutdown();
}
