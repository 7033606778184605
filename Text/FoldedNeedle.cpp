#include "Text/FoldedNeedle.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Core/Utf8.h"

namespace {

// The key of the character at text[pos] (pos < length) and its size: the folded code point,
// or -1 - byte for a byte that is no character.
TS_FORCEINLINE i32 KeyAt(const char* text, i32 length, i32 pos, i32* size) {
    const u8 b = u8(text[pos]);
    *size = 1;
    if (b < 0x80)
        return CaseFold::Fold(b);
    const char* p = text + pos;
    const i32 c = Utf8::Decode(p, text + length);
    const i32 n = i32(p - (text + pos));
    if (c < 0 || Utf8::EncodedSize(c) != n)
        return -1 - i32(b);
    *size = n;
    return CaseFold::Fold(c);
}

// The first byte at text[from .. last] that folds to c (a byte in lower case), or -1: a
// letter matches in either case; other bytes only themselves.
i32 FindFoldedByte(const char* text, i32 from, i32 last, char c) {
    if (c < 'a' || c > 'z') {
        const void* hit = memchr(text + from, c, size_t(last - from + 1));
        return hit ? i32(static_cast<const char*>(hit) - text) : -1;
    }
    const char* p = text + from;
    const char* end = text + last + 1;
#if defined(__SSE2__)
    // A letter's two cases differ in bit 5 alone, which no other byte turns into the letter.
    const __m128i bit5 = _mm_set1_epi8(0x20);
    const __m128i want = _mm_set1_epi8(c);
    auto hits = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_cmpeq_epi8(_mm_or_si128(v, bit5), want);
    };
    for (; end - p >= 64; p += 64) {
        const __m128i a = hits(p), b = hits(p + 16), d = hits(p + 32), e = hits(p + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(d, e))) == 0)
            continue;
        const u64 mask = u64(u32(_mm_movemask_epi8(a))) | u64(u32(_mm_movemask_epi8(b))) << 16 |
                         u64(u32(_mm_movemask_epi8(d))) << 32 | u64(u32(_mm_movemask_epi8(e))) << 48;
        return i32(p - text) + __builtin_ctzll(mask);
    }
    for (; end - p >= 16; p += 16) {
        const int found = _mm_movemask_epi8(hits(p));
        if (found)
            return i32(p - text) + __builtin_ctz(unsigned(found));
    }
#endif
    for (; p < end; ++p) {
        if ((u8(*p) | 0x20) == u8(c))
            return i32(p - text);
    }
    return -1;
}

TS_FORCEINLINE bool LeadAt(const FoldedNeedle::Lead& lead, const char* text, i32 length, i32 pos) {
    if ((u8(text[pos]) | lead.firstOr) != lead.first)
        return false;
    return lead.secondOr == 0xFF || (pos + 1 < length && (u8(text[pos + 1]) | lead.secondOr) == lead.second);
}

// The first position in from .. last where one of the leads begins, or -1. The text's
// second bytes are read up to its length, past last.
template <i32 kCount>
i32 FindLead(const char* text, i32 length, i32 from, i32 last, const FoldedNeedle::Lead* leads) {
    i32 p = from;
#if defined(__SSE2__)
    __m128i first[kCount], firstOr[kCount], second[kCount], secondOr[kCount];
    for (i32 i = 0; i < kCount; ++i) {
        first[i] = _mm_set1_epi8(char(leads[i].first));
        firstOr[i] = _mm_set1_epi8(char(leads[i].firstOr));
        second[i] = _mm_set1_epi8(char(leads[i].second));
        secondOr[i] = _mm_set1_epi8(char(leads[i].secondOr));
    }
    // Both loads of 16 bytes stay inside the text.
    for (; p <= last && length - p >= 17; p += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + 1));
        __m128i hit = _mm_setzero_si128();
        for (i32 i = 0; i < kCount; ++i) {
            const __m128i a = _mm_cmpeq_epi8(_mm_or_si128(v0, firstOr[i]), first[i]);
            const __m128i b = _mm_cmpeq_epi8(_mm_or_si128(v1, secondOr[i]), second[i]);
            hit = _mm_or_si128(hit, _mm_and_si128(a, b));
        }
        const int found = _mm_movemask_epi8(hit);
        if (found) {
            const i32 at = p + __builtin_ctz(unsigned(found));
            return at <= last ? at : -1;
        }
    }
#endif
    for (; p <= last; ++p) {
        for (i32 i = 0; i < kCount; ++i) {
            if (LeadAt(leads[i], text, length, p))
                return p;
        }
    }
    return -1;
}

}  // namespace

bool FoldedNeedle::Set(const char* needle, i32 length) {
    m_keys.Clear();
    m_minBytes = 0;
    m_leadCount = 0;
    memset(m_startsWith, 0, sizeof(m_startsWith));
    if (length <= 0)
        return true;
    if (!m_keys.TryReserve(length))
        return false;
    m_ascii = true;
    for (i32 pos = 0; pos < length;) {
        i32 size;
        const i32 key = KeyAt(needle, length, pos, &size);
        m_keys.PushBack(key);
        m_ascii = m_ascii && key >= 0 && key < 0x80;
        pos += size;
        // The shortest way the text can write the character.
        i32 equivalents[CaseFold::kMaxEquivalents];
        i32 fewest = 1;
        if (key >= 0) {
            const i32 n = CaseFold::Equivalents(key, equivalents);
            fewest = Utf8::EncodedSize(equivalents[0]);
            for (i32 i = 1; i < n; ++i) {
                if (Utf8::EncodedSize(equivalents[i]) < fewest)
                    fewest = Utf8::EncodedSize(equivalents[i]);
            }
        }
        m_minBytes += fewest;
    }

    // The leads: each way the text can write the first character, a letter's ASCII cases as one.
    const i32 key = m_keys[0];
    if (key < 0) {
        m_leads[m_leadCount++] = Lead{u8(-1 - key), 0, 0xFF, 0xFF};
    } else {
        i32 equivalents[CaseFold::kMaxEquivalents];
        const i32 n = CaseFold::Equivalents(key, equivalents);
        for (i32 i = 0; i < n; ++i) {
            const i32 c = equivalents[i];
            char bytes[8];
            const i32 size = Utf8::Encode(c, bytes, bytes + sizeof(bytes));
            if (c >= 'a' && c <= 'z')
                m_leads[m_leadCount++] = Lead{u8(c), 0x20, 0xFF, 0xFF};
            else if (!(c >= 'A' && c <= 'Z'))
                m_leads[m_leadCount++] = size > 1 ? Lead{u8(bytes[0]), 0, u8(bytes[1]), 0} : Lead{u8(c), 0, 0xFF, 0xFF};
        }
    }
    for (i32 i = 0; i < m_leadCount; ++i) {
        for (i32 b = 0; b < 256; ++b)
            m_startsWith[b] = m_startsWith[b] || (u8(b) | m_leads[i].firstOr) == m_leads[i].first;
    }
    return true;
}

// Whether the needle matches at text[at]; *end is then where the match ends.
TS_FORCEINLINE bool FoldedNeedle::MatchAt(const char* text, i32 length, i32 at, i32* end) const {
    const i32* keys = m_keys.Data();
    const i32 n = m_keys.Count();
    i32 p = at;
    i32 k = 0;
    if (m_ascii) {
        // ASCII against ASCII a byte at a time; a byte from 128 up may still be a character
        // that folds into ASCII, and goes the long way.
        for (; k < n && p < length; ++k, ++p) {
            const u8 b = u8(text[p]);
            if (b >= 0x80)
                break;
            if (CaseFold::Fold(b) != keys[k])
                return false;
        }
    }
    for (; k < n; ++k) {
        if (p >= length)
            return false;
        i32 size;
        if (KeyAt(text, length, p, &size) != keys[k])
            return false;
        p += size;
    }
    *end = p;
    return true;
}

i32 FoldedNeedle::Find(const char* text, i32 length, i32 from, i32* matchLength) const {
    if (m_keys.Count() == 0 || from < 0)
        return -1;
    const i32 last = length - m_minBytes;
    const Lead& lead = m_leads[0];
    while (from <= last) {
        i32 at;
        if (m_leadCount == 1 && lead.secondOr == 0xFF)
            at = FindFoldedByte(text, from, last, char(lead.first));
        else if (m_leadCount == 1)
            at = FindLead<1>(text, length, from, last, m_leads);
        else if (m_leadCount == 2)
            at = FindLead<2>(text, length, from, last, m_leads);
        else if (m_leadCount == 3)
            at = FindLead<3>(text, length, from, last, m_leads);
        else
            at = FindLead<4>(text, length, from, last, m_leads);
        if (at < 0)
            return -1;
        i32 end;
        if (MatchAt(text, length, at, &end)) {
            *matchLength = end - at;
            return at;
        }
        from = at + 1;
    }
    return -1;
}

i32 FoldedNeedle::FindBackwards(const char* text, i32 length, i32 from, i32* matchLength) const {
    if (m_keys.Count() == 0)
        return -1;
    if (from > length - m_minBytes)
        from = length - m_minBytes;
    for (i32 at = from; at >= 0; --at) {
        i32 end;
        if (m_startsWith[u8(text[at])] && MatchAt(text, length, at, &end)) {
            *matchLength = end - at;
            return at;
        }
    }
    return -1;
}
