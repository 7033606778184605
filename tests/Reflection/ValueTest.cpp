/*
 * Checks how values are saved to bytes, loaded back, compared and shown as text. Typical tests
 * save through one ContextStream, copy the bytes and load them through a second one, whose fresh
 * context has to rebuild the name and string references from the data alone. Others compare
 * against bytes written by hand, or feed in forged and truncated data that must make LoadValue
 * return false. Where a value has to be skipped, a plain Int saved behind it shows that the reader
 * stopped at exactly the right byte.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "ReflectionTestTypes.h"
#include "tests/IO/TestStreams.h"

using namespace ReflectionTest;

namespace {

std::vector<u8> Varint(u32 v) {
    ContextStream cs;
    EXPECT_TRUE(SerializationContext::WriteVarint(cs.stream, v));
    return cs.Bytes();
}

// Each byte carries seven bits, and its high bit says that more follow. 200 is 1 * 128 + 72, so it
// becomes 0x81, 0x48. The largest u32 needs five bytes, the first holding its top four bits.
TEST(ValueTest, VarintIsMostSignificantGroupFirst) {
    struct Case {
        u32 value;
        std::vector<u8> bytes;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {200, {0x81, 0x48}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {0xFFFFFFFFu, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Varint(c.value), c.bytes) << c.value;
        ContextStream in(c.bytes);
        // Starts at 1 so that the row for 0 cannot pass without the reader storing anything.
        u32 back = 1;
        ASSERT_TRUE(SerializationContext::ReadVarint(in.stream, &back));
        EXPECT_EQ(back, c.value);
    }
    std::vector<u8> cut = {0x81};
    ContextStream in(cut);
    u32 v;
    EXPECT_FALSE(SerializationContext::ReadVarint(in.stream, &v)) << "a sequence cut short fails";
}

// Encodings written out by hand from the format, one per reference mechanism.
TEST(ValueTest, EncodingsMatchHandWrittenBytes) {
    TypeScope* root = ClassRegistry::GetTypeScope();
    {
        ContextStream cs;
        i32 v = 7;
        ASSERT_TRUE(SaveValue(root->FindType(N("Int")), 0, &v, nullptr, cs.stream, 0));
        // After the first byte comes a Name: index 1, which is new and so is followed by its
        // length 3 and the text. The last four bytes are the value 7 with the low byte first.
        EXPECT_EQ(cs.Bytes(), (std::vector<u8>{0x87, 0x01, 0x03, 'I', 'n', 't', 0x07, 0, 0, 0}));
    }
    {
        // The second String and the second Name refer back to the first.
        ContextStream cs;
        String s("hi");
        Name n = N("Zed");
        TypeDescriptor* st = root->FindType(N("String"));
        TypeDescriptor* nt = root->FindType(N("Name"));
        ASSERT_TRUE(SaveValue(st, 0, &s, nullptr, cs.stream, ValueMode::kNoHeader));
        ASSERT_TRUE(SaveValue(st, 0, &s, nullptr, cs.stream, ValueMode::kNoHeader));
        ASSERT_TRUE(SaveValue(nt, 0, &n, nullptr, cs.stream, ValueMode::kNoHeader));
        ASSERT_TRUE(SaveValue(nt, 0, &n, nullptr, cs.stream, ValueMode::kNoHeader));
        // A String starts with a four-byte length, here 2, and a negative number refers back
        // instead: -1 is the first string written. The new Name takes index 1 with its length and
        // text; its repeat is the index alone. Both depend on the shared context, so each block
        // here uses a stream of its own.
        EXPECT_EQ(cs.Bytes(), (std::vector<u8>{2, 0, 0, 0, 'h', 'i', 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x03, 'Z', 'e', 'd', 0x01}));
    }
    {
        // A byte array: count, the packed element's kind and Name, the raw bytes.
        ContextStream cs;
        SampleType();
        TypeDescriptor* t = SampleType()->fieldScope->FindType(N("Array<Byte>"));
        Array<u8> a;
        a.PushBack(1);
        a.PushBack(2);
        a.PushBack(200);
        ASSERT_TRUE(SaveValue(t, 0, &a, nullptr, cs.stream, 0));
        // The count 3 comes before the element header, and that header is written once for the
        // whole array, so each element costs a single byte.
        EXPECT_EQ(cs.Bytes(), (std::vector<u8>{0x14, 0x03, 0x82, 0x01, 0x04, 'B', 'y', 't', 'e', 1, 2, 200}));
    }
    {
        // A struct: type Name, then property Name and value pairs, then Name 0; a field
        // equal to the default's is left out.
        ContextStream cs;
        Inner v{5, 0}, def{0, 0};
        TypeScope* scope = new TypeScope(N("T"), nullptr, sizeof(Inner), 4, nullptr);
        AddProperty<i32>(scope, &v, &v.a, "x");
        AddProperty<f32>(scope, &v, &v.b, "y");
        TypeDescriptor t;
        t.InitClass(scope, N("T"), ValueKind::kStruct, 0);
        ASSERT_TRUE(SaveValue(&t, 0, &v, &def, cs.stream, 0));
        // Type and property names share one numbering: T is 1, x is 2 and Int is 3. Field y equals
        // its default of 0, so neither its name nor its value appears, and index 0 closes the
        // struct.
        EXPECT_EQ(cs.Bytes(), (std::vector<u8>{0x0F, 0x01, 0x01, 'T', 0x02, 0x01, 'x', 0x87, 0x03, 0x03, 'I', 'n', 't',
                                               5, 0, 0, 0, 0x00}));
    }
}

// The numbers lie near the ends of their ranges or use the high bits, so a wrong width or sign
// shows up: 250 does not fit an i8, nor 4000000000 an i32.
Sample Filled() {
    Sample s;
    s.flag = true;
    s.byte = 250;
    s.sbyte = -100;
    s.ushort = 65000;
    s.sshort = -30000;
    s.uint = 4000000000u;
    s.sint = -2000000000;
    s.ulong = 0xFEDCBA9876543210ull;
    s.slong = -0x123456789ALL;
    s.real = 1.5f;
    s.dreal = -2.25e100;
    s.name = N("Widget7");
    s.text = "some text";
    s.mode = 7;
    s.fixed[0] = 1;
    s.fixed[1] = -2;
    s.fixed[2] = 3;
    // 5000 elements, running from -7 to 14990, are more than the 4096 that the forged count test
    // accepts as a single resize, so real arrays beyond that size are covered too.
    for (i32 i = 0; i < 5000; ++i)
        s.list.PushBack(i * 3 - 7);
    s.bytes.PushBack(9);
    s.inners.PushBack(Inner{1, 2.5f});
    s.inners.PushBack(Inner{-3, 0.125f});
    s.inner = Inner{42, -1.0f};
    s.bits = 0xBF;  // field bits 101, other bits 11111
    return s;
}

TEST(ValueTest, EveryKindRoundTrips) {
    TypeDescriptor* t = SampleType();
    Sample a = Filled();
    Inner target{11, 12.0f};
    a.indirect = &target;
    ContextStream out;
    ASSERT_TRUE(SaveValue(t, 0, &a, nullptr, out.stream, 0));

    Sample b;
    Inner other{0, 0};
    // The target must exist before loading, because the stored Inner is written through the
    // pointer and the pointer itself is kept.
    b.indirect = &other;
    // A bit outside the field is set beforehand. Loading 101 into bits 5 to 7 must keep it: 0xA0 |
    // 0x02 is 0xA2.
    b.bits = 0x02;
    std::vector<u8> bytes = out.Bytes();
    ContextStream in(bytes);
    ASSERT_TRUE(LoadValue(t, 0, ClassRegistry::GetTypeScope(), &b, in.stream, nullptr));
    // Every byte that was saved must also have been consumed.
    EXPECT_EQ(in.stream.Position(), in.stream.Size());
    EXPECT_EQ(other.a, 11);
    EXPECT_EQ(other.b, 12.0f);
    EXPECT_EQ(b.bits, 0xA2) << "only the three field bits are loaded";
    // The bit field and the pointer were checked above and differ outside what was loaded, so both
    // are levelled before the whole structs are compared.
    b.bits = a.bits = 0;
    b.indirect = a.indirect;
    EXPECT_TRUE(ValuesEqual(t, 0, &a, &b));
    EXPECT_EQ(b.list.Count(), 5000);
    EXPECT_EQ(b.slong, a.slong);
    EXPECT_TRUE(b.text.EqualsCString("some text"));
    EXPECT_EQ(b.name, a.name);
}

// Loads the values in the order they were saved, but mostly with another type than the stored one.
// Name and String convert into each other, as do Float and Double.
TEST(ValueTest, ConversionsBetweenStoredAndExpectedKinds) {
    TypeScope* root = ClassRegistry::GetTypeScope();
    TypeDescriptor* nameType = root->FindType(N("Name"));
    TypeDescriptor* stringType = root->FindType(N("String"));
    TypeDescriptor* floatType = root->FindType(N("Float"));
    TypeDescriptor* doubleType = root->FindType(N("Double"));
    TypeDescriptor* intType = root->FindType(N("Int"));

    ContextStream cs;
    Name n = N("Alpha3");
    String s("Beta");
    f64 d = 0.1;
    f32 f = 0.5f;
    i32 i = 99;
    ASSERT_TRUE(SaveValue(nameType, 0, &n, nullptr, cs.stream, 0));
    ASSERT_TRUE(SaveValue(stringType, 0, &s, nullptr, cs.stream, 0));
    ASSERT_TRUE(SaveValue(doubleType, 0, &d, nullptr, cs.stream, 0));
    ASSERT_TRUE(SaveValue(floatType, 0, &f, nullptr, cs.stream, 0));
    ASSERT_TRUE(SaveValue(intType, 0, &i, nullptr, cs.stream, 0));
    // The Int is saved twice: the first copy is read as a Name and skipped, the second shows that
    // the skip ended on the right byte.
    ASSERT_TRUE(SaveValue(intType, 0, &i, nullptr, cs.stream, 0));

    std::vector<u8> bytes = cs.Bytes();
    ContextStream in(bytes);
    String asString;
    Name asName;
    f32 asFloat = 0;
    f64 asDouble = 0;
    Name untouched = N("keep");
    i32 back = 0;
    ASSERT_TRUE(LoadValue(stringType, 0, root, &asString, in.stream, nullptr));
    ASSERT_TRUE(LoadValue(nameType, 0, root, &asName, in.stream, nullptr));
    ASSERT_TRUE(LoadValue(floatType, 0, root, &asFloat, in.stream, nullptr));
    ASSERT_TRUE(LoadValue(doubleType, 0, root, &asDouble, in.stream, nullptr));
    // A stored kind that does not convert is not an error: the load returns true and leaves the
    // destination as it was.
    ASSERT_TRUE(LoadValue(nameType, 0, root, &untouched, in.stream, nullptr)) << "an Int is skipped";
    ASSERT_TRUE(LoadValue(intType, 0, root, &back, in.stream, nullptr));
    EXPECT_TRUE(asString.EqualsCString("Alpha3"));
    EXPECT_EQ(asName, N("Beta"));
    // Narrowing the double 0.1 gives the same float as the literal; 0.5 is exact in both widths.
    EXPECT_EQ(asFloat, 0.1f);
    EXPECT_EQ(asDouble, 0.5);
    EXPECT_EQ(untouched, N("keep"));
    EXPECT_EQ(back, 99);
}

TEST(ValueTest, FixedArrayKeepsItsCapacityAndSkipsTheRest) {
    TypeScope* root = ClassRegistry::GetTypeScope();
    TypeDescriptor* intType = root->FindType(N("Int"));
    TypeDescriptor five;
    five.Init(ValueKind::kFixedArray, N("Int[5]"), 20, 4);
    five.element = intType;
    TypeDescriptor four;
    four.Init(ValueKind::kFixedArray, N("Int[4]"), 16, 4);
    four.element = intType;
    i32 src[5] = {1, 2, 3, 4, 5};
    // The fifth slot lies beyond the four elements of the expected type, so its -1 reveals a write
    // past the end.
    i32 dst[5] = {0, 0, 0, 0, -1};
    i32 after = 77;
    ContextStream cs;
    ASSERT_TRUE(SaveValue(&five, 0, src, nullptr, cs.stream, 0));
    ASSERT_TRUE(SaveValue(intType, 0, &after, nullptr, cs.stream, 0));
    std::vector<u8> bytes = cs.Bytes();
    ContextStream in(bytes);
    ASSERT_TRUE(LoadValue(&four, 0, root, dst, in.stream, nullptr));
    EXPECT_EQ(dst[3], 4);
    EXPECT_EQ(dst[4], -1);
    i32 next = 0;
    // The surplus fifth element must have been read past, otherwise this load would start in the
    // middle of the array.
    ASSERT_TRUE(LoadValue(intType, 0, root, &next, in.stream, nullptr));
    EXPECT_EQ(next, 77);
}

TEST(ValueTest, BoolBitFieldWritesTheFieldBits) {
    TypeDescriptor* boolType = ClassRegistry::GetTypeScope()->FindType(N("Bool"));
    u8 field = 0xB4;  // bits 2-4: 101
    ContextStream cs;
    ASSERT_TRUE(SaveValue(boolType, BitField(3, 2), &field, nullptr, cs.stream, ValueMode::kNoHeader));
    // The three bits are moved down and written as they are, (0xB4 >> 2) & 7 = 5, not reduced to 0
    // or 1.
    EXPECT_EQ(cs.Bytes(), std::vector<u8>{0x05});
}

TEST(ValueTest, SaveFailures) {
    TypeDescriptor* t = SampleType();
    TypeDescriptor* mode = ClassRegistry::GetTypeScope()->FindType(N("Test::Mode"));
    // The enum has items for 0, 1 and 7, so 3 has no name to save.
    u32 invalid = 3;
    ContextStream cs;
    EXPECT_FALSE(SaveValue(mode, 0, &invalid, nullptr, cs.stream, 0)) << "no item has the value";
    TypeDescriptor classType;
    classType.Init(ValueKind::kClass, N("Core::Object"), 0, 0);
    u64 anything = 0;
    EXPECT_FALSE(SaveValue(&classType, 0, &anything, nullptr, cs.stream, 0));
    TypeDescriptor custom;
    custom.Init(ValueKind::kCustomA, N("Custom"), 8, 8);
    EXPECT_FALSE(SaveValue(&custom, 0, &anything, nullptr, cs.stream, 0)) << "no hook installed";
    // The hook belongs to the context, so the same descriptor that failed a moment ago can now be
    // saved through this stream.
    cs.context.saveCustomA = [](const void*, Stream* s) { return WriteExact(*s, "ok", 2); };
    EXPECT_TRUE(SaveValue(&custom, 0, &anything, nullptr, cs.stream, 0));

    // A stream that refuses writes fails the value.
    ModelStream full;
    // Far too little for the filled Sample, whose list alone holds 20000 bytes of integers, so the
    // refusal comes partway through the value.
    full.writeLimit = 40;
    SerializationContext context;
    SetSerializationContext(full, &context);
    Sample s = Filled();
    EXPECT_FALSE(SaveValue(t, 0, &s, nullptr, full, 0));
}

// ---- Forged and short input ----

struct Growth {
    // Records the largest count passed to a resize. It is static because Ops has the plain
    // signature of ArrayContainerOps with no room for state, so each pass has to reset it.
    static inline i32 largest = 0;
    static void Ops(u32 op, void* container, void** out, i32 count) {
        if (op == ContainerOp::kResize && count > largest)
            largest = count;
        // The real operation still runs, so the array behaves as usual while it is being watched.
        ArrayContainerOps<i32>(op, container, out, count);
    }
};

// A count read from the data must not decide how much memory is taken before the elements prove to
// be there. 0x7FFFFFF0 integers would need about 8 GiB, while the input ends after two.
TEST(ValueTest, ForgedCountsFailWithoutSizingToThem) {
    TypeScope* root = ClassRegistry::GetTypeScope();
    TypeDescriptor list;
    list.Init(ValueKind::kDynamicArray, N("Array<Int>"), sizeof(Array<i32>), 8);
    list.element = root->FindType(N("Int"));
    list.containerOps = &Growth::Ops;
    // Array<Int> claiming 0x7FFFFFF0 packed elements, followed by two of them.
    std::vector<u8> bytes = {0x14, 0x87, 0xFF, 0xFF, 0xFF, 0x70, 0x87, 0x01, 0x03, 'I', 'n', 't', 1, 0, 0, 0, 2, 0, 0, 0};
    // Both kinds of stream are tried, because a reader can measure what is left in a seekable one
    // but not in the other.
    for (bool seekable : {true, false}) {
        Growth::largest = 0;
        ModelStream in(bytes, seekable);
        SerializationContext context;
        SetSerializationContext(in, &context);
        Array<i32> a;
        EXPECT_FALSE(LoadValue(&list, 0, root, &a, in, nullptr));
        EXPECT_LE(Growth::largest, 4096) << (seekable ? "seekable" : "stream");
    }
    struct Case {
        const char* what;
        std::vector<u8> bytes;
    } cases[] = {
        {"negative count", {0x14, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x87, 0x01, 0x03, 'I', 'n', 't'}},
        {"string longer than the data", {0x8D, 0x01, 0x06, 'S', 't', 'r', 'i', 'n', 'g', 0xFF, 0xFF, 0xFF, 0x7F, 'x'}},
        {"string index never written", {0x8D, 0x01, 0x06, 'S', 't', 'r', 'i', 'n', 'g', 0xFE, 0xFF, 0xFF, 0xFF}},
        {"name index past the next new one", {0x87, 0x05}},
        {"name text past the limit", {0x87, 0x01, 0x84, 0x80, 0x01}},
        {"name text cut short", {0x87, 0x01, 0x10, 'I', 'n'}},
        {"body cut short", {0x87, 0x01, 0x03, 'I', 'n', 't', 1, 0}},
        {"unknown kind", {0x16, 0x01, 0x01, 'Q'}},
    };
    // The counts and lengths decode to -1 for the negative count, 0x7FFFFFFF for the string with
    // one byte of text, and 65537 for the name past the limit. Index 5 fails because the next new
    // name would be 1.
    for (const Case& c : cases) {
        for (bool seekable : {true, false}) {
            ModelStream in(c.bytes, seekable);
            SerializationContext context;
            SetSerializationContext(in, &context);
            i32 v = 0;
            Array<i32> a;
            // The String rows are loaded as an Int on purpose: a mismatched value is normally
            // passed over with success, yet damaged data inside it must still fail.
            const TypeDescriptor* t = c.bytes[0] == 0x14 ? &list : root->FindType(N("Int"));
            EXPECT_FALSE(LoadValue(t, 0, root, t == &list ? static_cast<void*>(&a) : &v, in, nullptr)) << c.what;
        }
    }
}

// The test is chiefly that the call returns at all. Each level costs three bytes of input, so
// without a depth limit a small input could demand 20000 nested calls.
TEST(ValueTest, DeeplyNestedSkippedValuesFailInsteadOfExhaustingTheStack) {
    // A struct value of an unknown type whose one property is again such a struct, 20000 deep.
    std::vector<u8> bytes = {0x0F, 0x01, 0x01, 'T', 0x02, 0x01, 'p'};
    for (i32 i = 0; i < 20000; ++i) {
        // Names 1 and 2 were defined by the opening bytes, so each further level refers to T and p
        // by index alone.
        bytes.push_back(0x0F);
        bytes.push_back(0x01);
        bytes.push_back(0x02);
    }
    ContextStream in(bytes);
    i32 v = 0;
    EXPECT_FALSE(LoadValue(ClassRegistry::GetTypeScope()->FindType(N("Int")), 0, nullptr, &v, in.stream, nullptr));
}

// The three Names take 7, 8 and 1 bytes: an index and a length byte with the text for each new
// one, and just the index for the repeat. Skipping by count times a fixed size would miss the Int
// that follows.
TEST(ValueTest, PackedElementsOfVariableSizeAreSkippedByType) {
    // An Array<Name> of an element type the reader does not expect: the packed Names take
    // one to several bytes each, not their memory size.
    TypeScope* root = ClassRegistry::GetTypeScope();
    TypeDescriptor names;
    names.Init(ValueKind::kDynamicArray, N("Array<Name>"), sizeof(Array<Name>), 8);
    names.element = root->FindType(N("Name"));
    Array<Name> a;
    a.PushBack(N("first"));
    a.PushBack(N("second"));
    a.PushBack(N("first"));
    i32 after = 5;
    ContextStream cs;
    ASSERT_TRUE(SaveValue(&names, 0, &a, nullptr, cs.stream, 0));
    ASSERT_TRUE(SaveValue(root->FindType(N("Int")), 0, &after, nullptr, cs.stream, 0));
    TypeDescriptor ints;
    ints.Init(ValueKind::kDynamicArray, N("Array<Int>"), sizeof(Array<i32>), 8);
    ints.element = root->FindType(N("Int"));
    std::vector<u8> bytes = cs.Bytes();
    ContextStream in(bytes);
    Array<i32> wrong;
    ASSERT_TRUE(LoadValue(&ints, 0, root, &wrong, in.stream, nullptr));
    i32 next = 0;
    ASSERT_TRUE(LoadValue(root->FindType(N("Int")), 0, root, &next, in.stream, nullptr));
    EXPECT_EQ(next, 5);
}

TEST(ValueTest, TextForms) {
    TypeDescriptor* t = SampleType();
    Sample s = Filled();
    const TypeScope* f = t->fieldScope;
    // Captures the Sample by reference, so the change to s.mode further down is seen by the next
    // call.
    auto text = [&](const char* property, bool nested) {
        return std::string(PropertyToText(f->FindProperty(N(property), false), &s, nested, false).CStr());
    };
    EXPECT_EQ(text("flag", false), "true");
    EXPECT_EQ(text("sbyte", false), "-100");
    EXPECT_EQ(text("uint", false), "4000000000");
    EXPECT_EQ(text("ulong", false), "18364758544493064720");
    EXPECT_EQ(text("slong", false), "-78187493530");
    EXPECT_EQ(text("real", false), "1.5");
    EXPECT_EQ(text("name", false), "Widget7");
    EXPECT_EQ(text("mode", false), "Auto");
    EXPECT_EQ(text("bits", false), "5") << "bits 5-7 of 0xBF";
    EXPECT_EQ(text("fixed", false), "...");
    // The nested flag decides whether a fixed array is spelled out or shortened to dots; the
    // struct below is written in full even without it.
    EXPECT_EQ(text("fixed", true), "[1, -2, 3]");
    EXPECT_EQ(text("inner", false), "{42, -1}");
    // No item has the value 2. Saving such a value fails, but its text form is still produced, as
    // a marker.
    s.mode = 2;
    EXPECT_EQ(text("mode", false), "<invalid>");
}

}  // namespace
