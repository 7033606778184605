/*
 * Starts and stops the module around a shared use count and describes its two colour structs to
 * the reflection registry. The first start brings up Core, fills the colour tables, then runs a
 * template that builds a scope per type, lets a callback declare the fields on it and hands the
 * finished type to the root scope. The last stop releases Core.
 */
#include "Image/Image.h"

#include "Core/Core.h"
#include "Core/Log.h"
#include "Core/MathUtil.h"
#include "Core/Name.h"
#include "Core/RefCounted.h"
#include "Core/StaticInit.h"
#include "Image/Color.h"
#include "Image/ColorMath.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/TypeDescriptor.h"
#include "Reflection/TypeScope.h"

namespace {

u32 s_useCount = 0;

// The half-float colour (0, 0, 1, 1), made once by its start-up slot.
struct HalfColourSlot {
    u16 rgba[4];
    HalfColourSlot()
        : rgba{Math::FloatToHalf(0.0f), Math::FloatToHalf(0.0f), Math::FloatToHalf(1.0f), Math::FloatToHalf(1.0f)} {
        StaticInit::Mark(StaticInit::kHalfColour);
    }
};
TS_STATIC_INIT(StaticInit::kHalfColour) HalfColourSlot s_halfColour;

template <class T>
void RegisterType(const char* typeName, u32 typeFlags, void (*fields)(const void*, TypeScope*)) {
    TypeScope* root = ClassRegistry::GetTypeScope();
    Name name = Name::FromCString(typeName);
    // Core may have stayed up since an earlier start-up, keeping the types registered.
    if (root->FindTypeLocal(name, false))
        return;
    // The callback takes member addresses, so it needs a live T; this one lasts only for the call.
    T probe{};
    TypeScope* scope = new TypeScope(name, nullptr, sizeof(T), alignof(T), root);
    fields(&probe, scope);
    TypeDescriptor* type = new TypeDescriptor();
    type->InitClass(scope, name, ValueKind::kStruct, typeFlags);
    // Added last, once the fields are declared and the class data is set, so a lookup in the root
    // finds a complete type.
    root->AddType(type);
}

// Types stay registered until Core's registry goes: nothing to undo here.
void UnregisterTypes() {}

}  // namespace

void Image::RegisterColorFields(const void* object, TypeScope* scope) {
    const Color* c = static_cast<const Color*>(object);
    AddProperty<u8>(scope, c, &c->r, "r", PropertyDescriptor::kListed, "");
    AddProperty<u8>(scope, c, &c->g, "g", PropertyDescriptor::kListed, "");
    AddProperty<u8>(scope, c, &c->b, "b", PropertyDescriptor::kListed, "");
    AddProperty<u8>(scope, c, &c->a, "a", PropertyDescriptor::kListed, "");
}

void Image::RegisterPackedColorFields(const void* object, TypeScope* scope) {
    const PackedColor* c = static_cast<const PackedColor*>(object);
    AddProperty<u32>(scope, c, &c->packed, "packed", 0, "");
}

void Image::RegisterTypes() {
    RegisterType<Color>("Image::Color", TypeDescriptor::kPacked, &RegisterColorFields);
    RegisterType<PackedColor>("Image::PackedColor", 0, &RegisterPackedColorFields);
}

void Image::Init() {
    if (AtomicIncrement(&s_useCount) != 1)
        return;
    // Core comes first because registration uses its registry; Shutdown mirrors this by stopping
    // Core last, after its own log line.
    Core::Init(nullptr);
    BuildColorTables();
    RegisterTypes();
    Log::Printf("Image initialized");
}

void Image::Shutdown() {
    if (AtomicDecrement(&s_useCount) != 0)
        return;
    Log::Printf("shutting down Image");
    UnregisterTypes();
    Core::Shutdown();
}
