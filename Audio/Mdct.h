#pragma once

#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

// The modified discrete cosine transform of size M (a power of two, at least 8): M
// windowed inputs give M/2 coefficients X[k] = fs Σ w[n] x[n] cos(2π/M (n + 1/2 + M/4)(k + 1/2)),
// and the inverse gives y[n] = 2 is w[n] Σ X[k] cos(...). With a window meeting the
// Princen-Bradley condition and fs x is = 2/M, overlap-adding the halves of consecutive
// inverses restores the input (Kwl: 4/M and 0.5, or 1 and 2/M). A negative forward scale means 1, a negative inverse scale
// 2/M; without a window w is 1.
//
// Both directions fold into a DCT-IV of size M/2, computed through a complex FFT of size
// M/4 between two rotations.
class Mdct : public RefCounted {
public:
    Mdct(u32 size, f32 forwardScale, f32 inverseScale);

    // The Kwl window: w[i] = sin(π/2 sin²((i + 1/2) π / M)).
    void SetKwlWindow();

    // in: M floats; out: M/2 floats.
    void Forward(const f32* in, f32* out);
    // in: M/2 floats; out: M floats.
    void Inverse(const f32* in, f32* out);

    u32 GetSize() const { return m_size; }
    f32 GetForwardScale() const { return m_forwardScale; }
    f32 GetInverseScale() const { return m_inverseScale; }

private:
    // In place on work (M/2 floats), scaled by scale.
    void DctIv(f32* work, f32 scale);
    void Fft(f32* re, f32* im);

    u32 m_size;
    u32 m_log2;
    f32 m_forwardScale;
    f32 m_inverseScale;
    Array<f32> m_window;
    // Rotations before and after the FFT, FFT twiddles, bit-reversal table.
    Array<f32> m_preCos, m_preSin, m_postCos, m_postSin, m_fftCos, m_fftSin;
    Array<u32> m_bitReverse;
    Array<f32> m_work, m_re, m_im;
};
