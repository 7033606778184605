// Compares Regex with PCRE2 in two ways: counting all matches of everyday patterns in one large
// shared text, and running a single search of patterns that invite heavy backtracking. Pcre2 wraps
// the library's handles and serves both as the rival and as the count that our result is checked
// against. Benchmarks pick their pattern by index into one of two tables. The width macro must
// come before pcre2.h, which uses it to map its plain function names to the 8-bit ones.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Text/Regex.h"
#include "bench/CodecBenchData.h"

// Regular-expression search against PCRE2's interpreter (no JIT) on the same text in the
// same run. The text is this repository's C++ sources, repeated to 10 MB; every search
// takes all matches of the whole text (the g flag here, a loop of pcre2_match calls
// there) and both must find the same number. The pathological patterns run on a line of
// n a's and report the time of one search; ours ends on its work budget, PCRE2 on its match
// limit.

namespace {

constexpr size_t kTextSize = 10u << 20;

// Walks the tree depth first and appends the paths of the .cpp and .h files; a directory that
// cannot be opened adds nothing.
void CollectSources(const std::string& dir, std::vector<std::string>* names) {
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The dot test also drops . and .., which would make the recursion endless; the prefix
        // test drops files as well as directories, build.cpp for example.
        if (name[0] == '.' || name.compare(0, 5, "build") == 0)
            continue;
        std::string path = dir + "/" + name;
        // The length checks below come first because size() - 4 wraps around for a shorter name,
        // and compare would then throw.
        if (e->d_type == DT_DIR) {
            CollectSources(path, names);
        } else if ((name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0) ||
                   (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0)) {
            names->push_back(path);
        }
    }
    closedir(d);
}

const std::string& SourceText() {
    static const std::string text = [] {
        std::vector<std::string> names;
        CollectSources(TESSARO_SOURCE_DIR, &names);
        // readdir promises no order, so sorting keeps the text the same from run to run.
        std::sort(names.begin(), names.end());
        std::string all;
        for (const std::string& name : names) {
            std::vector<u8> bytes = CodecBench::ReadFile(name);
            all.append(bytes.begin(), bytes.end());
        }
        std::string out;
        // With 3 MB of sources they are appended four times, to 12 MB, and then cut to 10 MB. The
        // empty test stops the loop from running forever when no source was found.
        while (!all.empty() && out.size() < kTextSize)
            out += all;
        out.resize(std::min(out.size(), kTextSize));
        return out;
    }();
    return text;
}

struct SearchPattern {
    const char* name;
    const char* pattern;
};

const SearchPattern kPatterns[] = {
    {"Literal", "return"},
    {"Class", "[A-Za-z_][A-Za-z0-9_]*\\s*\\("},
    {"Alternation", "\\b(?:int|void|bool|char|const|static)\\b"},
};

i64 OursCount(Regex& re, const std::string& text) {
    RegexResult r;
    if (re.Match(reinterpret_cast<const u8*>(text.data()), i32(text.size()), r, true) == RegexOutcome::Failed)
        return -1;
    return r.MatchCount();
}

struct Pcre2 {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;

    explicit Pcre2(const char* pattern, u32 options = PCRE2_UTF) {
        int error;
        PCRE2_SIZE offset;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error, &offset,
                             nullptr);
        // Sized from the pattern, so it needs the compiled code first and has room for every
        // group.
        data = pcre2_match_data_create_from_pattern(code, nullptr);
        // No limit is set on it, so the library's built-in match limit applies.
        context = pcre2_match_context_create(nullptr);
    }
    ~Pcre2() {
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }

    // Every non-overlapping match; -1 on an error such as the match limit.
    i64 Count(const std::string& text) {
        i64 n = 0;
        size_t start = 0;
        u32 check = 0;  // the UTF check of the subject runs once
        while (start <= text.size()) {
            int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, check, data,
                                 context);
            // The text does not change, so one check is enough; repeated for each match, it would
            // go over the rest of the text again and again.
            check = PCRE2_NO_UTF_CHECK;
            // No match is itself a negative code, so it has to be told apart before the test for
            // errors.
            if (rc == PCRE2_ERROR_NOMATCH)
                break;
            if (rc < 0)
                return -1;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
            ++n;
            // ov[0] and ov[1] are the start and end of the match. After a match from 10 to 16 the
            // search goes on at 16; after an empty one at 5 it goes on at 6, or it would find the
            // same one forever.
            start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
        }
        return n;
    }
};

void BM_RegexSearch(benchmark::State& state, int which) {
    const std::string& text = SourceText();
    Regex re;
    if (!re.Compile(kPatterns[which].pattern, "g", 1)) {
        state.SkipWithError("compile failed");
        return;
    }
    Pcre2 reference(kPatterns[which].pattern);
    // Counted once before the loop, so the check costs no measured time.
    i64 expected = reference.Count(text);
    i64 found = 0;
    for (auto _ : state)
        found = OursCount(re, text);
    if (found != expected)
        state.SkipWithError("match count differs from PCRE2");
    state.counters["matches"] = double(found);
    state.SetBytesProcessed(i64(state.iterations()) * i64(text.size()));
}

void BM_Pcre2Search(benchmark::State& state, int which) {
    const std::string& text = SourceText();
    Pcre2 reference(kPatterns[which].pattern);
    i64 found = 0;
    for (auto _ : state)
        found = reference.Count(text);
    state.counters["matches"] = double(found);
    state.SetBytesProcessed(i64(state.iterations()) * i64(text.size()));
}

// Only the third can match a line of a's, from 20 letters up; the others need a letter that is not
// there. For (a+)+ a run of 30 a's can be split in 2^29 = 536,870,912 ways, which plain
// backtracking may have to try. The last two repeat the first two with a class at the end.
const char* const kPathological[] = {"(a+)+b", "(a|aa)*c", "(.*a){20}", "(a+)+[bc]", "(a|aa)*[cd]"};

// One search of a line of n a's. outcome: 1 found, 0 not found, -1 gave up.
void BM_RegexPathological(benchmark::State& state, int which) {
    std::string line(size_t(state.range(0)), 'a');
    Regex re;
    re.Compile(kPathological[which], "", 0);
    RegexOutcome outcome = RegexOutcome::NotFound;
    RegexResult r;
    for (auto _ : state) {
        outcome = re.Match(reinterpret_cast<const u8*>(line.data()), i32(line.size()), r, true);
        re.TakeError();
    }
    state.counters["outcome"] = double(i32(outcome));
}

void BM_Pcre2Pathological(benchmark::State& state, int which) {
    std::string line(size_t(state.range(0)), 'a');
    Pcre2 reference(kPathological[which]);
    i64 outcome = 0;
    for (auto _ : state) {
        int rc = pcre2_match(reference.code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0,
                             reference.data, reference.context);
        // An rc of 0 is still a match, one with more groups than the vector holds.
        outcome = rc >= 0 ? 1 : rc == PCRE2_ERROR_NOMATCH ? 0 : -1;
    }
    state.counters["outcome"] = double(outcome);
}

void SearchArgs(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); }
void LineArgs(benchmark::internal::Benchmark* b) {
    b->Arg(30)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
}

// The number is the index into kPatterns and the word only labels the output, so both must follow
// the table if it is reordered.
BENCHMARK_CAPTURE(BM_RegexSearch, Literal, 0)->Apply(SearchArgs);
BENCHMARK_CAPTURE(BM_Pcre2Search, Literal, 0)->Apply(SearchArgs);
BENCHMARK_CAPTURE(BM_RegexSearch, Class, 1)->Apply(SearchArgs);
BENCHMARK_CAPTURE(BM_Pcre2Search, Class, 1)->Apply(SearchArgs);
BENCHMARK_CAPTURE(BM_RegexSearch, Alternation, 2)->Apply(SearchArgs);
BENCHMARK_CAPTURE(BM_Pcre2Search, Alternation, 2)->Apply(SearchArgs);

BENCHMARK_CAPTURE(BM_RegexPathological, NestedPlus, 0)->Apply(LineArgs);
BENCHMARK_CAPTURE(BM_Pcre2Pathological, NestedPlus, 0)->Apply(LineArgs);
BENCHMARK_CAPTURE(BM_RegexPathological, AlternationStar, 1)->Apply(LineArgs);
BENCHMARK_CAPTURE(BM_Pcre2Pathological, AlternationStar, 1)->Apply(LineArgs);
BENCHMARK_CAPTURE(BM_RegexPathological, DotStarTwenty, 2)->Apply(LineArgs);
BENCHMARK_CAPTURE(BM_Pcre2Pathological, DotStarTwenty, 2)->Apply(LineArgs);
// Without a required character that the text lacks, both must backtrack.
BENCHMARK_CAPTURE(BM_RegexPathological, NestedPlusClass, 3)->Apply(LineArgs);
BENCHMARK_CAPTURE(BM_Pcre2Pathological, NestedPlusClass, 3)->Apply(LineArgs);
BENCHMARK_CAPTURE(BM_RegexPathological, AlternationStarClass, 4)->Apply(LineArgs);
BENCHMARK_CAPTURE(BM_Pcre2Pathological, AlternationStarClass, 4)->Apply(LineArgs);

}  // namespace
