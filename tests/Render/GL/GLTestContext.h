#pragma once

#include <gtest/gtest.h>

#include "Core/Log.h"
#include "Core/String.h"
#include "Image/Bitmap/Bitmap.h"
#include "Render/GL/FrameBuffer.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/OpenGLWrapper.h"
#include "Render/GL/Platform/Glx/GLXFunctions.h"
#include "Render/GL/Program.h"
#include "Render/GL/RenderDeviceGLES20.h"
#include "Render/GL/VertexBuffer.h"
#include "Render/Texture.h"
#include "tests/Render/GL/GLWindow.h"
#include "tests/Render/LogCapture.h"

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
// Writes the bitmap to $TESSARO_PICTURES/<name>.png when that variable names a folder.
void SavePicture(const Bitmap& bitmap, const char* name);

// ---- Lookups that stand in for the system ----

// Refuses chosen names and hands out replacements for others; everything else goes to
// the system. Refuse covers both glXGetProcAddress and the library's symbols, RefuseGlx
// only the former; suffixed forms ("ARB", "EXT") are separate names.
class ScriptedLookup : public OpenGLWrapper::Lookup {
public:
    bool refuseLibrary = false;
    void Refuse(const char* name) { m_refused.PushBack(String(name)); }
    void RefuseGlx(const char* name) { m_refusedGlx.PushBack(String(name)); }
    // The name and its "ARB" and "EXT" forms, everywhere.
    void RefuseAllForms(const char* name) {
        Refuse(name);
        m_refused.PushBack(String(name) + "ARB");
        m_refused.PushBack(String(name) + "EXT");
    }
    void Provide(const char* name, void* address) { m_provided.PushBack(Provided{name, address}); }
    template <class F>
    void ProvideFunction(const char* name, F function) {
        Provide(name, reinterpret_cast<void*>(function));
    }

    bool LoadLibrary(DynamicLibrary& lib, const char* name) override;
    void* GetSymbol(DynamicLibrary& lib, const char* name) override;
    void* GetGlxProc(const char* name) override;

private:
    struct Provided {
        const char* name;
        void* address;
    };
    bool Scripted(const char* name, void** address) const;

    Array<String> m_refused;
    Array<String> m_refusedGlx;
    Array<Provided> m_provided;
};

// Installs a lookup for one scope, then the default again.
class LookupScope {
public:
    explicit LookupScope(OpenGLWrapper::Lookup* lookup) { OpenGLWrapper::SetLookup(lookup); }
    ~LookupScope() { OpenGLWrapper::SetLookup(nullptr); }
};

// ---- Drawing helpers ----

// A frame buffer with an RGBA texture of the given size as colour attachment 0, bound,
// with the viewport on it.
struct RgbaTarget {
    RefPtr<FrameBuffer> frameBuffer;
    RefPtr<Texture> texture;
    bool Create(RenderDeviceGLES20* device, i32 width, i32 height);
};

// A quad over the whole viewport: textured (unit 0, row 0 of the texture at the top) or
// filled with the uniform "color".
struct QuadRenderer {
    RefPtr<Program> program;
    RefPtr<VertexBuffer> vertices;
    bool Create(RenderDeviceGLES20* device, bool textured);
    bool Draw(RenderDeviceGLES20* device);
};
