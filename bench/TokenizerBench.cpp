/*
 * Measures the throughput of the Tokenizer on generated configuration text, and of
 * NumberParser::ReadDouble against strtod on one shared text of numbers. Each text is built on
 * first use, ahead of the timed loop, and kept for the rest of the run. The generators have fixed
 * seeds, so repeated runs of a build read the same bytes.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <string>

#include "IO/MemoryStream.h"
#include "Text/NumberParser.h"
#include "Text/Tokenizer.h"

namespace {

// About 10 MB of configuration-style text: dotted names, integers, floats, quoted
// strings, keywords and comments, the same on every run.
const std::string& ConfigText() {
    static const std::string text = [] {
        std::mt19937 rng(3);
        const char* words[] = {"width", "height", "r_assume_dxt", "s_alsa_device", "gamepad", "theme", "tabs"};
        std::string s;
        s.reserve(10u << 20);
        // The size is tested between lines, so the text ends with a complete line and may pass 10
        // MiB by part of one.
        while (s.size() < (10u << 20)) {
            s += words[rng() % 7];
            if (rng() % 3 == 0)
                s += std::string(".") + words[rng() % 7];
            s += " = ";
            switch (rng() % 5) {
            case 0:
                // The cast comes before the subtraction, which would wrap around in unsigned
                // arithmetic; values run from -1000 to 18999.
                s += std::to_string(int(rng() % 20000) - 1000);
                break;
            case 1:
                s += std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100000);
                break;
            case 2:
                // Gives a value such as "hw:2,0 \"dev\"", so the tokenizer also meets escaped
                // quotes inside a string.
                s += "\"hw:" + std::to_string(rng() % 4) + ",0 \\\"dev\\\"\"";
                break;
            case 3:
                s += rng() & 1 ? "yes" : "false";
                break;
            default:
                // The digits are decimal, but each is a hexadecimal digit too, so 0x99999 is well
                // formed.
                s += "0x" + std::to_string(rng() % 100000);
                break;
            }
            s += rng() % 4 == 0 ? " // a comment on the value\n" : "\n";
        }
        return s;
    }();
    return text;
}

void BM_TokenizeConfigText(benchmark::State& state) {
    const std::string& text = ConfigText();
    i64 tokens = 0;
    for (auto _ : state) {
        // A pass uses up its stream, so every round makes a new stream and tokenizer; their setup
        // is part of the measured time.
        MemoryStream stream(text.data(), i32(text.size()));
        Tokenizer tokenizer(Tokenizer::kModeSkin);
        tokenizer.SetSource(&stream, String("bench.cfg"));
        Token t;
        // Stops at the first token whose type is not above kEnd in the enumeration, so the order
        // of TokenType matters here.
        while (tokenizer.Next(t) > TokenType::kEnd)
            ++tokens;
        benchmark::DoNotOptimize(t.Value());
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(text.size()));
    // The count runs over all rounds, and kIsRate divides it by the elapsed time, giving tokens
    // per second.
    state.counters["tokens"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TokenizeConfigText)->Unit(benchmark::kMillisecond);

// Blank-separated decimal numbers, read by the data reader and by the C library.
const std::string& NumberText() {
    static const std::string text = [] {
        std::mt19937 rng(4);
        std::string s;
        while (s.size() < (1u << 20))
            s += std::to_string(rng() % 100000) + "." + std::to_string(rng() % 1000000) + "e-" +
                 std::to_string(rng() % 20) + " ";
        return s;
    }();
    return text;
}

void BM_ReadDouble(benchmark::State& state) {
    const std::string& text = NumberText();
    for (auto _ : state) {
        MemoryStream stream(text.data(), i32(text.size()));
        double sum = 0;
        const char* error = nullptr;
        for (;;) {
            // Blanks go first: the text ends in one, and it must be consumed before the end test
            // can succeed.
            NumberParser::SkipBlanks(stream, true);
            // A character that was pushed back is still to be read, so the end of the stream alone
            // does not stop the loop.
            if (stream.IsAtEnd() && stream.GetUngetCount() == 0)
                break;
            sum += NumberParser::ReadDouble(stream, &error);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(text.size()));
}
BENCHMARK(BM_ReadDouble)->Unit(benchmark::kMillisecond);

void BM_Strtod(benchmark::State& state) {
    const std::string& text = NumberText();
    for (auto _ : state) {
        const char* p = text.c_str();
        double sum = 0;
        for (;;) {
            char* end;
            double d = strtod(p, &end);
            // strtod skips leading blanks itself and leaves end at p when no number follows, which
            // happens after the last number.
            if (end == p)
                break;
            sum += d;
            p = end;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(text.size()));
}
BENCHMARK(BM_Strtod)->Unit(benchmark::kMillisecond);

}  // namespace
