/*
 * Keeps the process-wide set of class descriptors in two forms under one mutex: a hash index for
 * look-up by full name and a list in order of registration. AddClass and RemoveClass change both
 * together. The static methods work on one shared registry and return null, false, zero or an
 * empty list while it does not exist. Descriptors are deleted from the newest back, and each one's
 * destructor calls RemoveClass.
 */
#include "Reflection/ClassRegistry.h"

#include "Core/Sort.h"
#include "Reflection/ClassDescriptor.h"
#include "Reflection/Object.h"

ClassRegistry::ClassRegistry() { m_root = new TypeScope(Name(), nullptr, 0, 0, nullptr); }

ClassRegistry::~ClassRegistry() { delete m_root; }

void ClassRegistry::Create() {
    if (!s_registry)
        s_registry = new ClassRegistry();
}

void ClassRegistry::Destroy() {
    ClassRegistry* r = s_registry;
    if (!r)
        return;
    // Each deletion removes the class from the registry; derived classes go first.
    while (true) {
        ClassDescriptor* last = nullptr;
        {
            // The lock covers only the choice of the class. A base has to be registered before a
            // derived class can link to it, so the last entry is not the base of another one in
            // the list.
            MutexLock lock(&r->m_mutex);
            if (r->m_classes.Count() > 0)
                last = r->m_classes[r->m_classes.Count() - 1];
        }
        if (!last)
            break;
        delete last;
    }
    // Cleared only after the loop: the ClassDescriptor destructor needs RemoveClass to succeed and
    // ends in a fatal error otherwise.
    s_registry = nullptr;
    delete r;
}

TypeScope* ClassRegistry::GetTypeScope() { return s_registry ? s_registry->m_root : nullptr; }

ClassDescriptor* ClassRegistry::FindClass(Name name) {
    ClassRegistry* r = s_registry;
    if (!r)
        return nullptr;
    MutexLock lock(&r->m_mutex);
    i32 i = r->m_index.Find(name);
    return i >= 0 ? r->m_index.ValueAt(i) : nullptr;
}

bool ClassRegistry::AddClass(ClassDescriptor* cls) {
    ClassRegistry* r = s_registry;
    if (!r || !cls)
        return false;
    MutexLock lock(&r->m_mutex);
    HashInsertResult ins = r->m_index.FindOrInsert(cls->fullName);
    // The existing entry keeps its descriptor, and the rejected one still belongs to the caller.
    if (!ins.inserted)
        return false;
    r->m_index.ValueAt(ins.index) = cls;
    r->m_classes.PushBack(cls);
    return true;
}

bool ClassRegistry::RemoveClass(Name name) {
    ClassRegistry* r = s_registry;
    if (!r)
        return false;
    MutexLock lock(&r->m_mutex);
    i32 i = r->m_index.Find(name);
    if (i < 0)
        return false;
    ClassDescriptor* cls = r->m_index.ValueAt(i);
    r->m_index.Remove(name);
    Array<ClassDescriptor*>& list = r->m_classes;
    for (i32 k = 0; k < list.Count(); ++k) {
        if (list[k] == cls) {
            // Later entries move down by one instead of the last filling the gap, because Destroy
            // relies on the order of registration.
            for (i32 m = k + 1; m < list.Count(); ++m)
                list[m - 1] = list[m];
            list.Resize(list.Count() - 1);
            break;
        }
    }
    return true;
}

namespace {
// Counts the class itself: Core::Object has depth 1 and Core::Package, derived from it, 2.
i32 Depth(const ClassDescriptor* c) {
    i32 d = 0;
    for (; c; c = c->GetBaseClass())
        ++d;
    return d;
}
}  // namespace

Array<ClassDescriptor*> ClassRegistry::AllClasses() {
    Array<ClassDescriptor*> out;
    ClassRegistry* r = s_registry;
    if (!r)
        return out;
    {
        // Only the copy is made under the lock. The sort follows the descriptors' base pointers
        // afterwards, so the classes must stay registered until it is done.
        MutexLock lock(&r->m_mutex);
        out = r->m_classes;
    }
    // Insertion sort: class lists are short and registration order is nearly sorted.
    for (i32 i = 1; i < out.Count(); ++i) {
        ClassDescriptor* c = out[i];
        i32 dc = Depth(c);
        String nc = c->fullName.ToString();
        i32 j = i;
        while (j > 0) {
            ClassDescriptor* p = out[j - 1];
            i32 dp = Depth(p);
            // Stops behind a shallower class, or one of equal depth whose name does not sort after
            // this one.
            if (dp < dc || (dp == dc && !nc.Less(p->fullName.ToString())))
                break;
            out[j] = p;
            --j;
        }
        out[j] = c;
    }
    return out;
}

i32 ClassRegistry::ClassCount() {
    ClassRegistry* r = s_registry;
    if (!r)
        return 0;
    MutexLock lock(&r->m_mutex);
    return r->m_classes.Count();
}

// Also null when the object heap has no memory.
Core::Object* ClassRegistry::CreateInstance(Name className) {
    ClassDescriptor* cls = FindClass(className);
    return cls ? cls->CreateInstance() : nullptr;
}
