/*
 * Wraps the system's dynamic loader around one stored handle: loading binds functions lazily,
 * lookup needs the handle, and it is cleared only once closing succeeds.
 */
#include "Core/DynamicLibrary.h"

#include <dlfcn.h>

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::Load(const String& name) {
    m_handle = dlopen(name.CStr(), RTLD_LAZY);
    return m_handle != nullptr;
}

void* DynamicLibrary::GetSymbol(const char* name) const {
    if (!m_handle || !name)
        return nullptr;
    return dlsym(m_handle, name);
}

bool DynamicLibrary::Unload() {
    if (!m_handle)
        return true;
    if (dlclose(m_handle) != 0)
        return false;
    m_handle = nullptr;
    return true;
}
