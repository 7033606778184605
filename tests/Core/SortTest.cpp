/*
 * Checks the merge sort, quicksort and binary heap against the standard library or against results
 * worked out by hand. Merge sort must be stable, so its records carry a tag, index or symbol that
 * the ordering ignores and that reveals any swap of equals. MergeSort and Merge work in a
 * caller-supplied scratch area of fixed size, and the input sizes are picked around what fits into
 * it. Quicksort is not held to stability, but its comparison count on equal keys is.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Core/Sort.h"
#include "Core/String.h"

namespace {

// A record whose order looks only at the key, so stability is visible through the tag.
struct Keyed {
    i32 key;
    i32 tag;
    bool operator<(const Keyed& o) const { return key < o.key; }
    // Unlike the ordering, equality includes the tag, so comparing whole vectors fails when two
    // records with equal keys trade places.
    bool operator==(const Keyed& o) const { return key == o.key && tag == o.tag; }
};

// Scratch capacities of the two record types the encoder sorts.
static_assert(MergeScratchCapacity<HuffmanHeapEntry>() == 1166);
// The capacity is the scratch size divided by the record size, rounded down: 14,000 bytes hold
// 3,500 four-byte records or 1,166 of the twelve-byte heap entries.
static_assert(MergeScratchCapacity<u32>() == 3500);

// Keys are centred on zero, so 50 distinct values span -25 to 24, and the tag is the input
// position. A fixed seed makes a failure repeatable.
std::vector<Keyed> RandomKeyed(int n, int distinct, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<Keyed> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = {i32(rng() % u32(distinct)) - distinct / 2, i};
    return v;
}

TEST(MergeSortTest, MatchesStableSortOnDuplicateHeavyData) {
    MergeScratch scratch;
    // Sizes around the insertion-sort cut (16/17), the scratch capacity and well past it.
    const int sizes[] = {0, 1, 2, 3, 15, 16, 17, 18, 33, 100, 1000, 1166, 1167, 2333, 3000, 5000, 20000};
    const int distinct[] = {1, 3, 50, 100000};
    u32 seed = 1;
    for (int n : sizes) {
        for (int d : distinct) {
            std::vector<Keyed> v = RandomKeyed(n, d, seed++);
            std::vector<Keyed> expected = v;
            std::stable_sort(expected.begin(), expected.end());
            MergeSort(v.data(), n, scratch.bytes);
            ASSERT_EQ(v, expected) << "n=" << n << " distinct=" << d;
        }
    }
}

TEST(MergeSortTest, HuffmanEntriesSortByWeightThenTieKeyAndStayStable) {
    MergeScratch scratch;
    std::mt19937 rng(7);
    for (int n : {17, 500, 5000}) {
        std::vector<HuffmanHeapEntry> v(n);
        // About a quarter of the weights lie near the top of the unsigned range and would sort
        // first if compared as signed. The node holds the input index, which exposes lost
        // stability.
        for (int i = 0; i < n; ++i)
            v[i] = {u32(rng() % 4 == 0 ? 0xFFFFFFF0u + rng() % 4 : rng() % 20), i32(rng() % 5) - 2, u32(i)};
        std::vector<HuffmanHeapEntry> expected = v;
        std::stable_sort(expected.begin(), expected.end());
        MergeSort(v.data(), n, scratch.bytes);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(v[i].weight, expected[i].weight) << i;
            ASSERT_EQ(v[i].tieKey, expected[i].tieKey) << i;
            ASSERT_EQ(v[i].node, expected[i].node) << "unstable at " << i;
        }
    }
    // Weights are unsigned, tie keys signed.
    HuffmanHeapEntry a{0x80000000u, 0, 0}, b{1, 0, 1}, c{1, -1, 2};
    EXPECT_TRUE(b < a);
    EXPECT_TRUE(c < b);
}

TEST(MergeSortTest, SymbolRecordsOrderByCodeLengthAndKeepSymbolOrder) {
    MergeScratch scratch;
    std::mt19937 rng(3);
    const int n = 4000;  // past the 3,500-record scratch capacity only in the top merge
    std::vector<u32> v(n);
    // The symbol sits in the low 16 bits and the code length above it. Symbols rise with i, so
    // among equal lengths they must still rise after sorting.
    for (int i = 0; i < n; ++i)
        v[i] = u32(i) | ((rng() % 16) << 16);  // ascending symbols, random lengths
    MergeSort(v.data(), n, scratch.bytes, CodeLengthOrder());
    for (int i = 1; i < n; ++i) {
        u32 la = (v[i - 1] >> 16) & 0xFF, lb = (v[i] >> 16) & 0xFF;
        ASSERT_LE(la, lb);
        if (la == lb) {
            ASSERT_LT(v[i - 1] & 0xFFFF, v[i] & 0xFFFF) << "equal lengths lost symbol order at " << i;
        }
    }
}

TEST(MergeSortTest, AllEqualRecordsKeepInputOrder) {
    MergeScratch scratch;
    for (int n : {0, 1, 16, 17, 1200, 5000}) {
        std::vector<Keyed> v(n);
        for (int i = 0; i < n; ++i)
            v[i] = {42, i};
        MergeSort(v.data(), n, scratch.bytes);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(v[i].tag, i);
    }
}

// Every branch of Merge: left run to scratch, right run to scratch, and the rotation split
// for runs that both exceed the scratch area (1,750 eight-byte records).
TEST(MergeSortTest, MergeOfUnevenRunsIsStable) {
    MergeScratch scratch;
    struct Case {
        int left, right;
    };
    // With room for 1,750 records, {2000, 1500} can copy just its right run and {1500, 2000} its
    // left. {5000, 1751} misses by a single record on the shorter side and has to be split.
    const Case cases[] = {{1, 1}, {1, 2000}, {2000, 1}, {10, 3000}, {3000, 10}, {1166, 1166}, {1167, 1167},
                          {2000, 1500}, {1500, 2000}, {4000, 1200}, {1200, 4000},
                          {2000, 1800}, {1800, 2000}, {5000, 1751}, {1751, 5000}};
    u32 seed = 100;
    for (const Case& c : cases) {
        int n = c.left + c.right;
        std::vector<Keyed> v = RandomKeyed(n, 40, seed++);
        // Merge expects both runs to be sorted already.
        std::stable_sort(v.begin(), v.begin() + c.left);
        std::stable_sort(v.begin() + c.left, v.end());
        std::vector<Keyed> expected = v;
        std::inplace_merge(expected.begin(), expected.begin() + c.left, expected.end());
        Merge(v.data(), c.left, n, scratch.bytes);
        ASSERT_EQ(v, expected) << c.left << "+" << c.right;
    }
    // Degenerate arguments leave the records alone.
    std::vector<Keyed> v = {{2, 0}, {1, 1}};
    // The two records are out of order, so a merge that did anything would bring key 1 to the
    // front. The calls pass an empty left run, an empty right run and a single record.
    Merge(v.data(), 0, 2, scratch.bytes);
    Merge(v.data(), 2, 2, scratch.bytes);
    Merge(v.data(), 1, 1, scratch.bytes);
    EXPECT_EQ(v[0].key, 2);
}

TEST(MergeSortTest, BoundsAndRotate) {
    const int a[] = {1, 2, 2, 2, 5};
    // LowerBound finds the first element not less than the value and UpperBound the first one
    // greater, so the three 2s lie in the range 1 to 4. With no such element the result is the end
    // of the range.
    EXPECT_EQ(LowerBound(a, a + 5, 2) - a, 1);
    EXPECT_EQ(UpperBound(a, a + 5, 2) - a, 4);
    EXPECT_EQ(LowerBound(a, a + 5, 9) - a, 5);
    EXPECT_EQ(UpperBound(a, a + 5, 0) - a, 0);
    EXPECT_EQ(LowerBound(a, a, 1) - a, 0);

    for (int n = 0; n < 9; ++n) {
        for (int k = 0; k <= n; ++k) {
            std::vector<int> v(n), expected(n);
            for (int i = 0; i < n; ++i)
                v[i] = expected[i] = i;
            std::rotate(expected.begin(), expected.begin() + k, expected.end());
            // The element at k moves to the front: n=5, k=2 turns 0 1 2 3 4 into 2 3 4 0 1. With k
            // equal to 0 or n the order stays as it is.
            Rotate(v.data(), k, n);
            ASSERT_EQ(v, expected) << "n=" << n << " k=" << k;
        }
    }
}

TEST(QuickSortTest, MatchesStdSortForIntegers) {
    std::mt19937 rng(11);
    for (int n : {0, 1, 2, 8, 9, 10, 17, 100, 1000, 10000}) {
        for (u32 range : {1u, 4u, 1000u, 0xFFFFFFFFu}) {
            std::vector<i32> v(n);
            for (auto& x : v)
                x = i32(rng() % range);
            std::vector<i32> expected = v;
            std::sort(expected.begin(), expected.end());
            // Both bounds are inclusive, so an empty vector passes hi = -1 and the sort must
            // return without touching the data.
            QuickSort(v.data(), 0, n - 1);
            ASSERT_EQ(v, expected) << "n=" << n << " range=" << range;
        }
    }
    // Already sorted and reversed input.
    std::vector<i32> v(5000);
    for (int i = 0; i < 5000; ++i)
        v[i] = 5000 - i;
    QuickSort(v.data(), 0, 4999);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    QuickSort(v.data(), 0, 4999);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

TEST(QuickSortTest, SortsASubrangeOnly) {
    std::vector<i32> v = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1, -2};
    QuickSort(v.data(), 1, 10);
    // Indexes 1 to 10 are sorted; the 9 in front and the -2 behind stay put although they belong
    // at the other ends.
    EXPECT_EQ(v, (std::vector<i32>{9, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, -2}));
    QuickSort(v.data(), 5, 4);  // hi <= lo
    QuickSort(v.data(), 3, 3);
    EXPECT_EQ(v[3], 1);
}

struct CountedKey {
    int value;
    bool operator<(const CountedKey& o) const {
        ++s_compares;
        return value < o.value;
    }
    static inline i64 s_compares = 0;
};

// Equal elements: one partition puts the pivot last and the skip over the equal tail
// leaves a single element on the left, so runs of equal keys cost linear time.
TEST(QuickSortTest, EqualElementsFinishAfterOnePartition) {
    std::vector<CountedKey> p(9, CountedKey{3});
    CountedKey::s_compares = 0;
    QuickSort(p.data(), 0, 8);
    // Partitioning nine elements compares the other eight with the pivot; the skip then takes
    // seven more.
    EXPECT_EQ(CountedKey::s_compares, 8 + 7);  // partition, then the skip down to index 0

    std::vector<CountedKey> many(2000, CountedKey{3});
    CountedKey::s_compares = 0;
    QuickSort(many.data(), 0, 1999);
    // By the same count 2,000 equal keys need 1999 + 1998 = 3,997 comparisons, while a quadratic
    // sort would need about two million.
    EXPECT_LT(CountedKey::s_compares, 3 * 2000);
}

TEST(QuickSortTest, MatchesStdSortForStrings) {
    std::mt19937 rng(5);
    // The entry starting with byte 0xC3 must sort after "zz"; with signed characters it would come
    // before "a". "key" and "keyword" check that a prefix sorts first.
    const char* words[] = {"", "a", "ab", "abc", "b", "ba", "keyword", "key", "\xC3\xA9t\xC3\xA9", "zz"};
    for (int n : {0, 1, 9, 50, 700}) {
        std::vector<String> v;
        std::vector<std::string> expected;
        for (int i = 0; i < n; ++i) {
            const char* w = words[rng() % 10];
            v.emplace_back(w);
            expected.emplace_back(w);
        }
        std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                [](char x, char y) { return u8(x) < u8(y); });
        });
        QuickSort(v.data(), 0, n - 1);
        for (int i = 0; i < n; ++i)
            ASSERT_STREQ(v[i].CStr(), expected[i].c_str()) << i;
    }
}

bool IsMinHeap(const Array<HuffmanHeapEntry>& h) {
    for (i32 i = 1; i < h.Count(); ++i) {
        // The parent of i is (i - 1) / 2. The strict comparison lets a child equal its parent.
        if (h[i] < h[(i - 1) / 2])
            return false;
    }
    return true;
}

TEST(BinaryHeapTest, SiftDownBuildsAndDrainsAMinHeap) {
    std::mt19937 rng(9);
    for (int n : {0, 1, 2, 3, 10, 257}) {
        Array<HuffmanHeapEntry> h;
        std::vector<HuffmanHeapEntry> all;
        for (int i = 0; i < n; ++i) {
            HuffmanHeapEntry e{u32(rng() % 30), i32(rng() % 7) - 3, u32(i)};
            h.PushBack(e);
            all.push_back(e);
        }
        // SiftDown needs the subtrees below i to be heaps already, so the loop runs from the last
        // parent back to the root. For n = 257 it starts at 127, whose children are 255 and 256;
        // for n below 2 it doesn't run.
        for (i32 i = n / 2 - 1; i >= 0; --i)
            BinaryHeap<HuffmanHeapEntry>::SiftDown(h, i);
        ASSERT_TRUE(IsMinHeap(h)) << n;
        std::stable_sort(all.begin(), all.end());
        for (int k = 0; k < n; ++k) {
            // The node isn't compared, because a heap may hand out equal entries in either order.
            ASSERT_EQ(h[0].weight, all[k].weight);
            ASSERT_EQ(h[0].tieKey, all[k].tieKey);
            // Removes the minimum by moving the last entry to the root and sifting it down. On the
            // last round the array is already empty when SiftDown is called with index 0, which
            // must do nothing.
            h[0] = h[h.Count() - 1];
            h.Resize(h.Count() - 1);
            BinaryHeap<HuffmanHeapEntry>::SiftDown(h, 0);
            ASSERT_TRUE(IsMinHeap(h));
        }
    }
}

TEST(BinaryHeapTest, SiftDownTieRules) {
    // Equal children: the right one moves up.
    Array<HuffmanHeapEntry> h;
    h.PushBack({5, 0, 0});
    h.PushBack({3, 0, 1});
    h.PushBack({3, 0, 2});
    BinaryHeap<HuffmanHeapEntry>::SiftDown(h, 0);
    // The root with weight 5 trades places with the right child, so node 0 ends up at index 2.
    EXPECT_EQ(h[0].node, 2u);
    EXPECT_EQ(h[2].node, 0u);

    // A parent equal to its smaller child stays.
    h[0] = {3, 0, 9};
    BinaryHeap<HuffmanHeapEntry>::SiftDown(h, 0);
    EXPECT_EQ(h[0].node, 9u);

    // Only a left child: swapped only when strictly smaller; the tie key decides.
    Array<HuffmanHeapEntry> two;
    two.PushBack({4, 1, 0});
    two.PushBack({4, 0, 1});
    BinaryHeap<HuffmanHeapEntry>::SiftDown(two, 0);
    // The weights are equal, so tie key 0 beats the parent's 1 and the child moves up.
    EXPECT_EQ(two[0].node, 1u);
    // Now child and parent match in weight and tie key, so node 1 must stay at the root.
    two[1] = {4, 0, 2};
    BinaryHeap<HuffmanHeapEntry>::SiftDown(two, 0);
    EXPECT_EQ(two[0].node, 1u);
}

}  // namespace
