/*
 * Times String against std::string in pairs: copying, comparing, testing for equality, and finding
 * a text or a character, at several lengths. Both sides of a pair start from the same generated
 * bytes, so a gap between their figures does not come from the data. The texts are built before
 * the timed loop, and each result goes to DoNotOptimize so that the compiler keeps the work.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "Core/String.h"

namespace {

// The fill stays within 'a' to 'w' (7 * i modulo 23 gives a, h, o, v, f and so on), so a 'y', 'z'
// or '#' passed as the last byte occurs nowhere earlier.
std::string Text(i64 length, char last) {
    std::string s;
    for (i64 i = 0; i < length; ++i)
        s += char('a' + (i * 7) % 23);
    // back() is undefined on an empty string, so length 0 gives the empty text and ignores the
    // last byte.
    if (length)
        s.back() = last;
    return s;
}

String Own(const std::string& s) { return String::FromChars(s.data(), i32(s.size())); }

// Copy and destroy: one atomic increment and decrement for String, a heap copy for
// std::string beyond its inline buffer.
void BM_StringCopy(benchmark::State& state) {
    String source = Own(Text(state.range(0), 'z'));
    for (auto _ : state) {
        String copy = source;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StringCopy)->Arg(8)->Arg(64)->Arg(1024);

void BM_StdStringCopy(benchmark::State& state) {
    std::string source = Text(state.range(0), 'z');
    for (auto _ : state) {
        std::string copy = source;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StdStringCopy)->Arg(8)->Arg(64)->Arg(1024);

// Three-way compare of distinct blocks that differ only in the last byte.
void BM_StringCompare(benchmark::State& state) {
    String a = Own(Text(state.range(0), 'y'));
    String b = Own(Text(state.range(0), 'z'));
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.Compare(b));
        // Makes the compiler assume that memory has changed, so it cannot compare once and reuse
        // the result in later rounds.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StringCompare)->Arg(8)->Arg(64)->Arg(1024);

void BM_StdStringCompare(benchmark::State& state) {
    std::string a = Text(state.range(0), 'y');
    std::string b = Text(state.range(0), 'z');
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.compare(b));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StdStringCompare)->Arg(8)->Arg(64)->Arg(1024);

// Equality of equal texts in distinct blocks.
void BM_StringEquals(benchmark::State& state) {
    String a = Own(Text(state.range(0), 'z'));
    String b = Own(Text(state.range(0), 'z'));
    for (auto _ : state) {
        benchmark::DoNotOptimize(a == b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StringEquals)->Arg(8)->Arg(64)->Arg(1024);

void BM_StdStringEquals(benchmark::State& state) {
    std::string a = Text(state.range(0), 'z');
    std::string b = Text(state.range(0), 'z');
    for (auto _ : state) {
        benchmark::DoNotOptimize(a == b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StdStringEquals)->Arg(8)->Arg(64)->Arg(1024);

// A needle of 6 bytes found at the end of the haystack.
constexpr char kNeedle[] = "QUOKKA";

void BM_StringFind(benchmark::State& state) {
    // The needle's capitals do not occur in the lower-case fill, so the first match starts at
    // offset range(0), behind the whole fill.
    String hay = Own(Text(state.range(0), 'z') + kNeedle);
    String needle = kNeedle;
    for (auto _ : state)
        benchmark::DoNotOptimize(hay.Find(needle));
    // Counts the bytes ahead of the match; the needle's own 6 are left out.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringFind)->Arg(64)->Arg(1024)->Arg(65536);

void BM_StdStringFind(benchmark::State& state) {
    std::string hay = Text(state.range(0), 'z') + kNeedle;
    std::string needle = kNeedle;
    for (auto _ : state)
        benchmark::DoNotOptimize(hay.find(needle));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringFind)->Arg(64)->Arg(1024)->Arg(65536);

void BM_StringFindChar(benchmark::State& state) {
    // The only '#' is the last byte, so a search from the front has to pass the whole text.
    String hay = Own(Text(state.range(0), '#'));
    for (auto _ : state)
        benchmark::DoNotOptimize(hay.FindChar('#'));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringFindChar)->Arg(64)->Arg(65536);

void BM_StdStringFindChar(benchmark::State& state) {
    std::string hay = Text(state.range(0), '#');
    for (auto _ : state)
        benchmark::DoNotOptimize(hay.find('#'));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringFindChar)->Arg(64)->Arg(65536);

}  // namespace
