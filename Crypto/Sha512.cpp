/*
 * Computes SHA-512 either through the shared DigestFraming templates, for streamed messages, or
 * directly on one block that the caller has padded. In the streamed path Init, Update and Final
 * work on the record's state words and count, and Compress sends each run of blocks to the vector
 * or the portable rounds. The choice hangs on one flag shared by the whole process, which can
 * change between two calls for the same message, so both paths must leave the same state.
 * PadOneBlock followed by DigestOneBlock needs no record.
 */
#include "Crypto/Sha512.h"

#include "Core/String.h"
#include "Crypto/DigestFraming.h"
#include "Crypto/Sha512Round.h"
#include "Crypto/Sha512X86.h"

using namespace DigestFraming;
using namespace Sha512Round;

namespace {

constexpr u64 kInit[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

// One round; the caller rotates the roles of the eight working variables.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, k, w)                          \
    do {                                                                   \
        u64 t1 = h + BigSigma1(e) + (g ^ (e & (f ^ g))) + (k) + (w);       \
        d += t1;                                                           \
        h = t1 + BigSigma0(a) + ((a & b) | (c & (a | b)));                 \
    } while (0)

// Does rounds i to i + 7, after which the eight variables have their first roles back.
#define SHA512_EIGHT(i, w0, w1, w2, w3, w4, w5, w6, w7)                 \
    SHA512_ROUND(a, b, c, d, e, f, g, h, kConstants[(i) + 0], w0);      \
    SHA512_ROUND(h, a, b, c, d, e, f, g, kConstants[(i) + 1], w1);      \
    SHA512_ROUND(g, h, a, b, c, d, e, f, kConstants[(i) + 2], w2);      \
    SHA512_ROUND(f, g, h, a, b, c, d, e, kConstants[(i) + 3], w3);      \
    SHA512_ROUND(e, f, g, h, a, b, c, d, kConstants[(i) + 4], w4);      \
    SHA512_ROUND(d, e, f, g, h, a, b, c, kConstants[(i) + 5], w5);      \
    SHA512_ROUND(c, d, e, f, g, h, a, b, kConstants[(i) + 6], w6);      \
    SHA512_ROUND(b, c, d, e, f, g, h, a, kConstants[(i) + 7], w7)

// Message schedule step for the sixteen-word window.
#define SHA512_NEXT(j) \
    (w[j] += SmallSigma1(w[((j) + 14) & 15]) + w[((j) + 9) & 15] + SmallSigma0(w[((j) + 1) & 15]))

// Runs 16 rounds on the block's own words, then four passes of 16 on the window renewed in place,
// 80 in all. The renewing steps must run in rising slot order, since each reads slots changed
// before it.
void CompressPortable(u64* state, const u8* p, size_t blocks) {
    u64 a = state[0], b = state[1], c = state[2], d = state[3];
    u64 e = state[4], f = state[5], g = state[6], h = state[7];
    // The schedule holds (words derived from) the message: cleared before returning.
    u64 w[16];
    for (; blocks; --blocks, p += 128) {
        for (int j = 0; j < 16; ++j)
            w[j] = LoadBe64(p + 8 * j);
        SHA512_EIGHT(0, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        SHA512_EIGHT(8, w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]);
        for (int i = 16; i < 80; i += 16) {
            SHA512_EIGHT(i, SHA512_NEXT(0), SHA512_NEXT(1), SHA512_NEXT(2), SHA512_NEXT(3),
                         SHA512_NEXT(4), SHA512_NEXT(5), SHA512_NEXT(6), SHA512_NEXT(7));
            SHA512_EIGHT(i + 8, SHA512_NEXT(8), SHA512_NEXT(9), SHA512_NEXT(10), SHA512_NEXT(11),
                         SHA512_NEXT(12), SHA512_NEXT(13), SHA512_NEXT(14), SHA512_NEXT(15));
        }
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
    }
    Wipe(w, sizeof(w));
}

#undef SHA512_NEXT
#undef SHA512_EIGHT
#undef SHA512_ROUND

// 1 while runs of two blocks or more go to the vector units, 0 while everything stays
// portable, 2 until the processor has been asked.
u32 s_vector = 2;

// The first call replaces the 2 with the processor's answer, and later calls only load it. Relaxed
// order is enough because no other data is published through the flag.
TS_FORCEINLINE bool UseVector() {
    u32 v = __atomic_load_n(&s_vector, __ATOMIC_RELAXED);
    if (TS_UNLIKELY(v == 2)) {
        v = Sha512X86::Available() ? 1 : 0;
        __atomic_store_n(&s_vector, v, __ATOMIC_RELAXED);
    }
    return v != 0;
}

// A single block (a short message, the final block) is quicker on the portable rounds: the
// vector path schedules two blocks ahead of their rounds.
void Compress(u64* state, const u8* p, size_t blocks) {
    // The length is tested first, so single blocks never query the processor: a run of 128 bytes
    // stays portable, one of 256 may use the vector units.
    if (blocks >= 2 && UseVector())
        Sha512X86::Compress(state, p, blocks);
    else
        CompressPortable(state, p, blocks);
}

}  // namespace

bool Sha512::ProcessorInstructionsAvailable() { return Sha512X86::Available(); }

bool Sha512::UsesProcessorInstructions() { return UseVector(); }

bool Sha512::UseProcessorInstructions(bool on) {
    // Read through UseVector so that an undecided 2 is settled first and the caller gets a real
    // previous setting to restore. The result does not tell whether the request took effect: with
    // on set but no processor support, 0 is stored.
    const bool was = UseVector();
    __atomic_store_n(&s_vector, on && Sha512X86::Available() ? 1u : 0u, __ATOMIC_RELAXED);
    return was;
}

void Sha512::Init() {
    for (int i = 0; i < 8; ++i)
        m_h[i] = kInit[i];
    m_count = 0;
}

bool Sha512::Update(const void* data, i32 length) {
    return DigestFraming::Update<kBlockSize, u64, Compress>(m_h, &m_count, data, length);
}

// Pads in place: block must be a 128-byte buffer whose first length bytes are already the message.
// A refused call leaves it untouched.
bool Sha512::PadOneBlock(u8* block, i32 length) {
    if (!block || length < 0 || length > kOneBlockBytes)
        return false;
    block[length] = 0x80;
    // Clears up to the 8-byte bit count at the end. For length 3 that is 128 - 8 - 3 - 1 = 116
    // bytes, 4 to 119, and the count stored is 24; at length 119 nothing is left to clear.
    memset(block + length + 1, 0, size_t(kBlockSize - 8 - length - 1));
    StoreBe64(block + kBlockSize - 8, u64(length) * 8);
    return true;
}

// Takes a block already padded, as PadOneBlock leaves it, and writes 64 bytes to digest. Neither
// pointer is checked. With a single block it goes straight to the portable rounds and skips the
// flag.
void Sha512::DigestOneBlock(const u8* block, u8* digest) {
    u64 state[8];
    for (int i = 0; i < 8; ++i)
        state[i] = kInit[i];
    CompressPortable(state, block, 1);
    for (int i = 0; i < 8; ++i)
        StoreBe64(digest + 8 * i, state[i]);
}

bool Sha512::Final() { return DigestFraming::Final<kBlockSize, u64, Compress>(m_h, &m_count); }

// Writes 64 bytes from the state as it stands, so the message must be finished first.
bool Sha512::GetDigest(u8* out) const {
    if (!out)
        return false;
    for (int i = 0; i < 8; ++i)
        StoreBe64(out + 8 * i, m_h[i]);
    return true;
}

bool Sha512::GetHexDigest(char* out) const { return HexDigest(*this, out); }

String Sha512::ToHexString() const { return HexString(*this); }
