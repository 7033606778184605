#include <benchmark/benchmark.h>

#include <string>

#include "Application/GameApplication.h"
#include "Application/KeyCodes.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Render/FrameDamage.h"
#include "bench/BenchGui.h"
#include "bench/SourceText.h"

// One drawn frame of the code editor while scrolling: each iteration scrolls a 1920 x 1080
// CodeEdit down by a page (to the last full page, then back to the top), lets the
// GuiContext update and render it into the command buffer with the default skin, and
// replays the buffer into a render device whose GL calls are counted but not executed, so
// the figure is CPU time only. A 100-line and a 1,000,000-line document should cost the same
// per frame. There is no field library with the same widget, so the figures stand alone.
//
// The long-line figures do the same for the length of a line: a document of one line of 100
// bytes, 10 MB or 100 MB, with the view at the start of the line or at its middle (the caret
// there), costs per frame, per typed character (the edit and the frame it asks for) and per
// sideways scroll (a Shift+wheel notch and its frame) what the 100-byte line costs.

namespace {

constexpr i32 kWidth = 1920;
constexpr i32 kHeight = 1080;

// An editor filling the window of g, holding text; null when the skin cannot be loaded.
CodeEdit* WindowEdit(CountingGui& g, const std::string& text) {
    if (!g.Open(kWidth, kHeight))
        return nullptr;
    CodeEdit* edit = new CodeEdit(g.gui.Get());
    g.gui->GetRoot()->AddChild(edit);
    edit->SetPosition(0, 0);
    edit->SetSize(kWidth, kHeight);
    edit->SetText(text.data(), i32(text.size()));
    return edit;
}

// Argument: the document's lines.
void BM_CodeEditScrollFrame(benchmark::State& state) {
    const std::string text = SourceLikeText(i32(state.range(0)));
    CountingGui g;
    CodeEdit* edit = WindowEdit(g, text);
    if (!edit) {
        state.SkipWithError("loading the skin failed");
        return;
    }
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
        vertices = g.Frame();
        g.device->GetStats(stats);
        glCalls = s_glCalls - callsBefore;
    }
    state.counters["lines_on_screen"] = f64(page / edit->GetLineHeight());
    state.counters["vertices"] = f64(vertices);
    state.counters["draws"] = f64(stats.drawCalls);
    state.counters["glCalls"] = f64(glCalls);
}
BENCHMARK(BM_CodeEditScrollFrame)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// ---- Long lines ----

// The editor's own window size: it shows about 95 columns, so a 100-byte line and a long one
// draw about as many glyphs.
constexpr i32 kLongLineWidth = 800;
constexpr i32 kLongLineHeight = 600;

// An 800 x 600 editor over a one-line document, drawn once, with the caret at the start of
// the line or at its middle and the view scrolled to it.
class LongLineView {
public:
    bool Open(benchmark::State& state) {
        const std::string& line = Line(size_t(state.range(0)));
        if (!g.Open(kLongLineWidth, kLongLineHeight)) {
            state.SkipWithError("loading the skin failed");
            return false;
        }
        edit = new CodeEdit(g.gui.Get());
        g.gui->GetRoot()->AddChild(edit);
        edit->SetPosition(0, 0);
        edit->SetSize(kLongLineWidth, kLongLineHeight);
        edit->SetText(line.data(), i32(line.size()));
        Frame();
        TextPos caret;
        caret.ch = state.range(1) ? edit->CharCount(0) / 2 : 0;
        edit->SetCaret(caret);
        edit->ClampCaret();
        Frame();
        return true;
    }
    void Frame() { vertices = g.Frame(); }
    void Report(benchmark::State& state) {
        state.counters["line_MB"] = f64(edit->GetLine(0).Length()) / 1e6;
        state.counters["column"] = f64(edit->GetScrollX() / edit->GetCharWidth());
        state.counters["vertices"] = f64(vertices);
    }

    CountingGui g;
    CodeEdit* edit = nullptr;
    i32 vertices = 0;

private:
    // One text per size for the whole run: building 100 MB takes longer than a figure.
    static const std::string& Line(size_t bytes) {
        static std::string lines[3];
        std::string& s = lines[bytes <= 100 ? 0 : bytes <= 10000000 ? 1 : 2];
        if (s.empty())
            s = SourceLikeLine(bytes);
        return s;
    }
};

// Arguments: the line's bytes, and 0 = the view at the start of the line, 1 = at its middle.
void BM_CodeEditLongLineFrame(benchmark::State& state) {
    LongLineView v;
    if (!v.Open(state))
        return;
    for (auto _ : state)
        v.Frame();
    v.Report(state);
}

// One typed character at the caret and the frame it asks for. Every 64 characters the
// typing is undone off the clock, so the line keeps its length. The first character, typed
// before the clock starts, gives the line its room to grow (a copy of the whole line, once).
void BM_CodeEditLongLineTypeChar(benchmark::State& state) {
    LongLineView v;
    if (!v.Open(state))
        return;
    v.edit->InsertChar('x');
    v.edit->Undo();
    v.Frame();
    i32 typed = 0;
    for (auto _ : state) {
        v.edit->InsertChar('x');
        v.Frame();
        if (++typed == 64) {
            state.PauseTiming();
            v.edit->Undo();
            v.Frame();
            typed = 0;
            state.ResumeTiming();
        }
    }
    v.Report(state);
}

// One Shift+wheel notch (six columns) and its frame. Third argument 0: right and left by
// turns, so the view stays on the text of a 100-byte line too; 1 (long lines only): 32 notches
// to the right, then 32 back, and so on, so every frame shows columns the one before did not.
void BM_CodeEditLongLineScrollSideways(benchmark::State& state) {
    GameApplication app;
    LongLineView v;
    if (!v.Open(state))
        return;
    app.SetKeyState(Input::kKeyShift, true);
    const i32 sweep = state.range(2) ? 32 : 1;
    f32 delta = -1.0f;
    i32 notches = 0;
    for (auto _ : state) {
        v.edit->OnMouseWheel(delta);
        if (++notches == sweep) {
            notches = 0;
            delta = -delta;
        }
        v.Frame();
    }
    app.SetKeyState(Input::kKeyShift, false);
    v.Report(state);
}

void LongLineArgs(benchmark::internal::Benchmark* b) {
    for (i64 bytes : {i64(100), i64(10000000), i64(100000000)}) {
        b->Args({bytes, 0});
        b->Args({bytes, 1});
    }
    b->Unit(benchmark::kMicrosecond);
}
void SidewaysArgs(benchmark::internal::Benchmark* b) {
    for (i64 bytes : {i64(100), i64(10000000), i64(100000000)}) {
        for (i64 sweep : {i64(0), i64(1)}) {
            if (sweep == 0 || bytes > 100) {
                b->Args({bytes, 0, sweep});
                b->Args({bytes, 1, sweep});
            }
        }
    }
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_CodeEditLongLineFrame)->Apply(LongLineArgs);
BENCHMARK(BM_CodeEditLongLineTypeChar)->Apply(LongLineArgs);
BENCHMARK(BM_CodeEditLongLineScrollSideways)->Apply(SidewaysArgs);

}  // namespace

// ---- A typed character at full HD ----

// One typed character (an "x", then its BackSpace, by turns) at the start of the first line
// of a full 1920 x 1080 page and the frame it asks for: recorded, then replayed whole (second
// argument 0, the peer) or measured by FrameDamage and replayed over its damage only (1), as
// the editor draws. The counting device executes no GL call, so the figure is CPU time; the
// counters tell what the driver would be given: the triangles drawn and the damage's pixels.
void BM_CodeEditTypeCharDamage(benchmark::State& state) {
    const std::string text = SourceLikeText(i32(state.range(0)));
    const bool damage = state.range(1) != 0;
    CountingGui g;
    CodeEdit* edit = WindowEdit(g, text);
    if (!edit) {
        state.SkipWithError("loading the skin failed");
        return;
    }
    edit->SetFocus();
    FrameDamage frames;
    Rect area;
    auto frame = [&]() {
        g.gui->Update(0.0f);
        g.buffer->Reset(false);
        FrameDamage::Begin(*g.buffer);
        g.buffer->SetBlendMode(1);
        g.gui->Render();
        if (damage)
            area = frames.Submit(*g.buffer, *g.device, kWidth, kHeight, 0, false);
        else
            g.buffer->Submit(true);
    };
    frame();
    frame();
    RenderStats stats;
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            edit->DeleteChar(-1);
        else
            edit->InsertChar('x');
        typed = !typed;
        g.device->ResetStats();
        frame();
        g.device->GetStats(stats);
    }
    state.counters["triangles"] = f64(stats.triangles);
    state.counters["damage_pixels"] = damage ? f64(area.w) * f64(area.h) : f64(kWidth) * f64(kHeight);
}
BENCHMARK(BM_CodeEditTypeCharDamage)->Args({100, 0})->Args({100, 1})->Args({1000000, 0})->Args({1000000, 1})
    ->Unit(benchmark::kMicrosecond);

// The damage measure alone (FrameDamage's walk over the recording) of one full 1920 x 1080
// page of text, against the page recorded again each time (BM_CodeEditTypeCharDamage's
// frame without its edit), as the measure's share of a frame.
void BM_CodeEditPageDamageMeasure(benchmark::State& state) {
    const std::string text = SourceLikeText(1000);
    CountingGui g;
    CodeEdit* edit = WindowEdit(g, text);
    if (!edit) {
        state.SkipWithError("loading the skin failed");
        return;
    }
    auto record = [&]() {
        g.gui->Update(0.0f);
        g.buffer->Reset(false);
        g.buffer->SetBlendMode(1);
        g.gui->Render();
    };
    record();
    record();
    FrameDamage frames;
    const bool measure = state.range(0) != 0;
    for (auto _ : state) {
        if (measure)
            benchmark::DoNotOptimize(frames.Measure(*g.buffer, kWidth, kHeight, 0));
        else
            record();
    }
    state.counters["vertices"] = f64(g.buffer->GetVerticesUsed());
    g.buffer->Discard(false);
}
BENCHMARK(BM_CodeEditPageDamageMeasure)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
