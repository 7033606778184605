/*
 * Maintains the two intrusive lists that GPU resources live in: the child list of a parent and the
 * list of a registry. The links sit inside RenderResource, so linking and unlinking need no
 * search. A dying resource runs ReleaseResource, which lets go of its children, leaves its parent
 * and then calls the registry's Remove, where the listeners hear of it. A registry that dies first
 * takes its list apart from the newest end. Neither list holds a reference by itself; only the
 * owned flag on a child stands for one.
 */
#include "Render/RenderResource.h"

#include "Core/Log.h"
#include "Core/Sort.h"

// ============================================================================
// RenderResource
// ============================================================================

RenderResource::~RenderResource() { ReleaseResource(); }

bool RenderResource::AttachChild(RenderResource* child, bool owned) {
    // The m_parent test keeps a child in one list at most; its single pair of sibling links could
    // not serve two.
    if (!child || child == this || child->m_parent)
        return false;
    child->m_parent = this;
    child->m_prevSibling = m_lastChild;
    child->m_nextSibling = nullptr;
    if (m_lastChild)
        m_lastChild->m_nextSibling = child;
    else
        m_firstChild = child;
    m_lastChild = child;
    if (owned) {
        // Flag and reference go together: code that clears the flag of an owned child must also
        // call Release once.
        child->m_flags |= kFlagOwned;
        child->AddRef();
    } else {
        child->m_flags &= u8(~kFlagOwned);
    }
    return true;
}

// The child must be in this list. Flag and reference count are not touched, so callers that drop
// an owned child read IsOwned first and release afterwards.
void RenderResource::Unlink(RenderResource* child) {
    if (child->m_prevSibling)
        child->m_prevSibling->m_nextSibling = child->m_nextSibling;
    else
        m_firstChild = child->m_nextSibling;
    if (child->m_nextSibling)
        child->m_nextSibling->m_prevSibling = child->m_prevSibling;
    else
        m_lastChild = child->m_prevSibling;
    child->m_prevSibling = nullptr;
    child->m_nextSibling = nullptr;
    child->m_parent = nullptr;
}

bool RenderResource::DetachChild(RenderResource* child) {
    if (!child || child->m_parent != this)
        return false;
    bool owned = child->IsOwned();
    child->m_flags &= u8(~kFlagOwned);
    Unlink(child);
    // Comes last because it can destroy the child; m_parent is null by then, so the child's own
    // ReleaseResource does not unlink it again.
    if (owned)
        child->Release();
    return true;
}

void RenderResource::ReleaseResource() {
    // Takes the head each time instead of following m_nextSibling, since Unlink clears that link
    // and Release may destroy the child.
    while (RenderResource* child = m_firstChild) {
        bool owned = child->IsOwned();
        child->m_flags &= u8(~kFlagOwned);
        Unlink(child);
        if (owned)
            child->Release();
    }
    if (m_parent) {
        // Leaving a parent that still holds this as owned cannot happen: an owned child
        // is held, so it dies only after its parent let go of it.
        m_flags &= u8(~kFlagOwned);
        m_parent->Unlink(this);
    }
    if (m_registry)
        m_registry->Remove(this);
    m_fileName.Clear();
}

// ============================================================================
// ResourceRegistry
// ============================================================================

ResourceRegistry::~ResourceRegistry() {
    if (m_count > 0)
        Log::PrintfLevel(Log::kLevelWarning, "Warning: %d resources still live, cleaning up", m_count);
    // Reads m_last afresh in each round: destroying one resource can release its owned children,
    // which then leave this list too.
    while (RenderResource* resource = m_last) {
        if (resource->StrongCount() == 0) {
            // Nobody holds it: destroying it releases it from the list.
            resource->AddRef();
            resource->Release();
            if (m_last == resource)
                Remove(resource);
        } else {
            Remove(resource);
            // Follows Remove, so the listeners run before the GPU object goes.
            resource->ReleaseGpuObject();
        }
    }
    // Not earlier, since each Remove above still calls the listeners.
    m_listeners.Destroy();
}

// Takes no reference: being registered does not keep a resource alive.
void ResourceRegistry::Add(RenderResource* resource) {
    if (!resource || resource->m_registry)
        return;
    resource->m_registry = this;
    resource->m_prev = m_last;
    resource->m_next = nullptr;
    if (m_last)
        m_last->m_next = resource;
    else
        m_first = resource;
    m_last = resource;
    ++m_count;
}

void ResourceRegistry::Remove(RenderResource* resource) {
    if (!resource || resource->m_registry != this)
        return;
    if (resource->m_prev)
        resource->m_prev->m_next = resource->m_next;
    else
        m_first = resource->m_next;
    if (resource->m_next)
        resource->m_next->m_prev = resource->m_prev;
    else
        m_last = resource->m_prev;
    resource->m_prev = nullptr;
    resource->m_next = nullptr;
    // Cleared before the listeners run, so a second Remove of the same resource returns at the
    // check above.
    resource->m_registry = nullptr;
    --m_count;
    // A listener may remove itself while it runs: walk by index over a stable count.
    for (i32 i = 0; i < m_listeners.Count(); ++i)
        m_listeners[i](resource);
}

bool ResourceRegistry::AddListener(const Listener& listener) {
    for (const Listener& l : m_listeners) {
        if (l == listener)
            return false;
    }
    m_listeners.PushBack(listener);
    return true;
}

bool ResourceRegistry::RemoveListener(const Listener& listener) {
    for (i32 i = 0; i < m_listeners.Count(); ++i) {
        if (m_listeners[i] == listener) {
            for (i32 j = i; j + 1 < m_listeners.Count(); ++j)
                m_listeners[j] = m_listeners[j + 1];
            m_listeners.Resize(m_listeners.Count() - 1);
            return true;
        }
    }
    return false;
}

u64 ResourceRegistry::GetTotalSizeInBytes() const {
    u64 total = 0;
    for (RenderResource* r = m_first; r; r = r->m_next)
        total += r->GetSizeInBytes();
    return total;
}

namespace {
struct DumpEntry {
    RenderResource* resource;
    u64 size;
    // Position in the registry list, taken before sorting, so a resource has the same number in
    // both orders.
    i32 number;
};
struct BySize {
    bool operator()(const DumpEntry& a, const DumpEntry& b) const { return a.size < b.size; }
};
}  // namespace

void ResourceRegistry::Dump(bool sortBySize) const {
    TempArray<DumpEntry> entries;
    entries.Reserve(m_count);
    i32 number = 0;
    for (RenderResource* r = m_first; r; r = r->m_next)
        entries.PushBack(DumpEntry{r, r->GetSizeInBytes(), number++});
    // The bounds are inclusive; an empty list passes 0 and -1.
    if (sortBySize)
        QuickSort(entries.Data(), 0, entries.Count() - 1, BySize());
    for (const DumpEntry& e : entries) {
        // The factor is 1 / 1048576: 6291456 bytes print as 6.00Mb.
        double megabytes = double(e.size) * 9.5367431640625e-7;
        String description = e.resource->Describe();
        const String& file = e.resource->GetFileName();
        if (file.IsEmpty())
            Log::Printf("resource %d (%s) %0.2lfMb %s", e.number, e.resource->GetKindName(), megabytes,
                        description.CStr());
        else
            Log::Printf("resource %d (%s) %0.2lfMb %s file: %s", e.number, e.resource->GetKindName(), megabytes,
                        description.CStr(), file.CStr());
    }
}
