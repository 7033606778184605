/*
 * Exercises ProtectedString through its public calls: text goes in with Store, comes back through
 * Load or LoadBytes, and is checked for block count, ciphertext and emptiness. Each test builds
 * its own object, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "Core/String.h"
#include "Tessaro/ProtectedString.h"

TEST(ProtectedStringTest, StartsEmptyWithNothingStored) {
    ProtectedString p;
    EXPECT_TRUE(p.IsEmpty());
    EXPECT_EQ(p.GetBlockCount(), 0);
    EXPECT_STREQ(p.Load().CStr(), "");
}

TEST(ProtectedStringTest, StoresWholeBlocksWithRoomForTheZeroByte) {
    struct Case {
        const char* text;
        i32 blocks;
    };
    // The count is the byte length plus one zero byte, rounded up to 16-byte blocks: 15 + 1 fills
    // one block, 16 + 1 needs two, 32 + 1 needs three.
    const Case cases[] = {
        {"", 1},
        {"a", 1},
        {"fifteen chars!!", 1},
        {"sixteen chars!!!", 2},
        {"seventeen chars!!", 2},
        {"\xce\xb1\xce\xb2\xce\xb3 \xe6\x97\xa5\xe6\x9c\xac", 1},
        {"thirty-one characters of text..", 2},
        {"thirty-two characters of text...", 3},
    };
    // One object serves every case, so each Store must fully replace the text before it.
    ProtectedString p;
    for (const Case& c : cases) {
        p.Store(String(c.text));
        EXPECT_EQ(p.IsEmpty(), c.text[0] == 0) << c.text;
        EXPECT_EQ(p.GetBlockCount(), c.blocks) << c.text;
        EXPECT_STREQ(p.Load().CStr(), c.text);
    }
}

TEST(ProtectedStringTest, SameTextNeverLeavesTheSameBytes) {
    ProtectedString p;
    const char* text = "correct horse battery staple";
    p.Store(String(text));
    // 28 characters and the zero byte take two blocks, so 32 bytes cover the whole ciphertext.
    u8 first[32];
    memcpy(first, p.GetCiphertext(), sizeof(first));
    p.Store(String(text));
    EXPECT_NE(memcmp(first, p.GetCiphertext(), sizeof(first)), 0);
    // Neither form holds the text itself.
    for (i32 at = 0; at + 4 <= 32; ++at)
        EXPECT_NE(memcmp(p.GetCiphertext() + at, "corr", 4), 0);
    EXPECT_STREQ(p.Load().CStr(), text);
}

TEST(ProtectedStringTest, TextEndsAtItsFirstZeroByte) {
    const char bytes[] = {'a', 'b', 0, 'c', 'd'};
    String text;
    // An explicit range carries the inner zero into the String.
    text.AssignRange(bytes, bytes + sizeof(bytes));
    ProtectedString p;
    p.Store(text);
    EXPECT_STREQ(p.Load().CStr(), "ab");
    Array<u8> raw;
    p.LoadBytes(raw);
    ASSERT_EQ(raw.Count(), 2);
    EXPECT_EQ(memcmp(raw.Data(), "ab", 2), 0);
}

TEST(ProtectedStringTest, StoringEmptyClearsButKeepsOneBlock) {
    ProtectedString p;
    p.Store(String("secret"));
    EXPECT_FALSE(p.IsEmpty());
    p.Store(String());
    EXPECT_TRUE(p.IsEmpty());
    // Unlike a new object, which has 0 blocks.
    EXPECT_EQ(p.GetBlockCount(), 1);
    EXPECT_STREQ(p.Load().CStr(), "");
}

TEST(ProtectedStringTest, RekeyMakesTheStoredTextUnreadable) {
    ProtectedString p;
    p.Store(String("secret"));
    p.Rekey();
    EXPECT_STRNE(p.Load().CStr(), "secret");
}
