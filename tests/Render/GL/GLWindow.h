#pragma once

#include "Render/GL/GLFunctions.h"
#include "Render/GL/Platform/Glx/GLXFunctions.h"
#include "Render/GL/OpenGLWrapper.h"

// Shared by the GL tests and the renderer's benchmarks.

// Loads the system's GL library and driver once and keeps them mapped for the rest of the
// process (see GLWindow.cpp); does nothing without a display.
void PinGLDriver();

// A window on the test's X server with a legacy GLX context made current and the loader
// bound to it, as the application does it: OpenGLWrapper::Init, the window and context,
// OpenGLWrapper::GetProcs. Open returns false when any step fails and GetError names it.
class GLWindow {
public:
    static constexpr i32 kWidth = 128;
    static constexpr i32 kHeight = 96;

    GLWindow() = default;
    ~GLWindow() { Close(); }
    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    bool Open();
    const char* GetError() const { return m_error; }
    void Close();
    // Makes the context current again (after something else took it).
    bool MakeCurrent();

    Display* GetDisplay() const { return m_display; }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    Colormap m_colormap = 0;
    GLXContext m_context = nullptr;
    bool m_initialized = false;
    const char* m_error = "";
};

// Wraps every GL entry point it binds so that each call is counted.
class CountingLookup : public OpenGLWrapper::Lookup {
public:
    void* GetSymbol(DynamicLibrary& lib, const char* name) override;
    void* GetGlxProc(const char* name) override;
    static u64 Calls();
    static void ResetCalls();
};

