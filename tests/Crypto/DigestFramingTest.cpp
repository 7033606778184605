#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "Crypto/Md5.h"
#include "Crypto/Sha1.h"
#include "Crypto/Sha256.h"
#include "Crypto/Sha512.h"
#include "Crypto/Sha512Round.h"
#include "tests/MemoryScan.h"

namespace {

// A password-like message; heap and static copies lie outside the scanned stack.
u8 g_secret[1024];

template <class Digest>
void Hash(i32 length) {
    Digest d;
    d.Init();
    d.Update(g_secret, length);
    d.Final();
}

struct Case {
    const char* name;
    void (*hash)(i32 length);
    size_t wordBytes;
    bool bigEndian;
    // Round constants that a compression may add to the first sixteen words ahead of the
    // rounds (null when none).
    const u64* constants;
};

// The message words as a compression function loads them, in groups of eight bytes
// (two 32-bit words or one 64-bit word) that a schedule array would hold side by side.
std::vector<std::vector<u8>> LoadedWords(const Case& c, i32 length) {
    std::vector<u8> words(g_secret, g_secret + length);
    if (c.bigEndian) {
        for (size_t w = 0; w + c.wordBytes <= words.size(); w += c.wordBytes)
            std::reverse(words.begin() + long(w), words.begin() + long(w + c.wordBytes));
    }
    std::vector<std::vector<u8>> groups;
    for (size_t at = 0; at + 8 <= words.size(); at += c.wordBytes)
        groups.emplace_back(words.begin() + long(at), words.begin() + long(at + 8));
    for (size_t at = 0; c.constants && at + 8 <= words.size(); at += 8) {
        u64 w;
        memcpy(&w, words.data() + at, 8);
        w += c.constants[at / 8 % 16];
        groups.emplace_back(reinterpret_cast<const u8*>(&w), reinterpret_cast<const u8*>(&w) + 8);
    }
    return groups;
}

}  // namespace

// Passwords pass through the digests: once a call returns, neither the message schedule
// nor spilled words of it may remain in the stack memory the call used.
TEST(DigestFraming, MessageWordsDoNotOutliveTheCall) {
    if (!MemoryScan::kStackScanApplies)
        GTEST_SKIP() << "the address sanitizer keeps frames on a stack of its own";
    for (int i = 0; i < 1024; ++i)
        g_secret[i] = u8("correct horse battery staple "[i % 29] + i / 29);
    const Case cases[] = {
        {"Sha1", &Hash<Sha1>, 4, true, nullptr},
        {"Sha256", &Hash<Sha256>, 4, true, nullptr},
        {"Sha512", &Hash<Sha512>, 8, true, Sha512Round::kConstants},
        {"Md5", &Hash<Md5>, 4, false, nullptr},
    };
    // Whole blocks straight from the caller's buffer, and a tail ending the message; runs
    // of blocks long enough for the SHA-512 vector path, and an odd count of them.
    for (const Case& c : cases) {
        for (i32 length : {128, 100, 1024, 900}) {
            bool left = false;
            for (const std::vector<u8>& group : LoadedWords(c, length)) {
                left = left || MemoryScan::LeavesOnStack([&] { c.hash(length); }, group.data(), group.size());
            }
            EXPECT_FALSE(left) << c.name << " " << length;
        }
    }
}
