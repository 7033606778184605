// Reflected value decoding on arbitrary bytes: a value of a struct type with a field of
// every kind (bit field, numbers, Name, String, enum, fixed and dynamic arrays, packed
// structs, an indirection, an object reference) is loaded from the input. Whatever loads
// must encode again, and that encoding must load and encode to the same bytes. Nothing may
// read outside the input, and no count taken from it may size memory it cannot fill.
//
// Input: byte 0 bit 0 selects a version-1 context (no object indices); the rest is the
// value, header first.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Core/Array.h"
#include "Core/Core.h"
#include "Core/Name.h"
#include "Core/String.h"
#include "IO/MemoryStream.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/Object.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/SerializationContext.h"
#include "Reflection/TypeDescriptor.h"
#include "Reflection/TypeScope.h"
#include "Reflection/Value.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Registered below with kPacked, unlike Nested. It serves both as the element of an array and as
// the target of the indirection.
struct Inner {
    i32 a = 0;
    f32 b = 0;
};

struct Nested {
    Name label;
    i16 n = 0;
};

// The fields here and the properties added in Register must stay in step: a field with no property
// there is neither loaded nor saved by this test.
struct Sample {
    u8 bits = 0;
    bool flag = false;
    i8 sbyte = 0;
    u16 ushort = 0;
    i32 sint = 0;
    u64 ulong = 0;
    f32 real = 0;
    f64 dreal = 0;
    Name name;
    String text;
    u16 mode = 0;
    i32 fixed[4] = {};
    Array<i32> list;
    Array<u8> bytes;
    Array<Inner> inners;
    Array<Name> names;
    Array<String> texts;
    Nested nested;
    Inner* indirect = nullptr;
    Core::Object* ref = nullptr;
};

Name N(const char* text) { return Name::FromCString(text); }

// Adds the type to the scope before returning it, so a caller that needs more, such as enum items
// or containerOps, sets it on the returned descriptor before any value is loaded.
TypeDescriptor* Make(TypeScope* scope, u32 kind, const char* name, u64 size, u64 alignment, TypeDescriptor* element,
                     u32 flags = 0) {
    TypeDescriptor* t = new TypeDescriptor();
    t->Init(kind, N(name), size, alignment);
    t->element = element;
    t->flags = flags;
    scope->AddType(t);
    return t;
}

// Set at the end of Register and read by Load and Save, so Register has to run before either.
TypeDescriptor* g_sample = nullptr;

// Builds the descriptors from the bottom up: Inner, Nested and the enum exist before Sample's
// properties point to them. The local instances ip, np and p only give field addresses to measure
// from; no value is kept in them.
void Register() {
    TypeScope* root = ClassRegistry::GetTypeScope();
    Inner ip;
    TypeScope* innerScope = new TypeScope(N("Fuzz::Inner"), nullptr, sizeof(Inner), alignof(Inner), nullptr);
    AddProperty<i32>(innerScope, &ip, &ip.a, "a");
    AddProperty<f32>(innerScope, &ip, &ip.b, "b");
    TypeDescriptor* inner = new TypeDescriptor();
    inner->InitClass(innerScope, N("Fuzz::Inner"), ValueKind::kStruct, TypeDescriptor::kPacked);
    root->AddType(inner);

    Nested np;
    TypeScope* nestedScope = new TypeScope(N("Fuzz::Nested"), nullptr, sizeof(Nested), alignof(Nested), nullptr);
    AddProperty<Name>(nestedScope, &np, &np.label, "label");
    AddProperty<i16>(nestedScope, &np, &np.n, "n");
    TypeDescriptor* nested = new TypeDescriptor();
    nested->InitClass(nestedScope, N("Fuzz::Nested"), ValueKind::kStruct, 0);
    root->AddType(nested);

    // Two bytes, to match the u16 field. The item 0x8001 has the top bit set: it is 32769 unsigned
    // but would be -32767 as a signed 16-bit number, so a slip in sign extension shows up.
    TypeDescriptor* mode = Make(root, ValueKind::kEnum, "Fuzz::Mode", 2, 2, nullptr);
    mode->AddEnumItem(N("Off"), 0);
    mode->AddEnumItem(N("On"), 1);
    mode->AddEnumItem(N("High"), 0x8001);

    Sample p;
    // Byte offset of a field from the start of p, for properties whose type is passed by hand. For
    // bits it is 0 and for flag it is 1.
    auto at = [&p](const void* f) { return u32(static_cast<const u8*>(f) - reinterpret_cast<u8*>(&p)); };
    TypeScope* s = new TypeScope(N("Fuzz::Sample"), nullptr, sizeof(Sample), alignof(Sample), nullptr);
    AddProperty<u8>(s, &p, &p.bits, "bits", 0, nullptr, BitField(3, 4));
    AddProperty<bool>(s, &p, &p.flag, "flag");
    AddProperty<i8>(s, &p, &p.sbyte, "sbyte");
    AddProperty<u16>(s, &p, &p.ushort, "ushort");
    AddProperty<i32>(s, &p, &p.sint, "sint");
    AddProperty<u64>(s, &p, &p.ulong, "ulong");
    AddProperty<f32>(s, &p, &p.real, "real");
    AddProperty<f64>(s, &p, &p.dreal, "dreal");
    AddProperty<Name>(s, &p, &p.name, "name");
    AddProperty<String>(s, &p, &p.text, "text");
    AddPropertyWithType(s, mode, at(&p.mode), "mode");
    TypeDescriptor* intType = root->FindType(N("Int"));
    AddPropertyWithType(s, Make(s, ValueKind::kFixedArray, "Int[4]", sizeof(p.fixed), 4, intType), at(&p.fixed), "fixed");
    // T picks the ArrayContainerOps that handle the real Array<T>, while element describes the
    // same T to the reflection code. Nothing here checks that the two match, so each call must
    // pair them correctly.
    auto addArray = [&]<class T>(Array<T>& field, const char* typeName, TypeDescriptor* element, const char* name) {
        TypeDescriptor* t = Make(s, ValueKind::kDynamicArray, typeName, sizeof(Array<T>), 8, element);
        t->containerOps = &ArrayContainerOps<T>;
        AddPropertyWithType(s, t, at(&field), name);
    };
    addArray(p.list, "Array<Int>", intType, "list");
    addArray(p.bytes, "Array<Byte>", root->FindType(N("Byte")), "bytes");
    addArray(p.inners, "Array<Fuzz::Inner>", inner, "inners");
    addArray(p.names, "Array<Name>", root->FindType(N("Name")), "names");
    addArray(p.texts, "Array<String>", root->FindType(N("String")), "texts");
    AddPropertyWithType(s, nested, at(&p.nested), "nested");
    AddPropertyWithType(s, Make(s, ValueKind::kIndirection, "Ptr<Fuzz::Inner>", 8, 8, inner), at(&p.indirect),
                        "indirect");
    TypeDescriptor* object = Make(s, ValueKind::kObjectReference, "ref<Core::Object>", 8, 8, nullptr);
    AddPropertyWithType(s, object, at(&p.ref), "ref");

    g_sample = new TypeDescriptor();
    g_sample->InitClass(s, N("Fuzz::Sample"), ValueKind::kStruct, 0);
    root->AddType(g_sample);
}

// Gives the indirection a place to point to. Don't copy a Decoded: the copy's pointer would still
// lead to the target of the source.
struct Decoded {
    Sample value;
    Inner target;
    Decoded() { value.indirect = &target; }
};

// False is an ordinary result for arbitrary bytes. Bytes left over after the value are not looked
// at.
bool Load(const u8* data, i32 size, u32 version, Decoded& out) {
    MemoryStream in(data, size);
    SerializationContext context;
    context.version = version;
    SetSerializationContext(in, &context);
    return LoadValue(g_sample, 0, ClassRegistry::GetTypeScope(), &out.value, in, nullptr);
}

// A failed save stops the run instead of being returned, because it is called only on values that
// loaded.
Array<u8> Save(const Decoded& d, u32 version) {
    MemoryStream out;
    SerializationContext context;
    context.version = version;
    SetSerializationContext(out, &context);
    Check(SaveValue(g_sample, 0, &d.value, nullptr, out, 0));
    return out.GetArray();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    // Needs Core::Init first, since it looks up built-in types such as Int and Byte by name.
    Register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    // Every new Name stays in the table: start afresh before it grows without end.
    if (NameTable::Global()->Count() > 200000) {
        // Done before any Decoded exists, so no Name or String of a sample lives across the
        // restart. Register then builds the types again and replaces g_sample.
        Core::Shutdown();
        Core::Init(nullptr);
        Register();
    }
    u32 version = (data[0] & 1) ? 1 : 3;
    Decoded first;
    if (!Load(data + 1, i32(size - 1), version, first))
        return 0;
    // Loading stores only the values of enum items, so whatever loaded can be written.
    Array<u8> once = Save(first, version);
    // A fresh object, so a field that fails to load keeps its default and can't pass by holding
    // the value from first.
    Decoded second;
    Check(Load(once.Data(), once.Count(), version, second));
    Array<u8> twice = Save(second, version);
    // Compares the two encodings, not the input. Comparing bytes also works for a NaN, which would
    // never equal itself as a float. The counts are tested first, so memcmp stays within both
    // arrays.
    Check(once.Count() == twice.Count() && memcmp(once.Data(), twice.Data(), u64(once.Count())) == 0);
    return 0;
}
