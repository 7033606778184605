/*
 * Checks how a MoodFile parses its text and strings the named chunks together into 16-bit sound.
 * The fixture writes short Kwl tones into a temporary folder, loads a mood text that names them,
 * pulls frames through Read and then looks at the samples and at the history of chosen chunks.
 * Since the seed is handed in, the order of chunks can be compared with a separate model of the
 * draw. Parse errors are read back from the log lines that a callback collects.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Audio/MoodFile.h"
#include "Core/Log.h"
#include "Crypto/JunkGenerator.h"
#include "IO/MemoryStream.h"
#include "tests/Audio/AudioTestData.h"
#include "tests/Audio/AudioTestLog.h"

namespace {

using AudioTestLog::g_lines;
using AudioTestLog::Take;

// Chunk files in a folder of their own, named by absolute paths.
class MoodFileTest : public testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        m_callback = &Take;
        Log::Get()->AddCallback(m_callback);
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array,
        // and it holds the real folder name afterwards.
        char pattern[] = "/tmp/tessaro-mood-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        Log::Get()->RemoveCallback(m_callback);
        // The files go first, because rmdir removes nothing but an empty folder.
        for (const std::string& f : m_files)
            unlink(f.c_str());
        rmdir(m_dir.c_str());
    }

    // A Kwl chunk of frames frames of a tone (mono, 8 kHz); its absolute path.
    std::string WriteChunk(const char* name, i32 frames, f64 frequency) {
        std::vector<int16_t> s(static_cast<size_t>(frames));
        // The peak of 8000 leaves headroom: two overlapping copies add up to at most 16000, which
        // still fits 16 bits.
        for (i32 i = 0; i < frames; ++i)
            s[size_t(i)] = int16_t(8000 * sin(2 * M_PI * frequency * i / 8000));
        std::vector<uint8_t> bytes = AudioTestData::Kwl(8000, 1, s, 8, 64);
        std::string path = m_dir + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_TRUE(f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
        fclose(f);
        m_files.push_back(path);
        return path;
    }

    // The seed is a by-value parameter, so the pointer given to MoodFile is good only until this
    // call returns. Tests that don't care about the order get seed 1.
    static bool Load(MoodFile& mood, const std::string& text, u64 seed = 1) {
        MemoryStream stream(text.c_str());
        return mood.Load(stream, String("t.mood"), &seed);
    }

    std::vector<i16> Play(MoodFile& mood, i32 frames) {
        // The filler is non-zero, so frames that Read left untouched fail the tests that expect
        // silence.
        std::vector<i16> out(size_t(frames), 0x3333);
        i32 done = 0;
        EXPECT_TRUE(mood.Read(out.data(), frames, 1, 2, &done));
        EXPECT_EQ(done, frames) << "a mood file always fills the request";
        return out;
    }

    LogCallback m_callback;
    std::string m_dir;
    std::vector<std::string> m_files;
};

TEST_F(MoodFileTest, ReportsParseErrorsWithTheirLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"begin { }", "unexpected token at line 1 in file t.mood"},
        {"chunk file", "expected `{' at line 1 in file t.mood"},
        {"chunk { file 12 }", "expected string at line 1 in file t.mood"},
        {"start ,", "expected number at line 1 in file t.mood"},
        {"\n{", "expected identitifier at line 2 in file t.mood"},
        {"// first\nchunk {\n  mask 1, x }", "expected number at line 3 in file t.mood"},
        {"chunk { bogus }", "unexpected token at line 1 in file t.mood"},
        {"chunk { file \"a\"", "unexpected token at line 1 in file t.mood"},
        {"start -1", "expected number at line 1 in file t.mood"},
    };
    for (const Case& c : cases) {
        g_lines.clear();
        RefPtr<MoodFile> mood(new MoodFile());
        EXPECT_FALSE(Load(*mood, c.text)) << c.text;
        ASSERT_FALSE(g_lines.empty()) << c.text;
        // Compares the last line logged, so a failing Load has to log its parse error last.
        EXPECT_EQ(g_lines.back(), c.message) << c.text;
    }
}

TEST_F(MoodFileTest, ReadsItemsAfterACommentLine) {
    RefPtr<MoodFile> mood(new MoodFile());
    ASSERT_TRUE(Load(*mood,
                     "// calm first, then anything\n"
                     "chunk { file \"a.kwl\" mask 1, 2 exclude 2 }\n"
                     "chunk { file \"b.kwl\" full mask 70, 63 }\n"
                     "chunk { file \"c.kwl\" exclude 0 }\n"
                     "start 64, 0\n"));
    const Array<MoodFile::Chunk>& chunks = mood->GetChunks();
    ASSERT_EQ(chunks.Count(), 3);
    EXPECT_STREQ(chunks[0].file.CStr(), "a.kwl");
    // Bit i stands for chunk i: mask 1, 2 sets bits 1 and 2 (value 6), and exclude 2 clears bit 2,
    // which leaves 2.
    EXPECT_EQ(chunks[0].mask, 2u) << "mask 1, 2 then exclude 2 leaves chunk 1";
    EXPECT_FALSE(chunks[0].full);
    EXPECT_EQ(chunks[1].mask, 1ull << 63) << "indices of 64 and above are ignored";
    EXPECT_TRUE(chunks[1].full);
    // Without a mask an item starts from all 64 bits set, so exclude 0 clears just the lowest one.
    EXPECT_EQ(chunks[2].mask, ~1ull);
    EXPECT_EQ(mood->GetStartMask(), 1u);
}

// The chooser's draws, computed independently: w bits at a time from the generator's
// outputs, values past the chunk count or outside the allowed set drawn again.
std::vector<i32> ExpectedOrder(u64 seed, u32 count, u64 startMask, i32 starts) {
    // Both state words start as the seed, and 64 outputs are thrown away before the first one is
    // used.
    u64 state[2] = {seed, seed};
    for (i32 i = 0; i < 64; ++i)
        JunkGenerator::Step(state);
    // The smallest w with 2^w >= count. Five chunks give w = 3, so a draw is 0 to 7 and 5, 6 and 7
    // are drawn again. One chunk gives w = 0 and takes no bits.
    u32 w = 0;
    while ((1u << w) < count)
        ++w;
    u64 bits = 0;
    u32 left = 0;
    std::vector<i32> order;
    u64 allowed = startMask;
    while (i32(order.size()) < starts) {
        // Leftover bits too few for a draw are dropped, not joined to the next output: with w = 3
        // one output serves 21 draws and its last bit is lost.
        if (left < w) {
            bits = JunkGenerator::Step(state);
            left = 64;
        }
        u32 v = u32(bits & ((1u << w) - 1));
        // The bits are used up even when the value is then refused, so a refusal shifts the later
        // draws.
        bits >>= w;
        left -= w;
        if (v < count && ((allowed >> v) & 1)) {
            order.push_back(i32(v));
            // The start mask limits the first chunk alone. The chunks in the test have no mask, so
            // afterwards each may follow any other.
            allowed = ~0ull;
        }
    }
    return order;
}

TEST_F(MoodFileTest, ChunkOrderFollowsTheSeed) {
    std::string text;
    for (i32 i = 0; i < 5; ++i)
        text += "chunk { file \"" + WriteChunk(("c" + std::to_string(i) + ".kwl").c_str(), 512, 200 + 50 * i) + "\" }\n";
    text += "start 1, 3\n";
    for (u64 seed : {1ull, 42ull, 0xDEADBEEFull}) {
        RefPtr<MoodFile> mood(new MoodFile());
        ASSERT_TRUE(Load(*mood, text, seed));
        // Each chunk plays half its 512 frames before the next starts: 8 more in 9 x 256.
        Play(*mood, 9 * 256);
        const Array<i32>& history = mood->GetHistory();
        std::vector<i32> got(history.begin(), history.end());
        EXPECT_EQ(got, ExpectedOrder(seed, 5, (1u << 1) | (1u << 3), 9)) << "seed " << seed;
    }
}

TEST_F(MoodFileTest, OneChunkLoopsAndOverlapsItsTail) {
    std::string file = WriteChunk("loop.kwl", 1024, 300);
    RefPtr<MoodFile> mood(new MoodFile());
    ASSERT_TRUE(Load(*mood, "chunk { file \"" + file + "\" }\nstart 0\n"));
    // 8192 frames at one start per 512 give 16 starts, the one at frame 0 included.
    std::vector<i16> out = Play(*mood, 8 * 1024);
    EXPECT_EQ(mood->GetHistory().Count(), 16) << "a new copy every 512 frames";
    // Where two copies overlap the output is their sum; it never falls silent.
    for (i32 block = 0; block < 8 * 1024; block += 256) {
        f64 energy = 0;
        for (i32 i = block; i < block + 256; ++i)
            energy += f64(out[size_t(i)]) * out[size_t(i)];
        // One copy at full level has a mean square of 8000 * 8000 / 2 = 3.2e7, far above the
        // limit. Copies 512 frames apart are 19.2 periods of 300 Hz out of step, so their sum does
        // not cancel either.
        EXPECT_GT(energy / 256, 1e5) << "frames from " << block;
    }
}

TEST_F(MoodFileTest, StopsWhenNoSuccessorExists) {
    std::string file = WriteChunk("once.kwl", 1000, 300);
    RefPtr<MoodFile> mood(new MoodFile());
    // The mask allows chunk 5 alone, which does not exist, so nothing can follow chunk 0. With no
    // start line chunk 0 still gets to play.
    ASSERT_TRUE(Load(*mood, "chunk { file \"" + file + "\" mask 5 }\n"));
    std::vector<i16> out = Play(*mood, 4000);
    EXPECT_EQ(mood->GetHistory().Count(), 1);
    EXPECT_EQ(mood->GetCurrentChunk(), -1);
    bool sounding = false;
    for (i32 i = 0; i < 900; ++i)
        sounding |= out[size_t(i)] != 0;
    EXPECT_TRUE(sounding) << "the current chunk plays on to its end";
    for (i32 i = 1000; i < 4000; ++i)
        ASSERT_EQ(out[size_t(i)], 0) << "then silence, at frame " << i;
    // The chunk was mono at 8000 Hz, so these values are not left over from it.
    EXPECT_EQ(mood->GetRate(), 44100u) << "nothing plays";
    EXPECT_EQ(mood->GetChannels(), 2u);
}

TEST_F(MoodFileTest, AChunkThatCannotPlaySwitchesOncePerStep) {
    std::string empty = WriteChunk("empty.kwl", 0, 300);
    RefPtr<MoodFile> mood(new MoodFile());
    // One file is missing and the other has no frames, so whichever chunk is chosen gives no
    // sound.
    ASSERT_TRUE(Load(*mood, "chunk { file \"" + m_dir + "/missing.kwl\" }\nchunk { file \"" + empty + "\" }\nstart 0\n"));
    std::vector<i16> out = Play(*mood, 10 * 256);
    for (i16 v : out)
        ASSERT_EQ(v, 0);
    // 2560 frames are 10 steps, plus one for the first start. The bound keeps a mood without
    // playable chunks from running through them endlessly inside one Read.
    EXPECT_LE(mood->GetHistory().Count(), 11) << "at most one switch per 256 frames";
    std::vector<i16> none(16, 7);
    // Starts at -1 so that the 0 checked below must have been written by Read.
    i32 done = -1;
    EXPECT_TRUE(mood->Read(none.data(), 16, 1, 4, &done));
    EXPECT_EQ(done, 0) << "only 16-bit output is made";
    EXPECT_FALSE(mood->Read(none.data(), -1, 1, 2, &done));
}

}  // namespace
