// The Windows bodies of DynamicLibrary. A bare name (a system library such as
// "opengl32.dll") is looked up in the system folder only: the program's folder and the
// working directory are never searched, so a planted library of that name is not loaded
// into a process that holds secrets. A name with a folder loads that file.
#include <windows.h>

#include "Core/DynamicLibrary.h"
#include "Core/Platform/Windows/SystemLibrary.h"
#include "Core/Platform/Windows/WideString.h"
#include "Core/Platform/WindowsRules.h"

HMODULE SystemLibrary::LoadFromSystemFolder(const String& name) {
    wchar_t folder[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH)
        return nullptr;
    String path = WindowsRules::SystemLibraryPath(WideString::ToUtf8(folder, i32(n)), name);
    if (path.IsEmpty())
        return nullptr;
    // The library's own folder first for what it needs in turn: that is the system folder.
    return LoadLibraryExW(WideString(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE SystemLibrary::Load(const String& name) {
    HMODULE h = LoadLibraryExW(WideString(name), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (h || !WindowsRules::RetryInSystemFolder(u32(GetLastError())))
        return h;
    return LoadFromSystemFolder(name);
}

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::Load(const String& name) {
    // A library held before is freed first, so that loading again does not leak it.
    Unload();
    bool bare = name.FindFirstOf(String("/\\:"), 0) < 0;
    HMODULE h = bare ? SystemLibrary::Load(name) : LoadLibraryExW(WideString(name), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
