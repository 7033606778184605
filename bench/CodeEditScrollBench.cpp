#include <benchmark/benchmark.h>

#include <string>

#include "Core/RefCounted.h"
#include "Geom/Mat4.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/GL/RenderDeviceGLES20.h"
#include "Render/TextRenderer.h"
#include "bench/BenchSkin.h"
#include "bench/CountingGL.h"

// One drawn frame of the code editor while scrolling: each iteration scrolls a 1920 x 1080
// CodeEdit down by a page (to the last full page, then back to the top), lets the GuiContext update and
// render it into the command buffer with the default skin, and replays the buffer into a
// render device whose GL calls are counted but not executed, so the figure is CPU time only.
// A 100-line and a 1,000,000-line source-like document should cost the same per frame.
// There is no field library with the same widget, so the figures stand alone.

namespace {

constexpr i32 kWidth = 1920;
constexpr i32 kHeight = 1080;

std::string SourceText(i32 lines) {
    static const char* const kShapes[] = {
        "    for (int index = 0; index < count; ++index) {",
        "        total += values[index] * weights[index];  // sum",
        "    }  // end of the loop over values",
        "",
        "static const char* kName = \"caf\xc3\xa9 \xe2\x82\xac and more text\";",
        "\tif (x > 0)\treturn compute(x, y, z) + offset;",
    };
    std::string text;
    text.reserve(size_t(lines) * 40);
    for (i32 i = 0; i < lines; ++i) {
        text += kShapes[i % 6];
        text += '\n';
    }
    return text;
}

// Argument: the document's lines.
void BM_CodeEditScrollFrame(benchmark::State& state) {
    if (!MountEmbeddedSkin()) {
        state.SkipWithError("mounting the skin failed");
        return;
    }
    const std::string text = SourceText(i32(state.range(0)));
    StubbedGL stubs;
    RenderDeviceGLES20* device = new RenderDeviceGLES20();
    {
        RefPtr<CommandBuffer> buffer = new CommandBuffer();
        buffer->SetCapacity(65536);
        buffer->SetDevice(device, false);
        RefPtr<GuiContext> gui = new GuiContext(false);
        gui->InitRender(buffer.Get(), nullptr, nullptr);
        if (!gui->LoadSkin(kDefaultSkinPath) || !gui->FindFont(String("label"))) {
            state.SkipWithError("loading the skin failed");
            return;
        }
        RefPtr<TextRenderer> font = new TextRenderer();
        font->SetFont(gui->FindFont(String("label"))->font.Get(), device, 0);
        gui->InitRender(buffer.Get(), font.Get(), nullptr);
        gui->softwarePointer = 0;
        gui->SetSize(kWidth, kHeight);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, f32(kWidth), f32(kHeight), 0, 1));
        CodeEdit* edit = new CodeEdit(gui.Get());
        gui->GetRoot()->AddChild(edit);
        edit->SetPosition(0, 0);
        edit->SetSize(kWidth, kHeight);
        edit->SetText(text.data(), i32(text.size()));
        // One frame first: drawing sets the cell size from the font and the frame margins.
        gui->Update(0.0f);
        gui->Render();
        buffer->Discard(false);

        // Every frame shows a full page: past the last full page the view goes back to the top.
        const i32 page = edit->GetTextArea().h;
        const i32 bottom = edit->GetLineCount() * edit->GetLineHeight() - page;
        i32 y = 0;
        RenderStats stats;
        u64 glCalls = 0;
        i32 vertices = 0;
        for (auto _ : state) {
            y = y >= bottom ? 0 : (y + page > bottom ? bottom : y + page);
            edit->SetScrollY(y);
            device->ResetStats();
            u64 callsBefore = s_glCalls;
            gui->Update(0.0f);
            buffer->Reset(false);
            buffer->SetBlendMode(1);
            gui->Render();
            vertices = buffer->GetVerticesUsed();
            buffer->Submit(true);
            device->GetStats(stats);
            glCalls = s_glCalls - callsBefore;
        }
        state.counters["lines_on_screen"] = f64(page / edit->GetLineHeight());
        state.counters["vertices"] = f64(vertices);
        state.counters["draws"] = f64(stats.drawCalls);
        state.counters["glCalls"] = f64(glCalls);
        gui.Reset();
        buffer->SetDevice(nullptr, false);
    }
    delete device;
}
BENCHMARK(BM_CodeEditScrollFrame)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
