#include "Tessaro/StackWipe.h"

#include "Core/Hash.h"
#include "Core/Locks.h"
#include "Crypto/Aes.h"
#include "Crypto/Entropy.h"
#include "Crypto/JunkGenerator.h"

namespace {

// Built-in start value; nothing stored depends on it.
u64 g_junkState[2] = {0xbd2de3d7b8f6180aull, 0x2b3613aa2a23327bull};
u32 g_checkValue = 0;
SpinLock g_lock;

}  // namespace

u64* StackWipe::JunkState() { return g_junkState; }

u32 StackWipe::CheckValue() {
    g_lock.Lock();
    u32 value = g_checkValue;
    g_lock.Unlock();
    return value;
}

void StackWipe::Seed() {
    Entropy::MakeSeed(g_junkState);
    Aes::SetMask(g_junkState);
}

TS_NOINLINE void WipeStackArea() {
    u8 area[StackWipe::kAreaBytes];
    // Held across the area's writing: each wipe continues the sequence the last one left.
    g_lock.Lock();
    u64 state[2] = {g_junkState[0], g_junkState[1]};
    // Byte stores through a volatile pointer: the area is written exactly as described,
    // whatever the optimiser thinks of a buffer that dies at return.
    volatile u8* out = area;
    for (i32 i = 0; i < StackWipe::kAreaBytes; ++i)
        out[i] = u8(JunkGenerator::Step(state));
    g_junkState[0] = state[0];
    g_junkState[1] = state[1];
    g_checkValue += Hash::Data(area, sizeof(area));
    g_lock.Unlock();
}
