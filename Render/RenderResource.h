#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

class ResourceRegistry;

// A GPU object of the renderer (shader, program, texture, buffer, frame or render
// buffer): reference counted, with a kind name, an optional source file name and a size
// in bytes, a list of child resources, and a place in the registry of the device that
// made it while it lives.
//
// Children: a child has at most one parent. An owned child is held by its parent (one
// strong reference), so it dies with the parent unless someone else still holds it; a
// child that is not owned is only linked.
//
// Release (the first step of every kind's destructor, so that the registry's listeners
// unbind the object before the kind deletes its GL name): owned children are released and
// the others unlinked, the resource leaves its parent, then leaves the registry, which
// calls the listeners with it.
class RenderResource : public RefCounted {
public:
    static constexpr u8 kFlagOwned = 1;

    explicit RenderResource(const char* kindName) : m_kindName(kindName) {}
    ~RenderResource() override;
    RenderResource(const RenderResource&) = delete;
    RenderResource& operator=(const RenderResource&) = delete;

    // Appends the child at the end of the list. False for null, for itself, or for a
    // child that already has a parent.
    virtual bool AttachChild(RenderResource* child, bool owned);
    // Unlinks the child; an owned one is released. False when it is not a child of this.
    virtual bool DetachChild(RenderResource* child);
    virtual u64 GetSizeInBytes() const { return m_sizeInBytes; }
    virtual String Describe() const { return String(); }
    // The registry is going away while the resource is still held: the GPU object is
    // deleted now (the context is still current) and the object lives on without one.
    virtual void ReleaseGpuObject() {}

    const char* GetKindName() const { return m_kindName; }
    void SetKindName(const char* name) { m_kindName = name; }
    void SetFileName(const String& name) { m_fileName = name; }
    const String& GetFileName() const { return m_fileName; }
    void SetSizeInBytes(u64 size) { m_sizeInBytes = size; }
    bool IsOwned() const { return (m_flags & kFlagOwned) != 0; }

    ResourceRegistry* GetRegistry() const { return m_registry; }
    RenderResource* GetParent() const { return m_parent; }
    RenderResource* GetFirstChild() const { return m_firstChild; }
    RenderResource* GetNextSibling() const { return m_nextSibling; }
    RenderResource* GetNextInRegistry() const { return m_next; }

protected:
    // Children, parent and registry, in that order; safe to run twice.
    void ReleaseResource();

private:
    friend class ResourceRegistry;

    void Unlink(RenderResource* child);

    ResourceRegistry* m_registry = nullptr;
    RenderResource* m_prev = nullptr;
    RenderResource* m_next = nullptr;
    RenderResource* m_parent = nullptr;
    RenderResource* m_firstChild = nullptr;
    RenderResource* m_lastChild = nullptr;
    RenderResource* m_prevSibling = nullptr;
    RenderResource* m_nextSibling = nullptr;
    const char* m_kindName;
    String m_fileName;
    u64 m_sizeInBytes = 0;
    u8 m_flags = 0;
};

// The list of live resources of one device, in registration order, with the listeners
// that are told about every resource that leaves it. Main thread only.
//
// When the registry dies with resources still registered it logs "Warning: %d resources
// still live, cleaning up" and goes through them newest first: one that nobody holds is
// destroyed; one that is still held loses its GPU object (ReleaseGpuObject) and its place
// in the registry, and lives on until its holders release it.
class ResourceRegistry : public RefCounted {
public:
    using Listener = Delegate<void(RenderResource*)>;

    ResourceRegistry() = default;
    ~ResourceRegistry() override;
    ResourceRegistry(const ResourceRegistry&) = delete;
    ResourceRegistry& operator=(const ResourceRegistry&) = delete;

    // Appends the resource (which must not be registered anywhere).
    void Add(RenderResource* resource);
    // Unlinks it, then calls every listener with it in registration order.
    void Remove(RenderResource* resource);
    // False when an equal delegate (same target and method) is already there.
    bool AddListener(const Listener& listener);
    // Removes the first equal one, keeping the order of the rest; false when none.
    bool RemoveListener(const Listener& listener);

    i32 GetCount() const { return m_count; }
    u64 GetTotalSizeInBytes() const;
    RenderResource* GetFirst() const { return m_first; }
    // One log line per live resource, numbered by list position; with sortBySize,
    // smallest first.
    void Dump(bool sortBySize) const;

private:
    RenderResource* m_first = nullptr;
    RenderResource* m_last = nullptr;
    i32 m_count = 0;
    Array<Listener> m_listeners;
};
