#pragma once

#include <gtest/gtest.h>

#include "Core/Log.h"
#include "Core/String.h"
#include "Image/Bitmap/Bitmap.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/GLXFunctions.h"
#include "Render/GL/RenderDeviceGLES20.h"
#include "tests/Render/LogCapture.h"

// A window on the test's X server with a legacy GLX context made current and the loader
// bound to it, as the application does it: OpenGLWrapper::Init, the window and context,
// OpenGLWrapper::GetProcs. Open fails the test (never skips) when any step fails.
class GLWindow {
public:
    static constexpr i32 kWidth = 128;
    static constexpr i32 kHeight = 96;

    GLWindow() = default;
    ~GLWindow() { Close(); }
    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    // Adds a test failure naming the step that failed.
    bool Open();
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
};

// Fixture: an open window and a fresh device for each test.
class GLDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    GLWindow m_window;
    RenderDeviceGLES20* m_device = nullptr;
};

// The bitmap as a PNG file (for looking at a read-back by eye); false when it cannot be written.
bool WritePng(const Bitmap& bitmap, const char* path);
