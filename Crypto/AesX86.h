#pragma once

#include "Core/Types.h"

// The AES rounds on the processor's AES instructions (x86 and x86-64), over the masked
// schedules that Aes keeps: each routine unmasks the round keys into a local copy and
// clears the stack that held it (and any block spilled beside it) before returning. The
// instructions take the same time whatever the key and data, unlike table lookups. On
// other processors Available() is false and nothing else may be called.
namespace AesX86 {
// The processor has the AES instructions (CPUID leaf 1, ECX bit 25) and SSE2.
bool Available();

// SubWord of the key expansion (the S-box on each byte of w).
u32 SubWord(u32 w);
// InvMixColumns of four schedule words (one round key), for the decryption schedule.
void InvMixColumns(const u32 in[4], u32 out[4]);

// rounds is 10, 12 or 14; enc and dec hold rounds + 1 masked round keys, mask the four
// mask words. Each block is transformed alone.
void Encrypt(const u32* enc, const u32 mask[4], i32 rounds, u8* blocks, i64 count);
void Decrypt(const u32* enc, const u32* dec, const u32 mask[4], i32 rounds, u8* blocks, i64 count);
// Chained-block mode: chain holds the IV (or the previous ciphertext block) before and the
// last ciphertext block after.
void EncryptChain(const u32* enc, const u32 mask[4], i32 rounds, u8 chain[16], u8* blocks, i64 count);
void DecryptChain(const u32* enc, const u32* dec, const u32 mask[4], i32 rounds, u8 chain[16], u8* blocks,
                  i64 count);
// Counter mode: each block is XORed with the encryption of counter, which then grows by one
// as a 128-bit big-endian number; counter holds the next value after.
void ApplyCounterKeystream(const u32* enc, const u32 mask[4], i32 rounds, u8 counter[16], u8* blocks, i64 count);
}  // namespace AesX86
