/*
 * Holds types and properties by Name and resolves Names through two kinds of link: FindType
 * follows the lookup chain of a scope, then does the same from its outer scope. The arrays own the
 * records and keep the order of registration, while the hash maps only point at them, so a later
 * record hides an earlier one of the same Name without freeing it. MergeTypes joins a freshly
 * built chain of element types with the types already known.
 */
#include "Reflection/TypeScope.h"

#include <stdio.h>

#include "Core/Log.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/TypeDescriptor.h"

namespace {
Name Formatted(const char* format, Name element, i32 n, bool withNumber) {
    String text = element.ToString();
    String out = withNumber ? String::FromFormat(format, text.CStr(), n) : String::FromFormat(format, text.CStr());
    return Name::FromString(out);
}

struct BasicType {
    const char* name;
    u32 kind;
    u64 size;
};
constexpr BasicType kBasicTypes[] = {
    {"Bool", ValueKind::kBool, 1},     {"Byte", ValueKind::kByte, 1},     {"SByte", ValueKind::kSByte, 1},
    {"UShort", ValueKind::kUShort, 2}, {"Short", ValueKind::kShort, 2},   {"UInt", ValueKind::kUInt, 4},
    {"Int", ValueKind::kInt, 4},       {"ULong", ValueKind::kULong, 8},   {"Long", ValueKind::kLong, 8},
    {"Float", ValueKind::kFloat, 4},   {"Double", ValueKind::kDouble, 8}, {"Name", ValueKind::kName, 8},
    {"String", ValueKind::kString, 8},
};
}  // namespace

Name FixedArrayTypeName(Name element, i32 count) { return Formatted("%s[%d]", element, count, true); }
Name ArrayTypeName(Name element) { return Formatted("Array<%s>", element, 0, false); }
Name InlineArrayTypeName(Name element, i32 capacity) { return Formatted("StackArray<%s,%d>", element, capacity, true); }
Name PtrTypeName(Name element) { return Formatted("Ptr<%s>", element, 0, false); }
Name RefTypeName(Name element) { return Formatted("ref<%s>", element, 0, false); }
Name RefPtrTypeName(Name element) { return Formatted("RefPtr<%s>", element, 0, false); }

TypeScope::TypeScope(Name name_, const char* baseName_, u64 size_, u64 alignment_, TypeScope* outer_)
    : outer(outer_), name(name_), baseName(Name::FromCString(baseName_)), size(size_), alignment(alignment_) {
    // The link is taken once, here: if the registry has no scope to give at this moment, lookup
    // stays null until someone sets it.
    if (!name.IsEmpty())
        lookup = ClassRegistry::GetTypeScope();
}

TypeScope::~TypeScope() {
    for (PropertyDescriptor* p : properties)
        delete p;
    // Element links are not followed: an element record is freed by the scope whose array holds
    // it, so a record must be in one such array only.
    for (TypeDescriptor* t : types)
        delete t;
}

TypeDescriptor* TypeScope::FindType(Name n) const {
    for (const TypeScope* s = this; s; s = s->outer) {
        if (TypeDescriptor* t = s->FindTypeLocal(n, true))
            return t;
    }
    return nullptr;
}

namespace {
// The entry of n in the index of scope, then (when asked) of the scopes along its lookup
// links; null when none has it.
template <class T>
T* FindAlongLookup(const TypeScope* scope, HashMap<Name, T*> TypeScope::*index, Name n, bool followLookup) {
    // Without followLookup the loop ends after the first scope.
    for (const TypeScope* s = scope; s; s = followLookup ? s->lookup : nullptr) {
        i32 i = (s->*index).Find(n);
        if (i >= 0)
            return (s->*index).ValueAt(i);
    }
    return nullptr;
}
}  // namespace

TypeDescriptor* TypeScope::FindTypeLocal(Name n, bool followLookup) const {
    return FindAlongLookup(this, &TypeScope::typeIndex, n, followLookup);
}

PropertyDescriptor* TypeScope::FindProperty(Name n, bool recurse) const {
    return FindAlongLookup(this, &TypeScope::propertyIndex, n, recurse);
}

PropertyDescriptor* TypeScope::PropertyAt(i32 index) const {
    return index >= 0 && index < properties.Count() ? properties[index] : nullptr;
}

TypeDescriptor* TypeScope::TypeAt(i32 index) const {
    return index >= 0 && index < types.Count() ? types[index] : nullptr;
}

void TypeScope::AddType(TypeDescriptor* type) {
    types.PushBack(type);
    // FindOrInsert yields the slot of a new or an existing entry, so one assignment covers both
    // cases.
    typeIndex.ValueAt(typeIndex.FindOrInsert(type->name).index) = type;
}

void TypeScope::AddPropertyRecord(PropertyDescriptor* property) {
    propertyIndex.ValueAt(propertyIndex.FindOrInsert(property->name).index) = property;
    properties.PushBack(property);
    propertyFlags |= property->flags;
}

void TypeScope::MergeTypes(TypeDescriptor* owner) {
    // keeper: the last record of the chain that stays, whose link is repointed when the
    // record behind it is replaced by a known one.
    TypeDescriptor* keeper = owner;
    TypeDescriptor* t = owner->element;
    while (t) {
        // Read before the record may be deleted below.
        TypeDescriptor* next = t->element;
        TypeDescriptor* known = FindType(t->name);
        if (known && known != t) {
            // For owner -> Array<Int> -> Int with only Int known, Array<Int> is added and becomes
            // the keeper; then its link is set to the known Int and the duplicate is deleted.
            if (keeper)
                keeper->element = known;
            t->element = nullptr;
            delete t;
            // The chain now continues in the known type, whose own element link must stay as it
            // is; with no keeper, further duplicates are just deleted.
            keeper = nullptr;
        } else if (!known) {
            AddType(t);
            keeper = t;
        } else {
            keeper = t;
        }
        t = next;
    }
}

void TypeScope::RegisterBasicTypes() {
    for (const BasicType& b : kBasicTypes) {
        Name n = Name::FromCString(b.name);
        if (FindTypeLocal(n, false))
            continue;
        TypeDescriptor* t = new TypeDescriptor();
        // The size serves as the alignment too, so a Short gets 2 and 2.
        t->Init(b.kind, n, b.size, b.size);
        t->flags = TypeDescriptor::kPacked;
        AddType(t);
    }
}

void TypeScope::DebugDump() const {
    Log::Printf("%s", name.ToString().CStr());
    for (const PropertyDescriptor* p : properties) {
        Log::Printf("\t%s : %s {ofs=%d align=%d size=%d}", p->name.ToString().CStr(),
                    p->type ? p->type->name.ToString().CStr() : "", i32(p->offset),
                    p->type ? i32(p->type->alignment) : 0, p->type ? i32(p->type->size) : 0);
    }
}
