/*
 * Checks Md5 against OpenSSL's digest and a set of fixed text and digest pairs. Messages come from
 * a deterministic generator, go into Md5 under different splits, and the results are compared as
 * 16 raw bytes or as hex. The tests also pin the calling protocol: Init comes first, whole 64-byte
 * blocks keep the message open, and a shorter or empty piece ends it, so a message made of whole
 * blocks still needs Final or an empty Update.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/String.h"
#include "Crypto/Md5.h"

namespace {

using Bytes = std::vector<u8>;

// Xorshift bytes, so a given length yields the same message on every run. Adding n to the start
// value gives each length different data; the state must not be zero, because the shifts and XORs
// would then yield zeros forever.
Bytes Message(size_t n) {
    Bytes v(n);
    u32 x = 2463534242u + (u32)n;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (u8)x;
    }
    return v;
}

Bytes Library(const Bytes& m) {
    Bytes d(16);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(m.data(), m.size(), d.data(), &n, EVP_md5(), nullptr), 1);
    EXPECT_EQ(n, 16u);
    return d;
}

Bytes Digest(const Md5& h) {
    Bytes d(16);
    EXPECT_TRUE(h.GetDigest(d.data()));
    return d;
}

std::string Hex(const char* text) {
    Md5 h;
    h.Init();
    EXPECT_TRUE(h.Update(text, (i32)strlen(text)));
    h.Final();
    String s = h.ToHexString();
    return std::string(s.CStr(), (size_t)s.Length());
}

TEST(Md5, PublishedSuite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(c.text), c.digest) << '"' << c.text << '"';
}

// Every length through the one-block/two-block boundary (55/56) and the block boundary
// (63/64/65), fed at once and as whole blocks followed by the tail (possibly empty).
TEST(Md5, MatchesLibraryForLengths0To300) {
    for (size_t n = 0; n <= 300; ++n) {
        Bytes m = Message(n);
        Bytes expected = Library(m);

        Md5 once;
        once.Init();
        ASSERT_TRUE(once.Update(m.data(), (i32)n));
        once.Final();
        EXPECT_EQ(Digest(once), expected) << n;

        Md5 pieces;
        pieces.Init();
        pieces.Reset();
        // For n = 130 this feeds two blocks of 64 and a tail of 2. For n = 128 the tail is empty,
        // and that empty Update is what ends the message, since the digest is read here without
        // Final.
        size_t whole = n / 64 * 64;
        for (size_t off = 0; off < whole; off += 64)
            ASSERT_TRUE(pieces.Update(m.data() + off, 64));
        ASSERT_TRUE(pieces.Update(m.data() + whole, (i32)(n - whole)));
        EXPECT_EQ(Digest(pieces), expected) << n;
    }
}

TEST(Md5, EndingAnOpenMessageEitherWay) {
    Bytes m = Message(64);
    Md5 viaFinal, viaEmpty;
    viaFinal.Init();
    viaEmpty.Init();
    ASSERT_TRUE(viaFinal.Update(m.data(), 64));
    ASSERT_TRUE(viaEmpty.Update(m.data(), 64));
    ASSERT_TRUE(viaFinal.Final());
    ASSERT_TRUE(viaEmpty.Update(nullptr, 0));
    EXPECT_EQ(Digest(viaFinal), Library(m));
    EXPECT_EQ(Digest(viaEmpty), Library(m));
    // A finished message ignores Final.
    ASSERT_TRUE(viaFinal.Final());
    EXPECT_EQ(Digest(viaFinal), Library(m));
}

TEST(Md5, BadArgumentsFailAndChangeNothing) {
    Md5 h;
    h.Init();
    EXPECT_FALSE(h.Update("abc", -1));
    EXPECT_FALSE(h.Update(nullptr, 5));
    EXPECT_FALSE(h.GetDigest(nullptr));
    EXPECT_FALSE(h.GetHexDigest(nullptr));
    // The refused calls must have left the fresh state intact, so the digest is that of these
    // three bytes alone.
    ASSERT_TRUE(h.Update("abc", 3));
    EXPECT_EQ(Digest(h), Library(Bytes{'a', 'b', 'c'}));
}

}  // namespace
