#pragma once

#include "Geom/Real.h"

// An angle in degrees, with the two wrappings into a canonical range. NaN stays NaN.
namespace Geom {

struct Angle {
    float angle;

    // The congruent value in [0, 360).
    static float Wrap360(float degrees);
    // The congruent value in [-180, 180).
    static float Wrap180(float degrees);

    bool Read(Stream& s) { return Detail::ReadScalars(s, &angle, 1); }
    bool Write(Stream& s) const { return Detail::WriteScalars(s, &angle, 1); }
};

}  // namespace Geom
