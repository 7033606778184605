#pragma once

#include "Core/Array.h"
#include "Core/HashMap.h"
#include "Core/Locks.h"
#include "Core/Name.h"

class ClassDescriptor;
class TypeScope;
namespace Core {
class Object;
}

// Every reflected class of the process and the root scope of the shared value types.
// Exists from Core start-up (Create) to shut-down (Destroy). Look-ups, additions and
// removals take the registry's mutex.
class ClassRegistry {
public:
    static void Create();
    // Deletes every class still registered, then the root scope.
    static void Destroy();
    static ClassRegistry* Get() { return s_registry; }

    static TypeScope* GetTypeScope();
    static ClassDescriptor* FindClass(Name name);
    // False for null or a name already registered (nothing changes then).
    static bool AddClass(ClassDescriptor* cls);
    // Keeps the order of the others; false when it was not registered.
    static bool RemoveClass(Name name);
    // By depth (fewest ancestors first), then by name text.
    static Array<ClassDescriptor*> AllClasses();
    static i32 ClassCount();
    // Null for an unknown class.
    static Core::Object* CreateInstance(Name className);

private:
    ClassRegistry();
    ~ClassRegistry();

    Mutex m_mutex{true};
    Array<ClassDescriptor*> m_classes;
    HashMap<Name, ClassDescriptor*> m_index;
    TypeScope* m_root = nullptr;

    static inline ClassRegistry* s_registry = nullptr;
};
