/*
 * Tests the AES context against published examples and OpenSSL's EVP ciphers, for single blocks,
 * ECB, CBC and counter mode with the three key sizes. The comparison tests run once for each path
 * that Implementations returns, with a UseInstructions object selecting the path for its scope.
 * The mask is shared by all contexts and may change only while none is keyed, so UseMask runs
 * before a context is created, and contexts live in inner scopes that end before the next change.
 * Other tests search the context's raw bytes and the stack for key material, and follow the count
 * of keyed contexts.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Crypto/Aes.h"
#include "tests/Crypto/CryptoTestData.h"
#include "tests/Crypto/InstructionPaths.h"
#include "tests/MemoryScan.h"

namespace {

using Bytes = std::vector<u8>;

// Reads two digits at a time, so "2b7e" gives 0x2b, 0x7e. An odd last digit is dropped: the loop
// ends when the second character is the terminator.
Bytes FromHex(const char* s) {
    Bytes v;
    for (; s[0] && s[1]; s += 2)
        v.push_back((u8)std::stoi(std::string(s, 2), nullptr, 16));
    return v;
}

using CryptoTestData::RandomBytes;

struct KeySize {
    i32 bits;
    // Pointers to OpenSSL's getter functions, called when a test needs the cipher.
    const EVP_CIPHER* (*ecb)();
    const EVP_CIPHER* (*cbc)();
    const EVP_CIPHER* (*ctr)();
};
const KeySize kKeySizes[] = {
    {128, EVP_aes_128_ecb, EVP_aes_128_cbc, EVP_aes_128_ctr},
    {192, EVP_aes_192_ecb, EVP_aes_192_cbc, EVP_aes_192_ctr},
    {256, EVP_aes_256_ecb, EVP_aes_256_cbc, EVP_aes_256_ctr},
};

// The reference result. ECB callers pass a null iv because that mode has none.
Bytes Library(const EVP_CIPHER* cipher, const Bytes& key, const u8* iv, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
    // Without this, OpenSSL would append a padding block and the output would be 16 bytes longer
    // than what the context produces. In exchange, ECB and CBC input must be whole blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size()), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize((size_t)(n + tail));
    return out;
}

using CryptoTestData::JunkStep;

// Selects the built-in mask (masked == false) or a mask drawn from a fixed state.
void UseMask(bool masked) {
    if (masked) {
        // A fresh local copy, because SetMask advances the state it is given; a shared one would
        // yield another mask at each call.
        u64 state[2] = {0x0123456789abcdefull, 0xfedcba9876543210ull};
        Aes::SetMask(state);
    } else {
        Aes::BuildTables();
    }
}

// The lookup tables always, and the processor's instructions where it has them.
std::vector<bool> Implementations() { return InstructionPaths<Aes>(); }
using UseInstructions = UseInstructionPath<Aes>;

TEST(Aes, InstructionsAreUsedWhereTheProcessorHasThem) {
    // The processor flags listed by the system are a second source, independent of the class's own
    // detection. The second check also demands that available instructions are in use by default.
    const bool listed = CpuinfoListsFlags({"aes"});
    EXPECT_EQ(Aes::ProcessorInstructionsAvailable(), listed);
    EXPECT_EQ(Aes::UsesProcessorInstructions(), listed);
}

TEST(Aes, PublishedExamplesWithEitherMask) {
    for (bool instructions : Implementations()) {
        UseInstructions use(instructions);
        SCOPED_TRACE(instructions ? "instructions" : "tables");
        struct Case {
            i32 bits;
            const char* key;
            const char* cipher;
        };
        const Case cases[] = {
            {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
            {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
            {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
             "8ea2b7ca516745bfeafc49904b496089"},
        };
        const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
        // The mask changes how tables and keys are stored, never the ciphertext, so both passes
        // expect the same results.
        for (bool masked : {false, true}) {
            UseMask(masked);
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.bits << " bits, masked " << masked);
                Aes aes;
                aes.Init(c.bits);
                // The temporary key bytes are gone after this statement, so SetKey must have taken
                // all it needs by the time it returns.
                aes.SetKey(FromHex(c.key).data());
                Bytes block = plain;
                aes.EncryptBlock(block.data());  // in place
                EXPECT_EQ(block, FromHex(c.cipher));
                aes.DecryptBlock(block.data());
                EXPECT_EQ(block, plain);
            }
        }
    }
}

TEST(Aes, RandomKeysAndBlocksMatchLibraryWithEitherMask) {
    for (bool instructions : Implementations()) {
        UseInstructions use(instructions);
        SCOPED_TRACE(instructions ? "instructions" : "tables");
        // Seeded inside the loop so that both implementations get the same keys and data.
        std::mt19937 rng(7);
        for (bool masked : {false, true}) {
            UseMask(masked);
            for (const KeySize& ks : kKeySizes) {
                for (int round = 0; round < 50; ++round) {
                    Bytes key = RandomBytes((size_t)ks.bits / 8, rng);
                    Bytes plain = RandomBytes(16 * 20, rng);
                    Bytes expected = Library(ks.ecb(), key, nullptr, plain, true);
                    Aes aes;
                    aes.Init(ks.bits);
                    aes.SetKey(key.data());
                    Bytes data = plain;
                    // ECB treats blocks independently, so twenty single-block calls must equal one
                    // library call over the whole buffer.
                    for (size_t i = 0; i < data.size(); i += 16)
                        aes.EncryptBlock(data.data() + i);
                    ASSERT_EQ(data, expected) << ks.bits << " bits, masked " << masked;
                    for (size_t i = 0; i < data.size(); i += 16)
                        aes.DecryptBlock(data.data() + i);
                    ASSERT_EQ(data, plain) << ks.bits << " bits, masked " << masked;
                }
            }
        }
    }
}

TEST(Aes, ChainedBlockModeMatchesLibrary) {
    for (bool instructions : Implementations()) {
        UseInstructions use(instructions);
        SCOPED_TRACE(instructions ? "instructions" : "tables");
        std::mt19937 rng(8);
        for (const KeySize& ks : kKeySizes) {
            for (int round = 0; round < 20; ++round) {
                Bytes key = RandomBytes((size_t)ks.bits / 8, rng);
                Bytes iv = RandomBytes(16, rng);
                // Between 1 and 40 whole blocks, as CBC without padding requires.
                Bytes plain = RandomBytes(16 * (1 + rng() % 40), rng);
                Aes aes;
                aes.Init(ks.bits);
                aes.SetKey(key.data());

                Bytes cipher(plain.size());
                // The working block carries the chain: it starts as the iv, and after each
                // EncryptState it is the ciphertext block that the next plaintext block is XORed
                // into. Setting it again inside the loop would break the chain.
                aes.SetBlock(iv.data());
                for (size_t i = 0; i < plain.size(); i += 16) {
                    aes.XorBlock(plain.data() + i);
                    aes.EncryptState();
                    aes.GetBlock(cipher.data() + i);
                }
                ASSERT_EQ(cipher, Library(ks.cbc(), key, iv.data(), plain, true)) << ks.bits;

                Bytes back(plain.size());
                for (size_t i = 0; i < cipher.size(); i += 16) {
                    aes.SetBlock(cipher.data() + i);
                    aes.DecryptState();
                    // Decryption XORs after the cipher step, with the previous ciphertext block,
                    // or with the iv for the first. That block is still readable because the
                    // output goes to a separate buffer.
                    aes.XorBlock(i ? cipher.data() + i - 16 : iv.data());
                    aes.GetBlock(back.data() + i);
                }
                ASSERT_EQ(back, plain) << ks.bits;
            }
        }
    }
}

TEST(Aes, CounterModeMatchesLibrary) {
    for (bool instructions : Implementations()) {
        UseInstructions use(instructions);
        SCOPED_TRACE(instructions ? "instructions" : "tables");
        std::mt19937 rng(9);
        for (const KeySize& ks : kKeySizes) {
            for (int round = 0; round < 20; ++round) {
                Bytes key = RandomBytes((size_t)ks.bits / 8, rng);
                Bytes counter = RandomBytes(16, rng);
                // With the low eight bytes all 0xff, the very first increment carries into the
                // upper half.
                if (round == 0)
                    std::fill(counter.begin() + 8, counter.end(), 0xff);  // carry across words
                // Copied before the loop advances counter, because the library needs the starting
                // value.
                const Bytes iv = counter;
                // From 0 to 699 bytes, so the last block is often partial and the input can be
                // empty.
                Bytes plain = RandomBytes(rng() % 700, rng);
                Aes aes;
                aes.Init(ks.bits);
                aes.SetKey(key.data());

                Bytes out(plain.size());
                for (size_t i = 0; i < plain.size(); i += 16) {
                    // Loads the counter itself for each block; encrypting it leaves the keystream
                    // in the working block.
                    aes.RestoreBlock(counter.data());
                    aes.EncryptState();
                    size_t n = std::min<size_t>(16, plain.size() - i);
                    if (n == 16) {
                        aes.XorBlock(plain.data() + i);
                        aes.GetBlock(out.data() + i);
                    } else {
                        u8 stream[16];
                        // A short tail takes the keystream out to a buffer and uses just its first
                        // n bytes; a whole-block XOR would read past the end of the plaintext.
                        aes.SaveBlock(stream);
                        for (size_t k = 0; k < n; ++k)
                            out[i + k] = plain[i + k] ^ stream[k];
                    }
                    // Big-endian increment done in the loop condition: it goes one byte to the
                    // left only when the current one wrapped to zero. So 00 ff becomes 01 00,
                    // while 00 05 becomes 00 06 after one step. All 0xff wraps to zero.
                    for (int k = 15; k >= 0 && ++counter[(size_t)k] == 0; --k) {
                    }
                }
                ASSERT_EQ(out, Library(ks.ctr(), key, iv.data(), plain, true)) << ks.bits;
            }
        }
    }
}

// A 128-bit big-endian counter plus n, wrapping.
Bytes CounterPlus(Bytes counter, size_t n) {
    // Adds one at a time with the same carry rule; the parameter is a copy, so the caller's
    // counter stays as it was.
    for (; n > 0; --n)
        for (int k = 15; k >= 0 && ++counter[(size_t)k] == 0; --k) {
        }
    return counter;
}

// Plain FIPS-197 schedule, as bytes, for checking what a context stores.
Bytes PlainSchedule(const Bytes& key) {
    // nk is the key length in 4-byte words, and nk + 7 the number of round keys: 16 bytes give 4
    // and 11, hence 44 words; 32 bytes give 8 and 15, hence 60 words.
    size_t nk = key.size() / 4, words = 4 * (nk + 7);
    Bytes w = key;
    for (size_t i = nk; i < words; ++i) {
        u8 t[4] = {w[4 * i - 4], w[4 * i - 3], w[4 * i - 2], w[4 * i - 1]};
        if (i % nk == 0) {
            // Saved because the loop shifts the bytes left in place and overwrites t[0] before it
            // is needed as the last byte.
            u8 first = t[0];
            for (int k = 0; k < 3; ++k)
                t[k] = Aes::SBoxValue(t[k + 1]);
            t[3] = Aes::SBoxValue(first);
            // i / nk starts at 1 here, so the constant for index 0 is not used by the schedule.
            t[0] ^= Aes::RoundConstant((u8)(i / nk));
        } else if (nk == 8 && i % 8 == 4) {
            for (u8& b : t)
                b = Aes::SBoxValue(b);
        }
        // Each new word is the one nk places back XORed with the changed previous word.
        for (int k = 0; k < 4; ++k)
            w.push_back(w[4 * (i - nk) + k] ^ t[k]);
    }
    return w;
}

// Looks at every byte offset of the object, not just aligned ones, so a key is found wherever it
// might lie in the context.
bool Contains(const Aes& aes, const u8* bytes, size_t n) {
    const u8* raw = reinterpret_cast<const u8*>(&aes);
    return std::search(raw, raw + sizeof(Aes), bytes, bytes + n) != raw + sizeof(Aes);
}

TEST(Aes, ContextHoldsNeitherKeyNorPlainRoundKeys) {
    for (bool instructions : Implementations()) {
        UseInstructions use(instructions);
        SCOPED_TRACE(instructions ? "instructions" : "tables");
        const Bytes key128 = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
        Bytes schedule = PlainSchedule(key128);
        // PlainSchedule borrows the class's own S-box and round constants. Comparing its last
        // round key, bytes 160 to 175, with the known value makes sure that the searches below
        // look for the right bytes; wrong needles would never be found and the test would pass for
        // nothing.
        ASSERT_EQ(Bytes(schedule.begin() + 160, schedule.end()), FromHex("d014f9a8c9ee2589e13f0cc8b6630ca6"));

        std::mt19937 rng(10);
        for (bool masked : {false, true}) {
            UseMask(masked);
            for (const KeySize& ks : kKeySizes) {
                Bytes key = ks.bits == 128 ? key128 : RandomBytes((size_t)ks.bits / 8, rng);
                Aes aes;
                aes.Init(ks.bits);
                aes.SetKey(key.data());
                EXPECT_FALSE(Contains(aes, key.data(), key.size())) << ks.bits;
                schedule = PlainSchedule(key);
                // Each round key is searched for by itself, so one unmasked round key is enough to
                // fail.
                for (size_t r = 0; r < schedule.size(); r += 16)
                    EXPECT_FALSE(Contains(aes, schedule.data() + r, 16)) << ks.bits << " bits, round " << r / 16;
            }
        }
    }
}

// The bulk operations against the library, with block counts on both sides of the lanes
// the instructions keep in flight, and a run split in two pieces.
TEST(Aes, BulkOperationsMatchLibrary) {
    std::mt19937 rng(11);
    for (bool instructions : Implementations()) {
        UseInstructions use(instructions);
        for (const KeySize& ks : kKeySizes) {
            for (size_t blocks : {0, 1, 7, 8, 9, 16, 23, 64}) {
                SCOPED_TRACE(testing::Message() << (instructions ? "instructions " : "tables ") << ks.bits
                                                << " bits, " << blocks << " blocks");
                Bytes key = RandomBytes((size_t)ks.bits / 8, rng);
                Bytes iv = RandomBytes(16, rng);
                Bytes plain = RandomBytes(16 * blocks, rng);
                // Can be 0 or the full count, so an empty first or second piece is tried too.
                size_t split = blocks ? rng() % (blocks + 1) : 0;
                Aes aes;
                aes.Init(ks.bits);
                aes.SetKey(key.data());

                Bytes data = plain;
                aes.EncryptBlocks(data.data(), (i64)blocks);
                EXPECT_EQ(data, Library(ks.ecb(), key, nullptr, plain, true));
                // Besides testing decryption this puts the plaintext back in data, which the chain
                // below encrypts in place.
                aes.DecryptBlocks(data.data(), (i64)blocks);
                EXPECT_EQ(data, plain);

                const Bytes expected = Library(ks.cbc(), key, iv.data(), plain, true);
                // The iv is set once for both pieces. The second call has to go on from the
                // working block that the first one left.
                aes.SetBlock(iv.data());
                aes.EncryptChain(data.data(), (i64)split);
                aes.EncryptChain(data.data() + 16 * split, (i64)(blocks - split));
                EXPECT_EQ(data, expected);
                Bytes last(16);
                aes.GetBlock(last.data());
                // After the run the working block is the last ciphertext block, ready for a
                // further call. With no blocks it must still be the iv.
                EXPECT_EQ(last, blocks ? Bytes(expected.end() - 16, expected.end()) : iv);

                aes.SetBlock(iv.data());
                aes.DecryptChain(data.data(), (i64)split);
                aes.DecryptChain(data.data() + 16 * split, (i64)(blocks - split));
                EXPECT_EQ(data, plain);
                aes.GetBlock(last.data());
                // Decryption also has to leave the last ciphertext block, not plaintext. As it
                // works in place, that block must be kept before it is overwritten.
                EXPECT_EQ(last, blocks ? Bytes(expected.end() - 16, expected.end()) : iv);

                aes.SetBlock(iv.data());
                aes.ApplyCounterKeystream(data.data(), (i64)split);
                aes.ApplyCounterKeystream(data.data() + 16 * split, (i64)(blocks - split));
                EXPECT_EQ(data, Library(ks.ctr(), key, iv.data(), plain, true));
                aes.GetBlock(last.data());
                // The working block ends as the next unused counter, the start plus the number of
                // blocks.
                EXPECT_EQ(last, CounterPlus(iv, blocks));
            }
        }
    }
}

// The counter carries across bytes, words and the middle of the block within a run of
// lanes, and wraps at 2^128.
TEST(Aes, CounterModeCarriesAndWrapsLikeLibrary) {
    // Each start wraps its low part within the 21 blocks of the run. The first has 4 steps left in
    // its low 32 bits, the second 5 in its low 64, so the sixth block is the first to see the
    // carry.
    const char* const starts[] = {
        "000102030405060708090a0bfffffffc",  // past 32 bits
        "0001020304050607fffffffffffffffb",  // past 64 bits, in the middle of eight lanes
        "00010203ffffffffffffffffffffffff",  // on the first block
        "fffffffffffffffffffffffffffffffa",  // to zero
    };
    std::mt19937 rng(14);
    for (bool instructions : Implementations()) {
        UseInstructions use(instructions);
        for (const char* start : starts) {
            SCOPED_TRACE(testing::Message() << (instructions ? "instructions " : "tables ") << start);
            const Bytes key = RandomBytes(32, rng), counter = FromHex(start), plain = RandomBytes(16 * 21, rng);
            Aes aes;
            aes.Init(256);
            aes.SetKey(key.data());
            aes.SetBlock(counter.data());
            Bytes data = plain;
            aes.ApplyCounterKeystream(data.data(), 21);
            EXPECT_EQ(data, Library(EVP_aes_256_ctr(), key, counter.data(), plain, true));
            Bytes next(16);
            aes.GetBlock(next.data());
            // For the last start, 0xfa plus 21 is 271, so the counter wraps to zero and ends at
            // 0x0f.
            EXPECT_EQ(next, CounterPlus(counter, 21));
        }
    }
}

// A context keyed on one implementation works on the other: both store the same schedules,
// and each reads both of them (the decryption schedule too) as the other does.
TEST(Aes, ImplementationsStoreTheSameScheduleAndAgree) {
    if (!Aes::ProcessorInstructionsAvailable())
        GTEST_SKIP() << "the processor has no AES instructions";
    std::mt19937 rng(12);
    for (bool masked : {false, true}) {
        UseMask(masked);
        for (const KeySize& ks : kKeySizes) {
            for (int round = 0; round < 20; ++round) {
                Bytes key = RandomBytes((size_t)ks.bits / 8, rng);
                Bytes iv = RandomBytes(16, rng);
                Bytes plain = RandomBytes(16 * 12, rng);
                Aes keyed[2];
                // keyed[0] gets its key through the tables, keyed[1] through the instructions.
                for (int hw = 0; hw < 2; ++hw) {
                    UseInstructions use(hw == 1);
                    keyed[hw].Init(ks.bits);
                    keyed[hw].SetKey(key.data());
                }
                // Compares the whole objects byte by byte, so any field whose value depended on
                // the path would fail here, not just the round keys.
                ASSERT_EQ(memcmp(&keyed[0], &keyed[1], sizeof(Aes)), 0) << ks.bits;
                Bytes cipher[2], chained[2], counter[2];
                for (int hw = 0; hw < 2; ++hw) {
                    UseInstructions use(hw == 1);
                    // The contexts are crossed on purpose: each path works with the one that the
                    // other path keyed.
                    Aes& aes = keyed[1 - hw];
                    cipher[hw] = plain;
                    aes.EncryptBlocks(cipher[hw].data(), 12);
                    Bytes back = cipher[hw];
                    aes.DecryptBlocks(back.data(), 12);
                    EXPECT_EQ(back, plain) << ks.bits << (hw ? " instructions" : " tables");
                    chained[hw] = plain;
                    aes.SetBlock(iv.data());
                    aes.EncryptChain(chained[hw].data(), 12);
                    back = chained[hw];
                    // EncryptChain left the last ciphertext block in the working block, so the iv
                    // has to be set again before decrypting.
                    aes.SetBlock(iv.data());
                    aes.DecryptChain(back.data(), 12);
                    EXPECT_EQ(back, plain) << ks.bits << (hw ? " instructions" : " tables");
                    counter[hw] = plain;
                    aes.SetBlock(iv.data());
                    aes.ApplyCounterKeystream(counter[hw].data(), 12);
                }
                // Index 0 came from the tables and index 1 from the instructions. The round trips
                // above would miss a mistake that encryption and decryption share; this comparison
                // catches it if the paths differ.
                ASSERT_EQ(cipher[0], cipher[1]) << ks.bits;
                ASSERT_EQ(chained[0], chained[1]) << ks.bits;
                ASSERT_EQ(counter[0], counter[1]) << ks.bits;
            }
        }
    }
}

// InvMixColumns of one round key, column by column: a decryption round key as the
// equivalent inverse cipher uses it.
Bytes InvMixColumns(const u8* roundKey) {
    // Multiplies in the AES field: a is doubled for each bit of b and added by XOR where the bit
    // is set. A doubling that overflows is reduced with 0x1b, so mul(0x80, 2) gives 0x1b.
    auto mul = [](u8 a, u8 b) {
        u8 r = 0;
        for (; b; b >>= 1, a = (u8)((a << 1) ^ ((a & 0x80) ? 0x1b : 0)))
            if (b & 1)
                r ^= a;
        return r;
    };
    Bytes out(16);
    for (int c = 0; c < 16; c += 4) {
        // The four bytes of one column. The factors 14, 11, 13 and 9 stay in order while the
        // starting row moves, which gives the rows of the inverse matrix.
        const u8* x = roundKey + c;
        for (int r = 0; r < 4; ++r)
            out[(size_t)(c + r)] = mul(x[r], 14) ^ mul(x[(r + 1) % 4], 11) ^ mul(x[(r + 2) % 4], 13) ^
                                   mul(x[(r + 3) % 4], 9);
    }
    return out;
}

// Once an operation returns, the stack memory it used holds none of its unmasked round keys
// (encryption keys and the InvMixColumns form of the decryption keys), none of the counter
// keystream and none of the plaintext it read or wrote: the context and the data live on
// the heap, outside the scanned region.
TEST(Aes, OperationsLeaveNoRoundKeysKeystreamOrPlaintextOnTheStack) {
    if (!MemoryScan::kStackScanApplies)
        GTEST_SKIP() << "the address sanitizer keeps frames on a stack of its own";
    constexpr i64 kCount = 19;  // two runs of eight lanes and three blocks alone
    struct Op {
        const char* name;
        // Brings the data and the working block into the form the operation expects. It runs
        // before the scanned call, which executes run alone.
        void (*prepare)(Aes& aes, const Bytes& plain, const Bytes& iv, Bytes& data);
        void (*run)(Aes& aes, const Bytes& key, Bytes& data);
    };
    // The lambdas capture nothing, so that they convert to the plain function pointers above;
    // whatever they need comes in as a parameter, and kCount is a constant.
    const Op ops[] = {
        {"SetKey", [](Aes&, const Bytes&, const Bytes&, Bytes&) {},
         [](Aes& aes, const Bytes& key, Bytes&) { aes.SetKey(key.data()); }},
        {"EncryptBlocks", [](Aes&, const Bytes& plain, const Bytes&, Bytes& data) { data = plain; },
         [](Aes& aes, const Bytes&, Bytes& data) { aes.EncryptBlocks(data.data(), kCount); }},
        {"DecryptBlocks",
         [](Aes& aes, const Bytes& plain, const Bytes&, Bytes& data) {
             // Encrypts first, so that the measured decryption writes the plaintext that is
             // searched for.
             data = plain;
             aes.EncryptBlocks(data.data(), kCount);
         },
         [](Aes& aes, const Bytes&, Bytes& data) { aes.DecryptBlocks(data.data(), kCount); }},
        {"EncryptChain",
         [](Aes& aes, const Bytes& plain, const Bytes& iv, Bytes& data) {
             data = plain;
             aes.SetBlock(iv.data());
         },
         [](Aes& aes, const Bytes&, Bytes& data) { aes.EncryptChain(data.data(), kCount); }},
        {"DecryptChain",
         [](Aes& aes, const Bytes& plain, const Bytes& iv, Bytes& data) {
             data = plain;
             aes.SetBlock(iv.data());
             aes.EncryptChain(data.data(), kCount);
             // The encryption moved the working block on; decryption needs the iv there again.
             aes.SetBlock(iv.data());
         },
         [](Aes& aes, const Bytes&, Bytes& data) { aes.DecryptChain(data.data(), kCount); }},
        {"ApplyCounterKeystream",
         [](Aes& aes, const Bytes& plain, const Bytes& iv, Bytes& data) {
             data = plain;
             aes.SetBlock(iv.data());
         },
         [](Aes& aes, const Bytes&, Bytes& data) { aes.ApplyCounterKeystream(data.data(), kCount); }},
        {"EncryptState",
         [](Aes& aes, const Bytes& plain, const Bytes&, Bytes&) { aes.SetBlock(plain.data()); },
         [](Aes& aes, const Bytes&, Bytes&) { aes.EncryptState(); }},
        {"DecryptState",
         [](Aes& aes, const Bytes& plain, const Bytes&, Bytes&) {
             // Leaves ciphertext in the working block, so DecryptState brings back the known
             // plaintext.
             aes.SetBlock(plain.data());
             aes.EncryptState();
         },
         [](Aes& aes, const Bytes&, Bytes&) { aes.DecryptState(); }},
    };
    std::mt19937 rng(15);
    for (bool instructions : Implementations()) {
        UseInstructions use(instructions);
        for (const KeySize& ks : kKeySizes) {
            const Bytes key = RandomBytes((size_t)ks.bits / 8, rng), iv = RandomBytes(16, rng);
            const Bytes plain = RandomBytes(16 * kCount, rng);
            const Bytes schedule = PlainSchedule(key);
            const size_t roundKeys = schedule.size() / 16;
            // Needles: round keys, decryption round keys, keystream blocks, plaintext blocks.
            Bytes needles = schedule;
            // The first and last round keys are left out because the equivalent inverse cipher
            // uses them unchanged, and they are among the needles already. A 128-bit key has 11
            // round keys and adds 9 mixed ones.
            for (size_t r = 1; r + 1 < roundKeys; ++r) {
                Bytes mixed = InvMixColumns(schedule.data() + 16 * r);
                needles.insert(needles.end(), mixed.begin(), mixed.end());
            }
            // Needles are counted in 16-byte blocks, and these marks tell later which kind was
            // found. For 128 bits the round keys are 0 to 10, the mixed ones 11 to 19, the
            // keystream 20 to 38, and plaintext starts at 39.
            const size_t keystreamAt = needles.size() / 16;
            // Counter mode XORs the keystream into its input, so encrypting zeros returns the
            // keystream itself.
            Bytes keystream = Library(ks.ctr(), key, iv.data(), Bytes(16 * kCount, 0), true);
            needles.insert(needles.end(), keystream.begin(), keystream.end());
            const size_t plainAt = needles.size() / 16;
            needles.insert(needles.end(), plain.begin(), plain.end());

            auto aes = std::make_unique<Aes>();
            aes->Init(ks.bits);
            aes->SetKey(key.data());
            auto data = std::make_unique<Bytes>();
            for (const Op& op : ops) {
                op.prepare(*aes, plain, iv, *data);
                const i64 left = MemoryScan::FirstLeftOnStack([&] { op.run(*aes, key, *data); }, needles.data(), 16,
                                                              needles.size() / 16);
                // Meaningful only when something was found: -1 turns into a huge value here, so
                // the message tests left < 0 first. Mixed keys start at round 1, hence the + 1:
                // with 11 round keys, index 12 is decryption round key 2.
                const size_t at = (size_t)left;
                EXPECT_EQ(left, -1) << (instructions ? "instructions " : "tables ") << ks.bits << " bits, "
                                    << op.name << " left "
                                    << (left < 0                 ? "nothing"
                                        : at < roundKeys         ? "round key " + std::to_string(at)
                                        : at < keystreamAt       ? "decryption round key " + std::to_string(at - roundKeys + 1)
                                        : at < plainAt           ? "keystream block " + std::to_string(at - keystreamAt)
                                                                 : "plaintext block " + std::to_string(at - plainAt));
            }
        }
    }
}

TEST(Aes, MaskChangesStoredKeysButNotResults) {
    const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    Bytes stored[2], cipher[2];
    for (int i = 0; i < 2; ++i) {
        // The context of the previous pass was destroyed at the end of its loop body, so nothing
        // is keyed when the mask changes.
        UseMask(i == 1);
        Aes aes;
        aes.Init(256);
        aes.SetKey(key.data());
        // Taken before the block is encrypted, so a difference comes from how the key is stored
        // and not from data left by the encryption.
        stored[i].assign(reinterpret_cast<const u8*>(&aes), reinterpret_cast<const u8*>(&aes) + sizeof(Aes));
        cipher[i] = FromHex("6bc1bee22e409f96e93d7e117393172a");
        aes.EncryptBlock(cipher[i].data());
    }
    EXPECT_NE(stored[0], stored[1]);
    EXPECT_EQ(cipher[0], cipher[1]);
    // Both masks giving the same wrong answer would pass the line above; the known ciphertext
    // rules that out.
    EXPECT_EQ(cipher[0], FromHex("f3eed1bdb5d2a03c064b5a7e3db181f8"));
}

TEST(Aes, SetMaskAdvancesGeneratorEightSteps) {
    u64 state[2] = {0x1122334455667788ull, 0x99aabbccddeeff00ull};
    // A separate copy to step by hand, since SetMask writes the advanced state back into the array
    // it gets.
    u64 model[2] = {state[0], state[1]};
    for (int i = 0; i < 8; ++i)
        JunkStep(model);
    Aes::SetMask(state);
    EXPECT_EQ(state[0], model[0]);
    EXPECT_EQ(state[1], model[1]);
}

TEST(Aes, KeyedContextsAreCounted) {
    // The tests compare with this starting value, so contexts keyed elsewhere do not matter.
    const u32 base = Aes::KeyedContextCount();
    const u8 key[32] = {1, 2, 3};
    {
        Aes a;
        // Creating a context does not count; keying it does, and keying it again does not count
        // twice.
        EXPECT_EQ(Aes::KeyedContextCount(), base);
        a.SetKey(key);
        a.SetKey(key);
        EXPECT_EQ(Aes::KeyedContextCount(), base + 1);
        // A copy holds the key as well, so copy construction and assignment from a keyed context
        // each add one: a, b and c make three.
        Aes b(a);
        Aes c;
        c = a;
        EXPECT_EQ(Aes::KeyedContextCount(), base + 3);
        // Assigning an unkeyed context over a keyed one has to take it off the count.
        c = Aes();
        EXPECT_EQ(Aes::KeyedContextCount(), base + 2);
        Aes* heap = new Aes;
        heap->Init(256);
        heap->SetKey(key);
        EXPECT_EQ(Aes::KeyedContextCount(), base + 3);
        delete heap;
    }
    // Leaving the scope destroyed a and b, the two contexts still keyed. A count that stayed
    // higher would block mask changes for the rest of the process.
    EXPECT_EQ(Aes::KeyedContextCount(), base);
    u64 state[2] = {5, 6};
    Aes::SetMask(state);  // nothing keyed: allowed
}

// The context is still alive and keyed when SetMask is called. Its stored keys carry the old mask
// and would no longer match the tables, which is what the assertion prevents.
void SetMaskWhileKeyed() {
    const u8 key[16] = {};
    Aes aes;
    aes.SetKey(key);
    u64 state[2] = {1, 2};
    Aes::SetMask(state);
}

void ResetMaskWhileKeyed() {
    u64 state[2] = {3, 4};
    // Done before anything is keyed, so this call passes and the assertion can come only from
    // BuildTables below.
    Aes::SetMask(state);
    const u8 key[16] = {};
    Aes aes;
    aes.SetKey(key);
    Aes::BuildTables();  // puts the built-in mask back
}

TEST(AesDeathTest, MaskChangeWhileAContextIsKeyedAsserts) {
    // Runs each death test in a freshly started process, which avoids forking while other threads
    // may be running. The abort and the mask changes stay in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text must appear in the child's error output, so dying for some other reason does not
    // pass. The check also relies on assertions being compiled in.
    EXPECT_DEATH(SetMaskWhileKeyed(), "keyedContexts");
    EXPECT_DEATH(ResetMaskWhileKeyed(), "keyedContexts");
}

TEST(Aes, KeySizeSelection) {
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    Aes aes;
    aes.Init(100);  // falls back to 128 bits
    // Only the first 16 of the 32 key bytes count at this size, so the result is that of the
    // published 128-bit example.
    aes.SetKey(key.data());
    Bytes block = plain;
    aes.EncryptBlock(block.data());
    EXPECT_EQ(block, FromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));

    aes.Init(256);
    // A refused size must leave the 256 bits in force, as the ciphertext below proves.
    EXPECT_FALSE(aes.SetKeySize(100));
    aes.SetKey(key.data());
    block = plain;
    aes.EncryptBlock(block.data());
    EXPECT_EQ(block, FromHex("8ea2b7ca516745bfeafc49904b496089"));

    // Picks a size other than the default, so that the result below shows Clear really went back
    // to 128 bits.
    EXPECT_TRUE(aes.SetKeySize(192));
    aes.Clear();  // back to 128 bits, to be keyed again
    aes.SetKey(key.data());
    block = plain;
    aes.EncryptBlock(block.data());
    EXPECT_EQ(block, FromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

// Nothing of a key survives Clear or the destructor: round keys, key copy and working
// block of every key size are zero, and the context no longer counts as keyed.
TEST(Aes, ClearAndDestructionWipeTheWholeContext) {
    const u32 base = Aes::KeyedContextCount();
    std::mt19937 rng(11);
    // Reads the object as raw bytes, padding included. This works after Clear because the default
    // state, 128 bits with no key, is itself all zeros.
    auto allZero = [](const void* p) {
        const u8* raw = static_cast<const u8*>(p);
        return std::all_of(raw, raw + sizeof(Aes), [](u8 b) { return b == 0; });
    };
    auto use = [&](Aes& aes) {
        // The sizes grow, so the context ends with the longest schedule; a wipe that covered a
        // shorter one would leave round keys behind.
        for (const KeySize& ks : kKeySizes) {
            aes.Init(ks.bits);
            aes.SetKey(RandomBytes((size_t)ks.bits / 8, rng).data());
            Bytes block = RandomBytes(16, rng);
            aes.EncryptBlock(block.data());
        }
    };
    Aes aes;
    use(aes);
    aes.Clear();
    EXPECT_TRUE(allZero(&aes));
    EXPECT_EQ(Aes::KeyedContextCount(), base);

    // Storage of its own, so the bytes can be looked at after the destructor has run.
    alignas(Aes) u8 storage[sizeof(Aes)];
    Aes* placed = new (storage) Aes;
    use(*placed);
    // Makes the later check meaningful: there was something to wipe.
    EXPECT_FALSE(allZero(storage));
    placed->~Aes();
    EXPECT_TRUE(allZero(storage));
    EXPECT_EQ(Aes::KeyedContextCount(), base);
}

TEST(Aes, TableFreeHelpers) {
    // S-box entries from the published table; the S-box is a permutation.
    EXPECT_EQ(Aes::SBoxValue(0x00), 0x63);
    EXPECT_EQ(Aes::SBoxValue(0x01), 0x7c);
    EXPECT_EQ(Aes::SBoxValue(0x53), 0xed);
    EXPECT_EQ(Aes::SBoxValue(0xff), 0x16);
    bool seen[256] = {};
    // Marks each output value; 256 marks from 256 inputs mean that no two inputs share an output.
    for (int x = 0; x < 256; ++x)
        seen[Aes::SBoxValue((u8)x)] = true;
    EXPECT_EQ(std::count(seen, seen + 256, true), 256);

    // Each constant is the one before it doubled in the AES field: 0x80 overflows to 0x1b, and
    // 0x8d at index 0 doubles to 0x01. The table runs past index 10, the last that a 128-bit
    // schedule needs.
    const u8 constants[] = {0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36, 0x6c};
    for (u8 i = 0; i < sizeof(constants); ++i)
        EXPECT_EQ(Aes::RoundConstant(i), constants[i]) << (int)i;
}

}  // namespace
