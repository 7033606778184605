/*
 * Opens libGL, tries out a context on the default display and binds the entry points through it.
 * LoadDriver works in a fixed order: the library, the GLX symbols, a throw-away window and
 * context, then GetProcs while that context is current. GetProcs can be called again once another
 * context is current; it refreshes the extension string, the GL pointers and the swap function
 * that SetSwapInterval uses. Once the library is open, a failure goes through Unbind, which takes
 * all of this back.
 */
#include "Core/Core.h"
#include "Core/DynamicLibrary.h"
#include "Core/Log.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/Platform/Glx/GLXFunctions.h"
#include "Render/GL/LoaderState.h"
#include "Render/GL/OpenGLWrapper.h"

// The X11 half of the loader: the library, the GLX entry points, the probe window and
// context, the GLX extension string and the swap interval.

namespace GLX {
#define TS_GLX_DEFINE(name, result, params) result(*name) params = nullptr;
TS_GLX_FUNCTIONS(TS_GLX_DEFINE)
TS_GLX_SWAP_FUNCTIONS(TS_GLX_DEFINE)
#undef TS_GLX_DEFINE
}  // namespace GLX

using GLLoader::Assign;
using GLLoader::CurrentLookup;
using GLLoader::GetState;

namespace {

void ResetGlxProcs() {
#define TS_GLX_RESET(name, result, params) GLX::name = nullptr;
    TS_GLX_FUNCTIONS(TS_GLX_RESET)
    TS_GLX_SWAP_FUNCTIONS(TS_GLX_RESET)
#undef TS_GLX_RESET
}

// The GLX extensions of the default screen, through a connection of its own; empty when
// the display cannot be opened.
String QueryGlxExtensions() {
    // LoadDriver treats this symbol as optional, so it may be null; GetProcs then carries on with
    // an empty string and the GL names alone.
    if (!GLX::glXQueryExtensionsString)
        return String();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return String();
    String text(GLX::glXQueryExtensionsString(display, DefaultScreen(display)));
    XCloseDisplay(display);
    return text;
}

// Forgets every entry point and closes the library.
void Unbind(DynamicLibrary* lib) {
    // The pointers are cleared first and the library is unloaded last, so that no entry-point
    // variable is left holding an address inside an unloaded library.
    OpenGLWrapper::ResetProcs();
    GetState().loaded = nullptr;
    OpenGLWrapper::GetStatics().libraryName.Clear();
    lib->Unload();
}

}  // namespace

bool OpenGLWrapper::Lookup::LoadLibrary(DynamicLibrary& lib, const char* name) { return lib.Load(String(name)); }

void* OpenGLWrapper::Lookup::GetSymbol(DynamicLibrary& lib, const char* name) { return lib.GetSymbol(name); }

// libGL exports its entry points under their own names only.
const ProcLookup::Sources GLLoader::kPlatformSources = ProcLookup::kGlxNames;

void* OpenGLWrapper::Lookup::GetGlxProc(const char* name) {
    // Until LoadDriver has bound glXGetProcAddress from the library's symbols, a driver lookup has
    // to answer null rather than call through a null pointer.
    if (!GLX::glXGetProcAddress)
        return nullptr;
    return reinterpret_cast<void*>(GLX::glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)));
}

// ============================================================================
// Start-up and shut-down
// ============================================================================

void OpenGLWrapper::ResetPlatformProcs() { ResetGlxProcs(); }

bool OpenGLWrapper::LoadDriver(DynamicLibrary* lib) {
    // Starts from null pointers, so when neither library name opens, the function can return at
    // once with nothing to undo.
    ResetProcs();
    Lookup& lookup = CurrentLookup();
    const char* libraryName = "libGL.so";
    if (!lookup.LoadLibrary(*lib, libraryName)) {
        libraryName = "libGL.so.1";
        if (!lookup.LoadLibrary(*lib, libraryName)) {
            Log::Printf("Failed to load opengl library (libGL.so)");
            return false;
        }
    }
    GetState().loaded = lib;
    GetStatics().libraryName = libraryName;

    // Resolved with the library's own lookup, in this order.
#define TS_GLX_SYMBOL(name, required)                               \
    {                                                               \
        void* address = lookup.GetSymbol(*lib, #name);              \
        if (!address && required) {                                 \
            Log::Printf("Failed to get function for %s", #name);    \
            Unbind(lib);                                            \
            return false;                                           \
        }                                                           \
        Assign(name, address);                                      \
    }
    using namespace GLX;
    using GL::glGetError;
    using GL::glGetString;
    // A missing required symbol returns from LoadDriver inside the macro; no window or context
    // exists yet, so Unbind is all the cleanup needed. glGetString and glGetError are taken here
    // because GetProcs reads the extension string before it binds the GL lists.
    TS_GLX_SYMBOL(glXGetProcAddress, true)
    TS_GLX_SYMBOL(glXChooseVisual, true)
    TS_GLX_SYMBOL(glXCreateContext, true)
    TS_GLX_SYMBOL(glXCreateContextAttribsARB, false)
    TS_GLX_SYMBOL(glXMakeCurrent, true)
    TS_GLX_SYMBOL(glXDestroyContext, true)
    TS_GLX_SYMBOL(glXSwapBuffers, true)
    TS_GLX_SYMBOL(glXGetCurrentDisplay, false)
    TS_GLX_SYMBOL(glXGetCurrentDrawable, false)
    TS_GLX_SYMBOL(glXChooseFBConfig, false)
    TS_GLX_SYMBOL(glXGetVisualFromFBConfig, false)
    TS_GLX_SYMBOL(glXQueryExtensionsString, false)
    TS_GLX_SYMBOL(glGetString, true)
    TS_GLX_SYMBOL(glGetError, true)
#undef TS_GLX_SYMBOL

    // The probe: a throw-away unmapped window and context, so that entry points and the
    // extension string can be read.
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        Log::Printf("Failed to open display");
        Unbind(lib);
        return false;
    }
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 64, 1, 0, 0);
    // The size attributes are each followed by a minimum, here 1; kRgba and kDoubleBuffer stand
    // alone, and the 0 ends the list.
    int attributes[] = {GLXConst::kRgba,      GLXConst::kDoubleBuffer, GLXConst::kRedSize, 1, GLXConst::kGreenSize, 1,
                        GLXConst::kBlueSize, 1,                       0};
    XVisualInfo* visual = glXChooseVisual(display, screen, attributes);
    if (!visual) {
        Log::Printf("Failed to choose visual");
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        Unbind(lib);
        return false;
    }
    GLXContext context = glXCreateContext(display, visual, nullptr, True);
    if (!context) {
        Log::Printf("Failed to create GL context");
        XDestroyWindow(display, window);
        XFree(visual);
        XCloseDisplay(display);
        Unbind(lib);
        return false;
    }
    if (!glXMakeCurrent(display, window, context)) {
        Log::Printf("Failed to activate GL context");
        // Unbind has to stay last in this cleanup: it sets glXDestroyContext to null and unloads
        // the library that the call runs in.
        glXDestroyContext(display, context);
        XDestroyWindow(display, window);
        XFree(visual);
        XCloseDisplay(display);
        Unbind(lib);
        return false;
    }
    // The result is kept and tested only after the teardown, so that success and failure release
    // the probe's window, visual and connection in the same way.
    bool bound = GetProcs();
    if (!HasExtension("GL_ARB_ES2_compatibility"))
        Log::Printf("Warning: ES2 compatibility extension not found");
    // The context is released before it is destroyed, since GLX puts off destroying one that is
    // still current.
    if (!glXMakeCurrent(display, 0, nullptr))
        Log::Printf("Failed to unmap GL context");
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XFree(visual);
    XCloseDisplay(display);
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
    String glxExtensions = QueryGlxExtensions();
    // Bound ahead of the lists because BuildExtensionString looks at glGetStringi, and
    // BindContextProcs runs only after it.
    Assign(GL::glGetStringi, GetProcAddress("glGetStringi"));
    GLLoader::BuildExtensionString(glxExtensions.CStr());

    // At most one of the three is bound below. Without this reset a second GetProcs could leave a
    // function from an earlier context in place, and SetSwapInterval might pick that one.
    GLX::glXSwapIntervalMESA = nullptr;
    GLX::glXSwapIntervalEXT = nullptr;
    GLX::glXSwapIntervalSGI = nullptr;
    // The first name that resolves wins: MESA, then EXT, then SGI. Finding none is logged but does
    // not make GetProcs fail.
    if (void* mesa = GetProcAddress("glXSwapIntervalMESA"))
        Assign(GLX::glXSwapIntervalMESA, mesa);
    else if (void* ext = GetProcAddress("glXSwapIntervalEXT"))
        Assign(GLX::glXSwapIntervalEXT, ext);
    else if (void* sgi = GetProcAddress("glXSwapIntervalSGI"))
        Assign(GLX::glXSwapIntervalSGI, sgi);
    else
        Log::Printf("VSync control not available");

    return GLLoader::BindContextProcs();
}

// ============================================================================
// Swap interval and multisampling
// ============================================================================

bool OpenGLWrapper::SetSwapInterval(i32 interval) {
    // Without a tear extension -1 becomes 1, and 1 is also what gets stored on success. The names
    // come from the string that GetProcs built, so before that call a negative interval is always
    // turned positive.
    if (interval < 0 && !HasExtension("GLX_EXT_swap_control_tear") && !HasExtension("GLX_MESA_swap_control_tear"))
        interval = -interval;
    bool accepted;
    if (GLX::glXSwapIntervalMESA) {
        // The MESA form takes no negative interval: adaptive needs the EXT form.
        accepted = interval >= 0 && GLX::glXSwapIntervalMESA(unsigned(interval)) == 0;
    } else if (GLX::glXSwapIntervalEXT && GLX::glXGetCurrentDisplay && GLX::glXGetCurrentDrawable) {
        // The EXT function returns nothing, so having both a display and a drawable is what counts
        // as accepted here.
        Display* display = GLX::glXGetCurrentDisplay();
        GLXDrawable drawable = GLX::glXGetCurrentDrawable();
        // Without a current drawable there is nothing to set the interval of.
        accepted = display && drawable;
        if (accepted)
            GLX::glXSwapIntervalEXT(display, drawable, interval);
    } else if (GLX::glXSwapIntervalSGI) {
        accepted = GLX::glXSwapIntervalSGI(interval) == 0;
    } else {
        return false;
    }
    if (accepted)
        GetState().swapInterval = interval;
    return accepted;
}

bool OpenGLWrapper::IsMultisampleAvailable() {
    // Both functions are optional in LoadDriver and may be null. DisableMultisample makes the
    // answer false even when they are bound.
    return GetState().multisample && GLX::glXChooseFBConfig && GLX::glXGetVisualFromFBConfig;
}
