#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Core/RefCounted.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "bench/SourceText.h"

// The code editor's search over a 40 MB document (1,000,000 source-like lines): counting
// every match of a literal, a whole word and a regular expression, each against `grep -c`
// with the same pattern on the same text written to a file (grep counts matching lines,
// the editor occurrences; both are reported). One step of the search on 20 MB of text
// without match case beside one with it. Replace all of 100,000 occurrences, and the one
// undo step that takes it back. Replace all on 10 MB of text, one long line or lines of
// about 40 bytes, beside `sed` making the same replacement of the same text in a file, and
// without match case beside with it.

namespace {

struct Fixture {
    RefPtr<CodeEdit> edit;
    std::string file;
    i64 bytes = 0;
};

Fixture& Doc() {
    static Fixture f = [] {
        Fixture d;
        std::string text = SourceLikeText(1000000);
        d.bytes = i64(text.size());
        d.edit = new CodeEdit(nullptr);
        d.edit->SetText(text.data(), i32(text.size()));
        d.file = "/tmp/tessaro-find-bench-" + std::to_string(getpid()) + ".txt";
        FILE* out = fopen(d.file.c_str(), "wb");
        if (out) {
            fwrite(text.data(), 1, text.size(), out);
            fclose(out);
        }
        atexit([] { unlink(Doc().file.c_str()); });
        return d;
    }();
    return f;
}

// pattern, flags: c match case, w whole word, r regular expression.
void EditorCount(benchmark::State& state, const char* pattern, const char* flags) {
    Fixture& d = Doc();
    FindRequest r;
    r.findText = String(pattern);
    std::string f(flags);
    r.matchCase = f.find('c') != std::string::npos;
    r.wholeWord = f.find('w') != std::string::npos;
    r.regex = f.find('r') != std::string::npos;
    r.count = 1;
    std::string status;
    d.edit->OnStatus = [&](const String& s) { status.assign(s.CStr(), size_t(s.Length())); };
    for (auto _ : state)
        d.edit->Find(r);
    d.edit->OnStatus.Reset();
    state.SetBytesProcessed(state.iterations() * d.bytes);
    state.SetLabel(status);
}

void GrepCount(benchmark::State& state, const char* options, const char* pattern) {
    Fixture& d = Doc();
    std::string command = std::string("grep -c ") + options + " -e '" + pattern + "' " + d.file;
    std::string result;
    for (auto _ : state) {
        FILE* p = popen(command.c_str(), "r");
        if (!p) {
            state.SkipWithError("grep did not start");
            return;
        }
        char line[64] = {};
        result = fgets(line, sizeof line, p) ? line : "";
        pclose(p);
    }
    while (!result.empty() && result.back() == '\n')
        result.pop_back();
    state.SetBytesProcessed(state.iterations() * d.bytes);
    state.SetLabel(result + " lines");
}

void BM_FindAllLiteral(benchmark::State& state) { EditorCount(state, "weights", "c"); }
void BM_FindAllLiteral_Grep(benchmark::State& state) { GrepCount(state, "-F", "weights"); }
void BM_FindAllLiteralNoCase(benchmark::State& state) { EditorCount(state, "Weights", ""); }
void BM_FindAllLiteralNoCase_Grep(benchmark::State& state) { GrepCount(state, "-F -i", "Weights"); }
void BM_FindAllWord(benchmark::State& state) { EditorCount(state, "index", "cw"); }
void BM_FindAllWord_Grep(benchmark::State& state) { GrepCount(state, "-F -w", "index"); }
void BM_FindAllRegex(benchmark::State& state) { EditorCount(state, "[a-z]+\\(", "cr"); }
void BM_FindAllRegex_Grep(benchmark::State& state) { GrepCount(state, "-E", "[a-z]+\\("); }

BENCHMARK(BM_FindAllLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindAllLiteral_Grep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindAllLiteralNoCase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindAllLiteralNoCase_Grep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindAllWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindAllWord_Grep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindAllRegex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindAllRegex_Grep)->Unit(benchmark::kMillisecond)->UseRealTime();

// F3 steps from the middle of edit's text (the first line's for one line), taking up at the
// middle again when the last match is passed.
void RunFindSteps(benchmark::State& state, CodeEdit& edit, const char* needle, bool oneLine, bool matchCase) {
    const TextPos middle = oneLine ? TextPos::At(0, edit.CharCount(0) / 2) : TextPos::At(edit.GetLineCount() / 2, 0);
    FindRequest r;
    r.findText = String(needle);
    r.matchCase = matchCase ? 1 : 0;
    edit.SetCaret(middle);
    edit.Find(r);
    for (auto _ : state) {
        if (!edit.FindNext(false, false)) {
            state.PauseTiming();
            edit.SetCaret(middle);
            state.ResumeTiming();
        }
    }
    state.SetLabel(std::string(oneLine ? "one line" : "lines") + (matchCase ? ", match case" : ", no case"));
}

// One step of the search (F3) from the middle of 20 MB of text, one line or lines of about
// 40 bytes, with match case and without it (the needle then in another case than the
// text's, so that every match is found by folding). The step takes the next match a few
// hundred bytes on; the peer is the step with match case. Arguments: one line, match case.
// The same on text in several scripts, where folding reads characters beyond ASCII.
void BM_FindNextStep(benchmark::State& state) {
    const bool oneLine = state.range(0) != 0;
    const bool matchCase = state.range(1) != 0;
    static RefPtr<CodeEdit> edits[2];
    RefPtr<CodeEdit>& edit = edits[oneLine ? 1 : 0];
    if (!edit) {
        const std::string text = oneLine ? SourceLikeLine(20u << 20) : SourceLikeText((20 << 20) / 40);
        edit = new CodeEdit(nullptr);
        edit->SetText(text.data(), i32(text.size()));
    }
    RunFindSteps(state, *edit, matchCase ? "weights" : "WeIGHts", oneLine, matchCase);
}
BENCHMARK(BM_FindNextStep)->ArgsProduct({{1, 0}, {1, 0}})->Unit(benchmark::kMicrosecond);

// About bytes of words in German, Greek and Cyrillic among source punctuation, as one line or
// as lines of about 40 bytes; "σοφία" comes every few hundred bytes, "σοφιστής" as a near
// miss more often.
std::string MixedScriptText(size_t bytes, bool oneLine) {
    const char* const words[] = {"gr\xc3\xb6\xc3\x9f" "e", "Stra\xc3\x9f" "e", "\xc3\xbc" "ber", "\xc3\x84rger",
                                 "\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82", "\xce\xb8\xce\xac\xce\xbb\xce\xb1\xcf\x83\xcf\x83\xce\xb1",
                                 "\xce\xae\xce\xbb\xce\xb9\xce\xbf\xcf\x82", "\xce\x9c\xce\xad\xcf\x81\xce\xb1",
                                 "\xd0\xbc\xd0\xb8\xd1\x80", "\xd0\x9a\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb0",
                                 "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5", "\xd0\xb2\xd0\xbe\xd0\xb4\xd0\xb0",
                                 "=", "(", ");", "und", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xcf\x83\xcf\x84\xce\xae\xcf\x82"};
    const char* const needle = "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1";
    std::string text;
    text.reserve(bytes + 64);
    u32 state = 12345;
    size_t lineStart = 0;
    while (text.size() < bytes) {
        state = state * 1664525u + 1013904223u;
        const u32 pick = state >> 8;
        text += pick % 40 == 0 ? needle : words[(pick >> 8) % (sizeof(words) / sizeof(words[0]))];
        if (!oneLine && text.size() - lineStart >= 40) {
            text += '\n';
            lineStart = text.size();
        } else {
            text += ' ';
        }
    }
    return text;
}

// BM_FindNextStep on that text: the needle "σοφία" with match case, "ΣΟΦΊΑ" without it, so
// that every match is found by folding.
void BM_FindNextStepMixedScripts(benchmark::State& state) {
    const bool oneLine = state.range(0) != 0;
    const bool matchCase = state.range(1) != 0;
    static RefPtr<CodeEdit> edits[2];
    RefPtr<CodeEdit>& edit = edits[oneLine ? 1 : 0];
    if (!edit) {
        const std::string text = MixedScriptText(20u << 20, oneLine);
        edit = new CodeEdit(nullptr);
        edit->SetText(text.data(), i32(text.size()));
    }
    RunFindSteps(state, *edit,
                 matchCase ? "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1" : "\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91",
                 oneLine, matchCase);
}
BENCHMARK(BM_FindNextStepMixedScripts)->ArgsProduct({{1, 0}, {1, 0}})->Unit(benchmark::kMicrosecond);

// Every occurrence of find (with match case unless said otherwise) in text replaced; the
// undo step, timed apart, must give the first line back, and the redo step after it, timed
// apart too, the first line as the replace left it.
void ReplaceAllThenUndo(benchmark::State& state, const std::string& text, const char* find, const char* with,
                        bool matchCase = true) {
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    FindRequest r;
    r.findText = String(find);
    r.replaceText = String(with);
    r.matchCase = matchCase ? 1 : 0;
    r.replace = 1;
    r.replaceAll = 1;
    const std::string firstLine = text.substr(0, text.find('\n'));
    std::string status;
    edit->OnStatus = [&](const String& s) { status.assign(s.CStr(), size_t(s.Length())); };
    auto firstLineIs = [&edit](const std::string& want) {
        const String& line = edit->GetLine(0);
        return std::string(line.CStr(), size_t(line.Length())) == want;
    };
    double undoSeconds = 0;
    double redoSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edit->SetText(text.data(), i32(text.size()));
        state.ResumeTiming();
        edit->Find(r);
        state.PauseTiming();
        const String& replacedLine = edit->GetLine(0);
        const std::string replaced(replacedLine.CStr(), size_t(replacedLine.Length()));
        // Lines let go of before (the last text's) are freed first: off the undo's time.
        edit->GetDocument().FinishRelease();
        auto start = std::chrono::steady_clock::now();
        const bool undone = edit->Undo();
        undoSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!undone || !firstLineIs(firstLine))
            state.SkipWithError("undo did not restore the text");
        edit->GetDocument().FinishRelease();
        start = std::chrono::steady_clock::now();
        const bool redone = edit->Redo();
        redoSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!redone || !firstLineIs(replaced))
            state.SkipWithError("redo did not replace the text again");
        // Undone again, untimed: the next text is set over the same state as after one undo.
        edit->Undo();
        state.ResumeTiming();
    }
    state.counters["undo_ms"] = benchmark::Counter(undoSeconds * 1000.0 / double(state.iterations()));
    state.counters["redo_ms"] = benchmark::Counter(redoSeconds * 1000.0 / double(state.iterations()));
    state.SetBytesProcessed(state.iterations() * i64(text.size()));
    state.SetLabel(status);
}

// 100,000 lines, each with one "needle".
void BM_ReplaceAll100k(benchmark::State& state) {
    std::string text;
    for (i32 i = 0; i < 100000; ++i)
        text += "    value = needle + " + std::to_string(i) + ";\n";
    ReplaceAllThenUndo(state, text, "needle", "thread");
}
BENCHMARK(BM_ReplaceAll100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Replace all on 10 MB, beside sed ----

struct ReplaceFixture {
    std::string text;
    std::string file;
};

// 10 MB of source-like text, as one line or as lines of about 40 bytes, also in a file.
ReplaceFixture& ReplaceDoc(bool oneLine) {
    static ReplaceFixture fixtures[2];
    ReplaceFixture& f = fixtures[oneLine ? 1 : 0];
    if (f.text.empty()) {
        f.text = oneLine ? SourceLikeLine(10u << 20) : SourceLikeText((10 << 20) / 40);
        f.file = "/tmp/tessaro-replace-bench-" + std::to_string(getpid()) + (oneLine ? "-line" : "-lines") + ".txt";
        if (FILE* out = fopen(f.file.c_str(), "wb")) {
            fwrite(f.text.data(), 1, f.text.size(), out);
            fclose(out);
        }
        static bool registered = false;
        if (!registered) {
            registered = true;
            atexit([] {
                for (ReplaceFixture& r : fixtures) {
                    if (!r.file.empty())
                        unlink(r.file.c_str());
                }
            });
        }
    }
    return f;
}

void EditorReplaceAll(benchmark::State& state, bool oneLine, const char* find, const char* with,
                      bool matchCase = true) {
    ReplaceAllThenUndo(state, ReplaceDoc(oneLine).text, find, with, matchCase);
}

// `sed 's/find/with/g'` on the same text, its output thrown away.
void SedReplaceAll(benchmark::State& state, bool oneLine, const char* find, const char* with) {
    ReplaceFixture& f = ReplaceDoc(oneLine);
    if (system("echo a | sed s/a/b/ > /dev/null 2>&1") != 0) {
        state.SkipWithError("sed is missing");
        return;
    }
    const std::string command = std::string("sed 's/") + find + "/" + with + "/g' " + f.file + " > /dev/null";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("sed failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * i64(f.text.size()));
}

void BM_ReplaceAllLongLine(benchmark::State& state) { EditorReplaceAll(state, true, "index", "position"); }
void BM_ReplaceAllLongLine_Sed(benchmark::State& state) { SedReplaceAll(state, true, "index", "position"); }
void BM_ReplaceAllShortLines(benchmark::State& state) { EditorReplaceAll(state, false, "index", "position"); }
void BM_ReplaceAllShortLines_Sed(benchmark::State& state) { SedReplaceAll(state, false, "index", "position"); }
// Without match case, the needle in another case than the text's; the peers are the two
// above, with match case.
void BM_ReplaceAllLongLineNoCase(benchmark::State& state) { EditorReplaceAll(state, true, "INdex", "position", false); }
void BM_ReplaceAllShortLinesNoCase(benchmark::State& state) {
    EditorReplaceAll(state, false, "INdex", "position", false);
}
// A match every few bytes: the cost of each match shows.
void BM_ReplaceAllLongLineDense(benchmark::State& state) { EditorReplaceAll(state, true, "e", "E"); }
void BM_ReplaceAllLongLineDense_Sed(benchmark::State& state) { SedReplaceAll(state, true, "e", "E"); }
void BM_ReplaceAllShortLinesDense(benchmark::State& state) { EditorReplaceAll(state, false, "e", "E"); }
void BM_ReplaceAllShortLinesDense_Sed(benchmark::State& state) { SedReplaceAll(state, false, "e", "E"); }

BENCHMARK(BM_ReplaceAllLongLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceAllLongLine_Sed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceAllShortLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceAllShortLines_Sed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceAllLongLineNoCase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceAllShortLinesNoCase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceAllLongLineDense)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceAllLongLineDense_Sed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceAllShortLinesDense)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceAllShortLinesDense_Sed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
