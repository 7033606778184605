/*
 * Checks the growable arrays and the ring buffer: how capacity grows, who owns the storage, when
 * elements are copied or moved, and what is left in slots that are no longer used. Fixed cases pin
 * down exact capacities, pointers and bytes, while seeded random sequences run the containers
 * beside std::vector or std::deque and compare them after each step. Most element checks rest on
 * Counted, whose static counters of live objects, copies and errors are shared by the tests. The
 * fixture therefore resets them before a test and examines them after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <new>
#include <random>
#include <vector>

#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "tests/Core/Counted.h"

namespace {

// Counted keeps its totals in statics, so each test has to start from a reset. TearDown runs after
// the test body has returned and its local containers are destroyed, which is why the live count
// must be back at 0 there.
class ArrayTest : public testing::Test {
protected:
    void SetUp() override { Counted::Reset(); }
    void TearDown() override {
        EXPECT_EQ(Counted::s_live, 0) << "leaked or doubly destroyed elements";
        EXPECT_EQ(Counted::s_errors, 0) << "dead or raw slot used";
    }
};

// Turns a container into plain ints, through value for Counted and by a cast for other types, so
// that arrays with different storage can be compared with each other or with a std::vector.
template <class A>
std::vector<int> Values(const A& a) {
    std::vector<int> out;
    for (const auto& e : a) {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Counted>)
            out.push_back(e.value);
        else
            out.push_back(int(e));
    }
    return out;
}

TEST_F(ArrayTest, GrowthByOneFollowsTheCapacitySequence) {
    Array<int> a;
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Capacity(), 0);
    std::vector<i32> seen;
    for (int i = 0; i < 28; ++i) {
        a.PushBack(i);
        // Notes a capacity only when it changes, so the list shows the growth steps and not the 28
        // pushes.
        if (seen.empty() || seen.back() != a.Capacity())
            seen.push_back(a.Capacity());
    }
    // Below 2 the capacity grows by one, from there to c * 3 / 2 rounded down: 4 gives 6, 9 gives
    // 13, 19 gives 28. The last push fills the array exactly.
    EXPECT_EQ(seen, (std::vector<i32>{1, 2, 3, 4, 6, 9, 13, 19, 28}));
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(a[i], i);
}

TEST_F(ArrayTest, ReserveResizeAndSetCapacityEdges) {
    Array<int> a;
    a.Reserve(4);
    EXPECT_EQ(a.Capacity(), 4);
    a.Reserve(100);  // the request wins over 6
    EXPECT_EQ(a.Capacity(), 100);
    // Reserve does not shrink: a request below the capacity changes nothing.
    a.Reserve(50);
    EXPECT_EQ(a.Capacity(), 100);

    a.Resize(10);
    int* data = a.Data();
    // A negative count acts as 0. The elements go but the block stays, as the unchanged pointer
    // and capacity show.
    a.Resize(-5);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Data(), data);
    EXPECT_EQ(a.Capacity(), 100);

    a.Resize(3);
    a.ShrinkToFit();
    EXPECT_EQ(a.Capacity(), 3);
    // Unlike Resize, a capacity of 0 gives the block back and drops the three elements with it.
    a.SetCapacity(0);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 0);

    a.PushBack(1);
    a.PushBack(2);
    // Clear on heap storage frees the block too, so it is not the same as Resize(0).
    a.Clear();
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Capacity(), 0);
    a.Free();  // nothing owned: no effect
    EXPECT_EQ(a.Count(), 0);
}

// TryReserve grows as Reserve does and keeps the elements; a request that no memory can
// hold gives false and leaves the array as it was.
TEST_F(ArrayTest, TryReserveGrowsAndKeepsTheElements) {
    Array<Counted> a;
    for (int i = 1; i <= 3; ++i)
        a.PushBack(Counted(i));
    // Three pushes give a capacity of 3, so the request for 2 already fits. The request for 100
    // beats the growth step to 4 and is met exactly.
    const i32 capacity = a.Capacity();
    EXPECT_TRUE(a.TryReserve(2));
    EXPECT_EQ(a.Capacity(), capacity);
    EXPECT_TRUE(a.TryReserve(100));
    EXPECT_EQ(a.Capacity(), 100);
    EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3}));
}

TEST_F(ArrayTest, TryReserveReportsAFailedAllocation) {
#if TESSARO_SYSTEM_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator ends the process instead of returning null";
#else
    struct Mebibyte {
        u8 bytes[1 << 20];
    };
    Array<Mebibyte> huge;
    huge.Resize(1);
    // A marker in the only element. Together with the pointer, count and capacity it shows that
    // the failed request left the old block alone.
    huge[0].bytes[7] = 42;
    Mebibyte* data = huge.Data();
    EXPECT_FALSE(huge.TryReserve(INT32_MAX));  // 2 PiB
    EXPECT_EQ(huge.Data(), data);
    EXPECT_EQ(huge.Count(), 1);
    EXPECT_EQ(huge.Capacity(), 1);
    EXPECT_EQ(huge[0].bytes[7], 42);
#endif
}

TEST_F(ArrayTest, StackArrayUsesInlineSlotsThenMovesToTheHeap) {
    StackArray<char, 256> s;
    char* inlineData = s.Data();
    EXPECT_TRUE(s.IsInline());
    // A negative capacity marks storage the array does not own, here the inline slots; its
    // magnitude is the number of slots.
    EXPECT_EQ(s.Capacity(), -256);
    for (int i = 0; i < 256; ++i)
        s.PushBack(char('a' + i % 26));
    EXPECT_EQ(s.Data(), inlineData);
    EXPECT_EQ(s.Capacity(), -256);

    s.SetCapacity(0);  // non-owned and large enough: nothing happens
    s.SetCapacity(100);
    s.Free();
    EXPECT_EQ(s.Data(), inlineData);
    EXPECT_EQ(s.Count(), 256);

    // The 257th element no longer fits, so the array moves to the heap with 256 * 3 / 2 = 384
    // slots, and the capacity turns positive because the block is now owned.
    s.PushBack('!');
    EXPECT_FALSE(s.IsInline());
    EXPECT_EQ(s.Capacity(), 384);
    EXPECT_EQ(s.Count(), 257);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(s[i], char('a' + i % 26));
        ASSERT_EQ(inlineData[i], char('a' + i % 26)) << "inline bytes stay until destruction";
    }
    EXPECT_EQ(s[256], '!');

    // Shrinking stays on the heap.
    s.Resize(10);
    s.ShrinkToFit();
    EXPECT_FALSE(s.IsInline());
    // Ten elements would fit in the inline slots again, but the array does not go back to them.
    EXPECT_EQ(s.Capacity(), 10);
}

TEST_F(ArrayTest, StackArrayDestructionWipesInlineBytes) {
    ASSERT_TRUE(Heap::IsWipeEnabled());
    using S = StackArray<u32, 16>;
    // 8 elements stay in the 16 inline slots. 40 move to the heap and leave old copies in the
    // inline slots, so the destructor has to wipe these even when they are no longer in use.
    for (int grow : {8, 40}) {
        // The object is built inside a local buffer, so its bytes can still be examined after the
        // destructor has run.
        alignas(S) unsigned char raw[sizeof(S)];
        S* s = new (raw) S;
        for (int i = 0; i < grow; ++i)
            s->PushBack(0xA5A5A5A5u + i);
        s->~S();
        // Relies on the inline slots following the Array base directly. A member placed between
        // the two would shift them and this offset would have to change.
        const unsigned char* inlineBytes = raw + sizeof(Array<u32>);
        for (u64 i = 0; i < 16 * sizeof(u32); ++i)
            ASSERT_EQ(inlineBytes[i], 0) << "grow " << grow << " byte " << i;
    }
}

TEST_F(ArrayTest, StackArrayOfCountedDestroysItsElements) {
    {
        StackArray<Counted, 4> s;
        s.PushBack(Counted(1));
        s.PushBack(Counted(2));
        // The temporaries passed to PushBack are already destroyed, so only the two stored
        // elements count.
        EXPECT_EQ(Counted::s_live, 2);
        StackArray<Counted, 4> t(s);
        EXPECT_EQ(Values(t), (std::vector<int>{1, 2}));
        // Takes t from 2 to 7 elements, past its 4 inline slots, so the assignment below copies
        // from a heap array into an inline one.
        for (int i = 0; i < 5; ++i)
            t.PushBack(Counted(i));
        s = t;
        EXPECT_EQ(s.Count(), 7);
        // Seven elements each in s and t. The two that s held before the assignment must have been
        // destroyed.
        EXPECT_EQ(Counted::s_live, 14);
    }
}

// A shared block with an atomic count, held through RefPtr.
struct Shared {
    u32 strong = 0;
    u32 AddRef() { return AtomicIncrement(&strong); }
    // Only lowers the count and deletes nothing, so a test can still read it after the last handle
    // is gone.
    u32 Release() { return AtomicDecrement(&strong); }  // the test owns the memory
};

TEST_F(ArrayTest, MovesNeverTouchReferenceCounts) {
    Shared objects[20];
    Array<RefPtr<Shared>> a;
    for (int i = 0; i < 20; ++i) {
        a.PushBack(RefPtr<Shared>(&objects[i]));
        // Checked after each push, so a growth step that lost a handle would show as 0 and one
        // that left a second handle behind as 2.
        for (int j = 0; j <= i; ++j)
            ASSERT_EQ(objects[j].strong, 1u);
    }
    // Shrinking destroys the dropped handles and moves the kept ones.
    a.SetCapacity(12);
    // A capacity below the count cuts the array: the last 8 of the 20 handles are released.
    EXPECT_EQ(a.Count(), 12);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(objects[i].strong, i < 12 ? 1u : 0u) << i;
    a.Reserve(1000);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(objects[i].strong, 1u);
    a.Destroy();
    for (const Shared& o : objects)
        EXPECT_EQ(o.strong, 0u);

    // The same with counted elements: growth, shrink and resize copy nothing.
    Array<Counted> c;
    for (int i = 0; i < 100; ++i)
        c.PushBack(Counted(i));
    c.SetCapacity(40);
    c.ShrinkToFit();
    c.Reserve(500);
    // Adds 160 elements to the 40 that were kept, and the next line cuts the array back to 30.
    // Neither may copy an element.
    c.Resize(200);
    c.Resize(30);
    EXPECT_EQ(Counted::s_copies, 0);
    EXPECT_EQ(Counted::s_live, 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(c[i].value, i);
}

TEST_F(ArrayTest, PushBackOfOwnElementSurvivesGrowth) {
    Array<Counted> a;
    a.PushBack(Counted(7));
    // At each turn the array holds i + 1 elements, so a[i] is its last one. When the array is
    // full, the argument refers to a slot that growth is about to move, and PushBack has to
    // preserve the value through that.
    for (int i = 0; i < 40; ++i)
        a.PushBack(a[i]);  // full at 1, 2, 3, 4, 6, ...: the source moves
    for (const Counted& e : a)
        ASSERT_EQ(e.value, 7);
    Array<Counted> b;
    b.PushBack(Counted(3));
    // The same for a moved argument: b is full at one element, so this push grows the array while
    // its source lies in the old block.
    b.PushBack(std::move(b[0]));
    EXPECT_EQ(b[1].value, 3);
}

TEST_F(ArrayTest, PushBackPastTheLargestCountIsFatal) {
    // Claims the largest count over a few real bytes: only the growth step runs.
    struct Full : Array<u8> {
        explicit Full(u8* bytes) : Array<u8>(bytes, INT32_MAX) { m_count = INT32_MAX; }
    };
    // The statement runs in a child process, so the fatal error ends that process and not the test
    // run. The text must match what the child prints.
    EXPECT_DEATH(
        {
            u8 bytes[16];
            Full a(bytes);
            a.PushBack(1);
        },
        "more than 2,147,483,647 elements");
}

TEST_F(ArrayTest, RemovedElementsLeaveNoBytesInKeptStorage) {
    ASSERT_TRUE(Heap::IsWipeEnabled());
    // Each case removes elements from 20 bytes of text while the storage stays, and
    // returns how many elements it kept.
    auto check = [](const char* name, auto& a, auto remove) {
        for (int i = 0; i < 20; ++i)
            a.PushBack(char('a' + i));
        const char* data = a.Data();
        i32 kept = remove(a);
        ASSERT_EQ(a.Data(), data) << name << ": the storage stays";
        for (i32 i = kept; i < 20; ++i)
            EXPECT_EQ(data[i], 0) << name << " byte " << i;
    };
    {
        Array<char> a;
        check("heap Resize", a, [](auto& x) { x.Resize(3); return 3; });
    }
    {
        TempArray<char> a;
        check("temp Resize", a, [](auto& x) { x.Resize(0); return 0; });
    }
    {
        // With 32 inline slots the 20 letters never reach the heap, so this case and the two after
        // it test the wiping of inline storage.
        StackArray<char, 32> a;
        check("inline Resize", a, [](auto& x) { x.Resize(5); return 5; });
    }
    {
        StackArray<char, 32> a;
        // Clear can be tested here because inline storage stays. On the heap it would free the
        // block, and the pointer comparison in check would fail.
        check("inline Clear", a, [](auto& x) { x.Clear(); return 0; });
    }
    {
        StackArray<char, 32> a;
        check("inline Destroy", a, [](auto& x) { x.Destroy(); return 0; });
    }
    {
        // Elements with destructors are destroyed first, then wiped.
        Array<Counted> c;
        for (int i = 0; i < 6; ++i)
            c.PushBack(Counted(0x5EC2E7));
        c.Resize(2);
        // Looks at the four dropped slots as plain bytes, since no Counted objects live there any
        // more.
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(c.Data() + 2);
        for (u64 i = 0; i < 4 * sizeof(Counted); ++i)
            ASSERT_EQ(raw[i], 0) << "byte " << i;
        EXPECT_EQ(Counted::s_live, 2);
    }
    {
        // A ring's popped slots stay in its storage. Growing moves the elements to slots
        // 0..19; the slots above them were never written.
        RingBuffer<char> r;
        for (int i = 0; i < 20; ++i)
            r.Push(char('a' + i));
        // Makes sure that slots 0 to 19 exist before they are read below.
        ASSERT_GE(r.Size(), 20);
        for (int i = 0; i < 20; ++i)
            r.PopFront();
        for (i32 i = 0; i < 20; ++i)
            EXPECT_EQ(r.Slots()[i], 0) << "ring slot " << i;
    }
}

TEST_F(ArrayTest, CopyAndMoveSemantics) {
    Array<Counted> a;
    for (int i = 0; i < 5; ++i)
        a.PushBack(Counted(i));
    Array<Counted> b(a);
    EXPECT_EQ(Values(b), Values(a));
    EXPECT_NE(b.Data(), a.Data());
    // Changing the copy must not show in the source, so the elements are really separate and not
    // just the pointers.
    b[0].value = 99;
    EXPECT_EQ(a[0].value, 0);

    Counted* data = a.Data();
    Array<Counted> c(std::move(a));
    EXPECT_EQ(c.Data(), data);  // owned storage changes hands
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Data(), nullptr);

    a = b;
    // Assigning an array to itself must keep its elements; code that freed the old storage first
    // would lose them.
    a = a;
    EXPECT_EQ(Values(a), Values(b));

    // A StackArray's inline slots cannot change hands: moving copies.
    StackArray<Counted, 8> s;
    s.PushBack(Counted(1));
    // The cast selects the move constructor of Array, whose source here does not own its storage.
    Array<Counted> d(std::move(static_cast<Array<Counted>&>(s)));
    EXPECT_EQ(Values(d), std::vector<int>{1});
    EXPECT_TRUE(s.IsInline());
    // Moving into a StackArray takes owned storage.
    static_cast<Array<Counted>&>(s) = std::move(c);
    EXPECT_FALSE(s.IsInline());
    // Still the block first allocated for a; it went to c and then to s without its elements being
    // moved.
    EXPECT_EQ(s.Data(), data);

    TempArray<Counted> t;
    // Assign works between arrays with different storage, here from heap to temporary and below in
    // the other direction.
    t.Assign(b);
    EXPECT_EQ(Values(t), Values(b));
    b.Assign(t);
    EXPECT_EQ(Values(t), Values(b));
}

// A type can opt in to byte moves (its byte copy is a real copy) or out of them.
struct OptIn {
    static inline int s_copies = 0;
    int v = 0;
    OptIn() = default;
    explicit OptIn(int x) : v(x) {}
    // Having its own copy constructor makes this type not trivially copyable for the language.
    // Every real copy is counted, so a byte move shows as a count that stays the same.
    OptIn(const OptIn& o) : v(o.v) { ++s_copies; }
    OptIn& operator=(const OptIn& o) {
        v = o.v;
        ++s_copies;
        return *this;
    }
};
struct OptOut {
    static inline int s_swaps = 0;
    int v = 0;
    // Found through the argument type when elements are swapped, and counted. Without the opt-out
    // below, this plain int wrapper would qualify for byte moves and the function would not be
    // needed.
    friend void swap(OptOut& a, OptOut& b) {
        std::swap(a.v, b.v);
        ++s_swaps;
    }
};

}  // namespace

// The specializations have to stand outside the unnamed namespace, where the trait is declared,
// and before the first array of these types is used. That is why the namespace closes and opens
// again around them.
template <>
struct IsTriviallyCopyable<OptIn> : std::true_type {};
template <>
struct IsTriviallyCopyable<OptOut> : std::false_type {};

namespace {

TEST_F(ArrayTest, ElementTraitChoosesTheMover) {
    // Leaving inline slots always moves the elements (the heap may resize others in place).
    StackArray<OptIn, 4> a;
    for (int i = 0; i < 50; ++i)
        a.PushBack(OptIn(i));
    EXPECT_EQ(OptIn::s_copies, 50);  // one per PushBack, none when growing
    Array<OptIn> b(a);
    EXPECT_EQ(OptIn::s_copies, 50);  // block copy
    EXPECT_EQ(b[49].v, 49);

    StackArray<OptOut, 3> c;
    for (int i = 0; i < 4; ++i)
        c.PushBack(OptOut{i});
    // The fourth push finds the three inline slots full and moves to the heap, with one swap for
    // each element.
    EXPECT_EQ(OptOut::s_swaps, 3);  // the three inline elements were swapped out
    EXPECT_EQ(c[3].v, 3);
}

// Long random sequences against std::vector. Every operation that does not copy
// elements by contract must not raise the copy count.
template <class A>
void RunArrayModel(A& a, u32 seed, int steps) {
    using E = std::decay_t<decltype(*a.Data())>;
    constexpr bool kCounted = std::is_same_v<E, Counted>;
    auto make = [](int v) {
        if constexpr (kCounted)
            return Counted(v);
        else
            return E(v);
    };
    auto value = [](const E& e) {
        if constexpr (kCounted)
            return e.value;
        else
            return int(e);
    };
    std::mt19937 rng(seed);
    std::vector<int> model;
    for (int step = 0; step < steps; ++step) {
        // Taken at the start of the step so that only this step's copies are compared. An expected
        // count of -1 turns the comparison off.
        i64 copies = Counted::s_copies;
        i64 expectCopies = 0;
        i32 capBefore = a.Capacity();
        int n = int(model.size());
        u32 op = rng() % 100;
        if (op < 45) {
            int v = int(rng() % 250);
            a.PushBack(make(v));
            model.push_back(v);
        } else if (op < 55) {
            int at = n ? int(rng() % n) : 0;
            if (n) {
                a.PushBack(a[at]);
                model.push_back(model[at]);
                expectCopies = 1;
            }
        } else if (op < 63) {
            // Ranges from -3 to n + 26, so it covers negative counts, shrinking and growth.
            int r = int(rng() % (n + 30)) - 3;
            a.Resize(r);
            int m = std::max(r, 0);
            if (m > n) {
                // Gives the added elements a known value, so the comparison does not depend on
                // what Resize puts into them.
                for (int i = n; i < m; ++i)
                    a[i] = make(0);
            }
            model.resize(m, 0);
            // Compares magnitudes because inline capacities are negative: going from -8 to 12 is
            // growth.
            EXPECT_GE(std::abs(a.Capacity()), std::abs(capBefore));
        } else if (op < 68) {
            i32 r = i32(rng() % (n * 2 + 10));
            a.Reserve(r);
            i32 c = std::abs(capBefore);
            // The growth rule with a request: from 4, asking for 5 gives max(5, 6) = 6 and asking
            // for 50 gives 50. From -8, asking for 8 leaves -8 and asking for 9 gives 12 on the
            // heap.
            i32 expect = c >= r ? capBefore : std::max(r, c < 2 ? c + 1 : c * 3 / 2);
            EXPECT_EQ(a.Capacity(), expect);
        } else if (op < 75) {
            i32 r = i32(rng() % (n * 2 + 4));
            a.SetCapacity(r);
            // Inline storage that is large enough ignores the call and keeps its elements, even
            // when r is below the count. In the other case the capacity becomes exactly r and the
            // elements beyond it are dropped.
            if (capBefore < 0 && -capBefore >= r) {
                EXPECT_EQ(a.Capacity(), capBefore);
            } else {
                EXPECT_EQ(a.Capacity(), r);
                model.resize(std::min<size_t>(model.size(), size_t(r)));
            }
        } else if (op < 79) {
            a.ShrinkToFit();
            EXPECT_TRUE(a.Capacity() == n || (capBefore < 0 && a.Capacity() == capBefore));
        } else if (op < 81) {
            a.Clear();
            model.clear();
            // A heap array ends with no storage, an inline one keeps its slots.
            EXPECT_TRUE(a.Capacity() == 0 || a.Capacity() == capBefore);
        } else if (op < 86) {
            A b(a);
            EXPECT_EQ(Values(b), model);
            for (int i = 0; i < 3; ++i) {
                b.PushBack(make(i));
                model.push_back(i);
            }
            a = b;
            // The copying, pushing and assigning here make a varying number of copies, so only the
            // contents are checked.
            expectCopies = -1;
        } else if (op < 90) {
            Array<E> other;
            int m = int(rng() % 20);
            for (int i = 0; i < m; ++i)
                other.PushBack(make(i * 3));
            // Taken again once other is filled, so only the copies made by Assign are counted: m
            // for Counted.
            copies = Counted::s_copies;
            a.Assign(other);
            model.assign(m, 0);
            for (int i = 0; i < m; ++i)
                model[i] = i * 3;
            expectCopies = kCounted ? m : 0;
        } else {
            if (n) {
                int at = int(rng() % n);
                int v = int(rng() % 250);
                a[at] = make(v);
                model[at] = v;
            }
        }
        if (kCounted && expectCopies >= 0) {
            ASSERT_EQ(Counted::s_copies - copies, expectCopies) << "step " << step << " op " << op;
        }
        ASSERT_EQ(a.Count(), i32(model.size())) << "step " << step;
        ASSERT_GE(std::abs(a.Capacity()), a.Count());
        for (int i = 0; i < a.Count(); ++i)
            ASSERT_EQ(value(a[i]), model[i]) << "step " << step << " index " << i;
        // Any surplus would be an element that was dropped without being destroyed; the helper
        // arrays of the step are out of scope here.
        if (kCounted) {
            ASSERT_EQ(Counted::s_live, a.Count()) << "step " << step;
        }
    }
}

TEST_F(ArrayTest, RandomSequencesMatchVector) {
    // The offsets added to the seed give each kind of array its own sequences, and the inner
    // blocks destroy each array before the live count is checked.
    for (u32 seed = 1; seed <= 4; ++seed) {
        {
            Array<Counted> a;
            RunArrayModel(a, seed, 3000);
        }
        {
            TempArray<Counted> a;
            RunArrayModel(a, seed + 10, 3000);
        }
        {
            StackArray<Counted, 8> a;
            RunArrayModel(a, seed + 20, 3000);
        }
        {
            Array<u32> a;
            RunArrayModel(a, seed + 30, 3000);
        }
        {
            StackArray<u8, 64> a;
            RunArrayModel(a, seed + 40, 3000);
        }
        ASSERT_EQ(Counted::s_live, 0);
    }
}

TEST_F(ArrayTest, RingBufferGrowthAndRotation) {
    RingBuffer<int> r;
    EXPECT_EQ(r.Size(), 0);
    std::vector<i32> sizes;
    for (int i = 0; i < 5; ++i) {
        r.Push(i);
        sizes.push_back(r.Size());
    }
    EXPECT_EQ(sizes, (std::vector<i32>{1, 2, 3, 4, 6}));
    EXPECT_EQ(r.Head(), 0);
    EXPECT_EQ(r.Tail(), 4);

    EXPECT_EQ(r.PopFront(), 0);
    EXPECT_EQ(r.PopFront(), 1);
    // After two pops, 2, 3 and 4 remain in 6 slots. Pushing 5, 6 and 7 fills the ring, the last
    // two in slots 0 and 1, and pushing 8 grows it to 9.
    for (int i = 5; i < 9; ++i)
        r.Push(i);
    EXPECT_EQ(r.Size(), 9);
    // Growth puts the elements back in order from slot 0, so the seven of them end at slot 6.
    EXPECT_EQ(r.Head(), 0);
    EXPECT_EQ(r.Slots()[0], 2);  // the oldest remaining element
    EXPECT_EQ(r.Count(), 7);
    EXPECT_EQ(r.Tail(), 6);
    for (int i = 2; i < 9; ++i)
        EXPECT_EQ(r.PopFront(), i);
    EXPECT_EQ(r.Count(), 0);
}

TEST_F(ArrayTest, RingBufferPushOfOwnElementSurvivesGrowth) {
    // A full ring of 6 with its head at every slot; each element is pushed back in turn.
    for (int head = 0; head < 6; ++head) {
        // Covers each pairing of head and source slot, 36 in all, since growth may move an element
        // differently depending on where it lies relative to the head.
        for (int slot = 0; slot < 6; ++slot) {
            RingBuffer<Counted> r;
            for (int i = 0; i < 6; ++i)
                r.Push(Counted(100 + i));
            // Each pop and push moves the head one slot on and leaves the ring full, so the push
            // under test has to grow it.
            for (int i = 0; i < head; ++i) {
                r.PopFront();
                r.Push(Counted(106 + i));
            }
            ASSERT_EQ(r.Count(), r.Size());
            ASSERT_EQ(r.Head(), head);
            int expected = r.Slots()[slot].value;
            r.Push(r.Slots()[slot]);
            // Takes out the six older elements, so that the next one popped is the one pushed from
            // the ring's own slot.
            for (int i = 0; i < 6; ++i)
                r.PopFront();
            EXPECT_EQ(r.PopFront().value, expected) << "head " << head << " slot " << slot;
        }
    }
}

TEST_F(ArrayTest, RingBufferMatchesDeque) {
    std::mt19937 rng(7);
    {
        RingBuffer<Counted> r;
        std::deque<int> model;
        i64 pushes = 0;
        for (int step = 0; step < 20000; ++step) {
            // Pushes are slightly more likely than pops, so the ring grows by about 2000 elements
            // over the run while its head keeps moving round.
            if (model.empty() || rng() % 100 < 55) {
                int v = int(rng());
                r.Push(Counted(v));
                model.push_back(v);
                ++pushes;
            } else {
                ASSERT_EQ(r.PopFront().value, model.front());
                model.pop_front();
            }
            ASSERT_EQ(r.Count(), i32(model.size()));
            ASSERT_LE(r.Count(), r.Size());
            if (r.Count() > 0) {
                // The tail wraps with the slots: head 4 and count 3 in a ring of 6 give (4 + 3 -
                // 1) % 6 = 0.
                ASSERT_EQ(r.Tail(), (r.Head() + r.Count() - 1) % r.Size());
            }
        }
        EXPECT_EQ(Counted::s_copies, pushes);  // one per Push: growth rotates by swaps
    }
}

TEST_F(ArrayTest, RingBufferBothEndsAndIndexMatchDeque) {
    std::mt19937 rng(11);
    RingBuffer<Counted> r;
    std::deque<int> model;
    for (int step = 0; step < 20000; ++step) {
        u32 op = rng() % 100;
        // About half of the steps push and 22 in 100 pop at either end. The rest read by index, or
        // in 1 of 100 clear the ring, which keeps it short and makes it grow from nothing again
        // and again.
        if (model.empty() || op < 50) {
            int v = int(rng());
            r.Push(Counted(v));
            model.push_back(v);
        } else if (op < 72) {
            ASSERT_EQ(r.PopFront().value, model.front());
            model.pop_front();
        } else if (op < 94) {
            ASSERT_EQ(r.PopBack().value, model.back());
            model.pop_back();
        } else if (op < 99) {
            i32 k = i32(rng() % model.size());
            // At counts from the oldest element and not from slot 0, just as the deque's index
            // does.
            ASSERT_EQ(r.At(k).value, model[k]);
        } else {
            r.Clear();
            model.clear();
            // Clear also gives up the slots, so the next push starts from a size of 0.
            ASSERT_EQ(r.Size(), 0);
            ASSERT_EQ(Counted::s_live, 0);
        }
        ASSERT_EQ(r.Count(), i32(model.size()));
        if (r.Count() > 0) {
            ASSERT_EQ(r.Tail(), (r.Head() + r.Count() - 1) % r.Size());
        }
    }
}

}  // namespace
