/*
 * Encrypts and decrypts 16-byte AES blocks with 128, 192 or 256-bit keys, singly, chained or as a
 * counter keystream. SetKeySize selects a schedule in the object, SetKey expands the key into it,
 * and the block operations hand it to AesX86 or to the table code, as s_hardware says. Stored
 * round keys are XORed with the process-wide s_mask, so the mask must not change while a context
 * holds a key; s_keyedContexts counts those contexts. The block operations do not build the tables
 * themselves, so SetKey has to come first.
 */
#include "Crypto/Aes.h"

#include "Core/Core.h"

#include <string.h>

#include "Core/Assert.h"
#include "Core/Locks.h"
#include "Core/RefCounted.h"
#include "Core/Wipe.h"
#include "Crypto/AesX86.h"
#include "Crypto/JunkGenerator.h"

namespace {

// Built-in start value of the mask; it has no effect on results.
constexpr u32 kInitialMask[4] = {0xa3c59e17u, 0x6d2b7f40u, 0xe8154bd2u, 0x39f0a66cu};

alignas(64) u32 s_te[4][256];
alignas(64) u32 s_td[4][256];
alignas(64) u8 s_sbox[256];
alignas(64) u8 s_invSbox[256];
u8 s_mul9[256];
u8 s_mul11[256];
u8 s_mul13[256];
u8 s_mul14[256];
u8 s_roundConstant[16];
u32 s_mask[4] = {kInitialMask[0], kInitialMask[1], kInitialMask[2], kInitialMask[3]};

// Set with release order after the tables and s_hardware are filled, so a thread that reads 1 with
// acquire order may read them without the lock.
u32 s_tablesReady = 0;
SpinLock s_tablesLock;
u32 s_keyedContexts = 0;
// 1 while the block operations run on the processor's AES instructions.
u32 s_hardware = 0;

TS_FORCEINLINE bool Hardware() { return __atomic_load_n(&s_hardware, __ATOMIC_RELAXED) != 0; }

// Doubles x in AES's byte field: a bit shifted out at the top is folded back as 0x1b, so 0x80
// gives 0x1b.
TS_FORCEINLINE u8 XTime(u8 x) { return (u8)((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Multiplies by shift and add: a doubles at each step and is XORed in where b has a bit.
// GfMul(0x80, 3) is 0x80 ^ 0x1b = 0x9b.
u8 GfMul(u8 a, u8 b) {
    u8 r = 0;
    for (; b; b >>= 1, a = XTime(a))
        if (b & 1)
            r ^= a;
    return r;
}

TS_FORCEINLINE u8 Rotl8(u8 x, int n) { return (u8)((x << n) | (x >> (8 - n))); }
TS_FORCEINLINE u32 Rotl32(u32 x, int n) { return (x << n) | (x >> (32 - n)); }
TS_FORCEINLINE u8 Affine(u8 b) { return (u8)(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63); }

// memcpy allows any alignment. The first byte lands in the low byte on a little-endian processor,
// which the tables and shifts here assume.
TS_FORCEINLINE u32 Load32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}
TS_FORCEINLINE void Store32(u8* p, u32 v) { memcpy(p, &v, 4); }

void FillTables() {
    // Powers of the generator 3 give the multiplicative inverses.
    u8 exp[255];
    u8 log[256] = {};
    u8 x = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = (u8)i;
        x ^= XTime(x);
    }
    for (int i = 0; i < 256; ++i) {
        // The inverse of 3^n is 3^(255-n). The modulo handles 1, whose logarithm 0 would give
        // index 255, one past the end of exp; 0 has no inverse and maps to 0.
        u8 inverse = i ? exp[(255 - log[i]) % 255] : 0;
        u8 s = Affine(inverse);
        s_sbox[i] = s;
        s_invSbox[s] = (u8)i;
    }
    s_roundConstant[0] = 0x8d;
    s_roundConstant[1] = 0x01;
    for (int i = 2; i < 16; ++i)
        s_roundConstant[i] = XTime(s_roundConstant[i - 1]);
    for (int i = 0; i < 256; ++i) {
        s_mul9[i] = GfMul((u8)i, 9);
        s_mul11[i] = GfMul((u8)i, 11);
        s_mul13[i] = GfMul((u8)i, 13);
        s_mul14[i] = GfMul((u8)i, 14);
    }
    // Little-endian columns, row 0 in the low byte; table k is table 0 rotated by k bytes.
    for (int i = 0; i < 256; ++i) {
        u8 s = s_sbox[i];
        u8 s2 = XTime(s);
        // For i = 0, s is 0x63 and s2 is 0xc6, so te is 0xa56363c6 and s_te[1][0] becomes
        // 0x6363c6a5.
        u32 te = (u32)s2 | ((u32)s << 8) | ((u32)s << 16) | ((u32)(s2 ^ s) << 24);
        u8 v = s_invSbox[i];
        u32 td = (u32)s_mul14[v] | ((u32)s_mul9[v] << 8) | ((u32)s_mul13[v] << 16) | ((u32)s_mul11[v] << 24);
        for (int k = 0; k < 4; ++k) {
            // Rotl32 by 0 would shift a 32-bit value by 32, which is undefined, so table 0 is
            // stored as it is.
            s_te[k][i] = k ? Rotl32(te, 8 * k) : te;
            s_td[k][i] = k ? Rotl32(td, 8 * k) : td;
        }
    }
}

void EnsureTables() {
    if (TS_LIKELY(__atomic_load_n(&s_tablesReady, __ATOMIC_ACQUIRE)))
        return;
    s_tablesLock.Lock();
    if (!__atomic_load_n(&s_tablesReady, __ATOMIC_RELAXED)) {
        FillTables();
        __atomic_store_n(&s_hardware, AesX86::Available() ? 1u : 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&s_tablesReady, 1u, __ATOMIC_RELEASE);
    }
    s_tablesLock.Unlock();
}

void ChangeMask(const u32 mask[4]) {
    // A keyed context would silently produce wrong results from here on.
    TS_ASSERT(__atomic_load_n(&s_keyedContexts, __ATOMIC_SEQ_CST) == 0);
    for (int i = 0; i < 4; ++i)
        s_mask[i] = mask[i];
}

// Applies the decryption column mix to one word. The factors 14, 11, 13 and 9 XOR to 1, so a
// column of four equal bytes comes out unchanged.
TS_FORCEINLINE u32 InvMixColumn(u32 w) {
    u8 b0 = (u8)w, b1 = (u8)(w >> 8), b2 = (u8)(w >> 16), b3 = (u8)(w >> 24);
    u8 r0 = s_mul14[b0] ^ s_mul11[b1] ^ s_mul13[b2] ^ s_mul9[b3];
    u8 r1 = s_mul9[b0] ^ s_mul14[b1] ^ s_mul11[b2] ^ s_mul13[b3];
    u8 r2 = s_mul13[b0] ^ s_mul9[b1] ^ s_mul14[b2] ^ s_mul11[b3];
    u8 r3 = s_mul11[b0] ^ s_mul13[b1] ^ s_mul9[b2] ^ s_mul14[b3];
    return (u32)r0 | ((u32)r1 << 8) | ((u32)r2 << 16) | ((u32)r3 << 24);
}

TS_FORCEINLINE u32 SubWord(u32 w) {
    return (u32)s_sbox[w & 255] | ((u32)s_sbox[(w >> 8) & 255] << 8) | ((u32)s_sbox[(w >> 16) & 255] << 16) |
           ((u32)s_sbox[w >> 24] << 24);
}

// kWords is four per round key: 44, 52 or 60 for 10, 12 or 14 rounds plus the initial key. The key
// argument is the context's own copy and is erased at the end.
template <i32 kKeyWords, i32 kWords>
void ExpandKey(u8* key, u32* enc, u32* dec) {
    u32 w[kWords];
    for (int i = 0; i < kKeyWords; ++i)
        w[i] = Load32(key + 4 * i);
    // With the instructions, no table is indexed by key bytes.
    const bool hardware = Hardware();
    for (int i = kKeyWords; i < kWords; ++i) {
        u32 t = w[i - 1];
        if (i % kKeyWords == 0) {
            // Rotating left by 24 moves the low byte to the top, 0x04030201 to 0x01040302, which
            // is the key schedule's one-byte turn for little-endian words.
            t = Rotl32(t, 24);
            t = (hardware ? AesX86::SubWord(t) : SubWord(t)) ^ s_roundConstant[i / kKeyWords];
        } else if (kKeyWords == 8 && i % 8 == 4) {
            // 256-bit keys alone substitute once more halfway through each group of eight words,
            // without rotation or constant.
            t = hardware ? AesX86::SubWord(t) : SubWord(t);
        }
        w[i] = w[i - kKeyWords] ^ t;
    }
    u32 mixed[4];
    // Decryption keys get the inverse column mix in advance because the td tables mix the state
    // before the key is XORed in. Table decryption reads dec for the inner rounds only.
    for (int i = 0; i < kWords; i += 4) {
        if (hardware) {
            AesX86::InvMixColumns(w + i, mixed);
        } else {
            for (int k = 0; k < 4; ++k)
                mixed[k] = InvMixColumn(w[i + k]);
        }
        for (int k = 0; k < 4; ++k) {
            enc[i + k] = w[i + k] ^ s_mask[k];
            dec[i + k] = mixed[k] ^ s_mask[k];
        }
    }
    WipeMemory(mixed, sizeof(mixed));
    WipeMemory(key, 4 * kKeyWords);
    WipeMemory(w, sizeof(w));
}

template <i32 kRounds>
TS_FORCEINLINE void EncryptWords(const u32* rk, u8* block) {
    const u32 m0 = s_mask[0], m1 = s_mask[1], m2 = s_mask[2], m3 = s_mask[3];
    const u32(*te)[256] = s_te;
    u32 s0 = Load32(block) ^ rk[0] ^ m0;
    u32 s1 = Load32(block + 4) ^ rk[1] ^ m1;
    u32 s2 = Load32(block + 8) ^ rk[2] ^ m2;
    u32 s3 = Load32(block + 12) ^ rk[3] ^ m3;
#pragma GCC unroll 14
    for (int r = 1; r < kRounds; ++r) {
        rk += 4;
        // Row r comes from the column r places to the right, wrapping round, which is AES's row
        // shift. The results wait in t0 to t3 because each needs all four old columns.
        u32 t0 = te[0][s0 & 255] ^ te[1][(s1 >> 8) & 255] ^ te[2][(s2 >> 16) & 255] ^ te[3][s3 >> 24] ^ rk[0] ^ m0;
        u32 t1 = te[0][s1 & 255] ^ te[1][(s2 >> 8) & 255] ^ te[2][(s3 >> 16) & 255] ^ te[3][s0 >> 24] ^ rk[1] ^ m1;
        u32 t2 = te[0][s2 & 255] ^ te[1][(s3 >> 8) & 255] ^ te[2][(s0 >> 16) & 255] ^ te[3][s1 >> 24] ^ rk[2] ^ m2;
        u32 t3 = te[0][s3 & 255] ^ te[1][(s0 >> 8) & 255] ^ te[2][(s1 >> 16) & 255] ^ te[3][s2 >> 24] ^ rk[3] ^ m3;
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The final round has no column mix, so it uses the plain S-box in place of the te tables.
    const u8* sb = s_sbox;
    Store32(block, ((u32)sb[s0 & 255] | ((u32)sb[(s1 >> 8) & 255] << 8) | ((u32)sb[(s2 >> 16) & 255] << 16) |
                    ((u32)sb[s3 >> 24] << 24)) ^ rk[0] ^ m0);
    Store32(block + 4, ((u32)sb[s1 & 255] | ((u32)sb[(s2 >> 8) & 255] << 8) | ((u32)sb[(s3 >> 16) & 255] << 16) |
                        ((u32)sb[s0 >> 24] << 24)) ^ rk[1] ^ m1);
    Store32(block + 8, ((u32)sb[s2 & 255] | ((u32)sb[(s3 >> 8) & 255] << 8) | ((u32)sb[(s0 >> 16) & 255] << 16) |
                        ((u32)sb[s1 >> 24] << 24)) ^ rk[2] ^ m2);
    Store32(block + 12, ((u32)sb[s3 & 255] | ((u32)sb[(s0 >> 8) & 255] << 8) | ((u32)sb[(s1 >> 16) & 255] << 16) |
                         ((u32)sb[s2 >> 24] << 24)) ^ rk[3] ^ m3);
}

// The equivalent inverse cipher: decryption keys of rounds Nr-1 .. 1 between the last and
// the first encryption key.
template <i32 kRounds>
TS_FORCEINLINE void DecryptWords(const u32* enc, const u32* dec, u8* block) {
    const u32 m0 = s_mask[0], m1 = s_mask[1], m2 = s_mask[2], m3 = s_mask[3];
    const u32(*td)[256] = s_td;
    // With 10 rounds this is enc[40..43]; the loop then reads dec from [36..39] down to [4..7],
    // and the final round uses enc[0..3].
    const u32* rk = enc + 4 * kRounds;
    u32 s0 = Load32(block) ^ rk[0] ^ m0;
    u32 s1 = Load32(block + 4) ^ rk[1] ^ m1;
    u32 s2 = Load32(block + 8) ^ rk[2] ^ m2;
    u32 s3 = Load32(block + 12) ^ rk[3] ^ m3;
    rk = dec + 4 * kRounds;
#pragma GCC unroll 14
    for (int r = kRounds - 1; r > 0; --r) {
        rk -= 4;
        // The row shift runs the other way here: row r comes from the column r places to the left.
        u32 t0 = td[0][s0 & 255] ^ td[1][(s3 >> 8) & 255] ^ td[2][(s2 >> 16) & 255] ^ td[3][s1 >> 24] ^ rk[0] ^ m0;
        u32 t1 = td[0][s1 & 255] ^ td[1][(s0 >> 8) & 255] ^ td[2][(s3 >> 16) & 255] ^ td[3][s2 >> 24] ^ rk[1] ^ m1;
        u32 t2 = td[0][s2 & 255] ^ td[1][(s1 >> 8) & 255] ^ td[2][(s0 >> 16) & 255] ^ td[3][s3 >> 24] ^ rk[2] ^ m2;
        u32 t3 = td[0][s3 & 255] ^ td[1][(s2 >> 8) & 255] ^ td[2][(s1 >> 16) & 255] ^ td[3][s0 >> 24] ^ rk[3] ^ m3;
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const u8* ib = s_invSbox;
    Store32(block, ((u32)ib[s0 & 255] | ((u32)ib[(s3 >> 8) & 255] << 8) | ((u32)ib[(s2 >> 16) & 255] << 16) |
                    ((u32)ib[s1 >> 24] << 24)) ^ enc[0] ^ m0);
    Store32(block + 4, ((u32)ib[s1 & 255] | ((u32)ib[(s0 >> 8) & 255] << 8) | ((u32)ib[(s3 >> 16) & 255] << 16) |
                        ((u32)ib[s2 >> 24] << 24)) ^ enc[1] ^ m1);
    Store32(block + 8, ((u32)ib[s2 & 255] | ((u32)ib[(s1 >> 8) & 255] << 8) | ((u32)ib[(s0 >> 16) & 255] << 16) |
                        ((u32)ib[s3 >> 24] << 24)) ^ enc[2] ^ m2);
    Store32(block + 12, ((u32)ib[s3 & 255] | ((u32)ib[(s2 >> 8) & 255] << 8) | ((u32)ib[(s1 >> 16) & 255] << 16) |
                         ((u32)ib[s0 >> 24] << 24)) ^ enc[3] ^ m3);
}

}  // namespace

Aes::Aes(const Aes& other) { *this = other; }

Aes& Aes::operator=(const Aes& other) {
    if (this == &other)
        return *this;
    // The count moves only when this object's keyed state changes. The masked schedules can be
    // copied as they are, because one mask serves the whole process.
    if (other.m_keyed && !m_keyed)
        AtomicIncrement(&s_keyedContexts);
    else if (!other.m_keyed && m_keyed)
        AtomicDecrement(&s_keyedContexts);
    m_aes128 = other.m_aes128;
    m_aes192 = other.m_aes192;
    m_aes256 = other.m_aes256;
    m_sizeClass = other.m_sizeClass;
    m_keyed = other.m_keyed;
    return *this;
}

Aes::~Aes() { Wipe(); }

void Aes::Clear() { Wipe(); }

// Clearing m_keyed keeps a second call, such as the destructor after Clear, from lowering the
// count again. The object is back at 128 bits afterwards.
void Aes::Wipe() {
    if (m_keyed)
        AtomicDecrement(&s_keyedContexts);
    WipeMemory(&m_aes128, sizeof(m_aes128));
    WipeMemory(&m_aes192, sizeof(m_aes192));
    WipeMemory(&m_aes256, sizeof(m_aes256));
    m_sizeClass = 0;
    m_keyed = 0;
}

namespace {
void AesTablesUp(const char*) { Aes::BuildTables(); }
// Core start-up builds the tables in their place.
struct CoreStep {
    CoreStep() { Core::InstallStep(Core::kStepAesTables, &AesTablesUp, nullptr); }
} s_coreStep;
}  // namespace

// Puts the built-in mask back if SetMask replaced it. The comparison keeps a repeated call away
// from ChangeMask's assertion when the mask is unchanged and contexts hold keys.
void Aes::BuildTables() {
    EnsureTables();
    if (memcmp(s_mask, kInitialMask, sizeof(s_mask)) != 0)
        ChangeMask(kInitialMask);
}

void Aes::SetMask(u64 generatorState[2]) {
    u32 mask[4];
    // The first four steps give the mask, the low 32 bits of each. The other four still advance
    // the caller's generator state, so leaving them out would change what it yields next.
    for (int i = 0; i < 8; ++i) {
        u64 r = JunkGenerator::Step(generatorState);
        if (i < 4)
            mask[i] = (u32)r;
    }
    ChangeMask(mask);
}

u32 Aes::KeyedContextCount() { return __atomic_load_n(&s_keyedContexts, __ATOMIC_SEQ_CST); }

u8 Aes::SBoxValue(u8 x) {
    // x^254 is the inverse of x (and maps 0 to 0).
    u8 inverse = 1, base = x;
    // Square and multiply: 254 is binary 11111110, so the seven powers from x^2 to x^128 are
    // multiplied together. This reads no table, so it works before EnsureTables has run.
    for (int e = 254; e; e >>= 1, base = GfMul(base, base))
        if (e & 1)
            inverse = GfMul(inverse, base);
    return Affine(inverse);
}

u8 Aes::RoundConstant(u8 i) {
    if (i == 0)
        return 0x8d;
    u8 r = 1;
    for (int k = 1; k < i; ++k)
        r = XTime(r);
    return r;
}

void Aes::Init(i32 keyBits) {
    m_sizeClass = 0;
    SetKeySize(keyBits);
}

// Selects the schedule and block in use but fills neither, so SetKey has to follow before blocks
// are processed. An unsupported size changes nothing.
bool Aes::SetKeySize(i32 keyBits) {
    switch (keyBits) {
    case 128:
        m_sizeClass = 0;
        return true;
    case 192:
        m_sizeClass = 1;
        return true;
    case 256:
        m_sizeClass = 2;
        return true;
    default:
        return false;
    }
}

// Reads 16, 24 or 32 bytes from key according to the current size, so the size must be chosen
// first.
void Aes::SetKey(const u8* key) {
    TS_ASSERT(key);
    EnsureTables();
    switch (m_sizeClass) {
    case 1:
        memcpy(m_aes192.key, key, sizeof(m_aes192.key));
        ExpandKey<6, 52>(m_aes192.key, m_aes192.enc, m_aes192.dec);
        break;
    case 2:
        memcpy(m_aes256.key, key, sizeof(m_aes256.key));
        ExpandKey<8, 60>(m_aes256.key, m_aes256.enc, m_aes256.dec);
        break;
    default:
        memcpy(m_aes128.key, key, sizeof(m_aes128.key));
        ExpandKey<4, 44>(m_aes128.key, m_aes128.enc, m_aes128.dec);
        break;
    }
    if (!m_keyed) {
        m_keyed = 1;
        AtomicIncrement(&s_keyedContexts);
    }
}

u8* Aes::Block() {
    switch (m_sizeClass) {
    case 1:
        return m_aes192.block;
    case 2:
        return m_aes256.block;
    default:
        return m_aes128.block;
    }
}

const u8* Aes::Block() const { return const_cast<Aes*>(this)->Block(); }

void Aes::SetBlock(const u8 in[16]) { memcpy(Block(), in, 16); }

void Aes::XorBlock(const u8 in[16]) {
    u8* b = Block();
    for (int i = 0; i < 16; i += 4)
        Store32(b + i, Load32(b + i) ^ Load32(in + i));
}

void Aes::GetBlock(u8 out[16]) const { memcpy(out, Block(), 16); }

Aes::Schedule Aes::Current() {
    switch (m_sizeClass) {
    case 1:
        return {m_aes192.enc, m_aes192.dec, m_aes192.block, 12};
    case 2:
        return {m_aes256.enc, m_aes256.dec, m_aes256.block, 14};
    default:
        return {m_aes128.enc, m_aes128.dec, m_aes128.block, 10};
    }
}

namespace {

void TableEncrypt(const u32* enc, i32 rounds, u8* block) {
    switch (rounds) {
    case 12:
        EncryptWords<12>(enc, block);
        break;
    case 14:
        EncryptWords<14>(enc, block);
        break;
    default:
        EncryptWords<10>(enc, block);
        break;
    }
}

void TableDecrypt(const u32* enc, const u32* dec, i32 rounds, u8* block) {
    switch (rounds) {
    case 12:
        DecryptWords<12>(enc, dec, block);
        break;
    case 14:
        DecryptWords<14>(enc, dec, block);
        break;
    default:
        DecryptWords<10>(enc, dec, block);
        break;
    }
}

void XorInto(u8* dst, const u8* src) {
    for (int i = 0; i < 16; i += 4)
        Store32(dst + i, Load32(dst + i) ^ Load32(src + i));
}

// The table operations run in functions of their own, and their callers clear the stack
// they used: the compiler keeps unmasked round keys (the stored word XOR the mask) and the
// state between rounds there.
constexpr size_t kTableFrameBytes = 1024;

TS_NOINLINE void TableEncryptBlocks(const u32* enc, i32 rounds, u8* blocks, i64 count) {
    for (; count > 0; --count, blocks += 16)
        TableEncrypt(enc, rounds, blocks);
}

TS_NOINLINE void TableDecryptBlocks(const u32* enc, const u32* dec, i32 rounds, u8* blocks, i64 count) {
    for (; count > 0; --count, blocks += 16)
        TableDecrypt(enc, dec, rounds, blocks);
}

// Cipher block chaining: the plaintext is XORed with the previous ciphertext, and chain is left
// holding the last ciphertext so that a later call carries on from there.
TS_NOINLINE void TableEncryptChain(const u32* enc, i32 rounds, u8 chain[16], u8* blocks, i64 count) {
    for (; count > 0; --count, blocks += 16) {
        XorInto(blocks, chain);
        TableEncrypt(enc, rounds, blocks);
        memcpy(chain, blocks, 16);
    }
}

TS_NOINLINE void TableDecryptChain(const u32* enc, const u32* dec, i32 rounds, u8 chain[16], u8* blocks, i64 count) {
    u8 cipher[16];
    for (; count > 0; --count, blocks += 16) {
        // Decryption is in place, so the ciphertext is saved first: it is the chain value for the
        // next block.
        memcpy(cipher, blocks, 16);
        TableDecrypt(enc, dec, rounds, blocks);
        XorInto(blocks, chain);
        memcpy(chain, cipher, 16);
    }
}

TS_NOINLINE void TableCounter(const u32* enc, i32 rounds, u8 counter[16], u8* blocks, i64 count) {
    u8 stream[16];
    for (; count > 0; --count, blocks += 16) {
        memcpy(stream, counter, 16);
        TableEncrypt(enc, rounds, stream);
        XorInto(blocks, stream);
        // Adds 1 to the counter as a big-endian number: a byte that wraps to 0 carries into the
        // one before it, so 00 ff becomes 01 00. A counter of all ff becomes 0.
        for (i32 i = 15; i >= 0 && ++counter[i] == 0; --i) {
        }
    }
}

}  // namespace

bool Aes::ProcessorInstructionsAvailable() { return AesX86::Available(); }

bool Aes::UsesProcessorInstructions() {
    EnsureTables();
    return Hardware();
}

bool Aes::UseProcessorInstructions(bool on) {
    // Has to run first: a table build that came later would overwrite the choice made here.
    EnsureTables();
    bool was = Hardware();
    __atomic_store_n(&s_hardware, on && AesX86::Available() ? 1u : 0u, __ATOMIC_RELAXED);
    return was;
}

void Aes::EncryptState() { EncryptBlocks(Current().block, 1); }

void Aes::DecryptState() { DecryptBlocks(Current().block, 1); }

void Aes::EncryptBlocks(u8* blocks, i64 count) {
    Schedule s = Current();
    if (Hardware()) {
        AesX86::Encrypt(s.enc, s_mask, s.rounds, blocks, count);
        return;
    }
    TableEncryptBlocks(s.enc, s.rounds, blocks, count);
    WipeStackBelow<kTableFrameBytes>();
}

void Aes::DecryptBlocks(u8* blocks, i64 count) {
    Schedule s = Current();
    if (Hardware()) {
        AesX86::Decrypt(s.enc, s.dec, s_mask, s.rounds, blocks, count);
        return;
    }
    TableDecryptBlocks(s.enc, s.dec, s.rounds, blocks, count);
    WipeStackBelow<kTableFrameBytes>();
}

// The chain value is the context's block: set it with SetBlock before the first call. It carries
// over between calls, so a long message can be passed in pieces.
void Aes::EncryptChain(u8* blocks, i64 count) {
    Schedule s = Current();
    if (Hardware()) {
        AesX86::EncryptChain(s.enc, s_mask, s.rounds, s.block, blocks, count);
        return;
    }
    TableEncryptChain(s.enc, s.rounds, s.block, blocks, count);
    WipeStackBelow<kTableFrameBytes>();
}

void Aes::DecryptChain(u8* blocks, i64 count) {
    Schedule s = Current();
    if (Hardware()) {
        AesX86::DecryptChain(s.enc, s.dec, s_mask, s.rounds, s.block, blocks, count);
        return;
    }
    TableDecryptChain(s.enc, s.dec, s.rounds, s.block, blocks, count);
    WipeStackBelow<kTableFrameBytes>();
}

// The context's block serves as the counter, so load the starting value with SetBlock. The same
// call from the same start restores the data; count is in whole 16-byte blocks.
void Aes::ApplyCounterKeystream(u8* blocks, i64 count) {
    Schedule s = Current();
    if (Hardware()) {
        AesX86::ApplyCounterKeystream(s.enc, s_mask, s.rounds, s.block, blocks, count);
        return;
    }
    TableCounter(s.enc, s.rounds, s.block, blocks, count);
    WipeStackBelow<kTableFrameBytes>();
}

// Works on the caller's 16 bytes and leaves the context's block, and so a running chain or
// counter, as it was.
void Aes::EncryptBlock(u8 block[16]) { EncryptBlocks(block, 1); }

void Aes::DecryptBlock(u8 block[16]) { DecryptBlocks(block, 1); }
