// The code editor's highlighters over source-like text, in lines per second: the plain
// highlighter the editor installs and the C++ keyword highlighter. Each line is fed as the
// editor does (start state of the line before, bytes with two of look-ahead, a line end),
// with the per-byte classes written out as drawing asks for them. There is no field
// library with the same feeding protocol, so the figure stands alone.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "Core/RefCounted.h"
#include "Text/LanguageHighlighters.h"
#include "Text/SyntaxHighlighter.h"

namespace {

// 100,000 lines (about 3.5 MB) of C++ in the shapes a source file has, the same every run.
const std::vector<std::string>& SourceLines() {
    static const std::vector<std::string> lines = [] {
        const char* shapes[] = {
            "#include <stdio.h>",
            "// Returns the number of items that match the filter, or -1 on failure.",
            "static int CountMatches(const Item* items, size_t count, const Filter& filter) {",
            "    int matches = 0;",
            "    for (size_t i = 0; i < count; ++i) {",
            "        if (filter.Accepts(items[i].name, 0x7f'ff) && items[i].weight > 1.5e-3f)",
            "            ++matches;",
            "    }",
            "    printf(\"%d matches of \\\"%s\\\"\\n\", matches, filter.Text());",
            "    return matches; /* never negative here */",
            "}",
            "",
            "/* A block comment that runs",
            "   over three lines of the file",
            "   and ends here. */",
            "namespace detail {",
            "struct Node { uint32_t left, right; const char* label = R\"x(raw (text))x\"; };",
            "}  // namespace detail",
            "    const auto total = std::accumulate(values.begin(), values.end(), 0ULL);",
            "    switch (kind) { case 'a': return 1; default: break; }",
        };
        std::mt19937 rng(11);
        std::vector<std::string> out;
        const int n = int(sizeof(shapes) / sizeof(shapes[0]));
        for (int i = 0; i < 100000; ++i) {
            int k = int(rng() % n);
            if (k >= 12 && k <= 14)  // keep the block comment whole
                k = 12;
            if (k == 12) {
                for (int j = 12; j <= 14 && i < 100000; ++j, ++i)
                    out.push_back(shapes[j]);
                --i;
                continue;
            }
            out.push_back(shapes[k]);
        }
        return out;
    }();
    return lines;
}

void Highlight(benchmark::State& state, SyntaxHighlighter& h) {
    const std::vector<std::string>& lines = SourceLines();
    std::vector<u8> classes(4096);
    size_t bytes = 0;
    for (const std::string& l : lines)
        bytes += l.size() + 1;
    for (auto _ : state) {
        SyntaxLineState start;
        u32 endClass = 0;
        for (const std::string& l : lines) {
            h.HighlightLine(start, endClass, l.data(), i32(l.size()), classes.data());
            start = h.GetState();
            endClass = h.PendingClass();
        }
        benchmark::DoNotOptimize(classes.data());
    }
    state.SetItemsProcessed(i64(state.iterations()) * i64(lines.size()));
    state.SetBytesProcessed(i64(state.iterations()) * i64(bytes));
}

void BM_HighlightPlain(benchmark::State& state) {
    RefPtr<SyntaxHighlighter> h(new SyntaxHighlighter());
    Highlight(state, *h);
}
BENCHMARK(BM_HighlightPlain)->Unit(benchmark::kMillisecond);

void BM_HighlightCpp(benchmark::State& state) {
    RefPtr<SyntaxHighlighter> h(new CppHighlighter());
    Highlight(state, *h);
}
BENCHMARK(BM_HighlightCpp)->Unit(benchmark::kMillisecond);

}  // namespace
