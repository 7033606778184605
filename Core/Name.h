#pragma once

#include "Core/Array.h"
#include "Core/HashMap.h"
#include "Core/Locks.h"
#include "Core/String.h"
#include "Core/Types.h"

class NameTable;

// An interned text: low 32 bits index the base text in a NameTable, high 32 bits hold the
// trailing number + 1 (0 = no number). Texts that differ only in a trailing number
// (Item1, Item2) share one base text. Name 0 is the empty Name. The member functions
// work on the global table, which exists from Core start-up to shut-down.
class Name {
public:
    static constexpr i32 kNoNumber = -1;

    constexpr Name() = default;
    constexpr explicit Name(u64 value) : m_value(value) {}

    // Null or "" gives Name 0.
    void InitFromCString(const char* text);
    static Name FromCString(const char* text);
    void InitFromString(const String& text);
    static Name FromString(const String& text);

    // The full text (cached in the table).
    String ToString() const;
    String GetBaseText() const;
    // Base text and number (kNoNumber when there is none).
    void Split(String& baseText, i32& number) const;
    // n >= 0 sets the number, a negative n removes it.
    void SetNumber(i32 n) { m_value = (m_value & 0xFFFFFFFFull) | (n >= 0 ? u64(u32(n) + 1) << 32 : 0); }
    // 0 for Name 0.
    u32 Hash() const;

    u64 Value() const { return m_value; }
    u32 Index() const { return u32(m_value); }
    // The trailing number, or kNoNumber.
    i32 Number() const { return i32(i64(m_value >> 32) - 1); }
    bool IsEmpty() const { return m_value == 0; }

    bool operator==(const Name& o) const { return m_value == o.m_value; }
    bool operator!=(const Name& o) const { return m_value != o.m_value; }

private:
    u64 m_value = 0;
};

// Base texts are only ever added (Clear drops them all, after which older Names are
// invalid). Interning takes the recursive mutex and then the write lock; readers of the
// base texts take only the read lock; the text cache is used under the mutex.
class NameTable {
public:
    // Cached full texts; one more empties the cache.
    static constexpr i32 kMaxCachedTexts = 8192;

    NameTable() = default;
    ~NameTable() { Destroy(); }
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    // Creates the mutex and interns the empty text as index 0.
    void Init();
    // Releases every String; the table may be initialised again.
    void Destroy();

    // The global table, set by Create (Core start-up) and cleared by Shutdown.
    static NameTable* Global() { return __atomic_load_n(&s_global, __ATOMIC_ACQUIRE); }
    static void Create();
    static void Shutdown();

    // Find-or-add of {text, length}; a negative length means up to the NUL. The caller
    // holds the mutex (FindOrAdd and the other entry points take it).
    Name Intern(const char* text, i32 length);
    // An empty view gives Name 0.
    Name FindOrAdd(const StringView& text);
    Name InternCString(const char* text);
    // Replaces s with the table's shared full text of its Name.
    Name InternString(String& s);

    // Full text through the cache.
    String ToString(Name name);
    // Full text built afresh; a Name without a number shares its base text's block.
    String BuildString(Name name);
    // Replaces out's contents with the full text, NUL-terminated when asked.
    void GetText(Name name, Array<char>& out, bool addNul);
    String GetBaseText(Name name);
    void Split(Name name, String& baseText, i32& number);
    u32 Hash(Name name);
    // Number of base texts.
    i32 Count();
    // Drops every base text and cached String.
    void Clear();

    // Entries in the text cache (for tests and statistics).
    i32 CachedCount();

private:
    // Base text of an index, under the read lock held by the caller; empty when the index
    // is not in this table.
    const String& BaseAt(u32 index) const;
    void AppendFullText(Name name, Array<char>& out);

    RWMutex m_lock;
    HashSet<String> m_texts;
    HashMap<u64, String> m_cache;
    Mutex m_mutex{false};
    bool m_initialized = false;

    static inline NameTable* s_global = nullptr;
};
