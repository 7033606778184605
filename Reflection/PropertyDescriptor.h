#pragma once

#include "Core/Array.h"
#include "Core/Name.h"
#include "Core/String.h"
#include "Core/Types.h"

class ClassDescriptor;
class TypeDescriptor;
class TypeScope;
class Tokenizer;
namespace Core {
class Object;
}

// One reflected field of a class or value type. Owned by the scope it was added to.
class PropertyDescriptor {
public:
    // Flags.
    static constexpr u32 kListed = 1;     // shown when text conversion lists listed ones only
    static constexpr u32 kTransient = 4;  // never written, compared with defaults or checked for duplicates

    bool IsTransient() const { return (flags & kTransient) != 0; }

    u32 offset = 0;
    u32 flags = 0;
    TypeDescriptor* type = nullptr;
    Name name;
    String description;
    // 0: the whole field; else low 16 bits the width, high 16 bits the lowest bit's position.
    u32 bitField = 0;
};

// Bit-field helpers: width and position of a packed bit field.
constexpr u32 BitField(u32 width, u32 position) { return width | (position << 16); }

// The basic kinds by C++ type: bool, u8, i8, u16, i16, u32, i32, u64, i64, f32, f64, Name
// and String are Bool ... String.
template <class T>
struct BasicKind;

// Registers one property of a basic kind: the field lies at field - object. Its type is
// found from the scope (the basic kinds live in the registry's root scope) or, when
// missing, created in the scope. A type that cannot be found ends the process ("Property
// type not found for %s"). Returns the scope.
template <class T>
TypeScope* AddProperty(TypeScope* scope, const void* object, const void* field, const char* name, u32 flags = 0,
                       const char* description = nullptr, u32 bitField = 0);

// A property of a given type, without look-up.
PropertyDescriptor* AddPropertyWithType(TypeScope* scope, TypeDescriptor* type, u32 offset, const char* name,
                                        u32 flags = 0, const char* description = nullptr, u32 bitField = 0);

// Field comparison by the type's equality, honouring the bit field.
bool PropertyValuesEqual(const PropertyDescriptor* property, const void* a, const void* b);
String PropertyToText(const PropertyDescriptor* property, const void* object, bool nested, bool listedOnly);
// Parses text into the field; false when the text does not parse as the type.
bool SetPropertyFromText(const PropertyDescriptor* property, void* object, const char* text, i32 length);

// Warns about non-transient properties that a base class already declares (they break
// serialization); true when there is none along the chain.
bool CheckDuplicateProperties(const ClassDescriptor* cls, const ClassDescriptor* leaf = nullptr);

// A property path: each step names a property (or carries it) with its type kind and
// offset, as recorded when the path was built.
struct PropertyPathStep {
    Name name;
    u32 kind = 0;
    u32 offset = 0;
    const PropertyDescriptor* property = nullptr;
};
using PropertyPath = Array<PropertyPathStep>;

// Null when a step cannot be resolved.
const PropertyDescriptor* ResolvePropertyPath(const PropertyPath& path, const Core::Object* object);
// Follows pointers after kind-127 steps and element storage after kind-20 steps.
void* PropertyPathAddress(const PropertyPath& path, Core::Object* object);
bool SetPropertyPathFromText(const PropertyPath& path, Core::Object* object, const char* text, i32 length);
