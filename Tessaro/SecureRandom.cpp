/*
 * Fills a buffer with random bytes: a newly seeded Isaac generator supplies 16-byte blocks, and
 * AES-256 under the built-in key encrypts each one before it is copied out.
 */
#include "Tessaro/SecureRandom.h"

#include "Core/Wipe.h"
#include "Crypto/Aes.h"
#include "Crypto/Isaac.h"

const u8 SecureRandom::kWhiteningKey[32] = {
    0x75, 0xb4, 0xb4, 0xda, 0x34, 0x04, 0x09, 0xe2, 0x70, 0xec, 0x3d, 0x79, 0xbb, 0x34, 0xbd, 0x42,
    0x9a, 0x25, 0xfa, 0x8d, 0x33, 0xf7, 0x25, 0x75, 0x80, 0xd8, 0xcc, 0x3d, 0xc6, 0xda, 0xd5, 0x49,
};

void SecureRandom::GetBytes(u8* out, i32 n) {
    if (n <= 0 || !out)
        return;
    Isaac isaac;
    isaac.Init();
    isaac.Seed();
    Aes aes;
    aes.Init(256);
    aes.SetKey(kWhiteningKey);
    u8 block[16];
    while (n > 0) {
        for (i32 i = 0; i < 16; ++i)
            block[i] = u8(isaac.Next());
        aes.EncryptBlock(block);
        // The last block may be used in part: n = 20 takes 16 bytes, then 4.
        i32 take = n < 16 ? n : 16;
        for (i32 i = 0; i < take; ++i)
            out[i] = block[i];
        out += take;
        n -= take;
    }
    WipeMemory(block, sizeof(block));
}
