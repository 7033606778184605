// The system generator behind the entropy record, run under wine.
#include <gtest/gtest.h>

#include <string.h>

#include "Crypto/Entropy.h"
#include "Crypto/Platform/EntropyPlatform.h"

TEST(EntropyWindows, TheSystemGeneratorFillsEveryByte) {
    u8 a[4096], b[4096];
    memset(a, 0, sizeof(a));
    memset(b, 0, sizeof(b));
    ASSERT_TRUE(EntropyPlatform::SystemRandom(a, sizeof(a)));
    ASSERT_TRUE(EntropyPlatform::SystemRandom(b, sizeof(b)));
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    // A uniform byte is zero once in 256, so 4096 bytes hold about 16 zeros; a stretch of 64 or
    // more bytes left over from the memset fails the limit.
    i32 zeros = 0;
    for (u8 v : a)
        zeros += v == 0;
    EXPECT_LT(zeros, 64) << "about 16 expected";
    // A request for no bytes counts as success.
    EXPECT_TRUE(EntropyPlatform::SystemRandom(a, 0));
    EXPECT_NE(EntropyPlatform::ProcessId(), 0u);
}

TEST(EntropyWindows, RecordsCarryFreshSystemBytes) {
    u8 r1[Entropy::kRecordSize], r2[Entropy::kRecordSize];
    ASSERT_TRUE(Entropy::GatherRecord(r1));
    ASSERT_TRUE(Entropy::GatherRecord(r2));
    // Only the system bytes are compared, so a difference elsewhere in the two records cannot pass
    // for fresh ones.
    EXPECT_NE(memcmp(r1 + Entropy::kSystemBytesOffset, r2 + Entropy::kSystemBytesOffset, Entropy::kSystemBytes), 0);
}
