#pragma once

#include <string.h>

#include "Core/Types.h"

// Clears memory that held text or key material. The stores are kept even where the
// memory dies right after (a stack buffer before its function returns, an object in its
// destructor), which is where a compiler would otherwise drop them as dead.
TS_FORCEINLINE void WipeMemory(void* p, size_t n) {
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Clears kBytes of the stack below the caller's frame, where the functions it called
// kept their frames: the register spills of a function that handled secrets can only be
// reached this way once it has returned.
template <size_t kBytes>
TS_NOINLINE void WipeStackBelow() {
    u8 area[kBytes];
    WipeMemory(area, kBytes);
}

// The bytes of a buffer of size bytes that vsnprintf wrote when it returned n: the text
// and its NUL, or the whole buffer when it failed or cut the text.
TS_FORCEINLINE size_t FormattedBytes(int n, size_t size) { return n < 0 || size_t(n) >= size ? size : size_t(n) + 1; }
