/*
 * Tests the hash map through both its results and its inner structure: a dense array of entries, a
 * power-of-two number of buckets, and chains that link entries by index. Tests with hand-picked
 * keys pin down growth, chain order, removal and shrinking, and long random sequences then compare
 * the map with the standard containers. Counted values and string reference counts show whether
 * entries are leaked, copied or destroyed twice. The fixture resets the shared counters before
 * each test and checks them after the test's own maps are gone.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Core/Hash.h"
#include "Core/HashMap.h"
#include "Core/Heap.h"
#include "Core/String.h"
#include "tests/Core/Counted.h"

namespace {

// Keys hashed by their own value, so tests place entries in chosen buckets; the view
// caches its hash the way string views do.
struct ProbeKey {
    u32 v;
};
struct ProbeView {
    u32 v;
    u32 hash;  // 0 = not computed
};
struct ProbeTraits {
    static inline int s_hashes = 0;
    static inline int s_viewHashes = 0;
    static u32 Hash(const ProbeKey& k) {
        ++s_hashes;
        return k.v;
    }
    static bool Equal(const ProbeKey& a, const ProbeKey& b) { return a.v == b.v; }
    static u32 HashView(ProbeView& view) {
        if (view.hash == 0) {
            ++s_viewHashes;
            // Setting the top bit keeps a computed hash from being 0, which would read as not
            // computed and be hashed again on each lookup.
            view.hash = view.v | 0x80000000u;
        }
        return view.hash;
    }
    static bool EqualView(const ProbeKey& k, const ProbeView& view) { return k.v == view.v; }
};
using ProbeMap = HashMap<ProbeKey, int, ProbeTraits>;

// Every entry lies on exactly one chain, the one of its bucket.
template <class M, class Traits>
void ExpectSound(const M& m) {
    i32 bc = m.BucketCount();
    if (bc == 0) {
        ASSERT_EQ(m.Count(), 0);
        return;
    }
    // Buckets are chosen by masking with the count minus one, which reaches every bucket only when
    // the count is a power of two.
    ASSERT_EQ(bc & (bc - 1), 0) << "bucket count " << bc;
    // Counts how often each entry is met. The walk below fails on a second visit, which also ends
    // a chain that loops, and the last loop finds entries that no chain reaches.
    std::vector<int> seen(m.Count(), 0);
    for (i32 b = 0; b < bc; ++b) {
        int steps = 0;
        for (i32 i = m.Buckets()[b]; i >= 0; i = m.Entries()[i].next) {
            ASSERT_LT(i, m.Count());
            // An entry on the wrong chain would still be in the array, but no lookup of its key
            // would find it.
            ASSERT_EQ(i32(Traits::Hash(m.KeyAt(i)) & u32(bc - 1)), b);
            ASSERT_EQ(++seen[i], 1);
            ASSERT_LE(++steps, m.Count());
        }
    }
    for (int s : seen)
        ASSERT_EQ(s, 1);
}

// Lists entry indices from the head of the bucket to its tail, so that tests can compare the link
// order itself.
std::vector<i32> Chain(const ProbeMap& m, i32 b) {
    std::vector<i32> out;
    for (i32 i = m.Buckets()[b]; i >= 0; i = m.Entries()[i].next)
        out.push_back(i);
    return out;
}

class HashMapTest : public testing::Test {
protected:
    void SetUp() override {
        Counted::Reset();
        ProbeTraits::s_hashes = 0;
        ProbeTraits::s_viewHashes = 0;
    }
    // Runs after the locals of the test body are destroyed, so a value that is still live here has
    // leaked.
    void TearDown() override {
        EXPECT_EQ(Counted::s_live, 0) << "leaked or doubly destroyed values";
        EXPECT_EQ(Counted::s_errors, 0) << "dead or raw slot used";
    }
};

TEST_F(HashMapTest, DefaultTraitsMatchTheByteHash) {
    for (u32 x : {0u, 1u, 0x80000000u, 0xDEADBEEFu})
        EXPECT_EQ(HashTraits<u32>::Hash(x), Hash::Mix32(x));
    std::mt19937_64 rng(3);
    for (int i = 0; i < 100; ++i) {
        u64 k = rng();
        EXPECT_EQ(HashTraits<u64>::Hash(k), Hash::Data(&k, 8));
        void* p = reinterpret_cast<void*>(k);
        // The pointer is made from random bits, so it may only be hashed as a value and not
        // followed.
        EXPECT_EQ(HashTraits<void*>::Hash(p), Hash::Data(&p, 8));
        struct Key16 {
            u64 a, b;
        } k16{k, rng()};
        EXPECT_EQ(HashTraits<Key16>::Hash(k16), Hash::Data(&k16, 16));
        Key16 other = k16;
        EXPECT_TRUE(HashTraits<Key16>::Equal(k16, other));
        // Changing one bit of the second word shows that the comparison covers the whole key, not
        // just its first half.
        other.b ^= 1;
        EXPECT_FALSE(HashTraits<Key16>::Equal(k16, other));
    }
}

TEST_F(HashMapTest, EmptyMapDoesNotHash) {
    ProbeMap m;
    // With no buckets there is nothing to search, so the map must answer before it asks for a
    // hash.
    EXPECT_EQ(m.Find(ProbeKey{5}), -1);
    ProbeView view{5, 0};
    EXPECT_EQ(m.FindByView(view), -1);
    EXPECT_EQ(ProbeTraits::s_hashes, 0);
    EXPECT_EQ(view.hash, 0u);
    EXPECT_EQ(m.BucketCount(), 0);
}

TEST_F(HashMapTest, FindByViewCachesTheViewHash) {
    ProbeMap m;
    // The keys carry the top bit so that their plain hash equals the one HashView computes, which
    // always has that bit set.
    for (u32 k = 0; k < 10; ++k)
        m.FindOrInsert(ProbeKey{k | 0x80000000u});
    ProbeView view{3 | 0x80000000u, 0};
    // Entries are appended in insertion order, so the key made from 3 has index 3.
    EXPECT_EQ(m.FindByView(view), 3);
    EXPECT_EQ(view.hash, 3u | 0x80000000u);
    EXPECT_EQ(m.FindByView(view), 3);
    EXPECT_EQ(ProbeTraits::s_viewHashes, 1);
    EXPECT_EQ(m.FindByView(ProbeView{4 | 0x80000000u, 0}), 4);  // a temporary view
    ProbeView missing{77, 0};
    EXPECT_EQ(m.FindByView(missing), -1);
}

TEST_F(HashMapTest, BucketCountDoublesWhenEntriesReachIt) {
    ProbeMap m;
    std::vector<i32> buckets;
    for (u32 k = 0; k < 17; ++k) {
        HashInsertResult r = m.FindOrInsert(ProbeKey{k * 7});
        EXPECT_EQ(r.index, i32(k));
        EXPECT_TRUE(r.inserted);
        EXPECT_EQ(m.ValueAt(r.index), 0);  // default value
        m.ValueAt(r.index) = int(k) + 100;
        buckets.push_back(m.BucketCount());
    }
    // The first insert creates one bucket. After that, an insert that brings the count up to the
    // bucket count or past it doubles the buckets: the fourth entry turns 4 into 8, the eighth 8
    // into 16 and the sixteenth 16 into 32.
    EXPECT_EQ(buckets, (std::vector<i32>{1, 2, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32, 32}));
    ExpectSound<ProbeMap, ProbeTraits>(m);

    // Inserting a key that is present returns its index and leaves value, count and buckets alone.
    HashInsertResult again = m.FindOrInsert(ProbeKey{3 * 7});
    EXPECT_EQ(again.index, 3);
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(m.ValueAt(3), 103);
    EXPECT_EQ(m.Count(), 17);

    int expect = 100;
    for (const auto& e : m)  // index order
        EXPECT_EQ(e.value, expect++);

    // Clearing also drops the buckets, so the next insert starts over at index 0 with a single
    // bucket.
    m.Clear();
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.BucketCount(), 0);
    EXPECT_EQ(m.Find(ProbeKey{0}), -1);
    EXPECT_EQ(m.FindOrInsert(ProbeKey{9}).index, 0);
    EXPECT_EQ(m.BucketCount(), 1);
}

TEST_F(HashMapTest, RehashChainsHigherIndicesFirst) {
    ProbeMap m;
    // Keys 0, 16, 32, 48 share bucket 0 for every count up to 16; key 1 lies elsewhere.
    for (u32 k : {0u, 16u, 32u, 48u, 1u})
        m.FindOrInsert(ProbeKey{k});
    EXPECT_EQ(m.BucketCount(), 8);
    // The fourth insert rehashed, and linking each entry at the head in index order leaves the
    // highest index first.
    EXPECT_EQ(Chain(m, 0), (std::vector<i32>{3, 2, 1, 0}));
    // Removing entry 1 moves the last entry (key 1) into index 1, at the head of bucket 1.
    EXPECT_EQ(m.RemoveAt(1), 1);
    EXPECT_EQ(m.KeyAt(1).v, 1u);
    EXPECT_EQ(Chain(m, 1), (std::vector<i32>{1}));
    EXPECT_EQ(Chain(m, 0), (std::vector<i32>{3, 2, 0}));
    // Removing entry 0 moves key 48 (index 3) into index 0 at the head of bucket 0: the
    // chain is out of index order until the next rehash.
    EXPECT_EQ(m.RemoveAt(0), 0);
    EXPECT_EQ(m.KeyAt(0).v, 48u);
    // Index 0 now holds key 48 and index 2 still holds key 32. Both belong to bucket 0, and the
    // moved entry comes first.
    EXPECT_EQ(Chain(m, 0), (std::vector<i32>{0, 2}));
    // These keys also fall into bucket 0. They take indices 3 to 6, and with seven entries in
    // eight buckets no rehash happens, so each is simply put in front.
    for (u32 k : {64u, 80u, 96u, 112u})
        m.FindOrInsert(ProbeKey{k});
    EXPECT_EQ(Chain(m, 0), (std::vector<i32>{6, 5, 4, 3, 0, 2}));
    ExpectSound<ProbeMap, ProbeTraits>(m);
    m.FindOrInsert(ProbeKey{128});  // the eighth entry: 16 buckets, relinked in index order
    EXPECT_EQ(m.BucketCount(), 16);
    EXPECT_EQ(Chain(m, 0), (std::vector<i32>{7, 6, 5, 4, 3, 2, 0}));
    EXPECT_EQ(Chain(m, 1), (std::vector<i32>{1}));
    ExpectSound<ProbeMap, ProbeTraits>(m);
}

TEST_F(HashMapTest, RemoveAtKeepsEntriesDense) {
    ProbeMap m;
    for (u32 k = 0; k < 6; ++k)
        m.ValueAt(m.FindOrInsert(ProbeKey{k}).index) = int(k);
    EXPECT_EQ(m.RemoveAt(5), -1);  // the last: others stay
    EXPECT_EQ(m.Count(), 5);
    for (u32 k = 0; k < 5; ++k)
        EXPECT_EQ(m.Find(ProbeKey{k}), i32(k));
    // The return value tells a caller who keeps indices that the former last entry now lives at
    // this one; -1 means that nothing moved.
    EXPECT_EQ(m.RemoveAt(1), 1);  // the last entry (key 4) takes index 1
    EXPECT_EQ(m.KeyAt(1).v, 4u);
    EXPECT_EQ(m.ValueAt(1), 4);
    EXPECT_EQ(m.Find(ProbeKey{4}), 1);
    EXPECT_EQ(m.Find(ProbeKey{1}), -1);
    ExpectSound<ProbeMap, ProbeTraits>(m);
}

TEST_F(HashMapTest, RemovedEntriesLeaveNoBytesBehind) {
    // The byte checks below rest on wiping being enabled, so the test stops here when it is not.
    ASSERT_TRUE(Heap::IsWipeEnabled());
    HashMap<u32, u64> m;
    for (u32 k = 1; k <= 6; ++k)
        m.ValueAt(m.FindOrInsert(k).index) = 0x5EC2E75EC2E70000ull + k;
    // Taken after the last insert, since growth could move the storage. Removals leave it in
    // place, so slots beyond the count can still be read through this pointer.
    const auto* entries = m.Entries().Data();
    auto vacated = [&](i32 i) {
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(entries + i);
        for (u64 b = 0; b < sizeof(*entries); ++b)
            if (raw[b])
                return false;
        return true;
    };
    EXPECT_EQ(m.RemoveAt(1), 1);  // an inner entry: the last moves in, its old slot empties
    EXPECT_TRUE(vacated(5));
    EXPECT_EQ(m.RemoveAt(4), -1);  // the last entry
    EXPECT_TRUE(vacated(4));
    // Key 3 is at index 2, so the last entry, at index 3, moves down and its old slot must be
    // empty.
    EXPECT_TRUE(m.Remove(3u));
    EXPECT_TRUE(vacated(3));
    m.Clear();
    ASSERT_EQ(m.Entries().Data(), entries) << "Clear keeps the storage";
    for (i32 i = 0; i < 6; ++i)
        EXPECT_TRUE(vacated(i)) << "entry " << i;
}

TEST_F(HashMapTest, RemoveHalvesBucketsByTheShrinkRule) {
    ProbeMap m;
    for (u32 k = 0; k < 7; ++k)
        m.FindOrInsert(ProbeKey{k});
    ASSERT_EQ(m.BucketCount(), 8);
    // Bucket count after removing keys 0..6 in turn: 8 > (count * 4) | 4 only at count 1.
    const i32 expected[7] = {8, 8, 8, 8, 8, 4, 4};
    for (u32 k = 0; k < 7; ++k) {
        EXPECT_TRUE(m.Remove(ProbeKey{k}));
        // Three entries left give (3 * 4) | 4 = 12, which 8 does not exceed. One entry gives 4, so
        // 8 is halved; none also gives 4, and 4 is not greater than 4, so the last removal changes
        // nothing.
        EXPECT_EQ(m.BucketCount(), expected[k]) << "after removing " << k;
        ExpectSound<ProbeMap, ProbeTraits>(m);
    }
    EXPECT_FALSE(m.Remove(ProbeKey{0}));
    EXPECT_EQ(m.Count(), 0);

    // One removal halves at most once: 64 buckets, emptied by RemoveAt, then one Remove.
    for (u32 k = 0; k < 40; ++k)
        m.FindOrInsert(ProbeKey{k});
    ASSERT_EQ(m.BucketCount(), 64);
    // RemoveAt leaves the bucket count alone, which is how the map gets down to one entry with 64
    // buckets.
    while (m.Count() > 1)
        m.RemoveAt(0);
    EXPECT_EQ(m.BucketCount(), 64);
    EXPECT_TRUE(m.Remove(m.KeyAt(0)));
    EXPECT_EQ(m.BucketCount(), 32);
}

// Destruction order of DestroyEntries: index order, value before key.
std::vector<std::string>* g_log = nullptr;
struct Logged {
    std::string name;
    ~Logged() {
        // Nothing is recorded while no log is set, or for objects without a name.
        if (g_log && !name.empty())
            g_log->push_back(name);
    }
};
struct LoggedTraits {
    static u32 Hash(const Logged& k) { return Hash::Data(k.name.data(), k.name.size()); }
    static bool Equal(const Logged& a, const Logged& b) { return a.name == b.name; }
};

TEST_F(HashMapTest, DestroyEntriesInIndexOrderValueFirst) {
    std::vector<std::string> log;
    {
        HashMap<Logged, Logged, LoggedTraits> m;
        for (const char* k : {"a", "b", "c"})
            m.ValueAt(m.FindOrInsert(Logged{k}).index).name = std::string("v") + k;
        // Set only once the map is filled, so that destructors of the temporary keys used for
        // inserting are not recorded.
        g_log = &log;
        m.DestroyEntries();
        EXPECT_EQ(m.Count(), 0);
        EXPECT_EQ(m.BucketCount(), 0);
        EXPECT_EQ(log, (std::vector<std::string>{"va", "a", "vb", "b", "vc", "c"}));
        log.clear();
    }
    // The map's destructor has run by now, and an entry here would mean that it destroyed
    // something a second time.
    EXPECT_TRUE(log.empty());
    // The log is local to this test, so a later destructor must not find a pointer to it.
    g_log = nullptr;
}

// Random sequences against std::unordered_map, checking the bucket rules after every
// operation. Values are counted: the map never copies a value.
template <class K, class MakeKey>
void RunMapModel(u32 seed, int steps, u32 keyRange, MakeKey makeKey) {
    using M = HashMap<K, Counted>;
    M m;
    std::unordered_map<K, int> model;
    std::mt19937 rng(seed);
    for (int step = 0; step < steps; ++step) {
        // Half of the steps insert, a quarter remove by key and a tenth remove by index. One in a
        // hundred clears, one in a hundred copies the map, and the rest look a key up.
        u32 op = rng() % 100;
        K key = makeKey(rng() % keyRange);
        // Each branch works out the bucket count it expects from this one and the entry count
        // after the operation.
        i32 bcBefore = m.BucketCount();
        if (op < 50) {
            HashInsertResult r = m.FindOrInsert(key);
            auto it = model.find(key);
            ASSERT_EQ(r.inserted, it == model.end());
            if (r.inserted) {
                ASSERT_EQ(r.index, m.Count() - 1);
                ASSERT_EQ(m.ValueAt(r.index).value, 0);
                // The count already includes the new entry: with 4 buckets the fourth entry gives
                // 8, while the third leaves 4.
                i32 expect = bcBefore == 0 ? 1 : (m.Count() >= bcBefore ? bcBefore * 2 : bcBefore);
                ASSERT_EQ(m.BucketCount(), expect);
                ASSERT_LE(m.Count(), m.BucketCount());
                // With one or two entries the count may equal the bucket count; from three on
                // there must be more buckets than entries.
                if (m.Count() >= 3) {
                    ASSERT_LT(m.Count(), m.BucketCount());
                }
            } else {
                ASSERT_EQ(m.BucketCount(), bcBefore);
            }
            int v = int(rng() % 100000);
            m.ValueAt(r.index) = Counted(v);
            model[key] = v;
        } else if (op < 75) {
            bool removed = m.Remove(key);
            ASSERT_EQ(removed, model.erase(key) == 1);
            if (removed) {
                // With 16 buckets and 3 entries left the limit is 12, so they become 8; with 4
                // left it is 20 and they stay at 16.
                i32 expect = bcBefore > ((m.Count() * 4) | 4) ? bcBefore / 2 : bcBefore;
                ASSERT_EQ(m.BucketCount(), expect);
            }
        } else if (op < 85) {
            if (m.Count() > 0) {
                i32 i = i32(rng() % u32(m.Count()));
                // Both keys are copied out first, because the removal empties one slot and may
                // refill the other.
                K removedKey = m.KeyAt(i);
                K lastKey = m.KeyAt(m.Count() - 1);
                i32 moved = m.RemoveAt(i);
                model.erase(removedKey);
                // The count has already dropped by one, so equality means that the removed entry
                // was the last and nothing had to move.
                if (i == m.Count()) {
                    ASSERT_EQ(moved, -1);
                } else {
                    ASSERT_EQ(moved, i);
                    ASSERT_TRUE(HashTraits<K>::Equal(m.KeyAt(i), lastKey));
                }
                ASSERT_EQ(m.BucketCount(), bcBefore);
            }
        } else if (op < 86) {
            m.Clear();
            model.clear();
        } else if (op < 87) {
            // The copy is assigned back and dies at the end of this branch, so the live count
            // checked below must again be one value per entry.
            M copy(m);
            ASSERT_EQ(copy.Count(), m.Count());
            m = copy;
        } else {
            i32 i = m.Find(key);
            auto it = model.find(key);
            ASSERT_EQ(i >= 0, it != model.end());
            if (i >= 0) {
                ASSERT_EQ(m.ValueAt(i).value, it->second);
            }
        }
        ASSERT_EQ(m.Count(), i32(model.size())) << "step " << step;
        ASSERT_EQ(Counted::s_live, m.Count());
        // The full check walks the whole map, so for larger maps it runs only every 64th step;
        // small maps are checked each time.
        if (step % 64 == 0 || m.Count() < 20) {
            ExpectSound<M, HashTraits<K>>(m);
            for (i32 i = 0; i < m.Count(); ++i) {
                ASSERT_EQ(m.Find(m.KeyAt(i)), i);
                ASSERT_EQ(m.ValueAt(i).value, model.at(m.KeyAt(i)));
            }
        }
    }
}

TEST_F(HashMapTest, RandomSequencesMatchUnorderedMap) {
    for (u32 seed = 1; seed <= 3; ++seed) {
        // A small key range brings many hits and long runs of insert and remove; a large
        // one grows the map into the thousands.
        RunMapModel<u32>(seed, 20000, 64, [](u32 x) { return x * 2654435761u; });
        RunMapModel<u32>(seed + 10, 20000, 1u << 20, [](u32 x) { return x; });
        static char base[1];
        RunMapModel<const char*>(seed + 20, 20000, 5000, [](u32 x) { return base + x * 16; });
        // These keys differ only in their upper 32 bits, so a hash that used just the lower half
        // would put all of them on one chain.
        RunMapModel<u64>(seed + 30, 20000, 300, [](u32 x) { return u64(x) << 32; });
    }
}

TEST_F(HashMapTest, ValuesAreNeverCopiedByTheMap) {
    HashMap<u32, Counted> m;
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        u32 k = rng() % 3000;
        if (rng() % 3)
            m.ValueAt(m.FindOrInsert(k).index) = Counted(int(k));
        else
            m.Remove(k);
    }
    // Growth, rehashing and the moves made by removals have all happened by now, and none of them
    // may have copied a value.
    EXPECT_EQ(Counted::s_copies, 0);
    EXPECT_EQ(Counted::s_live, m.Count());
    // Each value was set to its key, so a mismatch would mean that moving entries had separated
    // the two.
    for (const auto& e : m)
        EXPECT_EQ(u32(e.value.value), e.key);
}

TEST_F(HashMapTest, HashSetMatchesUnorderedSet) {
    HashSet<u64> s;
    std::unordered_set<u64> model;
    std::mt19937_64 rng(5);
    for (int step = 0; step < 50000; ++step) {
        u64 k = rng() % 4000;
        // Two draws in three insert and one removes, so both new and repeated keys come up.
        switch (rng() % 3) {
        case 0:
        case 1: {
            HashInsertResult r = s.FindOrInsert(k);
            ASSERT_EQ(r.inserted, model.insert(k).second);
            ASSERT_EQ(s.KeyAt(r.index), k);
            break;
        }
        default:
            ASSERT_EQ(s.Remove(k), model.erase(k) == 1);
        }
        ASSERT_EQ(s.Count(), i32(model.size()));
    }
    ExpectSound<HashSet<u64>, HashTraits<u64>>(s);
    for (u64 k : model)
        ASSERT_GE(s.Find(k), 0);
    // Keys were drawn below 4000, so none of these can be present.
    for (u64 k = 4000; k < 4100; ++k)
        ASSERT_EQ(s.Find(k), -1);
}

TEST_F(HashMapTest, StringKeysMoveWithoutTouchingTheirBlocks) {
    HashMap<String, String> m;
    StringView early("k1");
    EXPECT_EQ(m.FindByView(early), -1);
    EXPECT_EQ(early.CachedHash(), 0u);  // no buckets: not hashed

    std::vector<String> outside;
    for (int i = 0; i < 100; ++i) {
        outside.push_back(String::FromFormat("k%d", i));
        HashInsertResult r = m.FindOrInsert(outside.back());
        m.ValueAt(r.index) = outside.back();
    }
    // Each block is held by the vector, the key and the value: growth and rehash moved the
    // entries without adding references.
    for (const String& s : outside)
        EXPECT_FALSE(s.IsUnique());
    // Each removal must release both references the map holds to the block, the one in the key and
    // the one in the value.
    for (int i = 0; i < 100; i += 2)
        EXPECT_TRUE(m.Remove(outside[size_t(i)]));
    for (int i = 0; i < 100; ++i) {
        // Even strings are back to the vector as sole owner, while odd ones are still shared with
        // the map.
        EXPECT_EQ(outside[size_t(i)].IsUnique(), i % 2 == 0) << i;
        StringView view(outside[size_t(i)].CStr());
        i32 at = m.FindByView(view);
        EXPECT_EQ(at >= 0, i % 2 == 1);
        if (at >= 0) {
            EXPECT_TRUE(m.ValueAt(at).Equals(outside[size_t(i)]));
        }
    }
    // Afterwards the vector must be the only owner of every block, including those of the odd keys
    // that were still in the map.
    m.DestroyEntries();
    for (const String& s : outside)
        EXPECT_TRUE(s.IsUnique());
}

}  // namespace
