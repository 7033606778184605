#pragma once

#include <stdint.h>

#include "Core/Types.h"

// The pure rules of the WGL loader, free of the system headers so that the Linux suite
// tests them.
namespace WglRules {

// wglGetProcAddress answers some drivers' unknown names with 1, 2, 3 or -1 instead of
// null: none of them is a function.
inline bool IsUsableProc(const void* address) {
    uintptr_t v = reinterpret_cast<uintptr_t>(address);
    return v > 3 && v != ~uintptr_t(0);
}

// The interval handed to the driver: a negative one (adaptive) only with the tear
// extension, else its absolute value.
constexpr i32 SwapIntervalFor(i32 interval, bool tearListed) {
    return interval < 0 && !tearListed ? -interval : interval;
}

// The four multisample formats: 2 and 4 samples without stencil, then with 8 stencil bits.
constexpr i32 kMultisampleFormats = 4;
constexpr i32 MultisampleSamples(i32 index) { return (index & 1) ? 4 : 2; }
constexpr i32 MultisampleStencilBits(i32 index) { return index >= 2 ? 8 : 0; }

}  // namespace WglRules
