/*
 * Checks the property layer of reflection: setting a field from text and reading it back, a scope
 * holding two properties of one name, and the naming and merging of container types. In the first
 * test, text passes through a PropertyDescriptor found by name in the shared Sample type and ends
 * up in the bytes of a local Sample. The other two tests build small scopes of their own, so that
 * they can count exactly what those scopes hold.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "ReflectionTestTypes.h"

using namespace ReflectionTest;

namespace {

TEST(PropertyTest, SetFromTextByKind) {
    TypeDescriptor* t = SampleType();
    const TypeScope* f = t->fieldScope;
    struct Case {
        const char* property;
        const char* text;
        bool ok;
        const char* shown;  // the text form afterwards
    } cases[] = {
        {"flag", "yes", true, "true"},
        {"flag", "false", true, "false"},
        {"flag", "1", false, "false"},
        {"byte", "200", true, "200"},
        {"byte", "-1", false, "200"},
        {"sbyte", "-12", true, "-12"},
        {"sint", "- 7", true, "-7"},
        {"sint", "x", false, "-7"},
        {"ulong", "18446744073709551615", true, "18446744073709551615"},
        {"slong", "-9000000000", true, "-9000000000"},
        {"real", "-2.5", true, "-2.5"},
        {"dreal", "3", true, "3"},
        {"name", "Knob12", true, "Knob12"},
        {"text", "two words", true, "two words"},
        {"mode", "On", true, "On"},
        {"mode", "Sideways", false, "On"},
        {"bits", "6", true, "6"},
    };
    Sample s;
    // Sets the five bits below the field, which sits at bits 5 to 7. Writing 6 (110) later must
    // give 110 11111, that is 0xDF.
    s.bits = 0x1F;
    // The rows run in order on one Sample, so a refused text must leave what an earlier row
    // stored: after 200, the byte rejects -1 and still shows 200.
    for (const Case& c : cases) {
        const PropertyDescriptor* p = f->FindProperty(N(c.property), false);
        ASSERT_NE(p, nullptr) << c.property;
        EXPECT_EQ(SetPropertyFromText(p, &s, c.text, i32(strlen(c.text))), c.ok) << c.property << " = " << c.text;
        EXPECT_STREQ(PropertyToText(p, &s, false, false).CStr(), c.shown) << c.property << " = " << c.text;
    }
    EXPECT_EQ(s.bits, 0xDF) << "bits outside the field are kept";
}

TEST(PropertyTest, SameNameTwiceKeepsBothAndFindsTheLater) {
    Inner probe;
    TypeScope scope(N("Twice"), nullptr, sizeof(Inner), 4, nullptr);
    AddProperty<i32>(&scope, &probe, &probe.a, "v", PropertyDescriptor::kListed);
    AddProperty<f32>(&scope, &probe, &probe.b, "v", PropertyDescriptor::kTransient);
    ASSERT_EQ(scope.PropertyCount(), 2);
    EXPECT_EQ(scope.PropertyAt(0)->offset, 0u) << "an offset of 0 is a field like any other";
    EXPECT_EQ(scope.FindProperty(N("v"), false), scope.PropertyAt(1));
    EXPECT_EQ(scope.PropertyAt(2), nullptr);
    EXPECT_EQ(scope.propertyFlags, PropertyDescriptor::kListed | PropertyDescriptor::kTransient);
    // The pair agrees in a and differs in b, so the two results show that each descriptor compares
    // its own field even though both are called "v".
    Inner a{1, 2.0f}, b{1, 3.0f};
    EXPECT_TRUE(PropertyValuesEqual(scope.PropertyAt(0), &a, &b));
    EXPECT_FALSE(PropertyValuesEqual(scope.PropertyAt(1), &a, &b));
}

TEST(PropertyTest, TypeNamesAndMergedElementChains) {
    EXPECT_EQ(FixedArrayTypeName(N("Geom::Vec4"), 4), N("Geom::Vec4[4]"));
    EXPECT_EQ(ArrayTypeName(N("Int")), N("Array<Int>"));
    EXPECT_EQ(InlineArrayTypeName(N("Int"), 8), N("StackArray<Int,8>"));
    EXPECT_EQ(PtrTypeName(N("X")), N("Ptr<X>"));
    EXPECT_EQ(RefTypeName(N("X")), N("ref<X>"));
    EXPECT_EQ(RefPtrTypeName(N("X")), N("RefPtr<X>"));

    // Array<Array<Int>>: the inner Array<Int> is new, Int is known and its duplicate goes.
    TypeScope scope(N("Merge"), nullptr, 0, 0, nullptr);
    TypeDescriptor* outer = MakeType(ValueKind::kDynamicArray, "Array<Array<Int>>", 16, 8, nullptr);
    TypeDescriptor* inner = MakeType(ValueKind::kDynamicArray, "Array<Int>", 16, 8, nullptr);
    TypeDescriptor* dupInt = MakeType(ValueKind::kInt, "Int", 4, 4, nullptr);
    outer->element = inner;
    inner->element = dupInt;
    // The merge works on the element chain below outer, which is why outer itself is added
    // separately afterwards. Do not use dupInt after this call.
    scope.MergeTypes(outer);
    scope.AddType(outer);
    EXPECT_EQ(scope.FindTypeLocal(N("Array<Int>"), false), inner);
    EXPECT_EQ(inner->element, ClassRegistry::GetTypeScope()->FindType(N("Int")));
    // The two are outer and inner; Int stays in the root scope.
    EXPECT_EQ(scope.TypeCount(), 2);
}

}  // namespace
