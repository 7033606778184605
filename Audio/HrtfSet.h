#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"

class Stream;

// One measured direction: its elevation and azimuth (degrees, azimuth 0 ... 180 for one
// side of a head taken as symmetric) and where its left and right impulse responses lie
// in the set's coefficients. Also the on-disk record: eight little-endian u32.
struct HrirRecord {
    i32 elevation;
    i32 azimuth;
    u32 reserved[2];
    u32 leftOffset;
    u32 rightOffset;
    u32 leftLength;
    u32 rightLength;
};
static_assert(sizeof(HrirRecord) == 32, "on-disk record");

// Head-related impulse responses, looked up by the nearest measured direction.
//
// File form, no header: record count N (u32), N records, coefficient count M (u32), M
// signed 16-bit coefficients, each response stored forward (its first sample first, as
// measured). Read validates everything against the file before it keeps anything: counts
// must fit in what the stream holds, each response must lie inside the coefficients and be
// at most kMaxTaps long. A failed Read leaves the set as it was.
//
// In memory the coefficients are the file's array back to front, and the records' offsets
// point into that: every response reads reversed (its last sample first), the order a FIR
// filter whose oldest input meets tap 0 needs to convolve with it. Write turns both back.
class HrtfSet {
public:
    static constexpr u32 kMaxTaps = 1024;

    bool Read(Stream& stream);
    bool Write(Stream& stream) const;
    // "HRIR/hrir_<rate>.dat" through the Vfs; logs "HRTF data not available for samplerate
    // %d" when it is missing or unreadable.
    bool ReadForRate(i32 rate);
    // Every "*.wav" directly in directory: up to kMaxTaps stereo frames each, first channel
    // the left response. The name carries the elevation and then the azimuth, the first two
    // numbers in it ("e-10_a32.5.wav", "-10 32.5.wav"); the azimuth is rounded half away
    // from zero. A file that cannot be read logs "cannot load %s" and fails the load; the
    // set then holds what was read before it.
    bool LoadWavDirectory(const String& directory);
    void Rebuild();
    void Clear();

    // The nearest direction's responses as x / 32768 (outputs resized to its lengths) in
    // filter order, the response's first sample last; the azimuth's sign picks the side
    // (negative exchanges left and right). Empty outputs for an empty set.
    void GetResponse(Array<f32>& left, Array<f32>& right, f32 elevation, f32 azimuth) const;

    i32 RecordCount() const { return m_records.Count(); }
    // Offsets into the in-memory (reversed) coefficients.
    const HrirRecord& GetRecord(i32 i) const { return m_records[i]; }
    const Array<i16>& GetCoefficients() const { return m_coefficients; }
    // Appends one direction from responses given forward (lengths at most kMaxTaps); the
    // caller rebuilds afterwards.
    bool Add(i32 elevation, i32 azimuth, const i16* left, u32 leftLength, const i16* right, u32 rightLength);

    // Index of the element nearest value in a sorted array (the lower one on a tie), or -1
    // for an empty array.
    static i32 FindNearest(const Array<i32>& sorted, i32 value);

private:
    struct Elevation {
        Array<i32> azimuths;
        Array<HrirRecord> records;
    };

    Array<HrirRecord> m_records;
    Array<i16> m_coefficients;
    Array<i32> m_elevations;
    Array<Elevation> m_byElevation;
};
