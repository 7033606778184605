// The Windows bodies of DynamicLibrary. A bare name (a system library such as
// "opengl32.dll") is looked up in the system folder only: the program's folder and the
// working directory are never searched, so a planted library of that name is not loaded
// into a process that holds secrets. A name with a folder loads that file.
#include <windows.h>

#include "Core/DynamicLibrary.h"
#include "Core/Platform/Windows/WideString.h"

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::Load(const String& name) {
    bool bare = name.FindFirstOf(String("/\\:"), 0) < 0;
    WideString wide(name);
    HMODULE h = bare ? LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                     : LoadLibraryExW(wide, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    m_handle = reinterpret_cast<void*>(h);
    return m_handle != nullptr;
}

void* DynamicLibrary::GetSymbol(const char* name) const {
    if (!m_handle || !name)
        return nullptr;
    FARPROC p = GetProcAddress(static_cast<HMODULE>(m_handle), name);
    void* symbol;
    static_assert(sizeof(symbol) == sizeof(p), "function and data pointers");
    memcpy(&symbol, &p, sizeof(symbol));
    return symbol;
}

bool DynamicLibrary::Unload() {
    if (!m_handle)
        return true;
    if (!FreeLibrary(static_cast<HMODULE>(m_handle)))
        return false;
    m_handle = nullptr;
    return true;
}
