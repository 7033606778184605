#pragma once

#include "Core/Types.h"

// Random bytes for salts, IVs and padding. Every call seeds a generator of its own from
// freshly gathered entropy (the operating system's random source included; the process
// ends when that source fails) and whitens its output with AES-256 under a built-in key,
// one block alone at a time: draw bytes in few, larger requests.
namespace SecureRandom {

// The built-in whitening key; nothing stored depends on it.
extern const u8 kWhiteningKey[32];

// Writes n random bytes to out; nothing for n <= 0 or a null out.
void GetBytes(u8* out, i32 n);

}  // namespace SecureRandom
