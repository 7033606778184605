/*
 * Builds small module files in memory, loads them and compares the resulting Module with values
 * worked out by hand. SimpleMod, SimpleS3m and SimpleXm return descriptions that a test may alter
 * before Write turns them into bytes; other cases patch the finished bytes at known offsets.
 * LoadBytes passes the bytes to Module::Load through a memory stream, and SampleFrames reads
 * decoded audio back. Many expected numbers depend on the exact contents and sizes of these
 * descriptions, so a change to one must be carried through to the tests and byte offsets. The
 * envelope and cell tests build their objects directly, without a file.
 */
#include <gtest/gtest.h>

#include "Audio/Module.h"
#include "IO/MemoryStream.h"
#include "ModuleWriter.h"

using namespace ModuleWriter;

namespace {

// With the defaults the loader detects the format and picks the play mode itself: 0 ends up as 3
// for a tagged MOD, 2 for an untagged one and kPlayS3m for S3M. A nonzero play mode, as LoadKinds
// passes, is kept as given.
bool LoadBytes(Module& m, const Bytes& b, u32 kind = Module::kDetect, u32 playMode = 0) {
    RefPtr<MemoryStream> s(new MemoryStream(b.data(), i32(b.size())));
    return m.Load(s.Get(), kind, playMode);
}

// Reads one 16-bit value per frame, the form in which 8-bit sources are kept as well after
// loading. The slot must hold a sample, because its pointer is followed at once; length counts
// frames, not bytes.
std::vector<i16> SampleFrames(const Module& m, i32 slot) {
    std::vector<i16> out;
    const Sample* s = m.slots[slot].sample.Get();
    const i16* d = reinterpret_cast<const i16*>(s->data.Data());
    for (u32 i = 0; i < s->length; ++i)
        out.push_back(d[i]);
    return out;
}

ModFile SimpleMod() {
    ModFile f;
    f.orders = {0, 1};
    f.songLength = 2;
    f.patterns.resize(2);
    f.patterns[0].resize(64 * 4);
    // Period 428 loads as note 48, and effect C with 0x20 arrives unchanged as effect 12 with
    // parameter 32.
    f.patterns[0][0] = {428, 1, 0xC, 0x20};
    f.patterns[0][1] = {0, 17, 5, 0};   // tone portamento + slide, no parameter: 3
    f.patterns[0][2] = {0, 0, 1, 0};    // portamento up without parameter: dropped
    f.patterns[1].resize(64 * 4);
    // Cells are indexed as row × 4 + channel, so index 5 is row 1, channel 1. The speed command
    // therefore sits outside the first row, which SubsongsAndJumps relies on.
    f.patterns[1][5] = {856, 2, 0xF, 3};
    ModSample a;
    a.name = "first";
    // Six bytes are three words. A loop start of 1 word and a length of 2 words thus cover frames
    // 2 up to 6, the end of the data.
    a.data = {-128, 127, 1, 0, 5, 6};
    a.finetune = 0x8;
    a.volume = 32;
    a.loopStartWords = 1;
    a.loopWords = 2;
    f.samples = {a, ModSample{}};
    f.samples[1].name = "no data";
    return f;
}

// The writer stores 64 × channels cells per pattern, while the loader has to derive the same
// channel count from the tag alone. If the two disagreed, the patterns and the samples after them
// would be read from the wrong places.
TEST(ModuleLoadTest, ModTagsGiveChannelCounts) {
    struct Case {
        const char* tag;
        u32 channels;
        u32 playMode;
    } cases[] = {{"M.K.", 4, 3}, {"M!K!", 4, 3}, {"OKTA", 8, 3}, {"8CHN", 8, 3}, {"FLT4", 4, 3}, {"TDZ5", 5, 3},
                 {"12CH", 12, 3}, {"32CN", 32, 3}, {"", 4, 2}};
    for (const Case& c : cases) {
        ModFile f = SimpleMod();
        f.tag = c.tag;
        f.channels = int(c.channels);
        Module m;
        ASSERT_TRUE(LoadBytes(m, f.Write(), Module::kMod)) << c.tag;
        EXPECT_EQ(m.kind, Module::kMod);
        EXPECT_EQ(m.channelCount, c.channels) << c.tag;
        EXPECT_EQ(m.playMode, c.playMode) << c.tag;
        // This holds for the untagged case too: its file describes 15 samples, yet the module
        // still has 31 instruments.
        EXPECT_EQ(m.instruments.Count(), 31);
        EXPECT_EQ(m.patterns.Count(), 2);
        EXPECT_EQ(m.initialPanning[1], 208);
        EXPECT_EQ(m.initialPanning[3], 48);
        EXPECT_EQ(m.initialInstrument[2], 2);
    }
    // An unknown tag reads the file as 15 samples over 4 channels, whatever the 4 bytes hold.
    ModFile f = SimpleMod();
    f.tag = "";
    Bytes b = f.Write();
    Module m;
    ASSERT_TRUE(LoadBytes(m, b, Module::kMod));
    // The order table keeps its 128 entries whatever the song length is; songLength alone says
    // that two of them belong to the song.
    EXPECT_EQ(m.orders.Count(), 128);
    EXPECT_EQ(m.songLength, 2u);
}

TEST(ModuleLoadTest, ModCellsAndSamples) {
    Module m;
    ASSERT_TRUE(LoadBytes(m, SimpleMod().Write()));
    EXPECT_EQ(m.kind, Module::kMod);
    EXPECT_STREQ(m.name.CStr(), "mod song");
    EXPECT_STREQ(m.trackerName.CStr(), "Unknown (Amiga Module)");
    EXPECT_EQ(m.amigaPeriods, 1);
    const ModuleCell* row = m.patterns[0].Row(0);
    EXPECT_EQ(row[0].note, 48) << "period 428";
    EXPECT_EQ(row[0].instrument, 1);
    EXPECT_EQ(row[0].effect, 12);
    EXPECT_EQ(row[0].parameter, 0x20);
    EXPECT_EQ(row[1].instrument, 17);
    EXPECT_EQ(row[1].effect, 3);
    EXPECT_EQ(row[2].effect, 0);
    EXPECT_EQ(row[3].note, ModuleCell::kNoNote);
    EXPECT_TRUE(row[3].IsEmpty());
    // 856 is twice 428, which is one octave lower: 48 - 12 = 36.
    EXPECT_EQ(m.patterns[1].Row(1)[1].note, 36) << "period 856";

    // Sample 1: 8-bit widened, volume 32 → 127, finetune nibble 8 → -128, loop in words.
    ASSERT_EQ(m.slots.Count(), 1);
    const ModuleSampleSlot& s = m.slots[0];
    EXPECT_EQ(s.volume, 127);
    EXPECT_EQ(s.finetune, -128);
    // A MOD sample header stores neither a rate nor a panning, so both fields are left at -1.
    EXPECT_EQ(s.baseRate, -1);
    EXPECT_EQ(s.panning, -1);
    ASSERT_TRUE(s.sample);
    EXPECT_EQ(s.sample->bits, 16);
    EXPECT_EQ(s.sample->loop, 1);
    EXPECT_EQ(s.sample->loopStart, 2u);
    EXPECT_EQ(s.sample->loopEnd, 6u);
    std::vector<i16> frames = SampleFrames(m, 0);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0], -32768);
    // Widening multiplies by 256: 127 becomes 32512 and -128 becomes -32768, so full positive
    // 8-bit volume stays just short of 32767.
    EXPECT_EQ(frames[1], 32512);
    EXPECT_EQ(frames[2], 256);
    // The empty sample still has an instrument, without a sample.
    EXPECT_EQ(m.instruments[0].samples.Count(), 1);
    EXPECT_EQ(m.instruments[1].samples.Count(), 0);
    EXPECT_STREQ(m.instruments[1].name.CStr(), "no data");
}

S3mFile SimpleS3m() {
    S3mFile f;
    f.orders = {0, 254, 1, 255};
    std::vector<S3mCell> cells = {
        {0, 0, 0x41, 1, 40, 1, 3},    // C#4 (octave 4, semitone 1), A03 → effect 28
        {0, 1, 254, 0, -1, 20, 0x40}, // key off, T40 → effect 15
        {1, 2, 0x9F, 2, 99, 13, 5},   // octave 9, semitone 15 clamps to 95; volume 99 → 64 + 16; M dropped
        {2, 7, 0x30, 1, -1, -1, 0},   // channel 7 is off (setting 255): skipped
    };
    f.patterns = {PackS3m(cells), PackS3m({{0, 0, 0x30, 1, -1, 2, 0x02}})};
    S3mInstrument a;
    // Multiples of 256 survive being stored as 8-bit high bytes, so the test can compare the
    // frames exactly. The loop runs to the last frame, which keeps the end fade away from them.
    a.data = {0, 256, -256, 32512};
    a.loop = true;
    a.loopStart = 1;
    a.loopEnd = 4;
    a.rate = 0;
    S3mInstrument b;
    b.wide = true;
    b.data = {1000, -1000, 7};
    b.rate = 22050;
    b.volume = 80;
    f.instruments = {a, b};
    return f;
}

// Out-of-range header values are replaced, not rejected: tempo 1 is raised to 32 and speed 0
// becomes 6. The global volume goes from a 0 to 64 scale to 0 to 255, so 64 reads back as 255.
TEST(ModuleLoadTest, S3mHeaderPatternsAndSamples) {
    S3mFile f = SimpleS3m();
    f.tempo = 1;
    f.speed = 0;
    Module m;
    ASSERT_TRUE(LoadBytes(m, f.Write()));
    EXPECT_EQ(m.kind, Module::kS3m);
    EXPECT_EQ(m.playMode, Module::kPlayS3m);
    EXPECT_EQ(m.initialTempo, 32) << "a tempo below 32 overruns the player's tick buffer";
    EXPECT_EQ(m.initialSpeed, 6);
    EXPECT_EQ(m.initialGlobalVolume, 255);
    // The two markers in the order list count towards the length, since they keep their places in
    // the table.
    EXPECT_EQ(m.songLength, 4u);
    // Channels 0..2 hold something: the count shrinks to 3.
    EXPECT_EQ(m.channelCount, 3u);
    EXPECT_EQ(m.initialPanning[0], 48);
    EXPECT_EQ(m.initialPanning[2], 204);
    EXPECT_EQ(m.initialInstrument[2], 0);
    // The file holds two patterns; the third is a blank one added behind them, and blankPattern is
    // its index.
    ASSERT_EQ(m.patterns.Count(), 3);
    EXPECT_EQ(m.blankPattern, 2);
    EXPECT_TRUE(m.patterns[2].IsEmpty());
    const ModulePattern& p = m.patterns[0];
    // Byte 0x41 is octave 4, semitone 1: 4 × 12 + 1 = 49. For 0x9F the sum is 9 × 12 + 15 = 123,
    // which is limited to 95.
    EXPECT_EQ(p.Row(0)[0].note, 49);
    // Volumes are stored 16 higher than in the file. An empty cell has volume 0, so the shift lets
    // a written volume of 0 be told apart from no volume.
    EXPECT_EQ(p.Row(0)[0].volume, 40 + 16);
    EXPECT_EQ(p.Row(0)[0].effect, 28);
    EXPECT_EQ(p.Row(0)[0].parameter, 3);
    EXPECT_EQ(p.Row(0)[1].note, ModuleCell::kKeyOff);
    EXPECT_EQ(p.Row(0)[1].effect, 15);
    EXPECT_EQ(p.Row(1)[2].note, 95);
    EXPECT_EQ(p.Row(1)[2].volume, 64 + 16);
    EXPECT_EQ(p.Row(1)[2].effect, 0);
    EXPECT_EQ(p.Row(1)[2].parameter, 0);
    // The cell written in this row belonged to the switched-off channel 7. It must vanish, not
    // move to another channel.
    EXPECT_TRUE(p.Row(2)[0].IsEmpty());

    ASSERT_EQ(m.slots.Count(), 2);
    EXPECT_EQ(m.slots[0].baseRate, 8363) << "base rate 0";
    EXPECT_EQ(m.slots[1].baseRate, 22050);
    // The file says 80, above the S3M maximum of 64, and the result is limited to 255.
    EXPECT_EQ(m.slots[1].volume, 255);
    std::vector<i16> a = SampleFrames(m, 0);
    EXPECT_EQ(a, (std::vector<i16>{0, 256, -256, 32512}));
    EXPECT_EQ(m.slots[0].sample->loop, 1);
    EXPECT_EQ(m.slots[0].sample->loopEnd, 4u);
    EXPECT_EQ(m.slots[1].sample->loop, 0);
    EXPECT_EQ(SampleFrames(m, 1)[0], 1000) << "16-bit data as stored (the end fade spares the first frame)";

    // Order markers are the S3M kind's: 254 skips, 255 ends.
    EXPECT_TRUE(m.IsOrderMarker(1));
    EXPECT_EQ(m.OrderPattern(1), nullptr);
    // Entry 2 of the order list names pattern 1; the marker before it keeps its index, so order
    // positions and pattern numbers differ.
    EXPECT_EQ(m.OrderPattern(2), &m.patterns[1]);
}

TEST(ModuleLoadTest, S3mChannelSettingsAndCounts) {
    // All settings 255: one channel, and no instruments means no initial instrument.
    S3mFile f;
    for (u8& s : f.channelSettings)
        s = 255;
    f.patterns = {PackS3m({})};
    Module m;
    ASSERT_TRUE(LoadBytes(m, f.Write(), Module::kS3m));
    EXPECT_EQ(m.channelCount, 1u);
    // 255 stands for no instrument here. With instruments present, as in SimpleS3m, channel 2
    // starts with instrument 0 instead.
    EXPECT_EQ(m.initialInstrument[0], 255);

    // Panning bytes with bit 0x20 override the settings.
    S3mFile g = SimpleS3m();
    g.withPanning = true;
    g.panning[1] = 0x20 | 15;
    // The module is loaded again while it still holds the previous song, so these checks also show
    // that a load replaces the old state.
    ASSERT_TRUE(LoadBytes(m, g.Write()));
    // The low four bits are the position: 15 maps to 255. Channel 0 has a panning byte without bit
    // 0x20 and so keeps the 48 that comes from its channel setting.
    EXPECT_EQ(m.initialPanning[1], 255);
    EXPECT_EQ(m.initialPanning[0], 48);
    // An old tracker version means fast volume slides.
    EXPECT_EQ(m.fastVolumeSlides, 0);
    g.version = 0x1300;
    ASSERT_TRUE(LoadBytes(m, g.Write()));
    EXPECT_EQ(m.fastVolumeSlides, 1);
}

XmFile SimpleXm() {
    XmFile f;
    f.channels = 2;
    f.orders = {0, 1};
    std::vector<XmCell> cells(2 * 2);
    // Index 0 is row 0, channel 0; index 2 is row 1, channel 0, as there are two channels. File
    // notes start at 1, so 49 loads as 48 and 97 is the key-off.
    cells[0] = {49, 1, 0x30, 0x0F, 3};
    cells[1] = {97, 0, 0, 0, 0};
    cells[2] = {0, 1, 0, 0, 0};
    XmPattern p0{2, PackXm(cells)};
    // Mask form: only a note and an effect parameter.
    XmPattern p1{64, {u8(0x80 | 0x01 | 0x10), 96, 0x77}};
    XmPattern empty{64, {}};
    f.patterns = {p0, p1, empty};
    XmInstrument ins;
    XmSample delta;
    delta.wide = true;
    // Little-endian 16-bit deltas of 1, 1 and 1, which add up to the frames 1, 2, 3.
    delta.rawDeltas = {1, 0, 1, 0, 1, 0};
    // Looping, so the sample's end fade leaves the decoded frames as they are.
    delta.loopType = 1;
    delta.loopLength = 3;
    XmSample pingPong;
    pingPong.data = {0, 256, 512, 768, 1024};
    pingPong.loopType = 2;
    pingPong.loopStart = 0;
    pingPong.loopLength = 5;
    pingPong.finetune = -16;
    pingPong.relativeNote = 12;
    pingPong.panning = 200;
    ins.samples = {delta, pingPong};
    ins.keyMap[60] = 1;
    // The points are out of tick order on purpose of the check: sorting gives ticks 0, 10 and 20
    // with file values 32, 64 and 16.
    ins.volume.points = {{10, 64}, {0, 32}, {20, 16}};
    ins.volume.flags = 7;
    ins.volume.sustain = 3;  // the point count: no sustain
    ins.volume.loopStart = 0;
    ins.volume.loopEnd = 2;
    ins.depth = 40;
    ins.rate = 99;
    ins.fadeOut = 9000;
    f.instruments = {ins, XmInstrument{}};
    return f;
}

TEST(ModuleLoadTest, XmPatternsInstrumentsAndSamples) {
    Module m;
    ASSERT_TRUE(LoadBytes(m, SimpleXm().Write()));
    EXPECT_EQ(m.kind, Module::kXm);
    EXPECT_EQ(m.playMode, Module::kPlayXm);
    EXPECT_EQ(m.amigaPeriods, 0);
    EXPECT_EQ(m.channelCount, 2u);
    EXPECT_STREQ(m.trackerName.CStr(), "writer");
    EXPECT_EQ(m.initialPanning[1], 128);
    EXPECT_EQ(m.initialInstrument[0], 255);
    ASSERT_EQ(m.patterns.Count(), 3);
    EXPECT_EQ(m.blankPattern, 2) << "the first empty 64-row pattern";
    const ModulePattern& p = m.patterns[0];
    EXPECT_EQ(p.rows, 2);
    EXPECT_EQ(p.Row(0)[0].note, 48);
    EXPECT_EQ(p.Row(0)[0].volume, 0x30);
    EXPECT_EQ(p.Row(0)[0].effect, 15);
    EXPECT_EQ(p.Row(0)[1].note, ModuleCell::kKeyOff) << "note 97";
    EXPECT_EQ(p.Row(1)[0].note, ModuleCell::kNoNote) << "note 0";
    EXPECT_EQ(p.Row(1)[0].instrument, 1);
    EXPECT_EQ(m.patterns[1].Row(0)[0].note, 95);
    EXPECT_EQ(m.patterns[1].Row(0)[0].parameter, 0x77);
    EXPECT_EQ(m.patterns[1].Row(0)[0].instrument, 0);

    ASSERT_EQ(m.instruments.Count(), 2);
    const ModuleInstrument& ins = m.instruments[0];
    EXPECT_EQ(ins.keyMap[60], 1);
    // Vibrato depth 40, rate 99 and fade-out 9000 are limited to 15, 64 and 4095 on load.
    EXPECT_EQ(ins.vibratoDepth, 15);
    EXPECT_EQ(ins.vibratoRate, 64);
    EXPECT_EQ(ins.fadeOut, 4095);
    // Points sorted by tick, scaled by 4, sustain at the count dropped, loop kept.
    const ModuleEnvelope& e = ins.volumeEnvelope;
    ASSERT_EQ(e.points.Count(), 3);
    EXPECT_EQ(e.points[0].tick, 0);
    EXPECT_EQ(e.points[0].value, 128);
    EXPECT_EQ(e.points[1].value, 256);
    EXPECT_EQ(e.flags, ModuleEnvelope::kOn | ModuleEnvelope::kLoop);
    // Tick 5 lies halfway between tick 0 at 128 and tick 10 at 256, hence 192.
    EXPECT_EQ(e.Evaluate(5), 192);
    EXPECT_EQ(ins.panningEnvelope.flags, 0);
    EXPECT_EQ(m.instruments[1].samples.Count(), 0);

    ASSERT_EQ(m.slots.Count(), 2);
    EXPECT_EQ(SampleFrames(m, 0), (std::vector<i16>{1, 2, 3})) << "16-bit deltas 1, 1, 1";
    const ModuleSampleSlot& pp = m.slots[1];
    EXPECT_EQ(pp.finetune, -16);
    EXPECT_EQ(pp.relativeNote, 12);
    EXPECT_EQ(pp.panning, 200);
    EXPECT_EQ(pp.baseRate, 8363);
    // The ping-pong loop is unrolled into a forward one.
    EXPECT_EQ(SampleFrames(m, 1), (std::vector<i16>{0, 256, 512, 768, 1024, 768, 512, 256}));
    EXPECT_EQ(pp.sample->loop, 1);
    EXPECT_EQ(pp.sample->loopStart, 0u);
    EXPECT_EQ(pp.sample->loopEnd, 8u);
}

TEST(ModuleLoadTest, XmBoundsRowsRestartAndTempo) {
    XmFile f = SimpleXm();
    f.patterns[0].rows = 0;
    f.restart = 2;
    f.tempo = 1;
    f.speed = 0;
    Module m;
    ASSERT_TRUE(LoadBytes(m, f.Write(), Module::kXm));
    EXPECT_EQ(m.patterns[0].rows, 1) << "0 rows is one row";
    // The song has two orders, 0 and 1, so a restart at 2 lies past the end and falls back to 0.
    EXPECT_EQ(m.restartPosition, 0u);
    EXPECT_EQ(m.initialTempo, 32);
    EXPECT_EQ(m.initialSpeed, 6);
    // A file ending where an instrument header would begin keeps what came before.
    Bytes b = SimpleXm().Write();
    // Byte 72 is the low byte of the instrument count. It now claims five instruments while the
    // file ends after two.
    b[72] = 5;
    ASSERT_TRUE(LoadBytes(m, b));
    EXPECT_EQ(m.instruments.Count(), 2);
    // More sample slots than 16 bits can name fail the load instead of wrapping.
    for (size_t total : {size_t(65536), size_t(65537)}) {
        XmFile many = SimpleXm();
        many.instruments.resize(2);
        many.instruments[0].samples.assign(total / 2, XmSample());
        many.instruments[1].samples.assign(total - total / 2, XmSample());
        Module big;
        EXPECT_EQ(LoadBytes(big, many.Write(), Module::kXm), total <= 65536) << total << " slots";
        if (total <= 65536) {
            EXPECT_EQ(big.slots.Count(), i32(total));
            EXPECT_EQ(big.instruments[1].samples[big.instruments[1].samples.Count() - 1], u16(total - 1));
        }
    }
}

// Two kinds of failure are kept apart: kEmpty and the unknown kind 9 return early and leave the
// loaded song alone, whereas kClearOnly empties the module and also returns false.
TEST(ModuleLoadTest, LoadKinds) {
    Module m;
    ASSERT_TRUE(LoadBytes(m, SimpleXm().Write()));
    EXPECT_FALSE(LoadBytes(m, SimpleXm().Write(), Module::kEmpty));
    EXPECT_EQ(m.kind, Module::kXm) << "kind 1 fails without touching the module";
    EXPECT_FALSE(LoadBytes(m, SimpleXm().Write(), 9));
    EXPECT_EQ(m.kind, Module::kXm);
    EXPECT_FALSE(LoadBytes(m, SimpleXm().Write(), Module::kClearOnly));
    EXPECT_EQ(m.kind, Module::kEmpty);
    EXPECT_EQ(m.patterns.Count(), 0);
    EXPECT_FALSE(LoadBytes(m, SimpleXm().Write(), Module::kS3m));
    ASSERT_TRUE(LoadBytes(m, SimpleS3m().Write(), Module::kDetect, Module::kPlayXm));
    EXPECT_EQ(m.playMode, Module::kPlayXm);
    ASSERT_TRUE(LoadBytes(m, SimpleMod().Write(), Module::kDetect, Module::kPlayXm));
    EXPECT_EQ(m.kind, Module::kMod);
    // With the XM play mode a MOD starts centred at 128, in contrast to the 208 and 48 seen on its
    // channels 1 and 3 under the default mode.
    EXPECT_EQ(m.initialPanning[0], 128);
}

// Each damaged file fails (or loads within bounds); under the sanitizers none reads or
// allocates past what the stream holds.
TEST(ModuleLoadTest, DamagedFiles) {
    struct Case {
        const char* what;
        Bytes bytes;
        u32 kind;
        bool loads;
    };
    std::vector<Case> cases;
    auto xm = [](auto patch) {
        Bytes b = SimpleXm().Write();
        patch(b);
        return b;
    };
    auto s3m = [](auto patch) {
        Bytes b = SimpleS3m().Write();
        patch(b);
        return b;
    };
    const size_t xmPattern0 = 336;
    // Skips the three patterns of SimpleXm: a 9-byte header with 4 × 5 cell bytes, a header with 3
    // bytes, and a header alone. The sum is 386; it must be updated if those patterns change, or
    // the patches below hit other fields.
    const size_t xmInstrument0 = 336 + 9 + 20 + 9 + 3 + 9;
    cases.push_back({"xm 0 channels", xm([](Bytes& b) { Put16le(b, 68, 0); }), Module::kXm, false});
    cases.push_back({"xm 33 channels", xm([](Bytes& b) { Put16le(b, 68, 33); }), Module::kXm, false});
    cases.push_back({"xm header size below what was read", xm([](Bytes& b) { Put32le(b, 60, 20); }), Module::kXm, false});
    cases.push_back({"xm 300 patterns", xm([](Bytes& b) { Put16le(b, 70, 300); }), Module::kXm, false});
    cases.push_back({"xm packing type 1", xm([&](Bytes& b) { b[xmPattern0 + 4] = 1; }), Module::kXm, false});
    cases.push_back({"xm pattern header of 5", xm([&](Bytes& b) { Put32le(b, xmPattern0, 5); }), Module::kXm, false});
    cases.push_back({"xm 60000 rows", xm([&](Bytes& b) { Put16le(b, xmPattern0 + 5, 60000); }), Module::kXm, true});
    cases.push_back({"xm instrument header of 10", xm([&](Bytes& b) { Put32le(b, xmInstrument0, 10); }), Module::kXm, false});
    cases.push_back({"xm sample header of 10", xm([&](Bytes& b) { Put32le(b, xmInstrument0 + 29, 10); }), Module::kXm, false});
    cases.push_back({"xm sample of 2 GB", xm([&](Bytes& b) { Put32le(b, xmInstrument0 + 263, 0x7FFFFFF0); }), Module::kXm, false});
    cases.push_back({"xm 65535 samples", xm([&](Bytes& b) { Put16le(b, xmInstrument0 + 27, 65535); }), Module::kXm, false});
    // 263 + 40 skips the instrument header and the first sample header, so this overwrites the
    // loop start of the ping-pong sample. Such a loop does not fail the load.
    cases.push_back({"xm loop past the data", xm([&](Bytes& b) { Put32le(b, xmInstrument0 + 263 + 40 + 4, 0xFFFFFF00); }), Module::kXm, true});
    cases.push_back({"xm envelope indices past the count", xm([&](Bytes& b) {
                         b[xmInstrument0 + 225] = 200;
                         b[xmInstrument0 + 228] = 250;
                         b[xmInstrument0 + 229] = 255;
                     }), Module::kXm, true});
    cases.push_back({"s3m type 17", s3m([](Bytes& b) { b[29] = 17; }), Module::kS3m, false});
    cases.push_back({"s3m no SCRM", s3m([](Bytes& b) { b[44] = 'X'; }), Module::kS3m, false});
    cases.push_back({"s3m 65535 orders", s3m([](Bytes& b) { Put16le(b, 32, 65535); }), Module::kS3m, false});
    cases.push_back({"s3m 65535 instruments", s3m([](Bytes& b) { Put16le(b, 34, 65535); }), Module::kS3m, false});
    // The pointers follow the 96-byte header and 4 order bytes. Two instrument pointers take 4
    // bytes, which puts the first pattern pointer at 104. Pointers count 16-byte units, so 0xFFFF
    // means offset 1048560.
    cases.push_back({"s3m pattern pointer past the end", s3m([](Bytes& b) { Put16le(b, 96 + 4 + 4, 0xFFFF); }), Module::kS3m, false});
    cases.push_back({"s3m instrument pointer past the end", s3m([](Bytes& b) { Put16le(b, 96 + 4, 0xFFFF); }), Module::kS3m, false});
    {
        // A sample length past the file and a packed length past its pattern's bytes.
        Bytes b = SimpleS3m().Write();
        const size_t h = size_t(b[96 + 4] | (b[96 + 5] << 8)) * 16;
        Bytes big = b;
        Put32le(big, h + 16, 0x40000000);
        cases.push_back({"s3m sample past the file", big, Module::kS3m, false});
        const size_t p = size_t(b[96 + 8] | (b[96 + 9] << 8)) * 16;
        Bytes cut = b;
        // The length field includes its own two bytes, so 7 leaves five bytes, one short of the
        // first cell's six. The load keeps going despite the cut.
        Put16le(cut, p, 7);
        cases.push_back({"s3m packed rows cut short", cut, Module::kS3m, true});
    }
    {
        Bytes b = SimpleMod().Write();
        cases.push_back({"mod cut in its samples", Bytes(b.begin(), b.end() - 1), Module::kMod, false});
        cases.push_back({"mod cut in its header", Bytes(b.begin(), b.begin() + 500), Module::kMod, false});
        Bytes orders = b;
        // The order table starts at 952. Entry 100 lies far beyond the song length of 2, yet
        // naming pattern 255 there must still fail the load.
        orders[952 + 100] = 255;
        cases.push_back({"mod 256 patterns named", orders, Module::kMod, false});
    }
    for (const Case& c : cases) {
        Module m;
        EXPECT_EQ(LoadBytes(m, c.bytes, c.kind), c.loads) << c.what;
        if (c.loads) {
            EXPECT_GE(m.channelCount, 1u) << c.what;
            for (const ModulePattern& p : m.patterns) {
                EXPECT_GE(p.rows, 1) << c.what;
                EXPECT_LE(p.rows, 256) << c.what;
            }
            // Playback follows these indices into the point list, so an envelope that keeps its
            // sustain or loop flag must have the index below the point count.
            for (const ModuleInstrument& ins : m.instruments) {
                const ModuleEnvelope& e = ins.volumeEnvelope;
                if (e.flags & ModuleEnvelope::kSustain) {
                    EXPECT_LT(e.sustain, e.points.Count()) << c.what;
                }
                if (e.flags & ModuleEnvelope::kLoop) {
                    EXPECT_LT(e.loopEnd, e.points.Count()) << c.what;
                }
            }
        } else {
            EXPECT_EQ(m.kind, Module::kEmpty) << c.what;
        }
    }

    // Every prefix of each good file loads or fails cleanly.
    for (const Bytes& good : {SimpleMod().Write(), SimpleS3m().Write(), SimpleXm().Write()}) {
        // The result is ignored because some prefixes may be loadable. Starting at 0 includes an
        // empty stream.
        for (size_t n = 0; n < good.size(); ++n) {
            Module m;
            LoadBytes(m, Bytes(good.begin(), good.begin() + ptrdiff_t(n)));
        }
    }
}

// Covers the edges of interpolation: no points give 0, and a single point gives its value before,
// at and after its tick.
TEST(ModuleEnvelopeTest, EvaluatesAndFinishes) {
    ModuleEnvelope e;
    EXPECT_EQ(e.Evaluate(3), 0);
    e.points.PushBack({5, 40});
    e.flags = ModuleEnvelope::kOn;
    EXPECT_EQ(e.Evaluate(0), 40);
    EXPECT_EQ(e.Evaluate(5), 40);
    EXPECT_EQ(e.Evaluate(1000), 40);

    // A gap of 65,535 ticks: the step times the value difference needs 64 bits.
    ModuleEnvelope wide;
    wide.points.PushBack({0, 0});
    wide.points.PushBack({65535, 256});
    // 65534 × 256 / 65535 is slightly below 256 and is rounded down to 255; the value 256 is
    // reached at the last point itself.
    EXPECT_EQ(wide.Evaluate(65534), 255);
    EXPECT_EQ(wide.Evaluate(32768), 128);
    ModuleEnvelope down;
    down.points.PushBack({0, 256});
    down.points.PushBack({40000, 0});
    EXPECT_EQ(down.Evaluate(20000), 128);

    // Finishing: a loop ending past the last point is dropped and spans all points; a
    // sustain at the count is dropped; values are scaled and clamped.
    ModuleEnvelope f;
    f.points.PushBack({0, 10});
    f.points.PushBack({4, 100});
    f.flags = ModuleEnvelope::kOn | ModuleEnvelope::kSustain | ModuleEnvelope::kLoop;
    f.sustain = 2;
    f.loopStart = 0;
    f.loopEnd = 2;
    f.Finish();
    EXPECT_EQ(f.flags, ModuleEnvelope::kOn);
    // With two points the last valid index is 1, so the loop end moves from 2 to 1 even though the
    // loop flag is cleared.
    EXPECT_EQ(f.loopEnd, 1);
    EXPECT_EQ(f.points[0].value, 40);
    // 100 × 4 = 400 exceeds the top of the scale and is limited to 256, while 10 × 4 = 40 passes
    // unchanged.
    EXPECT_EQ(f.points[1].value, 256);
    ModuleEnvelope none;
    none.flags = 7;
    none.Finish();
    EXPECT_EQ(none.flags, 0);
}

TEST(ModuleTest, SubsongsAndJumps) {
    // Order 0 jumps back to itself (B00): orders 1 and 2 are a second song.
    ModFile f = SimpleMod();
    f.orders = {0, 1, 2, 3};
    f.songLength = 4;
    f.patterns.resize(4);
    // Index 8 is row 2, channel 0. That is why the search from row 0 finds the jump and the search
    // from row 3 does not.
    f.patterns[0][8] = {0, 0, 0xB, 0};
    f.patterns[2].resize(64 * 4);
    f.patterns[2][4] = {0, 0, 0xD, 0x12};  // break to row 12 of the next order
    Module m;
    ASSERT_TRUE(LoadBytes(m, f.Write()));
    ASSERT_EQ(m.subsongs.Count(), 2);
    EXPECT_EQ(m.subsongs[1].index, 1u);
    EXPECT_EQ(m.subsongs[1].firstOrder, 1u);
    u32 next;
    i32 row;
    m.FindJumpTarget(0, 0, &next, &row);
    EXPECT_EQ(next, 0u);
    m.FindJumpTarget(0, 3, &next, &row);
    EXPECT_EQ(next, 1u) << "entered past the jump";
    m.FindJumpTarget(2, 0, &next, &row);
    EXPECT_EQ(next, 3u);
    // The parameter is read as two decimal digits: 0x12 means 1 × 10 + 2 = 12, not 18.
    EXPECT_EQ(row, 12);
    EXPECT_FALSE(m.patterns[1].FirstRowSetsSpeed());
    EXPECT_TRUE(m.patterns[3].IsEmpty());

    // Only empty patterns: subsong 0 and no other.
    ModFile e;
    e.orders = {0, 1, 2};
    e.songLength = 3;
    ASSERT_TRUE(LoadBytes(m, e.Write()));
    EXPECT_EQ(m.subsongs.Count(), 1);
    // An order past the patterns plays the blank pattern of an S3M song.
    S3mFile s = SimpleS3m();
    s.orders = {0, 200};
    ASSERT_TRUE(LoadBytes(m, s.Write()));
    EXPECT_EQ(m.OrderPattern(1), &m.patterns[m.blankPattern]);
    EXPECT_EQ(m.OrderPattern(1)->rows, 64);
}

}  // namespace

namespace {

// Effects 3 and 5 and volume bytes from 0xF0 count as tone portamento, even without a note in the
// volume case; a key-off (254) with effect 3 does not. A cell holding nothing but a parameter is
// not empty.
TEST(ModuleCellTest, TonePortamentoAndEmptiness) {
    struct Case {
        ModuleCell cell;
        bool portamento;
        bool empty;
    } cases[] = {
        {{255, 0, 0, 0, 0}, false, true},
        {{48, 0, 0, 3, 0}, true, false},
        {{48, 0, 0, 5, 4}, true, false},
        {{255, 0, 0xF0, 0, 0}, true, false},
        {{255, 0, 0xEF, 0, 0}, false, false},
        {{254, 0, 0, 3, 0}, false, false},
        {{255, 0, 0, 0, 1}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cell.IsTonePortamento(), c.portamento) << int(c.cell.note) << " " << int(c.cell.effect);
        EXPECT_EQ(c.cell.IsEmpty(), c.empty) << int(c.cell.note) << " " << int(c.cell.effect);
    }
    ModulePattern p;
    p.Init(2, 3);
    EXPECT_TRUE(p.IsEmpty());
    EXPECT_FALSE(p.FirstRowSetsSpeed());
    p.Row(1)[2].effect = 15;
    EXPECT_FALSE(p.IsEmpty());
    EXPECT_FALSE(p.FirstRowSetsSpeed());
    p.Row(0)[2].effect = 15;
    EXPECT_TRUE(p.FirstRowSetsSpeed());
}

}  // namespace
