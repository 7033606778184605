// The engine's text value: shared, copy-on-write blocks of UTF-8 bytes.
//
// Sections: StringView; Utf8Iterator; String: ownership and construction; concatenation and
// growth; access and comparison; searching; editing; parts and tokens; characters and
// conversions.

#include "Core/String.h"

#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Core/Array.h"
#include "Core/Ascii.h"
#include "Core/Assert.h"
#include "Core/Core.h"
#include "Core/Hash.h"
#include "Core/Heap.h"
#include "Core/RefCounted.h"
#include "Core/Utf8.h"
#include "Core/Wipe.h"

namespace {

// Prepares raw memory as an empty text with one owner. Zero in hash and charCount means "not
// computed yet", and refCount 1 is the reference that the caller passes on, usually to Install.
// The text bytes past the terminator stay uninitialised.
void InitBlock(StringBlock* block, u64 capacity) {
    block->capacity = u32(capacity);
    block->length = 0;
    block->hash = 0;
    block->refCount = 1;
    block->charCount = 0;
    block->Text()[0] = 0;
}

// Counted per thread, so no atomics are needed; BlocksMade reports the calling thread's number.
thread_local u64 t_blocksMade = 0;

// The header's fields need 4 bytes, the text 1: blocks at the heap's finest unit, not the 16
// bytes of a plain new[], which would cost a line of short text 8 bytes more on average.
constexpr std::align_val_t kBlockAlignment{8};

// Has no failure result, so it suits callers that cannot refuse. The extra byte in the size is the
// terminator, which capacity does not count: a block of capacity 5 holds 5 bytes of text and a
// zero.
StringBlock* NewBlock(u64 capacity) {
    TS_ASSERT(capacity <= u64(String::kMaxLength));
    ++t_blocksMade;
    char* memory = static_cast<char*>(::operator new[](sizeof(StringBlock) + capacity + 1, kBlockAlignment));
    StringBlock* block = reinterpret_cast<StringBlock*>(memory);
    InitBlock(block, capacity);
    return block;
}

// NewBlock that gives null when the memory cannot be had.
StringBlock* TryNewBlock(u64 capacity) {
    // An over-long request is refused here rather than asserted as in NewBlock, so the Try
    // functions can pass on sizes they have not checked.
    if (capacity > u64(String::kMaxLength))
        return nullptr;
    char* memory =
        static_cast<char*>(::operator new[](sizeof(StringBlock) + capacity + 1, kBlockAlignment, std::nothrow));
    if (!memory)
        return nullptr;
    // Counted after the null check, so a failed attempt leaves the count as it was.
    ++t_blocksMade;
    StringBlock* block = reinterpret_cast<StringBlock*>(memory);
    InitBlock(block, capacity);
    return block;
}

// The alignment must match the one given to new[], since aligned and plain deletes are different
// functions.
void FreeBlock(StringBlock* block) { ::operator delete[](block, kBlockAlignment); }

// Gives up one reference; the owner that brings the count to 0 frees the block. Null, the block of
// an empty String, is accepted.
void ReleaseBlock(StringBlock* block) {
    if (block && AtomicDecrement(&block->refCount) == 0)
        FreeBlock(block);
}

// A count of 1 means that the asking String is the sole owner and may write in place. The acquire
// load keeps those writes from moving ahead of the check. The block must not be null.
TS_FORCEINLINE bool IsShared(const StringBlock* block) {
    return __atomic_load_n(&block->refCount, __ATOMIC_ACQUIRE) != 1;
}

// The length must not exceed the capacity, or the terminator lands outside the block. The cached
// hash and character count are left alone, so code that changes existing text must also call
// ClearCaches.
TS_FORCEINLINE void SetLength(StringBlock* block, u64 length) {
    block->length = u32(length);
    block->Text()[length] = 0;
}

// Must follow each change to text that may have been hashed or counted: both values are trusted
// while they are not 0, and a stale hash would make equal texts compare as different in
// StringView::Equals.
TS_FORCEINLINE void ClearCaches(StringBlock* block) {
    block->hash = 0;
    block->charCount = 0;
}

// Exactly sized copy of n bytes; null for n == 0.
StringBlock* BlockFromBytes(const char* bytes, u64 n) {
    // Empty text needs no block, so clearing a String and assigning nothing to it end in the same
    // state.
    if (n == 0)
        return nullptr;
    StringBlock* block = NewBlock(n);
    memcpy(block->Text(), bytes, n);
    SetLength(block, n);
    return block;
}

// Capacity of a block that replaces one with the given capacity and must hold need bytes.
TS_FORCEINLINE u64 GrownCapacity(u64 capacity, u64 need) {
    // Growth by half keeps a run of small appends from copying the text each time. Capacity 10
    // with need 11 gives 15, need 40 gives 40, and capacity 0 gives exactly the need.
    if (need <= capacity)
        return capacity;
    u64 grown = capacity * 3 / 2;
    u64 result = need > grown ? need : grown;
    // Near the limit the half again is cut to kMaxLength, as long as the need itself still fits.
    if (result > u64(String::kMaxLength) && need <= u64(String::kMaxLength))
        result = u64(String::kMaxLength);
    return result;
}

// Spare bytes at most of a shared text's private copy.
constexpr u64 kSharedCopyRoom = 65536;

// The capacity of the block that replaces `block` to hold need bytes: half again (of the
// length for a shared block, of the capacity otherwise). A copy made because the block is
// shared gets no more than kSharedCopyRoom spare: a large pasted text shared with the
// clipboard is not doubled by the first character typed into it.
TS_FORCEINLINE u64 ReplacementCapacity(const StringBlock* block, bool shared, u64 need) {
    if (!block)
        return GrownCapacity(0, need);
    if (!shared)
        return GrownCapacity(block->capacity, need);
    // A shared block's own spare room says nothing about what this copy needs, so its length is
    // the base. One byte added to a shared text of 1,000,000 gives grown 1,500,000; the spare
    // 499,999 is over the cap, so the result is 1,000,001 + 65,536 = 1,065,537.
    u64 grown = GrownCapacity(block->length, need);
    return grown - need > kSharedCopyRoom ? need + kSharedCopyRoom : grown;
}

// A block of ReplacementCapacity when that can be had, else of exactly need bytes; null
// when neither can.
StringBlock* TryGrownBlock(const StringBlock* block, bool shared, u64 need) {
    const u64 grown = ReplacementCapacity(block, shared, need);
    StringBlock* fresh = TryNewBlock(grown);
    // Reads as (fresh || grown == need) ? fresh : retry. The second attempt is skipped when it
    // would ask for the same size again.
    return fresh || grown == need ? fresh : TryNewBlock(need);
}

// The same where the caller cannot refuse: only when neither can be had (the memory reserve
// spent too) does the process end.
StringBlock* GrownBlock(const StringBlock* block, bool shared, u64 need) {
    StringBlock* fresh = TryGrownBlock(block, shared, need);
    // The final NewBlock repeats the smallest request through the allocator that does not return
    // null.
    return fresh ? fresh : NewBlock(need);
}

// Checks a signed length before it becomes u64, where a negative value would turn into a huge
// size.
TS_FORCEINLINE u64 CheckLength(i64 n) {
    TS_ASSERT(n >= 0 && n <= i64(String::kMaxLength));
    return u64(n);
}

// Tells whether p lies in the block's text area, terminator and spare room included. The addresses
// are compared as integers because ordering pointers into unrelated objects is not defined.
TS_FORCEINLINE bool PointsInto(const StringBlock* block, const char* p) {
    if (!block)
        return false;
    uintptr_t begin = reinterpret_cast<uintptr_t>(block->Text());
    uintptr_t q = reinterpret_cast<uintptr_t>(p);
    return q >= begin && q <= begin + block->capacity;
}

// Orders by unsigned bytes, which for valid UTF-8 is also the order of the code points. When one
// text begins with the other, the shorter comes first: "ab" against "abc" gives -1.
i32 ThreeWay(const char* a, u64 na, const char* b, u64 nb) {
    u64 n = na < nb ? na : nb;
    int c = n ? memcmp(a, b, n) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (na == nb)
        return 0;
    return na < nb ? -1 : 1;
}

// Bytes are folded and then compared as u8; with a signed char, those from 0x80 up would sort
// before the ASCII ones.
i32 ThreeWayNoCase(const char* a, u64 na, const char* b, u64 nb) {
    u64 n = na < nb ? na : nb;
    for (u64 i = 0; i < n; ++i) {
        u8 x = u8(Ascii::ToLower(u8(a[i])));
        u8 y = u8(Ascii::ToLower(u8(b[i])));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (na == nb)
        return 0;
    return na < nb ? -1 : 1;
}

// Space, backspace, tab, line feed, vertical tab and carriage return are trimmed; form feed (12)
// is deliberately outside the set.
TS_FORCEINLINE bool IsTrimmed(u8 c) { return c == 32 || (c >= 8 && c <= 13 && c != 12); }

// Byte set as a 256-bit table.
struct ByteSet {
    // The top two bits of a byte choose the word and the low six the bit: 'A' is 65, so it sits in
    // word 1, bit 1.
    u64 bits[4] = {};
    ByteSet(const char* begin, const char* end) {
        for (const char* p = begin; p < end; ++p)
            bits[u8(*p) >> 6] |= 1ull << (u8(*p) & 63);
    }
    bool Has(u8 c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

// First index >= start of a byte of [setBegin, setEnd) in text[0, n), or -1.
i32 FindFirstOfBytes(const char* text, i32 n, i32 start, const char* setBegin, const char* setEnd) {
    if (start < 0)
        start = 0;
    // An empty or null set matches nothing, which NextToken relies on to return the whole rest as
    // one token.
    if (n == 0 || start >= n || !setBegin || setEnd <= setBegin)
        return -1;
    // A single separator is the common case for splitting, and memchr handles it without building
    // the table.
    if (setEnd - setBegin == 1) {
        const void* hit = memchr(text + start, *setBegin, size_t(n - start));
        return hit ? i32(static_cast<const char*>(hit) - text) : -1;
    }
    ByteSet set(setBegin, setEnd);
    for (i32 i = start; i < n; ++i) {
        if (set.Has(u8(text[i])))
            return i;
    }
    return -1;
}

// Knuth-Morris-Pratt over text[from, n): linear in the text and the needle for every
// pattern. The failure table sits on the stack for short needles.
i32 FindBytesLinear(const char* text, i32 n, i32 from, const char* needle, i64 needleLength) {
    // FindBytes has already handled lengths 0 and 1, so m is at least 2 and fail[0] exists.
    i32 m = i32(needleLength);
    i32 local[256];
    i32* fail = m <= 256 ? local : new i32[size_t(m)];
    fail[0] = 0;
    // fail[i] is the length of the longest proper prefix of the needle that also ends at i. For
    // "abab" the table is 0, 0, 1, 2.
    for (i32 i = 1, k = 0; i < m; ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = fail[k - 1];
        if (needle[i] == needle[k])
            ++k;
        fail[i] = k;
    }
    i32 found = -1;
    // k is the number of needle bytes matched so far. On a mismatch only k falls back, through the
    // table, while i never moves backwards; that is what keeps the scan linear.
    for (i32 i = from, k = 0; i < n; ++i) {
        while (k > 0 && text[i] != needle[k])
            k = fail[k - 1];
        if (text[i] == needle[k] && ++k == m) {
            // The match ends at i, so its start is m - 1 bytes earlier, counted from the start of
            // the text and not from `from`.
            found = i - m + 1;
            break;
        }
    }
    if (fail != local)
        delete[] fail;
    return found;
}

// The search behind the Find functions and ReplaceAll. Returns a byte offset from the start of the
// text, or -1. A negative start counts as 0, and an empty or null needle is never found.
i32 FindBytes(const char* text, i32 n, i32 start, const char* needle, i64 needleLength) {
    if (start < 0)
        start = 0;
    if (n == 0 || start >= n || !needle || needleLength <= 0 || needleLength > n - start)
        return -1;
    if (needleLength == 1) {
        const void* hit = memchr(text + start, *needle, size_t(n - start));
        return hit ? i32(static_cast<const char*>(hit) - text) : -1;
    }
    // Candidates by the first byte, verified in place; when false candidates turn out
    // dense, the rest goes to a linear-time search so that no pattern can
    // make a search quadratic.
    const char* p = text + start;
    // Last place where the whole needle still fits. The length check above guarantees that p
    // starts no later than this, so memcmp cannot read past the text.
    const char* last = text + n - needleLength;
    const char first = needle[0];
    i64 falseHits = 0;
    while (p <= last) {
        p = static_cast<const char*>(memchr(p, first, size_t(last - p + 1)));
        if (!p)
            return -1;
        // memchr has matched the first byte already, so the comparison starts at the second.
        if (memcmp(p + 1, needle + 1, size_t(needleLength - 1)) == 0)
            return i32(p - text);
        ++p;
        // Allows 16 false candidates plus one for each 32 bytes advanced. Looking for "ab" in a
        // long run of "a" moves one byte per candidate, so the 17th gives 17 > 16 + 0 and switches
        // over. The linear search may start at p because every earlier position is ruled out.
        if (++falseHits > 16 + (p - text - start) / 32)
            return FindBytesLinear(text, n, i32(p - text), needle, needleLength);
    }
    return -1;
}

// The buffer must have room for 8 bytes. The result is the number of bytes written; no terminator
// is relied on by the callers.
i32 EncodeChar(i32 codePoint, char* buffer) { return Utf8::Encode(codePoint, buffer, buffer + 8); }

// Bytes of the form 10xxxxxx continue a UTF-8 sequence and cannot start a character.
TS_FORCEINLINE bool IsContinuationByte(char c) { return (u8(c) & 0xC0) == 0x80; }

// Eight one-byte characters.
TS_FORCEINLINE bool AsciiWord(const char* p) {
    u64 w;
    // memcpy allows p to have any alignment. The mask tests the top bit of all eight bytes at
    // once, since a one-byte character has it clear.
    memcpy(&w, p, 8);
    return (w & 0x8080808080808080ull) == 0;
}

// Walks up to `limit` characters from p, never past end, eight at a time through ASCII;
// returns where it stopped and adds the characters walked to *walked.
const char* WalkChars(const char* p, const char* end, u64 limit, u64* walked) {
    u64 n = 0;
    while (p < end && n < limit) {
        // Both the bytes left and the characters still wanted must be at least eight, or the step
        // would pass end or overshoot limit.
        if (end - p >= 8 && limit - n >= 8 && AsciiWord(p)) {
            p += 8;
            n += 8;
            continue;
        }
        // DecodeWalked moves p past the character it reads, and the end keeps a sequence cut short
        // from being read beyond the text.
        Utf8::DecodeWalked(p, end);
        ++n;
    }
    *walked += n;
    return p;
}

// The limit of ~0 can never be reached, so the walk stops at the end of the text alone.
u64 CountChars(const char* p, u64 n) {
    u64 count = 0;
    WalkChars(p, p + n, ~0ull, &count);
    return count;
}

// The character count of a block's text once bytes [pos, pos + removed) are replaced by n
// bytes, from the count before (0: not known). The counts of the parts add up when the change
// starts and ends on character starts and no byte joins a neighbour: a byte that continues a
// sequence is never the first of the change, the first inserted or the first after the
// change (a sequence cut short ends at any other byte). Otherwise 0, counted afresh when asked.
u32 SplicedCharCount(const StringBlock* block, u64 pos, u64 removed, const char* bytes, u64 n) {
    // Must run before the text is changed, because it reads the old bytes. A null block or an
    // uncounted text gives 0.
    u32 count = block ? __atomic_load_n(&block->charCount, __ATOMIC_RELAXED) : 0;
    if (!count)
        return 0;
    const char* text = block->Text();
    u64 length = block->length;
    u64 end = pos + removed;
    // Appending byte A9 to a text that ends in C3 joins the two into one character, so the
    // separate counts would not add up; such changes fall back to 0.
    if ((pos < length && IsContinuationByte(text[pos])) || (end < length && IsContinuationByte(text[end])) ||
        (n > 0 && IsContinuationByte(bytes[0])))
        return 0;
    // The shorter side is counted: what goes, or what stays when most of the text goes.
    const u64 kept = length - removed;
    // Removing the two bytes of "é" from "héllo" (6 bytes, 5 characters) leaves 4 bytes, so the
    // removed part is counted: 5 - 1 + 0 = 4.
    if (removed <= kept)
        return u32(u64(count) - CountChars(text + pos, removed) + CountChars(bytes, n));
    return u32(CountChars(text, pos) + CountChars(text + end, length - end) + CountChars(bytes, n));
}

}  // namespace

// ---- StringView ----

StringView::StringView(const char* text) {
    if (text) {
        m_text = text;
        m_length = i32(CheckLength(i64(strlen(text))));
    }
}

// A negative length means zero-terminated text to be measured; any other length is taken as given,
// so the text may hold zero bytes or lack a terminator.
StringView::StringView(const char* text, i32 length) {
    if (!text)
        return;
    m_text = text;
    m_length = length < 0 ? i32(CheckLength(i64(strlen(text)))) : length;
}

StringView::StringView(const char* begin, const char* end) {
    if (!begin || end <= begin)
        return;
    m_text = begin;
    m_length = i32(CheckLength(end - begin));
}

// Takes over the hash when the String has one cached. StringView::Hash and String::Hash use
// different functions, which must agree on equal bytes, or Equals would reject equal texts.
StringView::StringView(const String& s) : m_text(s.CStr()), m_length(s.Length()), m_hash(s.CachedHash()) {}

// Computed on first use and kept in the view. As 0 means "not computed", a text whose hash really
// is 0 is hashed again on each call.
u32 StringView::Hash() const {
    if (m_hash == 0)
        m_hash = ::Hash::DataAlignSafe(m_text, u64(m_length));
    return m_hash;
}

bool StringView::Equals(const StringView& o) const {
    if (m_length != o.m_length)
        return false;
    // Differing hashes settle the matter without reading the text, but only when both are already
    // known; computing them here would cost more than the memcmp.
    if (m_hash && o.m_hash && m_hash != o.m_hash)
        return false;
    return m_length == 0 || memcmp(m_text, o.m_text, size_t(m_length)) == 0;
}

// An empty prefix matches any view here, unlike String::StartsWith, which answers false for one.
bool StringView::StartsWith(const StringView& prefix) const {
    return prefix.m_length <= m_length && (prefix.m_length == 0 || memcmp(m_text, prefix.m_text, size_t(prefix.m_length)) == 0);
}

bool StringView::EndsWith(const StringView& suffix) const {
    return suffix.m_length <= m_length &&
           (suffix.m_length == 0 || memcmp(m_text + m_length - suffix.m_length, suffix.m_text, size_t(suffix.m_length)) == 0);
}

u32* StringView::ToUtf32(Array<u32>& out) const {
    // The first pass has no output and only counts; the second fills the array sized from it. The
    // array holds one element more, for the zero terminator, and the returned pointer is into out,
    // so it lasts as long as out is not changed.
    i64 count = TextConvert::ToUtf32(m_text, m_length, nullptr, 0, CodePage::kUtf8);
    out.Resize(i32(count) + 1);
    TextConvert::ToUtf32(m_text, m_length, out.Data(), count, CodePage::kUtf8);
    out[i32(count)] = 0;
    return out.Data();
}

// ---- Utf8Iterator ----

Utf8Iterator Utf8Iterator::FromView(const StringView& view) {
    Utf8Iterator it;
    if (view.IsEmpty())
        return it;
    it.m_pos = view.Data();
    it.m_end = view.Data() + view.Length();
    it.DecodeCurrent();
    return it;
}

void Utf8Iterator::DecodeCurrent() {
    // Decoding goes through a copy: m_pos stays on the start of the character, and Next adds the
    // byte length found here.
    const char* p = m_pos;
    m_codePoint = Utf8::DecodeWalked(p, m_end);
    m_byteLength = i32(p - m_pos);
}

void Utf8Iterator::Next() {
    if (!m_pos)
        return;
    m_pos += m_byteLength;
    m_byteOffset += m_byteLength;
    ++m_charIndex;
    // At the end both pointers become null and the code point -1, while m_byteOffset and
    // m_charIndex keep the totals walked. Further calls return at the top.
    if (m_pos >= m_end) {
        m_pos = nullptr;
        m_end = nullptr;
        m_codePoint = -1;
        m_byteLength = 0;
        return;
    }
    DecodeCurrent();
}

// ---- String: ownership and construction ----

String::String(const String& o) : m_block(o.m_block) {
    if (m_block)
        AtomicIncrement(&m_block->refCount);
}

// The null end makes AssignRange measure the text, which is then converted from the default code
// page.
String::String(const char* text) { AssignRange(text, nullptr, CodePage::kDefault); }

String::String(const StringView& view) { AssignView(view); }

String& String::operator=(const String& o) {
    // Covers self-assignment, two empty Strings and two that already share a block.
    if (m_block == o.m_block)
        return *this;
    // Install takes over a reference without counting it, so the new one must be counted first.
    if (o.m_block)
        AtomicIncrement(&o.m_block->refCount);
    Install(o.m_block);
    return *this;
}

// Takes over the block without touching its count and leaves o empty. If both shared one block,
// releasing the old pointer drops just the reference that o gave up.
String& String::operator=(String&& o) noexcept {
    if (this != &o) {
        StringBlock* old = m_block;
        m_block = o.m_block;
        o.m_block = nullptr;
        ReleaseBlock(old);
    }
    return *this;
}

// Takes over the caller's reference to block; null makes the String empty. The old block goes
// last, so a new block may have been built from its text.
void String::Install(StringBlock* block) {
    StringBlock* old = m_block;
    m_block = block;
    ReleaseBlock(old);
}

void String::Clear() {
    StringBlock* old = m_block;
    m_block = nullptr;
    ReleaseBlock(old);
}

u64 String::BlocksMade() { return t_blocksMade; }

// An empty String without a block counts as unique, as nobody else can be affected by writing to
// it.
bool String::IsUnique() const { return !m_block || !IsShared(m_block); }

// Gives 0 when the hash is not known yet and never computes it; StringView takes it as "not known"
// too.
u32 String::CachedHash() const { return m_block ? __atomic_load_n(&m_block->hash, __ATOMIC_RELAXED) : 0; }

String String::FromCString(const char* text) {
    String s;
    s.AssignCString(text);
    return s;
}

// A negative length turns into a null end, which AssignRange reads as "up to the terminator". A
// null text gives an empty String.
String String::FromChars(const char* text, i32 length) {
    String s;
    if (text)
        s.AssignRange(text, length < 0 ? nullptr : text + length);
    return s;
}

String String::FromRange(const char* begin, const char* end) {
    String s;
    s.AssignRange(begin, end);
    return s;
}

String String::FromView(const StringView& view) {
    String s;
    s.AssignView(view);
    return s;
}

String String::FromCodePage(u32 page, const char* begin, const char* end) {
    String s;
    s.AssignRange(begin, end, page);
    return s;
}

String String::FromUtf32(const u32* text) {
    String s;
    s.AssignUtf32(text);
    return s;
}

String String::FromUtf32(const u32* text, i32 count) {
    String s;
    s.AssignUtf32(text, count);
    return s;
}

String String::FromUtf32(const u32* begin, const u32* end) {
    String s;
    s.AssignUtf32(begin, end);
    return s;
}

String String::FromFormat(const char* format, ...) {
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length that the full text would need, which may exceed the buffer, or
    // a negative value on error. The text kept is therefore cut to kFormatBufferSize - 1 bytes,
    // and an error gives an empty String.
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    String s;
    if (n > 0)
        s.Install(BlockFromBytes(buffer, u64(n < kFormatBufferSize ? n : kFormatBufferSize - 1)));
    // The text may be secret: the stack keeps none of it.
    WipeMemory(buffer, FormattedBytes(n, sizeof(buffer)));
    return s;
}

void String::Format(const char* format, ...) {
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // Installed after formatting is complete, so the arguments may point into this String's
    // present text.
    Install(n > 0 ? BlockFromBytes(buffer, u64(n < kFormatBufferSize ? n : kFormatBufferSize - 1)) : nullptr);
    WipeMemory(buffer, FormattedBytes(n, sizeof(buffer)));
}

void String::AssignRange(const char* begin, const char* end, u32 page) {
    StringBlock* fresh = nullptr;
    if (begin) {
        // Null end means zero-terminated text; an end at or before begin gives an empty String.
        if (!end)
            end = begin + strlen(begin);
        if (end > begin) {
            i64 n = end - begin;
            page = CodePage::Resolve(page);
            // A page without a forward table has nothing to convert, so its bytes are copied
            // unchanged.
            if (!CodePage::ForwardTable(page)) {
                fresh = BlockFromBytes(begin, CheckLength(n));
            } else {
                // The conversion runs twice: once without output to learn the UTF-8 size, which
                // can exceed the source's, and once into a block of just that size.
                i64 need = TextConvert::CodePageToUtf8(begin, n, nullptr, 0, page);
                fresh = NewBlock(CheckLength(need));
                i64 written = TextConvert::CodePageToUtf8(begin, n, fresh->Text(), need, page);
                SetLength(fresh, u64(written));
            }
        }
    }
    // The source may lie in the old block: release it only now.
    Install(fresh);
}

void String::AssignCString(const char* text) { AssignRange(text, nullptr, CodePage::kDefault); }

// The copy is made before the old block is released, so a view of part of this same String may be
// assigned.
void String::AssignView(const StringView& view) { Install(BlockFromBytes(view.Data(), u64(view.Length()))); }

void String::AssignUtf32Count(const u32* text, i64 count) {
    StringBlock* fresh = nullptr;
    if (text && count > 0) {
        i64 need = TextConvert::FromUtf32(text, count, nullptr, 0, CodePage::kUtf8);
        fresh = NewBlock(CheckLength(need));
        i64 written = TextConvert::FromUtf32(text, count, fresh->Text(), need, CodePage::kUtf8);
        SetLength(fresh, u64(written));
        // When nothing was written the block is dropped again, so the empty text has no block. It
        // was never shared, so it can be freed without looking at the count.
        if (written == 0) {
            FreeBlock(fresh);
            fresh = nullptr;
        }
    }
    Install(fresh);
}

void String::AssignUtf32(const u32* text) { AssignUtf32Count(text, StrLen32(text)); }

void String::AssignUtf32(const u32* text, i32 count) { AssignUtf32Count(text, count < 0 ? StrLen32(text) : count); }

// A null begin or a reversed range counts as zero elements and so clears the String.
void String::AssignUtf32(const u32* begin, const u32* end) {
    AssignUtf32Count(begin, begin && end > begin ? end - begin : 0);
}

void String::AssignChar(i32 codePoint) {
    // Code point 0 stands for no character and empties the String rather than storing a zero byte.
    if (codePoint == 0) {
        Clear();
        return;
    }
    char buffer[8];
    Install(BlockFromBytes(buffer, u64(EncodeChar(codePoint, buffer))));
}

// ---- Concatenation and growth ----

String String::Concat(const String& o) const {
    // With one side empty the other is returned as it is, sharing its block instead of copying.
    if (IsEmpty())
        return o;
    if (o.IsEmpty())
        return *this;
    u64 a = u64(Length());
    u64 b = u64(o.Length());
    // Sized for exactly the two texts with no spare room; growth with spare room belongs to the
    // append functions.
    StringBlock* block = NewBlock(CheckLength(i64(a + b)));
    memcpy(block->Text(), CStr(), a);
    memcpy(block->Text() + a, o.CStr(), b);
    SetLength(block, a + b);
    return Adopt(block);
}

String String::ConcatCString(const char* text) const {
    u64 b = text ? strlen(text) : 0;
    if (b == 0)
        return *this;
    u64 a = u64(Length());
    StringBlock* block = NewBlock(CheckLength(i64(a + b)));
    memcpy(block->Text(), CStr(), a);
    memcpy(block->Text() + a, text, b);
    SetLength(block, a + b);
    return Adopt(block);
}

void String::Append(const String& o) {
    if (o.IsEmpty())
        return;
    // Shares o's block, so the first append to an empty String copies nothing. The next change
    // then finds a shared block and makes a private copy.
    if (IsEmpty()) {
        *this = o;
        return;
    }
    // o may be this String: WriteAt reads the source before the old block is released or its
    // length changed.
    WriteAt(Length(), o.CStr(), o.Length());
}

void String::AppendCString(const char* text) {
    if (text)
        AppendRange(text, text + strlen(text));
}

void String::AppendChar(i32 codePoint) {
    // Keeps an empty String empty, in line with AssignChar.
    if (codePoint == 0 && IsEmpty())
        return;
    char buffer[8];
    WriteAt(Length(), buffer, EncodeChar(codePoint, buffer));
}

void String::AppendRange(const char* begin, const char* end) {
    if (!begin || !end || end <= begin)
        return;
    WriteAt(Length(), begin, i32(CheckLength(end - begin)));
}

// Writes n bytes at position and ends the text there, dropping whatever followed: "xy" written at
// 2 in "hello" gives "hexy". A position past the end means the end, so with position = Length()
// this is an append.
void String::WriteAt(i32 position, const char* bytes, i32 n) {
    if (n < 0 || (n > 0 && !bytes))
        return;
    u64 length = u64(Length());
    u64 pos = position < 0 ? 0 : (u64(position) > length ? length : u64(position));
    u64 need = CheckLength(i64(pos) + n);
    StringBlock* old = m_block;
    // Only an append can keep the count: bytes may come from the text itself.
    u32 count = pos == length ? SplicedCharCount(old, pos, 0, bytes, u64(n)) : 0;
    // In place needs a sole owner and enough room. memmove is used since the source may overlap
    // the target when it lies in this text.
    if (old && !IsShared(old) && need <= old->capacity) {
        memmove(old->Text() + pos, bytes, u64(n));
        SetLength(old, need);
        ClearCaches(old);
        // Set after ClearCaches, which has just zeroed it. The hash has no such shortcut and stays
        // 0.
        old->charCount = count;
        return;
    }
    // A new block, with room to grow, receives the part before pos and then the bytes. The old
    // block lives until Install, so bytes may still point into it.
    StringBlock* block = GrownBlock(old, old && IsShared(old), need);
    if (pos)
        memcpy(block->Text(), old->Text(), pos);
    if (n)
        memcpy(block->Text() + pos, bytes, u64(n));
    SetLength(block, need);
    block->charCount = count;
    Install(block);
}

// Hands out room for exactly length bytes, which the caller must fill; the terminator is already
// in place. Fill it before asking for the hash or the character count, as those would be cached.
// On null the old text is untouched.
char* String::AssignForWriting(i32 length) {
    if (length < 1)
        return nullptr;
    StringBlock* block = TryNewBlock(u64(length));
    if (!block)
        return nullptr;
    SetLength(block, u64(length));
    Install(block);
    return block->Text();
}

i64 String::HeapBytesOf(i64 length) {
    if (length <= 0)
        return 0;
    const u64 unit = u64(kBlockAlignment);
    // Adding unit - 1 and masking rounds up to the 8-byte unit: 29 becomes 32, and 32 stays 32.
    return i64(Heap::kHeaderSize + ((sizeof(StringBlock) + u64(length) + 1 + unit - 1) & ~(unit - 1)));
}

// Gives several Strings new blocks at once, or changes none of them. The Strings must be distinct:
// a second Install into the same one would free the block behind its first out pointer.
bool String::AssignForWritingMany(String* const* strings, const i32* lengths, i32 count, char** out) {
    if (count <= 0 || count > kMaxMany)
        return count == 0;
    u64 sizes[kMaxMany];
    void* blocks[kMaxMany];
    // All lengths are checked before anything is allocated, so a bad one at the end cannot leave
    // the earlier Strings changed.
    for (i32 i = 0; i < count; ++i) {
        if (lengths[i] < 1 || lengths[i] > kMaxLength)
            return false;
        sizes[i] = sizeof(StringBlock) + u64(lengths[i]) + 1;
    }
    if (!NewArrays(sizes, count, u64(kBlockAlignment), blocks))
        return false;
    for (i32 i = 0; i < count; ++i) {
        StringBlock* block = static_cast<StringBlock*>(blocks[i]);
        InitBlock(block, u64(lengths[i]));
        SetLength(block, u64(lengths[i]));
        // From here on nothing can fail. Each String owns its block by itself, and ReleaseBlock
        // later frees them one by one.
        strings[i]->Install(block);
        out[i] = block->Text();
    }
    return true;
}

// Append for callers that can handle failure: a bad argument, a text over the limit or a lack of
// memory gives false and leaves the text as it was.
bool String::TryAppend(const char* bytes, i64 n) {
    if (n < 0 || (n > 0 && !bytes))
        return false;
    if (n == 0)
        return true;
    u64 length = u64(Length());
    // Compares with the room that is left rather than adding first, so a huge n cannot overflow
    // the sum.
    if (n > i64(kMaxLength) - i64(length))
        return false;
    u64 need = length + u64(n);
    StringBlock* old = m_block;
    u32 count = SplicedCharCount(old, length, 0, bytes, u64(n));
    if (old && !IsShared(old) && need <= old->capacity) {
        // The source may lie in this very text, hence memmove; the length changes only after the
        // copy.
        memmove(old->Text() + length, bytes, u64(n));
        SetLength(old, need);
        ClearCaches(old);
        old->charCount = count;
        return true;
    }
    StringBlock* block = TryGrownBlock(old, old && IsShared(old), need);
    if (!block)
        return false;
    if (length)
        memcpy(block->Text(), old->Text(), length);
    memcpy(block->Text() + length, bytes, u64(n));
    SetLength(block, need);
    block->charCount = count;
    Install(block);
    return true;
}

// Makes the String the sole owner of a block with at least this room, so appends up to it work in
// place. A shared block is replaced even when it is large enough. A request below the length is
// raised to it.
bool String::TryReserve(i64 capacity) {
    if (capacity < 0 || capacity > i64(kMaxLength))
        return false;
    StringBlock* old = m_block;
    u64 length = u64(Length());
    if (u64(capacity) < length)
        capacity = i64(length);
    // An empty String asked for 0 needs no block; with any text, capacity is at least the length
    // and cannot be 0 here.
    if ((old && !IsShared(old) && u64(capacity) <= old->capacity) || capacity == 0)
        return true;
    StringBlock* block = TryNewBlock(u64(capacity));
    if (!block)
        return false;
    if (length)
        memcpy(block->Text(), old->Text(), length);
    SetLength(block, length);
    // The text is the same, so its character count, if known, stays valid.
    block->charCount = old ? __atomic_load_n(&old->charCount, __ATOMIC_RELAXED) : 0;
    Install(block);
    return true;
}

// Gives the text for editing in place, first copying a shared block so the other owners keep
// theirs. The String must have a block. The copy has no spare room, so edits may not lengthen the
// text. Pointers taken from CStr() before the call may refer to the old block and must not be used
// after it.
char* String::PrepareEdit() {
    StringBlock* block = m_block;
    if (IsShared(block)) {
        StringBlock* copy = NewBlock(block->length);
        memcpy(copy->Text(), block->Text(), u64(block->length) + 1);
        copy->length = block->length;
        Install(copy);
        block = copy;
    }
    // Cleared ahead of the edit, so a caller that knows the new character count must store it
    // after this call.
    ClearCaches(block);
    return block->Text();
}

String operator+(const String& a, const String& b) { return a.Concat(b); }

String operator+(const String& a, const char* b) { return a.ConcatCString(b); }

// A null a becomes an empty String, and Concat then returns b itself.
String operator+(const char* a, const String& b) { return String::FromChars(a, -1).Concat(b); }

String operator+(const String& a, i32 codePoint) {
    String s = a;
    s.AppendChar(codePoint);
    return s;
}

String operator+(i32 codePoint, const String& b) {
    String s;
    s.AssignChar(codePoint);
    return s.Concat(b);
}

String operator+(const u32* utf32, const String& b) { return String::FromUtf32(utf32).Concat(b); }

// ---- Access and comparison ----

i64 String::ToInt() const { return strtol(CStr(), nullptr, 10); }

i32 String::CompareRange(const char* begin, const char* end) const {
    // A null text gives -2, which is distinct from the -1, 0 and 1 of a real comparison.
    if (!begin)
        return -2;
    u64 n = end ? (end > begin ? u64(end - begin) : 0) : strlen(begin);
    return ThreeWay(CStr(), u64(Length()), begin, n);
}

i32 String::CompareNoCase(const String& o) const {
    // The same block means the same text; two Strings without a block end here too.
    if (m_block == o.m_block)
        return 0;
    return ThreeWayNoCase(CStr(), u64(Length()), o.CStr(), u64(o.Length()));
}

i32 String::CompareNoCaseRange(const char* begin, const char* end) const {
    if (!begin)
        return -2;
    u64 n = end ? (end > begin ? u64(end - begin) : 0) : strlen(begin);
    return ThreeWayNoCase(CStr(), u64(Length()), begin, n);
}

// In these four comparisons a null text ranks above every String: "less" and "less or equal" are
// true, "greater" and "greater or equal" false.
bool String::LessCString(const char* text) const { return !text || CompareRange(text, nullptr) < 0; }

bool String::LessEqualCString(const char* text) const { return !text || CompareRange(text, nullptr) <= 0; }

bool String::GreaterCString(const char* text) const { return text && CompareRange(text, nullptr) > 0; }

bool String::GreaterEqualCString(const char* text) const { return text && CompareRange(text, nullptr) >= 0; }

bool String::EqualsCString(const char* text) const {
    if (!text)
        return false;
    size_t n = size_t(Length());
    // strnlen looks at no more than n + 1 bytes, enough to tell a longer text: with n = 3,
    // "abcdef" gives 4 and differs. It also ensures that memcmp has n bytes to read.
    return strnlen(text, n + 1) == n && memcmp(CStr(), text, n) == 0;
}

bool String::EqualsView(const StringView& view) const {
    i32 n = Length();
    return n == view.Length() && (n == 0 || memcmp(CStr(), view.Data(), size_t(n)) == 0);
}

u32 String::Hash() const {
    if (!m_block)
        return ::Hash::kEmpty;
    // The cache lives in the block, so one computation serves all Strings sharing it. Two threads
    // may both compute it, but they store the same value, so relaxed ordering is enough.
    u32 h = __atomic_load_n(&m_block->hash, __ATOMIC_RELAXED);
    if (h != 0)
        return h;
    h = ::Hash::Data(m_block->Text(), m_block->length);
    __atomic_exchange_n(&m_block->hash, h, __ATOMIC_RELAXED);
    return h;
}

// ---- Searching ----

i32 String::FindChar(i32 codePoint, i32 start) const {
    // An ASCII character is its own single byte and needs no encoding. The result is a byte offset
    // in either case, not a character index.
    if (codePoint > 0 && codePoint < 0x80) {
        char byte = char(codePoint);
        return FindBytes(CStr(), Length(), start, &byte, 1);
    }
    char buffer[8];
    return FindBytes(CStr(), Length(), start, buffer, EncodeChar(codePoint, buffer));
}

i32 String::FindCString(const char* needle, i32 start) const {
    return FindBytes(CStr(), Length(), start, needle, needle ? i64(strlen(needle)) : 0);
}

i32 String::Find(const String& needle, i32 start) const {
    return FindBytes(CStr(), Length(), start, needle.CStr(), needle.Length());
}

i32 String::FindRange(const char* begin, const char* end, i32 start) const {
    if (!begin)
        return -1;
    // A reversed range gives a negative length, which FindBytes answers with -1.
    i64 n = end ? end - begin : i64(strlen(begin));
    return FindBytes(CStr(), Length(), start, begin, n);
}

i32 String::FindFirstOf(const char* set, i32 start) const {
    if (!set)
        return -1;
    return FindFirstOfBytes(CStr(), Length(), start, set, set + strlen(set));
}

i32 String::FindFirstOf(const String& set, i32 start) const {
    return FindFirstOfBytes(CStr(), Length(), start, set.CStr(), set.CStr() + set.Length());
}

i32 String::FindFirstOf(const char* setBegin, const char* setEnd, i32 start) const {
    return FindFirstOfBytes(CStr(), Length(), start, setBegin, setEnd);
}

i32 String::FindLastChar(char byte) const {
    i32 n = Length();
    if (n == 0)
        return -1;
    const char* text = CStr();
    for (i32 i = n - 1; i >= 0; --i) {
        if (text[i] == byte)
            return i;
    }
    return -1;
}

i32 String::FindLast(const String& needle, i32 limit) const {
    i32 n = Length();
    i32 m = needle.Length();
    if (n == 0 || m == 0)
        return -1;
    // limit is the byte offset at which a match must have ended, and anything out of range means
    // the whole text. Searching "abcabc" for "abc" with limit 5 starts at 5 - 3 = 2 and finds the
    // match at 0.
    if (limit < 0 || limit > n)
        limit = n;
    const char* text = CStr();
    const char* pattern = needle.CStr();
    for (i32 i = limit - m; i >= 0; --i) {
        if (text[i] == pattern[0] && memcmp(text + i, pattern, size_t(m)) == 0)
            return i;
    }
    return -1;
}

bool String::StartsWith(const String& prefix) const { return StartsWithRange(prefix.CStr(), prefix.Length()); }

bool String::StartsWithCString(const char* prefix) const {
    return prefix && StartsWithRange(prefix, i32(CheckLength(i64(strlen(prefix)))));
}

bool String::StartsWithChar(i32 codePoint) const {
    char buffer[8];
    return StartsWithRange(buffer, EncodeChar(codePoint, buffer));
}

bool String::StartsWithRange(const char* prefix, i32 count) const {
    i32 n = Length();
    // An empty prefix is not found, whereas StringView::StartsWith accepts it; EndsWithRange
    // follows the same rule.
    if (!prefix || count <= 0 || n == 0 || count > n)
        return false;
    return memcmp(CStr(), prefix, size_t(count)) == 0;
}

bool String::EndsWith(const String& suffix) const { return EndsWithRange(suffix.CStr(), suffix.Length()); }

bool String::EndsWithCString(const char* suffix) const {
    return suffix && EndsWithRange(suffix, i32(CheckLength(i64(strlen(suffix)))));
}

bool String::EndsWithChar(i32 codePoint) const {
    char buffer[8];
    return EndsWithRange(buffer, EncodeChar(codePoint, buffer));
}

bool String::EndsWithRange(const char* suffix, i32 count) const {
    i32 n = Length();
    if (!suffix || count <= 0 || n == 0 || count > n)
        return false;
    return memcmp(CStr() + n - count, suffix, size_t(count)) == 0;
}

// ---- Editing ----

i32 String::InsertRange(const char* begin, const char* end, i32 position) {
    if (!begin)
        return Length();
    i64 n = end ? end - begin : i64(strlen(begin));
    if (n <= 0)
        return Length();
    u64 length = u64(Length());
    if (position < 0)
        position = 0;
    // At or past the end this is an append. An empty String also leaves here, so old cannot be
    // null below.
    if (u64(position) >= length) {
        WriteAt(i32(length), begin, i32(CheckLength(n)));
        return Length();
    }
    u64 pos = u64(position);
    u64 need = CheckLength(i64(length) + n);
    StringBlock* old = m_block;
    bool shared = IsShared(old);
    // Taken before any byte moves, since it looks at the text around pos.
    u32 count = SplicedCharCount(old, pos, 0, begin, u64(n));
    // Moving the tail would shift or overwrite a source inside this block, so such an insert goes
    // through a new block instead.
    if (!shared && need <= old->capacity && !PointsInto(old, begin)) {
        char* text = old->Text();
        // Inserting "XY" at 2 in "hello" moves "llo" from 2 to 4, then fills the gap to give
        // "heXYllo". The tail must move first, or the new bytes would overwrite it.
        memmove(text + pos + u64(n), text + pos, length - pos);
        memcpy(text + pos, begin, u64(n));
        SetLength(old, need);
        ClearCaches(old);
        old->charCount = count;
        return Length();
    }
    StringBlock* block = GrownBlock(old, shared, need);
    char* text = block->Text();
    memcpy(text, old->Text(), pos);
    memcpy(text + pos, begin, u64(n));
    memcpy(text + pos + u64(n), old->Text() + pos, length - pos);
    SetLength(block, need);
    block->charCount = count;
    Install(block);
    return Length();
}

i32 String::Insert(i32 position, const String& s) {
    // Into an empty String the text is shared, not copied (a block it kept from earlier text
    // included): a large paste into an empty line keeps one block.
    if (Length() == 0) {
        *this = s;
        return Length();
    }
    // Hold s's block: it may be this String's.
    String keep = s;
    // If s is this String, keep makes the block shared, so the insert is built in a new block
    // while the old text stays readable.
    return InsertRange(keep.CStr(), keep.CStr() + keep.Length(), position);
}

i32 String::InsertCString(i32 position, const char* text) { return InsertRange(text, nullptr, position); }

i32 String::InsertChar(i32 position, i32 codePoint) {
    char buffer[8];
    i32 n = EncodeChar(codePoint, buffer);
    return InsertRange(buffer, buffer + n, position);
}

// Removes count bytes from start, or everything from start on when count is negative or too large.
// Returns the length that remains.
i32 String::Remove(i32 start, i32 count) {
    i32 length = Length();
    if (start < 0)
        start = 0;
    if (start >= length)
        return length;
    if (count < 0 || count > length - start)
        count = length - start;
    if (count == 0)
        return length;
    // Counted on the old text but stored after PrepareEdit, which clears the cached count.
    u32 chars = SplicedCharCount(m_block, u64(start), u64(count), nullptr, 0);
    char* text = PrepareEdit();
    memmove(text + start, text + start + count, size_t(length - start - count));
    SetLength(m_block, u64(length - count));
    m_block->charCount = chars;
    return Length();
}

i32 String::RemoveChar(char byte) {
    i32 length = Length();
    // Looks first, so a text without the byte is neither copied out of a shared block nor loses
    // its caches.
    if (length == 0 || !memchr(CStr(), byte, size_t(length)))
        return 0;
    char* text = PrepareEdit();
    i32 out = 0;
    // Packs the kept bytes towards the front; out never passes i, so no byte is overwritten before
    // it is read.
    for (i32 i = 0; i < length; ++i) {
        if (text[i] != byte)
            text[out++] = text[i];
    }
    SetLength(m_block, u64(out));
    return length - out;
}

i32 String::ReplaceAll(const char* findBegin, const char* findEnd, const char* replaceBegin, const char* replaceEnd) {
    i32 length = Length();
    if (length == 0 || !findBegin || findEnd <= findBegin)
        return 0;
    i64 findLength = findEnd - findBegin;
    i64 replaceLength = replaceBegin && replaceEnd > replaceBegin ? replaceEnd - replaceBegin : 0;
    const char* text = CStr();
    i32 count = 0;
    // Counting first gives the exact size of the result. Matches do not overlap: "aa" occurs once
    // in "aaa".
    for (i32 at = FindBytes(text, length, 0, findBegin, findLength); at >= 0;
         at = FindBytes(text, length, at + i32(findLength), findBegin, findLength))
        ++count;
    if (count == 0)
        return 0;
    // Replacing "-" by "--" in "a-b-c" gives 5 + 2 * (2 - 1) = 7.
    u64 newLength = CheckLength(i64(length) + i64(count) * (replaceLength - findLength));
    // Built into a fresh block: the pattern and replacement may point into this String.
    StringBlock* block = newLength ? NewBlock(newLength) : nullptr;
    if (block) {
        char* out = block->Text();
        i32 from = 0;
        // Must visit the same matches as the count above, as the block is sized from it. Replaced
        // text is not searched again, because the search runs on the old text.
        for (i32 at = FindBytes(text, length, 0, findBegin, findLength); at >= 0;
             at = FindBytes(text, length, from, findBegin, findLength)) {
            memcpy(out, text + from, size_t(at - from));
            out += at - from;
            if (replaceLength)
                memcpy(out, replaceBegin, size_t(replaceLength));
            out += replaceLength;
            from = at + i32(findLength);
        }
        memcpy(out, text + from, size_t(length - from));
        SetLength(block, newLength);
    }
    // A null block, when everything was replaced by nothing, leaves the String empty.
    Install(block);
    return count;
}

i32 String::Replace(const char* find, const char* replacement) {
    if (!find)
        return 0;
    // A null replacement deletes the matches.
    return ReplaceAll(find, find + strlen(find), replacement, replacement ? replacement + strlen(replacement) : nullptr);
}

i32 String::Replace(const String& find, const String& replacement) {
    // Hold both blocks: either may be this String's.
    String f = find;
    String r = replacement;
    return ReplaceAll(f.CStr(), f.CStr() + f.Length(), r.CStr(), r.CStr() + r.Length());
}

i32 String::ReplaceChar(i32 find, i32 replacement) {
    char a[8];
    char b[8];
    i32 na = EncodeChar(find, a);
    i32 nb = EncodeChar(replacement, b);
    return ReplaceAll(a, a + na, b, b + nb);
}

void String::ToUpper() {
    i32 n = Length();
    const char* text = CStr();
    i32 i = 0;
    // Finds the first letter to change before asking for a private copy, so a text already in
    // upper case stays shared. Only a to z change; the bytes of longer UTF-8 characters fall
    // outside that range.
    while (i < n && !(text[i] >= 'a' && text[i] <= 'z'))
        ++i;
    if (i == n)
        return;
    char* t = PrepareEdit();
    for (; i < n; ++i) {
        if (t[i] >= 'a' && t[i] <= 'z')
            t[i] = char(t[i] - 32);
    }
}

void String::ToLower() {
    i32 n = Length();
    const char* text = CStr();
    i32 i = 0;
    while (i < n && !(text[i] >= 'A' && text[i] <= 'Z'))
        ++i;
    if (i == n)
        return;
    // text may now refer to the old block, so the loop goes on through t, from the first letter
    // that needs changing.
    char* t = PrepareEdit();
    for (; i < n; ++i) {
        if (t[i] >= 'A' && t[i] <= 'Z')
            t[i] = char(t[i] + 32);
    }
}

void String::Capitalize() {
    // Changes the first byte only, and only for an ASCII small letter.
    if (IsEmpty() || !(CStr()[0] >= 'a' && CStr()[0] <= 'z'))
        return;
    char* t = PrepareEdit();
    t[0] = char(t[0] - 32);
}

void String::TrimRight() {
    i32 n = Length();
    i32 end = n;
    const char* text = CStr();
    while (end > 0 && IsTrimmed(u8(text[end - 1])))
        --end;
    if (end == n)
        return;
    PrepareEdit();
    // PrepareEdit may have replaced the block, so the length is set through m_block. A text of
    // blanks only keeps a block of length 0.
    SetLength(m_block, u64(end));
}

void String::TrimLeft() {
    i32 n = Length();
    i32 begin = 0;
    const char* text = CStr();
    while (begin < n && IsTrimmed(u8(text[begin])))
        ++begin;
    if (begin == 0)
        return;
    char* t = PrepareEdit();
    memmove(t, t + begin, size_t(n - begin));
    SetLength(m_block, u64(n - begin));
}

void String::Trim() {
    // The right end goes first, so TrimLeft has fewer bytes to move.
    TrimRight();
    TrimLeft();
}

void String::Reverse() {
    i32 n = Length();
    if (n == 0)
        return;
    // Every character is written back at most as long as it was read ("?" for a broken
    // sequence, the shortest form for an overlong one), so n bytes suffice.
    StringBlock* block = NewBlock(u64(n));
    char* out = block->Text();
    char* cursor = out + n;
    const char* p = CStr();
    const char* end = p + n;
    // Reads forwards and writes from the back, whole characters at a time, so the bytes within
    // each keep their order: "aé" (61 C3 A9) becomes C3 A9 61.
    while (p < end) {
        char buffer[8];
        i32 size = EncodeChar(Utf8::DecodeWalked(p, end), buffer);
        cursor -= size;
        memcpy(cursor, buffer, size_t(size));
    }
    i64 written = (out + n) - cursor;
    // If some characters came out shorter, the result starts after a gap and is moved to the front
    // of the block.
    if (cursor != out)
        memmove(out, cursor, size_t(written));
    SetLength(block, u64(written));
    Install(block);
}

void String::ShrinkToFit() {
    if (!m_block || m_block->capacity == m_block->length)
        return;
    // Copies into a block of exact size. Other owners of a shared block keep the old one, and a
    // block of length 0 is replaced by none.
    Install(BlockFromBytes(m_block->Text(), m_block->length));
}

// Changes the capacity without moving the text, so pointers into it stay valid. A request below
// the length is raised to it, and on false nothing has changed.
bool String::ResizeInPlace(i64 capacity) {
    if (!m_block || IsShared(m_block) || capacity > i64(kMaxLength))
        return false;
    if (capacity < i64(m_block->length))
        capacity = i64(m_block->length);
    if (!MemResizeInPlace(m_block, sizeof(StringBlock) + u64(capacity) + 1))
        return false;
    m_block->capacity = u32(capacity);
    return true;
}

// ---- Parts and tokens ----

String String::Substring(i32 start, i32 count) const {
    i32 n = Length();
    if (start < 0)
        start = 0;
    if (start >= n)
        return String();
    if (count < 0 || count > n - start)
        count = n - start;
    // The whole text is returned by sharing the block, not by copying.
    if (start == 0 && count == n)
        return *this;
    return Adopt(BlockFromBytes(CStr() + start, u64(count)));
}

String String::Left(i32 n) const {
    if (n < 1)
        return String();
    return Substring(0, n);
}

String String::Right(i32 n) const {
    if (n < 1)
        return String();
    i32 length = Length();
    // With length 5 and n = 2 the part starts at 3 and runs to the end.
    return Substring(n >= length ? 0 : length - n, -1);
}

// position is the caller's cursor: start at 0 and call until it is -1. "a,b," split at "," gives
// "a" (position 2), "b" (4), then an empty last token and -1, so a trailing separator counts as
// being followed by a token.
String String::NextToken(const char* setBegin, const char* setEnd, i32& position) const {
    if (position < 0)
        return String();
    i32 at = FindFirstOfBytes(CStr(), Length(), position, setBegin, setEnd);
    if (at < 0) {
        String rest = Substring(position);
        position = -1;
        return rest;
    }
    String token = Substring(position, at - position);
    position = at + 1;
    return token;
}

String String::NextToken(const char* set, i32& position) const {
    return NextToken(set, set ? set + strlen(set) : nullptr, position);
}

String String::NextToken(const String& set, i32& position) const {
    return NextToken(set.CStr(), set.CStr() + set.Length(), position);
}

String String::NextToken(i32 codePoint, i32& position) const {
    char buffer[8];
    i32 n = EncodeChar(codePoint, buffer);
    return NextToken(buffer, buffer + n, position);
}

void String::Split(Array<String>& out, const char* separators, bool keepEmpty) const {
    // An empty text adds no token, even with keepEmpty; otherwise tokens are added after whatever
    // out already holds.
    if (IsEmpty())
        return;
    i32 position = 0;
    while (position >= 0) {
        String token = NextToken(separators, position);
        if (keepEmpty || !token.IsEmpty())
            out.PushBack(static_cast<String&&>(token));
    }
}

void String::Split(Array<String>& out, const String& separators, bool keepEmpty) const {
    // Keeps the separators' bytes alive for the whole split, whatever happens to the caller's
    // String as out grows.
    String set = separators;
    Split(out, set.CStr(), keepEmpty);
}

void String::Split(Array<String>& out, i32 separator, bool keepEmpty) const {
    // Eight bytes for the encoded character and one for the terminator.
    char buffer[9];
    buffer[EncodeChar(separator, buffer)] = 0;
    Split(out, buffer, keepEmpty);
}

// ---- Characters and conversions ----

Utf8Iterator String::CharsBegin() const { return Utf8Iterator::FromView(StringView(*this)); }

i32 String::CharCount() const {
    if (!m_block)
        return 0;
    u32 cached = __atomic_load_n(&m_block->charCount, __ATOMIC_RELAXED);
    if (cached)
        return i32(cached);
    u32 count = u32(CountChars(m_block->Text(), m_block->length));
    // Kept in the block for all its owners. Threads racing here store the same number.
    __atomic_store_n(&m_block->charCount, count, __ATOMIC_RELAXED);
    return i32(count);
}

// Byte offset of the character with this index. An index equal to the character count gives the
// length, and a larger or negative one gives -1: in "héllo", index 2 is byte 3.
i32 String::ByteOffsetOfChar(i32 index) const {
    if (index < 0)
        return -1;
    // With the count known, the end and a text of one-byte characters need no walk.
    u32 count = m_block ? __atomic_load_n(&m_block->charCount, __ATOMIC_RELAXED) : 0;
    if (count && u32(index) >= count)
        return u32(index) == count ? i32(m_block->length) : -1;
    // As many characters as bytes means that each takes one byte, so index and offset are equal.
    if (count && count == m_block->length)
        return index;
    const char* begin = CStr();
    u64 walked = 0;
    const char* p = WalkChars(begin, begin + Length(), u64(index), &walked);
    return walked < u64(index) ? -1 : i32(p - begin);
}

// Counts the characters that start before offset, clamped to the text. In "héllo", offset 3 gives
// 2, and so does offset 2, which lies inside "é".
i32 String::CharIndexOfByte(i32 offset) const {
    i32 n = Length();
    if (offset > n)
        offset = n;
    u32 known = m_block ? __atomic_load_n(&m_block->charCount, __ATOMIC_RELAXED) : 0;
    if (known && offset == n)
        return i32(known);
    if (known && known == u32(n))
        return offset > 0 ? offset : 0;
    const char* begin = CStr();
    const char* p = begin;
    const char* stop = begin + (offset > 0 ? offset : 0);
    i32 count = 0;
    while (p < stop) {
        if (stop - p >= 8 && AsciiWord(p)) {
            p += 8;
            count += 8;
            continue;
        }
        // Decodes up to the real end and not to stop, so a character that straddles stop is read
        // whole.
        Utf8::DecodeWalked(p, begin + n);
        ++count;
    }
    return count;
}

// offset should be the start of a character; out of range gives -1, and CharSizeAtByte gives 0.
i32 String::CharAtByte(i32 offset) const {
    if (offset < 0 || offset >= Length())
        return -1;
    const char* p = CStr() + offset;
    return Utf8::DecodeWalked(p, CStr() + Length());
}

i32 String::CharSizeAtByte(i32 offset) const {
    if (offset < 0 || offset >= Length())
        return 0;
    const char* start = CStr() + offset;
    const char* p = start;
    Utf8::DecodeWalked(p, CStr() + Length());
    return i32(p - start);
}

u32* String::ToUtf32(Array<u32>& out) const { return StringView(*this).ToUtf32(out); }

// Replaces UTF-8 by the page's bytes, after which the character functions, which decode UTF-8, no
// longer fit the text. A page without a reverse table leaves it alone.
void String::ConvertToCodePage(u32 page) {
    page = CodePage::Resolve(page);
    if (IsEmpty() || !CodePage::ReverseTable(page))
        return;
    u64 n = u64(Length());
    // The old byte length is both the room and the limit passed to the conversion; SetLength then
    // takes what was really written.
    StringBlock* block = NewBlock(n);
    i64 written = TextConvert::Utf8ToCodePage(CStr(), i64(n), block->Text(), i64(n), page);
    SetLength(block, u64(written));
    Install(block);
}

String String::Escape() const {
    i32 n = Length();
    const u8* text = reinterpret_cast<const u8*>(CStr());
    u64 size = 0;
    // Measures first: two bytes for quotes, backslash and the named controls, four for other
    // controls and for bytes from 128 up, one for the rest. The writing loop below must sort bytes
    // the same way, or it would not fit the block.
    for (i32 i = 0; i < n; ++i) {
        u8 c = text[i];
        if (c == '"' || c == '\'' || c == '\\' || (c >= 7 && c <= 11) || c == 13)
            size += 2;
        else if (c < 32 || c >= 128)
            size += 4;
        else
            size += 1;
    }
    // Every escape lengthens the text, so an equal size means nothing to escape and the block can
    // be shared.
    if (size == u64(n))
        return *this;
    static const char kHex[] = "0123456789abcdef";
    static const char kLetters[] = "abtnv";  // bytes 7-11
    StringBlock* block = NewBlock(CheckLength(i64(size)));
    char* out = block->Text();
    // A tab (9) takes kLetters[2] and becomes \t. Form feed (12) has no letter here and becomes
    // \x0c, and "é" becomes \xc3\xa9, one escape for each byte.
    for (i32 i = 0; i < n; ++i) {
        u8 c = text[i];
        if (c == '"' || c == '\'' || c == '\\') {
            *out++ = '\\';
            *out++ = char(c);
        } else if (c >= 7 && c <= 11) {
            *out++ = '\\';
            *out++ = kLetters[c - 7];
        } else if (c == 13) {
            *out++ = '\\';
            *out++ = 'r';
        } else if (c < 32 || c >= 128) {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 15];
        } else {
            *out++ = char(c);
        }
    }
    SetLength(block, size);
    return Adopt(block);
}
