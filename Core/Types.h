#pragma once

#include <cstddef>
#include <cstdint>

using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;
using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
// An integer as wide as a pointer.
using uptr = uintptr_t;
using f32 = float;
using f64 = double;

// printf-style checking of a function's format (argument f) and first variadic argument
// (a; 0 for a va_list). The Windows build formats with the C99-conforming printf of its C
// library (__USE_MINGW_ANSI_STDIO), so the same formats hold on both systems.
#if defined(__MINGW32__)
#define TS_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define TS_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

#define TS_FORCEINLINE inline __attribute__((always_inline))
#define TS_NOINLINE __attribute__((noinline))
#define TS_LIKELY(x) __builtin_expect(!!(x), 1)
#define TS_UNLIKELY(x) __builtin_expect(!!(x), 0)
