/*
 * Times the engine's hash map and array against their standard counterparts. For u32 and pointer
 * keys, one benchmark template runs over map wrappers that share an Insert and Lookup interface,
 * so the loops are identical and only the container differs; the string and array cases are
 * written out per container. Keys come from generators with fixed seeds and are built before the
 * timed loop, so competing containers meet them in the same order. Insertion cases build a new
 * container in each iteration, while lookup cases fill one map first and then read it, summing the
 * values so that the reads can't be optimized away.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Core/Array.h"
#include "Core/HashMap.h"
#include "Core/String.h"

// HashMap against std::unordered_map (with the standard hash) on the key kinds the engine
// uses: u32 ids, pointers and strings. Lookups walk a shuffled key list, so the timings
// include cache misses as a real workload would.

namespace {

// The product wraps modulo 2^32, so 0, 1 and 2 become 0, 2654435761 and 1013904226: distinct
// numbers without a regular step between neighbours.
constexpr u32 kScramble = 2654435761u;  // odd: i * kScramble is a bijection

// Distinct random keys; salt 0 and salt 1 give disjoint sets (present and absent keys).
std::vector<u32> U32Keys(i64 n, u32 salt) {
    // The seed must not depend on salt: both calls have to draw the same sequence for the split
    // below to give disjoint sets.
    std::mt19937 rng(77);
    std::unordered_set<u32> seen;
    // Salt indexes this pair, so it must be 0 or 1.
    std::vector<u32> keys[2];
    while (i64(keys[salt].size()) < n) {
        u32 k = rng();
        // A repeated draw leaves seen.size() unchanged, so accepted keys alternate between the
        // lists: the first makes the size 1 and goes to keys[1], the second goes to keys[0].
        // Asking for 1024 keys with salt 0 therefore accepts 2048 in all.
        if (seen.insert(k).second)
            keys[seen.size() & 1].push_back(k);
    }
    std::shuffle(keys[salt].begin(), keys[salt].end(), std::mt19937(salt + 1));
    return keys[salt];
}

// The payload is never read; it gives the nodes their 32-byte spacing, so that neighbouring
// present keys lie 64 bytes apart.
struct Node {
    u64 payload[4];
};

// Addresses of heap nodes, as maps keyed by objects see them.
struct PointerKeys {
    std::vector<Node> nodes;
    std::vector<const Node*> present;
    std::vector<const Node*> absent;
    // All 2n nodes are allocated here and the vector must not grow afterwards, as the key lists
    // hold addresses into it.
    explicit PointerKeys(i64 n) : nodes(size_t(n) * 2) {
        for (i64 i = 0; i < n; ++i) {
            // Even slots are present and odd ones absent, so a missing key lies between stored
            // ones in the same address range and differs from them in its low bits.
            present.push_back(&nodes[size_t(i) * 2]);
            absent.push_back(&nodes[size_t(i) * 2 + 1]);
        }
        std::mt19937 rng(3);
        std::shuffle(present.begin(), present.end(), rng);
        std::shuffle(absent.begin(), absent.end(), rng);
    }
};

// Builds prefix plus a scrambled number, such as property_0 and property_2654435761 for the first
// two, then shuffles with a fixed seed. Names are distinct as long as n is at most 2^32.
std::vector<std::string> NameKeys(i64 n, const char* prefix) {
    std::vector<std::string> keys;
    for (i64 i = 0; i < n; ++i)
        keys.push_back(prefix + std::to_string(u32(i) * kScramble));
    std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
    return keys;
}

// Adapts HashMap to the interface the benchmark templates expect. FindOrInsert yields the entry's
// index whether or not the key was there, so inserting a key again overwrites its value.
template <class K, class V>
struct TessaroMap {
    HashMap<K, V> map;
    void Insert(const K& k, V v) { map.ValueAt(map.FindOrInsert(k).index) = v; }
    V Lookup(const K& k) const {
        // A negative index means the key is absent; it must be tested before ValueAt. A miss
        // yields V(), which is 0 for the u32 values used here.
        i32 i = map.Find(k);
        return i >= 0 ? map.ValueAt(i) : V();
    }
};

// The same interface over the standard map, with the same results for repeated and absent keys.
template <class K, class V>
struct StdMap {
    std::unordered_map<K, V> map;
    void Insert(const K& k, V v) { map[k] = v; }
    V Lookup(const K& k) const {
        // Uses find because operator[] would insert absent keys, making the miss benchmarks grow
        // the map, and can't be called on a const map.
        auto it = map.find(k);
        return it != map.end() ? it->second : V();
    }
};

// u32 keys ---------------------------------------------------------------------------------

template <class M>
void BM_HashMapInsertU32(benchmark::State& state) {
    std::vector<u32> keys = U32Keys(state.range(0), 0);
    for (auto _ : state) {
        // The map starts empty with no reserved capacity and is destroyed at the end of the loop
        // body, so growth and teardown are both part of the time.
        M m;
        for (u32 k : keys)
            m.Insert(k, k);
        benchmark::DoNotOptimize(m);
    }
    // Counts one item per key, which makes rates comparable across map sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class M>
void BM_HashMapLookupU32(benchmark::State& state) {
    M m;
    std::vector<u32> keys = U32Keys(state.range(0), 0);
    for (u32 k : keys)
        m.Insert(k, k);
    // Reorders the keys so that lookups don't follow insertion order, which could otherwise match
    // the order of the entries in memory.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(9));
    for (auto _ : state) {
        u32 sum = 0;
        for (u32 k : keys)
            sum += m.Lookup(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class M>
void BM_HashMapLookupMissU32(benchmark::State& state) {
    M m;
    for (u32 k : U32Keys(state.range(0), 0))
        m.Insert(k, k);
    // Same n with the other salt: none of these keys were inserted, so each lookup returns 0 and
    // the sum stays 0.
    std::vector<u32> absent = U32Keys(state.range(0), 1);
    for (auto _ : state) {
        u32 sum = 0;
        for (u32 k : absent)
            sum += m.Lookup(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Pointer keys -----------------------------------------------------------------------------

template <class M>
void BM_HashMapInsertPointer(benchmark::State& state) {
    PointerKeys keys(state.range(0));
    for (auto _ : state) {
        M m;
        for (const Node* k : keys.present)
            m.Insert(k, 1);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class M>
void BM_HashMapLookupPointer(benchmark::State& state) {
    PointerKeys keys(state.range(0));
    M m;
    for (const Node* k : keys.present)
        m.Insert(k, 1);
    // A new order, for the same reason as in the u32 lookup. Only the pointers move; the nodes
    // keep their addresses.
    std::shuffle(keys.present.begin(), keys.present.end(), std::mt19937(9));
    for (auto _ : state) {
        u32 sum = 0;
        for (const Node* k : keys.present)
            sum += m.Lookup(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class M>
void BM_HashMapLookupMissPointer(benchmark::State& state) {
    PointerKeys keys(state.range(0));
    M m;
    for (const Node* k : keys.present)
        m.Insert(k, 1);
    // The absent list needs no further shuffle: the constructor already ordered it independently
    // of the present keys.
    for (auto _ : state) {
        u32 sum = 0;
        for (const Node* k : keys.absent)
            sum += m.Lookup(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The standard map with the engine's pointer hash: the identity hash of the standard
// library spreads regularly spaced addresses over its prime bucket count without
// collisions, which this variant separates from the container's own cost.
struct PointerDataHash {
    size_t operator()(const Node* p) const { return HashTraits<const Node*>::Hash(p); }
};
// Not a StdMap instance because that wrapper has no hash parameter. It repeats the interface so
// that it can serve as M in the pointer lookup benchmarks.
struct StdPointerDataHash {
    std::unordered_map<const Node*, u32, PointerDataHash> map;
    void Insert(const Node* k, u32 v) { map[k] = v; }
    u32 Lookup(const Node* k) const {
        auto it = map.find(k);
        return it != map.end() ? it->second : 0;
    }
};

using TessaroU32 = TessaroMap<u32, u32>;
using StdU32 = StdMap<u32, u32>;
using TessaroPointer = TessaroMap<const Node*, u32>;
using StdPointer = StdMap<const Node*, u32>;

// Begins with Arg and not an arrow, so it is used after the arrow of a registration. The sizes are
// 1024, 16384 and 262144 keys.
#define TS_MAP_SIZES Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18)

BENCHMARK_TEMPLATE(BM_HashMapInsertU32, TessaroU32)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapInsertU32, StdU32)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapLookupU32, TessaroU32)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapLookupU32, StdU32)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapLookupMissU32, TessaroU32)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapLookupMissU32, StdU32)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapInsertPointer, TessaroPointer)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapInsertPointer, StdPointer)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapLookupPointer, TessaroPointer)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapLookupPointer, StdPointer)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapLookupMissPointer, TessaroPointer)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapLookupMissPointer, StdPointer)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapLookupPointer, StdPointerDataHash)->TS_MAP_SIZES;
BENCHMARK_TEMPLATE(BM_HashMapLookupMissPointer, StdPointerDataHash)->TS_MAP_SIZES;

// String keys ------------------------------------------------------------------------------
// Insertion and lookup by a String whose block caches its hash (the engine's usual case),
// and by a fresh view of the bytes, hashed on each lookup like the standard map's key.

void BM_HashMapInsertString_Tessaro(benchmark::State& state) {
    std::vector<std::string> names = NameKeys(state.range(0), "property_");
    // These Strings outlive the iterations, so a hash cached in their blocks during one pass is
    // still there in the next.
    std::vector<String> keys;
    for (const std::string& s : names)
        keys.push_back(String(s.c_str()));
    for (auto _ : state) {
        HashMap<String, u32> m;
        for (const String& k : keys)
            m.ValueAt(m.FindOrInsert(k).index) = 1;
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HashMapInsertString_Std(benchmark::State& state) {
    std::vector<std::string> keys = NameKeys(state.range(0), "property_");
    for (auto _ : state) {
        // Each insertion hashes the characters again, since std::string keeps no hash, and copies
        // the key into the map.
        std::unordered_map<std::string, u32> m;
        for (const std::string& k : keys)
            m[k] = 1;
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HashMapLookupString_Tessaro(benchmark::State& state) {
    std::vector<std::string> names = NameKeys(state.range(0), "property_");
    HashMap<String, u32> m;
    std::vector<String> keys;
    for (const std::string& s : names) {
        keys.push_back(String(s.c_str()));
        m.ValueAt(m.FindOrInsert(keys.back()).index) = 1;
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(9));
    for (const String& k : keys)
        k.Hash();  // lookup keys are Strings that have been hashed before
    for (auto _ : state) {
        u32 sum = 0;
        for (const String& k : keys) {
            i32 i = m.Find(k);
            sum += i >= 0 ? m.ValueAt(i) : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HashMapLookupStringView_Tessaro(benchmark::State& state) {
    std::vector<std::string> names = NameKeys(state.range(0), "property_");
    HashMap<String, u32> m;
    // The map is filled from temporary Strings; only the std::string names remain for the lookups.
    for (const std::string& s : names)
        m.ValueAt(m.FindOrInsert(String(s.c_str())).index) = 1;
    std::shuffle(names.begin(), names.end(), std::mt19937(9));
    for (auto _ : state) {
        u32 sum = 0;
        for (const std::string& s : names) {
            // The view points at the name's own bytes, so no String is built per lookup and no
            // cached hash is at hand.
            StringView view(s.data(), i32(s.size()));
            i32 i = m.FindByView(view);
            sum += i >= 0 ? m.ValueAt(i) : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HashMapLookupString_Std(benchmark::State& state) {
    std::vector<std::string> keys = NameKeys(state.range(0), "property_");
    std::unordered_map<std::string, u32> m;
    for (const std::string& k : keys)
        m[k] = 1;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(9));
    for (auto _ : state) {
        u32 sum = 0;
        for (const std::string& k : keys) {
            auto it = m.find(k);
            sum += it != m.end() ? it->second : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_HashMapInsertString_Tessaro)->TS_MAP_SIZES;
BENCHMARK(BM_HashMapInsertString_Std)->TS_MAP_SIZES;
BENCHMARK(BM_HashMapLookupString_Tessaro)->TS_MAP_SIZES;
BENCHMARK(BM_HashMapLookupStringView_Tessaro)->TS_MAP_SIZES;
BENCHMARK(BM_HashMapLookupString_Std)->TS_MAP_SIZES;

// Array ------------------------------------------------------------------------------------

void BM_ArrayPushBack_Tessaro(benchmark::State& state) {
    i64 n = state.range(0);
    for (auto _ : state) {
        // No capacity is reserved, so the time covers the array's growth from empty as well as the
        // writes.
        Array<u32> a;
        for (i64 i = 0; i < n; ++i)
            a.PushBack(u32(i));
        benchmark::DoNotOptimize(a.Data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ArrayPushBack_Std(benchmark::State& state) {
    i64 n = state.range(0);
    for (auto _ : state) {
        std::vector<u32> a;
        for (i64 i = 0; i < n; ++i)
            a.push_back(u32(i));
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ArrayPushBackString_Tessaro(benchmark::State& state) {
    i64 n = state.range(0);
    // One String is pushed again and again, so the benchmark measures copying an existing String
    // into the array, not creating text.
    String s("shared text");
    for (auto _ : state) {
        Array<String> a;
        for (i64 i = 0; i < n; ++i)
            a.PushBack(s);
        benchmark::DoNotOptimize(a.Data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ArrayPushBackString_Std(benchmark::State& state) {
    i64 n = state.range(0);
    String s("shared text");
    for (auto _ : state) {
        // Holds the engine's String too, not std::string, so that the two results differ by
        // container alone.
        std::vector<String> a;
        for (i64 i = 0; i < n; ++i)
            a.push_back(s);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// From 16 elements, where setup and first growth weigh most, to 65536, where the cost per element
// dominates.
BENCHMARK(BM_ArrayPushBack_Tessaro)->Arg(16)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_ArrayPushBack_Std)->Arg(16)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_ArrayPushBackString_Tessaro)->Arg(1 << 10);
BENCHMARK(BM_ArrayPushBackString_Std)->Arg(1 << 10);

}  // namespace
