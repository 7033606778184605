#include <benchmark/benchmark.h>

#include <string>

#include "Gui/CodeEdit/CodeEdit.h"
#include "bench/BenchGui.h"
#include "bench/SourceText.h"

// One drawn frame of the code editor while scrolling: each iteration scrolls a 1920 x 1080
// CodeEdit down by a page (to the last full page, then back to the top), lets the
// GuiContext update and render it into the command buffer with the default skin, and
// replays the buffer into a render device whose GL calls are counted but not executed, so
// the figure is CPU time only. A 100-line and a 1,000,000-line document should cost the same
// per frame. There is no field library with the same widget, so the figures stand alone.

namespace {

constexpr i32 kWidth = 1920;
constexpr i32 kHeight = 1080;

// Argument: the document's lines.
void BM_CodeEditScrollFrame(benchmark::State& state) {
    const std::string text = SourceLikeText(i32(state.range(0)));
    CountingGui g;
    if (!g.Open(kWidth, kHeight)) {
        state.SkipWithError("loading the skin failed");
        return;
    }
    CodeEdit* edit = new CodeEdit(g.gui.Get());
    g.gui->GetRoot()->AddChild(edit);
    edit->SetPosition(0, 0);
    edit->SetSize(kWidth, kHeight);
    edit->SetText(text.data(), i32(text.size()));
    // One frame first: drawing sets the cell size from the font and the frame margins.
    g.gui->Update(0.0f);
    g.gui->Render();
    g.buffer->Discard(false);

    // Every frame shows a full page.
    const i32 page = edit->GetTextArea().h;
    const i32 bottom = edit->GetLineCount() * edit->GetLineHeight() - page;
    i32 y = 0;
    RenderStats stats;
    u64 glCalls = 0;
    i32 vertices = 0;
    for (auto _ : state) {
        y = y >= bottom ? 0 : (y + page > bottom ? bottom : y + page);
        edit->SetScrollY(y);
        g.device->ResetStats();
        u64 callsBefore = s_glCalls;
        g.gui->Update(0.0f);
        g.buffer->Reset(false);
        g.buffer->SetBlendMode(1);
        g.gui->Render();
        vertices = g.buffer->GetVerticesUsed();
        g.buffer->Submit(true);
        g.device->GetStats(stats);
        glCalls = s_glCalls - callsBefore;
    }
    state.counters["lines_on_screen"] = f64(page / edit->GetLineHeight());
    state.counters["vertices"] = f64(vertices);
    state.counters["draws"] = f64(stats.drawCalls);
    state.counters["glCalls"] = f64(glCalls);
}
BENCHMARK(BM_CodeEditScrollFrame)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
