/*
 * Provides the GL steps shared by the window code: loading comes first, debug output and
 * multisampling need a current context, and the fence ring is passed once per presented frame.
 * Entry points are function pointers, and the debug ones are tested before use.
 */
#include "Application/Platform/WindowSetup.h"

#include "Core/ConfigVar.h"
#include "Core/Log.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/OpenGLWrapper.h"

namespace {

namespace GlConst {
constexpr GLenum kMultisample = 0x809D;
constexpr GLenum kDebugOutput = 0x92E0;
constexpr GLenum kDebugOutputSynchronous = 0x8242;
constexpr GLenum kDontCare = 0x1100;
constexpr GLenum kSeverityNotification = 0x826B;
constexpr GLenum kSyncGpuCommandsComplete = 0x9117;
constexpr GLbitfield kSyncFlushCommandsBit = 0x1;
}  // namespace GlConst

void TS_GLAPI OnGlDebugMessage(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                               const void*) {
    if (severity == GlConst::kSeverityNotification && WindowSetup::IntVariable("gl_debug_context_ignore_notifications"))
        return;
    Log::Printf("gl_debug: t:%04x s:%04x %s", u32(type), u32(severity), message ? message : "");
}

}  // namespace

namespace WindowSetup {

i32 IntVariable(const char* name) {
    ConfigVar* v = ConfigVar::Find(StringView(name));
    // The cast is unchecked, so the name must belong to an integer variable.
    return v ? static_cast<IntConfigVar*>(v)->GetValue() : 0;
}

bool LoadOpenGL() {
    if (OpenGLWrapper::Init())
        return true;
    Log::Printf("Failed to initialize OpenGL!");
    OpenGLWrapper::Shutdown();
    return false;
}

void EnableDebugOutput() {
    if (!IntVariable("gl_debug_context"))
        return;
    if (GL::glEnable) {
        GL::glEnable(GlConst::kDebugOutput);
        // Synchronous output delivers a message inside the GL call that caused it, so a breakpoint
        // in the callback shows the caller.
        GL::glEnable(GlConst::kDebugOutputSynchronous);
    }
    if (GL::glDebugMessageControl)
        GL::glDebugMessageControl(GlConst::kDontCare, GlConst::kDontCare, GlConst::kDontCare, 0, nullptr, 1);
    if (GL::glDebugMessageCallback)
        GL::glDebugMessageCallback(&OnGlDebugMessage, nullptr);
    if (GL::glGetError)
        GL::glGetError();
}

void EnableMultisample() { GL::glEnable(GlConst::kMultisample); }

void FenceRing::Wait() {
    // The counter picks the slot by its low two bits: frame 5 uses slot 1, which holds the fence
    // of frame 1.
    u32 slot = counter++ & 3;
    // The first frames find empty slots: nothing to wait for there.
    if (fences[slot]) {
        // The timeout is in nanoseconds. The result is not looked at: after a timeout the fence is
        // deleted all the same and the frame goes on.
        GL::glClientWaitSync(fences[slot], GlConst::kSyncFlushCommandsBit, 1000000);
        GL::glDeleteSync(fences[slot]);
    }
    fences[slot] = GL::glFenceSync(GlConst::kSyncGpuCommandsComplete, 0);
}

void FenceRing::Delete() {
    for (GLsync& fence : fences) {
        // The null checks let this run on a ring that was never filled.
        if (fence && GL::glDeleteSync)
            GL::glDeleteSync(fence);
        fence = nullptr;
    }
    counter = 0;
}

}  // namespace WindowSetup
