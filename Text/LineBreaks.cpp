#include "Text/LineBreaks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// The sum of the 16 byte counters of v.
i64 SumBytes(__m128i v) {
    const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
    return i64(_mm_cvtsi128_si32(sums)) + i64(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#endif

// Adds the CRs, the LFs and the LFs right after a CR of p[0..n) to the totals; before is
// the byte in front of p[0]. Sixteen bytes a step, each beside its predecessor, without a
// branch per byte: a text of line ends alone costs what any other text does.
void Tally(const u8* p, i64 n, u8 before, i64* cr, i64* lf, i64* pairs) {
    if (n <= 0)
        return;
    i64 crs = p[0] == '\r', lfs = p[0] == '\n', crlfs = p[0] == '\n' && before == '\r';
    i64 i = 1;
#if defined(__SSE2__)
    const __m128i vcr = _mm_set1_epi8('\r');
    const __m128i vlf = _mm_set1_epi8('\n');
    while (n - i >= 16) {
        // Byte counters, summed before any can pass 255.
        __m128i accCr = _mm_setzero_si128(), accLf = accCr, accPair = accCr;
        for (i32 step = 0; step < 255 && n - i >= 16; ++step, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
            const __m128i isLf = _mm_cmpeq_epi8(v, vlf);
            accCr = _mm_sub_epi8(accCr, _mm_cmpeq_epi8(v, vcr));
            accLf = _mm_sub_epi8(accLf, isLf);
            accPair = _mm_sub_epi8(accPair, _mm_and_si128(isLf, _mm_cmpeq_epi8(previous, vcr)));
        }
        crs += SumBytes(accCr);
        lfs += SumBytes(accLf);
        crlfs += SumBytes(accPair);
    }
#endif
    for (; i < n; ++i) {
        crs += p[i] == '\r';
        lfs += p[i] == '\n';
        crlfs += (p[i] == '\n') & (p[i - 1] == '\r');
    }
    *cr += crs;
    *lf += lfs;
    *pairs += crlfs;
}

}  // namespace

const char* FindLineBreak(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        if (found)
            return p + __builtin_ctz(unsigned(found));
    }
#endif
    while (p < end && *p != '\n' && *p != '\r')
        ++p;
    return p;
}

LineBreakCount CountLineBreaks(const char* p, const char* end) {
    LineBreakCounter counter;
    counter.Add(p, end - p);
    return counter.Count();
}

void LineBreakCounter::Add(const char* bytes, i64 n) {
    if (n <= 0)
        return;
    Tally(reinterpret_cast<const u8*>(bytes), n, u8(m_last), &m_cr, &m_lf, &m_pairs);
    m_last = bytes[n - 1];
}

LineBreakCount LineBreakCounter::Count() const {
    LineBreakCount c;
    c.lines = i32(Lines());
    c.lf = i32(m_lf - m_pairs);
    c.crlf = i32(m_pairs);
    c.cr = i32(m_cr - m_pairs);
    return c;
}
