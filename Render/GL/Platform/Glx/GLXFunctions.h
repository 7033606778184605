#pragma once

// The GLX entry points that the loader resolves from the GL library, for the sources that
// create windows and contexts (the loader's probe, the application's window, the tests).
// Includes Xlib: only X11 sources include this header.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Render/GL/GLDefs.h"

using GLXProc = void (*)();

#define TS_GLX_FUNCTIONS(X)                                                                                    \
    X(glXGetProcAddress, GLXProc, (const GLubyte* name))                                                       \
    X(glXChooseVisual, XVisualInfo*, (Display * display, int screen, int* attributes))                         \
    X(glXCreateContext, GLXContext, (Display * display, XVisualInfo* visual, GLXContext share, Bool direct))   \
    X(glXCreateContextAttribsARB, GLXContext,                                                                  \
      (Display * display, GLXFBConfig config, GLXContext share, Bool direct, const int* attributes))           \
    X(glXMakeCurrent, Bool, (Display * display, GLXDrawable drawable, GLXContext context))                     \
    X(glXDestroyContext, void, (Display * display, GLXContext context))                                        \
    X(glXSwapBuffers, void, (Display * display, GLXDrawable drawable))                                         \
    X(glXGetCurrentDisplay, Display*, ())                                                                      \
    X(glXGetCurrentDrawable, GLXDrawable, ())                                                                  \
    X(glXChooseFBConfig, GLXFBConfig*, (Display * display, int screen, const int* attributes, int* count))     \
    X(glXGetVisualFromFBConfig, XVisualInfo*, (Display * display, GLXFBConfig config))                         \
    X(glXQueryExtensionsString, const char*, (Display * display, int screen))

// The swap-interval functions: the MESA and SGI forms return 0 on success, the EXT form
// reports nothing (a refused value raises an X error).
#define TS_GLX_SWAP_FUNCTIONS(X)                                                      \
    X(glXSwapIntervalMESA, int, (unsigned int interval))                              \
    X(glXSwapIntervalEXT, void, (Display * display, GLXDrawable drawable, int interval)) \
    X(glXSwapIntervalSGI, int, (int interval))

namespace GLX {
#define TS_GLX_DECLARE(name, result, params) extern result (*name) params;
TS_GLX_FUNCTIONS(TS_GLX_DECLARE)
TS_GLX_SWAP_FUNCTIONS(TS_GLX_DECLARE)
#undef TS_GLX_DECLARE
}  // namespace GLX
