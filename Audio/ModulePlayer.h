#pragma once

#include "Core/Types.h"

// The tracker-module player. Its static tables are built once by InitTables, which the
// audio module's start-up runs; they are read-only afterwards. Rounding in the tables is
// half away from zero.
class ModulePlayer {
public:
    // Linear pitch: period k in 0..kMaxLinearPeriod.
    static constexpr i32 kMaxLinearPeriod = 7744;
    static constexpr i32 kLinearPeriodCount = kMaxLinearPeriod + 1;
    static constexpr i32 kNoteCount = 128;
    // Amiga pitch: frequency = kAmigaClock / period, the period clamped to 27..8191.
    static constexpr u32 kAmigaClock = 14317456;
    static constexpr i32 kMinAmigaPeriod = 27;
    static constexpr i32 kMaxAmigaPeriod = 8191;

    struct Tables {
        // F[k] = round(8363 * 2^((4608 - k) / 768)) Hz, falling with k; and ascending.
        u32 linearFrequency[kLinearPeriodCount];
        u32 linearFrequencyAscending[kLinearPeriodCount];
        // Note n: 7680 - 64 n up to note 119, 0 beyond; and ascending.
        i32 linearNotePeriod[kNoteCount];
        i32 linearNotePeriodAscending[kNoteCount];
        // Note n: four times the classic Amiga period (note 48 gives 1712), at least 27; and
        // ascending.
        i32 amigaNotePeriod[kNoteCount];
        i32 amigaNotePeriodAscending[kNoteCount];
        // Finetune f (-128..127) at index f + 128: round(65536 * 2^(f / 1536)).
        u32 finetuneFactor[256];
        // Instrument auto-vibrato: sine, square, rising ramp, falling ramp; -256..256.
        i16 autoVibratoWave[4][256];
        // Effect vibrato and tremolo: sine, ramp, square, random (drawn once); -256..256.
        i16 vibratoWave[4][64];
    };

    static void InitTables();
    static const Tables& GetTables();
};
