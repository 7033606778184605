#pragma once

#include <string.h>

#include <type_traits>
#include <utility>

#include "Core/Array.h"
#include "Core/Hash.h"
#include "Core/Types.h"

namespace HashDetail {

TS_FORCEINLINE u32 Rotl(u32 x, u32 r) { return (x << r) | (x >> (32 - r)); }

// Hash::Data over a whole number of little-endian words, inlined for fixed-size keys;
// the result equals Hash::Data over the same bytes.
template <u32 Words>
TS_FORCEINLINE u32 HashWords(const void* p) {
    const u8* bytes = static_cast<const u8*>(p);
    u32 h = Hash::kSeed;
    for (u32 i = 0; i < Words; ++i) {
        u32 k;
        memcpy(&k, bytes + 4 * i, 4);
        k *= Hash::kMul1;
        k = Rotl(k, 15);
        k *= Hash::kMul2;
        k ^= Hash::kWordConstant;
        h = Rotl(k + h + 1, 16) * 3;
    }
    return Hash::Mix32(h);
}

}  // namespace HashDetail

// Hash and equality of a map key. The default covers plain bit patterns of 4, 8 or 16
// bytes: 4-byte keys (u32, enums) take the 32-bit mix, 8-byte keys (pointers, u64) and
// 16-byte keys the byte hash; equality is bitwise. Other key types specialise this
// template (or pass their own traits to the map). Maps searched by a view of the key
// (FindByView) need two more members in the traits:
//     static u32 HashView(View& view);                 // may cache the hash in the view
//     static bool EqualView(const K& key, const View& view);
template <class K>
struct HashTraits {
    static_assert(std::has_unique_object_representations_v<K> && (sizeof(K) == 4 || sizeof(K) == 8 || sizeof(K) == 16),
                  "HashTraits: specialise for this key type");

    static TS_FORCEINLINE u32 Hash(const K& key) {
        if constexpr (sizeof(K) == 4) {
            u32 x;
            memcpy(&x, &key, 4);
            return ::Hash::Mix32(x);
        } else {
            return HashDetail::HashWords<sizeof(K) / 4>(&key);
        }
    }
    static TS_FORCEINLINE bool Equal(const K& a, const K& b) { return memcmp(&a, &b, sizeof(K)) == 0; }
};

template <class K, class V>
struct HashMapEntry {
    K key;
    V value;
    i32 next;  // next entry of the same chain, -1 at its end

    // A copy of the key with a value-initialised value (0, null, empty).
    static HashMapEntry Make(const K& key, i32 next) { return HashMapEntry{key, V(), next}; }

    friend void swap(HashMapEntry& a, HashMapEntry& b) {
        using std::swap;
        swap(a.key, b.key);
        swap(a.value, b.value);
        swap(a.next, b.next);
    }
};

template <class K>
struct HashSetEntry {
    K key;
    i32 next;

    static HashSetEntry Make(const K& key, i32 next) { return HashSetEntry{key, next}; }

    friend void swap(HashSetEntry& a, HashSetEntry& b) {
        using std::swap;
        swap(a.key, b.key);
        swap(a.next, b.next);
    }
};

struct HashInsertResult {
    i32 index;
    bool inserted;
};

// Entries packed densely in insertion order (an entry is addressed by its index) and
// chained through a power-of-two array of bucket heads by 32-bit indices. The bucket
// count doubles whenever an insertion brings the entry count up to it, so the load factor
// stays below 1; removal keeps the entries dense by moving the last entry into the hole.
// Not synchronised.
template <class K, class Entry, class Traits>
class HashTable {
public:
    i32 Count() const { return m_entries.Count(); }
    i32 BucketCount() const { return m_buckets.Count(); }
    const Array<Entry>& Entries() const { return m_entries; }
    const Array<i32>& Buckets() const { return m_buckets; }
    const K& KeyAt(i32 i) const { return m_entries[i].key; }

    // Index order.
    Entry* begin() { return m_entries.begin(); }
    Entry* end() { return m_entries.end(); }
    const Entry* begin() const { return m_entries.begin(); }
    const Entry* end() const { return m_entries.end(); }

    // Index of the entry with that key, or -1. An empty map does not hash the key.
    TS_FORCEINLINE i32 Find(const K& key) const {
        if (m_buckets.Count() == 0)
            return -1;
        return Walk(Traits::Hash(key), [&key](const K& k) { return Traits::Equal(k, key); });
    }

    // Find by a view of the key (a StringView for String keys); the traits may cache the
    // view's hash in it, computed only when the map has buckets.
    template <class View>
    i32 FindByView(View&& view) const {
        if (m_buckets.Count() == 0)
            return -1;
        return Walk(Traits::HashView(view), [&view](const K& k) { return Traits::EqualView(k, view); });
    }

    // The existing entry, or a new one holding a copy of the key and a default value.
    HashInsertResult FindOrInsert(const K& key) {
        u32 h = Traits::Hash(key);
        i32 bucketCount = m_buckets.Count();
        if (bucketCount == 0) {
            m_entries.PushBack(Entry::Make(key, -1));
            m_buckets.PushBack(0);
            return {0, true};
        }
        u32 b = h & u32(bucketCount - 1);
        const Entry* e = m_entries.Data();
        for (i32 i = m_buckets[i32(b)]; i >= 0; i = e[i].next) {
            if (Traits::Equal(e[i].key, key))
                return {i, false};
        }
        i32 index = m_entries.Count();
        m_entries.PushBack(Entry::Make(key, m_buckets[i32(b)]));
        m_buckets[i32(b)] = index;
        if (m_entries.Count() >= bucketCount)
            Rehash(bucketCount * 2);
        return {index, true};
    }

    // Removes entry i; the last entry moves into its place. Returns the index the former
    // last entry now has, or -1 when entry i was the last.
    i32 RemoveAt(i32 i) {
        u32 mask = u32(m_buckets.Count() - 1);
        Entry* e = m_entries.Data();
        Unlink(i, Traits::Hash(e[i].key) & mask);
        i32 last = m_entries.Count() - 1;
        if (i == last) {
            m_entries.Resize(last);
            return -1;
        }
        u32 bl = Traits::Hash(e[last].key) & mask;
        Unlink(last, bl);
        using std::swap;
        swap(e[i], e[last]);
        m_entries.Resize(last);
        e[i].next = m_buckets[i32(bl)];
        m_buckets[i32(bl)] = i;
        return i;
    }

    // False when absent. Halves the bucket count (once) when it exceeds (count * 4) | 4.
    bool Remove(const K& key) {
        i32 i = Find(key);
        if (i < 0)
            return false;
        RemoveAt(i);
        i32 bucketCount = m_buckets.Count();
        if (bucketCount > ((m_entries.Count() * 4) | 4))
            Rehash(bucketCount / 2);
        return true;
    }

    // Destroys all entries; no buckets remain. Storage is kept.
    void Clear() {
        m_entries.Resize(0);
        m_buckets.Resize(0);
    }

    // Destroys the entries in index order (value, then key) and frees all storage.
    void DestroyEntries() {
        m_entries.Destroy();
        m_buckets.Free();
    }

private:
    template <class Eq>
    TS_FORCEINLINE i32 Walk(u32 h, Eq equal) const {
        const Entry* e = m_entries.Data();
        for (i32 i = m_buckets[i32(h & u32(m_buckets.Count() - 1))]; i >= 0; i = e[i].next) {
            if (equal(e[i].key))
                return i;
        }
        return -1;
    }

    void Unlink(i32 i, u32 b) {
        Entry* e = m_entries.Data();
        i32* heads = m_buckets.Data();
        if (heads[b] == i) {
            heads[b] = e[i].next;
            return;
        }
        i32 p = heads[b];
        while (e[p].next != i)
            p = e[p].next;
        e[p].next = e[i].next;
    }

    // Relinks every entry in index order, so each chain lists higher indices first.
    void Rehash(i32 bucketCount) {
        m_buckets.Resize(bucketCount);
        i32* heads = m_buckets.Data();
        memset(heads, 0xFF, u64(bucketCount) * sizeof(i32));
        u32 mask = u32(bucketCount - 1);
        Entry* e = m_entries.Data();
        for (i32 i = 0, n = m_entries.Count(); i < n; ++i) {
            u32 b = Traits::Hash(e[i].key) & mask;
            e[i].next = heads[b];
            heads[b] = i;
        }
    }

    Array<Entry> m_entries;
    Array<i32> m_buckets;
};

template <class K, class V, class Traits = HashTraits<K>>
class HashMap : public HashTable<K, HashMapEntry<K, V>, Traits> {
public:
    V& ValueAt(i32 i) { return this->begin()[i].value; }
    const V& ValueAt(i32 i) const { return this->begin()[i].value; }
};

template <class K, class Traits = HashTraits<K>>
class HashSet : public HashTable<K, HashSetEntry<K>, Traits> {};
