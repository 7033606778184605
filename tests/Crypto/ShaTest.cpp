/*
 * Runs one set of typed tests over three digest classes and compares their output with what
 * OpenSSL gives for the same bytes. The helpers turn a message into a byte vector by three routes,
 * the oracle, one whole Update and a series of smaller ones, so the tests just compare vectors. A
 * message starts with Init or Reset, takes whole blocks in one or more Update calls, and ends with
 * an Update whose length is zero or no multiple of the block size, or with Final. Random input
 * comes from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/String.h"
#include "Crypto/Sha1.h"
#include "Crypto/Sha256.h"
#include "Crypto/Sha512.h"
#include "tests/Crypto/CryptoTestData.h"

// The three digests share their framing; each is checked against the library oracle.
// Sha512 lengths whose remainder modulo 128 is 112..119 have their own final-block layout
// and are checked against a model in Sha512Test.cpp instead.

namespace {

// There is no general definition, so a digest type without its own specialization below fails at
// link time.
template <class T>
const EVP_MD* OracleMd();
template <>
const EVP_MD* OracleMd<Sha1>() { return EVP_sha1(); }
template <>
const EVP_MD* OracleMd<Sha256>() { return EVP_sha256(); }
template <>
const EVP_MD* OracleMd<Sha512>() { return EVP_sha512(); }

template <class T>
bool OracleApplies(size_t length) {
    // Of the lengths 0 to 300 this skips 112 to 119 and 240 to 247 for Sha512; 111 and 120 are
    // still compared.
    if constexpr (T::kBlockSize == 128)
        return length % 128 < 112 || length % 128 > 119;
    return true;
}

template <class T>
std::vector<u8> Oracle(const std::vector<u8>& m) {
    std::vector<u8> out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(m.data(), m.size(), out.data(), &n, OracleMd<T>(), nullptr), 1);
    // EVP_Digest stores the real length in n. Without this cut the vector would keep the size of
    // the buffer and could not equal a digest of 20 or 32 bytes.
    out.resize(n);
    return out;
}

template <class T>
std::vector<u8> Digest(const T& record) {
    std::vector<u8> out(T::kDigestSize);
    EXPECT_TRUE(record.GetDigest(out.data()));
    return out;
}

template <class T>
std::vector<u8> HashWhole(const std::vector<u8>& m) {
    T h;
    h.Init();
    EXPECT_TRUE(h.Update(m.data(), (i32)m.size()));
    // Needed for whole-block lengths such as 128. For others, such as 130, the Update has already
    // ended the message and this changes nothing.
    EXPECT_TRUE(h.Final());
    return Digest(h);
}

// Whole blocks in calls of random size, then the tail (or Final when there is none).
template <class T>
std::vector<u8> HashInPieces(const std::vector<u8>& m, std::mt19937& rng) {
    T h;
    h.Reset();
    size_t pos = 0;
    while (m.size() - pos >= (size_t)T::kBlockSize) {
        size_t blocks = (m.size() - pos) / T::kBlockSize;
        // One to four blocks, capped at what is left. With 300 bytes and 64-byte blocks, draws of
        // 3 and 4 take 192 and then 64, leaving a tail of 44.
        size_t take = std::min<size_t>(blocks, 1 + rng() % 4) * T::kBlockSize;
        EXPECT_TRUE(h.Update(m.data() + pos, (i32)take));
        pos += take;
    }
    // With no tail left, a random draw decides whether an empty Update comes before Final; the
    // digest must be the same either way.
    if (pos < m.size() || rng() % 2) {
        EXPECT_TRUE(h.Update(m.data() + pos, (i32)(m.size() - pos)));
    }
    EXPECT_TRUE(h.Final());
    return Digest(h);
}

using CryptoTestData::RandomBytes;

std::string Hex(const std::vector<u8>& v) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (u8 b : v) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

template <class T>
class ShaTest : public testing::Test {};
using Digests = testing::Types<Sha1, Sha256, Sha512>;
TYPED_TEST_SUITE(ShaTest, Digests);

TYPED_TEST(ShaTest, MatchesOracleForEveryShortLengthWholeAndInPieces) {
    std::mt19937 rng(1234);
    for (size_t n = 0; n <= 300; ++n) {
        if (!OracleApplies<TypeParam>(n))
            continue;
        std::vector<u8> m = RandomBytes(n, rng);
        std::vector<u8> expected = Oracle<TypeParam>(m);
        ASSERT_EQ(HashWhole<TypeParam>(m), expected) << "length " << n;
        ASSERT_EQ(HashInPieces<TypeParam>(m, rng), expected) << "length " << n;
    }
}

TYPED_TEST(ShaTest, MatchesOracleForLargeMessages) {
    std::mt19937 rng(99);
    // The remainders modulo 128 are 104, 0, 17, 5 and 127, all outside 112 to 119, so
    // OracleApplies is not asked. A size added here must keep to that.
    for (size_t n : {1000u, 4096u, 65536u + 17, (1u << 20) + 5, (3u << 20) + 127}) {
        std::vector<u8> m = RandomBytes(n, rng);
        std::vector<u8> expected = Oracle<TypeParam>(m);
        EXPECT_EQ(HashWhole<TypeParam>(m), expected) << "length " << n;
        EXPECT_EQ(HashInPieces<TypeParam>(m, rng), expected) << "length " << n;
    }
}

TYPED_TEST(ShaTest, EmptyMessageEitherWay) {
    std::vector<u8> expected = Oracle<TypeParam>({});
    TypeParam a, b, c;
    a.Init();
    EXPECT_TRUE(a.Final());
    b.Init();
    EXPECT_TRUE(b.Update(nullptr, 0));
    c.Init();
    EXPECT_TRUE(c.Update("x", 0));
    EXPECT_EQ(Digest(a), expected);
    EXPECT_EQ(Digest(b), expected);
    EXPECT_EQ(Digest(c), expected);
}

TYPED_TEST(ShaTest, FinishedMessageIgnoresFinal) {
    std::mt19937 rng(5);
    std::vector<u8> m = RandomBytes(200, rng);
    TypeParam h;
    h.Init();
    EXPECT_TRUE(h.Update(m.data(), 200));  // ends the message: 200 is no multiple of 64 or 128
    std::vector<u8> first = Digest(h);
    EXPECT_TRUE(h.Final());
    EXPECT_TRUE(h.Final());
    EXPECT_EQ(Digest(h), first);
    EXPECT_EQ(first, Oracle<TypeParam>(m));
}

TYPED_TEST(ShaTest, BadArgumentsFailAndChangeNothing) {
    std::mt19937 rng(6);
    std::vector<u8> m = RandomBytes(2 * TypeParam::kBlockSize + 3, rng);
    TypeParam h;
    h.Init();
    // One full block leaves the message open, so a refused call that touched the running state or
    // length would spoil the digest compared below.
    EXPECT_TRUE(h.Update(m.data(), TypeParam::kBlockSize));
    EXPECT_FALSE(h.Update(m.data(), -1));
    EXPECT_FALSE(h.Update(nullptr, 5));
    EXPECT_FALSE(h.Update(nullptr, TypeParam::kBlockSize));
    EXPECT_TRUE(h.Update(m.data() + TypeParam::kBlockSize, (i32)m.size() - TypeParam::kBlockSize));
    EXPECT_EQ(Digest(h), Oracle<TypeParam>(m));
    EXPECT_FALSE(h.GetDigest(nullptr));
    EXPECT_FALSE(h.GetHexDigest(nullptr));
}

TYPED_TEST(ShaTest, HexDigestIsLowercaseDigestBytes) {
    // One byte short of a block, so the single Update ends the message without Final.
    std::vector<u8> m(TypeParam::kBlockSize - 1, 0xA7);
    TypeParam h;
    h.Init();
    h.Update(m.data(), (i32)m.size());
    char hex[2 * TypeParam::kDigestSize + 8];
    // With this filler, strlen gives twice the digest size only if a zero byte directly follows
    // the last digit.
    memset(hex, 'Z', sizeof(hex));
    EXPECT_TRUE(h.GetHexDigest(hex));
    EXPECT_EQ(std::string(hex), Hex(Oracle<TypeParam>(m)));
    EXPECT_EQ(strlen(hex), (size_t)(2 * TypeParam::kDigestSize));
    String text = h.ToHexString();
    EXPECT_EQ(text.Length(), 2 * TypeParam::kDigestSize);
    EXPECT_STREQ(text.CStr(), hex);
}

TEST(Sha, PublishedDigestsOfAbc) {
    auto hex = [](auto& h) {
        // Room for the 128 digits of a Sha512 digest and the closing zero.
        char out[129];
        h.GetHexDigest(out);
        return std::string(out);
    };
    Sha1 s1;
    s1.Init();
    s1.Update("abc", 3);
    Sha256 s256;
    s256.Init();
    s256.Update("abc", 3);
    Sha512 s512;
    s512.Init();
    s512.Update("abc", 3);
    EXPECT_EQ(hex(s1), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(s256), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(s512),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

}  // namespace
