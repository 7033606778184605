#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "Core/IdAllocator.h"

namespace {

// One step of a scripted sequence: Alloc expecting an id, Free an id, or Reset to a start.
struct Step {
    char op;  // 'a' alloc, 'f' free, 'r' reset
    i32 value;
    i32 next;  // the allocator's next new id after the step, -1 = not checked
};

TEST(IdAllocatorTest, ScriptedSequences) {
    const std::vector<std::vector<Step>> scripts = {
        // Alloc returns ids in order; a freed id comes back from the heap; freeing the
        // newest id lowers next.
        {{'a', 0, 1}, {'a', 1, 2}, {'a', 2, 3}, {'f', 1, 3}, {'a', 1, 3}, {'f', 2, 2}},
        // The free prefix grows through the heap, then a last free empties the allocator.
        {{'a', 0, 1}, {'a', 1, 2}, {'a', 2, 3}, {'a', 3, 4}, {'a', 4, 5},
         {'f', 0, 5}, {'f', 2, 5}, {'f', 1, 5}, {'f', 4, 4}, {'f', 3, 0}, {'a', 0, 1}},
        // The prefix is used from its top.
        {{'a', 0, 1}, {'a', 1, 2}, {'a', 2, 3}, {'f', 0, 3}, {'f', 1, 3}, {'a', 1, 3}, {'a', 0, 3}},
        // Freeing everything in reverse order lands at 0 one id at a time.
        {{'a', 0, 1}, {'a', 1, 2}, {'f', 1, 1}, {'f', 0, 0}},
        // The heap holding every remaining id empties the allocator.
        {{'a', 0, 1}, {'a', 1, 2}, {'a', 2, 3}, {'a', 3, 4}, {'f', 2, 4}, {'f', 1, 4}, {'f', 3, 3}, {'f', 0, 0}},
        // Reset starts at the given id.
        {{'a', 0, 1}, {'f', 0, 0}, {'r', 100, 100}, {'a', 100, 101}, {'a', 101, 102}},
    };
    for (size_t s = 0; s < scripts.size(); ++s) {
        IdAllocator a;
        for (size_t k = 0; k < scripts[s].size(); ++k) {
            const Step& st = scripts[s][k];
            if (st.op == 'a') {
                ASSERT_EQ(a.Alloc(), st.value) << "script " << s << " step " << k;
            } else if (st.op == 'f')
                a.Free(st.value);
            else
                a.Reset(st.value);
            if (st.next >= 0) {
                ASSERT_EQ(a.Next(), st.next) << "script " << s << " step " << k;
            }
        }
    }
}

// Random Alloc/Free against a plain set of the ids in use. Alloc takes the top of the free
// prefix when there is one and otherwise the smallest free id; the allocator's state always
// accounts for exactly the ids in use, and it is empty whenever nothing is in use.
TEST(IdAllocatorTest, MatchesSetModelOnRandomSequences) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        IdAllocator a;
        std::set<i32> used;
        int freeBias = 30 + int(rng() % 50);
        for (int k = 0; k < 400; ++k) {
            if (!used.empty() && int(rng() % 100) < freeBias) {
                auto it = used.begin();
                std::advance(it, rng() % used.size());
                i32 id = *it;
                used.erase(it);
                a.Free(id);
            } else {
                i32 expected = 0;
                if (a.FreePrefix() > 0) {
                    expected = a.FreePrefix() - 1;
                } else {
                    while (used.count(expected))
                        ++expected;
                }
                i32 id = a.Alloc();
                ASSERT_EQ(id, expected) << "round " << round << " step " << k;
                ASSERT_EQ(used.count(id), 0u);
                used.insert(id);
            }
            for (i32 i = 0; i < a.FreePrefix(); ++i) {
                ASSERT_EQ(used.count(i), 0u) << "prefix holds a used id";
            }
            if (!used.empty()) {
                ASSERT_LT(*used.rbegin(), a.Next());
            }
            ASSERT_EQ(i64(used.size()) + a.HeapCount(), i64(a.Next()) - a.FreePrefix());
            if (used.empty()) {
                ASSERT_EQ(a.Next(), 0);
            }
        }
    }
}

TEST(IdAllocatorTest, SwapAndResetAndRelease) {
    IdAllocator a, b;
    for (int i = 0; i < 5; ++i)
        a.Alloc();
    a.Free(1);
    b.Reset(40);
    a.Swap(b);
    EXPECT_EQ(a.Alloc(), 40);
    EXPECT_EQ(b.Alloc(), 1);
    EXPECT_EQ(b.Alloc(), 5);
    b.ResetAndRelease(7);
    EXPECT_EQ(b.HeapCount(), 0);
    EXPECT_EQ(b.Alloc(), 7);
}

// The intervals as {start, end} pairs, for comparison.
std::vector<std::pair<i32, i32>> IntervalsOf(const IntervalAllocator& a) {
    std::vector<std::pair<i32, i32>> v;
    for (const IntervalAllocator::Interval& iv : a.Intervals())
        v.push_back({iv.start, iv.end});
    return v;
}

TEST(IntervalAllocatorTest, ScriptedSequences) {
    IntervalAllocator a;
    for (i32 i = 0; i < 4; ++i)
        EXPECT_EQ(a.Alloc(), i);
    a.Free(1);
    a.Free(2);
    EXPECT_EQ(IntervalsOf(a), (std::vector<std::pair<i32, i32>>{{1, 3}}));
    EXPECT_EQ(a.AllocRange(2), 1);
    EXPECT_TRUE(a.Intervals().Count() == 0);
    a.Free(3);
    EXPECT_EQ(a.Next(), 3);

    // Two intervals too short for a range of 5: new ids.
    IntervalAllocator b;
    EXPECT_EQ(b.AllocRange(10), 0);
    for (i32 id : {0, 1, 4, 5})
        b.Free(id);
    EXPECT_EQ(IntervalsOf(b), (std::vector<std::pair<i32, i32>>{{0, 2}, {4, 6}}));
    EXPECT_EQ(b.AllocRange(5), 10);
    EXPECT_EQ(b.Next(), 15);
    EXPECT_EQ(b.Peek(), 0);
    EXPECT_EQ(b.Alloc(), 0);
    EXPECT_EQ(b.Peek(), 1);

    // A freed id between two intervals joins them; freeing the top collapses into next.
    IntervalAllocator c;
    c.AllocRange(8);
    for (i32 id : {1, 3, 2, 6})
        c.Free(id);
    EXPECT_EQ(IntervalsOf(c), (std::vector<std::pair<i32, i32>>{{1, 4}, {6, 7}}));
    c.Free(7);
    EXPECT_EQ(c.Next(), 6);
    c.Free(5);
    c.Free(4);
    EXPECT_EQ(c.Next(), 1);
    EXPECT_TRUE(c.Intervals().Count() == 0);
}

// Random Alloc/AllocRange/Free against a set of ids in use: the allocator hands out only
// free ids, Alloc gives the smallest freed id (else next), AllocRange the first freed run
// long enough (else next), and its intervals are exactly the free ids below next.
TEST(IntervalAllocatorTest, MatchesSetModelOnRandomSequences) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        IntervalAllocator a;
        std::set<i32> used;
        for (int k = 0; k < 300; ++k) {
            int r = int(rng() % 100);
            if (!used.empty() && r < 45) {
                auto it = used.begin();
                std::advance(it, rng() % used.size());
                i32 id = *it;
                used.erase(it);
                a.Free(id);
            } else {
                i32 n = r < 75 ? 1 : 1 + i32(rng() % 6);
                i32 next = a.Next();
                // First run of n free ids below next, else next.
                i32 expected = next;
                for (i32 s = 0, run = 0; s < next; ++s) {
                    run = used.count(s) ? 0 : run + 1;
                    // Runs are maximal intervals: a run counts from its start.
                    if (run == 1) {
                        i32 len = 0;
                        while (s + len < next && !used.count(s + len))
                            ++len;
                        if (len >= n) {
                            expected = s;
                            break;
                        }
                    }
                }
                if (n == 1) {
                    EXPECT_EQ(a.Peek(), expected);
                }
                i32 id = n == 1 ? a.Alloc() : a.AllocRange(n);
                ASSERT_EQ(id, expected) << "round " << round << " step " << k;
                for (i32 j = 0; j < n; ++j) {
                    ASSERT_TRUE(used.insert(id + j).second);
                }
            }
            // Intervals: exactly the free ids below next, as maximal runs.
            std::vector<std::pair<i32, i32>> want;
            for (i32 s = 0; s < a.Next(); ++s) {
                if (used.count(s))
                    continue;
                if (!want.empty() && want.back().second == s)
                    want.back().second = s + 1;
                else
                    want.push_back({s, s + 1});
            }
            ASSERT_EQ(IntervalsOf(a), want) << "round " << round << " step " << k;
            ASSERT_EQ(a.Next(), used.empty() ? 0 : *used.rbegin() + 1);
        }
    }
}

TEST(IntervalAllocatorTest, SwapAndReset) {
    IntervalAllocator a, b;
    a.AllocRange(4);
    a.Free(1);
    b.AllocRange(2);
    a.Swap(b);
    EXPECT_EQ(a.Next(), 2);
    EXPECT_EQ(b.Alloc(), 1);
    b.Reset();
    EXPECT_EQ(b.Alloc(), 0);
    a.ResetAndRelease();
    EXPECT_EQ(a.Intervals().Count(), 0);
    EXPECT_EQ(a.Alloc(), 0);
}

}  // namespace
