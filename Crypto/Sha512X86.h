#pragma once

#include <stddef.h>

#include "Core/Types.h"

// The SHA-512 compression on x86-64 with AVX2 and BMI2: the message schedule of two blocks
// at a time runs in 256-bit registers while the rounds of the two blocks before it run on
// the scalar units, so the schedule costs almost nothing. Results equal the portable
// compression's. The schedule words are message material: they stay in a stack frame that
// is cleared before Compress returns. Elsewhere (32-bit x86 included) Available() is false
// and Compress may not be called.
namespace Sha512X86 {
// x86-64 with AVX2 (enabled by the system), BMI1 and BMI2.
bool Available();
// Compresses blocks (at least 1) whole 128-byte blocks from p into state.
void Compress(u64 state[8], const u8* p, size_t blocks);
}  // namespace Sha512X86
