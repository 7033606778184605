#pragma once

#include "Core/Types.h"

// The GUI's float-to-pixel conversion: halves round away from zero. Values beyond the i32
// range saturate and a NaN gives 0, so a degenerate computation never becomes undefined
// behaviour in the conversion.
inline i32 RoundToPixel(f64 v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return i32(v < 0.0 ? v - 0.5 : v + 0.5);
}
