#pragma once

#include <string.h>

#include "Core/Types.h"

template <class T>
class Array;
template <class K>
struct HashTraits;
class String;

// The shared text block behind a String: one allocation from the global array operator at
// 8-byte alignment, the header followed by capacity + 1 bytes of text. The reference count
// changes only atomically; a block whose count is above 1 is never written (copy on write),
// apart from the caches, which any reader may fill with the same value.
struct StringBlock {
    u32 capacity;   // text bytes the block can hold, not counting the NUL
    u32 length;     // text bytes; a NUL follows them
    u32 hash;       // String::Hash, 0 = not computed
    u32 refCount;
    u32 charCount;  // UTF-8 characters, 0 = not computed

    char* Text() { return reinterpret_cast<char*>(this + 1); }
    const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
};
static_assert(sizeof(StringBlock) == 20, "StringBlock header layout");

// Non-owning bytes; valid only while the bytes it points at are. The hash is cached on
// first use (0 = not computed) and equals String::Hash of the same bytes.
class StringView {
public:
    constexpr StringView() = default;
    // Up to the NUL; null gives the empty view.
    StringView(const char* text);
    // A negative length means up to the NUL.
    StringView(const char* text, i32 length);
    StringView(const char* begin, const char* end);
    // Points at the String's text and takes its cached hash.
    StringView(const String& s);

    const char* Data() const { return m_text; }
    i32 Length() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }
    u32 CachedHash() const { return m_hash; }
    u32 Hash() const;

    bool Equals(const StringView& o) const;
    // An empty prefix (suffix) matches; one longer than the view does not.
    bool StartsWith(const StringView& prefix) const;
    bool EndsWith(const StringView& suffix) const;
    // Replaces out's contents with the code points (BMP only, others as "?") and a
    // terminating 0; returns out's data.
    u32* ToUtf32(Array<u32>& out) const;

private:
    const char* m_text = "";
    i32 m_length = 0;
    mutable u32 m_hash = 0;
};

// Walks UTF-8 characters; a sequence that does not decode reads as "?" and is at least one
// byte long. The default-constructed iterator is the end iterator (position null).
class Utf8Iterator {
public:
    constexpr Utf8Iterator() = default;
    // On the first character; the end iterator for an empty view.
    static Utf8Iterator FromView(const StringView& view);
    static constexpr Utf8Iterator End() { return Utf8Iterator(); }

    bool IsEnd() const { return m_pos == nullptr; }
    i32 CodePoint() const { return m_codePoint; }
    i32 CharIndex() const { return m_charIndex; }
    i32 ByteOffset() const { return m_byteOffset; }
    i32 ByteLength() const { return m_byteLength; }
    const char* Position() const { return m_pos; }

    // Past the end the iterator is the end iterator; its index and offset then count the
    // characters and bytes walked.
    void Next();

    i32 operator*() const { return m_codePoint; }
    Utf8Iterator& operator++() {
        Next();
        return *this;
    }
    bool operator==(const Utf8Iterator& o) const { return m_pos == o.m_pos; }

private:
    void DecodeCurrent();

    const char* m_pos = nullptr;
    const char* m_end = nullptr;
    i32 m_codePoint = -1;
    i32 m_charIndex = 0;
    i32 m_byteOffset = 0;
    i32 m_byteLength = 0;
};

// The engine's text value: a pointer to a shared, copy-on-write, NUL-terminated block of
// UTF-8, or null for the empty string. Copies cost one atomic increment; every change
// first makes the block private. Lengths, positions and search results are byte indices
// (-1 = not found). Distinct Strings sharing a block may be used from different threads;
// one String value is not synchronised.
class String {
public:
    static constexpr i32 kMaxLength = 0x7FFFFF00;
    static constexpr i32 kFormatBufferSize = 64000;

    String() = default;
    String(const String& o);
    String(String&& o) noexcept : m_block(o.m_block) { o.m_block = nullptr; }
    // Same as FromCString.
    String(const char* text);
    explicit String(const StringView& view);
    ~String() { Clear(); }

    String& operator=(const String& o);
    String& operator=(String&& o) noexcept;
    String& operator=(const char* text) {
        AssignCString(text);
        return *this;
    }
    friend void swap(String& a, String& b) {
        StringBlock* t = a.m_block;
        a.m_block = b.m_block;
        b.m_block = t;
    }

    // Construction. Every result that would be empty is the null handle.
    // C strings are in the default code page.
    static String FromCString(const char* text);
    // A negative length means up to the NUL.
    static String FromChars(const char* text, i32 length);
    // A null end means up to the NUL.
    static String FromRange(const char* begin, const char* end);
    static String FromView(const StringView& view);
    // Converts from a code page to UTF-8; a null end means up to the NUL.
    static String FromCodePage(u32 page, const char* begin, const char* end);
    // Code points up to a 0, (pointer, count; negative = up to the 0) or [begin, end).
    static String FromUtf32(const u32* text);
    static String FromUtf32(const u32* text, i32 count);
    static String FromUtf32(const u32* begin, const u32* end);
    static String FromFormat(const char* format, ...) TS_PRINTF_FORMAT(1, 2);

    // Replaces the text with [begin, end) (null end = up to the NUL) in the given code
    // page (0 = default, 1 = bytes as they are). The source may point into this String.
    void AssignRange(const char* begin, const char* end, u32 page = 1);
    void AssignCString(const char* text);
    void AssignView(const StringView& view);
    void AssignUtf32(const u32* text);
    void AssignUtf32(const u32* text, i32 count);
    void AssignUtf32(const u32* begin, const u32* end);
    // Code point 0 gives the empty String.
    void AssignChar(i32 codePoint);
    // printf into a 64,000-byte stack buffer: output is cut to 63,999 bytes.
    void Format(const char* format, ...) TS_PRINTF_FORMAT(2, 3);
    // Drops the block (the empty String).
    void Clear();

    // Concatenation; when one side is empty the result shares the other's block.
    String Concat(const String& o) const;
    String ConcatCString(const char* text) const;
    // An empty target shares o's block.
    void Append(const String& o);
    void AppendCString(const char* text);
    // Code point 0 on an empty String changes nothing.
    void AppendChar(i32 codePoint);
    void AppendRange(const char* begin, const char* end);
    // Writes n bytes at position (clamped to the length) and sets the length to
    // position + n; grows to max(position + n, capacity * 3 / 2).
    void WriteAt(i32 position, const char* bytes, i32 n);
    // Replaces the text with a block of exactly length bytes that the caller fills through
    // the returned pointer before any other use of the String (a NUL follows them). Null,
    // with the String unchanged, for a length outside 1..kMaxLength or when the memory
    // cannot be had: a reader of outside data can answer that with an error.
    char* AssignForWriting(i32 length);
    // AssignForWriting for count Strings at once (0 .. kMaxMany), String i of lengths[i]
    // bytes (1 .. kMaxLength), whose text pointers go to out: the blocks come from the heap
    // in one call (NewArrays), so that many short texts (the lines of a document) cost one
    // allocation's work. False, with every String unchanged, for a count or length out of
    // range or when the memory cannot be had.
    static constexpr i32 kMaxMany = 256;
    static bool AssignForWritingMany(String* const* strings, const i32* lengths, i32 count, char** out);
    // The heap memory a private block of `length` bytes takes, the heap's own header
    // included, as AssignForWriting(Many) makes it; 0 for length 0 (no block).
    static i64 HeapBytesOf(i64 length);
    // Appends n bytes as AppendRange does, for bytes from outside the program: false, with
    // the String unchanged, when the result would be longer than kMaxLength or its memory
    // cannot be had (the forms above end the process then).
    bool TryAppend(const char* bytes, i64 n);
    // Room for `capacity` bytes in all (at least the length), the text kept, in a block of the
    // String's own (a shared one is copied), so that appends up to it copy nothing and edits
    // within it allocate nothing (a reader that knows the size coming; an edit that must not
    // fail half done). False, with the String unchanged, when capacity passes kMaxLength or
    // the memory cannot be had.
    bool TryReserve(i64 capacity);

    // Access.
    const char* CStr() const { return m_block ? m_block->Text() : ""; }
    i32 Length() const { return m_block ? i32(m_block->length) : 0; }
    i32 Capacity() const { return m_block ? i32(m_block->capacity) : 0; }
    bool IsEmpty() const { return !m_block || m_block->length == 0; }
    // No bounds check.
    char ByteAt(i32 index) const { return m_block->Text()[index]; }
    bool IsUnique() const;
    // Blocks made by Strings on the calling thread since it started (for tests and figures).
    static u64 BlocksMade();
    u32 CachedHash() const;
    // strtol in base 10 from the start; 0 when the text does not start with a number.
    i64 ToInt() const;

    // Three-way order of the bytes as unsigned values (-1, 0, 1); a proper prefix orders
    // first. The range forms take a null end as up to the NUL and return -2 for a null begin.
    i32 Compare(const String& o) const {
        if (m_block == o.m_block)
            return 0;
        u32 a = m_block ? m_block->length : 0;
        u32 b = o.m_block ? o.m_block->length : 0;
        int c = memcmp(CStr(), o.CStr(), a < b ? a : b);
        if (c != 0)
            return c < 0 ? -1 : 1;
        return a == b ? 0 : (a < b ? -1 : 1);
    }
    i32 CompareRange(const char* begin, const char* end) const;
    // ASCII A-Z fold to a-z.
    i32 CompareNoCase(const String& o) const;
    i32 CompareNoCaseRange(const char* begin, const char* end) const;
    bool Less(const String& o) const { return Compare(o) < 0; }
    bool LessEqual(const String& o) const { return Compare(o) <= 0; }
    bool Greater(const String& o) const { return Compare(o) > 0; }
    bool GreaterEqual(const String& o) const { return Compare(o) >= 0; }
    // A null C string orders after every String.
    bool LessCString(const char* text) const;
    bool LessEqualCString(const char* text) const;
    bool GreaterCString(const char* text) const;
    bool GreaterEqualCString(const char* text) const;
    // A null C string never equals.
    bool Equals(const String& o) const {
        if (m_block == o.m_block)
            return true;
        u32 n = m_block ? m_block->length : 0;
        return n == (o.m_block ? o.m_block->length : 0) && memcmp(CStr(), o.CStr(), n) == 0;
    }
    bool NotEquals(const String& o) const { return !Equals(o); }
    bool EqualsCString(const char* text) const;
    bool NotEqualsCString(const char* text) const { return !EqualsCString(text); }
    bool EqualsView(const StringView& view) const;
    bool NotEqualsView(const StringView& view) const { return !EqualsView(view); }

    // Searches return -1 when the String or the needle is empty or start is at or past
    // the end; a negative start counts as 0.
    i32 FindChar(i32 codePoint, i32 start = 0) const;
    i32 FindCString(const char* needle, i32 start = 0) const;
    i32 Find(const String& needle, i32 start = 0) const;
    // A null end means up to the NUL.
    i32 FindRange(const char* begin, const char* end, i32 start = 0) const;
    // First byte at or after start that is one of the set's bytes.
    i32 FindFirstOf(const char* set, i32 start = 0) const;
    i32 FindFirstOf(const String& set, i32 start = 0) const;
    i32 FindFirstOf(const char* setBegin, const char* setEnd, i32 start) const;
    i32 FindLastChar(char byte) const;
    // Start of the last occurrence lying wholly before limit (its end at or below limit);
    // a negative limit means the whole text. Overlapping occurrences count.
    i32 FindLast(const String& needle, i32 limit = -1) const;
    // An empty prefix (suffix) or an empty String gives false.
    bool StartsWith(const String& prefix) const;
    bool StartsWithCString(const char* prefix) const;
    bool StartsWithChar(i32 codePoint) const;
    bool StartsWithRange(const char* prefix, i32 count) const;
    bool EndsWith(const String& suffix) const;
    bool EndsWithCString(const char* suffix) const;
    bool EndsWithChar(i32 codePoint) const;
    bool EndsWithRange(const char* suffix, i32 count) const;

    // Editing: each makes the block private, clears the caches and keeps the NUL. Sources
    // may point into this String.
    // Inserts [begin, end) (null end = up to the NUL); a position at or past the end
    // appends. Return the new length.
    i32 InsertRange(const char* begin, const char* end, i32 position);
    i32 Insert(i32 position, const String& s);
    i32 InsertCString(i32 position, const char* text);
    i32 InsertChar(i32 position, i32 codePoint);
    // A negative start counts as 0, a negative count means to the end. Returns the new length.
    i32 Remove(i32 start, i32 count);
    // Removes every occurrence of the byte; returns how many.
    i32 RemoveChar(char byte);
    // Left to right; replacements are never searched again. Returns the number replaced.
    i32 ReplaceAll(const char* findBegin, const char* findEnd, const char* replaceBegin, const char* replaceEnd);
    i32 Replace(const char* find, const char* replacement);
    i32 Replace(const String& find, const String& replacement);
    i32 ReplaceChar(i32 find, i32 replacement);
    void ToUpper();
    void ToLower();
    void Capitalize();
    // Bytes 8, 9, 10, 11, 13 and 32 (not 12).
    void TrimLeft();
    void TrimRight();
    void Trim();
    // Reverses the order of the characters; each sequence that does not decode becomes "?".
    void Reverse();
    void ShrinkToFit();
    // Makes a block no other String shares hold room for capacity bytes (at least the
    // length) where it stands (MemResizeInPlace): cut, or grown into free memory after it; no
    // copy, no new block. False, unchanged, for a shared block or where the heap cannot.
    bool ResizeInPlace(i64 capacity);

    // Parts. A negative count or one past the end means to the end.
    String Substring(i32 start, i32 count = -1) const;
    String Left(i32 n) const;
    String Right(i32 n) const;

    // The bytes from position up to the next byte of the set; position moves past that
    // byte, or becomes -1 when none follows (the rest is returned). An empty set returns
    // the rest. A negative position returns the empty String.
    String NextToken(const char* set, i32& position) const;
    String NextToken(const String& set, i32& position) const;
    String NextToken(const char* setBegin, const char* setEnd, i32& position) const;
    String NextToken(i32 codePoint, i32& position) const;
    // Appends the tokens to out; the separators are a set of single bytes.
    void Split(Array<String>& out, const char* separators, bool keepEmpty) const;
    void Split(Array<String>& out, const String& separators, bool keepEmpty) const;
    void Split(Array<String>& out, i32 separator, bool keepEmpty) const;

    // Characters (UTF-8; a sequence that does not decode is one character).
    Utf8Iterator CharsBegin() const;
    i32 CharCount() const;
    bool HasMultiByteChars() const { return CharCount() != Length(); }
    // The CharCount-th character's offset is the length; other indices outside give -1.
    i32 ByteOffsetOfChar(i32 index) const;
    // Number of characters that start before the offset.
    i32 CharIndexOfByte(i32 offset) const;
    // -1 (size 0) when the offset is outside the text; "?" (size 1) on a byte that does
    // not start a decodable sequence.
    i32 CharAtByte(i32 offset) const;
    i32 CharSizeAtByte(i32 offset) const;

    // Replaces out's contents with the code points and a 0 (BMP only); returns its data.
    u32* ToUtf32(Array<u32>& out) const;
    // Re-encodes the UTF-8 text into a single-byte code page (0 = default, 1 = nothing).
    void ConvertToCodePage(u32 page);
    // Itself (shared) when nothing needs escaping; otherwise quotes and backslash get a
    // backslash, 7-11 and 13 become \a \b \t \n \v \r, other bytes below 32 and bytes
    // from 128 up become \xhh.
    String Escape() const;

    // The byte hash of the text, cached in the block; the empty String gives the hash of
    // zero bytes.
    u32 Hash() const;

    String& operator+=(const String& o) {
        Append(o);
        return *this;
    }
    String& operator+=(const char* text) {
        AppendCString(text);
        return *this;
    }
    bool operator==(const String& o) const { return Equals(o); }
    bool operator==(const char* text) const { return EqualsCString(text); }
    bool operator<(const String& o) const { return Compare(o) < 0; }
    bool operator<=(const String& o) const { return Compare(o) <= 0; }
    bool operator>(const String& o) const { return Compare(o) > 0; }
    bool operator>=(const String& o) const { return Compare(o) >= 0; }
    bool operator<(const char* text) const { return LessCString(text); }
    bool operator<=(const char* text) const { return LessEqualCString(text); }
    bool operator>(const char* text) const { return GreaterCString(text); }
    bool operator>=(const char* text) const { return GreaterEqualCString(text); }

private:
    static String Adopt(StringBlock* block) {
        String s;
        s.m_block = block;
        return s;
    }
    // Makes the block private (copying when shared) and clears the caches; the String
    // must have a block.
    char* PrepareEdit();
    void Install(StringBlock* block);
    void AssignUtf32Count(const u32* text, i64 count);

    StringBlock* m_block = nullptr;
};

String operator+(const String& a, const String& b);
String operator+(const String& a, const char* b);
String operator+(const char* a, const String& b);
String operator+(const String& a, i32 codePoint);
String operator+(i32 codePoint, const String& b);
String operator+(const u32* utf32, const String& b);

// Keys of HashMap and HashSet; both hash to String::Hash of the bytes, so a String map
// can be searched by a view.
template <>
struct HashTraits<String> {
    static u32 Hash(const String& key) { return key.Hash(); }
    static bool Equal(const String& a, const String& b) { return a.Equals(b); }
    static u32 HashView(StringView& view) { return view.Hash(); }
    static bool EqualView(const String& key, const StringView& view) { return key.EqualsView(view); }
};

template <>
struct HashTraits<StringView> {
    static u32 Hash(const StringView& key) { return key.Hash(); }
    static bool Equal(const StringView& a, const StringView& b) { return a.Equals(b); }
};
