/*
 * Turns texts into compact Names and back. Interning splits off a trailing number, finds or adds
 * the remaining base text, and packs its index and the number into one 64-bit value; reading looks
 * the index up and appends the number again. The Name methods forward to the global table and give
 * empty results when there is none. Where both locks are needed the mutex is taken before the
 * reader/writer lock, an order new code must keep to avoid a deadlock.
 */
#include "Core/Name.h"

#include <string.h>

#include "Core/Ascii.h"
#include "Core/Hash.h"

namespace {

const String kEmptyText;

// Trailing numbers take at most nine digits, so n + 1 always fits the high word.
constexpr i32 kMaxDigits = 9;

TS_FORCEINLINE u32 Rotl(u32 x, u32 r) { return (x << r) | (x >> (32 - r)); }

void AppendBytes(Array<char>& out, const char* bytes, i32 n) {
    i32 at = out.Count();
    out.Resize(at + n);
    memcpy(out.Data() + at, bytes, u64(n));
}

}  // namespace

// ---- Name (global table) ----

void Name::InitFromCString(const char* text) { *this = FromCString(text); }

Name Name::FromCString(const char* text) {
    NameTable* table = NameTable::Global();
    return table ? table->InternCString(text) : Name();
}

void Name::InitFromString(const String& text) { *this = FromString(text); }

Name Name::FromString(const String& text) {
    NameTable* table = NameTable::Global();
    return table ? table->FindOrAdd(StringView(text)) : Name();
}

String Name::ToString() const {
    NameTable* table = NameTable::Global();
    return table ? table->ToString(*this) : String();
}

String Name::GetBaseText() const {
    NameTable* table = NameTable::Global();
    return table ? table->GetBaseText(*this) : String();
}

void Name::Split(String& baseText, i32& number) const {
    NameTable* table = NameTable::Global();
    if (table) {
        table->Split(*this, baseText, number);
    } else {
        baseText.Clear();
        number = kNoNumber;
    }
}

u32 Name::Hash() const {
    NameTable* table = NameTable::Global();
    return table ? table->Hash(*this) : 0;
}

// ---- NameTable ----

void NameTable::Init() {
    Destroy();
    m_lock.word = 0;
    // Recursive because InternString calls ToString while it already holds the mutex.
    m_mutex.InitRecursive(true);
    m_initialized = true;
    m_texts.FindOrInsert(String());
}

void NameTable::Destroy() {
    if (m_initialized) {
        m_mutex.Destroy();
        m_initialized = false;
    }
    m_cache.DestroyEntries();
    m_texts.DestroyEntries();
}

void NameTable::Create() {
    if (Global())
        return;
    NameTable* table = new NameTable;
    table->Init();
    // Published only after Init, with release order, so a thread that gets the pointer from Global
    // sees a finished table.
    __atomic_store_n(&s_global, table, __ATOMIC_RELEASE);
}

void NameTable::Shutdown() {
    NameTable* table = __atomic_exchange_n(&s_global, nullptr, __ATOMIC_ACQ_REL);
    delete table;
}

const String& NameTable::BaseAt(u32 index) const {
    // After Clear, or for a Name from a larger table, the index may be out of range; the static
    // empty String gives the returned reference something lasting to point at.
    return index < u32(m_texts.Count()) ? m_texts.KeyAt(i32(index)) : kEmptyText;
}

Name NameTable::Intern(const char* text, i32 length) {
    if (!text)
        return Name();
    if (length < 0)
        length = i32(strlen(text));
    if (length == 0)
        return Name();

    WriteMutexLock lock(&m_lock);
    // Clear leaves the set without entries. The empty text must go back in before any other, or
    // the next base text would get index 0 and, without a number, be mistaken for the empty Name.
    if (m_texts.Count() == 0)
        m_texts.FindOrInsert(String());

    // The trailing number: up to nine digits, leading zeros given back to the base text
    // while two or more digits remain, so Item007 is Item00 + 7 and texts round-trip.
    i32 digits = 0;
    // Digits beyond the ninth from the end stay in the base text: A1234567890 becomes A1 +
    // 234567890. A text of digits only, such as 123, has the empty base text, index 0, and the
    // number 123.
    while (digits < kMaxDigits && digits < length && Ascii::IsDigit(text[length - 1 - digits]))
        ++digits;
    i32 baseLength = length - digits;
    while (digits >= 2 && text[baseLength] == '0') {
        ++baseLength;
        --digits;
    }
    u32 high = 0;
    if (digits > 0) {
        u32 n = 0;
        for (i32 i = baseLength; i < length; ++i)
            n = n * 10 + u32(text[i] - '0');
        // Storing n + 1 keeps Item0 (high word 1) apart from Item (high word 0).
        high = n + 1;
    }

    StringView base(text, baseLength);
    // Looking up by view first means a String is built only for a base text not yet in the set.
    i32 index = m_texts.FindByView(base);
    if (index < 0)
        index = m_texts.FindOrInsert(String(base)).index;
    return Name(u64(u32(index)) | (u64(high) << 32));
}

Name NameTable::FindOrAdd(const StringView& text) {
    if (text.Length() <= 0)
        return Name();
    MutexLock lock(&m_mutex);
    return Intern(text.Data(), text.Length());
}

Name NameTable::InternCString(const char* text) {
    if (!text || !*text)
        return Name();
    MutexLock lock(&m_mutex);
    return Intern(text, -1);
}

Name NameTable::InternString(String& s) {
    MutexLock lock(&m_mutex);
    Name name = Intern(s.CStr(), s.Length());
    // Intern has released the write lock by now, which matters because ToString may take the read
    // lock and would otherwise spin forever.
    s = ToString(name);
    return name;
}

void NameTable::AppendFullText(Name name, Array<char>& out) {
    const String& base = BaseAt(name.Index());
    AppendBytes(out, base.CStr(), base.Length());
    i32 number = name.Number();
    if (number < 0)
        return;
    // Ten digits suffice for the largest i32, 2147483647, which SetNumber can store although
    // Intern stops at nine. They are produced lowest first, so 42 is held as 2, 4 and copied out
    // reversed.
    char digits[10];
    i32 n = 0;
    u32 v = u32(number);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    i32 at = out.Count();
    out.Resize(at + n);
    for (i32 i = 0; i < n; ++i)
        out[at + i] = digits[n - 1 - i];
}

String NameTable::BuildString(Name name) {
    ReadMutexLock lock(&m_lock);
    if (name.Number() < 0)
        return BaseAt(name.Index());
    StackArray<char, 4096> text;
    AppendFullText(name, text);
    return String::FromChars(text.Data(), text.Count());
}

void NameTable::GetText(Name name, Array<char>& out, bool addNul) {
    ReadMutexLock lock(&m_lock);
    out.Resize(0);
    AppendFullText(name, out);
    if (addNul)
        out.PushBack('\0');
}

String NameTable::ToString(Name name) {
    MutexLock lock(&m_mutex);
    i32 i = m_cache.Find(name.Value());
    if (i >= 0)
        return m_cache.ValueAt(i);
    String text = BuildString(name);
    m_cache.ValueAt(m_cache.FindOrInsert(name.Value()).index) = text;
    // The 8193rd entry empties the whole cache, the new one included; the caller still gets its
    // text from the local String.
    if (m_cache.Count() > kMaxCachedTexts)
        m_cache.Clear();
    return text;
}

String NameTable::GetBaseText(Name name) {
    ReadMutexLock lock(&m_lock);
    // The returned String is constructed before the guard releases the lock, so the reference into
    // the set is not used once a writer may change it.
    return BaseAt(name.Index());
}

void NameTable::Split(Name name, String& baseText, i32& number) {
    ReadMutexLock lock(&m_lock);
    baseText = BaseAt(name.Index());
    number = name.Number();
}

u32 NameTable::Hash(Name name) {
    if (name.IsEmpty())
        return 0;
    u32 h;
    {
        ReadMutexLock lock(&m_lock);
        h = BaseAt(name.Index()).Hash();
    }
    // Built from the base text's hash rather than its index, so the result does not depend on the
    // order of interning. The high word, number + 1, is mixed in so that Item1 and Item2 differ
    // although they share a base text.
    return (Rotl(h, 23) * 7) ^ Hash::Mix32(u32(name.Value() >> 32));
}

i32 NameTable::Count() {
    ReadMutexLock lock(&m_lock);
    return m_texts.Count();
}

void NameTable::Clear() {
    // Needs both locks: the mutex guards the cache, the write lock keeps readers off the base
    // texts. Until the next Intern, every index reads as empty text.
    MutexLock lock(&m_mutex);
    WriteMutexLock write(&m_lock);
    m_texts.DestroyEntries();
    m_cache.DestroyEntries();
}

i32 NameTable::CachedCount() {
    MutexLock lock(&m_mutex);
    return m_cache.Count();
}
