#pragma once

#include "Audio/Sample.h"
#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

class Stream;

// One tracker song in a single in-memory form, whatever file it came from (MOD, S3M or
// XM). The player reads a Module and never changes it, so one Module may be shared by
// several players. Loading empties the module first; a failed load leaves it partly
// filled with kind kEmpty, to be cleared or reloaded before use.
//
// Every count the loaders store is bounded: rows 1..256 per pattern, at most 256 patterns
// and orders, at most 255 instruments, 1..32 channels, and sample lengths by what the
// stream holds. Samples are 16-bit mono with forward loops only (8-bit data is widened,
// ping-pong loops are unrolled).

// 5 bytes: note 0..119 (254 key off / note cut, 255 none), instrument 1-based (0 none),
// volume column (0 none), effect (128 and above none), parameter.
struct ModuleCell {
    static constexpr u8 kNoNote = 255;
    static constexpr u8 kKeyOff = 254;

    u8 note = kNoNote;
    u8 instrument = 0;
    u8 volume = 0;
    u8 effect = 0;
    u8 parameter = 0;

    bool IsEmpty() const { return note == kNoNote && instrument == 0 && volume == 0 && effect == 0 && parameter == 0; }
    bool IsTonePortamento() const { return note != kKeyOff && (effect == 3 || effect == 5 || volume >= 0xF0); }
};

// Rows of channel-count cells, stored row after row.
struct ModulePattern {
    i32 rows = 0;
    i32 channels = 0;
    Array<ModuleCell> cells;

    void Init(i32 rowCount, i32 channelCount);
    ModuleCell* Row(i32 row) { return cells.Data() + i64(row) * channels; }
    const ModuleCell* Row(i32 row) const { return cells.Data() + i64(row) * channels; }
    bool IsEmpty() const;
    // A cell of the first row sets the speed (effect 15).
    bool FirstRowSetsSpeed() const;
};

// Points {tick, value} with values on a 0..256 scale once finished.
struct ModuleEnvelope {
    static constexpr u8 kOn = 1;
    static constexpr u8 kSustain = 2;
    static constexpr u8 kLoop = 4;

    struct Point {
        u16 tick = 0;
        i16 value = 0;
    };
    Array<Point> points;
    u16 sustain = 0;
    u16 loopStart = 0;
    u16 loopEnd = 0;
    u8 flags = 0;

    // The value at a tick: a point's own value on its tick, linear between points (64-bit
    // arithmetic, so any tick gap is exact), the last point's value outside them; 0 when
    // there are no points.
    i32 Evaluate(u32 tick) const;
    // Normalises a loaded envelope: no points clears it; a sustain index at or past the
    // point count drops the sustain flag; a loop that starts after its end or ends past
    // the last point drops the loop flag, and without it the loop spans all points; file
    // values 0..64 become 0..256.
    void Finish();
};

struct ModuleInstrument {
    static constexpr i32 kKeyCount = 128;

    String name;
    // Indices into the module's sample slots.
    Array<u16> samples;
    // Note to position in the sample list; a position past the list means no sample.
    u8 keyMap[kKeyCount] = {};
    ModuleEnvelope volumeEnvelope;
    ModuleEnvelope panningEnvelope;
    u16 vibratoType = 0;
    u16 vibratoDepth = 0;
    u16 vibratoSweep = 0;
    u16 vibratoRate = 0;
    u16 fadeOut = 0;
};

struct ModuleSampleSlot {
    String name;
    // Null when the slot has no data.
    RefPtr<Sample> sample;
    // Hz at middle C; negative means kDefaultBaseRate.
    i32 baseRate = -1;
    u8 volume = 0;
    // 1/128 semitone units.
    i8 finetune = 0;
    // 0..255, -1 none.
    i16 panning = -1;
    i8 relativeNote = 0;
};

struct ModuleSubsong {
    u32 index = 0;
    u32 firstOrder = 0;
};

class Module : public RefCounted {
public:
    // Kinds.
    static constexpr u32 kEmpty = 1;
    static constexpr u32 kMod = 2;
    static constexpr u32 kS3m = 3;
    static constexpr u32 kXm = 4;
    // Load kind 0 detects the format; kind 5 empties the module and fails.
    static constexpr u32 kDetect = 0;
    static constexpr u32 kClearOnly = 5;
    // Play modes (effect dialects).
    static constexpr u32 kPlayMod15 = 2;
    static constexpr u32 kPlayMod31 = 3;
    static constexpr u32 kPlayS3m = 4;
    static constexpr u32 kPlayXm = 5;
    // Order markers of S3M modules (kind kS3m only).
    static constexpr u16 kOrderSkip = 254;
    static constexpr u16 kOrderEnd = 255;

    static constexpr i32 kDefaultBaseRate = 8363;
    static constexpr i32 kMaxRows = 256;
    static constexpr i32 kMaxPatterns = 256;
    static constexpr i32 kMaxOrders = 256;
    static constexpr i32 kMaxInstruments = 255;
    static constexpr i32 kMaxChannels = 32;

    Module() = default;
    ~Module() override = default;

    void Clear();

    // Kind kDetect tries XM, then S3M, then MOD, each from the stream position at call
    // time; kMod, kS3m, kXm read that format only. A non-zero playMode overrides the
    // format's own dialect. Short reads, bad magic and damaged sizes fail.
    bool Load(Stream* stream, u32 loadKind, u32 playMode);
    bool LoadMod(Stream* stream, u32 playMode);
    bool LoadS3m(Stream* stream, u32 playMode);
    bool LoadXm(Stream* stream, u32 playMode);

    i32 AddSampleSlot(const ModuleSampleSlot& slot);
    i32 AddInstrument(const ModuleInstrument& instrument);
    i32 AddPattern(const ModulePattern& pattern);

    // The pattern an order entry plays: the named one, the blank pattern for a missing
    // one, or null (a marker, or missing without a blank pattern).
    const ModulePattern* OrderPattern(u32 order) const;
    bool IsOrderMarker(u32 order) const;
    // Where play continues after order `order` entered at `row`: the first row from there
    // holding a position jump (effect 11) or a pattern break (effect 13, its parameter two
    // decimal digits) decides; with neither, the next order at row 0. A break row past the
    // target pattern's end is row 0 (the caller bounds it by the target pattern).
    void FindJumpTarget(u32 order, i32 row, u32* nextOrder, i32* nextRow) const;
    // Fills the subsong list; every loader runs it last.
    void FindSubsongs();

    u32 kind = kEmpty;
    u32 playMode = 1;
    u8 amigaPeriods = 0;
    u8 initialSpeed = 6;
    u8 initialTempo = 125;
    u8 initialGlobalVolume = 255;
    u8 reserved[4] = {};
    String name;
    String trackerName;
    u32 channelCount = 0;
    i32 blankPattern = -1;
    Array<u8> initialPanning;
    Array<u8> initialInstrument;
    Array<u16> orders;
    Array<ModulePattern> patterns;
    Array<ModuleInstrument> instruments;
    Array<ModuleSampleSlot> slots;
    Array<ModuleSubsong> subsongs;
    u32 songLength = 0;
    u32 restartPosition = 0;
    u8 fastVolumeSlides = 0;
};
