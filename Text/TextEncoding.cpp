/*
 * Converts UTF-8 text to the bytes of a file and back, keeping no state between calls. On the way
 * out, EncodeText fills an array and WriteLines feeds a buffered stream; both start with
 * ByteOrderMark and take their 16-bit units from AppendEncoded. On the way in, Decode has Detect
 * choose the encoding, then walks 16-bit data twice: DecodedSize measures the result and a second
 * loop writes it into an array of that size. Those two walks must join surrogate pairs by the same
 * rule.
 */
#include "Text/TextEncoding.h"

#include "Core/Utf8.h"
#include "IO/BufferedStream.h"
#include "IO/Stream.h"

namespace TextEncoding {
namespace {

constexpr u32 kReplacement = 0xFFFD;
constexpr i32 kWriteBuffer = 8192;

bool IsBigEndian(u32 encoding) { return encoding == kUtf16Be || encoding == kUtf16BeBom; }

// The unit must fit in 16 bits, since higher bits are lost here. U+20AC goes out as AC 20, or as
// 20 AC when bigEndian is set.
TS_FORCEINLINE void PushUnit(Array<u8>& out, u32 unit, bool bigEndian) {
    u8 lo = u8(unit & 0xFF);
    u8 hi = u8(unit >> 8);
    out.PushBack(bigEndian ? hi : lo);
    out.PushBack(bigEndian ? lo : hi);
}

// The next character of UTF-8 text; a sequence that does not decode gives U+FFFD and is
// skipped (at least one byte).
TS_FORCEINLINE u32 NextChar(const char*& p, const char* end) {
    const char* start = p;
    i32 cp = Utf8::Decode(p, end);
    if (cp < 0) {
        if (p == start)
            ++p;
        return kReplacement;
    }
    return u32(cp);
}

// Zero bytes succeed without touching the stream, which covers encodings without a mark and empty
// line ends; a short write counts as failure.
bool WriteAll(Stream& s, const void* data, i32 n) {
    if (n <= 0)
        return true;
    u32 done = 0;
    return s.Write(data, u32(n), &done) && done == u32(n);
}

struct StringArrayLines {
    static const String& Text(const void* c, i32 i) { return static_cast<const String*>(c)[i]; }
};

// Bytes of the UTF-8 form of one 16-bit sequence's characters, or -1 past the limit.
i64 DecodedSize(const u8* p, i32 units, bool bigEndian) {
    i64 size = 0;
    // A unit outside a pair takes at most three bytes, so the 64-bit sum cannot overflow. D83D
    // DE00 is a pair and counts 4; D83D as the last unit has no partner and is measured alone.
    for (i32 i = 0; i < units; ++i) {
        u32 u = bigEndian ? (u32(p[2 * i]) << 8 | p[2 * i + 1]) : (u32(p[2 * i + 1]) << 8 | p[2 * i]);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            u32 v = bigEndian ? (u32(p[2 * i + 2]) << 8 | p[2 * i + 3]) : (u32(p[2 * i + 3]) << 8 | p[2 * i + 2]);
            if (v >= 0xDC00 && v < 0xE000) {
                size += 4;
                ++i;
                continue;
            }
        }
        size += Utf8::EncodedSize(i32(u));
    }
    return size;
}

}  // namespace

i32 ByteOrderMark(u32 encoding, u8* out) {
    switch (encoding) {
    case kUtf8Bom:
        out[0] = 0xEF;
        out[1] = 0xBB;
        out[2] = 0xBF;
        return 3;
    case kUtf16LeBom:
        out[0] = 0xFF;
        out[1] = 0xFE;
        return 2;
    case kUtf16BeBom:
        out[0] = 0xFE;
        out[1] = 0xFF;
        return 2;
    default:
        return 0;
    }
}

i32 LineEndBytes(u32 lineEndMode, u32 encoding, u8* out) {
    u8 chars[2];
    i32 n = 0;
    // CR is stored before LF, so the CRLF mode, which passes both tests, gives 13 10, and in
    // little-endian 16-bit form 13 0 10 0.
    if (lineEndMode == kLineEndCrLf || lineEndMode == kLineEndCr)
        chars[n++] = 13;
    if (lineEndMode == kLineEndLf || lineEndMode == kLineEndCrLf)
        chars[n++] = 10;
    if (!IsUtf16(encoding)) {
        for (i32 i = 0; i < n; ++i)
            out[i] = chars[i];
        return n;
    }
    bool big = IsBigEndian(encoding);
    for (i32 i = 0; i < n; ++i) {
        out[2 * i] = big ? 0 : chars[i];
        out[2 * i + 1] = big ? chars[i] : 0;
    }
    return 2 * n;
}

void AppendEncoded(Array<u8>& out, const char* text, i32 length, u32 encoding) {
    if (length <= 0)
        return;
    if (!IsUtf16(encoding)) {
        i32 at = out.Count();
        out.Resize(at + length);
        memcpy(out.Data() + at, text, size_t(length));
        return;
    }
    bool big = IsBigEndian(encoding);
    // Twice the length is an upper bound: a character of one to three bytes, or a bad byte, makes
    // one two-byte unit, and a four-byte character makes two units.
    out.Reserve(out.Count() + length * 2);
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        u32 cp = NextChar(p, end);
        if (cp < 0x10000) {
            PushUnit(out, cp, big);
        } else if (cp <= 0x10FFFF) {
            // U+1F600 leaves F600 here: its top ten bits, 3D, give D83D and its low ten, 200, give
            // DE00.
            cp -= 0x10000;
            PushUnit(out, 0xD800 | (cp >> 10), big);
            PushUnit(out, 0xDC00 | (cp & 0x3FF), big);
        } else {
            PushUnit(out, kReplacement, big);
        }
    }
}

void EncodeText(const String& text, u32 encoding, Array<u8>& out) {
    out.Resize(0);
    u8 mark[3];
    i32 n = ByteOrderMark(encoding, mark);
    for (i32 i = 0; i < n; ++i)
        out.PushBack(mark[i]);
    AppendEncoded(out, text.CStr(), text.Length(), encoding);
}

bool WriteLines(Stream& stream, i32 lineCount, LineTextFn lineText, const void* context, u32 encoding,
                u32 lineEndMode) {
    BufferedStream out(&stream, kWriteBuffer);
    u8 mark[3];
    if (!WriteAll(out, mark, ByteOrderMark(encoding, mark)))
        return false;
    u8 lineEnd[4];
    i32 lineEndLength = LineEndBytes(lineEndMode, encoding, lineEnd);
    Array<u8> units;
    for (i32 i = 0; i < lineCount; ++i) {
        const String& line = lineText(context, i);
        if (!line.IsEmpty()) {
            if (IsUtf16(encoding)) {
                units.Resize(0);
                AppendEncoded(units, line.CStr(), line.Length(), encoding);
                if (!WriteAll(out, units.Data(), units.Count()))
                    return false;
            } else if (!WriteAll(out, line.CStr(), line.Length())) {
                return false;
            }
        }
        // Empty lines still get their line end, so the lines "a" and "" come out as a followed by
        // one break.
        if (i + 1 < lineCount && !WriteAll(out, lineEnd, lineEndLength))
            return false;
    }
    // Bytes may still sit in the buffer, so a failing stream may show itself only here.
    return out.Close();
}

bool WriteLines(Stream& stream, const Array<String>& lines, u32 encoding, u32 lineEndMode) {
    return WriteLines(stream, lines.Count(), &StringArrayLines::Text, lines.Data(), encoding, lineEndMode);
}

u32 Detect(const u8* bytes, i32 count, i32* bodyOffset) {
    *bodyOffset = 0;
    if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        *bodyOffset = 3;
        return kUtf8Bom;
    }
    if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        *bodyOffset = 2;
        return kUtf16BeBom;
    }
    if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        *bodyOffset = 2;
        return kUtf16LeBom;
    }
    i32 even = 0;
    i32 odd = 0;
    for (i32 i = 0; i < count; ++i) {
        if (bytes[i] == 0) {
            if (i & 1)
                ++odd;
            else
                ++even;
        }
    }
    // One parity holds about half the bytes, so q asks for zeros in about half of its places. 48
    // 00 69 00 gives q 1, odd 2, even 0: little-endian. Under four bytes q is 0, and the
    // comparisons of odd with even keep data without zeros at UTF-8.
    i32 q = count / 4;
    if (odd >= q && odd > even)
        return kUtf16Le;
    if (even < q || even <= odd)
        return kUtf8;
    return kUtf16Be;
}

u32 Decode(const u8* bytes, i32 count, String& text, bool* tooLong) {
    text.Clear();
    if (tooLong)
        *tooLong = false;
    if (count <= 0 || !bytes)
        return kUtf8;
    i32 offset = 0;
    u32 encoding = Detect(bytes, count, &offset);
    const u8* p = bytes + offset;
    i32 n = count - offset;
    if (!IsUtf16(encoding)) {
        if (n > String::kMaxLength) {
            if (tooLong)
                *tooLong = true;
            return encoding;
        }
        text = String::FromChars(reinterpret_cast<const char*>(p), n);
        return encoding;
    }
    bool big = IsBigEndian(encoding);
    i32 units = n / 2;
    // Measured before anything is allocated, because 16-bit data can grow: U+20AC goes from two
    // bytes to three.
    i64 size = DecodedSize(p, units, big);
    if (size > String::kMaxLength) {
        if (tooLong)
            *tooLong = true;
        return encoding;
    }
    Array<char> out;
    out.Resize(i32(size));
    char* w = out.Data();
    char* wend = w + size;
    for (i32 i = 0; i < units; ++i) {
        u32 u = big ? (u32(p[2 * i]) << 8 | p[2 * i + 1]) : (u32(p[2 * i + 1]) << 8 | p[2 * i]);
        // Pairing must match DecodedSize exactly: out.Count() is taken as the text's length below,
        // so a difference would leave bytes unwritten or run short of room.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            u32 v = big ? (u32(p[2 * i + 2]) << 8 | p[2 * i + 3]) : (u32(p[2 * i + 3]) << 8 | p[2 * i + 2]);
            if (v >= 0xDC00 && v < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
                ++i;
            }
        }
        w += Utf8::Encode(i32(u), w, wend);
    }
    text = String::FromChars(out.Data(), out.Count());
    return encoding;
}

}  // namespace TextEncoding
