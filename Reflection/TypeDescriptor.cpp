/*
 * Fills in type descriptors and frees the property scope that a descriptor owns, both on
 * destruction and when it is initialized again.
 */
#include "Reflection/TypeDescriptor.h"

#include "Reflection/TypeScope.h"

TypeDescriptor::~TypeDescriptor() { delete fieldScope; }

void TypeDescriptor::Init(u32 kind_, Name name_, u64 size_, u64 alignment_) {
    name = name_;
    kind = kind_;
    size = size_;
    alignment = alignment_;
    flags = 0;
    element = nullptr;
    items.Clear();
    delete fieldScope;
    fieldScope = nullptr;
    containerOps.Reset();
    elementName = Name();
}

void TypeDescriptor::InitClass(TypeScope* scope, Name name_, u32 kind_, u32 flags_) {
    Init(kind_, name_, scope ? scope->size : 0, scope ? scope->alignment : 0);
    flags = flags_;
    // Attached only after Init, which clears the flags and deletes the scope held before.
    fieldScope = scope;
}

void TypeDescriptor::AddEnumItem(Name item, u64 value) { items.PushBack(EnumItem{item, value}); }
