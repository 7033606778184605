// The Windows bodies of the system entropy: the system's preferred generator.
#include <windows.h>

#include <bcrypt.h>

#include "Crypto/Platform/EntropyPlatform.h"

bool EntropyPlatform::SystemRandom(u8* out, u64 size) {
    // The generator takes at most a ULONG per call.
    while (size > 0) {
        ULONG n = size > 0x10000000u ? 0x10000000u : ULONG(size);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        out += n;
        size -= n;
    }
    return true;
}

u32 EntropyPlatform::ProcessId() { return u32(GetCurrentProcessId()); }
