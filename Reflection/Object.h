#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/HashMap.h"
#include "Core/Locks.h"
#include "Core/Name.h"
#include "Core/RefCounted.h"
#include "Reflection/ClassDescriptor.h"

class ParallelFor;
class SerializationContext;
class Stream;

namespace Core {

class Package;

// The root of reflected objects: reference counted (strong and weak), named, in a tree of
// parent and children (parents hold their children), in at most one package. Instances
// come from their class (ClassDescriptor::CreateInstance) and live in the object heap; the
// last strong release finalises an object (its class destroys it, keeping the memory while
// weak references remain). Children, names and name records are not synchronised: they
// belong to the thread that owns the tree, unless it holds the object's lock.
class Object {
public:
    // Flag bits.
    static constexpr u32 kDefaultInstance = 1;
    static constexpr u32 kNotIndexed = 8;  // written as a null index when referenced
    static constexpr u32 kModified = 0x10000000u;
    static constexpr u32 kClassMark = 0x40000000u;
    static constexpr u32 kMarked = 0x80000000u;
    // Applied after loading an object's properties (bit 30 is then restored).
    static constexpr u32 kLoadMask = 0xb7fcffffu;

    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual void MarkModified();
    virtual void AfterCreate() {}
    // Detaches the object from its parent and package name, destroys its children (last
    // first) and drops the reference that kept it alive for the duration.
    virtual void Destroy();
    virtual void BeforeDestroy() {}

    u32 AddRef() { return AtomicIncrement(&m_strong); }
    // At 0 the object is finalised.
    u32 Release();
    // Drops a strong reference without ever finalising.
    u32 ReleaseNoFinalise() { return AtomicDecrement(&m_strong); }
    u32 AddWeakRef() { return AtomicIncrement(&m_weak); }
    // At 0 with a dead object, the memory returns to the object heap.
    u32 ReleaseWeak();
    bool IsAlive() const { return __atomic_load_n(&m_strong, __ATOMIC_SEQ_CST) != 0; }
    bool IsDead() const { return !IsAlive(); }
    u32 StrongCount() const { return __atomic_load_n(&m_strong, __ATOMIC_SEQ_CST); }

    // False for null; true without change when already the parent.
    bool AddChild(Object* child);
    // False when the child's parent is another object.
    bool RemoveChild(Object* child);
    // False for Name 0 or when a descendant carries it; the object's own name is not
    // considered.
    bool IsNameFreeInSubtree(Name name) const;

    bool IsA(const ClassDescriptor* cls) const { return m_class->IsA(cls); }
    bool IsA(Name name) const { return m_class->IsA(name); }
    bool IsAnyOf(const Array<Name>& names) const { return m_class->IsAnyOf(names); }

    void SetPackageRecursive(Package* package);
    void ClearMarks();
    // Appends, with a strong reference each, every marked object of the subtree, parents
    // before children.
    void CollectMarked(Array<Object*>& out);
    // Drops null entries from the children arrays of the subtree.
    void Compact();

    void Lock() { m_lock.Lock(); }
    void Unlock() { m_lock.Unlock(); }

    ClassDescriptor* GetClass() const { return m_class; }
    Package* GetPackage() const { return m_package; }
    Object* GetParent() const { return m_parent; }
    const Array<Object*>& GetChildren() const { return m_children; }
    Array<Object*>& GetChildrenForLoading() { return m_children; }
    void SetParent(Object* parent) { m_parent = parent; }
    void SetPackage(Package* package) { m_package = package; }
    u32 GetFlags() const { return __atomic_load_n(&m_flags, __ATOMIC_SEQ_CST); }
    void SetFlags(u32 flags) { __atomic_store_n(&m_flags, flags, __ATOMIC_SEQ_CST); }
    Name GetName() const { return m_name; }
    void SetName(Name name) { m_name = name; }

    static u32 ModificationCount();
    // The calling thread's flags for new objects (1 while a default instance is made).
    static u32 NewObjectFlags();
    static void SetNewObjectFlags(u32 flags);
    // The count of instances of reflected classes alive in the object heap.
    static u32* LiveInstanceCounter();

    static ClassDescriptor* StaticClass();

protected:
    friend class ::ClassDescriptor;
    friend class ::TypeScope;
    friend void RegisterObjectClasses();
    friend void UnregisterObjectClasses();

    InstanceHook m_instanceHook = nullptr;
    u32 m_strong = 0;
    u32 m_weak = 1;
    ClassDescriptor* m_class = nullptr;
    Package* m_package = nullptr;
    Object* m_parent = nullptr;
    Array<Object*> m_children;
    u32 m_flags = 0;
    Name m_name;
    SpinLock m_lock;

private:
    void Finalise();
};

// Holds one strong reference to a reflected object.
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(Object* o) : m_object(o) {
        if (m_object)
            m_object->AddRef();
    }
    ObjectRef(const ObjectRef& o) : ObjectRef(o.m_object) {}
    ~ObjectRef() { Set(nullptr); }
    ObjectRef& operator=(const ObjectRef& o) {
        Set(o.m_object);
        return *this;
    }
    // Adds a reference to the new object, then releases the old one.
    void Set(Object* o) {
        if (o)
            o->AddRef();
        Object* old = m_object;
        m_object = o;
        if (old)
            old->Release();
    }
    Object* Get() const { return m_object; }

private:
    Object* m_object = nullptr;
};

// Holds one weak reference: only an object that is alive is stored.
class WeakObjectRef {
public:
    WeakObjectRef() = default;
    ~WeakObjectRef() { Set(nullptr); }
    WeakObjectRef(const WeakObjectRef&) = delete;
    WeakObjectRef& operator=(const WeakObjectRef&) = delete;
    void Set(Object* o) {
        if (o && o->IsAlive())
            o->AddWeakRef();
        else
            o = nullptr;
        Object* old = __atomic_exchange_n(&m_object, o, __ATOMIC_SEQ_CST);
        if (old)
            old->ReleaseWeak();
    }
    // Null once the object is dead.
    Object* Get() const { return m_object && m_object->IsAlive() ? m_object : nullptr; }

private:
    Object* m_object = nullptr;
};

// Hands out unique object names and owns a tree of top-level objects; the unit of a
// package file.
class Package : public Object {
public:
    struct NameRecord {
        u32 nextNumber = 1;
        Name base;
        Array<Name> released;
    };

    Package();
    ~Package() override;

    // An instance of the class, named uniquely after the class; appended to the top-level
    // objects unless detached. Null for an unknown class.
    Object* CreateObject(Name className, bool detached);
    // Base, then base followed by a number, reusing released names. A base whose text
    // already ends in a digit gets a '_' before the number, so that its names cannot be
    // those of a shorter base ("Item1" + 0 is "Item1_0", never "Item10").
    Name MakeUniqueName(Name base);
    bool ReleaseName(Name name);
    // The form with the parts of the name already split.
    bool ReleaseName(Name base, i32 number);
    // Takes a released name out of reuse.
    void ClaimName(Name name);

    // Package files (PackageFile.cpp). Save writes the header, the name records and the
    // tree of top-level objects with every object they reference; compressed, the payload
    // is one zlib stream, made in 32 KiB pieces on the runner's jobs (the global one when
    // null) when parallel is set. False on the first failed write; the output is then
    // partly written.
    static bool Save(Package* package, Stream& s, bool compress, bool parallel, ParallelFor* runner = nullptr);
    // Replaces the package's name, name records and top-level objects with the file's.
    // False on a bad magic, a short or forged file or a failed instance; what was read up
    // to the failure stays.
    static bool Load(Package* package, Stream& s);

    Delegate<void(SerializationContext*)> serializationHook;
    Array<NameRecord> nameRecords;
    HashMap<Name, u32> nameRecordIndex;
};

// Registers Core::Object (with the basic kinds in the root scope) and Core::Package;
// called by Core start-up after the registry exists. Unregistering removes them in
// reverse order.
void RegisterObjectClasses();
void UnregisterObjectClasses();

// Breadth-first walk over a subtree, queued in the thread's scratch storage.
class ObjectWalk {
public:
    explicit ObjectWalk(Object* root);
    // The next object, or null when the walk is over.
    Object* Next();

private:
    RingBuffer<Object*> m_queue;
};

}  // namespace Core
