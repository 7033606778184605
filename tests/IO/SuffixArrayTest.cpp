#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "IO/SuffixArray.h"

namespace {

// The order the doubling defines: suffixes compare as sequences of two-byte blocks
// (byte, next byte or n when the data ends there); a sequence that has ended sorts after
// every block.
std::vector<i32> NaiveSuffixArray(const std::vector<u8>& d) {
    i32 n = i32(d.size());
    auto block = [&](i32 p) { return std::make_pair(i32(d[size_t(p)]), p + 1 < n ? i32(d[size_t(p + 1)]) : n); };
    std::vector<i32> sa(d.size());
    for (i32 i = 0; i < n; ++i)
        sa[size_t(i)] = i;
    std::stable_sort(sa.begin(), sa.end(), [&](i32 i, i32 j) {
        for (;; i += 2, j += 2) {
            if (i >= n)
                return false;
            if (j >= n)
                return true;
            auto a = block(i), b = block(j);
            if (a != b)
                return a < b;
        }
    });
    return sa;
}

std::vector<i32> Build(const std::vector<u8>& d) {
    Array<i32> out;
    SuffixArray::Build(d.data(), i32(d.size()), out);
    return std::vector<i32>(out.begin(), out.end());
}

std::vector<u8> TextBytes(const char* text) { return std::vector<u8>(text, text + strlen(text)); }

TEST(SuffixArrayTest, SmallCasesFollowTheSentinelRule) {
    EXPECT_EQ(Build({}), std::vector<i32>{});
    EXPECT_EQ(Build({7}), std::vector<i32>{0});
    EXPECT_EQ(Build({2, 1}), (std::vector<i32>{1, 0}));
    EXPECT_EQ(Build({1, 1}), (std::vector<i32>{0, 1})) << "n = 2 decided by the first sort: (1, 1) before (1, 2)";
    EXPECT_EQ(Build(TextBytes("banana")), (std::vector<i32>{5, 3, 1, 0, 2, 4}));
    // Ten equal bytes: a suffix that reaches the end sorts after the longer ones, except
    // where the first pass's sentinel (10) compares below the byte.
    EXPECT_EQ(Build(std::vector<u8>(10, 0)), (std::vector<i32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Build(std::vector<u8>(10, 'x')), (std::vector<i32>{9, 7, 5, 3, 1, 0, 2, 4, 6, 8}));
    std::vector<i32> run = Build(std::vector<u8>(10000, 0));
    for (i32 i = 0; i < 10000; ++i)
        ASSERT_EQ(run[size_t(i)], i);
}

// Random data of many sizes, around the insertion-sort cut (32), the byte range (n near
// 255, where the first pass's sentinel falls between byte values) and the job threshold
// (halves of 4,097 records), over small and full alphabets.
TEST(SuffixArrayTest, MatchesNaiveSortOnRandomData) {
    std::mt19937 rng(17);
    const int sizes[] = {3, 4, 5, 31, 32, 33, 64, 65, 200, 254, 255, 256, 257, 1000, 4096, 4097, 8193, 8194, 8195, 20000};
    for (int n : sizes) {
        for (u32 alphabet : {2u, 4u, 256u}) {
            std::vector<u8> d(static_cast<size_t>(n));
            for (u8& b : d)
                b = u8(alphabet == 256 ? rng() : 250 + rng() % alphabet);
            ASSERT_EQ(Build(d), NaiveSuffixArray(d)) << "n=" << n << " alphabet=" << alphabet;
        }
    }
}

TEST(SuffixArrayTest, SortRecordsIsStableAcrossTheJobThreshold) {
    std::mt19937 rng(5);
    for (int n : {33, 4096, 4097, 9000, 50000}) {
        std::vector<SuffixRecord> r(static_cast<size_t>(n)), scratch(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            r[size_t(i)] = {u32(i), i32(rng() % 7) - 3, i32(rng() % 5) - 2};
        std::vector<SuffixRecord> expected = r;
        std::stable_sort(expected.begin(), expected.end(), [](const SuffixRecord& a, const SuffixRecord& b) {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        });
        SuffixArray::SortRecords(r.data(), n, scratch.data());
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(r[size_t(i)].position, expected[size_t(i)].position) << "n=" << n << " at " << i;
    }
}

TEST(SuffixArrayTest, BurrowsWheelerRoundTrips) {
    std::mt19937 rng(9);
    BurrowsWheelerResult forward, back;
    std::vector<u8> text = TextBytes("banana");
    i32 primary = SuffixArray::BurrowsWheeler(forward, text.data(), 6, false);
    // Rows anana, ana, a, banana, nana, na: the end sorts after every byte.
    EXPECT_EQ(primary, 3);
    EXPECT_EQ(std::string(forward.bytes.begin(), forward.bytes.end()), "bnnaaa");
    EXPECT_EQ(SuffixArray::BurrowsWheeler(forward, text.data(), 0, false), -1);
    for (int n : {1, 2, 3, 7, 100, 254, 255, 256, 300, 5000, 10000}) {
        for (u32 alphabet : {1u, 2u, 3u, 256u}) {
            std::vector<u8> d(static_cast<size_t>(n));
            for (u8& b : d)
                b = u8(alphabet == 256 ? rng() : 97 + rng() % alphabet);
            std::vector<u8> work = d;
            i32 p = SuffixArray::BurrowsWheeler(forward, work.data(), n, true);
            ASSERT_TRUE(SuffixArray::InverseBurrowsWheeler(back, p, work.data(), n, true))
                << "n=" << n << " alphabet=" << alphabet;
            ASSERT_EQ(work, d) << "n=" << n << " alphabet=" << alphabet;
        }
    }
    u8 one = 'a';
    EXPECT_FALSE(SuffixArray::InverseBurrowsWheeler(back, 1, &one, 1, false)) << "primary out of range";
}

}  // namespace
