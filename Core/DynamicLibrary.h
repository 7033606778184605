#pragma once

#include "Core/RefCounted.h"
#include "Core/String.h"

// A shared library of the operating system, loaded by name at run time. Nothing is
// logged: a failed load or a missing symbol comes back as false or null and the caller
// decides. The handle is closed when the object dies.
class DynamicLibrary : public RefCounted {
public:
    DynamicLibrary() = default;
    // Loads the name at once; IsLoaded tells whether it worked.
    explicit DynamicLibrary(const String& name) { Load(name); }
    ~DynamicLibrary() override;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Lazy binding. True when the library was found. On Windows a library held before is
    // freed first; on Linux it is not closed (it stays open for the rest of the process).
    bool Load(const String& name);
    // Null when nothing is loaded (the OS is not asked) or the symbol is missing.
    void* GetSymbol(const char* name) const;
    // True when nothing is loaded; otherwise closes the library and clears the handle, and
    // keeps the handle and returns false when closing fails.
    bool Unload();
    bool IsLoaded() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};
