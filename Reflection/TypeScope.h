#pragma once

#include "Core/Array.h"
#include "Core/HashMap.h"
#include "Core/Name.h"
#include "Core/Types.h"

class PropertyDescriptor;
class TypeDescriptor;

// Names of derived types, as the registry knows them: "Geom::Vec4[4]", "Array<Int>",
// "StackArray<Int,8>", "Ptr<T>", "ref<T>", "RefPtr<T>".
Name FixedArrayTypeName(Name element, i32 count);
Name ArrayTypeName(Name element);
Name InlineArrayTypeName(Name element, i32 capacity);
Name PtrTypeName(Name element);
Name RefTypeName(Name element);
Name RefPtrTypeName(Name element);

// A named set of types and properties. Types are searched here, then along the lookup
// link (the registry's root scope, or a class's base class), then in the outer scope.
// Owns its properties and the types added to it. Types and properties are added during
// registration and read without locks afterwards.
class TypeScope {
public:
    // A non-empty name links the scope to the registry's root scope.
    TypeScope(Name name, const char* baseName, u64 size, u64 alignment, TypeScope* outer);
    virtual ~TypeScope();
    TypeScope(const TypeScope&) = delete;
    TypeScope& operator=(const TypeScope&) = delete;

    TypeDescriptor* FindType(Name name) const;
    // This scope, then along the lookup links when asked; never the outer scope.
    TypeDescriptor* FindTypeLocal(Name name, bool followLookup) const;
    // This scope, then along the lookup links when asked (base classes' properties).
    PropertyDescriptor* FindProperty(Name name, bool recurse) const;
    PropertyDescriptor* PropertyAt(i32 index) const;
    TypeDescriptor* TypeAt(i32 index) const;
    i32 PropertyCount() const { return properties.Count(); }
    i32 TypeCount() const { return types.Count(); }

    // Takes ownership; no duplicate check.
    void AddType(TypeDescriptor* type);
    // Indexes a property (a later one of the same name takes the index over) and takes
    // ownership of it.
    void AddPropertyRecord(PropertyDescriptor* property);
    // Walks owner's element chain: a record whose Name is already known is destroyed and
    // replaced by the known type; the others are added to this scope.
    void MergeTypes(TypeDescriptor* owner);
    // The thirteen basic kinds (packed); kinds already present are not added again.
    void RegisterBasicTypes();
    // The scope's name and one line per property, through the log.
    void DebugDump() const;

    TypeScope* lookup = nullptr;
    TypeScope* outer = nullptr;
    Name name;
    Name baseName;
    u64 size = 0;
    u64 alignment = 0;
    Array<PropertyDescriptor*> properties;
    Array<TypeDescriptor*> types;
    HashMap<Name, TypeDescriptor*> typeIndex;
    HashMap<Name, PropertyDescriptor*> propertyIndex;
    u32 propertyFlags = 0;
};
