#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/HashMap.h"
#include "Core/Locks.h"
#include "Core/Name.h"
#include "Reflection/TypeScope.h"

namespace Core {
class Object;
}

// Takes over the final release of an instance of a class that sets it.
using InstanceHook = void (*)(Core::Object* object);

// A TypeScope that also describes a class of reflected objects: how to construct and
// destroy instances, its base class and its ancestry for is-a tests. Registered with the
// ClassRegistry, which deletes it at shut-down; deleting a class that is not registered
// is fatal.
class ClassDescriptor : public TypeScope {
public:
    using Constructor = Delegate<void(void* memory)>;
    using Destructor = Delegate<void(Core::Object* object)>;
    // Instance-flag bit 30: the class mark that loading keeps.
    static constexpr u32 kClassMark = 0x40000000u;

    // The base class is looked up in the registry now; a base registered later is not
    // linked.
    ClassDescriptor(const char* name, const char* baseName, u64 size, u64 alignment, u32 classFlags);
    ~ClassDescriptor() override;

    bool IsA(const ClassDescriptor* other) const { return other && IsA(other->fullName); }
    bool IsA(Name name) const;
    bool IsAnyOf(const Array<Name>& names) const;

    void SetInstanceHook(InstanceHook hook) { m_instanceHook = hook; }
    void SetInstanceFlags(u32 flags) { m_instanceFlags = flags; }
    bool HasClassMark() const { return (m_instanceFlags & kClassMark) != 0; }

    // Memory from the object heap, constructed, with the hook and instance flags set;
    // null when the heap has no memory.
    Core::Object* AllocateInstance();
    // AllocateInstance, then the object's after-create operation.
    Core::Object* CreateInstance();
    // Before-destroy, then the destructor delegate; the memory goes back unless kept.
    void DestroyInstance(Core::Object* object, bool keepMemory);
    static void ReleaseInstanceMemory(Core::Object* object);

    // The instance that holds the class's default values (flag kDefaultInstance), made on
    // first request under the class's mutex without the after-create operation; destroyed
    // with the class. Null when the object heap has no memory.
    Core::Object* GetDefaultInstance();

    // Kind 16, created on first request.
    TypeDescriptor* GetClassType();

    void SetAnnotation(u64 value, const String& text);
    void GetAnnotation(u64* value, String* text) const;

    // Address of the field a dotted path names, and its type; null for an empty path, a
    // null object or an unknown component. Pointers of kind-127 fields are followed.
    void* ResolvePath(Core::Object* object, Name path, TypeDescriptor** type);

    u64 MemoryEstimate() const;

    ClassDescriptor* GetBaseClass() const { return m_baseClass; }
    Name GetNamespace() const { return nameSpace; }
    const Array<Name>& GetAncestorNames() const { return m_ancestors; }

    Constructor constructor;
    Destructor destructor;
    Name nameSpace;
    Name fullName;
    Name baseNameSpace;
    Name baseFullName;

private:
    struct Annotation {
        u64 value;
        String text;
    };

    ClassDescriptor* m_baseClass = nullptr;
    InstanceHook m_instanceHook = nullptr;
    StackArray<Name, 16> m_ancestors;
    u32 m_instanceFlags = 0;
    [[maybe_unused]] u32 m_classFlags = 0;  // stored for the class, read by nothing yet
    TypeDescriptor* m_classType = nullptr;
    Mutex m_defaultMutex{true};
    Core::Object* m_defaultInstance = nullptr;
    SpinMutex m_pathLock;
    HashMap<Name, Array<Name>> m_pathCache;
    Annotation* m_annotation = nullptr;
};
