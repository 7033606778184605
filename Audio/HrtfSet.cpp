/*
 * Holds pairs of left and right 16-bit responses keyed by elevation and azimuth in degrees, and
 * returns the pair stored nearest a direction as floats. The pairs come from a binary stream or
 * from a directory of wav files, and can be written back in the binary form. All coefficients
 * share one array, each response stored last sample first, and the records point into it by offset
 * and length. Lookups go through an index grouped by elevation, so new records are found only
 * after Rebuild has run.
 */
#include "Audio/HrtfSet.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Audio/AudioDecoder.h"
#include "Audio/SampleFormat.h"
#include "Core/Log.h"
#include "Core/RefCounted.h"
#include "Core/Sort.h"
#include "IO/MemoryStream.h"
#include "IO/Stream.h"
#include "IO/Vfs.h"
#include "Text/NumberParser.h"

namespace {

// Assembles the value low byte first, whatever the byte order of the host. On a short read the
// caller's value stays untouched.
bool ReadU32(Stream& stream, u32& value) {
    u8 b[4];
    if (!ReadExact(stream, b, 4))
        return false;
    value = u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
    return true;
}

void PutU32(Array<u8>& out, u32 v) {
    for (i32 i = 0; i < 4; ++i)
        out.PushBack(u8(v >> (8 * i)));
}

// Bytes the stream still holds, or -1 when it cannot tell.
i64 Remaining(Stream& stream) {
    // A position past the end also counts as unknown, so the subtraction can't go negative.
    const i64 size = stream.GetSize();
    const i64 at = stream.Tell();
    return size >= 0 && at >= 0 && size >= at ? size - at : -1;
}

// A count read from the file must fit in what is left of it; a stream that cannot tell its
// size is read piecewise, so only a sane upper bound applies.
bool CountFits(Stream& stream, u32 count, u32 unit) {
    // The product is taken in 64 bits because a 32-bit count times 32 could wrap and pass the
    // test. With an unknown size the bound is 1 GiB, which allows 33,554,432 records of 32 bytes.
    const i64 left = Remaining(stream);
    if (left >= 0)
        return u64(count) * unit <= u64(left);
    return u64(count) * unit <= (u64(1) << 30);
}

}  // namespace

// The four arrays go together: records hold offsets into the coefficients, and the elevation
// groups hold copies of the records.
void HrtfSet::Clear() {
    m_records.Clear();
    m_coefficients.Clear();
    m_elevations.Clear();
    m_byElevation.Clear();
}

// Parses into local arrays and replaces the members only once everything has been checked, so a
// failed read leaves the set as it was.
bool HrtfSet::Read(Stream& stream) {
    u32 n = 0;
    if (!ReadU32(stream, n) || !CountFits(stream, n, 32))
        return false;
    Array<HrirRecord> records;
    for (u32 i = 0; i < n; ++i) {
        u32 w[8];
        for (u32& v : w)
            if (!ReadU32(stream, v))
                return false;
        HrirRecord r;
        r.elevation = i32(w[0]);
        r.azimuth = i32(w[1]);
        r.reserved[0] = w[2];
        r.reserved[1] = w[3];
        r.leftOffset = w[4];
        r.rightOffset = w[5];
        r.leftLength = w[6];
        r.rightLength = w[7];
        // The same limit that Add applies, so it holds for records from either source.
        if (r.leftLength > kMaxTaps || r.rightLength > kMaxTaps)
            return false;
        records.PushBack(r);
    }
    u32 m = 0;
    if (!ReadU32(stream, m) || !CountFits(stream, m, 2))
        return false;
    // The sums are 64-bit so that an offset near the top of the 32-bit range can't wrap round to a
    // small value. Later code indexes the coefficients with these offsets without checking again.
    for (const HrirRecord& r : records)
        if (u64(r.leftOffset) + r.leftLength > m || u64(r.rightOffset) + r.rightLength > m)
            return false;
    Array<i16> coefficients;
    u8 chunk[4096];
    for (u32 read = 0; read < m;) {
        // 2048 coefficients of two bytes fill the 4096-byte chunk exactly.
        const u32 take = m - read < 2048 ? m - read : 2048;
        if (!ReadExact(stream, chunk, take * 2))
            return false;
        for (u32 i = 0; i < take; ++i)
            coefficients.PushBack(i16(u16(chunk[2 * i]) | u16(chunk[2 * i + 1]) << 8));
        read += take;
    }
    // Back to front, the offsets following: every response then reads reversed.
    for (i32 i = 0, j = coefficients.Count() - 1; i < j; ++i, --j) {
        const i16 t = coefficients[i];
        coefficients[i] = coefficients[j];
        coefficients[j] = t;
    }
    // With m = 10, a response at offset 2 and length 3 covers 2 to 4; after the reversal it covers
    // 5 to 7, and 10 - 2 - 3 = 5 is its new start.
    for (HrirRecord& r : records) {
        r.leftOffset = m - r.leftOffset - r.leftLength;
        r.rightOffset = m - r.rightOffset - r.rightLength;
    }
    m_records = std::move(records);
    m_coefficients = std::move(coefficients);
    Rebuild();
    return true;
}

bool HrtfSet::Write(Stream& stream) const {
    // The file holds the responses forward: the in-memory array and offsets turned back.
    const u32 m = u32(m_coefficients.Count());
    // The whole image is built in memory first, then copied to the stream in one call whose result
    // is returned.
    Array<u8> bytes;
    PutU32(bytes, u32(m_records.Count()));
    for (const HrirRecord& r : m_records) {
        // The offset formula is its own inverse: with m = 10 and length 3, the stored offset 5
        // turns back into 2.
        const u32 w[8] = {u32(r.elevation), u32(r.azimuth), r.reserved[0], r.reserved[1],
                          m - r.leftOffset - r.leftLength, m - r.rightOffset - r.rightLength,
                          r.leftLength, r.rightLength};
        for (u32 v : w)
            PutU32(bytes, v);
    }
    PutU32(bytes, m);
    for (i32 i = i32(m) - 1; i >= 0; --i) {
        bytes.PushBack(u8(u16(m_coefficients[i])));
        bytes.PushBack(u8(u16(m_coefficients[i]) >> 8));
    }
    RefPtr<MemoryStream> memory(new MemoryStream(bytes.Data(), bytes.Count()));
    return Stream::Copy(stream, *memory, memory->GetSize());
}

bool HrtfSet::ReadForRate(i32 rate) {
    Stream* file = Vfs::OpenFile(String::FromFormat("HRIR/hrir_%d.dat", rate));
    // Holds the reference for the whole function, so both return paths release the file.
    RefPtr<Stream> hold(file);
    if (!file || !Read(*file)) {
        Log::Printf("HRTF data not available for samplerate %d", rate);
        return false;
    }
    return true;
}

// Appends one pair, each response reversed on its own to match the layout Read produces. The index
// isn't updated here; LoadWavDirectory adds many pairs and rebuilds once at the end.
bool HrtfSet::Add(i32 elevation, i32 azimuth, const i16* left, u32 leftLength, const i16* right,
                  u32 rightLength) {
    if (leftLength > kMaxTaps || rightLength > kMaxTaps)
        return false;
    HrirRecord r = {};
    r.elevation = elevation;
    r.azimuth = azimuth;
    // Taken before the pushes, since the current count is where the response will begin.
    r.leftOffset = u32(m_coefficients.Count());
    r.leftLength = leftLength;
    for (u32 i = leftLength; i > 0; --i)
        m_coefficients.PushBack(left[i - 1]);
    r.rightOffset = u32(m_coefficients.Count());
    r.rightLength = rightLength;
    for (u32 i = rightLength; i > 0; --i)
        m_coefficients.PushBack(right[i - 1]);
    m_records.PushBack(r);
    return true;
}

namespace {

// Skips to the next byte that can start a number ("-", "+", "." or a digit).
void SkipToNumber(Stream& s) {
    for (;;) {
        i32 c = s.ReadChar();
        if (c < 0)
            return;
        if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) {
            s.UngetChar(c);
            return;
        }
    }
}

}  // namespace

// Adds to whatever the set already holds. The first bad file ends the loop with false, but pairs
// added before it stay and are indexed.
bool HrtfSet::LoadWavDirectory(const String& directory) {
    String pattern = directory;
    if (!pattern.IsEmpty() && !pattern.EndsWithCString("/"))
        pattern.Append(String::FromCString("/"));
    pattern.Append(String::FromCString("*.wav"));
    Array<String> names = Vfs::FindFiles(pattern, false);
    bool ok = true;
    for (const String& name : names) {
        RefPtr<Stream> file(Vfs::OpenFile(name));
        AudioDecoder decoder;
        i16 frames[2 * kMaxTaps];
        i32 got = 0;
        if (!file || !decoder.Open(file.Get()) || decoder.IsEndless() || !decoder.Read(frames, i32(kMaxTaps), 2, &got, 2) || got < 0) {
            Log::Printf("cannot load %s", name.CStr());
            ok = false;
            break;
        }
        // The directory part is cut off because digits in it would otherwise be taken for the
        // elevation.
        const char* full = name.CStr();
        const char* slash = strrchr(full, '/');
        const char* base = slash ? slash + 1 : full;
        RefPtr<MemoryStream> text(new MemoryStream(base));
        const char* error = nullptr;
        // The first number in the base name is the elevation and the second the azimuth, so
        // "H-10_045.wav" gives -10 and 45. A hyphen directly before a digit counts as a sign, not
        // as a separator.
        SkipToNumber(*text);
        i32 elevation = NumberParser::ReadInt(*text, &error);
        const char* error2 = nullptr;
        SkipToNumber(*text);
        double azimuth = NumberParser::ReadDouble(*text, &error2);
        // Written as a negated comparison so that NaN is rejected too; the bound keeps the later
        // conversion to i32 in range.
        if (error || error2 || !(std::fabs(azimuth) < 1e6)) {
            Log::Printf("cannot load %s", name.CStr());
            ok = false;
            break;
        }
        i16 left[kMaxTaps], right[kMaxTaps];
        for (i32 i = 0; i < got; ++i) {
            left[i] = frames[2 * i];
            right[i] = frames[2 * i + 1];
        }
        Add(elevation, i32(std::round(azimuth)), left, u32(got), right, u32(got));
    }
    Rebuild();
    return ok;
}

// Builds the sorted list of distinct elevations and, at the same index, a group with that
// elevation's records in azimuth order. FindNearest relies on both orders.
void HrtfSet::Rebuild() {
    m_elevations.Clear();
    m_byElevation.Clear();
    for (const HrirRecord& r : m_records) {
        bool seen = false;
        for (i32 e : m_elevations)
            seen = seen || e == r.elevation;
        if (!seen)
            m_elevations.PushBack(r.elevation);
    }
    if (m_elevations.Count() > 1)
        QuickSort(m_elevations.Data(), 0, m_elevations.Count() - 1);
    m_byElevation.Resize(m_elevations.Count());
    for (i32 e = 0; e < m_elevations.Count(); ++e) {
        Elevation& group = m_byElevation[e];
        group.azimuths.Clear();
        group.records.Clear();
        // Insertion by azimuth keeps the azimuths sorted with their records beside them.
        for (const HrirRecord& r : m_records) {
            if (r.elevation != m_elevations[e])
                continue;
            // Inserting 15 into 0, 30 appends it, moves 30 up one place and writes 15 at index 1.
            // The strict comparison keeps records of equal azimuth in the order they were added.
            i32 at = group.azimuths.Count();
            group.azimuths.PushBack(r.azimuth);
            group.records.PushBack(r);
            while (at > 0 && group.azimuths[at - 1] > r.azimuth) {
                group.azimuths[at] = group.azimuths[at - 1];
                group.records[at] = group.records[at - 1];
                --at;
            }
            group.azimuths[at] = r.azimuth;
            group.records[at] = r;
        }
    }
}

// Binary search for the first element not below the value, then a choice between it and its left
// neighbour. For 0, 15, 30 and value 22 the search stops at 30; the distances are 8 and 7, so
// index 1 is returned. A tie goes to the lower element, and an empty array gives -1.
i32 HrtfSet::FindNearest(const Array<i32>& sorted, i32 value) {
    const i32 n = sorted.Count();
    if (n == 0)
        return -1;
    i32 lo = 0, hi = n;
    while (lo < hi) {
        i32 mid = lo + (hi - lo) / 2;
        if (sorted[mid] < value)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == n)
        return n - 1;
    if (lo == 0)
        return 0;
    // 64-bit differences can't overflow, even for values at opposite ends of the i32 range.
    const i64 above = i64(sorted[lo]) - value;
    const i64 below = i64(value) - sorted[lo - 1];
    return below <= above ? lo - 1 : lo;
}

// Picks the nearest elevation first, then the nearest azimuth within that group, without
// interpolating. The coefficients come out in stored order, last sample first. Both outputs are
// left empty when the index is empty or an angle isn't finite.
void HrtfSet::GetResponse(Array<f32>& left, Array<f32>& right, f32 elevation, f32 azimuth) const {
    left.Clear();
    right.Clear();
    if (m_elevations.Count() == 0 || !std::isfinite(elevation) || !std::isfinite(azimuth))
        return;
    // Brings the azimuth into -180 to 180: 270 becomes -90, and 359.7 rounds to 360 and becomes 0.
    i32 a = i32(std::round(std::fmod(azimuth, 360.0f)));
    if (a < -180)
        a += 360;
    else if (a > 180)
        a -= 360;
    // Clamped because converting a float outside the i32 range is undefined.
    const f32 e = elevation < -1e6f ? -1e6f : elevation > 1e6f ? 1e6f : elevation;
    const i32 ei = FindNearest(m_elevations, i32(std::round(e)));
    const Elevation& group = m_byElevation[ei];
    // Only azimuths from 0 to 180 are looked up. A negative one uses its mirror image with the
    // ears swapped, so -90 takes the record nearest 90 and puts its left response in the right
    // output. Every group has at least one record, so the index is valid.
    const i32 ri = FindNearest(group.azimuths, a < 0 ? -a : a);
    const HrirRecord& r = group.records[ri];
    Array<f32>& l = a < 0 ? right : left;
    Array<f32>& rr = a < 0 ? left : right;
    l.Resize(i32(r.leftLength));
    rr.Resize(i32(r.rightLength));
    for (u32 i = 0; i < r.leftLength; ++i)
        l[i32(i)] = f32(m_coefficients[i32(r.leftOffset + i)]) / 32768.0f;
    for (u32 i = 0; i < r.rightLength; ++i)
        rr[i32(i)] = f32(m_coefficients[i32(r.rightOffset + i)]) / 32768.0f;
}
