/*
 * Builds text in a temp-storage byte array that is either bare text or text plus one NUL. The
 * append calls end in Append(bytes, count), whose Grow drops the NUL before adding room; CStr and
 * View put it back on demand. Each growth may move the storage, so pointers and views handed out
 * earlier hold only until the next change. Case mapping works in place, eight bytes at a time.
 */
#include "Core/StringBuffer.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "Core/Utf8.h"
#include "Core/Wipe.h"

StringBuffer::StringBuffer(const char* text) {
    m_bytes.Reserve(kInitialReserve);
    if (text)
        Append(text);
}

StringBuffer::StringBuffer(const char* begin, const char* end) {
    m_bytes.Reserve(kInitialReserve);
    // Empty and reversed ranges append nothing.
    if (begin && end && end > begin)
        Append(begin, i32(end - begin));
}

// Drops the termination and makes room for count more bytes; returns where they go.
char* StringBuffer::Grow(i32 count) {
    Unterminate();
    i32 at = m_bytes.Count();
    m_bytes.Resize(at + count);
    return m_bytes.Data() + at;
}

void StringBuffer::Append(const char* text) {
    if (text)
        Append(text, i32(strlen(text)));
}

void StringBuffer::Append(const char* bytes, i32 count) {
    if (count <= 0 || !bytes)
        return;
    // Growth may move the storage the source lies in.
    uintptr_t p = reinterpret_cast<uintptr_t>(bytes);
    uintptr_t b = reinterpret_cast<uintptr_t>(m_bytes.Data());
    // Capacity is negative while the storage is not owned, so its magnitude gives the range. The
    // offset below wraps when the source lies lower, but is used only when inside is true.
    bool inside = b != 0 && p >= b && p < b + u64(ArrayDetail::Abs(m_bytes.Capacity()));
    u64 offset = p - b;
    char* dst = Grow(count);
    if (inside)
        bytes = m_bytes.Data() + offset;
    memmove(dst, bytes, u64(count));
}

void StringBuffer::AppendChar(i32 codePoint) {
    char bytes[8];
    i32 n = Utf8::Encode(codePoint, bytes, bytes + sizeof(bytes));
    Append(bytes, n);
}

void StringBuffer::AppendUtf32(const u32* text) {
    if (!text)
        return;
    // Values from 0x80000000 up turn negative in the cast and so append "?".
    for (; *text; ++text)
        AppendChar(i32(*text));
}

void StringBuffer::Prepend(const StringView& view) {
    i32 n = view.Length();
    if (n <= 0)
        return;
    const char* src = view.Data();
    uintptr_t p = reinterpret_cast<uintptr_t>(src);
    uintptr_t b = reinterpret_cast<uintptr_t>(m_bytes.Data());
    bool inside = b != 0 && p >= b && p < b + u64(ArrayDetail::Abs(m_bytes.Capacity()));
    u64 offset = p - b;
    // The count includes a NUL if there is one. It moves up with the text and stays last, so
    // m_terminated remains right.
    i32 held = m_bytes.Count();
    m_bytes.Resize(held + n);
    char* data = m_bytes.Data();
    memmove(data + n, data, u64(held));
    if (inside)
        src = data + offset + n;  // the source moved up with the text
    memmove(data, src, u64(n));
}

void StringBuffer::AppendFormatV(const char* format, va_list args) {
    char buffer[kFormatBufferSize];
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    buffer[kFormatBufferSize - 1] = 0;
    // The length is measured, not taken from n: n is the full untruncated length, or negative on
    // failure.
    Append(buffer, i32(strlen(buffer)));
    // The text may be secret: the stack keeps none of it.
    WipeMemory(buffer, FormattedBytes(n, sizeof(buffer)));
}

void StringBuffer::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void StringBuffer::Format(const char* format, ...) {
    Clear();
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

const char* StringBuffer::CStr() {
    if (!m_terminated) {
        m_bytes.PushBack('\0');
        m_terminated = 1;
    }
    return m_bytes.Data();
}

StringView StringBuffer::View() {
    // A terminated empty text has a count of 1 and passes this test, giving a view of length 0.
    if (m_bytes.Count() == 0)
        return StringView("", 0);
    CStr();
    return StringView(m_bytes.Data(), m_bytes.Count() - 1);
}

void StringBuffer::Unterminate() {
    if (m_terminated) {
        m_terminated = 0;
        m_bytes.Resize(m_bytes.Count() - 1);
    }
}

void StringBuffer::Clear() {
    m_bytes.Resize(0);
    // Left set, the flag would make Length() return -1.
    m_terminated = 0;
}

void StringBuffer::Free() {
    m_bytes.Free();
    m_terminated = 0;
}

namespace {

constexpr u64 kOnes = 0x0101010101010101ull;

// Flips bit 5 of every byte in [lo, hi]; bytes from 0x80 up are left alone.
TS_FORCEINLINE u64 FlipCaseInRange(u64 w, u8 lo, u8 hi) {
    u64 low7 = w & (0x7F * kOnes);
    // Bit 7 of each byte becomes the test result. For 'A' (0x41) the addend is 0x3F, and 0x41 +
    // 0x3F = 0x80 sets it. Sums stay below 0x100, so no carry reaches the next byte.
    u64 atLeastLo = low7 + (0x80 - lo) * kOnes;
    u64 aboveHi = low7 + (0x7F - hi) * kOnes;
    u64 mask = atLeastLo & ~aboveHi & ~w & (0x80 * kOnes);
    // Bit 7 shifted down by two is 0x20, the case bit.
    return w ^ (mask >> 2);
}

void MapCase(char* p, i32 n, u8 lo, u8 hi) {
    i32 i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 w;
        memcpy(&w, p + i, 8);
        w = FlipCaseInRange(w, lo, hi);
        memcpy(p + i, &w, 8);
    }
    for (; i < n; ++i) {
        u8 c = u8(p[i]);
        if (c >= lo && c <= hi)
            p[i] = char(c ^ 0x20);
    }
}

}  // namespace

void StringBuffer::ToLower() {
    // Without the NUL, the count covers just the text.
    Unterminate();
    MapCase(m_bytes.Data(), m_bytes.Count(), 'A', 'Z');
}

void StringBuffer::ToUpper() {
    Unterminate();
    MapCase(m_bytes.Data(), m_bytes.Count(), 'a', 'z');
}
