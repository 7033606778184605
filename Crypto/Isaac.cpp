/*
 * Expands a seed held in the results array into the ISAAC memory and hands out 256 words per
 * generation. RandInit folds the seed into the memory through Mix and runs Generate, which
 * overwrites the seed with the first results. Next draws from the top index down and calls
 * Generate once the count is 0. Seed feeds an entropy digest into that path, spread to 256 words
 * by SeedFromDigest. The results array is thus both input and output: a seed must be in place
 * before RandInit(true) and is gone after it.
 */
#include "Crypto/Isaac.h"

#include <string.h>

#include "Crypto/Aes.h"
#include "Crypto/DigestFraming.h"
#include "Crypto/Entropy.h"

const u8 Isaac::kSeedKey[32] = {
    0x3b, 0x9e, 0x71, 0xc4, 0x05, 0xd8, 0x6a, 0x2f, 0x93, 0x17, 0xe2, 0x4c, 0xb6, 0x58, 0x0d, 0xa1,
    0x7e, 0xc9, 0x34, 0x62, 0xf0, 0x8b, 0x1d, 0x55, 0xaf, 0x26, 0xd3, 0x99, 0x40, 0xec, 0x12, 0x87,
};

const u8 Isaac::kSeedCounter[16] = {
    0xf1, 0xff, 0xff, 0xff, 0x5a, 0x0c, 0xe7, 0x93, 0x28, 0xb4, 0x61, 0x1f, 0xcd, 0x46, 0x8e, 0x3a,
};

Isaac::~Isaac() { DigestFraming::Wipe(this, sizeof(*this)); }

void Isaac::Mix(u32 w[8]) {
    u32 a = w[0], b = w[1], c = w[2], d = w[3], e = w[4], f = w[5], g = w[6], h = w[7];
    a ^= b << 11; d += a; b += c;
    b ^= c >> 2;  e += b; c += d;
    c ^= d << 8;  f += c; d += e;
    d ^= e >> 16; g += d; e += f;
    e ^= f << 10; h += e; f += g;
    f ^= g >> 4;  a += f; g += h;
    g ^= h << 8;  b += g; h += a;
    h ^= a >> 9;  c += h; a += b;
    w[0] = a; w[1] = b; w[2] = c; w[3] = d; w[4] = e; w[5] = f; w[6] = g; w[7] = h;
}

void Isaac::Generate() {
    u32* mm = m_memory;
    u32* r = m_results;
    u32 a = m_a;
    u32 b = m_b + ++m_c;
    // Step i reads memory half a table away; the four shifts repeat by i modulo 4.
    auto step = [&](u32 mixed, i32 i) {
        u32 x = mm[i];
        // The mask wraps the index, so kSize must stay a power of two. For i = 200 the word is
        // (200 + 128) & 255 = 72, already renewed in this pass, so the order of i shapes the
        // output.
        a = mixed + mm[(i + kSize / 2) & (kSize - 1)];
        u32 y = mm[(x >> 2) & (kSize - 1)] + a + b;
        mm[i] = y;
        b = mm[(y >> 10) & (kSize - 1)] + x;
        r[i] = b;
    };
    for (i32 i = 0; i < kSize; i += 4) {
        step(a ^ (a << 13), i);
        step(a ^ (a >> 6), i + 1);
        step(a ^ (a << 2), i + 2);
        step(a ^ (a >> 16), i + 3);
    }
    m_a = a;
    m_b = b;
}

void Isaac::RandInit(bool useSeed) {
    m_a = m_b = m_c = 0;
    u32 w[8];
    for (u32& v : w)
        v = 0x9e3779b9u;  // the golden ratio
    for (int i = 0; i < 4; ++i)
        Mix(w);
    for (i32 i = 0; i < kSize; i += 8) {
        if (useSeed)
            for (int k = 0; k < 8; ++k)
                w[k] += m_results[i + k];
        Mix(w);
        memcpy(m_memory + i, w, sizeof(w));
    }
    if (useSeed) {
        // A second pass spreads every seed word over the whole memory.
        for (i32 i = 0; i < kSize; i += 8) {
            for (int k = 0; k < 8; ++k)
                w[k] += m_memory[i + k];
            Mix(w);
            memcpy(m_memory + i, w, sizeof(w));
        }
    }
    DigestFraming::Wipe(w, sizeof(w));
    Generate();
    m_count = kSize;
}

void Isaac::Init() {
    memset(m_results, 0, sizeof(m_results));
    memset(m_memory, 0, sizeof(m_memory));
    RandInit(true);
}

u32 Isaac::Next() {
    if (m_count > 0)
        return m_results[--m_count];
    // The new batch gives up its top word at once, which leaves 255 to draw.
    Generate();
    m_count = kSize - 1;
    return m_results[kSize - 1];
}

void Isaac::Seed() {
    u8 digest[kDigestSize];
    Entropy::HashRecord(digest);
    SeedFromDigest(digest);
    DigestFraming::Wipe(digest, sizeof(digest));
}

void Isaac::SeedFromDigest(const u8 digest[kDigestSize]) {
    u32 words[16];
    memcpy(words, digest, sizeof(words));
    Aes* aes = new Aes;
    aes->Init(256);
    aes->SetKey(kSeedKey);
    // Digest word 0 lands at 0, 16 and so on up to 240; the keystream below breaks up this
    // repetition.
    for (i32 i = 0; i < kSize; ++i) {
        m_memory[i] = 0;
        m_results[i] = words[i & 15];
    }
    DigestFraming::Wipe(words, sizeof(words));

    u8 counter[16];
    memcpy(counter, kSeedCounter, sizeof(counter));
    u32 low;
    memcpy(&low, counter, 4);
    u8 keystream[16];
    for (i32 k = 0; k < kSize / 4; ++k) {
        // Only the first word counts: a wrap past 0xffffffff does not carry into the other 12
        // bytes.
        ++low;
        memcpy(counter, &low, 4);
        aes->RestoreBlock(counter);
        aes->EncryptState();
        aes->SaveBlock(keystream);
        for (int j = 0; j < 4; ++j) {
            u32 v;
            memcpy(&v, keystream + 4 * j, 4);
            m_results[4 * k + j] ^= v;
        }
    }
    DigestFraming::Wipe(keystream, sizeof(keystream));

    // Overwritten before it goes back to the heap.
    static const u8 kZero[32] = {};
    aes->SetBlock(kZero);
    aes->SetKey(kZero);
    delete aes;

    RandInit(true);
    // Replaces the first batch undrawn. RandInit has set the count to 256, so Next starts at index
    // 255 of this second batch.
    Generate();
}
