#pragma once

#include <string.h>

#include <cmath>
#include <vector>

#include "Core/Types.h"

// Measurements of rendered sound for the audio tests and benchmarks.
namespace SignalMeasures {

// THD+N in dB of a mono sine near freq: the residual after a least-squares fit of a sine,
// a cosine and an offset, the frequency found by golden-section search (a 16.16 step moves
// it slightly). The first and last eighths are left out.
inline f64 ThdN(const std::vector<f32>& y, f64 freq, u32 rate) {
    const size_t skip = y.size() / 8, n = y.size() - 2 * skip;
    auto fit = [&](f64 f, f64* signalPower) {
        f64 ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, ys = 0, yc = 0, y1 = 0;
        for (size_t i = 0; i < n; ++i) {
            f64 t = 2 * M_PI * f * f64(i) / rate, s = std::sin(t), c = std::cos(t), v = y[skip + i];
            ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c, ys += v * s, yc += v * c, y1 += v;
        }
        // Solve the 3 x 3 normal equations by Cramer's rule.
        f64 m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, f64(n)}}, r[3] = {ys, yc, y1};
        auto det = [](f64 a[3][3]) {
            return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                   a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        };
        f64 d = det(m), x[3];
        for (i32 k = 0; k < 3; ++k) {
            f64 t[3][3];
            memcpy(t, m, sizeof t);
            for (i32 row = 0; row < 3; ++row)
                t[row][k] = r[row];
            x[k] = det(t) / d;
        }
        f64 residual = 0, power = 0;
        for (size_t i = 0; i < n; ++i) {
            f64 t = 2 * M_PI * f * f64(i) / rate, s = x[0] * std::sin(t) + x[1] * std::cos(t);
            f64 e = y[skip + i] - s - x[2];
            residual += e * e;
            power += s * s;
        }
        if (signalPower)
            *signalPower = power;
        return residual;
    };
    f64 lo = freq * 0.999, hi = freq * 1.001;
    const f64 g = (std::sqrt(5.0) - 1) / 2;
    for (i32 i = 0; i < 60; ++i) {
        f64 a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        if (fit(a, nullptr) < fit(b, nullptr))
            hi = b;
        else
            lo = a;
    }
    f64 power = 0, residual = fit((lo + hi) / 2, &power);
    return 10 * std::log10(residual / power);
}

}  // namespace SignalMeasures
