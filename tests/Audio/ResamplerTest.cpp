/*
 * Drives Resampler and PolyResampler the way a caller must: set the format and rates, ask how many
 * input frames a block needs, write them into the buffer the resampler hands out, then call
 * Process. Two of the tests run the same checks on both classes. The others pin down the
 * fixed-point step, the accepted rates, the silence after short input, and how interpolated 8-,
 * 16- and 24-bit samples round.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "Audio/Resampler.h"

namespace {

// No rate is set here, so both classes must start with equal input and output rates. The extremes
// 32767 and -32768 would reveal any scaling or clipping on the way through.
TEST(ResamplerTest, EqualRatesPassFramesThrough) {
    for (bool poly : {false, true}) {
        RefPtr<Resampler> r(poly ? new PolyResampler() : new Resampler());
        ASSERT_TRUE(r->SetFormat(2, 2));
        EXPECT_EQ(r->InputFramesNeeded(100), 100);
        EXPECT_EQ(r->OutputFramesAvailable(100), 100);
        i16* in = static_cast<i16*>(r->GetInputBuffer(3));
        const i16 frames[6] = {1, -2, 3, -4, 32767, -32768};
        memcpy(in, frames, sizeof frames);
        i16 out[6] = {};
        EXPECT_EQ(r->Process(out, 3), 3);
        EXPECT_EQ(memcmp(out, frames, sizeof frames), 0);
    }
}

TEST(ResamplerTest, SetsUpStepsAndDecimation) {
    RefPtr<Resampler> r(new Resampler());
    ASSERT_TRUE(r->SetInputRate(48000) && r->SetOutputRate(44100));
    // With the input faster than the output, work is done at a whole multiple of the output rate:
    // 48000 / 44100 rounds up to 2, and 2 x 44100 = 88200.
    EXPECT_EQ(r->GetIntermediateRate(), 88200u);
    EXPECT_EQ(r->GetDecimationFactor(), 2u);
    ASSERT_TRUE(r->SetInputRate(22050) && r->SetOutputRate(44100));
    // The step is input rate over output rate in 16.16 fixed point: 22050 / 44100 x 65536 = 32768,
    // half an input frame per output frame.
    EXPECT_EQ(r->GetStep(), 32768u);
    EXPECT_EQ(r->GetDecimationFactor(), 1u);

    // Rates are 1 ... 768,000 Hz; a refused rate changes nothing.
    EXPECT_FALSE(r->SetInputRate(0));
    EXPECT_FALSE(r->SetInputRate(768001));
    EXPECT_FALSE(r->SetOutputRate(4000000000u));
    EXPECT_EQ(r->GetInputRate(), 22050u);
    EXPECT_FALSE(r->SetFormat(5, 2));
    EXPECT_FALSE(r->SetFormat(2, 0));

    // The largest ratio keeps its step exact in 64 bits (768,000 x 65,536 passes 32 bits).
    ASSERT_TRUE(r->SetInputRate(768000) && r->SetOutputRate(1));
    EXPECT_EQ(r->GetStep(), 768000ull << 16);
    EXPECT_EQ(r->GetDecimationFactor(), 768000u);
    EXPECT_EQ(r->InputFramesNeeded(2), 2 * 768000 + 1);
    ASSERT_TRUE(r->SetInputRate(1) && r->SetOutputRate(768000));
    EXPECT_EQ(r->GetStep(), 0u) << "1/768000 is below the 16.16 resolution";
}

TEST(ResamplerTest, NeededAndAvailableAgree) {
    for (bool poly : {false, true}) {
        for (u32 in : {8000u, 22050u, 44100u, 48000u, 96000u}) {
            for (u32 outRate : {11025u, 44100u, 48000u}) {
                RefPtr<Resampler> r(poly ? new PolyResampler() : new Resampler());
                ASSERT_TRUE(r->SetFormat(2, 1) && r->SetInputRate(in) && r->SetOutputRate(outRate));
                std::vector<i16> input(20000, 7), output(50000);
                // The blocks run through one resampler in turn, so each request depends on the
                // position and frames the earlier blocks left. That is why a need of zero is
                // accepted.
                for (i32 block : {1, 17, 512, 4096}) {
                    i32 need = r->InputFramesNeeded(block);
                    ASSERT_GE(need, 0);
                    input.resize(size_t(need), 7);
                    memcpy(r->GetInputBuffer(need), input.data(), size_t(need) * 2);
                    EXPECT_EQ(r->Process(output.data(), block), block) << in << " -> " << outRate;
                    i32 available = r->OutputFramesAvailable(1000);
                    // The two queries must not contradict each other: whatever count is promised
                    // for 1000 input frames may not ask for more than 1000.
                    EXPECT_LE(r->InputFramesNeeded(available), 1000);
                }
            }
        }
    }
}

TEST(ResamplerTest, ShortInputLeavesSilenceNotGarbage) {
    RefPtr<Resampler> r(new Resampler());
    ASSERT_TRUE(r->SetFormat(2, 1) && r->SetInputRate(22050) && r->SetOutputRate(44100));
    i16* in = static_cast<i16*>(r->GetInputBuffer(2));
    in[0] = 1000;
    in[1] = 1000;
    i16 out[8];
    // Fills each sample with 0x5555, so zeros found after the last frame made must have been
    // written by Process.
    memset(out, 0x55, sizeof out);
    i32 made = r->Process(out, 8);
    EXPECT_LT(made, 8);
    for (i32 i = made; i < 8; ++i)
        EXPECT_EQ(out[i], 0);
    EXPECT_EQ(r->GetInputBuffer(-1), nullptr);
}

TEST(ResamplerTest, FormatsInterpolateAsSpecified) {
    // Halfway from 4 down to -3 (a step of -3.5), converting up by two: 8- and 24-bit round
    // toward zero, 16-bit floors.
    struct Case {
        u32 format;
        std::vector<u8> frames;
        std::vector<u8> expected;
    } cases[] = {
        {1, {4, u8(-3)}, {4, 1}},
        {2, {4, 0, 0xFD, 0xFF}, {4, 0, 0, 0}},
        {3, {4, 0, 0, 0xFD, 0xFF, 0xFF}, {4, 0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        RefPtr<Resampler> r(new Resampler());
        // The format number doubles as bytes per sample. The second output frame is 4 plus the
        // step of -3.5: cut to -3 it gives 1, floored to -4 it gives 0.
        ASSERT_TRUE(r->SetFormat(c.format, 1) && r->SetInputRate(1000) && r->SetOutputRate(2000));
        u32 need = u32(r->InputFramesNeeded(2));
        std::vector<u8> input(c.frames);
        input.resize(need * c.format, 0);
        memcpy(r->GetInputBuffer(i32(need)), input.data(), input.size());
        std::vector<u8> out(2 * c.format);
        r->Process(out.data(), 2);
        EXPECT_EQ(out, c.expected) << "format " << c.format;
    }
}

}  // namespace
