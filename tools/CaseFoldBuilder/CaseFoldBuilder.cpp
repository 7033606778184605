// CaseFoldBuilder: makes the case folding tables of Data/CaseFoldData.h in the build tree.
//
//     CaseFoldBuilder <case folding file> <output .cpp>
//
// Reads the character database's case folding file ("code; status; mapping; # name" lines)
// and keeps the mappings of status C and S, one code point to one; F (to several) and T
// (the Turkic special cases) are left out. Writes the three-stage table the header
// describes: identical blocks shared, each delta stored once. Fails, writing nothing, when
// the file holds no mapping, a line does not parse, or the mappings break the header's
// promises (a target that folds again, more than kMaxEquivalents to one) or do not fit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "Data/CaseFoldData.h"

namespace {

using namespace CaseFoldData;

bool Fail(const char* what, const std::string& detail) {
    fprintf(stderr, "CaseFoldBuilder: %s %s\n", what, detail.c_str());
    return false;
}

// A hexadecimal code point at p, moving p past it; -1 when there are no digits.
long ReadHex(const char*& p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    char* end = nullptr;
    const long v = strtol(p, &end, 16);
    if (end == p)
        return -1;
    p = end;
    return v;
}

// The C and S mappings, by code point.
bool ReadMappings(const char* path, std::map<long, long>& out) {
    FILE* in = fopen(path, "rb");
    if (!in)
        return Fail("cannot read", path);
    char line[1024];
    int number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, in)) {
        ++number;
        if (char* hash = strchr(line, '#'))
            *hash = 0;
        const char* p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        if (!*p)
            continue;
        const long code = ReadHex(p);
        while (*p == ' ')
            ++p;
        char status = 0;
        if (*p == ';') {
            ++p;
            while (*p == ' ')
                ++p;
            status = *p ? *p++ : 0;
            while (*p == ' ')
                ++p;
        }
        if (code < 0 || !status || *p != ';') {
            ok = Fail("cannot parse line", std::to_string(number));
            break;
        }
        ++p;
        const long to = ReadHex(p);
        if (status != 'C' && status != 'S')
            continue;
        while (*p == ' ')
            ++p;
        if (to < 0 || *p != ';')
            ok = Fail("a C or S mapping is not one code point on line", std::to_string(number));
        else if (code >= kLimit || to >= kLimit)
            ok = Fail("a mapping lies past the tables' limit on line", std::to_string(number));
        else
            out[code] = to;
    }
    fclose(in);
    if (ok && out.empty())
        ok = Fail("no mapping in", path);
    return ok;
}

void Rows(std::string& out, const std::vector<long>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        out += i % 16 == 0 ? "    " : " ";
        out += std::to_string(values[i]) + ",";
        if (i % 16 == 15 || i + 1 == values.size())
            out += "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: CaseFoldBuilder <case folding file> <output .cpp>\n");
        return 2;
    }
    std::map<long, long> mappings;
    if (!ReadMappings(argv[1], mappings))
        return 1;

    // Folding twice must be folding once, and a fold's code points must fit the readers' room.
    std::map<long, long> classSize;
    for (const auto& m : mappings) {
        if (mappings.count(m.second))
            return Fail("a mapping's target folds again:", std::to_string(m.second)), 1;
        if (++classSize[m.second] + 1 > kMaxEquivalents)
            return Fail("too many code points fold to", std::to_string(m.second)), 1;
    }

    std::vector<long> deltas{0};
    std::map<long, long> deltaIndex{{0, 0}};
    std::vector<std::vector<long>> blocks;
    std::map<std::vector<long>, long> blockIndex;
    std::vector<long> index;
    for (long b = 0; b < kIndexCount; ++b) {
        std::vector<long> block(kBlockSize, 0);
        for (long i = 0; i < kBlockSize; ++i) {
            const auto m = mappings.find(b * kBlockSize + i);
            if (m == mappings.end())
                continue;
            const long delta = m->second - m->first;
            auto d = deltaIndex.find(delta);
            if (d == deltaIndex.end()) {
                d = deltaIndex.emplace(delta, long(deltas.size())).first;
                deltas.push_back(delta);
            }
            block[size_t(i)] = d->second;
        }
        auto found = blockIndex.find(block);
        if (found == blockIndex.end()) {
            found = blockIndex.emplace(block, long(blocks.size())).first;
            blocks.push_back(block);
        }
        index.push_back(found->second);
    }
    if (deltas.size() > 256 || blocks.size() > 256) {
        Fail("the mappings do not fit one-byte indexes:", std::to_string(deltas.size()) + " deltas, " +
                                                              std::to_string(blocks.size()) + " blocks");
        return 1;
    }

    std::string text =
        "// Made by tools/CaseFoldBuilder from the case folding file; see Data/CaseFoldData.h.\n"
        "#include \"Data/CaseFoldData.h\"\n\nnamespace CaseFoldData {\n\nconst u8 kIndex[kIndexCount] = {\n";
    Rows(text, index);
    text += "};\n\nconst u8 kBlocks[] = {\n";
    for (const std::vector<long>& block : blocks)
        Rows(text, block);
    text += "};\n\nconst i32 kDeltas[] = {\n";
    Rows(text, deltas);
    text += "};\n\nconst i32 kSources[] = {\n";
    std::vector<long> sources;
    for (const auto& m : mappings)
        sources.push_back(m.first);
    Rows(text, sources);
    text += "};\n\nconst i32 kSourceCount = " + std::to_string(sources.size()) + ";\n\n}  // namespace CaseFoldData\n";

    // Written whole or not at all: a half-written table must not look made.
    const std::string temporary = std::string(argv[2]) + ".part";
    FILE* out = fopen(temporary.c_str(), "wb");
    if (!out)
        return Fail("cannot write", temporary), 1;
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    if (fclose(out) != 0 || !written || rename(temporary.c_str(), argv[2]) != 0) {
        remove(temporary.c_str());
        return Fail("cannot write", argv[2]), 1;
    }
    return 0;
}
