/*
 * Loads opengl32.dll, resolves the functions it exports, then opens a throw-away window and
 * context to ask the driver for everything else. LoadDriver runs the sequence: exports first,
 * because the probe calls them, then GetProcs while the probe's context is current, then the
 * multisample formats. The results live in the WGL pointers, WGL::multisampleFormats and the
 * loader's state, and outlast the probe. Once the library is loaded, a failing path goes through
 * Unbind, so a false result leaves no library open. SetSwapInterval and IsMultisampleAvailable
 * work later from those pointers, where null means the feature is absent.
 */
#include "Core/Core.h"
#include "Core/DynamicLibrary.h"
#include "Core/Log.h"
#include "Core/Clock.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/LoaderState.h"
#include "Render/GL/OpenGLWrapper.h"
#include "Render/GL/Platform/Wgl/WGLFunctions.h"
#include "Render/GL/Platform/WglRules.h"

// The Windows half of the loader: opengl32, the WGL entry points, the probe window and
// context with the multisample formats, the WGL extension string and the swap interval.

namespace WGL {
// Expands the header's lists a second time, so each extern declared there gets exactly one
// definition with the same type. The pointers start null and must be tested or resolved before a
// call.
#define TS_WGL_DEFINE(name, result, params) result(WINAPI* name) params = nullptr;
TS_WGL_FUNCTIONS(TS_WGL_DEFINE)
TS_WGL_EXTENSION_FUNCTIONS(TS_WGL_DEFINE)
#undef TS_WGL_DEFINE
int multisampleFormats[4] = {};
}  // namespace WGL

using GLLoader::Assign;
using GLLoader::CurrentLookup;
using GLLoader::GetState;

namespace {

constexpr const char* kLibraryName = "opengl32.dll";
constexpr const wchar_t* kDummyClass = L"gl_init_dummy_class";

// Walks the same lists as the definitions, so an entry added to a list is reset too. The formats
// return to 0, which stands for none.
void ResetWglProcs() {
#define TS_WGL_RESET(name, result, params) WGL::name = nullptr;
    TS_WGL_FUNCTIONS(TS_WGL_RESET)
    TS_WGL_EXTENSION_FUNCTIONS(TS_WGL_RESET)
#undef TS_WGL_RESET
    for (int& format : WGL::multisampleFormats)
        format = 0;
}

// Forgets every entry point and closes the library.
void Unbind(DynamicLibrary* lib) {
    // The pointers are cleared before Unload, because addresses taken from the library are dead
    // once it is gone.
    OpenGLWrapper::ResetProcs();
    GetState().loaded = nullptr;
    OpenGLWrapper::GetStatics().libraryName.Clear();
    lib->Unload();
}

// The throw-away window and context the extension functions are reached through. Every
// path out releases what was made, the window class included.
struct Probe {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // This and the handles below are set only once their step of Open has succeeded, so the
    // destructor can undo an Open that stopped half way.
    bool registered = false;
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
    bool current = false;

    bool Open() {
        WNDCLASSW wc = {};
        // CS_OWNDC gives the window a device context of its own, which keeps the pixel format set
        // on it.
        wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kDummyClass;
        // A failed registration does not end Open by itself. If the class exists already the
        // window can still be made, and the destructor then leaves that class registered.
        registered = RegisterClassW(&wc) != 0;
        // The style is 0, without WS_VISIBLE, so the window does not appear on screen.
        window = CreateWindowExW(0, kDummyClass, L"gl_init_dummy_window", 0, 0, 0, 10, 10, nullptr, nullptr,
                                 instance, nullptr);
        if (!window) {
            Log::Printf("Failed to create dummy window");
            return false;
        }
        dc = GetDC(window);
        PIXELFORMATDESCRIPTOR pfd = {};
        pfd.nSize = sizeof(pfd);
        pfd.nVersion = 1;
        pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        pfd.iPixelType = PFD_TYPE_RGBA;
        pfd.cColorBits = 32;
        pfd.cDepthBits = 16;
        Timer timer;
        timer.Start();
        // Without a device context the format stays 0, and the test below reports the failure.
        int format = dc ? ChoosePixelFormat(dc, &pfd) : 0;
        Log::Printf("GL driver startup (ChoosePixelFormat): %d msec", i32(timer.GetElapsed()));
        // The order is fixed: a context can be created only on a device context that has a pixel
        // format. Windows lets a window's format be set just once, which is why a separate window
        // is spent on this. The context is stored inside the condition, so the destructor sees it.
        if (!format || !SetPixelFormat(dc, format, &pfd) || !(context = WGL::wglCreateContext(dc))) {
            Log::Printf("Failed to create dummy gl context");
            return false;
        }
        timer.Restart();
        // wglGetProcAddress answers for the current context, so the extension lookups in
        // LoadDriver depend on this call.
        current = WGL::wglMakeCurrent(dc, context) != FALSE;
        Log::Printf("GL driver startup (wglMakeCurrent): %d msec", i32(timer.GetElapsed()));
        if (!current)
            Log::Printf("Failed to create dummy gl context");
        return current;
    }

    // Undoes Open backwards: the context stops being current before it is deleted, the device
    // context is released before its window goes, and the window goes before its class, which
    // cannot be unregistered while a window uses it.
    ~Probe() {
        if (current)
            WGL::wglMakeCurrent(nullptr, nullptr);
        if (context && !WGL::wglDeleteContext(context))
            Log::Printf("Warning: dummy context cleanup failed");
        if (dc)
            ReleaseDC(window, dc);
        bool cleaned = true;
        if (window)
            cleaned = DestroyWindow(window) != FALSE;
        // The call stands left of the && so that the class is unregistered even when destroying
        // the window failed.
        if (registered)
            cleaned = UnregisterClassW(kDummyClass, instance) != FALSE && cleaned;
        if (!cleaned)
            Log::Printf("Warning: dummy window cleanup failed");
    }
};

// Fills one slot per index: 0 is 2 samples without stencil, 1 is 4 without, 2 is 2 with 8 stencil
// bits, 3 is 4 with 8. The caller must have checked IsMultisampleAvailable, since
// wglChoosePixelFormatARB is called without a null test.
void FindMultisampleFormats(HDC dc) {
    for (int i = 0; i < WglRules::kMultisampleFormats; ++i) {
        // Name and value pairs, ended by a single 0.
        const int attributes[] = {WGL::kDrawToWindow, 1,
                                  WGL::kSupportOpenGL, 1,
                                  WGL::kAcceleration, WGL::kFullAcceleration,
                                  WGL::kColorBits, 24,
                                  WGL::kDepthBits, 24,
                                  WGL::kStencilBits, WglRules::MultisampleStencilBits(i),
                                  WGL::kDoubleBuffer, 1,
                                  WGL::kSampleBuffers, 1,
                                  WGL::kSamples, WglRules::MultisampleSamples(i),
                                  0};
        int format = 0;
        UINT count = 0;
        // The call can succeed with no match, so the count is tested too; otherwise the slot keeps
        // its 0.
        if (WGL::wglChoosePixelFormatARB(dc, attributes, nullptr, 1, &format, &count) && count > 0)
            WGL::multisampleFormats[i] = format;
    }
}

}  // namespace

bool OpenGLWrapper::Lookup::LoadLibrary(DynamicLibrary& lib, const char* name) { return lib.Load(String(name)); }

void* OpenGLWrapper::Lookup::GetSymbol(DynamicLibrary& lib, const char* name) { return lib.GetSymbol(name); }

// opengl32 exports the GL 1.1 functions, some under suffixed names.
const ProcLookup::Sources GLLoader::kPlatformSources = ProcLookup::kWglNames;

// wglGetProcAddress; its sentinel answers (1, 2, 3, -1) are no functions.
void* OpenGLWrapper::Lookup::GetGlxProc(const char* name) {
    // Null until LoadDriver has taken wglGetProcAddress from the library's exports.
    if (!WGL::wglGetProcAddress)
        return nullptr;
    void* address = reinterpret_cast<void*>(WGL::wglGetProcAddress(name));
    return WglRules::IsUsableProc(address) ? address : nullptr;
}

// ============================================================================
// Start-up and shut-down
// ============================================================================

void OpenGLWrapper::ResetPlatformProcs() { ResetWglProcs(); }

// True only when the probe opened and GetProcs bound its functions. The caller's library object
// stays loaded on success and is recorded in the state.
bool OpenGLWrapper::LoadDriver(DynamicLibrary* lib) {
    ResetProcs();
    Lookup& lookup = CurrentLookup();
    if (!lookup.LoadLibrary(*lib, kLibraryName)) {
        Log::Printf("Failed to load opengl library (opengl32.dll)");
        return false;
    }
    GetState().loaded = lib;
    GetStatics().libraryName = kLibraryName;

// Every function fetched this way is required: the first one missing unbinds everything and
// returns from LoadDriver. The name serves both as the pointer and, turned into a string, as the
// export looked up.
#define TS_WGL_SYMBOL(space, name)                                \
    {                                                             \
        void* address = lookup.GetSymbol(*lib, #name);            \
        if (!address) {                                           \
            Log::Printf("Failed to get function for %s", #name);  \
            Unbind(lib);                                          \
            return false;                                         \
        }                                                         \
        Assign(space::name, address);                             \
    }
    TS_WGL_SYMBOL(WGL, wglCreateContext)
    TS_WGL_SYMBOL(WGL, wglDeleteContext)
    TS_WGL_SYMBOL(WGL, wglMakeCurrent)
    TS_WGL_SYMBOL(WGL, wglShareLists)
    TS_WGL_SYMBOL(WGL, wglGetProcAddress)
    TS_WGL_SYMBOL(WGL, wglGetCurrentDC)
    TS_WGL_SYMBOL(GL, glGetString)
    TS_WGL_SYMBOL(GL, glGetError)
#undef TS_WGL_SYMBOL

    bool bound = false;
    {
        // The inner block ends the probe's life before Unbind can run. Its destructor still calls
        // wglMakeCurrent and wglDeleteContext, which Unbind clears.
        Probe probe;
        if (!probe.Open()) {
            // The probe's destructor releases the window and its class.
        } else {
            Assign(WGL::wglCreateContextAttribsARB, GLLoader::GetDriverProc("wglCreateContextAttribsARB"));
            if (!WGL::wglCreateContextAttribsARB)
                Assign(WGL::wglCreateContextAttribsARB, GLLoader::GetDriverProc("wglCreateContextAttribs"));
            // Must precede the checks below: it builds the extension string and resolves
            // wglChoosePixelFormatARB. A missing ES2 extension is only a warning.
            bound = GetProcs();
            if (!HasExtension("GL_ARB_ES2_compatibility"))
                Log::Printf("Warning: ES2 compatibility extension not found");
            if (IsMultisampleAvailable())
                FindMultisampleFormats(probe.dc);
        }
    }
    // Covers both a probe that did not open and functions that GetProcs could not bind.
    if (!bound) {
        Unbind(lib);
        return false;
    }
    return true;
}

// ============================================================================
// Binding against the current context
// ============================================================================

bool OpenGLWrapper::GetProcs() {
    // The WGL extensions come from the driver alone, each under its own name and type
    // (ProcLookup.h): the EXT form of the extension string takes no device context.
    Assign(WGL::wglGetExtensionsStringARB, GLLoader::GetDriverProc("wglGetExtensionsStringARB"));
    Assign(WGL::wglGetExtensionsStringEXT, GLLoader::GetDriverProc("wglGetExtensionsStringEXT"));
    HDC dc = WGL::wglGetCurrentDC ? WGL::wglGetCurrentDC() : nullptr;
    // The ARB form is used only with a current device context; failing that the EXT form is tried,
    // and with neither the string is null.
    const char* wglExtensions = WGL::wglGetExtensionsStringARB && dc ? WGL::wglGetExtensionsStringARB(dc)
                                : WGL::wglGetExtensionsStringEXT ? WGL::wglGetExtensionsStringEXT()
                                                                 : nullptr;
    // Core contexts list their extensions one at a time through glGetStringi, so it is bound
    // before the extension string is built.
    Assign(GL::glGetStringi, GetProcAddress("glGetStringi"));
    // A null WGL string is an empty one; the two lists are joined with a blank.
    GLLoader::BuildExtensionString(wglExtensions);

    Assign(WGL::wglSwapIntervalEXT, GLLoader::GetDriverProc("wglSwapIntervalEXT"));
    Assign(WGL::wglGetSwapIntervalEXT, GLLoader::GetDriverProc("wglGetSwapIntervalEXT"));
    // Without it no multisample format is looked for (IsMultisampleAvailable).
    Assign(WGL::wglChoosePixelFormatARB, GLLoader::GetDriverProc("wglChoosePixelFormatARB"));
    // The WGL extensions are optional: a missing one does not change the result, which comes from
    // BindContextProcs alone.
    if (!WGL::wglSwapIntervalEXT)
        Log::Printf("VSync control not available");
    return GLLoader::BindContextProcs();
}

// ============================================================================
// Swap interval and multisampling
// ============================================================================

bool OpenGLWrapper::SetSwapInterval(i32 interval) {
    if (!WGL::wglSwapIntervalEXT)
        return false;
    // Without the tear extension -1 becomes 1, plain synchronisation; with it -1 is passed on. The
    // state records this adjusted value, and only when the driver accepted it.
    interval = WglRules::SwapIntervalFor(interval, HasExtension("WGL_EXT_swap_control_tear"));
    bool accepted = WGL::wglSwapIntervalEXT(interval) != FALSE;
    if (accepted)
        GetState().swapInterval = interval;
    return accepted;
}

// Needs the loader's own multisample flag, the function and the listed extension together.
// LoadDriver relies on this as the guard for FindMultisampleFormats.
bool OpenGLWrapper::IsMultisampleAvailable() {
    return GetState().multisample && WGL::wglChoosePixelFormatARB && HasExtension("WGL_ARB_multisample");
}
