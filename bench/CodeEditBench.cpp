#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Application/GameApplication.h"
#include "Application/KeyCodes.h"
#include "Core/Clock.h"
#include "Core/Heap.h"
#include "Core/RefCounted.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Text/LanguageHighlighters.h"
#include "bench/SourceText.h"

// The code editor's text model on large documents: SetText of a 1,000,000-line source-like
// text (about 40 MB), against splitting the same text into a vector of std::string; and one
// typed character at the first and the last line of that document and of a 100-line one;
// one typed character into a document of one line of 100 bytes, 10 MB or 100 MB; 200 edits
// of one kind on one line of 20 MB, with the memory they cost beside the bytes they change;
// Enter near the start of that line and its undo eight times over, and a paste's redo there
// (of words, or of three lines, near the start, in the middle or near the end), each with the
// heap's peak and what it keeps;
// a word key over one word of 100 MB, beside a plain scan of its bytes; the redo of 200 letters
// typed on a line of 100 MB shared with a copy, beside their first typing.

namespace {

const std::string& MillionLines() {
    static const std::string text = SourceLikeText(1000000);
    return text;
}

i64 ResidentBytes() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long pages = 0, resident = 0;
    int n = fscanf(f, "%ld %ld", &pages, &resident);
    fclose(f);
    return n == 2 ? i64(resident) * i64(sysconf(_SC_PAGESIZE)) : 0;
}

i64 MinorFaults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return i64(usage.ru_minflt);
}

// What the heap holds now, counted as its peak counts it; and its peak since, above that.
u64 HeapHeld() {
    const HeapStats held = Heap::Global().GetStats(false);
    return held.allocBlocks * 16 + held.allocSize;
}

u64 HeapPeakAbove(u64 before) {
    const u64 peak = Heap::Global().GetStats(false).peakAllocSize;
    return peak > before ? peak - before : 0;
}

f64 MiB(u64 bytes) { return f64(bytes) / f64(1 << 20); }

// One line of 20 MB: "abc " 5,000,000 times.
std::string AbcLine() {
    std::string line;
    line.reserve(20000000);
    for (i32 i = 0; i < 5000000; ++i)
        line += "abc ";
    return line;
}

void BM_CodeEditSetText(benchmark::State& state) {
    const std::string& text = MillionLines();
    i64 memory = 0;
    for (auto _ : state) {
        state.PauseTiming();
        i64 before = ResidentBytes();
        RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
        state.ResumeTiming();
        edit->SetText(text.data(), i32(text.size()));
        benchmark::DoNotOptimize(edit->GetLineCount());
        state.PauseTiming();
        if (ResidentBytes() - before > memory)
            memory = ResidentBytes() - before;
        edit.Reset();
        state.ResumeTiming();
    }
    state.counters["text_MB"] = f64(text.size()) / 1e6;
    state.counters["resident_MB"] = f64(memory) / 1e6;
    state.SetBytesProcessed(i64(state.iterations()) * i64(text.size()));
}
BENCHMARK(BM_CodeEditSetText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StdVectorSplit(benchmark::State& state) {
    const std::string& text = MillionLines();
    i64 memory = 0;
    for (auto _ : state) {
        state.PauseTiming();
        i64 before = ResidentBytes();
        state.ResumeTiming();
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                lines.emplace_back(text.data() + start, i - start);
                start = i + 1;
            }
        }
        lines.emplace_back(text.data() + start, text.size() - start);
        benchmark::DoNotOptimize(lines.data());
        state.PauseTiming();
        if (ResidentBytes() - before > memory)
            memory = ResidentBytes() - before;
        state.ResumeTiming();
    }
    state.counters["resident_MB"] = f64(memory) / 1e6;
    state.SetBytesProcessed(i64(state.iterations()) * i64(text.size()));
}
BENCHMARK(BM_StdVectorSplit)->Unit(benchmark::kMillisecond)->Iterations(3);

// One typed character at the caret per iteration, the caret put back first; every 64 the
// typing group is undone off the clock, so the line keeps its length.
void TypeAt(benchmark::State& state, CodeEdit& edit, const TextPos& caret) {
    i32 typed = 0;
    for (auto _ : state) {
        edit.SetCaret(caret);
        edit.InsertChar('x');
        if (++typed == 64) {
            state.PauseTiming();
            edit.Undo();
            typed = 0;
            state.ResumeTiming();
        }
    }
}

// Arguments: document lines, and 0 = type at the first line, 1 = at the last line.
void BM_CodeEditTypeChar(benchmark::State& state) {
    i32 lines = i32(state.range(0));
    std::string text = lines == 1000000 ? MillionLines() : SourceLikeText(lines);
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(text.data(), i32(text.size()));
    TypeAt(state, *edit, TextPos::At(state.range(1) ? edit->GetLineCount() - 2 : 0, 4));
}
BENCHMARK(BM_CodeEditTypeChar)->Args({100, 0})->Args({100, 1})->Args({1000000, 0})->Args({1000000, 1});

// A typed character at the first line with the highlighter running, as a frame sees it:
// the edit, then highlighting up to the last line of a 60-line page. Argument: lines.
void BM_CodeEditTypeCharHighlighted(benchmark::State& state) {
    i32 lines = i32(state.range(0));
    std::string text = lines == 1000000 ? MillionLines() : SourceLikeText(lines);
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(text.data(), i32(text.size()));
    edit->SetHighlighter(new CppHighlighter(), String("cpp"));
    edit->HighlightUpTo(edit->GetLineCount());
    i32 typed = 0;
    for (auto _ : state) {
        TextPos caret;
        caret.line = 1;
        caret.ch = 4;
        edit->SetCaret(caret);
        edit->InsertChar('x');
        edit->HighlightUpTo(60);
        if (++typed == 64) {
            state.PauseTiming();
            edit->Undo();
            edit->HighlightUpTo(60);
            typed = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_CodeEditTypeCharHighlighted)->Arg(100)->Arg(1000000);

// One typed character into a one-line document, the edit alone (the frame it asks for is
// BM_CodeEditLongLineTypeChar's). Arguments: the line's bytes, and 0 = at char 4, 1 = at the
// middle of the line. The first character, typed off the clock, gives the line its room to
// grow (a copy of the whole line, once).
void BM_CodeEditTypeCharLongLine(benchmark::State& state) {
    std::string text = SourceLikeLine(size_t(state.range(0)));
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(text.data(), i32(text.size()));
    text = std::string();
    TextPos caret;
    caret.ch = state.range(1) ? edit->CharCount(0) / 2 : 4;
    edit->SetCaret(caret);
    edit->InsertChar('x');
    edit->Undo();
    TypeAt(state, *edit, caret);
}
BENCHMARK(BM_CodeEditTypeCharLongLine)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->Args({100000000, 0})
    ->Args({100000000, 1});

// 200 edits of one kind on one line of 20 MB ("abc " 5,000,000 times), each an undo step:
// deleting a selected word, a replace of the find panel ("abc" by "xy"), or Enter after the
// first character. heap_MiB is how far the heap rose over the 200 (its peak above what it held
// before), changed_KiB the bytes the edits removed and inserted: the history should cost
// about those, not a line each. Over 100 MiB the run is an error. Argument: the kind.
void BM_CodeEditEditsOnALongLine(benchmark::State& state) {
    static const char* const kKinds[] = {"word deletions", "replaces", "Enters after the first character"};
    const i32 kind = i32(state.range(0));
    std::string line;
    line.reserve(20000000);
    for (i32 i = 0; i < 5000000; ++i)
        line += "abc ";
    const u64 bound = u64(100) << 20;
    u64 heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
        edit->SetText(line.data(), i32(line.size()));
        FindRequest request;
        request.findText = String("abc");
        request.replaceText = String("xy");
        request.replace = 1;
        if (kind == 1)
            edit->Find(request);  // selects the first match: each step replaces it
        const HeapStats held = Heap::Global().GetStats(false);
        const u64 before = held.allocBlocks * 16 + held.allocSize;
        Heap::Global().ResetStats();
        state.ResumeTiming();
        for (i32 i = 0; i < 200; ++i) {
            if (kind == 0) {
                edit->SetSelection(TextPos::At(0, 0), TextPos::At(0, 4));
                edit->DeleteSelection();
            } else if (kind == 1) {
                edit->FindNext(false, false);
            } else {
                edit->SetCaret(TextPos::At(i, 1));
                edit->NewLine();
            }
        }
        state.PauseTiming();
        const u64 peak = Heap::Global().GetStats(false).peakAllocSize - before;
        heap = peak > heap ? peak : heap;
        edit.Reset();
        state.ResumeTiming();
    }
    // Bytes each edit removes and inserts: a word of four, "abc" for "xy", one line end.
    const f64 changed[] = {200.0 * 4, 200.0 * 5, 200.0 * 1};
    state.SetLabel(kKinds[kind]);
    state.counters["heap_MiB"] = f64(heap) / f64(1 << 20);
    state.counters["changed_KiB"] = changed[kind] / 1024.0;
    if (heap > bound) {
        static char message[96];
        snprintf(message, sizeof message, "the edits cost %.0f MiB of heap, more than 100", f64(heap) / f64(1 << 20));
        state.SkipWithError(message);
    }
}
BENCHMARK(BM_CodeEditEditsOnALongLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// The undo of Enter in the middle of one line of 20 MB, right after it or after a pause in
// which the heap hears from an idle frame loop (ReturnIdlePages every frame period), the
// peer being the undo without the pause. faults: the page faults the undo takes; heap_MiB
// the heap's peak over the undo above what it held before, kept_MiB what it holds after it
// beyond that. Arguments: the pause in milliseconds.
void BM_CodeEditUndoEnterOnALongLine(benchmark::State& state) {
    const i64 pauseMs = state.range(0);
    std::string line = AbcLine();
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(line.data(), i32(line.size()));
    i64 faults = 0;
    u64 heap = 0;
    i64 kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edit->SetCaret(TextPos::At(0, 10000000));
        edit->NewLine();
        for (i64 waited = 0; waited < pauseMs; waited += 16) {
            Heap::Global().ReturnIdlePages(Clock::GetMilliseconds());
            usleep(16000);
        }
        Heap::Global().ReturnIdlePages(Clock::GetMilliseconds());
        const i64 before = MinorFaults();
        const u64 held = HeapHeld();
        Heap::Global().ResetStats();
        state.ResumeTiming();
        edit->Undo();
        state.PauseTiming();
        faults += MinorFaults() - before;
        heap = HeapPeakAbove(held) > heap ? HeapPeakAbove(held) : heap;
        kept = i64(HeapHeld()) - i64(held) > kept ? i64(HeapHeld()) - i64(held) : kept;
        if (edit->GetLineCount() != 1)
            state.SkipWithError("the undo did not join the line");
        state.ResumeTiming();
    }
    state.counters["faults"] = f64(faults) / f64(state.iterations());
    state.counters["heap_MiB"] = MiB(heap);
    state.counters["kept_MiB"] = MiB(u64(kept));
}
BENCHMARK(BM_CodeEditUndoEnterOnALongLine)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// One step on one line of 20 MB and the heap it costs: the heap's peak over the step above what
// it held before, and what it still holds once the step has ended beyond that (MiB), and the
// page faults the step takes. A step costs about one copy of the line at most, and leaves no
// room behind it that no one asked for.
struct LongLineStepCost {
    u64 peak = 0;
    i64 kept = 0;
    i64 faults = 0;
};

template <class Step>
LongLineStepCost MeasureLongLineStep(Step&& step) {
    const u64 held = HeapHeld();
    const i64 faults = MinorFaults();
    Heap::Global().ResetStats();
    step();
    return LongLineStepCost{HeapPeakAbove(held), i64(HeapHeld()) - i64(held), MinorFaults() - faults};
}

// Eight times over on one line of 20 MB: Enter after its tenth character, then its undo. The
// most the Enters and the undos cost (LongLineStepCost) and the last cycle's: the last no more
// than the first, so a cycle does not leave the next one more to carry.
void BM_CodeEditEnterUndoCyclesOnALongLine(benchmark::State& state) {
    const std::string line = AbcLine();
    constexpr i32 kCycles = 8;
    LongLineStepCost enterMost, undoMost, enterLast, undoLast;
    for (auto _ : state) {
        state.PauseTiming();
        RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
        edit->SetText(line.data(), i32(line.size()));
        state.ResumeTiming();
        for (i32 cycle = 0; cycle < kCycles; ++cycle) {
            edit->SetCaret(TextPos::At(0, 10));
            enterLast = MeasureLongLineStep([&] { edit->NewLine(); });
            undoLast = MeasureLongLineStep([&] { edit->Undo(); });
            enterMost.peak = enterLast.peak > enterMost.peak ? enterLast.peak : enterMost.peak;
            undoMost.peak = undoLast.peak > undoMost.peak ? undoLast.peak : undoMost.peak;
            undoMost.kept = undoLast.kept > undoMost.kept ? undoLast.kept : undoMost.kept;
            enterMost.faults = enterLast.faults > enterMost.faults ? enterLast.faults : enterMost.faults;
        }
        state.PauseTiming();
        if (edit->GetLineCount() != 1 || edit->GetLine(0).Length() != i32(line.size()))
            state.SkipWithError("the undos did not give the line back");
        edit.Reset();
        state.ResumeTiming();
    }
    state.counters["enter_MiB"] = MiB(enterMost.peak);
    state.counters["enter_last_MiB"] = MiB(enterLast.peak);
    state.counters["enter_faults"] = f64(enterMost.faults);
    state.counters["enter_last_faults"] = f64(enterLast.faults);
    state.counters["undo_MiB"] = MiB(undoMost.peak);
    state.counters["undo_last_MiB"] = MiB(undoLast.peak);
    state.counters["undo_kept_MiB"] = MiB(u64(undoMost.kept > 0 ? undoMost.kept : 0));
}
BENCHMARK(BM_CodeEditEnterUndoCyclesOnALongLine)->Unit(benchmark::kMillisecond)->Iterations(3);

// A paste of a few words into one line of 20 MB, undone, then redone on the clock: the redo's
// cost (LongLineStepCost), beside the paste's own and the undo's. Arguments: lines, 1 = the
// words on one line, 3 = on three ("some\npasted\nwords "); at, where: 0 = after the tenth
// character, 1 = the middle, 2 = ten characters before the end.
void BM_CodeEditRedoOfPasteOnALongLine(benchmark::State& state) {
    const std::string line = AbcLine();
    const bool lines = state.range(0) == 3;
    const String pasted(lines ? "some\npasted\nwords " : "some pasted words ");
    const i32 chars = i32(line.size());
    const i32 at = state.range(1) == 0 ? 10 : (state.range(1) == 1 ? chars / 2 : chars - 10);
    // The most each step costs over the runs: the first finds the heap holding no free block of
    // the line's size.
    LongLineStepCost paste, undo, redo;
    auto most = [](LongLineStepCost& m, const LongLineStepCost& c) {
        m.peak = c.peak > m.peak ? c.peak : m.peak;
        m.kept = c.kept > m.kept ? c.kept : m.kept;
        m.faults = c.faults > m.faults ? c.faults : m.faults;
    };
    for (auto _ : state) {
        state.PauseTiming();
        RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
        edit->SetText(line.data(), i32(line.size()));
        edit->SetCaret(TextPos::At(0, at));
        most(paste, MeasureLongLineStep([&] { edit->InsertText(pasted); }));
        most(undo, MeasureLongLineStep([&] { edit->Undo(); }));
        if (edit->GetLineCount() != 1 || edit->GetLine(0).Length() != chars)
            state.SkipWithError("the undo did not give the line back");
        state.ResumeTiming();
        const LongLineStepCost redone = MeasureLongLineStep([&] { edit->Redo(); });
        state.PauseTiming();
        most(redo, redone);
        i64 bytes = 0;
        for (i32 i = 0; i < edit->GetLineCount(); ++i)
            bytes += edit->GetLine(i).Length();
        if (edit->GetLineCount() != (lines ? 3 : 1) || bytes != i64(chars) + pasted.Length() - (lines ? 2 : 0))
            state.SkipWithError("the redo did not paste the words");
        edit.Reset();
        state.ResumeTiming();
    }
    state.counters["paste_MiB"] = MiB(paste.peak);
    state.counters["paste_kept_MiB"] = MiB(u64(paste.kept > 0 ? paste.kept : 0));
    state.counters["paste_faults"] = f64(paste.faults);
    state.counters["undo_MiB"] = MiB(undo.peak);
    state.counters["undo_faults"] = f64(undo.faults);
    state.counters["redo_MiB"] = MiB(redo.peak);
    state.counters["redo_kept_MiB"] = MiB(u64(redo.kept > 0 ? redo.kept : 0));
    state.counters["redo_faults"] = f64(redo.faults);
}
BENCHMARK(BM_CodeEditRedoOfPasteOnALongLine)
    ->ArgNames({"lines", "at"})
    ->ArgsProduct({{1, 3}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// 200 letters typed at the end of one line of 100 MB (one undo step), undone, the line copied
// (as Ctrl+A, Ctrl+C copy it: the copy shares its block), then the step redone. Argument: 0 =
// the first typing is timed, 1 = the redo is. copies is the heap's peak above what it held
// before, in lines: the redo copies the shared line once at most, whatever the number of
// letters (the first typing's block grows by half again).
void BM_CodeEditRedoOfTypingOnASharedLongLine(benchmark::State& state) {
    const bool redo = state.range(0) != 0;
    const i32 bytes = 100000000;
    const std::string line(size_t(bytes), 'w');
    f64 copies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
        edit->SetText(line.data(), i32(line.size()));
        edit->SetCaret(TextPos::At(0, bytes));
        String copy;
        if (redo) {
            for (i32 i = 0; i < 200; ++i)
                edit->InsertChar('x');
            edit->Undo();
            copy = edit->GetLine(0);
        }
        const HeapStats held = Heap::Global().GetStats(false);
        const u64 before = held.allocBlocks * 16 + held.allocSize;
        Heap::Global().ResetStats();
        state.ResumeTiming();
        if (redo) {
            edit->Redo();
        } else {
            for (i32 i = 0; i < 200; ++i)
                edit->InsertChar('x');
            edit->CloseTypingGroup();
        }
        state.PauseTiming();
        const u64 peak = Heap::Global().GetStats(false).peakAllocSize - before;
        copies = f64(peak) / f64(bytes) > copies ? f64(peak) / f64(bytes) : copies;
        if (edit->GetLine(0).Length() != bytes + 200)
            state.SkipWithError("the letters are not in the line");
        copy = String();
        edit.Reset();
        state.ResumeTiming();
    }
    state.SetLabel(redo ? "redo over a shared line" : "first typing");
    state.counters["copies"] = copies;
    // The first typing grows the line's block by half again, which it then holds.
    if (redo && copies > 1.1)
        state.SkipWithError("the redo copied the line more than once");
}
BENCHMARK(BM_CodeEditRedoOfTypingOnASharedLongLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// One word key over a line that is one word of 100 MB: Ctrl+Left from its end, Ctrl+Right
// from its start, Ctrl+Backspace from its end, Ctrl+Delete from its start (each deleting the
// whole line; undone off the clock). The word is one letter repeated, or letters and digits
// at random as in base64 (whose '+' and '/' would end the word). heap_MiB is the heap's peak
// over the key above what it held before: a few pages for a move, the removed text's copy
// that undo keeps for a deletion. The peer is BM_LongWordMemchr, a scan of the same bytes.
// Arguments: the word (0 = one letter, 1 = base64-like), the key.
constexpr size_t kLongWordBytes = 100000000;

const std::string& LongWord(i64 kind) {
    static std::string words[2];
    std::string& s = words[kind];
    if (s.empty()) {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        s.assign(kLongWordBytes, 'w');
        u32 x = 2463534242u;
        for (size_t i = 0; kind == 1 && i < s.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            s[i] = kAlphabet[x % 62];
        }
    }
    return s;
}

void BM_CodeEditWordKeyOverALongWord(benchmark::State& state) {
    static const char* const kKeys[] = {"Ctrl+Left", "Ctrl+Right", "Ctrl+Backspace", "Ctrl+Delete"};
    static const u32 kCodes[] = {Input::kKeyLeft, Input::kKeyRight, Input::kKeyBackspace, Input::kKeyDelete};
    const std::string& word = LongWord(state.range(0));
    const i32 key = i32(state.range(1));
    const bool fromEnd = key == 0 || key == 2;
    GameApplication app;
    RefPtr<GuiContext> gui(new GuiContext(false));
    CodeEdit* edit = new CodeEdit(gui.Get());
    gui->GetRoot()->AddChild(edit);
    edit->SetSize(800, 600);
    edit->SetText(word.data(), i32(word.size()));
    const TextPos start = TextPos::At(0, fromEnd ? edit->CharCount(0) : 0);
    u64 heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edit->SetCaret(start);
        // The line's index of character positions, which a frame builds for the caret's
        // column once the text is set or undone, is there before the key.
        edit->CharToColumn(0, edit->CharCount(0));
        const HeapStats held = Heap::Global().GetStats(false);
        const u64 before = held.allocBlocks * 16 + held.allocSize;
        Heap::Global().ResetStats();
        app.SetKeyState(Input::kKeyControl, true);
        state.ResumeTiming();
        edit->OnKey(kCodes[key], true);
        state.PauseTiming();
        app.SetKeyState(Input::kKeyControl, false);
        const u64 peak = Heap::Global().GetStats(false).peakAllocSize - before;
        heap = peak > heap ? peak : heap;
        if (edit->GetCaret().ch != (fromEnd ? 0 : edit->CharCount(0)))
            state.SkipWithError("the key did not step over the word");
        if (key >= 2)
            edit->Undo();
        state.ResumeTiming();
    }
    state.SetLabel(kKeys[key]);
    state.counters["word_MB"] = f64(word.size()) / 1e6;
    state.counters["heap_MiB"] = f64(heap) / f64(1 << 20);
    state.SetBytesProcessed(i64(state.iterations()) * i64(word.size()));
}
BENCHMARK(BM_CodeEditWordKeyOverALongWord)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// The peer: memchr over the same 100 MB for a byte that is not there. Argument: the word.
void BM_LongWordMemchr(benchmark::State& state) {
    const std::string& word = LongWord(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(memchr(word.data(), ' ', word.size()));
    state.counters["word_MB"] = f64(word.size()) / 1e6;
    state.SetBytesProcessed(i64(state.iterations()) * i64(word.size()));
}
BENCHMARK(BM_LongWordMemchr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
