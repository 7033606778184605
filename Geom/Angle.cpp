/*
 * Wraps degrees by trying the value itself, then one turn nearer, and calls fmodf just for what is
 * left.
 */
#include "Geom/Angle.h"

#include <math.h>

namespace Geom {

float Angle::Wrap360(float a) {
    if (a >= 0.0f && a < 360.0f)
        return a;
    a = a < 0.0f ? a + 360.0f : a - 360.0f;
    if (a >= 0.0f && a < 360.0f)
        return a;
    // Also reached by -1e-9, which rounds to 360 above and becomes 0 here.
    float r = fmodf(a, 360.0f);
    if (r < 0.0f)
        r += 360.0f;
    return r;
}

float Angle::Wrap180(float a) {
    if (a >= -180.0f && a < 180.0f)
        return a;
    a = a < -180.0f ? a + 360.0f : a - 360.0f;
    if (a >= -180.0f && a < 180.0f)
        return a;
    float r = fmodf(a, 360.0f);
    if (r >= 180.0f)
        r -= 360.0f;
    else if (r < -180.0f)
        r += 360.0f;
    return r;
}

}  // namespace Geom
