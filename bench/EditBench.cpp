#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "Application/KeyCodes.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Render/TextRenderer.h"
#include "bench/BenchGui.h"

// The one-line edit field (the find panel's, the file dialog's, ...) holding a text of 64 or
// 64,000 characters, focused, in a GUI frame recorded into the command buffer over the
// counting GL stubs (so no driver time):
// - a redraw, everything selected and the caret at the end;
// - a character typed at the end, then the frame (the character is taken away untimed);
// - the whole text pasted into the empty field, then the frame.
// Beside them, the immediate-mode GUI library's frame with its one-line input field active
// over the same text (all selected, the caret at the end). Counters: the bytes the field's
// font measured and the vertices recorded, per frame.

namespace {

constexpr i32 kScreenW = 640;
constexpr i32 kScreenH = 120;
constexpr i32 kFieldW = 300;
constexpr i32 kFieldH = 24;

// chars characters of a sentence, one two-byte character in every 32.
std::string FieldText(i32 chars) {
    const std::string sentence = "The quick brown fox jumps \xc3\xb6ver. ";
    std::string text;
    while (i32(text.size()) < chars + chars / 32)
        text += sentence;
    return text;
}

// A focused field over the text in a counting GUI; null when the skin does not load.
struct FieldSetup {
    CountingGui gui;
    Edit* edit = nullptr;
    TextRenderer* font = nullptr;

    explicit FieldSetup(const std::string& text) {
        if (!gui.Open(kScreenW, kScreenH))
            return;
        edit = new Edit(nullptr);
        gui.gui->GetRoot()->AddChild(edit);
        edit->SetSize(kFieldW, kFieldH);
        edit->SetPosition(20, 20);
        edit->SetText(String(text.c_str()));
        edit->SetFocus();
        font = gui.gui->GetTextRenderer(gui.gui->GetStyles().edit[0].name);
        if (!font)
            font = gui.font.Get();
    }
};

enum Step : i32 { kRedraw, kType, kPaste };

// Arguments: the characters, the step before each frame.
void BM_EditField(benchmark::State& state) {
    const std::string text = FieldText(i32(state.range(0)));
    const Step step = Step(state.range(1));
    FieldSetup s(text);
    if (!s.edit) {
        state.SkipWithError("the skin did not load");
        return;
    }
    if (step == kType)
        s.edit->OnKey(Input::kKeyEnd, true);  // typed at the end, not over the selection
    const String pasted(text.c_str());
    i32 vertices = 0;
    const u64 measured = s.font->GetMeasuredBytes();
    for (auto _ : state) {
        if (step == kType) {
            s.edit->OnChar('x');
        } else if (step == kPaste) {
            state.PauseTiming();
            s.edit->SetText(String());
            s.gui.Frame();
            state.ResumeTiming();
            s.edit->Paste(pasted);
        }
        vertices = s.gui.Frame();
        if (step == kType) {
            // The text stays at its length: the typed character goes again, untimed.
            state.PauseTiming();
            s.edit->OnChar(8);
            state.ResumeTiming();
        }
    }
    const u64 frames = u64(state.iterations()) * (step == kPaste ? 2 : 1);
    state.counters["measuredBytes"] = f64(s.font->GetMeasuredBytes() - measured) / f64(frames);
    state.counters["vertices"] = f64(vertices);
}
BENCHMARK(BM_EditField)
    ->ArgNames({"chars", "step"})
    ->Args({64, kRedraw})
    ->Args({64000, kRedraw})
    ->Args({64, kType})
    ->Args({64000, kType})
    ->Args({64, kPaste})
    ->Args({64000, kPaste})
    ->Unit(benchmark::kMicrosecond);

// The library's frame: a window holding its one-line input field, kept active from the first
// frame on, over the same text.
void BM_EditField_ImGui(benchmark::State& state) {
    const std::string text = FieldText(i32(state.range(0)));
    CreateReferenceContext(kScreenW, kScreenH);
    std::vector<char> buffer(text.size() * 2 + 1, 0);
    text.copy(buffer.data(), text.size());
    bool first = true;
    i32 vertices = 0;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(f32(kFieldW + 20), f32(kFieldH + 20)));
        ImGui::Begin("field", nullptr, ImGuiWindowFlags_NoDecoration);
        if (first)
            ImGui::SetKeyboardFocusHere();
        first = false;
        ImGui::SetNextItemWidth(f32(kFieldW));
        ImGui::InputText("##find", buffer.data(), buffer.size());
        ImGui::End();
        ImGui::Render();
        vertices = ImGui::GetDrawData()->TotalVtxCount;
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    state.counters["vertices"] = f64(vertices);
    ImGui::DestroyContext();
}
BENCHMARK(BM_EditField_ImGui)->ArgName("chars")->Arg(64)->Arg(64000)->Unit(benchmark::kMicrosecond);

}  // namespace
