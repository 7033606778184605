#pragma once

#include "Core/Types.h"

// The stack wipe that follows every piece of sensitive work (key derivation, save, open,
// storing the password). One wipe runs the process-wide junk generator 16,000 times, stores
// the low byte of each result into a 16,000-byte area of its own stack frame, one byte at a
// time, and adds the 32-bit Hash::Data of the area to the check value. The frame reaches
// as deep as the frames of the work that ran before it at the same depth, so their spills
// of key and text bytes are overwritten; the check value depends on every byte written,
// so the stores cannot be dropped as dead, and the application entry logs it at exit.
//
// The generator state and the check value are globals under a spin lock: a recovery copy
// wipes on its own thread.
namespace StackWipe {

constexpr i32 kAreaBytes = 16000;

// The junk generator's state {x, y}: a built-in constant until Seed, then advanced by
// every wipe and never reset.
u64* JunkState();
// The sum (mod 2^32) of the hashes of every wipe so far; 0 before the first.
u32 CheckValue();
// Start-up: mixes fresh entropy into the junk state, then derives the AES state mask
// from it (which advances it). No AES context may be keyed at that moment.
void Seed();

}  // namespace StackWipe

// One stack wipe (above).
void WipeStackArea();
