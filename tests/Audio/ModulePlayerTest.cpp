/*
 * Plays small songs, written as MOD, S3M or XM bytes or built directly in memory, and checks the
 * player's output and state after a known number of frames. A typical test fills a file struct,
 * turns it into bytes with Write, loads it with LoadModule, starts a ModulePlayer and renders.
 * RunTicks reads channel 0 after each tick, while RenderFrames returns the stereo output for
 * comparison or for a pitch search. Song time moves on by rendering or seeking, so expected values
 * follow from frame counts: at 44,100 Hz the plain MOD song has ticks of 882 frames and rows of
 * six ticks.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "Audio/Audio.h"
#include "Audio/Module.h"
#include "Audio/ModulePlayer.h"
#include "Audio/Playback/PlaybackDevice.h"
#include "IO/MemoryStream.h"
#include "ModuleWriter.h"

using namespace ModuleWriter;

namespace {

class ModulePlayerTest : public ::testing::Test {
protected:
    void SetUp() override { Audio::Init(); }
};

// Gives a null reference when Load refuses the bytes, so callers assert on the result before they
// use it.
RefPtr<Module> LoadModule(const Bytes& b) {
    RefPtr<MemoryStream> s(new MemoryStream(b.data(), i32(b.size())));
    RefPtr<Module> m(new Module());
    if (!m->Load(s.Get(), Module::kDetect, 0))
        return RefPtr<Module>();
    return m;
}

// Uses EXPECT and not ASSERT because gtest's fatal assertions work only in functions that return
// void. The player is returned even if one of them fails.
RefPtr<ModulePlayer> StartPlayer(Module* m, u32 rate = 44100) {
    RefPtr<ModulePlayer> p(new ModulePlayer());
    EXPECT_TRUE(p->SetSampleRate(rate));
    EXPECT_TRUE(p->SetModule(m));
    p->Play(0.0f);
    return p;
}

// Renders in pieces of `chunk` frames, the last one shorter: 892 frames at the default are one
// piece of 892. The result of Render is not looked at; the buffer starts at 0, so frames that a
// stopped player does not write read as silence.
std::vector<i32> RenderFrames(ModulePlayer& p, i32 frames, i32 chunk = 1000) {
    std::vector<i32> out(size_t(frames) * 2, 0);
    for (i32 at = 0; at < frames; at += chunk) {
        const i32 n = frames - at < chunk ? frames - at : chunk;
        p.Render(n, out.data() + 2 * at, 2);
    }
    return out;
}

// A looping sine of `period` frames, 8-bit.
std::vector<i8> Sine8(int period, int cycles) {
    // The data holds whole cycles, so the end of the loop joins its start without a jump. The
    // amplitude of 100 stays inside the i8 range.
    std::vector<i8> d;
    for (int i = 0; i < period * cycles; ++i)
        d.push_back(i8(lround(100.0 * sin(2.0 * 3.14159265358979 * i / period))));
    return d;
}

std::vector<i16> Sine16(int period, int cycles) {
    std::vector<i16> d;
    for (int i = 0; i < period * cycles; ++i)
        d.push_back(i16(lround(20000.0 * sin(2.0 * 3.14159265358979 * i / period))));
    return d;
}

ModFile OneSampleMod() {
    ModFile f;
    f.patterns.resize(1);
    // 64 rows of 4 channels, stored row by row: the cell of channel c in row r is at 4 * r + c,
    // which the tests below use to place notes and effects.
    f.patterns[0].resize(64 * 4);
    ModSample s;
    s.data = Sine8(32, 4);
    s.loopStartWords = 0;
    // MOD loops are counted in words of two bytes: 64 words cover all 32 * 4 = 128 frames.
    s.loopWords = 64;
    f.samples = {s};
    return f;
}

// Has no pattern yet; each test packs its own. The loop is given by its end here, where the XM
// builder gives a length, and both cover the full 128 frames.
S3mFile OneSampleS3m() {
    S3mFile f;
    S3mInstrument ins;
    ins.data = Sine16(32, 4);
    ins.loop = true;
    ins.loopStart = 0;
    ins.loopEnd = 128;
    f.instruments = {ins};
    return f;
}

XmFile OneSampleXm() {
    XmFile f;
    XmInstrument ins;
    XmSample s;
    s.data = Sine16(32, 4);
    s.wide = true;
    s.loopType = 1;
    s.loopStart = 0;
    s.loopLength = 128;
    ins.samples = {s};
    f.instruments = {ins};
    return f;
}

// Channel state once a tick has been rendered. Volume and panning are on a 0 to 255 scale, not the
// 0 to 64 of the file formats.
struct TickState {
    i32 period;
    i32 volume;
    i32 panning;
};

// Steps the player by whole ticks and records channel 0 after each. The state read belongs to the
// tick just finished, because the next one does not run until another frame is rendered. The
// player must stand at a tick boundary on entry, as it does right after StartPlayer.
std::vector<TickState> RunTicks(ModulePlayer& p, int ticks) {
    std::vector<TickState> states;
    std::vector<i32> out;
    for (int t = 0; t < ticks; ++t) {
        const u32 n = p.GetFramesPerTick();
        out.assign(size_t(n) * 2, 0);
        // The first render of a tick runs it; a tick's length is known when it starts.
        p.Render(1, out.data(), 2);
        p.Render(i32(p.GetFramesPerTick()) - 1, out.data(), 2);
        const ModuleChannel c = p.GetChannel(0);
        states.push_back({c.period, c.volume, c.panning});
    }
    return states;
}

// Goertzel power of one frequency in the left channel.
f64 Power(const std::vector<i32>& stereo, f64 frequency, f64 rate) {
    const f64 w = 2.0 * 3.14159265358979 * frequency / rate;
    // The filter runs as s = x + k * s1 - s2 over the whole signal. The closing expression is the
    // squared magnitude at the frequency, taken from the last two filter values alone, so no
    // complex arithmetic is needed.
    const f64 k = 2.0 * cos(w);
    f64 s1 = 0, s2 = 0;
    for (size_t i = 0; i < stereo.size() / 2; ++i) {
        const f64 s = f64(stereo[2 * i]) + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

f64 PeakFrequency(const std::vector<i32>& stereo, f64 from, f64 to, f64 rate) {
    // Starting below 0 lets the first frequency win even on silence, whose power is 0. A silent
    // render therefore reports `from`, which is far enough from the expected pitch to fail the
    // test that uses this.
    f64 best = 0, bestPower = -1;
    for (f64 f = from; f <= to; f += 0.25) {
        const f64 pw = Power(stereo, f, rate);
        if (pw > bestPower) {
            bestPower = pw;
            best = f;
        }
    }
    return best;
}

TEST_F(ModulePlayerTest, TickLengthsAndRateBounds) {
    RefPtr<Module> m = LoadModule(OneSampleMod().Write());
    ASSERT_TRUE(m);
    RefPtr<ModulePlayer> p(new ModulePlayer());
    EXPECT_FALSE(p->Render(10, nullptr, 2));  // no module
    ASSERT_TRUE(p->SetModule(m.Get()));
    // A tick lasts rate * 2.5 / tempo frames: 44100 * 2.5 / 125 = 882, and 960 at 48,000 Hz.
    EXPECT_EQ(p->GetFramesPerTick(), 882u);
    for (u32 bad : {0u, 999u, 384001u, 0xFFFFFFFFu})
        EXPECT_FALSE(p->SetSampleRate(bad)) << bad;
    // The refused rates must leave the earlier one in force.
    EXPECT_EQ(p->GetSampleRate(), 44100u);
    EXPECT_TRUE(p->SetSampleRate(48000));
    EXPECT_EQ(p->GetFramesPerTick(), 960u);
    std::vector<i32> mono(100, 0);
    p->Play(0.0f);
    EXPECT_FALSE(p->Render(10, mono.data(), 1));
    RefPtr<Module> empty(new Module());
    EXPECT_FALSE(p->SetModule(empty.Get()));
    // Gains above 1 are held at 1.
    p->SetGain(2.0f);
    EXPECT_EQ(p->GetGain(), 1.0f);
    p->SetGain(0.5f);
    EXPECT_EQ(p->GetGain(), 0.5f);
}

// One effect on the first row of channel 0 (with a note at volume 64 and centre-ish
// panning), and the channel's period, volume and panning after each of six ticks.
TEST_F(ModulePlayerTest, PerTickChannelStatePerDialect) {
    // Volumes go from the file's 0 to 64 scale to 4 * v - 1, so 64 is 255, 32 is 127 and 10 is 39,
    // and a slide by 2 moves 8 per tick. Ordinary slides skip the first tick, so their first entry
    // is the unchanged value; the fine ones act on the first tick and then stop.
    struct Case {
        const char* name;
        char dialect;  // 'M', 'S', 'X'
        u8 effect;     // MOD/XM effect number, or S3M command letter
        u8 parameter;
        int volumeColumn;  // -1 none (S3M: 0..64, XM: raw byte)
        std::vector<TickState> expected;
    };
    // Periods are kept at four times the MOD scale: 428 * 4 = 1712. A MOD portamento of 2
    // therefore moves 8 per tick, while the S3M extra fine slide moves by its plain parameter, 3
    // in the table.
    const i32 P = 1712;  // note 48, Amiga
    // Linear periods fall by 64 per semitone from 7680: 7680 - 48 * 64 = 4608.
    const i32 L = 4608;  // note 48, linear
    // Several rows sit on a limit. D0F takes 60 per tick, 255, 195, 135, 75, 15, and then stops at
    // 0 where the sum would be -45. Q with F1 doubles 159 to 318, held at 255. X80 is the right
    // edge of a 0 to 128 range, so it becomes 255, and larger values stay there, except XA4, which
    // ends in the centre. The global volume row expects no change because that volume is not part
    // of the channel's own.
    const Case cases[] = {
        {"MOD portamento up", 'M', 1, 2, -1, {{P, 255, 48}, {P - 8, 255, 48}, {P - 16, 255, 48}, {P - 24, 255, 48}, {P - 32, 255, 48}, {P - 40, 255, 48}}},
        {"MOD portamento down", 'M', 2, 3, -1, {{P, 255, 48}, {P + 12, 255, 48}, {P + 24, 255, 48}, {P + 36, 255, 48}, {P + 48, 255, 48}, {P + 60, 255, 48}}},
        {"MOD volume slide", 'M', 0xA, 0x02, -1, {{P, 255, 48}, {P, 247, 48}, {P, 239, 48}, {P, 231, 48}, {P, 223, 48}, {P, 215, 48}}},
        {"MOD set volume", 'M', 0xC, 0x20, -1, {{P, 127, 48}, {P, 127, 48}, {P, 127, 48}, {P, 127, 48}, {P, 127, 48}, {P, 127, 48}}},
        {"MOD set volume past 64", 'M', 0xC, 0x7F, -1, {{P, 255, 48}, {P, 255, 48}, {P, 255, 48}, {P, 255, 48}, {P, 255, 48}, {P, 255, 48}}},
        {"MOD fine portamento up", 'M', 0xE, 0x12, -1, {{P - 8, 255, 48}, {P - 8, 255, 48}, {P - 8, 255, 48}, {P - 8, 255, 48}, {P - 8, 255, 48}, {P - 8, 255, 48}}},
        {"MOD note cut", 'M', 0xE, 0xC2, -1, {{P, 255, 48}, {P, 255, 48}, {P, 0, 48}, {P, 0, 48}, {P, 0, 48}, {P, 0, 48}}},
        {"MOD fine volume down", 'M', 0xE, 0xB4, -1, {{P, 239, 48}, {P, 239, 48}, {P, 239, 48}, {P, 239, 48}, {P, 239, 48}, {P, 239, 48}}},
        {"MOD panning ignored", 'M', 0xE, 0x8F, -1, {{P, 255, 48}, {P, 255, 48}, {P, 255, 48}, {P, 255, 48}, {P, 255, 48}, {P, 255, 48}}},
        {"S3M D0F down 15 per tick", 'S', 'D', 0x0F, -1, {{P, 255, 48}, {P, 195, 48}, {P, 135, 48}, {P, 75, 48}, {P, 15, 48}, {P, 0, 48}}},
        {"S3M DF0 up 15 per tick", 'S', 'D', 0xF0, 10, {{P, 39, 48}, {P, 99, 48}, {P, 159, 48}, {P, 219, 48}, {P, 255, 48}, {P, 255, 48}}},
        {"S3M DF2 fine down", 'S', 'D', 0xF2, -1, {{P, 247, 48}, {P, 247, 48}, {P, 247, 48}, {P, 247, 48}, {P, 247, 48}, {P, 247, 48}}},
        {"S3M D2F fine up", 'S', 'D', 0x2F, 10, {{P, 47, 48}, {P, 47, 48}, {P, 47, 48}, {P, 47, 48}, {P, 47, 48}, {P, 47, 48}}},
        {"S3M FF1 fine up once", 'S', 'F', 0xF1, -1, {{P - 4, 255, 48}, {P - 4, 255, 48}, {P - 4, 255, 48}, {P - 4, 255, 48}, {P - 4, 255, 48}, {P - 4, 255, 48}}},
        {"S3M EE3 extra fine down once", 'S', 'E', 0xE3, -1, {{P + 3, 255, 48}, {P + 3, 255, 48}, {P + 3, 255, 48}, {P + 3, 255, 48}, {P + 3, 255, 48}, {P + 3, 255, 48}}},
        {"S3M X80 full right", 'S', 'X', 0x80, -1, {{P, 255, 255}, {P, 255, 255}, {P, 255, 255}, {P, 255, 255}, {P, 255, 255}, {P, 255, 255}}},
        {"S3M XFF clamps", 'S', 'X', 0xFF, -1, {{P, 255, 255}, {P, 255, 255}, {P, 255, 255}, {P, 255, 255}, {P, 255, 255}, {P, 255, 255}}},
        {"S3M XA4 centre", 'S', 'X', 0xA4, -1, {{P, 255, 128}, {P, 255, 128}, {P, 255, 128}, {P, 255, 128}, {P, 255, 128}, {P, 255, 128}}},
        {"S3M SC3 note cut", 'S', 'S', 0xC3, -1, {{P, 255, 48}, {P, 255, 48}, {P, 255, 48}, {P, 0, 48}, {P, 0, 48}, {P, 0, 48}}},
        {"S3M Q retrigger doubles, clamped", 'S', 'Q', 0xF1, 40, {{P, 159, 48}, {P, 255, 48}, {P, 255, 48}, {P, 255, 48}, {P, 255, 48}, {P, 255, 48}}},
        {"XM portamento up", 'X', 1, 4, -1, {{L, 255, 128}, {L - 16, 255, 128}, {L - 32, 255, 128}, {L - 48, 255, 128}, {L - 64, 255, 128}, {L - 80, 255, 128}}},
        {"XM set panning", 'X', 8, 0x40, -1, {{L, 255, 64}, {L, 255, 64}, {L, 255, 64}, {L, 255, 64}, {L, 255, 64}, {L, 255, 64}}},
        {"XM panning slide right", 'X', 0x19, 0x20, -1, {{L, 255, 128}, {L, 255, 130}, {L, 255, 132}, {L, 255, 134}, {L, 255, 136}, {L, 255, 138}}},
        {"XM volume column", 'X', 0, 0, 0x30, {{L, 127, 128}, {L, 127, 128}, {L, 127, 128}, {L, 127, 128}, {L, 127, 128}, {L, 127, 128}}},
        {"XM volume column slide down", 'X', 0, 0, 0x62, {{L, 255, 128}, {L, 247, 128}, {L, 239, 128}, {L, 231, 128}, {L, 223, 128}, {L, 215, 128}}},
        {"XM key off without envelope", 'X', 0x14, 2, -1, {{L, 255, 128}, {L, 255, 128}, {L, 0, 128}, {L, 0, 128}, {L, 0, 128}, {L, 0, 128}}},
        {"XM set global volume keeps channel", 'X', 0x10, 0x20, -1, {{L, 255, 128}, {L, 255, 128}, {L, 255, 128}, {L, 255, 128}, {L, 255, 128}, {L, 255, 128}}},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        if (c.dialect == 'M') {
            ModFile f = OneSampleMod();
            // A MOD cell holds period, instrument, effect and parameter. 428 is note 48.
            f.patterns[0][0] = {428, 1, c.effect, c.parameter};
            bytes = f.Write();
        } else if (c.dialect == 'S') {
            S3mFile f = OneSampleS3m();
            S3mCell cell;
            cell.note = 0x40;  // C-4: note 48
            cell.instrument = 1;
            cell.volume = c.volumeColumn;
            // S3M stores the command letter as a number from 1, so 'D' becomes 4.
            cell.command = c.effect - 'A' + 1;
            cell.parameter = c.parameter;
            f.patterns = {PackS3m({cell})};
            f.channelSettings[0] = 0;  // left
            bytes = f.Write();
        } else {
            XmFile f = OneSampleXm();
            std::vector<XmCell> cells(64 * 4);
            // XM notes count from 1, so 49 is note 48. A volume byte of 0 means that the column is
            // empty, which is why -1 in the table turns into 0.
            cells[0] = {49, 1, u8(c.volumeColumn < 0 ? 0 : c.volumeColumn), c.effect, c.parameter};
            f.patterns = {XmPattern{64, PackXm(cells)}};
            bytes = f.Write();
        }
        RefPtr<Module> m = LoadModule(bytes);
        ASSERT_TRUE(m) << c.name;
        RefPtr<ModulePlayer> p = StartPlayer(m.Get());
        // The length of the expected list decides how many ticks are run, so the loop below never
        // reads past it.
        const std::vector<TickState> got = RunTicks(*p, int(c.expected.size()));
        for (size_t t = 0; t < got.size(); ++t) {
            EXPECT_EQ(got[t].period, c.expected[t].period) << c.name << " tick " << t;
            EXPECT_EQ(got[t].volume, c.expected[t].volume) << c.name << " tick " << t;
            EXPECT_EQ(got[t].panning, c.expected[t].panning) << c.name << " tick " << t;
        }
    }
}

TEST_F(ModulePlayerTest, TonePortamentoReachesItsTargetExactly) {
    ModFile f = OneSampleMod();
    f.patterns[0][0] = {428, 1, 0, 0};
    // Index 4 is channel 0 of row 1. The instrument is 0 and the effect is tone portamento, so the
    // note is a target to slide to and does not start the sample again. 0x40 * 4 = 256 is the step
    // on the player's scale.
    f.patterns[0][4] = {214, 0, 3, 0x40};  // row 1: to note 60 (period 856) by 256 per tick
    RefPtr<Module> m = LoadModule(f.Write());
    ASSERT_TRUE(m);
    RefPtr<ModulePlayer> p = StartPlayer(m.Get());
    const std::vector<TickState> s = RunTicks(*p, 12);
    // The row begins at tick 6, whose first entry is still the old period. 944 - 256 = 688 would
    // pass the target, so the slide stops on 856 and stays there.
    const i32 expected[6] = {1712, 1456, 1200, 944, 856, 856};
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(s[size_t(6 + t)].period, expected[t]) << t;
}

// XM arpeggio: with 16 or more ticks left in the row the step stays 1 (the first tick
// plays the note), then the cycle goes on from step 2.
TEST_F(ModulePlayerTest, XmArpeggioOnLongRows) {
    const i32 L = 4608;                      // note 48, linear
    // A semitone is 64 units and higher notes have smaller periods: lo is 4608 - 448 = 4160 and hi
    // is 4608 - 192 = 4416.
    const i32 lo = L - 7 * 64, hi = L - 3 * 64;  // 0x37: low nibble first under XM
    struct Case {
        u16 speed;
        std::vector<i32> periods;
    };
    // At speed 18, ticks 1 and 2 have 17 and 16 ticks left and both play lo; tick 3 has 15 left
    // and goes on with hi. At speed 16 only the first tick has 16 left, so tick 1 already plays
    // hi. Speed 6 never reaches the limit and cycles evenly.
    const Case cases[] = {
        {6, {L, lo, hi, L, lo, hi}},
        {18, {L, lo, lo, hi, L, lo, hi, L}},
        {16, {L, hi, L, lo, hi, L}},
    };
    for (const Case& c : cases) {
        XmFile f = OneSampleXm();
        f.speed = c.speed;
        std::vector<XmCell> cells(64 * 4);
        cells[0] = {49, 1, 0, 0, 0x37};
        f.patterns = {XmPattern{64, PackXm(cells)}};
        RefPtr<Module> m = LoadModule(f.Write());
        ASSERT_TRUE(m);
        RefPtr<ModulePlayer> p = StartPlayer(m.Get());
        std::vector<i32> out;
        for (size_t t = 0; t < c.periods.size(); ++t) {
            out.assign(size_t(p->GetFramesPerTick()) * 2, 0);
            p->Render(i32(p->GetFramesPerTick()), out.data(), 2);
            const ModuleChannel ch = p->GetChannel(0);
            // The arpeggio leaves `period` alone and keeps its shift as the difference of two
            // other periods, so the sounding period has to be put together here.
            EXPECT_EQ(ch.period + ch.arpeggioPeriod - ch.arpeggioBasePeriod, c.periods[t])
                << "speed " << c.speed << " tick " << t;
        }
    }
}

TEST_F(ModulePlayerTest, RenderedPitchFollowsTheNote) {
    // 32 frames per cycle at 8,363 Hz: 261.34 Hz at note 48, twice that an octave up.
    struct Case {
        char dialect;
        int octave;
        f64 hz;
    } cases[] = {{'M', 0, 8363.0 / 32}, {'M', 1, 16726.0 / 32}, {'X', 0, 8363.0 / 32}, {'X', 1, 16726.0 / 32},
                 {'S', 0, 8363.0 / 32}};
    for (const Case& c : cases) {
        Bytes bytes;
        if (c.dialect == 'M') {
            ModFile f = OneSampleMod();
            // Half the period is twice the frequency: 214 is the octave above 428.
            f.patterns[0][0] = {u16(c.octave ? 214 : 428), 1, 0, 0};
            bytes = f.Write();
        } else if (c.dialect == 'X') {
            XmFile f = OneSampleXm();
            std::vector<XmCell> cells(64 * 4);
            cells[0] = {u8(49 + 12 * c.octave), 1, 0, 0, 0};
            f.patterns = {XmPattern{64, PackXm(cells)}};
            bytes = f.Write();
        } else {
            S3mFile f = OneSampleS3m();
            S3mCell cell;
            cell.note = 0x40;
            cell.instrument = 1;
            f.patterns = {PackS3m({cell})};
            bytes = f.Write();
        }
        RefPtr<Module> m = LoadModule(bytes);
        ASSERT_TRUE(m);
        RefPtr<ModulePlayer> p = StartPlayer(m.Get());
        // One full second is rendered, which lets the power sum tell apart frequencies about 1 Hz
        // from each other, the tolerance used below.
        const std::vector<i32> out = RenderFrames(*p, 44100);
        // The search range leaves out the octaves at 0.5 and 2 times the pitch. A note played an
        // octave off has its peak outside the range and cannot be taken for the right one.
        const f64 peak = PeakFrequency(out, c.hz * 0.8, c.hz * 1.25, 44100.0);
        EXPECT_NEAR(peak, c.hz, 1.0) << c.dialect << c.octave;
    }
}

// Under Amiga frequencies a note's period is 14317456 / the wanted frequency, rounded half
// away from zero: note 50 with finetune 58 wants 1484.63, and note 49 without finetune
// comes out of the arithmetic as 1615.9999..., its table period 1616.
TEST_F(ModulePlayerTest, AmigaPeriodsAreRounded) {
    struct Case {
        u8 note;  // 0-based
        i8 finetune;
        i32 period;
    } cases[] = {{48, 0, 1712}, {49, 0, 1616}, {61, 0, 808}, {50, 58, 1485}, {60, -35, 870}, {61, 1, 808}};
    for (const Case& c : cases) {
        XmFile f = OneSampleXm();
        // Clears the linear frequency flag, so the XM player works with Amiga periods. Cutting
        // instead of rounding would give 1484 for note 50 and 1615 for note 49.
        f.flags = 0;
        f.instruments[0].samples[0].finetune = c.finetune;
        std::vector<XmCell> cells(64 * 4);
        cells[0] = {u8(c.note + 1), 1, 0, 0, 0};
        f.patterns = {XmPattern{64, PackXm(cells)}};
        RefPtr<Module> m = LoadModule(f.Write());
        ASSERT_TRUE(m);
        RefPtr<ModulePlayer> p = StartPlayer(m.Get());
        EXPECT_EQ(RunTicks(*p, 1)[0].period, c.period) << int(c.note) << " finetune " << int(c.finetune);
    }
}

// A MOD note at period 226 (note 59, period 907 on the four-times scale) plays at
// 14317456 / 907 = 15785 Hz, 16.16 step 23457 at 44,100 Hz: a 2000-frame sample reaches
// its last frame, which the fade-out leaves at 0, after 5585 output frames. A PAL clock
// (3546895 / 226 Hz) would take 5617.
TEST_F(ModulePlayerTest, ModSampleEndsWhereTheAmigaClockPutsIt) {
    ModFile f = OneSampleMod();
    ModSample s;
    // No frame of the data is 0, so silence near the end can only come from the fade-out or from
    // the sample being over. The new sample replaces the looped one, since a loop would never end.
    for (int i = 0; i < 2000; ++i)
        s.data.push_back(i8(i % 2 ? 90 : -90));
    f.samples = {s};
    f.patterns[0][0] = {226, 1, 0, 0};
    RefPtr<Module> m = LoadModule(f.Write());
    ASSERT_TRUE(m);
    RefPtr<ModulePlayer> p = StartPlayer(m.Get());
    const std::vector<i32> out = RenderFrames(*p, 8000);
    // Looks for the last frame that sounds, so zeros earlier in the output do no harm. With the
    // step above, 1999 * 65536 / 23457 = 5584.96: frames 0 to 5584 still lie before the last
    // sample frame, which makes 5585.
    i32 last = -1;
    for (i32 i = 0; i < 8000; ++i)
        if (out[size_t(2 * i)] != 0 || out[size_t(2 * i + 1)] != 0)
            last = i;
    EXPECT_EQ(last + 1, 5585);
}

// A note with a sample offset plays exactly as the same note on the sample cut p x 256
// frames later, at the cell's volume; an offset at or past the end plays nothing.
TEST_F(ModulePlayerTest, SampleOffsetPlaysOnFromThereAtTheCellsVolume) {
    // Noise from a fixed seed: the data is the same in every run and does not repeat within the
    // sample, so a start that is off by even one frame changes the output. A sine could hide a
    // shift by a whole cycle.
    std::vector<i16> noise;
    u32 x = 7;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1664525u + 1013904223u;
        noise.push_back(i16(i32(x >> 16) % 20000 - 10000));
    }
    struct Case {
        const char* name;
        char dialect;
        u8 offset;
        u8 volumeColumn;  // XM only
        bool sounds;
    } cases[] = {
        {"XM with a volume column", 'X', 0x05, 0x30, true},
        {"XM at the sample's volume", 'X', 0x0B, 0, true},
        {"MOD", 'M', 0x03, 0, true},
        {"XM past the end", 'X', 0x0C, 0x30, false},
    };
    for (const Case& c : cases) {
        const size_t cut = size_t(c.offset) * 256;
        // Builds the same song in two forms: the full sample with the offset effect, or the sample
        // with its first `cut` frames removed and no effect. The cut is limited to the size so
        // that the iterator stays within the vector.
        auto module = [&](bool withOffset) {
            const std::vector<i16> data(noise.begin() + (withOffset ? 0 : std::min(cut, noise.size())), noise.end());
            if (c.dialect == 'M') {
                ModFile f = OneSampleMod();
                ModSample s;
                for (i16 v : data)
                    s.data.push_back(i8(v >> 8));
                s.volume = 32;
                f.samples = {s};
                f.patterns[0][0] = {428, 1, u8(withOffset ? 9 : 0), u8(withOffset ? c.offset : 0)};
                return LoadModule(f.Write());
            }
            XmFile f = OneSampleXm();
            f.instruments[0].samples[0].data = data;
            // Without a loop, an offset past the end has nothing left to play.
            f.instruments[0].samples[0].loopType = 0;
            // The sample's own 48 differs from the 32 that volume column 0x30 sets, so taking the
            // volume from the wrong place would change the output.
            f.instruments[0].samples[0].volume = 48;
            std::vector<XmCell> cells(64 * 4);
            cells[0] = {49, 1, c.volumeColumn, u8(withOffset ? 9 : 0), u8(withOffset ? c.offset : 0)};
            f.patterns = {XmPattern{64, PackXm(cells)}};
            return LoadModule(f.Write());
        };
        RefPtr<Module> offset = module(true);
        ASSERT_TRUE(offset) << c.name;
        const std::vector<i32> got = RenderFrames(*StartPlayer(offset.Get()), 6000);
        bool sound = false;
        for (i32 v : got)
            sound |= v != 0;
        EXPECT_EQ(sound, c.sounds) << c.name;
        if (!c.sounds)
            continue;
        RefPtr<Module> cutSample = module(false);
        ASSERT_TRUE(cutSample) << c.name;
        // The two renders must agree in every sample, not just roughly, including the start of the
        // note and the end of the sample.
        EXPECT_EQ(got, RenderFrames(*StartPlayer(cutSample.Get()), 6000)) << c.name;
    }
}

TEST_F(ModulePlayerTest, SongLengthIsExact) {
    // 64 rows at speed 6 of 882-frame ticks.
    ModFile f = OneSampleMod();
    f.patterns[0][0] = {428, 1, 0, 0};
    RefPtr<Module> m = LoadModule(f.Write());
    ASSERT_TRUE(m);
    RefPtr<ModulePlayer> p = StartPlayer(m.Get());
    // 64 * 6 * 882 = 338688.
    EXPECT_EQ(p->GetSongLengthFrames(0), 338688);
    EXPECT_NEAR(p->GetSongLength(0), 338688.0 / 44100.0, 1e-9);
    // Two orders, the second at speed 3 from its first row.
    f.orders = {0, 1};
    f.songLength = 2;
    f.patterns.resize(2);
    f.patterns[1].resize(64 * 4);
    // Parameters below 32 of MOD effect F set the speed. It holds from this row on, so the second
    // order takes 64 * 3 * 882 = 169344 frames, half of the first.
    f.patterns[1][0] = {0, 0, 0xF, 3};
    m = LoadModule(f.Write());
    ASSERT_TRUE(m);
    p = StartPlayer(m.Get());
    EXPECT_EQ(p->GetSongLengthFrames(0), 338688 + 338688 / 2);
    EXPECT_EQ(p->GetSongLengthFrames(-1), 338688 + 338688 / 2);
    // A break to row 32 of the next order.
    f.patterns[0][4 * 10] = {0, 0, 0xD, 0x32};
    m = LoadModule(f.Write());
    ASSERT_TRUE(m);
    p = StartPlayer(m.Get());
    // The break parameter is read as decimal digits: 0x32 is row 3 * 10 + 2 = 32. Rows 0 to 10 of
    // the first order are played, then rows 32 to 63 of the second, still at speed 6.
    EXPECT_EQ(p->GetSongLengthFrames(0), 11 * 6 * 882 + 32 * 6 * 882);  // row 0's speed is skipped
}

// Vibrato and volume slides change the channels tick by tick, so the sound at a given time depends
// on what came before. Seek has to leave the player in the state that rendering up to there would
// have left, down to the frame within the tick.
TEST_F(ModulePlayerTest, SeekEqualsRenderingFromTheStart) {
    ModFile f = OneSampleMod();
    f.orders = {0, 1, 0};
    f.songLength = 3;
    f.patterns.resize(2);
    f.patterns[1].resize(64 * 4);
    for (int r = 0; r < 64; r += 4) {
        f.patterns[0][size_t(4 * r)] = {u16(r % 8 ? 428 : 320), 1, 4, 0x46};
        f.patterns[0][size_t(4 * r + 1)] = {u16(r % 8 ? 214 : 254), 1, 0xA, 0x01};
        f.patterns[1][size_t(4 * r)] = {u16(r % 8 ? 381 : 285), 1, 1, 0x03};
        f.patterns[1][size_t(4 * r + 2)] = {0, 0, 0xF, u8(r % 8 ? 140 : 4)};
    }
    RefPtr<Module> m = LoadModule(f.Write());
    ASSERT_TRUE(m);
    // 881 and 882 stand on both sides of the first tick boundary. The largest skip is 132317
    // frames: 25 rows of 5292 frames and 17 frames into the next row.
    for (i32 skip : {0, 1, 881, 882, 12345, 44100, 3 * 44100 + 17}) {
        RefPtr<ModulePlayer> a = StartPlayer(m.Get());
        // The chunk sizes of the two renders differ on purpose: the output must not depend on how
        // a caller splits its requests.
        const std::vector<i32> reference = RenderFrames(*a, skip + 20000, 777);
        RefPtr<ModulePlayer> b = StartPlayer(m.Get());
        ASSERT_TRUE(b->Seek(0, f64(skip) / 44100.0)) << skip;
        EXPECT_NEAR(b->GetPosition(), f64(skip) / 44100.0, 1e-9);
        const std::vector<i32> seeked = RenderFrames(*b, 20000, 1000);
        // Two values per frame, so the seeked output is compared from index 2 * skip of the
        // reference.
        ASSERT_TRUE(std::equal(seeked.begin(), seeked.end(), reference.begin() + 2 * skip)) << skip;
    }
    // Past the end: false, and the player is untouched.
    RefPtr<ModulePlayer> c = StartPlayer(m.Get());
    RenderFrames(*c, 5000);
    const f64 before = c->GetPosition();
    EXPECT_FALSE(c->Seek(0, 1000.0));
    EXPECT_EQ(c->GetPosition(), before);
}

TEST_F(ModulePlayerTest, PrivateCopyOutlivesChangesToTheModule) {
    ModFile f = OneSampleMod();
    f.patterns[0][0] = {428, 1, 0, 0};
    f.patterns[0][16] = {214, 1, 4, 0x44};
    RefPtr<Module> m = LoadModule(f.Write());
    // A second load of the same bytes serves as reference, because the first module is emptied
    // halfway through.
    RefPtr<Module> same = LoadModule(f.Write());
    ASSERT_TRUE(m && same);
    RefPtr<ModulePlayer> reference = StartPlayer(same.Get());
    RefPtr<ModulePlayer> p(new ModulePlayer());
    ASSERT_TRUE(p->SetModuleCopy(m.Get()));
    p->Play(0.0f);
    EXPECT_NE(p->GetModule(), m.Get());
    // These 5000 frames end inside row 0, which lasts 5292. The note in row 4 starts at frame
    // 21168, after the source module has been cleared and released, so the player must find it in
    // its own copy.
    const std::vector<i32> a = RenderFrames(*p, 5000);
    m->Clear();
    m.Reset();
    const std::vector<i32> b = RenderFrames(*p, 20000);
    // The reference player is rendered in the same two steps, 5000 and then 20000, and the second
    // call goes on where the first stopped. These two checks cannot change places.
    EXPECT_EQ(a, RenderFrames(*reference, 5000));
    EXPECT_EQ(b, RenderFrames(*reference, 20000));
    EXPECT_FALSE(p->SetModuleCopy(nullptr));
}

TEST_F(ModulePlayerTest, SongEndWithAndWithoutStopAtEnd) {
    ModFile f = OneSampleMod();
    f.patterns[0][0] = {428, 1, 0, 0};
    RefPtr<Module> m = LoadModule(f.Write());
    ASSERT_TRUE(m);
    for (bool stop : {true, false}) {
        RefPtr<ModulePlayer> p = StartPlayer(m.Get());
        p->SetEndBehaviour(stop, 0.0f);
        // Leaves exactly one tick of the song, so the end must not be reported yet. The next
        // render goes 10 frames past it.
        RenderFrames(*p, 338688 - 882);
        EXPECT_FALSE(p->HasEnded());
        RenderFrames(*p, 882 + 10);
        EXPECT_TRUE(p->HasEnded());
        RenderFrames(*p, 882);
        // Checked a full tick after the end was seen, so the stop has had time to take effect.
        // Render then returns false and leaves the buffer silent, while a looping song keeps
        // sounding.
        EXPECT_EQ(p->IsPlaying(), !stop);
        std::vector<i32> after(2000, 0);
        EXPECT_EQ(p->Render(1000, after.data(), 2), !stop);
        bool sound = false;
        for (i32 v : after)
            sound |= v != 0;
        EXPECT_EQ(sound, !stop);
        if (!stop) {
            EXPECT_LT(p->GetPosition(), 0.1);  // counted again from the loop
            // The row that ended the song plays once: six ticks on, the next row starts.
            RenderFrames(*p, 338688 + 6 * 882 + 1 - (338688 + 10 + 882 + 1000));
            // 10 + 882 + 1000 = 1892 frames had been played since the loop, and the call above
            // adds 3401. The total of 5293 is one frame into row 1 of the repeated order, so a
            // first row played twice would still show row 0.
            i32 order, row;
            p->GetSongPosition(&order, &row);
            EXPECT_EQ(order, 0);
            EXPECT_EQ(row, 1);
        }
    }
}

// Modules built by hand with the faults the player must survive.
TEST_F(ModulePlayerTest, DamagedSongsPlayWithinBounds) {
    // Makes a small song that is valid except for channel 1's instrument: one sample, one
    // instrument and one pattern of 4 rows and 2 channels. Each case then replaces the parts it
    // wants to damage. The writers and the loader are not involved, so these values reach the
    // player as they are.
    auto base = [](u32 kind, u32 mode) {
        RefPtr<Module> m(new Module());
        m->kind = kind;
        m->playMode = mode;
        m->amigaPeriods = kind == Module::kXm ? 0 : 1;
        m->channelCount = 2;
        m->initialPanning.PushBack(0);
        m->initialPanning.PushBack(255);
        m->initialInstrument.PushBack(0);
        m->initialInstrument.PushBack(200);  // past the module
        ModuleSampleSlot slot;
        RefPtr<Sample> s(new Sample());
        // In one channel, 31 frames of 16 bits and the guard frame fill (31 + 1) * 2 = 64 bytes.
        s->data.Resize(64);
        for (i32 i = 0; i < 64; ++i)
            s->data[i] = u8(i * 37);
        s->length = 31;
        s->Finish(0);
        slot.sample = s;
        slot.volume = 255;
        m->AddSampleSlot(slot);
        ModuleInstrument ins;
        ins.samples.PushBack(0);
        m->AddInstrument(ins);
        ModulePattern p;
        p.Init(4, 2);
        m->AddPattern(p);
        m->orders.PushBack(0);
        m->songLength = 1;
        return m;
    };
    // A cell is note, instrument, volume, effect and parameter, with notes from 0, 254 as key off
    // and 255 as no note. For effect 14 the high digit of the parameter picks the command and the
    // low one is its argument. In the order lists 254 is skipped and 255 ends the song.
    struct Case {
        const char* name;
        u32 kind, mode;
        ModuleCell cell;
        std::vector<u16> orders;
        u32 restart;
        i32 patternRows;
        bool ends;  // within the few seconds played
    } cases[] = {
        {"S3M tempo 1 clamps to 32", Module::kS3m, Module::kPlayS3m, {48, 1, 0, 15, 1}, {0}, 0, 4, true},
        {"speed 0 counts as 1", Module::kMod, Module::kPlayMod31, {48, 1, 0, 15, 0}, {0}, 0, 4, true},
        {"S3M speed 0", Module::kS3m, Module::kPlayS3m, {48, 1, 0, 28, 48}, {0}, 0, 4, true},
        {"instrument past the module", Module::kXm, Module::kPlayXm, {48, 250, 0, 0, 0}, {0}, 0, 4, true},
        {"instrument without a note", Module::kXm, Module::kPlayXm, {255, 1, 0, 0, 0}, {0}, 0, 4, true},
        {"key off with an instrument", Module::kXm, Module::kPlayXm, {254, 1, 0, 0, 0}, {0}, 0, 4, true},
        {"note past the key map", Module::kXm, Module::kPlayXm, {200, 1, 0, 0, 0}, {0}, 0, 4, true},
        {"break row past the pattern", Module::kMod, Module::kPlayMod31, {48, 1, 0, 13, 0x99}, {0, 0}, 0, 4, true},
        {"tremolo waveform 15", Module::kXm, Module::kPlayXm, {48, 1, 0, 14, 0x7F}, {0}, 0, 4, true},
        {"vibrato waveform 15", Module::kXm, Module::kPlayXm, {48, 1, 0, 14, 0x4F}, {0}, 0, 4, true},
        {"retrigger mode 15", Module::kXm, Module::kPlayXm, {48, 1, 0x50, 27, 0xF1}, {0}, 0, 4, true},
        {"volume column past 64", Module::kXm, Module::kPlayXm, {48, 1, 0x5F, 0, 0}, {0}, 0, 4, true},
        {"all orders skipped", Module::kS3m, Module::kPlayS3m, {48, 1, 0, 0, 0}, {254, 254, 254}, 0, 4, true},
        {"end marker at the restart", Module::kS3m, Module::kPlayS3m, {48, 1, 0, 0, 0}, {255, 0}, 0, 4, true},
        {"pattern of 0 rows", Module::kXm, Module::kPlayXm, {48, 1, 0, 0, 0}, {0}, 0, 0, true},
        {"song length 0", Module::kXm, Module::kPlayXm, {48, 1, 0, 0, 0}, {}, 0, 4, true},
        {"missing pattern", Module::kXm, Module::kPlayXm, {48, 1, 0, 0, 0}, {7}, 0, 4, true},
        {"pattern loop forever within a row", Module::kXm, Module::kPlayXm, {48, 1, 0, 14, 0x6F}, {0}, 0, 4, true},
        {"pattern delay", Module::kXm, Module::kPlayXm, {48, 1, 0, 14, 0xEF}, {0}, 0, 4, true},
        {"note delay past the row", Module::kXm, Module::kPlayXm, {48, 1, 0, 14, 0xDF}, {0}, 0, 4, true},
        {"sample offset past the end", Module::kXm, Module::kPlayXm, {48, 1, 0, 9, 0xFF}, {0}, 0, 4, true},
    };
    for (const Case& c : cases) {
        RefPtr<Module> m = base(c.kind, c.mode);
        // Done again for each case since the row count varies. With 0 rows there is no cell to
        // write, hence the check.
        m->patterns[0].Init(c.patternRows, 2);
        if (c.patternRows > 0)
            m->patterns[0].Row(0)[0] = c.cell;
        m->orders.Clear();
        for (u16 o : c.orders)
            m->orders.PushBack(o);
        m->songLength = u32(c.orders.size());
        m->restartPosition = c.restart;
        // Called once orders, length and restart are in place, so that it sees the song as the
        // case defines it.
        m->FindSubsongs();
        RefPtr<ModulePlayer> p = StartPlayer(m.Get());
        EXPECT_GE(p->GetTempo(), 32u) << c.name;
        // Four seconds, in which every case has to reach its end.
        const std::vector<i32> out = RenderFrames(*p, 4 * 44100, 4096);
        // The floor of 32 limits how long a tick can last: 110250 / 32 is about 3445 frames, while
        // tempo 1 would make it 110250, or 2.5 seconds.
        EXPECT_GE(p->GetTempo(), 32u) << c.name;
        EXPECT_GE(p->GetSpeed(), 1u) << c.name;
        EXPECT_EQ(p->HasEnded(), c.ends) << c.name;
        const i64 length = p->GetSongLengthFrames(0);
        EXPECT_GE(length, 0) << c.name;
        // Staying below the limit shows that the length was found by reaching an end and not by
        // giving up at the maximum.
        EXPECT_LT(length, i64(ModulePlayer::kMaxSongSeconds * 44100)) << c.name;
        i32 order, row;
        p->GetSongPosition(&order, &row);
        // A pattern without rows counts as having one, so row 0 is the one position allowed there.
        EXPECT_LT(row, c.patternRows > 0 ? c.patternRows : 1) << c.name;
    }
}

TEST_F(ModulePlayerTest, FadesAndConvertedOutput) {
    ModFile f = OneSampleMod();
    f.patterns[0][0] = {428, 1, 0, 0};
    RefPtr<Module> m = LoadModule(f.Write());
    ASSERT_TRUE(m);
    RefPtr<ModulePlayer> p = StartPlayer(m.Get());
    PlaybackDeviceInfo info;
    info.SetRate(44100);
    info.channels = 2;
    std::vector<i16> out(2 * 4410);
    EXPECT_TRUE(p->RenderConverted(out.data(), 4410, info));
    // Only positive samples can raise the peak, which is enough for a sine that swings both ways.
    i32 peak = 0;
    for (i16 v : out)
        peak = v > peak ? v : peak;
    EXPECT_GT(peak, 1000);
    // The fade of 0.05 s is 2205 frames, so it runs out halfway through the next 4410 and the
    // player has stopped when that call returns.
    p->Stop(0.05f);
    EXPECT_TRUE(p->IsFading());
    p->RenderConverted(out.data(), 4410, info);
    EXPECT_FALSE(p->IsPlaying());
    EXPECT_EQ(p->GetFadeLevel(), 0.0f);
    // Converted output needs two channels, just as Render does.
    info.channels = 1;
    EXPECT_FALSE(p->RenderConverted(out.data(), 10, info));
}

}  // namespace
