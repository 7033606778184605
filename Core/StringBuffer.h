#pragma once

#include <stdarg.h>

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"

// Scratch text builder on the calling thread's temp storage: collects bytes and hands
// them out as a C string or a view without making a String. A buffer belongs to the
// thread that created it (its storage must go back to that thread's temp storage).
//
// The buffer is unterminated (text only) or terminated (text plus one NUL added by CStr
// or View). Every append first drops that NUL, so terminating never leaves a NUL inside
// the text.
class StringBuffer {
public:
    static constexpr i32 kInitialReserve = 1025;
    static constexpr i32 kFormatBufferSize = 64000;

    // Reserves kInitialReserve bytes, then appends the text (none for null).
    explicit StringBuffer(const char* text = nullptr);
    // The bytes [begin, end); nothing when either pointer is null.
    StringBuffer(const char* begin, const char* end);

    // Text bytes, not counting the terminating NUL.
    i32 Length() const { return m_bytes.Count() - (m_terminated ? 1 : 0); }
    bool IsEmpty() const { return Length() == 0; }
    bool IsTerminated() const { return m_terminated != 0; }
    // Negative while the storage is not owned.
    i32 Capacity() const { return m_bytes.Capacity(); }
    const char* Data() const { return m_bytes.Data(); }
    char* Data() { return m_bytes.Data(); }

    void Reserve(i32 n) { m_bytes.Reserve(n); }

    // Sources may point into this buffer.
    void Append(const char* text);
    void Append(const char* bytes, i32 count);
    void AppendView(const StringView& view) { Append(view.Data(), view.Length()); }
    void AppendString(const String& s) { Append(s.CStr(), s.Length()); }
    // UTF-8 encoding of the code point; a negative one appends "?".
    void AppendChar(i32 codePoint);
    // NUL-terminated code points; null appends nothing.
    void AppendUtf32(const u32* text);
    // Puts the view's bytes in front of the text.
    void Prepend(const StringView& view);

    // printf into a 64,000-byte stack buffer: at most 63,999 bytes are appended.
    void AppendFormat(const char* format, ...) TS_PRINTF_FORMAT(2, 3);
    void AppendFormatV(const char* format, va_list args) TS_PRINTF_FORMAT(2, 0);
    // Clear, then AppendFormat.
    void Format(const char* format, ...) TS_PRINTF_FORMAT(2, 3);

    // Terminates once and returns the text.
    const char* CStr();
    // Terminates once and returns the text without the NUL. An empty buffer gives a view
    // of "" and stays unterminated.
    StringView View();
    void Unterminate();

    // Length 0; storage kept.
    void Clear();
    // Length 0; storage returned.
    void Free();
    void ShrinkToFit() { m_bytes.ShrinkToFit(); }

    // ASCII letters only, in place; the buffer is left unterminated.
    void ToLower();
    void ToUpper();

private:
    char* Grow(i32 count);

    TempArray<char> m_bytes;
    u8 m_terminated = 0;
};
