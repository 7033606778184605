#pragma once

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Core/Types.h"

// The inputs of the compression benchmarks, loaded once: the project's Markdown documents
// as one text (empty when they are absent), a large binary (this program) and random bytes.
namespace CodecBench {

enum Set { kText, kBinary, kRandom };

inline std::vector<u8> ReadFile(const std::string& path) {
    std::vector<u8> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    u8 chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    fclose(f);
    return out;
}

inline std::vector<u8> LoadText() {
    std::vector<std::string> names;
    const char* dirName = "/work/shared/spec";
    if (DIR* dir = opendir(dirName)) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0)
                names.push_back(std::string(dirName) + "/" + name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<u8> out;
    for (const std::string& name : names) {
        std::vector<u8> bytes = ReadFile(name);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

inline const std::vector<u8>& Data(Set set) {
    static const std::vector<u8> text = LoadText();
    static const std::vector<u8> binary = [] {
        std::vector<u8> b = ReadFile("/proc/self/exe");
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
    return set == kText ? text : set == kBinary ? binary : random;
}

}  // namespace CodecBench
