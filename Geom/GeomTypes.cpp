// Registration of the geometry types with the class registry's root scope: one type scope
// per value type holding its fields, in a fixed order that puts every field type before the
// types that use it.
#include "Core/Assert.h"
#include "Core/String.h"
#include "Geom/Angle.h"
#include "Geom/Box.h"
#include "Geom/Geom.h"
#include "Geom/Quat.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/TypeDescriptor.h"
#include "Reflection/TypeScope.h"

namespace {

using namespace Geom;

constexpr u32 kListed = PropertyDescriptor::kListed;
// Value types are written without per-value headers.
constexpr u32 kPacked = TypeDescriptor::kPacked;

// Callers use the type pointer straight after their test, so this must not return.
[[noreturn]] void TypeNotFound(Name type) {
    FatalError(String::FromFormat("Property type not found for %s", type.ToString().CStr()).CStr(), 1);
}

// The field has to lie inside the object, at or after its start. For the third float of a vector
// the result is 8.
u32 Offset(const void* object, const void* field) {
    return u32(static_cast<const u8*>(field) - static_cast<const u8*>(object));
}

// A field of a registered geometry type; the type must be registered already.
TypeScope* AddCompositeProperty(TypeScope* scope, const char* typeName, const void* object, const void* field,
                                const char* name, u32 flags, const char* description, u32 extra) {
    Name type = Name::FromCString(typeName);
    TypeDescriptor* t = scope->FindType(type);
    // Refuses a name that is not registered, and also an array type whose element was named but
    // never resolved.
    if (!t || (!t->elementName.IsEmpty() && !t->element))
        TypeNotFound(type);
    // What is stored is an offset, so the record holds for each instance of the type and not just
    // for the object passed in.
    AddPropertyWithType(scope, t, Offset(object, field), name, flags, description, extra);
    return scope;
}

// A field holding count values of a registered element type; the array type ("Geom::Vec4[4]")
// is made in the scope on first use.
TypeScope* AddFixedArrayProperty(TypeScope* scope, const char* elementName, i32 count, u64 elementSize,
                                 u64 elementAlignment, const void* object, const void* field, const char* name,
                                 u32 flags, const char* description, u32 extra) {
    Name element = Name::FromCString(elementName);
    // The count is part of the name, so arrays of the same element with different lengths become
    // separate types.
    Name arrayName = FixedArrayTypeName(element, count);
    TypeDescriptor* t = scope->FindType(arrayName);
    if (!t) {
        t = new TypeDescriptor();
        // Size is that of the whole array, alignment that of one element: four elements of 16
        // bytes give 64.
        t->Init(ValueKind::kFixedArray, arrayName, elementSize * u64(count), elementAlignment);
        t->elementName = element;
        // Element types are added to the root, while scope here is that of the matrix being
        // registered, so this lookup has to reach the parent scope. A null result is caught by the
        // test below.
        t->element = scope->FindType(element);
        scope->AddType(t);
    }
    if (!t->elementName.IsEmpty() && !t->element)
        TypeNotFound(arrayName);
    AddPropertyWithType(scope, t, Offset(object, field), name, flags, description, extra);
    return scope;
}

}  // namespace

// The field instances of this module; Float, Double and Int come from the reflection module.
#define TS_GEOM_COMPOSITE(T, text)                                                                          \
    template <>                                                                                               \
    TypeScope* AddProperty<T>(TypeScope * scope, const void* object, const void* field, const char* name,     \
                              u32 flags, const char* description, u32 extra) {                                \
        return AddCompositeProperty(scope, text, object, field, name, flags, description, extra);            \
    }
// Each specialisation ties a C++ field type to its registered name. The text has to match the one
// passed to RegisterType, or the lookup ends in TypeNotFound.
TS_GEOM_COMPOSITE(Geom::Vec2, "Geom::Vec2")
TS_GEOM_COMPOSITE(Geom::Vec3, "Geom::Vec3")
TS_GEOM_COMPOSITE(Geom::DVec2, "Geom::DVec2")
TS_GEOM_COMPOSITE(Geom::DVec3, "Geom::DVec3")
#undef TS_GEOM_COMPOSITE

#define TS_GEOM_ROWS(T, n, text)                                                                                \
    template <>                                                                                                 \
    TypeScope* AddProperty<T[n]>(TypeScope * scope, const void* object, const void* field, const char* name,    \
                                 u32 flags, const char* description, u32 extra) {                               \
        return AddFixedArrayProperty(scope, text, n, sizeof(T), alignof(T), object, field, name, flags,         \
                                     description, extra);                                                       \
    }
TS_GEOM_ROWS(Geom::Vec2, 2, "Geom::Vec2")
TS_GEOM_ROWS(Geom::Vec3, 3, "Geom::Vec3")
TS_GEOM_ROWS(Geom::Vec4, 4, "Geom::Vec4")
TS_GEOM_ROWS(Geom::DVec2, 2, "Geom::DVec2")
TS_GEOM_ROWS(Geom::DVec3, 3, "Geom::DVec3")
TS_GEOM_ROWS(Geom::DVec4, 4, "Geom::DVec4")
#undef TS_GEOM_ROWS

namespace {

// ---- Fields of each type, in field order ------------------------------------------------

void RegisterFields(const Angle& o, TypeScope* s) { AddProperty<f32>(s, &o, &o.angle, "angle", kListed, nullptr, 0); }

// Registers n scalars by stepping a pointer on from x, so the members must be of type S and lie
// one after another in the order x, y, z, w. At most four, the length of kNames.
template <class T, class S>
void RegisterScalars(const T& o, TypeScope* s, i32 n) {
    static const char* const kNames[4] = {"x", "y", "z", "w"};
    const S* first = &o.x;
    for (i32 i = 0; i < n; ++i)
        AddProperty<S>(s, &o, first + i, kNames[i], kListed, nullptr, 0);
}

// One template covers the float and double forms: T is deduced from the sample that RegisterType
// passes and also picks the scalar field type.
template <class T>
void RegisterFields(const TVec2<T>& o, TypeScope* s) { RegisterScalars<TVec2<T>, T>(o, s, 2); }
template <class T>
void RegisterFields(const TVec3<T>& o, TypeScope* s) { RegisterScalars<TVec3<T>, T>(o, s, 3); }
template <class T>
void RegisterFields(const TVec4<T>& o, TypeScope* s) { RegisterScalars<TVec4<T>, T>(o, s, 4); }
// A quaternion is registered like a four-part vector, so w has to be its last scalar in memory.
template <class T>
void RegisterFields(const TQuat<T>& o, TypeScope* s) { RegisterScalars<TQuat<T>, T>(o, s, 4); }
// The scalars here are i32, so the fields use the integer property type.
void RegisterFields(const IVec2& o, TypeScope* s) { RegisterScalars<IVec2, i32>(o, s, 2); }

// Both corners are composite fields, so Vec2 must be in the registry before this runs.
void RegisterFields(const Box2& o, TypeScope* s) {
    AddProperty<Vec2>(s, &o, &o.minv, "minv", kListed, nullptr, 0);
    AddProperty<Vec2>(s, &o, &o.maxv, "maxv", kListed, nullptr, 0);
}
// As for Box2, but the corners need Vec3 to be registered first.
void RegisterFields(const Box3& o, TypeScope* s) {
    AddProperty<Vec3>(s, &o, &o.minv, "minv", kListed, nullptr, 0);
    AddProperty<Vec3>(s, &o, &o.maxv, "maxv", kListed, nullptr, 0);
}

template <class T>
void RegisterFields(const TMat2<T>& o, TypeScope* s) {
    // The object's own address is passed as the field, giving offset 0, so the rows have to start
    // the matrix. The field type TVec2<T>[2] selects the specialisation that makes the array type.
    AddProperty<TVec2<T>[2]>(s, &o, &o, "rows", kListed, nullptr, 0);
}
template <class T>
void RegisterFields(const TMat3<T>& o, TypeScope* s) {
    AddProperty<TVec3<T>[3]>(s, &o, &o, "rows", kListed, nullptr, 0);
}
template <class T>
void RegisterFields(const TMat4<T>& o, TypeScope* s) {
    // Four rows of four: the array type is named after TVec4<T>, which therefore has to be
    // registered earlier.
    AddProperty<TVec4<T>[4]>(s, &o, &o, "rows", kListed, nullptr, 0);
}

template <class T>
void RegisterFields(const TPlane2<T>& o, TypeScope* s) {
    // The normal is looked up as a registered vector type, while d below is a plain scalar of the
    // same precision.
    AddProperty<TVec2<T>>(s, &o, &o.n, "n", kListed, nullptr, 0);
    AddProperty<T>(s, &o, &o.d, "d", kListed, nullptr, 0);
}
template <class T>
void RegisterFields(const TPlane3<T>& o, TypeScope* s) {
    AddProperty<TVec3<T>>(s, &o, &o.n, "n", kListed, nullptr, 0);
    AddProperty<T>(s, &o, &o.d, "d", kListed, nullptr, 0);
}

// Rays are neither listed nor packed.
void RegisterFields(const Ray2& o, TypeScope* s) {
    // With flags 0 the field lacks kListed, unlike the fields of the other types here.
    AddProperty<Vec2>(s, &o, &o.c, "c", 0, nullptr, 0);
    AddProperty<Vec2>(s, &o, &o.d, "d", 0, nullptr, 0);
}
void RegisterFields(const Ray3& o, TypeScope* s) {
    AddProperty<Vec3>(s, &o, &o.c, "c", 0, nullptr, 0);
    AddProperty<Vec3>(s, &o, &o.d, "d", 0, nullptr, 0);
}

// One type: its scope with the fields, a struct record referring to it, added to the root.
// A name the root already holds (a start-up after a shut-down that kept the registry) is
// left as it is.
template <class T>
void RegisterType(TypeScope* root, const char* text, u32 typeFlags) {
    Name name = Name::FromCString(text);
    // Tested before anything is allocated, so a repeated call creates no second scope or record.
    if (root->FindTypeLocal(name, false))
        return;
    // The root is passed as the parent, which lets the field lookups find types registered
    // earlier.
    TypeScope* scope = new TypeScope(name, nullptr, sizeof(T), alignof(T), root);
    // Serves only to give the fields addresses to measure from; its values do not matter, and it
    // is gone when the function returns.
    T sample{};
    RegisterFields(sample, scope);
    TypeDescriptor* type = new TypeDescriptor();
    type->InitClass(scope, name, ValueKind::kStruct, typeFlags);
    // The record joins the root after its fields are complete, so a later type that looks it up
    // finds a finished one.
    root->AddType(type);
}

}  // namespace

namespace Geom {

void RegisterTypes() {
    // Init calls this after Core start-up; the root scope has to exist by then.
    TypeScope* root = ClassRegistry::GetTypeScope();
    TS_ASSERT(root);
    // Order matters from here on. With Box2 moved above Vec2, its minv field would look up
    // "Geom::Vec2", find nothing and stop the program in TypeNotFound.
    RegisterType<Angle>(root, "Geom::Angle", kPacked);
    RegisterType<Vec2>(root, "Geom::Vec2", kPacked);
    RegisterType<Vec3>(root, "Geom::Vec3", kPacked);
    RegisterType<Vec4>(root, "Geom::Vec4", kPacked);
    RegisterType<Box2>(root, "Geom::Box2", kPacked);
    RegisterType<Box3>(root, "Geom::Box3", kPacked);
    RegisterType<Quat>(root, "Geom::Quat", kPacked);
    // Registering this makes the array type "Geom::Vec2[2]" in the matrix's own scope, with the
    // Vec2 from above as its element.
    RegisterType<Mat2>(root, "Geom::Mat2", kPacked);
    RegisterType<Mat3>(root, "Geom::Mat3", kPacked);
    RegisterType<Mat4>(root, "Geom::Mat4", kPacked);
    RegisterType<Plane2>(root, "Geom::Plane2", kPacked);
    RegisterType<Plane3>(root, "Geom::Plane3", kPacked);
    RegisterType<Ray2>(root, "Geom::Ray2", 0);
    RegisterType<Ray3>(root, "Geom::Ray3", 0);
    // The double vectors come before DMat2 to DPlane3, which look them up as row elements or
    // normals.
    RegisterType<DVec2>(root, "Geom::DVec2", kPacked);
    RegisterType<DVec3>(root, "Geom::DVec3", kPacked);
    RegisterType<DVec4>(root, "Geom::DVec4", kPacked);
    RegisterType<DQuat>(root, "Geom::DQuat", kPacked);
    RegisterType<DMat2>(root, "Geom::DMat2", kPacked);
    RegisterType<DMat3>(root, "Geom::DMat3", kPacked);
    RegisterType<DMat4>(root, "Geom::DMat4", kPacked);
    RegisterType<DPlane2>(root, "Geom::DPlane2", kPacked);
    RegisterType<DPlane3>(root, "Geom::DPlane3", kPacked);
    // Has only i32 fields and no other type here uses it, so its place in the list is free.
    RegisterType<IVec2>(root, "Geom::IVec2", kPacked);
}

}  // namespace Geom
