#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <vector>

#include "Crypto/HmacSha512.h"
#include "Crypto/Sha512.h"
#include "tests/Crypto/CryptoTestData.h"

namespace {

std::vector<u8> Reference(const std::vector<u8>& key, const std::vector<u8>& message) {
    static const u8 kNone = 0;
    std::vector<u8> out(64);
    unsigned n = 0;
    HMAC(EVP_sha512(), key.empty() ? &kNone : key.data(), int(key.size()), message.empty() ? &kNone : message.data(),
         message.size(), out.data(), &n);
    EXPECT_EQ(n, 64u);
    return out;
}

// Fed in pieces of the given size (the last one shorter).
std::vector<u8> Ours(const std::vector<u8>& key, const std::vector<u8>& message, size_t piece) {
    HmacSha512 mac;
    EXPECT_TRUE(mac.Init(key.data(), i32(key.size())));
    for (size_t at = 0; at < message.size(); at += piece) {
        size_t n = message.size() - at < piece ? message.size() - at : piece;
        EXPECT_TRUE(mac.Update(message.data() + at, i32(n)));
    }
    std::vector<u8> out(64);
    EXPECT_TRUE(mac.Final(out.data()));
    return out;
}

// The definition over the program's digest, each hash over one buffer.
std::vector<u8> Model(std::vector<u8> key, const std::vector<u8>& message) {
    auto hash = [](const std::vector<u8>& m) {
        Sha512 sha;
        sha.Init();
        size_t whole = m.size() - m.size() % 128;
        if (whole)
            sha.Update(m.data(), i32(whole));
        sha.Update(m.data() + whole, i32(m.size() - whole));
        std::vector<u8> d(64);
        sha.GetDigest(d.data());
        return d;
    };
    if (key.size() > 128)
        key = hash(key);
    key.resize(128, 0);
    std::vector<u8> inner(key), outer(key);
    for (size_t i = 0; i < 128; ++i) {
        inner[i] ^= 0x36;
        outer[i] ^= 0x5c;
    }
    inner.insert(inner.end(), message.begin(), message.end());
    std::vector<u8> d = hash(inner);
    outer.insert(outer.end(), d.begin(), d.end());
    return hash(outer);
}

// Where the digest's final block is the published one, the code is the published
// HMAC-SHA-512, whatever the pieces the message comes in.
TEST(HmacSha512Test, MatchesThePublishedCodeWhereTheDigestDoes) {
    std::mt19937 rng(7);
    const size_t keyLengths[] = {0, 1, 32, 64, 127, 128, 129, 200, 261};
    const size_t messageLengths[] = {0, 1, 21, 111, 120, 127, 128, 129, 255, 256, 1000, 4097};
    const size_t pieces[] = {1, 7, 128, 200, 100000};
    for (size_t k : keyLengths) {
        std::vector<u8> key = CryptoTestData::RandomBytes(k, rng);
        for (size_t m : messageLengths) {
            std::vector<u8> message = CryptoTestData::RandomBytes(m, rng);
            std::vector<u8> expected = Reference(key, message);
            for (size_t piece : pieces) {
                SCOPED_TRACE(testing::Message() << "key " << k << ", message " << m << ", pieces of " << piece);
                EXPECT_EQ(Ours(key, message, piece), expected);
            }
        }
    }
}

// A message of 112 to 119 bytes modulo 128, or a long key of such a length, meets the
// program's own final block: the code differs from the published one and follows the
// definition over the program's digest.
TEST(HmacSha512Test, FollowsTheProgramsDigestWhereItDiffers) {
    std::mt19937 rng(11);
    struct Case {
        size_t key;
        size_t message;
    };
    const Case cases[] = {{64, 112}, {64, 115}, {64, 119}, {0, 240}, {128, 1015}, {243, 10}, {128 + 112, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << ", message " << c.message);
        std::vector<u8> key = CryptoTestData::RandomBytes(c.key, rng);
        std::vector<u8> message = CryptoTestData::RandomBytes(c.message, rng);
        std::vector<u8> expected = Model(key, message);
        EXPECT_NE(expected, Reference(key, message));
        for (size_t piece : {size_t(1), size_t(13), size_t(128), size_t(4096)})
            EXPECT_EQ(Ours(key, message, piece), expected);
        std::vector<u8> once(64);
        ASSERT_TRUE(HmacSha512::Compute(key.data(), i32(key.size()), message.data(), i32(message.size()), once.data()));
        EXPECT_EQ(once, expected);
    }
}

// Calls out of order or with bad arguments are refused; Final ends the message.
TEST(HmacSha512Test, RefusesMisuse) {
    u8 out[64];
    const u8 key[4] = {1, 2, 3, 4};
    HmacSha512 mac;
    EXPECT_FALSE(mac.Update(key, 4));
    EXPECT_FALSE(mac.Final(out));
    EXPECT_FALSE(mac.Init(key, -1));
    EXPECT_FALSE(mac.Init(nullptr, 4));
    EXPECT_TRUE(mac.Init(nullptr, 0));
    EXPECT_FALSE(mac.Update(key, -1));
    EXPECT_FALSE(mac.Update(nullptr, 1));
    EXPECT_FALSE(mac.Final(nullptr));
    EXPECT_TRUE(mac.Update(key, 4));
    EXPECT_TRUE(mac.Final(out));
    EXPECT_EQ(std::vector<u8>(out, out + 64), Reference({}, {1, 2, 3, 4}));
    EXPECT_FALSE(mac.Update(key, 4));
    EXPECT_FALSE(mac.Final(out));
    EXPECT_FALSE(HmacSha512::Compute(key, 4, key, 4, nullptr));
}

}  // namespace
