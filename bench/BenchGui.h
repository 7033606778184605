#pragma once

#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Data/SkinData.h"
#include "Geom/Mat4.h"
#include "Gui/GuiContext.h"
#include "IO/Vfs.h"
#include "Render/CommandBuffer.h"
#include "Render/GL/RenderDeviceGLES20.h"
#include "Render/TextRenderer.h"
#include "bench/CountingGL.h"

#include <stdint.h>

#include <imgui.h>

// The embedded skin archive, mounted once for the whole benchmark program: a second mount
// under the same name fails, so every benchmark that loads the skin mounts it through here.
inline bool MountEmbeddedSkin() {
    static const bool mounted = Vfs::MountFromMemory(GetEmbeddedSkinArchive(), GetEmbeddedSkinArchiveSize(),
                                                     String(kEmbeddedSkinArchiveName), nullptr);
    return mounted;
}

namespace {

// A context of the reference immediate-mode library for a screen of w x h, its default font
// atlas built (texture id 1), keeping no settings file. The caller destroys it.
inline void CreateReferenceContext(i32 width, i32 height) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no settings file in the working directory
    io.DisplaySize = ImVec2(f32(width), f32(height));
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
}

// A GuiContext with the default skin and its "label" font, recording into a command buffer
// that replays into a render device over the counting GL stubs (installed for the object's
// lifetime), so a frame costs CPU time only.
class CountingGui {
public:
    CountingGui() : device(new RenderDeviceGLES20()) {}
    ~CountingGui() {
        gui.Reset();
        font.Reset();
        if (buffer)
            buffer->SetDevice(nullptr, false);
        buffer.Reset();
        delete device;
    }

    // The root sized w x h; false when the skin or its font does not load.
    bool Open(i32 w, i32 h) {
        if (!MountEmbeddedSkin())
            return false;
        buffer = new CommandBuffer();
        buffer->SetCapacity(65536);
        buffer->SetDevice(device, false);
        gui = new GuiContext(false);
        gui->InitRender(buffer.Get(), nullptr, nullptr);
        if (!gui->LoadSkin(kDefaultSkinPath) || !gui->FindFont(String("label")))
            return false;
        font = new TextRenderer();
        font->SetFont(gui->FindFont(String("label"))->font.Get(), device, 0);
        gui->InitRender(buffer.Get(), font.Get(), nullptr);
        gui->softwarePointer = 0;
        gui->SetSize(w, h);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, f32(w), f32(h), 0, 1));
        return true;
    }

    // One frame of the GUI: update, record into the buffer, replay; the vertices recorded.
    i32 Frame() {
        gui->Update(0.0f);
        buffer->Reset(false);
        buffer->SetBlendMode(1);
        gui->Render();
        i32 vertices = buffer->GetVerticesUsed();
        buffer->Submit(true);
        return vertices;
    }

    StubbedGL stubs;
    RenderDeviceGLES20* device;
    RefPtr<CommandBuffer> buffer;
    RefPtr<GuiContext> gui;
    RefPtr<TextRenderer> font;
};

}  // namespace
