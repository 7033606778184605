#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/Name.h"
#include "Core/Types.h"

class TypeScope;

// The kind of a reflected value decides how every generic value operation treats it.
namespace ValueKind {
constexpr u32 kBool = 1;
constexpr u32 kByte = 2;
constexpr u32 kSByte = 3;
constexpr u32 kUShort = 4;
constexpr u32 kShort = 5;
constexpr u32 kUInt = 6;
constexpr u32 kInt = 7;
constexpr u32 kULong = 8;
constexpr u32 kLong = 9;
constexpr u32 kFloat = 10;
constexpr u32 kDouble = 11;
constexpr u32 kName = 12;
constexpr u32 kString = 13;
constexpr u32 kEnum = 14;
constexpr u32 kStruct = 15;
constexpr u32 kClass = 16;           // one per class; never written
constexpr u32 kObjectReference = 17;
constexpr u32 kFixedArray = 18;      // count = type size / element size
constexpr u32 kCustomA = 19;         // 8 bytes, by the context's hooks
constexpr u32 kDynamicArray = 20;    // {element pointer, i32 count, i32 capacity}
constexpr u32 kCustomB = 21;         // 16 bytes, by the context's hooks
constexpr u32 kIndirection = 127;    // a pointer to a value of the element type

// Integer and Bool kinds honour bit fields.
constexpr bool IsInteger(u32 kind) { return kind >= kBool && kind <= kLong; }
}  // namespace ValueKind

// Container operations of a dynamic array type: kResize makes the container hold count
// elements; kStorage stores the element storage address into *out.
using ContainerOps = Delegate<void(u32 op, void* container, void** out, i32 count)>;
namespace ContainerOp {
constexpr u32 kStorage = 2;
constexpr u32 kResize = 6;
}  // namespace ContainerOp

// The container operations of the engine's Array<T> (the layout of a dynamic array
// value); other ops do nothing.
template <class T>
void ArrayContainerOps(u32 op, void* container, void** out, i32 count) {
    Array<T>* a = static_cast<Array<T>*>(container);
    if (op == ContainerOp::kResize)
        a->Resize(count);
    else if (op == ContainerOp::kStorage)
        *out = a->Data();
}

struct EnumItem {
    Name name;
    u64 value;
};

// How the reflection layer treats one kind of value. Owned by the TypeScope it was added
// to; the element link never owns (merged element records belong to the scope).
class TypeDescriptor {
public:
    // Type flags.
    static constexpr u32 kStrongReference = 1;  // kind 17: a strong slot
    static constexpr u32 kWeakReference = 2;    // kind 17: a weak slot; dead objects are written as null
    static constexpr u32 kPacked = 4;           // written without per-value headers (kind 15: nor names)

    TypeDescriptor() = default;
    ~TypeDescriptor();
    TypeDescriptor(const TypeDescriptor&) = delete;
    TypeDescriptor& operator=(const TypeDescriptor&) = delete;

    void Init(u32 kind, Name name, u64 size, u64 alignment);
    // A value type described by the scope's properties; takes ownership of the scope.
    void InitClass(TypeScope* scope, Name name, u32 kind, u32 flags);
    void AddEnumItem(Name item, u64 value);

    bool IsPacked() const { return (flags & kPacked) != 0; }

    Name name;
    Name nameSpace;
    u32 kind = 0;
    u32 flags = 0;
    u64 size = 0;
    u64 alignment = 0;
    TypeDescriptor* element = nullptr;
    Array<EnumItem> items;
    TypeScope* fieldScope = nullptr;
    ContainerOps containerOps;
    Name elementName;
};
