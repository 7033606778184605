#pragma once

#include "Core/Types.h"
#include "Render/GL/GLDefs.h"

// What the window bodies of every system (Platform/X11, Platform/Windows) do alike around
// the GL context: loading OpenGL for the window, the context's debug output and
// multisampling, and the ring of frame fences that bounds the GPU queue.
namespace WindowSetup {

// An integer configuration variable's value; 0 when none of that name is registered.
i32 IntVariable(const char* name);

// Loads OpenGL for a window; on failure logs "Failed to initialize OpenGL!", shuts the
// loader down again (its count stays balanced) and returns false.
bool LoadOpenGL();

// With "gl_debug_context": the context's debug output, synchronous, every message, to the
// log as "gl_debug: t:%04x s:%04x %s" (notifications dropped while
// "gl_debug_context_ignore_notifications" is set), each step only where its entry point
// exists. Clears the GL error.
void EnableDebugOutput();
// GL_MULTISAMPLE on.
void EnableMultisample();

// Four fences, one per frame: before a frame is presented the fence of four frames ago is
// waited for (at most 1 ms) and a new one takes its slot.
struct FenceRing {
    GLsync fences[4] = {};
    u32 counter = 0;

    void Wait();
    // Deletes the fences that are left (the context must be current).
    void Delete();
};

}  // namespace WindowSetup
