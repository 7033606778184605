/*
 * Supplies the value types, descriptors and stream helper that the reflection tests share.
 * SampleType builds the descriptions of Inner, the enum and Sample by hand, measuring field
 * offsets on live probe objects, and stores them in the root scope, where later calls find them
 * again. ContextStream pairs a memory stream with the context that remembers names and strings
 * already written, so a test can save into one, copy its bytes out and load them through another.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Array.h"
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

// Value types registered once into the root scope for the value tests:
//   Test::Inner  packed {i32 a; f32 b}
//   Test::Mode   enum of 4 bytes {Off = 0, On = 1, Auto = 7}
//   Test::Sample a struct with one field of every kind that stands alone in memory.
namespace ReflectionTest {

struct Inner {
    i32 a = 0;
    f32 b = 0;
};

// A field added here is unknown to reflection until SampleType registers a property for it, and
// Filled in the value tests should then give it a telling value.
struct Sample {
    bool flag = false;
    u8 byte = 0;
    i8 sbyte = 0;
    u16 ushort = 0;
    i16 sshort = 0;
    u32 uint = 0;
    i32 sint = 0;
    u64 ulong = 0;
    i64 slong = 0;
    f32 real = 0;
    f64 dreal = 0;
    Name name;
    String text;
    u32 mode = 0;
    i32 fixed[3] = {0, 0, 0};
    Array<i32> list;
    Array<u8> bytes;
    Array<Inner> inners;
    Inner inner;
    // Not owned. Loading writes through this pointer into the Inner it already refers to, so a
    // test points it at a target first.
    Inner* indirect = nullptr;
    u8 bits = 0;  // bit field of width 3 at position 5
};

inline Name N(const char* text) { return Name::FromCString(text); }

// The caller gets a raw pointer and normally hands it to a scope with AddType. The element is
// linked by pointer, so it has to outlive the new type.
inline TypeDescriptor* MakeType(u32 kind, const char* name, u64 size, u64 alignment, TypeDescriptor* element,
                                u32 flags = 0) {
    TypeDescriptor* t = new TypeDescriptor();
    t->Init(kind, N(name), size, alignment);
    t->element = element;
    t->flags = flags;
    return t;
}

// Created once per process (Core start-up makes a fresh root scope each time).
inline TypeDescriptor* SampleType() {
    TypeScope* root = ClassRegistry::GetTypeScope();
    if (TypeDescriptor* t = root->FindType(N("Test::Sample")))
        return t;
    // The probe lends its addresses for working out offsets; its values do not matter and it may
    // go once the properties are added.
    Inner innerProbe;
    // Allocated with new because the type registered below goes on pointing to this scope after
    // the function returns.
    TypeScope* innerScope = new TypeScope(N("Test::Inner"), nullptr, sizeof(Inner), alignof(Inner), nullptr);
    AddProperty<i32>(innerScope, &innerProbe, &innerProbe.a, "a");
    AddProperty<f32>(innerScope, &innerProbe, &innerProbe.b, "b");
    TypeDescriptor* inner = new TypeDescriptor();
    inner->InitClass(innerScope, N("Test::Inner"), ValueKind::kStruct, TypeDescriptor::kPacked);
    root->AddType(inner);

    TypeDescriptor* mode = MakeType(ValueKind::kEnum, "Test::Mode", 4, 4, nullptr);
    mode->AddEnumItem(N("Off"), 0);
    mode->AddEnumItem(N("On"), 1);
    // The gap between 1 and 7 leaves values such as 2 and 3 without an item, which the tests use
    // as invalid enum values.
    mode->AddEnumItem(N("Auto"), 7);
    root->AddType(mode);

    Sample p;
    TypeScope* s = new TypeScope(N("Test::Sample"), nullptr, sizeof(Sample), alignof(Sample), nullptr);
    AddProperty<bool>(s, &p, &p.flag, "flag");
    AddProperty<u8>(s, &p, &p.byte, "byte");
    AddProperty<i8>(s, &p, &p.sbyte, "sbyte");
    AddProperty<u16>(s, &p, &p.ushort, "ushort");
    AddProperty<i16>(s, &p, &p.sshort, "sshort");
    AddProperty<u32>(s, &p, &p.uint, "uint");
    AddProperty<i32>(s, &p, &p.sint, "sint");
    AddProperty<u64>(s, &p, &p.ulong, "ulong");
    AddProperty<i64>(s, &p, &p.slong, "slong");
    AddProperty<f32>(s, &p, &p.real, "real");
    AddProperty<f64>(s, &p, &p.dreal, "dreal");
    AddProperty<Name>(s, &p, &p.name, "name");
    AddProperty<String>(s, &p, &p.text, "text");
    // Distance in bytes from the start of the probe, for the properties whose descriptor is passed
    // in explicitly instead of being chosen by the C++ type.
    auto offset = [&p](const void* field) { return u32(static_cast<const u8*>(field) - reinterpret_cast<u8*>(&p)); };
    AddPropertyWithType(s, mode, offset(&p.mode), "mode");
    TypeDescriptor* intType = root->FindType(N("Int"));
    TypeDescriptor* fixed = MakeType(ValueKind::kFixedArray, "Int[3]", sizeof(p.fixed), 4, intType);
    // Container types go into Sample's own scope, not the root, so a test looks up "Array<Byte>"
    // through fieldScope.
    s->AddType(fixed);
    AddPropertyWithType(s, fixed, offset(&p.fixed), "fixed");
    auto addArray = [&]<class T>(Array<T>& field, const char* typeName, TypeDescriptor* element, const char* name) {
        TypeDescriptor* t = MakeType(ValueKind::kDynamicArray, typeName, sizeof(Array<T>), 8, element);
        // The operations are instantiated for the C++ element type, so T and the element
        // descriptor passed in must describe the same type.
        t->containerOps = &ArrayContainerOps<T>;
        s->AddType(t);
        AddPropertyWithType(s, t, offset(&field), name);
    };
    addArray(p.list, "Array<Int>", intType, "list");
    addArray(p.bytes, "Array<Byte>", root->FindType(N("Byte")), "bytes");
    addArray(p.inners, "Array<Test::Inner>", inner, "inners");
    AddPropertyWithType(s, inner, offset(&p.inner), "inner");
    TypeDescriptor* indirect = MakeType(ValueKind::kIndirection, "Ptr<Test::Inner>", 8, 8, inner);
    s->AddType(indirect);
    AddPropertyWithType(s, indirect, offset(&p.indirect), "indirect");
    // Width 3 at position 5 covers the mask 0xE0; the lower five bits of the byte belong to no
    // property.
    AddProperty<u8>(s, &p, &p.bits, "bits", 0, nullptr, BitField(3, 5));

    TypeDescriptor* sample = new TypeDescriptor();
    sample->InitClass(s, N("Test::Sample"), ValueKind::kStruct, 0);
    // Added last, so the lookup at the top cannot find a Sample whose fields are still being
    // registered.
    root->AddType(sample);
    return sample;
}

// A memory stream with its own serialization context.
struct ContextStream {
    // Declared before the stream, so it is destroyed after it; the stream refers to this context
    // for its whole life.
    SerializationContext context;
    MemoryStream stream;
    ContextStream() { SetSerializationContext(stream, &context); }
    explicit ContextStream(const std::vector<u8>& bytes) : stream(bytes.data(), i32(bytes.size())) {
        SetSerializationContext(stream, &context);
    }
    // Copies from the start of the data up to its full size, whatever the current position is.
    std::vector<u8> Bytes() const {
        const u8* d = stream.GetData();
        return std::vector<u8>(d, d + stream.Size());
    }
};

}  // namespace ReflectionTest
