#pragma once

// The WGL entry points the loader resolves, for the sources that create the window's
// context (the loader's probe, the application's window). Includes the Win32 headers:
// only Windows sources include this header. Every pointer is WINAPI, as the system's are:
// on x86 a mismatch corrupts the stack.

#include <windows.h>
// The system's macro would rename the loader's LoadLibrary operation.
#ifdef LoadLibrary
#undef LoadLibrary
#endif

#include "Render/GL/GLDefs.h"

#define TS_WGL_FUNCTIONS(X)                                                       \
    X(wglCreateContext, HGLRC, (HDC dc))                                          \
    X(wglDeleteContext, BOOL, (HGLRC context))                                    \
    X(wglMakeCurrent, BOOL, (HDC dc, HGLRC context))                              \
    X(wglShareLists, BOOL, (HGLRC first, HGLRC second))                           \
    X(wglGetProcAddress, PROC, (LPCSTR name))                                     \
    X(wglGetCurrentDC, HDC, ())

#define TS_WGL_EXTENSION_FUNCTIONS(X)                                                                          \
    X(wglCreateContextAttribsARB, HGLRC, (HDC dc, HGLRC share, const int* attributes))                         \
    X(wglChoosePixelFormatARB, BOOL,                                                                           \
      (HDC dc, const int* intAttributes, const FLOAT* floatAttributes, UINT maxFormats, int* formats, UINT* count)) \
    X(wglSwapIntervalEXT, BOOL, (int interval))                                                                \
    X(wglGetSwapIntervalEXT, int, ())                                                                          \
    X(wglGetExtensionsStringARB, const char*, (HDC dc))                                                        \
    X(wglGetExtensionsStringEXT, const char*, ())

namespace WGL {
#define TS_WGL_DECLARE(name, result, params) extern result(WINAPI* name) params;
TS_WGL_FUNCTIONS(TS_WGL_DECLARE)
TS_WGL_EXTENSION_FUNCTIONS(TS_WGL_DECLARE)
#undef TS_WGL_DECLARE

// The multisample pixel formats found through the probe context (0 = none): 2 and 4
// samples without stencil, then with 8 stencil bits (Render/GL/Platform/WglRules.h).
extern int multisampleFormats[4];

// Attribute names of the extensions.
constexpr int kContextMajorVersion = 0x2091;
constexpr int kContextMinorVersion = 0x2092;
constexpr int kContextFlags = 0x2094;
constexpr int kContextProfileMask = 0x9126;
constexpr int kContextDebugBit = 0x1;
constexpr int kContextForwardCompatibleBit = 0x2;
constexpr int kContextCoreProfileBit = 0x1;
constexpr int kDrawToWindow = 0x2001;
constexpr int kAcceleration = 0x2003;
constexpr int kSupportOpenGL = 0x2010;
constexpr int kDoubleBuffer = 0x2011;
constexpr int kColorBits = 0x2014;
constexpr int kDepthBits = 0x2022;
constexpr int kStencilBits = 0x2023;
constexpr int kFullAcceleration = 0x2027;
constexpr int kSampleBuffers = 0x2041;
constexpr int kSamples = 0x2042;
}  // namespace WGL
