/*
 * Computes the forward and inverse lapped transforms by reducing each to one DCT-IV that runs in
 * place on half as many values. The constructor derives the rotation, twiddle and reordering
 * tables from the size, and the transforms only read them. Forward folds its input straight into
 * the output buffer, while Inverse works in a member buffer and unfolds from there. Both share the
 * FFT scratch arrays, so one object cannot run two transforms at the same time.
 */
#include "Audio/Mdct.h"

#include <math.h>

Mdct::Mdct(u32 size, f32 forwardScale, f32 inverseScale)
    : m_size(size), m_log2(0), m_forwardScale(forwardScale < 0 ? 1.0f : forwardScale),
      m_inverseScale(inverseScale < 0 ? 2.0f / f32(size) : inverseScale) {
    while ((1u << m_log2) < size)
        ++m_log2;
    const u32 n = size / 2, q = size / 4;
    const f64 pi = 3.14159265358979323846;
    m_preCos.Resize(i32(q));
    m_preSin.Resize(i32(q));
    m_postCos.Resize(i32(q));
    m_postSin.Resize(i32(q));
    for (u32 m = 0; m < q; ++m) {
        f64 a = pi * (4.0 * m + 1.0) / (4.0 * n);
        m_preCos[i32(m)] = f32(cos(a));
        m_preSin[i32(m)] = f32(-sin(a));
        f64 b = pi * f64(m) / f64(n);
        m_postCos[i32(m)] = f32(cos(b));
        m_postSin[i32(m)] = f32(-sin(b));
    }
    m_fftCos.Resize(i32(q / 2 ? q / 2 : 1));
    m_fftSin.Resize(i32(q / 2 ? q / 2 : 1));
    for (u32 k = 0; k < q / 2; ++k) {
        m_fftCos[i32(k)] = f32(cos(2 * pi * k / q));
        m_fftSin[i32(k)] = f32(-sin(2 * pi * k / q));
    }
    u32 bits = m_log2 >= 2 ? m_log2 - 2 : 0;
    m_bitReverse.Resize(i32(q));
    // Mirrors the low bits of each index: size 32 gives q = 8 and 3 bits, so 1 (001) maps to 4
    // (100) and 3 (011) to 6 (110).
    for (u32 i = 0; i < q; ++i) {
        u32 r = 0;
        for (u32 b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        m_bitReverse[i32(i)] = r;
    }
    m_work.Resize(i32(n));
    m_re.Resize(i32(q));
    m_im.Resize(i32(q));
}

void Mdct::SetKwlWindow() {
    m_window.Resize(i32(m_size));
    const f64 pi = 3.14159265358979323846;
    for (u32 i = 0; i < m_size; ++i) {
        f64 s = sin((i + 0.5) * pi / m_size);
        // Half a size later sin² becomes cos², so the squares of those two window values sum to 1,
        // which overlap-adding relies on.
        m_window[i32(i)] = f32(sin(pi / 2 * s * s));
    }
}

void Mdct::Fft(f32* re, f32* im) {
    const u32 q = m_size / 4;
    for (u32 i = 0; i < q; ++i) {
        u32 j = m_bitReverse[i32(i)];
        // Exchanges each pair once; without the test the second visit would undo the swap.
        if (j > i) {
            f32 t = re[i];
            re[i] = re[j];
            re[j] = t;
            t = im[i];
            im[i] = im[j];
            im[j] = t;
        }
    }
    for (u32 len = 2; len <= q; len <<= 1) {
        // One twiddle table serves every stage: with q = 8 and len = 4 the stride is 2, so k = 0,
        // 1 use entries 0 and 2.
        u32 half = len / 2, stride = q / len;
        for (u32 start = 0; start < q; start += len) {
            for (u32 k = 0; k < half; ++k) {
                f32 wr = m_fftCos[i32(k * stride)], wi = m_fftSin[i32(k * stride)];
                u32 a = start + k, b = a + half;
                f32 tr = re[b] * wr - im[b] * wi;
                f32 ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

void Mdct::DctIv(f32* v, f32 scale) {
    const u32 n = m_size / 2, q = m_size / 4;
    f32* re = m_re.Data();
    f32* im = m_im.Data();
    for (u32 m = 0; m < q; ++m) {
        f32 a = v[2 * m], b = v[n - 1 - 2 * m];
        f32 c = m_preCos[i32(m)], s = m_preSin[i32(m)];
        re[m] = a * c - b * s;
        im[m] = a * s + b * c;
    }
    Fft(re, im);
    for (u32 m = 0; m < q; ++m) {
        f32 c = m_postCos[i32(m)], s = m_postSin[i32(m)];
        f32 yr = re[m] * c - im[m] * s;
        f32 yi = re[m] * s + im[m] * c;
        v[2 * m] = yr * scale;
        v[n - 1 - 2 * m] = -yi * scale;
    }
}

void Mdct::Forward(const f32* in, f32* out) {
    const u32 n = m_size / 2, h = n / 2;
    const f32* w = m_window.Count() == i32(m_size) ? m_window.Data() : nullptr;
    auto x = [&](u32 i) { return w ? in[i] * w[i] : in[i]; };
    for (u32 i = 0; i < h; ++i) {
        // For size 16, out[0] = -x(11) - x(12) and out[4] = x(0) - x(7). Output is written while
        // input is still being read, so the two buffers must not overlap.
        out[i] = -x(n + h - 1 - i) - x(n + h + i);
        out[h + i] = x(i) - x(n - 1 - i);
    }
    DctIv(out, m_forwardScale);
}

void Mdct::Inverse(const f32* in, f32* out) {
    const u32 n = m_size / 2, h = n / 2;
    f32* v = m_work.Data();
    // DctIv overwrites its argument, so the copy keeps the caller's coefficients intact.
    for (u32 i = 0; i < n; ++i)
        v[i] = in[i];
    DctIv(v, 2.0f * m_inverseScale);
    // (v2, -v2 reversed, -v1 reversed, -v1) with v1 = v[0, h), v2 = v[h, n).
    for (u32 i = 0; i < h; ++i) {
        out[i] = v[h + i];
        out[h + i] = -v[n - 1 - i];
        out[n + i] = -v[h - 1 - i];
        out[n + h + i] = -v[i];
    }
    if (m_window.Count() == i32(m_size)) {
        for (u32 i = 0; i < m_size; ++i)
            out[i] *= m_window[i32(i)];
    }
}
