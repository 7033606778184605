#pragma once

// State and helpers shared by the two halves of the GL loader: the portable binding of
// GL entry points (OpenGLWrapper.cpp) and the window system's side that opens the library
// and probes the display (Platform/Glx, Platform/Wgl). Not for other sources.

#include "Core/DynamicLibrary.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Render/GL/OpenGLWrapper.h"
#include "Render/GL/ProcLookup.h"

namespace GLLoader {

struct State {
    u32 count = 0;
    // Created by Init and owned by the module; `loaded` is set while a library is bound
    // and serves the symbol fallback of GetProcAddress.
    DynamicLibrary* library = nullptr;
    DynamicLibrary* loaded = nullptr;
    String extensions;
    i32 swapInterval = 0;
    bool multisample = true;
    i32 major = 2;
    i32 minor = 1;
    // -1 until the first memory query, then whether the extension is listed.
    i32 memoryInfo = -1;
    OpenGLWrapper::Lookup* lookup = nullptr;
};

State& GetState();
OpenGLWrapper::Lookup& CurrentLookup();

// Reads the GL extension list of the current context into the state's string (replacing
// it), then appends a blank and glxExtensions when that is not empty.
void BuildExtensionString(const char* glxExtensions);
// Binds the required table (logging each missing name) and the optional entry points,
// then installs the module's own replacements; false when a required one is missing.
bool BindContextProcs();
// Every GL entry-point variable null.
void ResetGLProcs();

// Where OpenGLWrapper::GetProcAddress looks on this system (Render/GL/ProcLookup.h); each
// platform side defines it.
extern const ProcLookup::Sources kPlatformSources;
// The driver's answer for the exact name and nothing else: a window system's extension
// functions.
void* GetDriverProc(const char* name);

// Converts a resolved address into a typed entry-point variable.
template <class F>
inline void Assign(F& slot, void* address) {
    slot = reinterpret_cast<F>(address);
}

}  // namespace GLLoader
