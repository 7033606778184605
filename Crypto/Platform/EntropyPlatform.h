#pragma once

#include "Core/Types.h"

// The system's share of the entropy record; the bodies live in Platform/<OS>/Entropy<OS>.cpp.
namespace EntropyPlatform {
// Fills size bytes from the operating system's generator; false when it cannot.
bool SystemRandom(u8* out, u64 size);
u32 ProcessId();
}  // namespace EntropyPlatform
