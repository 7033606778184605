#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Core/Types.h"
#include "tests/TestFiles.h"

// The inputs of the compression benchmarks, loaded once: the repository's own text (its
// Markdown documents and module sources) as one text (empty when they are absent), a large
// binary (this program), random bytes, random characters of the Basic Multilingual Plane as
// UTF-8 (mostly three bytes each); and, made from the text's words, texts of any size
// (WordText) and a 100 MB one.
namespace CodecBench {

enum Set { kText, kBinary, kRandom, kRandomUtf8, kText100 };

using TestFiles::ReadFileBytes;

// Every file under dir and its subfolders up to depth levels down whose name ends with one
// of the suffixes, in no set order; folders whose names start with "." or "build" are
// skipped (version control and build trees).
inline void CollectFiles(const std::string& dir, int depth, const std::vector<std::string>& suffixes,
                         std::vector<std::string>* names) {
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR) {
            if (depth > 0 && name.compare(0, 5, "build") != 0)
                CollectFiles(path, depth - 1, suffixes, names);
            continue;
        }
        for (const std::string& suffix : suffixes) {
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                names->push_back(path);
                break;
            }
        }
    }
    closedir(d);
}

// The folder of the text set: the one named by TESSARO_BENCH_TEXT, or by default the
// repository itself.
inline std::string TextFolder() {
    const char* env = getenv("TESSARO_BENCH_TEXT");
    return env ? env : std::string(TESSARO_SOURCE_DIR);
}

// The files of the text set, in name order: the Markdown documents of TESSARO_BENCH_TEXT's
// folder when it is set; by default the repository's own text, its Markdown documents and
// the sources of its modules.
inline std::vector<std::string> TextFiles() {
    std::vector<std::string> names;
    const std::string folder = TextFolder();
    if (getenv("TESSARO_BENCH_TEXT")) {
        CollectFiles(folder, 2, {".md"}, &names);
    } else {
        CollectFiles(folder, 0, {".md"}, &names);
        CollectFiles(folder + "/docs", 1, {".md"}, &names);
        for (const char* module : {"Core", "Crypto", "IO", "Text", "Reflection", "Geom", "Audio", "Image", "Render",
                                   "Application", "Gui", "Tessaro"})
            CollectFiles(folder + "/" + module, 4, {".h", ".cpp"}, &names);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The text set as one text.
inline std::vector<u8> LoadText() {
    std::vector<std::string> names = TextFiles();
    std::vector<u8> out;
    for (const std::string& name : names) {
        std::vector<u8> bytes = ReadFileBytes(name);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// A text of the given size in MB (2^20 bytes): words of the text set in random order, a line
// end after every twelfth; made-up words without the text set. The same bytes on every run.
inline const std::string& WordText(i64 megabytes) {
    static std::map<i64, std::string> cache;
    auto found = cache.find(megabytes);
    if (found != cache.end())
        return found->second;
    std::vector<u8> source = LoadText();
    std::vector<std::string> words;
    std::string word;
    for (u8 c : source) {
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += char(c);
        }
    }
    std::mt19937 rng(7);
    while (words.size() < 4000 && source.empty()) {
        std::string w;
        for (u32 i = 0, n = 2 + rng() % 9; i < n; ++i)
            w += char('a' + rng() % 26);
        words.push_back(w);
    }
    std::string text;
    size_t n = size_t(megabytes) << 20;
    text.reserve(n + 64);
    i32 inLine = 0;
    while (text.size() < n) {
        text += words[rng() % words.size()];
        text += ++inLine % 12 == 0 ? '\n' : ' ';
    }
    text.resize(n);
    return cache.emplace(megabytes, std::move(text)).first->second;
}

inline const std::vector<u8>& Data(Set set) {
    if (set == kText100) {
        static const std::vector<u8> words = [] {
            const std::string& text = WordText(100);
            return std::vector<u8>(text.begin(), text.end());
        }();
        return words;
    }
    static const std::vector<u8> text = LoadText();
    static const std::vector<u8> binary = [] {
        std::vector<u8> b = ReadFileBytes("/proc/self/exe");
        if (b.size() > (16u << 20))
            b.resize(16u << 20);
        return b;
    }();
    static const std::vector<u8> random = [] {
        std::vector<u8> r(4u << 20);
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < r.size(); i += 8) {
            u64 v = rng();
            memcpy(r.data() + i, &v, 8);
        }
        return r;
    }();
    static const std::vector<u8> randomUtf8 = [] {
        std::vector<u8> r;
        r.reserve((4u << 20) + 4);
        std::mt19937_64 rng(43);
        while (r.size() < (4u << 20)) {
            // Printable characters outside the surrogates.
            u32 c = u32(0x20 + rng() % (0xFFFE - 0x20));
            if (c >= 0x7F && c < 0xA0)
                continue;
            if (c >= 0xD800 && c < 0xE000)
                continue;
            if (c < 0x80) {
                r.push_back(u8(c));
            } else if (c < 0x800) {
                r.push_back(u8(0xC0 | (c >> 6)));
                r.push_back(u8(0x80 | (c & 0x3F)));
            } else {
                r.push_back(u8(0xE0 | (c >> 12)));
                r.push_back(u8(0x80 | ((c >> 6) & 0x3F)));
                r.push_back(u8(0x80 | (c & 0x3F)));
            }
        }
        return r;
    }();
    return set == kText ? text : set == kBinary ? binary : set == kRandom ? random : randomUtf8;
}

}  // namespace CodecBench
