#pragma once

#include "Core/Locks.h"
#include "Core/String.h"
#include "Core/Types.h"

class DynamicLibrary;

// The run-time OpenGL binding of the process. Nothing links against a GL library: Init
// opens "libGL.so" (then "libGL.so.1"), resolves the GLX entry points from it, makes a
// throw-away window and context on the default display and binds every GL entry point
// (the variables of Render/GL/GLFunctions.h and Render/GL/Platform/Glx/GLXFunctions.h) through that
// context. Whoever creates the real context makes it current and calls GetProcs again.
//
// Contract:
//  - Init is counted: only the first call works, later calls only count; each returns
//    whether the binding is in place. Any failure (library, a required GLX symbol, the
//    display, the visual, the probe context, a required GL entry point) is logged and
//    leaves every entry-point variable null and the library closed.
//  - Shutdown is counted the same way; the last one closes the library. The entry-point
//    variables keep their values (nothing may call them afterwards).
//  - GetProcs binds against the current context and returns false when a required entry
//    point is missing (all of them are still tried, and each missing one is logged).
//  - SetSwapInterval returns the driver's answer: false when no swap-interval function
//    exists or the driver refused the interval; the stored interval then stays as it was.
//  - The GLSL adaptation rewrites whole words outside comments, and only for contexts of
//    version 3.2 and later; a text with its own "#version" line is returned unchanged.
// Main thread only, like the context.
class OpenGLWrapper {
public:
    // The process-wide statics, constructed zeroed by a static initialiser in their slot
    // (Core/StaticInit.h): two reserved 16-byte records, the name of the library that is
    // loaded (empty while none is) and the lock word that serialises start-up and shut-down.
    struct Record {
        u64 words[2];
    };
    static_assert(sizeof(Record) == 16, "a loader record is 16 bytes");

    struct Statics {
        Record first{};
        Record second{};
        String libraryName;
        SpinLock lock;
    };

    static Statics& GetStatics();

    // ---- Start-up ----
    static bool Init();
    static void Shutdown();
    static bool IsLoaded();
    // Resets every entry point, loads the library into lib, resolves the GLX functions and
    // probes the display with a throw-away context. On failure everything is reset again.
    static bool LoadDriver(DynamicLibrary* lib);
    static bool GetProcs();
    // The driver's answer (glXGetProcAddress, wglGetProcAddress) for the name, then for
    // the name with "ARB" and with "EXT" appended, then the library's own symbol (on
    // Windows also under the suffixed names); null when none resolves (ProcLookup.h).
    static void* GetProcAddress(const char* name);
    // Every entry-point variable (GLX, GL, swap interval) null, the extension string freed.
    static void ResetProcs();
    // The window system's own entry points (GLX or WGL), forgotten by ResetProcs.
    static void ResetPlatformProcs();

    // ---- Extensions and swap interval ----
    // A whole blank-separated word of the extension string.
    static bool HasExtension(const char* name);
    static const char* GetExtensionString();
    static void FreeExtensionString();
    static bool HasAdaptiveVSync();
    // A negative interval asks for adaptive synchronisation and becomes its absolute value
    // unless a tear extension is listed.
    static bool SetSwapInterval(i32 interval);
    static bool IsVSyncOn();
    static i32 GetSwapInterval();
    static bool IsMultisampleAvailable();
    static void DisableMultisample();

    // ---- Context version and shader text ----
    static void SetVersion(i32 major, i32 minor);
    static void GetVersion(i32* major, i32* minor);
    static bool IsGL32();
    // Adapt the text in place when the version asks for it and return a copy of it.
    static String ConvertVertexShaderSource(String& source);
    static String ConvertFragmentShaderSource(String& source);
    // Kilobytes; both 0 and false without the memory-information extension.
    static bool GetGpuMemoryInfo(u32* total, u32* available);

    // ---- Where names come from ----
    // The three ways the loader reaches the system: opening the library, its symbols and
    // glXGetProcAddress. The default does just that; tests install their own to count or
    // refuse names (and may call the base to reach the real system).
    class Lookup {
    public:
        virtual ~Lookup() = default;
        virtual bool LoadLibrary(DynamicLibrary& lib, const char* name);
        virtual void* GetSymbol(DynamicLibrary& lib, const char* name);
        // The bound glXGetProcAddress; null while it is not bound.
        virtual void* GetGlxProc(const char* name);
    };
    // Null restores the default. The caller keeps the object alive while it is installed.
    static void SetLookup(Lookup* lookup);
};
