/*
 * Registers properties on type scopes and gives access to their values by descriptor or by path. A
 * descriptor pairs a type with a byte offset, so comparing, printing and parsing come down to
 * adding the offset to an object's address and passing the result to the value functions with the
 * type. Paths are followed twice: ResolvePropertyPath finds the descriptor of the last step,
 * PropertyPathAddress the memory it refers to. Setting a value by path needs both.
 */
#include "Reflection/PropertyDescriptor.h"

#include "Core/Assert.h"
#include "Core/Log.h"
#include "IO/MemoryStream.h"
#include "Reflection/ClassDescriptor.h"
#include "Reflection/Object.h"
#include "Reflection/TypeDescriptor.h"
#include "Reflection/TypeScope.h"
#include "Reflection/Value.h"
#include "Text/Tokenizer.h"

// Ties a C++ type to the name it is looked up by and its value kind. AddProperty can be used only
// with types that have such a specialisation.
#define TS_BASIC_KIND(T, text, k)                 \
    template <>                                   \
    struct BasicKind<T> {                         \
        static constexpr const char* kName = text; \
        static constexpr u32 kKind = k;           \
    };
TS_BASIC_KIND(bool, "Bool", ValueKind::kBool)
TS_BASIC_KIND(u8, "Byte", ValueKind::kByte)
TS_BASIC_KIND(i8, "SByte", ValueKind::kSByte)
TS_BASIC_KIND(u16, "UShort", ValueKind::kUShort)
TS_BASIC_KIND(i16, "Short", ValueKind::kShort)
TS_BASIC_KIND(u32, "UInt", ValueKind::kUInt)
TS_BASIC_KIND(i32, "Int", ValueKind::kInt)
TS_BASIC_KIND(u64, "ULong", ValueKind::kULong)
TS_BASIC_KIND(i64, "Long", ValueKind::kLong)
TS_BASIC_KIND(f32, "Float", ValueKind::kFloat)
TS_BASIC_KIND(f64, "Double", ValueKind::kDouble)
TS_BASIC_KIND(Name, "Name", ValueKind::kName)
TS_BASIC_KIND(String, "String", ValueKind::kString)
#undef TS_BASIC_KIND

namespace {
[[noreturn]] void TypeNotFound(Name type) {
    FatalError(String::FromFormat("Property type not found for %s", type.ToString().CStr()).CStr(), 1);
}
}  // namespace

// The type may still be null here: AddProperty registers the property first and fills in the type
// afterwards.
PropertyDescriptor* AddPropertyWithType(TypeScope* scope, TypeDescriptor* type, u32 offset, const char* name, u32 flags,
                                        const char* description, u32 bitField) {
    PropertyDescriptor* p = new PropertyDescriptor();
    p->offset = offset;
    p->flags = flags;
    p->type = type;
    p->name = Name::FromCString(name);
    p->description = description;
    p->bitField = bitField;
    scope->AddPropertyRecord(p);
    return p;
}

template <class T>
TypeScope* AddProperty(TypeScope* scope, const void* object, const void* field, const char* name, u32 flags,
                       const char* description, u32 bitField) {
    Name typeName = Name::FromCString(BasicKind<T>::kName);
    // The caller passes an object and the address of a field inside it. A field at 0x1010 in an
    // object at 0x1000 gives offset 16, which then holds for every object of the class.
    u32 offset = u32(static_cast<const u8*>(field) - static_cast<const u8*>(object));
    TypeDescriptor* type = scope->FindType(typeName);
    PropertyDescriptor* p = AddPropertyWithType(scope, type, offset, name, flags, description, bitField);
    // A basic type the scope cannot find is created and added on first use, then patched into the
    // property that was registered without it.
    if (!type) {
        type = new TypeDescriptor();
        type->Init(BasicKind<T>::kKind, typeName, sizeof(T), alignof(T));
        scope->AddType(type);
        p->type = type;
    }
    // A type that names an element type but has no descriptor for it cannot be used, and this ends
    // the program rather than leaving a half-described property.
    if (!p->type || (!p->type->elementName.IsEmpty() && !p->type->element))
        TypeNotFound(typeName);
    return scope;
}

// The template's body is visible only in this source file, so these instantiations are what other
// files link against. A new basic type needs a line here as well as a BasicKind.
#define TS_ADD_PROPERTY(T)                                                                                       \
    template TypeScope* AddProperty<T>(TypeScope*, const void*, const void*, const char*, u32, const char*, u32);
TS_ADD_PROPERTY(bool)
TS_ADD_PROPERTY(u8)
TS_ADD_PROPERTY(i8)
TS_ADD_PROPERTY(u16)
TS_ADD_PROPERTY(i16)
TS_ADD_PROPERTY(u32)
TS_ADD_PROPERTY(i32)
TS_ADD_PROPERTY(u64)
TS_ADD_PROPERTY(i64)
TS_ADD_PROPERTY(f32)
TS_ADD_PROPERTY(f64)
TS_ADD_PROPERTY(Name)
TS_ADD_PROPERTY(String)
#undef TS_ADD_PROPERTY

bool PropertyValuesEqual(const PropertyDescriptor* property, const void* a, const void* b) {
    // The offset is applied to both sides, so a and b must both point to the start of objects with
    // this property's layout.
    const u8* pa = static_cast<const u8*>(a) + property->offset;
    const u8* pb = static_cast<const u8*>(b) + property->offset;
    return ValuesEqual(property->type, property->bitField, pa, pb);
}

String PropertyToText(const PropertyDescriptor* property, const void* object, bool nested, bool listedOnly) {
    return ValueToText(property->type, property->bitField, static_cast<const u8*>(object) + property->offset, nested,
                       listedOnly);
}

// Instance records identify a property by name alone, so the same name in a class and one of its
// ancestors is ambiguous on loading. The leaf is used only for the message and defaults to cls.
bool CheckDuplicateProperties(const ClassDescriptor* cls, const ClassDescriptor* leaf) {
    if (!leaf)
        leaf = cls;
    bool clean = true;
    for (const ClassDescriptor* c = cls; c; c = c->GetBaseClass()) {
        const ClassDescriptor* base = c->GetBaseClass();
        // The root class has no ancestors to clash with.
        if (!base)
            break;
        for (const PropertyDescriptor* p : c->properties) {
            // Transient properties are not saved, so they are ignored on both sides of the
            // comparison.
            if (p->IsTransient())
                continue;
            bool duplicate = false;
            // Searches every ancestor, not just the direct base, and stops at the first match, so
            // a property is reported once per class that declares it.
            for (const ClassDescriptor* b = base; b && !duplicate; b = b->GetBaseClass()) {
                for (const PropertyDescriptor* q : b->properties) {
                    if (q->name == p->name && !q->IsTransient()) {
                        duplicate = true;
                        break;
                    }
                }
            }
            if (duplicate) {
                Log::Printf("warning: duplicate property `%s' in base class `%s' will break serialization of `%s'",
                            p->name.ToString().CStr(), base->fullName.ToString().CStr(),
                            leaf->fullName.ToString().CStr());
                // The search goes on, so one call reports all the clashes.
                clean = false;
            }
        }
    }
    return clean;
}

// Walks the steps from the object's class. A step with a descriptor uses it directly; one with
// only a name is looked up in the scope left by the step before.
const PropertyDescriptor* ResolvePropertyPath(const PropertyPath& path, const Core::Object* object) {
    if (!object || path.Count() == 0)
        return nullptr;
    const TypeScope* scope = object->GetClass();
    const PropertyDescriptor* p = nullptr;
    for (const PropertyPathStep& step : path) {
        if (step.property) {
            p = step.property;
        } else {
            if (!scope)
                return nullptr;
            p = scope->FindProperty(step.name, true);
        }
        if (!p || !p->type)
            return nullptr;
        const TypeDescriptor* t = p->type;
        // Fields behind a pointer belong to the type it points to, so the next step searches that
        // type's scope.
        if (t->kind == ValueKind::kIndirection)
            t = t->element;
        // May become null for a type without fields, which matters only if another step has to be
        // looked up by name.
        scope = t ? t->fieldScope : nullptr;
    }
    return p;
}

// Returns the address of the last step's field, or null for an empty path or a null pointer on the
// way. The offsets are taken from the path unchecked, so it must have been built for this object's
// class.
void* PropertyPathAddress(const PropertyPath& path, Core::Object* object) {
    if (!object || path.Count() == 0)
        return nullptr;
    u8* address = reinterpret_cast<u8*>(object) + path[0].offset;
    for (i32 i = 1; i < path.Count(); ++i) {
        u32 previous = path[i - 1].kind;
        // The kind of the step before decides whether to follow a pointer; for an array that is
        // the data pointer at its start. If the array field at 0x1010 holds 0x5000 and the next
        // offset is 8, the result is 0x5008. The last step is not followed, so a pointer field
        // yields its own address.
        if (previous == ValueKind::kIndirection || previous == ValueKind::kDynamicArray)
            address = *reinterpret_cast<u8**>(address);
        // An unset pointer or an array without storage ends the walk before an offset is added to
        // null.
        if (!address)
            return nullptr;
        address += path[i].offset;
    }
    return address;
}

namespace {
// A tokenizer in the configuration-file mode over the text.
bool ParseText(const TypeDescriptor* type, u32 bitField, void* field, const char* text, i32 length) {
    // A length of zero is let through, and ParseValue then decides what empty text means for the
    // type.
    if (!type || !field || !text || length < 0)
        return false;
    MemoryStream stream(text, length);
    Tokenizer tokens(Tokenizer::kModeSkin);
    if (!tokens.SetSource(&stream, String("*buffer*")))
        return false;
    return ParseValue(type, bitField, field, tokens);
}
}  // namespace

bool SetPropertyFromText(const PropertyDescriptor* property, void* object, const char* text, i32 length) {
    if (!property || !object)
        return false;
    return ParseText(property->type, property->bitField, static_cast<u8*>(object) + property->offset, text, length);
}

bool SetPropertyPathFromText(const PropertyPath& path, Core::Object* object, const char* text, i32 length) {
    // The descriptor supplies the type and bit field, the address says where to store. Either can
    // be null while the other is not, for example when a pointer along the path is unset, so both
    // are checked.
    const PropertyDescriptor* p = ResolvePropertyPath(path, object);
    void* field = PropertyPathAddress(path, object);
    if (!p || !field)
        return false;
    return ParseText(p->type, p->bitField, field, text, length);
}
