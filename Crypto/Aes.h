#pragma once

#include "Core/Types.h"

// AES (FIPS-197) block cipher for 128-, 192- and 256-bit keys, one 16-byte working block at
// a time. Callers build chained-block and counter mode from the block operations, the
// working block carrying the chaining value or counter; runs of blocks in either mode have
// bulk operations of their own, with the same results.
//
// The rounds run on the processor's AES instructions where it has them (detected once, at
// table set-up), and on lookup tables elsewhere; both give identical results, and the
// instructions take the same time whatever the key and data.
//
// Every stored round key is kept XORed with a process-wide 16-byte state mask, so no
// context holds the plain key schedule, and every operation clears the stack memory its
// rounds used (unmasked round keys, keystream and block state lie there). Changing the
// mask changes how every existing schedule is read, so SetMask asserts that no keyed
// context is alive.
class Aes {
public:
    Aes() = default;
    Aes(const Aes& other);
    Aes& operator=(const Aes& other);
    ~Aes();

    // Builds the lookup tables and resets the mask to its built-in value. Core start-up
    // calls it; SetKey builds the tables itself when it has not run yet.
    static void BuildTables();
    // Advances the caller's 16-byte junk generator state by eight steps (written back) and
    // takes the low 32 bits of the first four results as the new mask words.
    static void SetMask(u64 generatorState[2]);
    // Contexts keyed and not yet destroyed.
    static u32 KeyedContextCount();
    // One S-box entry and one round constant computed without the tables (0 gives 0x8d).
    static u8 SBoxValue(u8 x);
    static u8 RoundConstant(u8 i);
    // Whether the processor has the AES instructions, and whether they are in use. Turning
    // them off selects the tables (tests compare the two); turning them on where the
    // processor lacks them keeps the tables. Returns the previous setting.
    static bool ProcessorInstructionsAvailable();
    static bool UsesProcessorInstructions();
    static bool UseProcessorInstructions(bool on);

    // 128, 192 or 256; anything else selects 128 bits.
    void Init(i32 keyBits);
    // As Init, but an unsupported size returns false and keeps the current one.
    bool SetKeySize(i32 keyBits);
    // Wipes the whole context (round keys, key copy, working block) and selects 128 bits;
    // it must be keyed again before use. The destructor wipes it the same way.
    void Clear();

    // Expands 16, 24 or 32 key bytes (by the key size) into both masked schedules; the
    // key copy is cleared right after.
    void SetKey(const u8* key);

    void SetBlock(const u8 in[16]);
    void RestoreBlock(const u8 in[16]) { SetBlock(in); }
    void XorBlock(const u8 in[16]);
    void GetBlock(u8 out[16]) const;
    void SaveBlock(u8 out[16]) const { GetBlock(out); }

    // In place on the working block, with the selected key size.
    void EncryptState();
    void DecryptState();
    // Load, transform and write back over the caller's bytes.
    void EncryptBlock(u8 block[16]);
    void DecryptBlock(u8 block[16]);

    // count whole 16-byte blocks in place, each transformed alone (counter blocks, say);
    // the working block is not touched.
    void EncryptBlocks(u8* blocks, i64 count);
    void DecryptBlocks(u8* blocks, i64 count);
    // Chained-block mode over count whole blocks in place. The working block holds the IV
    // (or the previous ciphertext block) before, and the last ciphertext block after, so a
    // long run can be done in pieces.
    void EncryptChain(u8* blocks, i64 count);
    void DecryptChain(u8* blocks, i64 count);
    // Counter mode over count whole blocks in place (it encrypts and decrypts alike): each
    // block is XORed with the encryption of the working block, which then grows by one as a
    // 128-bit big-endian number, wrapping at 2^128. The working block holds the counter
    // before and the next one after, so a long run can be done in pieces.
    void ApplyCounterKeystream(u8* blocks, i64 count);

private:
    template <i32 kKeyBytes, i32 kWords>
    struct KeyContext {
        u8 block[16] = {};
        u8 key[kKeyBytes] = {};
        u32 enc[kWords] = {};  // schedule word i XOR mask word (i mod 4)
        u32 dec[kWords] = {};  // InvMixColumns of schedule word i XOR mask word (i mod 4)
    };

    struct Schedule {
        u32* enc;
        u32* dec;
        u8* block;
        i32 rounds;
    };
    Schedule Current();
    u8* Block();
    const u8* Block() const;
    void Wipe();

    KeyContext<16, 44> m_aes128;
    KeyContext<24, 52> m_aes192;
    KeyContext<32, 60> m_aes256;
    u32 m_sizeClass = 0;  // 0: 128-bit key, 1: 192-bit, 2: 256-bit
    u32 m_keyed = 0;      // counted in KeyedContextCount
};
