#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "Geom/Mat4.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Image/BitmapFont.h"
#include "Render/CommandBuffer.h"
#include "Render/GL/Program.h"
#include "Render/GL/RenderDeviceGLES20.h"
#include "Render/TextRenderer.h"
#include "Render/Texture.h"
#include "bench/BenchGui.h"
#include "bench/CountingGL.h"

// A synthetic GUI frame of 2,000 rectangles and 6,000 glyphs in 50 clipped panels, recorded
// into the GUI's command buffer and replayed into a render device whose GL calls are counted
// but not executed (so no driver time is measured), beside the immediate-mode GUI library's
// draw list building the same rectangles and text with the same clip rectangles. Counters:
// vertices, draw calls (the device's draws; the library's non-empty draw commands) and, for
// ours, the GL calls the replay made.

namespace {

constexpr i32 kPanels = 50;
constexpr i32 kRectsPerPanel = 40;
constexpr i32 kLinesPerPanel = 6;
constexpr i32 kCharsPerLine = 20;
constexpr i32 kPanelW = 256;
constexpr i32 kPanelH = 160;
constexpr i32 kColumns = 5;
constexpr i32 kScreenW = kPanelW * kColumns;
constexpr i32 kScreenH = kPanelH * (kPanels / kColumns);

// ---- The frame's content, shared by both sides ----

struct Frame {
    Rect panels[kPanels];
    Rect rects[kPanels][kRectsPerPanel];
    u32 colours[kPanels][kRectsPerPanel];  // bytes r, g, b, a
    char lines[kPanels][kLinesPerPanel][kCharsPerLine + 1];
    f32 lineX[kPanels];
    f32 lineY[kPanels][kLinesPerPanel];

    Frame() {
        u32 seed = 12345;
        auto next = [&seed]() {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        for (i32 p = 0; p < kPanels; ++p) {
            i32 x = (p % kColumns) * kPanelW;
            i32 y = (p / kColumns) * kPanelH;
            panels[p] = Rect{x, y, kPanelW, kPanelH};
            rects[p][0] = Rect{x, y, kPanelW, kPanelH};
            colours[p][0] = 0xFF302820u;
            for (i32 r = 1; r < kRectsPerPanel; ++r) {
                rects[p][r] = Rect{x + 4 + (r % 13) * 19, y + 90 + (r / 13) * 20, 16, 14};
                colours[p][r] = 0xFF000000u | (next() & 0xFFFFFF);
            }
            lineX[p] = f32(x + 6);
            for (i32 l = 0; l < kLinesPerPanel; ++l) {
                for (i32 c = 0; c < kCharsPerLine; ++c)
                    lines[p][l][c] = char('!' + next() % 94);
                lines[p][l][kCharsPerLine] = 0;
                lineY[p][l] = f32(y + 4 + l * 14);
            }
        }
    }
};

const Frame& TheFrame() {
    static const Frame frame;
    return frame;
}

// ---- Our side ----

// Printable ASCII in 8 x 14 cells of a 256 x 64 page, 7 x 12 images, kerning between
// neighbouring letters; the page's last texel is opaque white for untextured rectangles.
void BuildFont(BitmapFont& font) {
    font.Create(256, 64, 14, 32, 126);
    Bitmap page(256, 64);
    for (i32 y = 0; y < 64; ++y) {
        for (i32 x = 0; x < 256; ++x)
            page.Row(y)[x] = ((x * 7 + y * 3) % 5 == 0 ? 0xFF000000u : 0u) | 0xFFFFFFu;
    }
    page.Row(63)[255] = 0xFFFFFFFFu;
    font.AddPage(page);
    for (i32 c = 33; c <= 126; ++c) {
        BitmapFontGlyph g;
        g.codePoint = c;
        i32 cell = c - 32;
        g.x = (cell % 32) * 8;
        g.y = (cell / 32) * 14;
        g.w = 7;
        g.h = 12;
        g.advance = 7;
        g.yOffset = 2;
        g.page = 0;
        font.SetGlyph(g);
    }
    BitmapFontGlyph space;
    space.codePoint = ' ';
    space.advance = 4;
    font.SetGlyph(space);
    for (i32 c = 'A'; c < 'Z'; ++c) {
        font.SetKerning(u32(c), u32(c + 1), -1);
        font.SetKerning(u32(c + 32), u32(c + 33), -1);
    }
}

// Arguments: the buffer's capacity in vertices; 1 when rectangles sample the font page (one
// texture, as the library's atlas), 0 when they use a texture of their own (the editor's
// skin atlas beside its font page).
void BM_GuiFrame_CommandBuffer(benchmark::State& state) {
    const i32 capacity = i32(state.range(0));
    const bool sharedTexture = state.range(1) != 0;
    const Frame& frame = TheFrame();
    StubbedGL stubs;
    RenderDeviceGLES20* device = new RenderDeviceGLES20();
    {
        BitmapFont font;
        BuildFont(font);
        RefPtr<TextRenderer> text = new TextRenderer();
        if (!text->SetFont(&font, device, TextRenderer::kNearestFilter)) {
            state.SkipWithError("SetFont failed");
            return;
        }
        const Geom::Mat4 projection = Geom::Mat4::Ortho(0, 0, f32(kScreenW), f32(kScreenH), 0, 1);
        text->SetProjection(projection);
        RefPtr<Texture> skin = device->CreateTexture(Texture::kType2D, 1, 1, Texture::kFormatRgba, 1);
        Texture* rectTexture = sharedTexture ? text->GetPageTexture(0) : skin.Get();
        const Geom::Vec2 white = sharedTexture ? Geom::Vec2(255.5f / 256, 63.5f / 64) : Geom::Vec2(0.5f, 0.5f);
        Program* program = text->GetCoverageProgram();
        RefPtr<CommandBuffer> buffer = new CommandBuffer();
        buffer->SetCapacity(capacity);
        buffer->SetDevice(device, false);

        RenderStats stats;
        u64 glCalls = 0;
        i32 vertices = 0;
        for (auto _ : state) {
            device->ResetStats();
            u64 callsBefore = s_glCalls;
            buffer->Reset(false);
            buffer->SetBlendMode(1);
            buffer->SetDepthTest(0);
            buffer->SetProgram(program);
            buffer->SetUniformMat4("proj", projection);
            buffer->SetUniformInt("tex", 0);
            vertices = 0;
            for (i32 p = 0; p < kPanels; ++p) {
                buffer->SetScissor(frame.panels[p]);
                buffer->SetTexture(0, 0, rectTexture);
                for (i32 r = 0; r < kRectsPerPanel; ++r)
                    buffer->FillRect(frame.rects[p][r], &frame.colours[p][r], &white, &white);
                for (i32 l = 0; l < kLinesPerPanel; ++l)
                    // With its length, as the library is given the line's end.
                    text->DrawText(buffer.Get(), StringView(frame.lines[p][l], kCharsPerLine),
                                   Geom::Vec2(frame.lineX[p], frame.lineY[p][l]), Geom::Vec2(1, 1));
                vertices += kRectsPerPanel * 4 + kLinesPerPanel * kCharsPerLine * 4;
            }
            buffer->Submit(true);
            device->GetStats(stats);
            glCalls = s_glCalls - callsBefore;
        }
        state.counters["vertices"] = f64(vertices);
        state.counters["draws"] = f64(stats.drawCalls);
        state.counters["glCalls"] = f64(glCalls);
        buffer->SetDevice(nullptr, false);
    }
    delete device;
}
BENCHMARK(BM_GuiFrame_CommandBuffer)
    ->Args({16384, 1})
    ->Args({65536, 1})
    ->Args({16384, 0})
    ->Unit(benchmark::kMicrosecond);

// ---- The library's draw list ----

// A context of the reference library for a screen of w x h with its default font atlas,
// started on a frame; returns that font. The caller destroys the context.
ImFont* StartReferenceFrame(i32 width, i32 height) {
    CreateReferenceContext(width, height);
    ImGui::NewFrame();
    return ImGui::GetFont();
}


void BM_GuiFrame_ImDrawList(benchmark::State& state) {
    const Frame& frame = TheFrame();
    ImFont* font = StartReferenceFrame(kScreenW, kScreenH);
    ImGuiIO& io = ImGui::GetIO();
    {
        ImDrawList list(ImGui::GetDrawListSharedData());
        i32 commands = 0;
        for (auto _ : state) {
            list._ResetForNewFrame();
            list.PushTextureID(io.Fonts->TexID);
            list.PushClipRectFullScreen();
            for (i32 p = 0; p < kPanels; ++p) {
                const Rect& panel = frame.panels[p];
                list.PushClipRect(ImVec2(f32(panel.x), f32(panel.y)),
                                  ImVec2(f32(panel.x + panel.w), f32(panel.y + panel.h)), false);
                for (i32 r = 0; r < kRectsPerPanel; ++r) {
                    const Rect& rect = frame.rects[p][r];
                    list.AddRectFilled(ImVec2(f32(rect.x), f32(rect.y)), ImVec2(f32(rect.x + rect.w), f32(rect.y + rect.h)),
                                       frame.colours[p][r]);
                }
                for (i32 l = 0; l < kLinesPerPanel; ++l) {
                    const char* line = frame.lines[p][l];
                    list.AddText(font, font->FontSize, ImVec2(frame.lineX[p], frame.lineY[p][l]), 0xFFFFFFFFu, line,
                                 line + kCharsPerLine);
                }
                list.PopClipRect();
            }
            list.PopClipRect();
            list.PopTextureID();
            benchmark::DoNotOptimize(list.VtxBuffer.Data);
        }
        for (i32 i = 0; i < list.CmdBuffer.Size; ++i)
            commands += list.CmdBuffer[i].ElemCount > 0 ? 1 : 0;
        state.counters["vertices"] = f64(list.VtxBuffer.Size);
        state.counters["draws"] = f64(commands);
    }
    ImGui::EndFrame();
    ImGui::DestroyContext();
}
BENCHMARK(BM_GuiFrame_ImDrawList)->Unit(benchmark::kMicrosecond);

// ---- A widget tree the size of the editor's ----
//
// A toolbar of 12 buttons, two dialogs (a frame with a title label, three check boxes and
// two buttons each) and 2,000 labels, drawn by the GuiContext with the default skin into the
// command buffer, which is then replayed into the counting device. The reference draws the
// same rectangles and texts with one clip rectangle per widget, as the tree does.

constexpr i32 kEditorW = 1920;
constexpr i32 kEditorH = 1080;
constexpr i32 kLabels = 2000;
constexpr i32 kLabelColumns = 20;
constexpr i32 kLabelW = 96;
constexpr i32 kLabelH = 10;

struct EditorScene {
    struct Item {
        Rect r;
        char text[24];
        bool framed;
    };
    Item items[12 + 2 * 7 + kLabels];
    i32 count = 0;

    void Add(i32 x, i32 y, i32 w, i32 h, const char* text, bool framed) {
        Item& item = items[count++];
        item.r = Rect{x, y, w, h};
        snprintf(item.text, sizeof(item.text), "%s", text);
        item.framed = framed;
    }
    EditorScene() {
        char text[24];
        for (i32 i = 0; i < 12; ++i) {
            snprintf(text, sizeof(text), "Tool %d", i);
            Add(4 + i * 84, 4, 80, 24, text, true);
        }
        for (i32 d = 0; d < 2; ++d) {
            i32 x = 600 + d * 420;
            Add(x, 300, 400, 260, "", true);
            Add(x + 10, 310, 380, 18, "Dialog title", false);
            for (i32 c = 0; c < 3; ++c)
                Add(x + 10, 340 + c * 24, 300, 20, "Option", false);
            Add(x + 200, 520, 90, 26, "OK", true);
            Add(x + 300, 520, 90, 26, "Cancel", true);
        }
        for (i32 i = 0; i < kLabels; ++i) {
            snprintf(text, sizeof(text), "Line %d", i);
            Add(4 + (i % kLabelColumns) * kLabelW, 40 + (i / kLabelColumns) * kLabelH, kLabelW - 4, kLabelH, text, false);
        }
    }
};

const EditorScene& TheEditorScene() {
    static const EditorScene scene;
    return scene;
}

void BuildEditorTree(GuiContext* gui) {
    Widget* root = gui->GetRoot();
    const EditorScene& scene = TheEditorScene();
    i32 i = 0;
    for (; i < 12; ++i) {
        Button* b = new Button(nullptr);
        root->AddChild(b);
        b->SetText(scene.items[i].text);
        b->SetSize(scene.items[i].r.w, scene.items[i].r.h);
        b->SetPosition(scene.items[i].r.x, scene.items[i].r.y);
    }
    for (i32 d = 0; d < 2; ++d) {
        const Rect& frame = scene.items[i++].r;
        Button* dialog = new Button(nullptr);  // a framed box standing for the dialog's body
        root->AddChild(dialog);
        dialog->SetSize(frame.w, frame.h);
        dialog->SetPosition(frame.x, frame.y);
        Label* title = new Label(nullptr);
        dialog->AddChild(title);
        title->SetText(scene.items[i].text);
        title->SetSize(scene.items[i].r.w, scene.items[i].r.h);
        title->SetPosition(scene.items[i].r.x - frame.x, scene.items[i].r.y - frame.y);
        ++i;
        for (i32 c = 0; c < 3; ++c, ++i) {
            CheckBox* box = new CheckBox(nullptr);
            dialog->AddChild(box);
            box->SetText(scene.items[i].text);
            box->SetChecked(c == 1);
            box->SetSize(scene.items[i].r.w, scene.items[i].r.h);
            box->SetPosition(scene.items[i].r.x - frame.x, scene.items[i].r.y - frame.y);
        }
        for (i32 k = 0; k < 2; ++k, ++i) {
            Button* b = new Button(nullptr);
            dialog->AddChild(b);
            b->SetText(scene.items[i].text);
            b->SetSize(scene.items[i].r.w, scene.items[i].r.h);
            b->SetPosition(scene.items[i].r.x - frame.x, scene.items[i].r.y - frame.y);
        }
    }
    for (; i < scene.count; ++i) {
        Label* label = new Label(nullptr);
        root->AddChild(label);
        label->SetText(scene.items[i].text);
        label->SetSize(scene.items[i].r.w, scene.items[i].r.h);
        label->SetPosition(scene.items[i].r.x, scene.items[i].r.y);
    }
}

// Argument: 1 when the recorded buffer is also replayed into the counting device.
void BM_GuiTree_EditorFrame(benchmark::State& state) {
    const bool replay = state.range(0) != 0;
    CountingGui g;
    if (!g.Open(kEditorW, kEditorH)) {
        state.SkipWithError("loading the skin failed");
        return;
    }
    BuildEditorTree(g.gui.Get());
    g.gui->Update(0.0f);

    RenderStats stats;
    u64 glCalls = 0;
    i32 vertices = 0;
    for (auto _ : state) {
        g.device->ResetStats();
        u64 callsBefore = s_glCalls;
        g.buffer->Reset(false);
        g.buffer->SetBlendMode(1);
        g.gui->Render();
        vertices = g.buffer->GetVerticesUsed();
        if (replay)
            g.buffer->Submit(true);
        else
            g.buffer->Discard(false);
        g.device->GetStats(stats);
        glCalls = s_glCalls - callsBefore;
    }
    state.counters["vertices"] = f64(vertices);
    if (replay) {
        state.counters["draws"] = f64(stats.drawCalls);
        state.counters["glCalls"] = f64(glCalls);
    }
}
BENCHMARK(BM_GuiTree_EditorFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same rectangles and texts in the library's draw list, one clip rectangle per item.
void BM_GuiTree_EditorFrameImDrawList(benchmark::State& state) {
    const EditorScene& scene = TheEditorScene();
    ImFont* font = StartReferenceFrame(kEditorW, kEditorH);
    ImGuiIO& io = ImGui::GetIO();
    {
        ImDrawList list(ImGui::GetDrawListSharedData());
        i32 commands = 0;
        for (auto _ : state) {
            list._ResetForNewFrame();
            list.PushTextureID(io.Fonts->TexID);
            list.PushClipRectFullScreen();
            for (i32 i = 0; i < scene.count; ++i) {
                const EditorScene::Item& item = scene.items[i];
                const ImVec2 a(f32(item.r.x), f32(item.r.y));
                const ImVec2 b(f32(item.r.x + item.r.w), f32(item.r.y + item.r.h));
                list.PushClipRect(a, b, true);
                if (item.framed) {
                    list.AddRectFilled(a, b, 0xFFE0D0C0u, 3.0f);
                    list.AddRect(a, b, 0xFF404040u, 3.0f);
                }
                list.AddText(font, font->FontSize, ImVec2(a.x + 2, a.y), 0xFFFFFFFFu, item.text);
                list.PopClipRect();
            }
            list.PopClipRect();
            list.PopTextureID();
            benchmark::DoNotOptimize(list.VtxBuffer.Data);
        }
        for (i32 i = 0; i < list.CmdBuffer.Size; ++i)
            commands += list.CmdBuffer[i].ElemCount > 0 ? 1 : 0;
        state.counters["vertices"] = f64(list.VtxBuffer.Size);
        state.counters["draws"] = f64(commands);
    }
    ImGui::EndFrame();
    ImGui::DestroyContext();
}
BENCHMARK(BM_GuiTree_EditorFrameImDrawList)->Unit(benchmark::kMicrosecond);

}  // namespace
