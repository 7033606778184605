#include "Text/CaseFold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The one-to-one foldings (status C and S) of the character database's file, read here on
// their own, apart from the generator.
std::map<i32, i32> ReadDatabaseFoldings() {
    std::map<i32, i32> out;
    std::ifstream in(TESSARO_CASE_FOLDING);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ';');) {
            field.erase(0, std::min(field.size(), field.find_first_not_of(' ')));
            fields.push_back(field);
        }
        if (fields.size() < 3 || (fields[1] != "C" && fields[1] != "S"))
            continue;
        out[i32(std::stoul(fields[0], nullptr, 16))] = i32(std::stoul(fields[2], nullptr, 16));
    }
    return out;
}

TEST(CaseFold, FoldsEveryCodePointAsTheCharacterDatabaseSays) {
    const std::map<i32, i32> foldings = ReadDatabaseFoldings();
    ASSERT_GT(foldings.size(), 1400u) << "cannot read " << TESSARO_CASE_FOLDING;
    i32 wrong = 0;
    for (i32 c = 0; c <= 0x10FFFF; ++c) {
        const auto f = foldings.find(c);
        const i32 expected = f == foldings.end() ? c : f->second;
        if (CaseFold::Fold(c) != expected && ++wrong <= 10)
            ADD_FAILURE() << std::hex << "U+" << c << " folds to U+" << CaseFold::Fold(c) << ", not U+" << expected;
    }
    EXPECT_EQ(wrong, 0);
    // Values that are no code point fold to themselves.
    for (const i32 c : {-1, -256, 0x110000, 0x7FFFFFFF})
        EXPECT_EQ(CaseFold::Fold(c), c);

    // The code points that fold alike, for each of them.
    std::map<i32, std::set<i32>> alike;
    for (const auto& f : foldings) {
        alike[f.second].insert(f.first);
        alike[f.second].insert(f.second);
    }
    for (const auto& group : alike) {
        const std::vector<i32> expected(group.second.begin(), group.second.end());
        for (const i32 c : expected) {
            i32 out[CaseFold::kMaxEquivalents];
            const i32 n = CaseFold::Equivalents(c, out);
            EXPECT_EQ(std::vector<i32>(out, out + n), expected) << std::hex << "U+" << c;
        }
    }
    i32 alone[CaseFold::kMaxEquivalents];
    ASSERT_EQ(CaseFold::Equivalents(0x20AC, alone), 1);
    EXPECT_EQ(alone[0], 0x20AC);
}

}  // namespace
