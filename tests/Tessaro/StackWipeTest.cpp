/*
 * Checks that the stack wipe really writes its generated bytes, that it covers what earlier calls
 * left behind, and that the random source fills just the length asked for. The wipe tests work on
 * a live generator state, reached by pointer, and a check value that keeps adding up across wipes.
 * They therefore read both as they stand and compare against those readings, not against fixed
 * numbers.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "../MemoryScan.h"
#include "Core/Hash.h"
#include "Crypto/Aes.h"
#include "Crypto/JunkGenerator.h"
#include "Tessaro/SecureRandom.h"
#include "Tessaro/StackWipe.h"

namespace {

const char kMarker[] = "stack-marker-7f3a9c";

TS_NOINLINE void LeaveMarkerOnStack() {
    char area[4096];
    // The marker takes 20 bytes with its terminator, so copies land at 0, 512 and so on up to
    // 3584: eight in all.
    for (i32 at = 0; at + i32(sizeof(kMarker)) <= 4096; at += 512)
        memcpy(area + at, kMarker, sizeof(kMarker));
    // Handing the address to the asm with a memory clobber keeps the compiler from dropping writes
    // that nothing reads.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

}  // namespace

// The check value is the observable result of the writes: the sum of the hashes of
// exactly the bytes the generator produced, and the state moves on by 16,000 steps.
TEST(StackWipeTest, CheckValueFoldsInTheHashOfTheGeneratedArea) {
    u64* state = StackWipe::JunkState();
    for (i32 round = 0; round < 3; ++round) {
        // A copy, so predicting the bytes does not advance the state the wipe is about to use.
        u64 expectState[2] = {state[0], state[1]};
        static u8 expectArea[StackWipe::kAreaBytes];
        for (i32 i = 0; i < StackWipe::kAreaBytes; ++i)
            expectArea[i] = u8(JunkGenerator::Step(expectState));
        u32 expectCheck = StackWipe::CheckValue() + Hash::Data(expectArea, sizeof(expectArea));

        WipeStackArea();
        EXPECT_EQ(state[0], expectState[0]);
        EXPECT_EQ(state[1], expectState[1]);
        EXPECT_EQ(StackWipe::CheckValue(), expectCheck);
    }
}

TEST(StackWipeTest, SameStateGivesTheSameCheckValue) {
    u64* state = StackWipe::JunkState();
    u64 saved[2] = {state[0], state[1]};
    u32 before = StackWipe::CheckValue();
    WipeStackArea();
    WipeStackArea();
    // The check value is a running sum, so only its growth is comparable; unsigned subtraction
    // stays right if it wraps.
    u32 delta = StackWipe::CheckValue() - before;
    state[0] = saved[0];
    state[1] = saved[1];
    u32 again = StackWipe::CheckValue();
    WipeStackArea();
    WipeStackArea();
    EXPECT_EQ(StackWipe::CheckValue() - again, delta);
}

TEST(StackWipeTest, OverwritesWhatEarlierWorkLeftOnTheStack) {
    if (!MemoryScan::kStackScanApplies)
        GTEST_SKIP() << "frames live on the sanitizer's own stack";
    // The scan sees what the work leaves when nothing wipes after it...
    EXPECT_TRUE(MemoryScan::LeavesOnStack([] { LeaveMarkerOnStack(); }, kMarker, sizeof(kMarker) - 1));
    // ...and nothing once the wipe ran at the same depth.
    EXPECT_FALSE(MemoryScan::LeavesOnStack(
        [] {
            LeaveMarkerOnStack();
            WipeStackArea();
        },
        kMarker, sizeof(kMarker) - 1));
}

TEST(SecureRandomTest, WritesExactlyTheBytesAsked) {
    const i32 counts[] = {-5, 0, 1, 15, 16, 17, 64, 100};
    for (i32 n : counts) {
        u8 buffer[128];
        memset(buffer, 0xA5, sizeof(buffer));
        SecureRandom::GetBytes(buffer, n);
        i32 written = n < 0 ? 0 : n;
        for (i32 i = written; i < i32(sizeof(buffer)); ++i)
            ASSERT_EQ(buffer[i], 0xA5) << "n=" << n << " byte " << i;
        // Random bytes may equal the fill by chance, so a quarter is the limit: 16 bytes allow 3
        // matches. For one byte the limit would be 0, which no result could meet.
        if (written >= 16) {
            i32 same = 0;
            for (i32 i = 0; i < written; ++i)
                same += buffer[i] == 0xA5;
            EXPECT_LT(same, written / 4) << "n=" << n;
        }
    }
}

TEST(SecureRandomTest, EveryCallDrawsFreshBytes) {
    u8 a[64], b[64];
    SecureRandom::GetBytes(a, 64);
    SecureRandom::GetBytes(b, 64);
    EXPECT_NE(memcmp(a, b, 64), 0);
}

TEST(StackWipeTest, SeedMixesFreshEntropyIntoTheState) {
    ASSERT_EQ(Aes::KeyedContextCount(), 0u);
    u64* state = StackWipe::JunkState();
    u64 before[2] = {state[0], state[1]};
    StackWipe::Seed();
    u64 first[2] = {state[0], state[1]};
    StackWipe::Seed();
    // One changed word of the two is enough.
    EXPECT_FALSE(first[0] == before[0] && first[1] == before[1]);
    EXPECT_FALSE(state[0] == first[0] && state[1] == first[1]);
    // The cipher's results do not depend on the mask drawn from it.
    Aes aes;
    aes.Init(256);
    u8 key[32] = {1, 2, 3}, block[16] = {4, 5, 6}, copy[16];
    memcpy(copy, block, 16);
    aes.SetKey(key);
    aes.EncryptBlock(block);
    aes.DecryptBlock(block);
    EXPECT_EQ(memcmp(block, copy, 16), 0);
}
