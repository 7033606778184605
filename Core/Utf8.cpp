/*
 * Converts text between UTF-8, code points and single-byte code pages. The TextConvert functions
 * resolve the page number, so that 0 means the process default, and then ask for that page's
 * table: a table selects a lookup per character, and a null one selects the UTF-8 path or a plain
 * copy. Decode and Encode keep no state. The default page is shared and read without a lock, so it
 * has to be set before threads convert text.
 */
#include "Core/Utf8.h"

#include <cstring>

namespace Utf8 {

i32 Decode(const char*& p, const char* end) {
    if (p >= end)
        return -1;
    u32 lead = u8(*p);
    if (lead < 0x80) {
        ++p;
        return i32(lead);
    }
    i32 extra;
    u32 cp;
    // The high bits of the lead byte give the number of continuation bytes, and its low bits start
    // the value. For E2 82 AC, extra is 2 and cp goes 0x02, 0x82, 0x20AC, as each step shifts in
    // six bits.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        extra = 4;
        cp = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        extra = 5;
        cp = lead & 0x01;
    } else {
        // A stray continuation byte (0x80 to 0xBF), 0xFE or 0xFF ends here with p unmoved, so a
        // caller that loops must step over it itself.
        return -1;
    }
    const char* q = p + 1;
    for (; extra; --extra) {
        if (q >= end || (u8(*q) & 0xC0) != 0x80) {
            p = q;
            return -1;
        }
        cp = (cp << 6) | (u8(*q) & 0x3F);
        ++q;
    }
    p = q;
    return i32(cp);
}

i32 EncodedSize(i32 cp) {
    if (cp < 0)
        return 0;
    if (cp < 0x80)
        return 1;
    if (cp < 0x800)
        return 2;
    if (cp < 0x10000)
        return 3;
    if (cp < 0x200000)
        return 4;
    if (cp < 0x4000000)
        return 5;
    return 6;
}

i32 Encode(i32 cp, char* out, char* end) {
    if (cp < 0) {
        if (end - out < 1)
            return 0;
        *out = '?';
        return 1;
    }
    i32 n = EncodedSize(cp);
    if (end - out < n)
        return 0;
    if (n == 1) {
        *out = char(cp);
        return 1;
    }
    static constexpr u8 kLeads[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    u32 v = u32(cp);
    // Fills from the last byte backwards, six bits at a time, which leaves in v just the bits that
    // belong in the lead byte: 0x20AC gives AC, then 82, then 0xE0 | 2 = E2.
    for (i32 i = n - 1; i > 0; --i) {
        out[i] = char(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = char(kLeads[n] | v);
    return n;
}

}  // namespace Utf8

namespace CodePage {
namespace {
u32 s_default = kUtf8;
}

// Zero is never stored, so Resolve cannot hand back kDefault.
void SetDefault(u32 page) { s_default = page == kDefault ? kUtf8 : page; }

u32 GetDefault() { return s_default; }

u32 Resolve(u32 page) { return page == kDefault ? s_default : page; }

}  // namespace CodePage

namespace TextConvert {
namespace {

// Decodes one character for a converter: a sequence that does not decode, or a code
// point outside the Basic Multilingual Plane, gives "?"; the cursor always advances.
TS_FORCEINLINE u32 NextBmp(const char*& p, const char* end) {
    const i32 cp = Utf8::DecodeWalked(p, end);
    return cp >= 0x10000 ? u32('?') : u32(cp);
}

i64 CopyBytes(const char* src, i64 count, char* out, i64 capacity) {
    if (capacity < 1)
        return count;
    i64 n = count < capacity ? count : capacity;
    if (n > 0)
        memcpy(out, src, size_t(n));
    return n;
}

}  // namespace

i64 ToUtf32(const char* src, i64 count, u32* out, i64 capacity, u32 page) {
    if (!src || count <= 0)
        return 0;
    const u16* fwd = CodePage::ForwardTable(CodePage::Resolve(page));
    if (fwd) {
        if (capacity < 1)
            return count;
        i64 n = count < capacity ? count : capacity;
        for (i64 i = 0; i < n; ++i) {
            // The cast to u8 matters: a plain char may be signed, and a byte from 0x80 up would
            // then index before the table.
            u32 cp = fwd[u8(src[i])];
            out[i] = cp == 0xFFFF ? u32('?') : cp;
        }
        return n;
    }
    const char* p = src;
    const char* end = src + count;
    i64 written = 0;
    // The sizing pass walks the text with the same decoder as the writing pass, so a broken
    // sequence or a character turned into "?" counts as one element in both.
    if (capacity < 1) {
        while (p < end) {
            if (u8(*p) < 0x80)
                ++p;
            else
                NextBmp(p, end);
            ++written;
        }
        return written;
    }
    while (p < end && written < capacity) {
        if (u8(*p) < 0x80)
            out[written++] = u8(*p++);
        else
            out[written++] = NextBmp(p, end);
    }
    return written;
}

i64 FromUtf32(const u32* src, i64 count, char* out, i64 capacity, u32 page) {
    if (!src || count <= 0)
        return 0;
    const i16* rev = CodePage::ReverseTable(CodePage::Resolve(page));
    if (rev) {
        if (capacity < 1)
            return count;
        i64 n = count < capacity ? count : capacity;
        for (i64 i = 0; i < n; ++i) {
            i32 b = CodePage::ReverseLookup(rev, src[i]);
            out[i] = b < 0 ? '?' : char(b);
        }
        return n;
    }
    if (capacity < 1) {
        i64 total = 0;
        for (i64 i = 0; i < count; ++i) {
            i32 cp = i32(src[i]);
            // The encoder writes "?" for a negative value; size it the same.
            total += cp < 0 ? 1 : Utf8::EncodedSize(cp);
        }
        return total;
    }
    char* o = out;
    char* end = out + capacity;
    for (i64 i = 0; i < count; ++i) {
        // Encode writes a whole character or nothing, so the output never ends in a partial
        // sequence: with room for 4 bytes, two 3-byte characters give 3.
        i32 n = Utf8::Encode(i32(src[i]), o, end);
        if (n == 0)
            break;
        o += n;
    }
    return o - out;
}

i64 CodePageToUtf8(const char* src, i64 count, char* out, i64 capacity, u32 page) {
    if (!src || count <= 0)
        return 0;
    const u16* fwd = CodePage::ForwardTable(CodePage::Resolve(page));
    if (!fwd)
        return CopyBytes(src, count, out, capacity);
    if (capacity < 1) {
        i64 total = 0;
        for (i64 i = 0; i < count; ++i) {
            u32 cp = fwd[u8(src[i])];
            total += cp == 0xFFFF ? 1 : Utf8::EncodedSize(i32(cp));
        }
        return total;
    }
    char* o = out;
    char* end = out + capacity;
    for (i64 i = 0; i < count; ++i) {
        u32 cp = fwd[u8(src[i])];
        // -1 makes Encode write "?", one byte, which matches the size counted above.
        i32 n = Utf8::Encode(cp == 0xFFFF ? -1 : i32(cp), o, end);
        if (n == 0)
            break;
        o += n;
    }
    return o - out;
}

i64 Utf8ToCodePage(const char* src, i64 count, char* out, i64 capacity, u32 page) {
    if (!src || count <= 0)
        return 0;
    const i16* rev = CodePage::ReverseTable(CodePage::Resolve(page));
    if (!rev)
        return CopyBytes(src, count, out, capacity);
    if (capacity < 1)
        return count;
    const char* p = src;
    const char* end = src + count;
    i64 written = 0;
    while (p < end && written < capacity) {
        if (u8(*p) < 0x80) {
            out[written++] = *p++;
            continue;
        }
        // One decoded character, however many bytes it took, yields one output byte, so the result
        // is never longer than the source.
        i32 b = CodePage::ReverseLookup(rev, NextBmp(p, end));
        out[written++] = b < 0 ? '?' : char(b);
    }
    return written;
}

}  // namespace TextConvert
