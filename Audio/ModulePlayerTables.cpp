/*
 * Fills the one static set of pitch and modulation tables that GetTables hands out. InitTables
 * computes the values in floating point and stores them as integers. Each ascending copy is made
 * from its finished original, so that order must stay. Until InitTables has run, the tables hold
 * zeros.
 */
#include <math.h>

#include "Audio/ModulePlayer.h"
#include "Crypto/MersenneTwister.h"

namespace {

// M_PI is not standard C++ (strict modes leave it out).
constexpr f64 kPi = 3.14159265358979323846;

ModulePlayer::Tables s_tables;

// Half away from zero.
i32 RoundHalfAway(f64 x) { return i32(x < 0 ? x - 0.5 : x + 0.5); }

template <class T>
void CopyAscending(const T* in, T* out, i32 n) {
    for (i32 i = 0; i < n; ++i)
        out[i] = in[i];
    // Insertion sort: the tables are small and nearly ordered (falling or rising runs).
    for (i32 i = 1; i < n; ++i) {
        T v = out[i];
        i32 j = i - 1;
        // The strict comparison leaves equal values where they are, such as the zeros above note
        // 119 or the run of clamped Amiga periods.
        while (j >= 0 && out[j] > v) {
            out[j + 1] = out[j];
            --j;
        }
        out[j + 1] = v;
    }
}

}  // namespace

void ModulePlayer::InitTables() {
    Tables& t = s_tables;
    for (i32 k = 0; k < kLinearPeriodCount; ++k)
        t.linearFrequency[k] = u32(RoundHalfAway(8363.0 * pow(2.0, f64(4608 - k) / 768.0)));
    // Falling with k: the ascending copy is the reverse.
    for (i32 k = 0; k < kLinearPeriodCount; ++k)
        t.linearFrequencyAscending[k] = t.linearFrequency[kMaxLinearPeriod - k];

    static const i32 kOctave[12] = {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480};
    for (i32 n = 0; n < kNoteCount; ++n) {
        // Note 119 gives 64; without the cut-off, notes from 121 up would turn negative.
        t.linearNotePeriod[n] = n <= 119 ? 7680 - 64 * n : 0;
        // Note 48 uses index 49: entry 1 (856) and octave 4, so 32 * 856 / 16 = 1712.
        f64 amiga = 2.0 * 16.0 * kOctave[(n + 1) % 12] / pow(2.0, f64((n + 1) / 12));
        t.amigaNotePeriod[n] = RoundHalfAway(amiga > 27.0 ? amiga : 27.0);
    }
    CopyAscending(t.linearNotePeriod, t.linearNotePeriodAscending, kNoteCount);
    CopyAscending(t.amigaNotePeriod, t.amigaNotePeriodAscending, kNoteCount);

    for (i32 i = 0; i < 256; ++i)
        t.finetuneFactor[i] = u32(RoundHalfAway(65536.0 * pow(2.0, f64(i - 128) / 1536.0)));

    for (i32 i = 0; i < 256; ++i) {
        // Two ramps fill the 256 entries: i = 0 gives -256, i = 127 gives 512 - 256 = 256, and i =
        // 128 starts again.
        i32 ramp = i32(floor(512.0 * (i % 128) / 127.0)) - 256;
        t.autoVibratoWave[0][i] = i16(RoundHalfAway(256.0 * sin(f64(i) * kPi / 128.0)));
        t.autoVibratoWave[1][i] = i16(i < 128 ? 256 : -256);
        t.autoVibratoWave[2][i] = i16(ramp);
        t.autoVibratoWave[3][i] = i16(-ramp);
    }
    MersenneTwister random;
    random.Init();
    for (i32 i = 0; i < 64; ++i) {
        t.vibratoWave[0][i] = i16(RoundHalfAway(256.0 * sin(f64(i) * kPi / 32.0)));
        t.vibratoWave[1][i] = i16(i32(floor(512.0 * (i % 32) / 31.0)) - 256);
        t.vibratoWave[2][i] = i16(i < 32 ? 256 : -256);
        // The remainder is 0..512, so both -256 and 256 can occur.
        t.vibratoWave[3][i] = i16(i32(random.Next() % 513u) - 256);
    }
}

const ModulePlayer::Tables& ModulePlayer::GetTables() { return s_tables; }
