/*
 * Computes FIR filters for mono input, with one tap set or with a left and a right one. Set-up
 * code sizes and fills the taps; the inline Process methods multiply them with a window of the
 * doubled delay line. Code that writes the delay line must therefore store each value at both i
 * and i + n. Both filters save into the same State type, matched by length alone.
 */
#include "Audio/FirFilter.h"

#include <math.h>
#include <string.h>

// The eight sums are added in a fixed order; float addition is not associative, so another order
// could change the last bits. For n = 19 the blocks cover 0 ... 15 and the tail loop 16 ... 18.
f32 DotProduct(const f32* a, const f32* b, i32 n) {
    f32 s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    i32 i = 0;
    for (; i + 8 <= n; i += 8) {
        for (i32 k = 0; k < 8; ++k)
            s[k] += a[i + k] * b[i + k];
    }
    f32 sum = ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// ---------------------------------------------------------------------------------------
// FirFilter

void FirFilter::SetTapCount(u32 n) {
    if (n == m_tapCount)
        return;
    m_tapCount = n;
    m_taps.Resize(i32(n));
    for (u32 i = 0; i < n; ++i)
        m_taps[i32(i)] = 0.0f;
    m_delay.Resize(i32(2 * n));
    Reset();
}

void FirFilter::SetTaps(const f32* taps, u32 n, bool keepState) {
    SetTapCount(n);
    if (n)
        memcpy(m_taps.Data(), taps, n * sizeof(f32));
    if (!keepState)
        Reset();
}

void FirFilter::Design() {
    u32 n = 1;
    if (m_cutoff != 0 && m_rate != 0) {
        // 44,100 Hz with a 1,000 Hz cutoff gives 176.4, rounded to 176 and made 177. The odd count
        // provides the middle tap the high-pass needs. The cap is tested in double, before the
        // cast could overflow.
        f64 count = floor(4.0 * f64(m_rate) / f64(m_cutoff) + 0.5);
        n = count >= f64(kMaxTaps) ? kMaxTaps : (u32(count) | 1u);
    }
    SetTapCount(n);
    f64 r = m_rate ? f64(m_cutoff) / f64(m_rate) : 0.0;
    u32 m = n - 1;
    const f32 twoPi = 6.2831855f, fourPi = 12.566371f, pi = 3.1415927f;
    for (u32 i = 0; i < n; ++i) {
        f32 x = f32((f64(i) - 0.5 * f64(m)) * 2.0 * r);
        f32 s = fabsf(x) > 1e-37f ? sinf(pi * x) / (pi * x) : 1.0f;
        // The window rises from about 0.007 at the ends to 1 in the middle. A single tap has m = 0
        // and takes 1 instead of dividing by it.
        f32 w = m ? 0.42659f - 0.49656f * cosf(twoPi * f32(i) / f32(m)) + 0.076849f * cosf(fourPi * f32(i) / f32(m))
                  : 1.0f;
        m_taps[i32(i)] = f32(2.0 * r) * s * w;
    }
    Normalize();
    // Must follow Normalize: with the low-pass sum at 1, the inverted taps sum to 0 and a constant
    // input is blocked.
    if (m_highPass) {
        for (u32 i = 0; i < n; ++i)
            m_taps[i32(i)] = -m_taps[i32(i)];
        m_taps[i32(m / 2)] += 1.0f;
    }
    Reset();
}

void FirFilter::Normalize() {
    f64 sum = 0;
    for (u32 i = 0; i < m_tapCount; ++i)
        sum += m_taps[i32(i)];
    if (fabs(sum) > 1e-307) {
        for (u32 i = 0; i < m_tapCount; ++i)
            m_taps[i32(i)] = f32(m_taps[i32(i)] / sum);
    }
}

void FirFilter::Reset() {
    for (i32 i = 0; i < m_delay.Count(); ++i)
        m_delay[i] = 0.0f;
    m_position = 0;
}

void FirFilter::Save(State& out) const {
    out.values.Resize(i32(m_tapCount));
    // The first half is enough, as the second repeats it. Values stay in storage order, so the
    // position must be kept with them.
    if (m_tapCount)
        memcpy(out.values.Data(), m_delay.Data(), m_tapCount * sizeof(f32));
    out.position = m_position;
}

void FirFilter::Restore(const State& state) {
    // A state from another length is ignored and the filter stays as it was.
    if (state.values.Count() != i32(m_tapCount) || state.position < 0 || state.position >= i32(m_tapCount ? m_tapCount : 1))
        return;
    for (u32 i = 0; i < m_tapCount; ++i)
        m_delay[i32(i)] = m_delay[i32(i + m_tapCount)] = state.values[i32(i)];
    m_position = state.position;
}

// ---------------------------------------------------------------------------------------
// StereoFir

void StereoFir::SetLength(u32 n) {
    if (n == m_length)
        return;
    m_length = n;
    m_taps.Resize(i32(2 * n));
    for (i32 i = 0; i < m_taps.Count(); ++i)
        m_taps[i] = 0.0f;
    m_delay.Resize(i32(2 * n));
    Reset();
    FindSpans();
}

void StereoFir::SetTaps(const f32* taps, bool keepState) {
    if (m_length)
        memcpy(m_taps.Data(), taps, 2 * m_length * sizeof(f32));
    // Process reads only the spans, so they must be found again when the taps change.
    FindSpans();
    if (!keepState)
        Reset();
}

// Zeros between the outer taps stay in: 0 0 3 0 5 0 gives first 2 and span 3. An all-zero side
// gets span 0, an empty dot product.
void StereoFir::FindSpans() {
    for (i32 side = 0; side < 2; ++side) {
        const f32* t = m_taps.Data() + side * i32(m_length);
        i32 first = 0, last = i32(m_length) - 1;
        while (first <= last && t[first] == 0.0f)
            ++first;
        while (last >= first && t[last] == 0.0f)
            --last;
        m_first[side] = first <= last ? first : 0;
        m_span[side] = first <= last ? last - first + 1 : 0;
    }
}

void StereoFir::Reset() {
    for (i32 i = 0; i < m_delay.Count(); ++i)
        m_delay[i] = 0.0f;
    m_position = 0;
}

void StereoFir::Save(FirFilter::State& out) const {
    out.values.Resize(i32(m_length));
    if (m_length)
        memcpy(out.values.Data(), m_delay.Data(), m_length * sizeof(f32));
    out.position = m_position;
}

void StereoFir::Restore(const FirFilter::State& state) {
    if (state.values.Count() != i32(m_length) || state.position < 0 || state.position >= i32(m_length ? m_length : 1))
        return;
    for (u32 i = 0; i < m_length; ++i)
        m_delay[i32(i)] = m_delay[i32(i + m_length)] = state.values[i32(i)];
    m_position = state.position;
}

// The spans stay valid without a new search, since scaling leaves zero taps at zero.
void StereoFir::Normalize() {
    for (i32 side = 0; side < 2; ++side) {
        f32* t = m_taps.Data() + side * i32(m_length);
        f64 sum = 0;
        for (u32 i = 0; i < m_length; ++i)
            sum += t[i];
        if (fabs(sum) > 1e-307) {
            for (u32 i = 0; i < m_length; ++i)
                t[i] = f32(t[i] / sum);
        }
    }
}
