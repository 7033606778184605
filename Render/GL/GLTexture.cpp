/*
 * Deletes the GL texture name once, either on an explicit release or at destruction.
 */
#include "Render/GL/GLTexture.h"

#include "Render/GL/GLFunctions.h"

GLTexture::~GLTexture() {
    ReleaseResource();
    // Inside a destructor this virtual call resolves to GLTexture's own version, even for a
    // derived object.
    ReleaseGpuObject();
}

void GLTexture::ReleaseGpuObject() {
    // Name 0 means nothing is left to delete, so the entry point is not called at all.
    if (m_name != 0)
        GL::glDeleteTextures(1, &m_name);
    // Zeroing the name makes a second release, such as the destructor's, do nothing.
    m_name = 0;
}
