/*
 * Times a file dialog opening on a large folder and a list box scrolling, each beside a plain
 * counterpart. Two fixtures are built on first use and kept for later runs: the folder, read by
 * both folder benchmarks, and the GUI, used by the dialog and list box ones. Those two hang their
 * widget under the shared root, record frames through the fixture and take the widget off again,
 * so the next run does not draw it. They skip when the GUI could not be set up; the counterparts
 * do not use that fixture.
 */
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "Geom/Mat4.h"
#include "Gui/FileDialog.h"
#include "Gui/FileListView.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Gui/ScrollBar.h"
#include "IO/Vfs.h"
#include "Render/CommandBuffer.h"
#include "Render/GL/RenderDeviceGLES20.h"
#include "Render/TextRenderer.h"
#include "bench/BenchGui.h"
#include "tests/Render/GL/GLWindow.h"

// The file dialog and the list box on Mesa's software driver (run under
// tests/with-display.sh, as `make bench` does), with the default skin:
// - a folder of 10,000 files read, sorted and turned into rows by the file dialog, up to
//   its first frame recorded into the GUI's command buffer; beside the C library reading
//   the same folder (readdir, stat) and sorting the names with strcasecmp;
// - one frame of a list box of 100,000 rows scrolled by a row per frame, recorded into the
//   command buffer; beside the immediate-mode GUI library building the frame of a clipped
//   list of 100,000 selectable rows.
// Frames are recorded, not submitted: driver time is not measured.

namespace {

// The widgets sit at (20, 20) and are at most 600 x 440, so they end at 620 x 460 and stay wholly
// on the screen.
constexpr i32 kScreenW = 640;
constexpr i32 kScreenH = 480;

struct BenchFolder {
    std::string path;
    BenchFolder() {
        char pattern[] = "/tmp/filelistbench-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "/tmp";
        for (int i = 0; i < 10000; ++i) {
            char name[256];
            // 7919 shares no factor with 10000, so the numbers are 0 to 9999, each once, in
            // scrambled order: i = 1 gives d07919, i = 2 d05838, i = 3 D03757. The capitals give a
            // case-insensitive sort two kinds of name to mix.
            snprintf(name, sizeof(name), "%s/%c%05d document.tess", path.c_str(), (i % 3) ? 'd' : 'D',
                     (i * 7919) % 10000);
            FILE* f = fopen(name, "wb");
            if (f)
                fclose(f);
        }
    }
    ~BenchFolder() { (void)system(("rm -rf '" + path + "'").c_str()); }
};

// Callers fetch the folder before their timed loop, so creating the files is not measured.
BenchFolder& Folder() {
    static BenchFolder folder;
    return folder;
}

// A window, a device, a command buffer and a GuiContext with the default skin; null
// context when no display can be had.
struct GuiSetup {
    GLWindow window;
    RenderDeviceGLES20* device = nullptr;
    RefPtr<CommandBuffer> buffer;
    RefPtr<TextRenderer> font;
    RefPtr<GuiContext> gui;

    GuiSetup() {
        if (!window.Open())
            return;
        device = new RenderDeviceGLES20();
        buffer = new CommandBuffer();
        buffer->SetCapacity(65536);
        buffer->SetDevice(device, false);
        gui = new GuiContext(false);
        // The font comes out of the skin, which is loaded after this first InitRender, so the call
        // passes no font and a second one below hands over the finished renderer. The chain stops
        // at the first failure, and label then stays null.
        bool ok = gui->InitRender(buffer.Get(), nullptr, nullptr) &&
                  MountEmbeddedSkin() &&
                  gui->LoadSkin(kDefaultSkinPath);
        const Skin::FontDef* label = ok ? gui->FindFont(String("label")) : nullptr;
        font = new TextRenderer();
        if (!label || !label->font || !font->SetFont(label->font.Get(), device, label->RendererFlags()) ||
            !gui->InitRender(buffer.Get(), font.Get(), nullptr)) {
            // A null gui is the sign of failure that the benchmarks test.
            gui.Reset();
            return;
        }
        gui->SetSize(kScreenW, kScreenH);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, f32(kScreenW), f32(kScreenH), 0, 1));
        gui->softwarePointer = 0;
    }
    void Frame() {
        window.MakeCurrent();
        buffer->Reset(false);
        gui->Update(0.0f);
        gui->Render();
    }
};

// Never deleted, so its destructors do not run at exit. A failed setup is kept too: later callers
// get the same null gui and skip without a new attempt.
GuiSetup& Setup() {
    static GuiSetup* setup = new GuiSetup();
    return *setup;
}

void BM_FileDialog_List10000ToFirstFrame(benchmark::State& state) {
    GuiSetup& s = Setup();
    if (!s.gui) {
        state.SkipWithError("no display");
        return;
    }
    const String dir(Folder().path.c_str());
    i32 rows = 0;
    for (auto _ : state) {
        FileDialog* dialog = new FileDialog(nullptr);
        s.gui->GetRoot()->AddChild(dialog);
        dialog->SetSize(600, 440);
        dialog->SetPosition(20, 20);
        bool ok = dialog->SetDirectory(dir);
        s.Frame();
        rows = dialog->GetFileList()->GetCount();
        benchmark::DoNotOptimize(ok);
        // Taking the dialog off is not timed, but it has to happen in each pass, or the next frame
        // would have the earlier dialogs in its tree as well.
        state.PauseTiming();
        s.gui->GetRoot()->RemoveChild(dialog);
        state.ResumeTiming();
    }
    state.counters["rows"] = f64(rows);
}
BENCHMARK(BM_FileDialog_List10000ToFirstFrame)->Unit(benchmark::kMillisecond);

void BM_FileDialog_List10000_Libc(benchmark::State& state) {
    const std::string& dir = Folder().path;
    std::vector<std::pair<std::string, struct stat>> entries;
    for (auto _ : state) {
        entries.clear();
        DIR* d = opendir(dir.c_str());
        while (dirent* e = readdir(d)) {
            struct stat st;
            // readdir gives bare names, which stat would look up in the working directory, so the
            // folder goes in front.
            std::string full = dir + "/" + e->d_name;
            stat(full.c_str(), &st);
            entries.emplace_back(e->d_name, st);
        }
        closedir(d);
        // Ignoring case, D03757 sorts by its number among the d names; byte order would put the
        // capitals first.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return strcasecmp(a.first.c_str(), b.first.c_str()) < 0; });
        benchmark::DoNotOptimize(entries.data());
    }
    // readdir also returns the entries . and .., so a full folder counts 10,002 here.
    state.counters["rows"] = f64(entries.size());
}
BENCHMARK(BM_FileDialog_List10000_Libc)->Unit(benchmark::kMillisecond);

constexpr i32 kListItems = 100000;

void BM_ListBox_ScrollFrame100000(benchmark::State& state) {
    GuiSetup& s = Setup();
    if (!s.gui) {
        state.SkipWithError("no display");
        return;
    }
    RefPtr<ListBox> list = new ListBox(nullptr);
    s.gui->GetRoot()->AddChild(list.Get());
    list->SetSize(400, 440);
    list->SetPosition(20, 20);
    // Row 3, for example, gets the texts item 3, filelist_file and 9, and the number 3. Filling
    // the list happens before the timed loop.
    for (i32 i = 0; i < kListItems; ++i)
        list->AddItem(String::FromFormat("item %d", i), String((i & 1) ? "filelist_file" : "filelist_folder"),
                      String::FromFormat("%d", i * 3), u32(i));
    const i32 line = list->GetLineHeight();
    f64 value = 0.0;
    for (auto _ : state) {
        value += line;
        // Past the end the view goes back to the top, which keeps the value within the bar's
        // range.
        if (value > list->GetScrollBar()->GetMax())
            value = 0.0;
        list->GetScrollBar()->SetValue(value);
        s.Frame();
    }
    // Worked out from the 440 height given to SetSize, not counted. The division rounds up: a line
    // of 16 gives 455 / 16 = 28 rows, the last one cut off. A line height of 0 divides by 1
    // instead.
    state.counters["rowsDrawn"] = f64((440 + line - 1) / (line > 0 ? line : 1));
    s.gui->GetRoot()->RemoveChild(list.Get());
}
BENCHMARK(BM_ListBox_ScrollFrame100000)->Unit(benchmark::kMicrosecond);

void BM_ListBox_ScrollFrame100000_ImGui(benchmark::State& state) {
    CreateReferenceContext(kScreenW, kScreenH);
    std::vector<std::string> texts(kListItems);
    std::vector<std::string> right(kListItems);
    for (i32 i = 0; i < kListItems; ++i) {
        // The texts are made up front so that the loop does not time number formatting.
        texts[size_t(i)] = "item " + std::to_string(i);
        right[size_t(i)] = std::to_string(i * 3);
    }
    int selected = 2;
    f32 scroll = 0.0f;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(400, 440));
        ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
        const f32 rowHeight = ImGui::GetTextLineHeightWithSpacing();
        scroll += rowHeight;
        if (scroll > rowHeight * (kListItems - 30))
            scroll = 0.0f;
        // ImGui applies this offset at the window's next Begin, so a frame shows the position set
        // in the frame before.
        ImGui::SetScrollY(scroll);
        // No row height is given, so the clipper measures the first row and then steps to the
        // visible range; the other rows cost nothing.
        ImGuiListClipper clipper;
        clipper.Begin(kListItems);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                if (ImGui::Selectable(texts[size_t(i)].c_str(), selected == i))
                    selected = i;
                // Keeps the second text on the row's own line. On a line of its own it would
                // double the height the clipper measures.
                ImGui::SameLine(300);
                ImGui::TextUnformatted(right[size_t(i)].c_str());
            }
        }
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_ListBox_ScrollFrame100000_ImGui)->Unit(benchmark::kMicrosecond);

}  // namespace
