#include "Text/WordScan.h"

#include "Core/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The class of each byte that is a character by itself (below 128); kLongChar for the bytes
// from 128, whose character is classed once decoded. No class equals kLongChar.
constexpr u8 kLongChar = 3;

struct ByteClasses {
    u8 of[256];
    constexpr ByteClasses() : of() {
        for (i32 b = 0; b < 256; ++b)
            of[b] = b < 128 ? u8(WordRule::GetCharClass(b)) : kLongChar;
    }
};
constexpr ByteClasses kByteClasses;

TS_FORCEINLINE bool IsContinuation(char c) { return (u8(c) & 0xC0) == 0x80; }

// Bit i set when byte i of the 16 at p is a one-byte character of class cls. The vector form
// restates WordRule::GetCharClass below 128; the table serves where there is none.
TS_FORCEINLINE u32 SixteenOfClass(const char* p, u8 cls) {
#if defined(__SSE2__)
    // Signed bytes: those from 128 are negative and fall in no range below.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto within = [](__m128i x, char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(char(lo - 1))),
                             _mm_cmplt_epi8(x, _mm_set1_epi8(char(hi + 1))));
    };
    // ASCII letters of either case fall on the lower-case range once bit 5 is set.
    const __m128i letter = within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i word =
        _mm_or_si128(_mm_or_si128(within(v, '0', '9'), letter), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    const __m128i blank = within(v, 0, 32);
    __m128i in;
    if (cls == WordRule::kWordChar)
        in = word;
    else if (cls == WordRule::kBlankChar)
        in = blank;
    else
        in = _mm_andnot_si128(_mm_or_si128(word, blank), _mm_cmpgt_epi8(v, _mm_set1_epi8(-1)));
    return u32(_mm_movemask_epi8(in));
#else
    const u8* of = kByteClasses.of;
    u32 bits = 0;
    for (i32 i = 0; i < 16; ++i)
        bits |= u32(of[u8(p[i])] == cls) << i;
    return bits;
#endif
}

// Where the character that ends at p starts (p a character start after text), and its code
// point in *cp. A lead byte reaches p when the continuation bytes between are at most the
// ones it asks for; the nearest lead is the only candidate, so six bytes are read at most.
const char* StartBefore(const char* text, const char* p, i32* cp) {
    const char* last = p - 1;
    if (IsContinuation(*last)) {
        const i32 reach = last - text < 5 ? i32(last - text) : 5;
        for (i32 back = 1; back <= reach; ++back) {
            const char* lead = last - back;
            if (IsContinuation(*lead))
                continue;
            const char* q = lead;
            const i32 c = Utf8::DecodeWalked(q, p);
            if (q == p) {
                *cp = c;
                return lead;
            }
            break;
        }
        // A continuation byte no lead reaches.
        *cp = '?';
        return last;
    }
    const char* q = last;
    *cp = Utf8::DecodeWalked(q, p);
    return last;
}

}  // namespace

i32 WordScan::ClassAfter() const {
    if (m_byte >= m_length)
        return -1;
    const char* p = m_text + m_byte;
    return WordRule::GetCharClass(Utf8::DecodeWalked(p, m_text + m_length));
}

i32 WordScan::ClassBefore() const {
    if (m_byte <= 0)
        return -1;
    i32 cp;
    StartBefore(m_text, m_text + m_byte, &cp);
    return WordRule::GetCharClass(cp);
}

void WordScan::SkipForward(WordRule::CharClass cls) {
    const u8* of = kByteClasses.of;
    const char* p = m_text + m_byte;
    const char* end = m_text + m_length;
    i32 ch = m_ch;
    while (p < end) {
        // One-byte characters count as many as their bytes.
        const char* run = p;
        for (; end - p >= 16; p += 16) {
            const u32 others = ~SixteenOfClass(p, u8(cls)) & 0xFFFF;
            if (others) {
                p += __builtin_ctz(others);
                break;
            }
        }
        while (p < end && of[u8(*p)] == cls)
            ++p;
        ch += i32(p - run);
        if (p == end || u8(*p) < 0x80)
            break;
        const char* next = p;
        if (WordRule::GetCharClass(Utf8::DecodeWalked(next, end)) != cls)
            break;
        p = next;
        ++ch;
    }
    m_byte = i32(p - m_text);
    m_ch = ch;
}

void WordScan::SkipBackward(WordRule::CharClass cls) {
    const u8* of = kByteClasses.of;
    const char* p = m_text + m_byte;
    i32 ch = m_ch;
    while (p > m_text) {
        const char* run = p;
        for (; p - m_text >= 16; p -= 16) {
            const u32 others = ~SixteenOfClass(p - 16, u8(cls)) & 0xFFFF;
            if (others) {
                // Just after the last byte of another kind.
                p -= __builtin_clz(others) - 16;
                break;
            }
        }
        while (p > m_text && of[u8(p[-1])] == cls)
            --p;
        ch -= i32(run - p);
        if (p == m_text || u8(p[-1]) < 0x80)
            break;
        i32 cp;
        const char* start = StartBefore(m_text, p, &cp);
        if (WordRule::GetCharClass(cp) != cls)
            break;
        p = start;
        --ch;
    }
    m_byte = i32(p - m_text);
    m_ch = ch;
}
