#pragma once

#include "Core/Array.h"
#include "Core/Types.h"

// Σ a[i] b[i] over n floats, eight at a time, then the remainder.
f32 DotProduct(const f32* a, const f32* b, i32 n);

// A mono FIR filter with a windowed-sinc design. The delay line holds every input twice
// (2n floats), so each window of n inputs is contiguous. Process returns the dot product
// of the taps with the last n inputs, the oldest meeting tap 0; the input itself joins
// the window only for the next call (one sample of delay).
//
// Design: n = round(4 rate / cutoff) made odd (1 for a cutoff of 0), capped at kMaxTaps;
// the low-pass taps are 2r sinc(2r (i - (n-1)/2)) times a three-term cosine window
// (r = cutoff / rate), normalised to a sum of 1; the high-pass is the spectral inverse of
// that low-pass (a unit impulse at the centre minus it).
class FirFilter {
public:
    // Bounds the design's cost at extreme ratios (a 768 kHz input decimated to a few Hz).
    static constexpr u32 kMaxTaps = 8191;

    struct State {
        Array<f32> values;
        i32 position = 0;
    };

    FirFilter() = default;
    FirFilter(u32 rate, u32 cutoff, bool highPass) : m_rate(rate), m_cutoff(cutoff), m_highPass(highPass) {
        Design();
    }

    void SetSampleRate(u32 rate) {
        m_rate = rate;
        Design();
    }
    void SetCutoff(u32 cutoff) {
        m_cutoff = cutoff;
        Design();
    }
    void SetLowPass() {
        m_highPass = false;
        Design();
    }
    void SetHighPass() {
        m_highPass = true;
        Design();
    }
    // Resizes the taps (zeros) and the delay line (cleared) when the count changes.
    void SetTapCount(u32 n);
    // Copies n taps; the delay line is cleared unless keepState.
    void SetTaps(const f32* taps, u32 n, bool keepState);
    void Design();
    // Divides every tap by their sum (in double) when its magnitude exceeds 1e-307.
    void Normalize();
    void Reset();
    void Save(State& out) const;
    void Restore(const State& state);

    // 0 before any design or taps.
    f32 Process(f32 x) {
        if (TS_UNLIKELY(m_tapCount == 0))
            return 0.0f;
        f32* window = m_delay.Data() + m_position;
        f32 y = DotProduct(m_taps.Data(), window, i32(m_tapCount));
        window[0] = x;
        window[m_tapCount] = x;
        if (++m_position == i32(m_tapCount))
            m_position = 0;
        return y;
    }

    u32 GetTapCount() const { return m_tapCount; }
    const f32* GetTaps() const { return m_taps.Data(); }

private:
    Array<f32> m_taps;
    Array<f32> m_delay;
    i32 m_position = 0;
    u32 m_tapCount = 0;
    u32 m_rate = 0;
    u32 m_cutoff = 0;
    bool m_highPass = false;
};

// Filters one mono input with a left and a right tap set (n each). Leading and trailing
// zero taps of each side are skipped; a side whose taps are all zero outputs 0.
class StereoFir {
public:
    struct Output {
        f32 left;
        f32 right;
    };

    // n taps per side; taps zero, delay line cleared (only when n changes).
    void SetLength(u32 n);
    // 2n floats: left n, then right n. The delay line is cleared unless keepState.
    void SetTaps(const f32* taps, bool keepState);
    void Reset();
    void Save(FirFilter::State& out) const;
    void Restore(const FirFilter::State& state);
    // Scales each side to a sum of 1 (a side summing to 0 stays).
    void Normalize();

    Output Process(f32 x) {
        Output out = {0.0f, 0.0f};
        if (TS_UNLIKELY(m_length == 0))
            return out;
        const f32* window = m_delay.Data() + m_position;
        out.left = DotProduct(m_taps.Data() + m_first[0], window + m_first[0], m_span[0]);
        out.right = DotProduct(m_taps.Data() + m_length + m_first[1], window + m_first[1], m_span[1]);
        m_delay[m_position] = x;
        m_delay[m_position + i32(m_length)] = x;
        if (++m_position == i32(m_length))
            m_position = 0;
        return out;
    }

    u32 GetLength() const { return m_length; }

private:
    void FindSpans();

    Array<f32> m_taps;
    Array<f32> m_delay;
    i32 m_position = 0;
    u32 m_length = 0;
    i32 m_first[2] = {0, 0};
    i32 m_span[2] = {0, 0};
};
