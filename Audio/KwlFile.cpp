/*
 * Reads and writes Kwl audio by way of an MDCT with overlapping blocks. The reader parses the
 * header, sets up its buffers, then decodes one frame at a time into m_block, from which
 * ReadSamples hands out 16-bit samples. The writer gathers samples in m_pending, and for each full
 * block searches for the quantiser curve with the least error before storing scale, curve, indices
 * and coefficient 0. Both directions share m_header, m_stream and m_buffered, so starting one
 * closes the other. A write runs BeginWrite, WriteSamples, FinishWrite, and the last step fills in
 * the final counts.
 */
#include "Audio/KwlFile.h"

#include <math.h>
#include <string.h>

#include "Audio/SampleFormat.h"
#include "Core/ParallelFor.h"
#include "Core/Profiler.h"
#include "Core/ByteOrder.h"
#include "IO/Stream.h"

// Sections: helpers; tables and half floats; reading; writing.

namespace {

TS_FORCEINLINE bool IsPowerOfTwo(u32 v) { return v && (v & (v - 1)) == 0; }

// A frame costs 4 x 32 = 128 scoring passes per channel, plus one pass that produces the indices.
constexpr i32 kCurveCandidates = 32;
constexpr i32 kCurveRounds = 4;

}  // namespace

KwlFile::~KwlFile() { Close(); }

// ---------------------------------------------------------------------------------------
// Tables and half floats

void KwlFile::BuildTable(f32* table, u32 bits, f32 curve, bool zeroOffset) {
    // Level i is the signed distance from the middle, normalised and raised to 1 / curve; a curve
    // below 1 crowds the levels around zero. With 8 bits and zeroOffset the divisor is 127, so
    // index 128 is 0, 255 is 1 and 1 is -1. At least 2 bits are needed, since with 1 bit and
    // zeroOffset the divisor would be 0.
    const i32 size = 1 << bits, h = size / 2;
    const f64 o = zeroOffset ? 0.0 : 0.5;
    for (i32 i = 0; i <= h; ++i) {
        f64 magnitude = fabs(f64(i - h)) / (f64(h) - 1.0 + o);
        table[i] = i == h ? 0.0f : f32(-pow(magnitude, 1.0 / curve));
    }
    // Index 0 has no positive partner, so its magnitude is the largest in the table.
    for (i32 i = h + 1; i < size; ++i)
        table[i] = -table[2 * h - i];
}

// Rounds to nearest, ties to even. For example, 1.0 has exponent 127, so e = 15 and the result is
// 0x3C00.
u16 KwlFile::FloatToHalf(f32 x) {
    u32 b;
    memcpy(&b, &x, 4);
    u32 sign = (b >> 16) & 0x8000;
    i32 exponent = i32((b >> 23) & 0xFF);
    u32 mantissa = b & 0x7FFFFF;
    if (exponent == 255)
        return u16(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    i32 e = exponent - 127 + 15;
    if (e >= 31)
        return u16(sign | 0x7C00);
    if (e <= 0) {
        // Below 2^-25, half of the smallest half-float subnormal, the value rounds to a signed
        // zero.
        if (e < -10)
            return u16(sign);
        // A subnormal result has no implicit leading bit, so it is made explicit before shifting.
        // At e = -10 the shift is 24: exactly 2^-25 is a tie and goes to 0, anything above it
        // becomes 1.
        mantissa |= 0x800000;
        u32 shift = u32(14 - e);
        u32 half = mantissa >> shift;
        u32 rest = mantissa & ((1u << shift) - 1), midpoint = 1u << (shift - 1);
        if (rest > midpoint || (rest == midpoint && (half & 1)))
            ++half;
        return u16(sign | half);
    }
    u32 half = u32(e) << 10 | mantissa >> 13;
    u32 rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
        ++half;  // may carry into the exponent, up to infinity: still correct rounding
    return u16(sign | half);
}

f32 KwlFile::HalfToFloat(u16 h) {
    u32 sign = u32(h & 0x8000) << 16;
    u32 exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    u32 b;
    if (exponent == 0) {
        if (mantissa == 0) {
            b = sign;
        } else {
            // Normalises a subnormal by shifting until the leading bit appears, with e counting
            // the shifts less one. Mantissa 1 takes ten shifts, so e = 9 and the exponent field is
            // 103, which is 2^-24.
            i32 e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while (!(mantissa & 0x400));
            b = sign | u32(127 - 15 - e) << 23 | (mantissa & 0x3FF) << 13;
        }
    } else if (exponent == 31) {
        b = sign | 0x7F800000 | mantissa << 13;
    } else {
        b = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    f32 x;
    memcpy(&x, &b, 4);
    return x;
}

// ---------------------------------------------------------------------------------------
// Reading

void KwlFile::Close() {
    // The buffer was given the raw stream pointer, so it is detached while m_stream still holds
    // its reference.
    if (m_writing || m_reading)
        m_buffered.Attach(nullptr);
    m_reading = m_writing = false;
    m_stream.Reset();
    m_mdct.Reset();
    m_table.Free();
    m_indices.Free();
    m_coefs.Free();
    m_time.Free();
    m_overlap.Free();
    m_block.Free();
    m_pending.Free();
    m_analysis.Free();
    m_weights.Free();
    // No accepted curve is negative, so -1 matches none and forces the next table to be built.
    m_tableCurve = -1;
    m_total = m_delivered = 0;
}

// Fields are read byte by byte, which makes the result independent of struct padding and host byte
// order. m_header changes only after the checks pass.
bool KwlFile::ParseHeader(const u8* p) {
    Header h;
    h.magic = Le32(p);
    h.version = Le16(p + 4);
    h.flags = Le16(p + 6);
    h.rate = Le32(p + 8);
    h.channels = p[12];
    h.bits = p[13];
    h.frameLength = Le16(p + 14);
    h.frames = Le32(p + 16);
    h.frameLength2 = Le16(p + 20);
    h.curve = Le16(p + 22);
    h.samples = u64(Le32(p + 24)) | u64(Le32(p + 28)) << 32;
    if (h.magic != kMagic || (h.version != 256 && h.version != 257))
        return false;
    // No upper limit is tested: the largest power of two a u16 can hold is 32,768, which is
    // kMaxFrameLength.
    if (!IsPowerOfTwo(h.frameLength) || h.frameLength < kMinFrameLength)
        return false;
    if (h.channels == 0 || h.rate == 0 || h.rate > kMaxRate || h.bits < 2 || h.bits > 8)
        return false;
    m_header = h;
    return true;
}

bool KwlFile::SetUpReader() {
    const Header& h = m_header;
    m_n = h.frameLength;
    m_channelCount = h.channels;
    u32 m = 2 * m_n;
    // Both scalings have the same product, 2 / m, so the flag only moves the factor between the
    // forward and the inverse transform.
    f32 fs = (h.flags & 1) ? 4.0f / f32(m) : 1.0f;
    f32 is = (h.flags & 1) ? 0.5f : 2.0f / f32(m);
    // Rewind gets here with the previous transform still in place and reuses it if size and scales
    // agree.
    if (!m_mdct || m_mdct->GetSize() != m || m_mdct->GetForwardScale() != fs || m_mdct->GetInverseScale() != is) {
        m_mdct = new Mdct(m, fs, is);
        m_mdct->SetKwlWindow();
    }
    m_curve = h.curve ? f32(h.curve) / 65536.0f : 0.2f;
    m_table.Resize(1 << h.bits);
    BuildTable(m_table.Data(), h.bits, m_curve, (h.flags & 8) != 0);
    m_tableCurve = m_curve;
    m_indices.Resize(i32(m_n));
    m_coefs.Resize(i32(m_n));
    m_time.Resize(i32(m));
    m_overlap.Resize(i32(m_n * m_channelCount));
    m_block.Resize(i32(m_n * m_channelCount));
    for (i32 i = 0; i < m_overlap.Count(); ++i)
        m_overlap[i] = m_block[i] = 0.0f;
    // A position of m_n marks the block as used up, so the next read decodes a frame.
    m_blockPos = m_n;
    m_framesDecoded = 0;
    m_delivered = 0;
    // One frame is lost to the dropped start. With 3 frames of N = 1024 at most 2048 samples can
    // be delivered; a stored count of 1500 cuts that to 1500, and a larger one cannot raise it.
    u64 decodable = h.frames ? u64(h.frames - 1) * m_n : 0;
    m_total = (h.flags & 2) ? (h.samples < decodable ? h.samples : decodable) : decodable;
    if (!m_buffered.Attach(m_stream.Get()))
        return false;
    m_reading = true;
    if (h.frames) {
        // The first frame's output is the silence before the first sample: dropped.
        if (!DecompressFrame()) {
            m_reading = false;
            return false;
        }
        // The block is skipped, but the second half of its inverse stays in m_overlap, where the
        // next frame needs it.
        m_blockPos = m_n;
    }
    return true;
}

bool KwlFile::Open(Stream* stream) {
    Close();
    if (!stream)
        return false;
    m_stream = stream;
    u8 bytes[kHeaderSize];
    // The header is read straight from the stream; SetUpReader attaches the buffer afterwards, so
    // buffered reading begins at the first frame.
    if (!Stream::ReadFully(*stream, bytes, kHeaderSize) || !ParseHeader(bytes) || !SetUpReader()) {
        Close();
        return false;
    }
    return true;
}

bool KwlFile::Rewind() {
    if (!m_reading)
        return false;
    // Going back means decoding from the start again, because a block depends on the overlap left
    // by the frame before it. The local reference keeps the stream alive even if Close drops
    // m_stream.
    RefPtr<Stream> stream = m_stream;
    m_buffered.Attach(nullptr);
    m_reading = false;
    u8 bytes[kHeaderSize];
    if (!stream->Seek(0, Stream::kSeekSet) || !Stream::ReadFully(*stream, bytes, kHeaderSize) || !ParseHeader(bytes) ||
        !SetUpReader()) {
        Close();
        return false;
    }
    return true;
}

f64 KwlFile::GetDuration() const {
    if (!m_header.rate)
        return 0;
    if (m_header.flags & 2)
        return f64(m_header.samples) / m_header.rate;
    return f64(m_header.frames) * m_header.frameLength / m_header.rate;
}

bool KwlFile::ReadFloat(f32* out) {
    u8 b[4];
    if (m_header.flags & 16) {
        if (!Stream::ReadFully(m_buffered, b, 2))
            return false;
        *out = HalfToFloat(Le16(b));
        return true;
    }
    if (!Stream::ReadFully(m_buffered, b, 4))
        return false;
    u32 v = Le32(b);
    memcpy(out, &v, 4);
    return true;
}

// Reads, channel by channel, the scale, the optional curve, the indices and the optional separate
// coefficient 0, in the order EncodeFrame writes them. With flags 0x3F that takes N + 5 bytes per
// channel, 1029 for N = 1024.
bool KwlFile::DecompressFrame() {
    PROFILE_SCOPE(2, "KwlFile::DecompressFrame");
    if (m_framesDecoded >= m_header.frames)
        return false;
    const u16 flags = m_header.flags;
    const u32 n = m_n, mask = (1u << m_header.bits) - 1;
    for (u32 c = 0; c < m_channelCount; ++c) {
        f32 scale, curve = m_curve, first = 0;
        if (!ReadFloat(&scale) || !isfinite(scale))
            return false;
        if (flags & 32) {
            if (!ReadFloat(&curve) || !isfinite(curve) || !(curve > 0))
                return false;
        }
        u32 stored = (flags & 4) ? n - 1 : n;
        u8* idx = m_indices.Data();
        // With coefficient 0 stored apart, the file holds N - 1 indices. Slot 0 gets the middle
        // index, which stands for zero, and the file's indices start at slot 1.
        if (flags & 4)
            idx[0] = u8(1u << (m_header.bits - 1));
        if (!Stream::ReadFully(m_buffered, idx + (n - stored), stored))
            return false;
        if ((flags & 4) && (!ReadFloat(&first) || !isfinite(first)))
            return false;
        // The table is shared by the channels and costs a pow for half of its entries, so it is
        // rebuilt only when the curve differs from the last one used.
        if (curve != m_tableCurve) {
            BuildTable(m_table.Data(), m_header.bits, curve, (flags & 8) != 0);
            m_tableCurve = curve;
        }
        f32* coefs = m_coefs.Data();
        const f32* table = m_table.Data();
        // The mask keeps the lookup inside the table, as a stored byte may exceed it: with 4 bits,
        // 0xF3 reads entry 3.
        for (u32 k = 0; k < n; ++k)
            coefs[k] = table[idx[k] & mask] * scale;
        if (flags & 4)
            coefs[0] = first;
        f32* t = m_time.Data();
        m_mdct->Inverse(coefs, t);
        f32* overlap = m_overlap.Data() + c * n;
        f32* block = m_block.Data() + c * n;
        // Overlap-add: the first half of this inverse completes the tail kept from the previous
        // frame, and the second half becomes the new tail. The block is planar, channel c starting
        // at c * n.
        for (u32 i = 0; i < n; ++i) {
            block[i] = overlap[i] + t[i];
            overlap[i] = t[n + i];
        }
    }
    ++m_framesDecoded;
    m_blockPos = 0;
    return true;
}

bool KwlFile::ReadSamples(i16* out, i32 frames, i32 outChannels, u32 format, i32* done) {
    if (done)
        *done = 0;
    if (outChannels < 1 || frames < 0 || !m_reading || format != SampleFormat::kInt16)
        return false;
    i32 made = 0;
    const u32 n = m_n, channels = m_channelCount, oc = u32(outChannels);
    const u32 common = channels < oc ? channels : oc;
    while (made < frames && m_delivered < m_total) {
        if (m_blockPos >= n && !DecompressFrame())
            break;
        // Takes the least of what the block holds, what the caller still wants and what the file
        // has left. With N = 1024 and position 1000, a request for 100 frames takes 24, decodes a
        // frame, then takes 76.
        u64 take = n - m_blockPos;
        if (take > u64(frames - made))
            take = u64(frames - made);
        if (take > m_total - m_delivered)
            take = m_total - m_delivered;
        for (u64 i = 0; i < take; ++i) {
            i16* o = out + (u64(made) + i) * oc;
            u32 c = 0;
            for (; c < common; ++c)
                o[c] = FloatToInt16(m_block[i32(c * n + m_blockPos + i)]);
            for (; c < oc; ++c)
                o[c] = 0;
            // Mono goes to both of the first two outputs; further output channels stay silent.
            if (channels == 1 && oc >= 2)
                o[1] = o[0];
        }
        made += i32(take);
        m_blockPos += u32(take);
        m_delivered += take;
    }
    if (done)
        *done = made;
    return true;
}

// ---------------------------------------------------------------------------------------
// Writing

bool KwlFile::WriteHeader() {
    // Written directly to m_stream, past m_buffered, so no frame data may be waiting in the buffer
    // when the header is rewritten.
    u8 b[kHeaderSize];
    const Header& h = m_header;
    PutLe32(b, h.magic);
    PutLe16(b + 4, h.version);
    PutLe16(b + 6, h.flags);
    PutLe32(b + 8, h.rate);
    b[12] = h.channels;
    b[13] = h.bits;
    PutLe16(b + 14, h.frameLength);
    PutLe32(b + 16, h.frames);
    PutLe16(b + 20, h.frameLength2);
    PutLe16(b + 22, h.curve);
    PutLe32(b + 24, u32(h.samples));
    PutLe32(b + 28, u32(h.samples >> 32));
    return WriteExact(*m_stream, b, kHeaderSize);
}

bool KwlFile::BeginWrite(Stream* stream, u32 inputFormat, u32 rate, u32 channels, u32 bits, u32 frameLength,
                         f32 quality) {
    if (!stream || !IsPowerOfTwo(frameLength) || frameLength < kMinFrameLength || frameLength > kMaxFrameLength)
        return false;
    if (channels == 0 || channels > 255 || rate == 0 || rate > kMaxRate || bits < 2 || bits > 8 ||
        !SampleFormat::IsValid(inputFormat) || !isfinite(quality))
        return false;
    // Reached only once the arguments are accepted, so a refused call leaves a read or write in
    // progress untouched.
    Close();
    Header& h = m_header;
    h = Header();
    h.magic = kMagic;
    h.version = 257;
    h.flags = kWrittenFlags;
    h.rate = rate;
    h.channels = u8(channels);
    h.bits = u8(bits);
    h.frameLength = u16(frameLength);
    h.frameLength2 = u16(frameLength);
    h.curve = kWrittenCurve;
    m_n = frameLength;
    m_channelCount = channels;
    m_inputFormat = inputFormat;
    m_quality = quality;
    m_curve = f32(kWrittenCurve) / 65536.0f;
    // The same scales SetUpReader chooses when flag bit 0 is set, as it is in kWrittenFlags.
    m_mdct = new Mdct(2 * m_n, 4.0f / f32(2 * m_n), 0.5f);
    m_mdct->SetKwlWindow();
    m_table.Resize(1 << bits);
    BuildTable(m_table.Data(), bits, m_curve, true);
    m_tableCurve = m_curve;
    m_indices.Resize(i32(m_n));
    m_coefs.Resize(i32(m_n));
    m_pending.Resize(i32(m_n * channels));
    m_fill = 0;
    m_samplesWritten = 0;
    m_writeFailed = false;
    // The first frame overlaps with this silence, which is why the reader can drop its first
    // block.
    m_analysis.Resize(i32(2 * m_n * channels));
    for (i32 i = 0; i < m_analysis.Count(); ++i)
        m_analysis[i] = 0.0f;
    m_weights.Resize(i32(m_n));
    const f64 offset = (h.flags & 1) ? 113.0 : 64.0;
    // Gives each coefficient an amplitude threshold from the usual approximation of the threshold
    // of hearing in quiet, in decibels over kHz. At 48,000 Hz and N = 1024, coefficient 100 lies
    // at 2343.75 Hz. The lower frequency limit keeps pow(0, -0.8) from making coefficient 0
    // infinite. A larger quality value raises the thresholds, so more coefficients become zero.
    for (u32 k = 0; k < m_n; ++k) {
        f64 f = f64(k) * (rate / 2.0) / m_n;
        f = f < 16 ? 16 : f > 16000 ? 16000 : f;
        f64 fk = f / 1000.0;
        f64 db = 3.64 * pow(fk, -0.8) - 6.5 * exp(-0.6 * (fk - 3.3) * (fk - 3.3)) + 0.001 * pow(fk, 4.0) - offset +
                 quality;
        // The factor is ln(10) / 20, turning decibels into amplitude: 20 dB becomes 10.
        m_weights[i32(k)] = f32(exp(db * 0.115129255));
    }
    m_stream = stream;
    // This first header has zero counts and reserves the 32 bytes that FinishWrite overwrites. It
    // goes out before the buffer is attached, so the frames follow it.
    if (!WriteHeader() || !m_buffered.Attach(stream)) {
        Close();
        return false;
    }
    m_writing = true;
    return true;
}

// Quantises one channel's coefficients with a curve and returns the squared error. EncodeFrame
// uses it both to score, with null outputs, and to produce the final indices and gain. Scoring
// calls may run at the same time, so the table lives on the stack and members are only read.
f32 KwlFile::QuantisePass(const f32* coefs, f32 scale, f32 curve, f32 bound, u8* indices, f32* gain) const {
    const u32 bits = m_header.bits, size = 1u << bits, h = size / 2, n = m_n;
    f32 table[256];
    BuildTable(table, bits, curve, true);
    const u32 start = 1;  // coefficient 0 is stored apart (flag bit 2)
    const f32 inverse = 1.0f / scale;
    f32 error = 0;
    f64 sumCoefs = 0, sumChosen = 0;
    for (u32 k = start; k < n; ++k) {
        f32 x = coefs[k];
        // The threshold is the lowest of the coefficient's own and its two neighbours', so a
        // coefficient is dropped only if it lies below all of them.
        f32 level = m_weights[i32(k)];
        if (k > 0 && m_weights[i32(k - 1)] < level)
            level = m_weights[i32(k - 1)];
        if (k + 1 < n && m_weights[i32(k + 1)] < level)
            level = m_weights[i32(k + 1)];
        if (level > 1e37f)
            level = 1e37f;
        u32 chosen = h;
        // Magnitude mode: a coefficient below the hearing threshold is taken as 0 and costs
        // nothing.
        if (fabsf(x) >= level) {
            f32 y = x * inverse;
            if (y != 0.0f) {
                // Binary search for the two levels around y, then the nearer one, the lower on a
                // tie. With 2 bits the upper levels are -1, 0 and 1: y = 0.6 ends between 0 and 1
                // and takes 1, as 0.16 is less than 0.36.
                u32 lo = 0, hi = size - 1;
                while (hi - lo > 1) {
                    u32 mid = (lo + hi) / 2;
                    if (table[mid] <= y)
                        lo = mid;
                    else
                        hi = mid;
                }
                chosen = (y - table[lo]) * (y - table[lo]) <= (table[hi] - y) * (table[hi] - y) ? lo : hi;
            }
            f32 d = fabsf(table[chosen]) - fabsf(y);
            error += d * d;
            // Giving up leaves the gain unset and the indices incomplete, so the final call passes
            // a huge bound.
            if (error > bound)
                return error;
        }
        if (indices)
            indices[k] = u8(chosen);
        if (gain) {
            // Coefficients set to zero still count here, so the gain makes up for their lost
            // energy too. Sums of 1.21 and 1.0 give a gain of 1.1.
            sumCoefs += f64(x) * x;
            f64 v = f64(table[chosen]) * scale;
            sumChosen += v * v;
        }
    }
    if (gain)
        *gain = sumChosen > 0 ? f32(sqrt(sumCoefs / sumChosen)) : 1.0f;
    return error;
}

bool KwlFile::WriteFloat(f32 x) {
    u8 b[2];
    PutLe16(b, FloatToHalf(x));
    return WriteExact(m_buffered, b, 2);
}

bool KwlFile::EncodeFrame() {
    PROFILE_SCOPE(2, "KwlFile::EncodeFrame");
    const u32 n = m_n, channels = m_channelCount;
    // The header's frame count is 32 bits wide and must not wrap.
    if (m_header.frames == 0xFFFFFFFFu)
        return false;
    for (u32 c = 0; c < channels; ++c) {
        f32* a = m_analysis.Data() + c * 2 * n;
        // The transform spans 2N samples: the previous block moves to the first half and the new
        // one fills the second.
        memmove(a, a + n, n * sizeof(f32));
        for (u32 i = 0; i < n; ++i)
            a[n + i] = f32(m_pending[i32(i * channels + c)]) * (1.0f / 32768.0f) * m_gain;
        f32* coefs = m_coefs.Data();
        m_mdct->Forward(a, coefs);
        f32 scale = 0;
        // Dividing by this peak brings coefficients 1 and up into -1 ... 1, the range of the
        // table. Coefficient 0 is stored unquantised and left out. A silent block gets scale 1,
        // avoiding a division by zero.
        for (u32 k = 1; k < n; ++k)
            scale = fabsf(coefs[k]) > scale ? fabsf(coefs[k]) : scale;
        if (!(scale > 0) || !isfinite(scale))
            scale = 1.0f;
        // Curve search: 32 candidates per round over a shrinking interval.
        const f32 c0 = m_curve, lowest = c0 / 4, highest = 2 * c0;
        f32 lo = lowest, hi = highest, best = c0;
        for (i32 round = 0; round < kCurveRounds; ++round) {
            f32 candidates[kCurveCandidates], scores[kCurveCandidates];
            for (i32 i = 0; i < kCurveCandidates; ++i) {
                f32 v = lo + (hi - lo) * f32(i) / f32(kCurveCandidates - 1);
                // Rounded as the file will store it, so the curve that is scored is the one the
                // reader gets.
                candidates[i] = HalfToFloat(FloatToHalf(v));
                if (!(candidates[i] > 0))
                    candidates[i] = HalfToFloat(FloatToHalf(lowest));
            }
            // The best score so far bounds every pass (a candidate already worse is
            // abandoned). Positive floats order like their bits, so the bound is one word.
            u32 bestBits;
            const f32 start = 3.0e38f;
            memcpy(&bestBits, &start, 4);
            // One candidate a batch: the callback scores only its first index.
            auto score = [&](i32 first, i32) {
                u32 seen = __atomic_load_n(&bestBits, __ATOMIC_RELAXED);
                f32 bound;
                memcpy(&bound, &seen, 4);
                f32 s = QuantisePass(coefs, scale, candidates[first], bound, nullptr, nullptr);
                scores[first] = s;
                u32 mine;
                memcpy(&mine, &s, 4);
                // Lowers the shared bound unless another thread has already stored a smaller one;
                // a failed exchange reloads seen. Relaxed order is enough because a stale bound
                // costs time, not correctness: an abandoned score is above some completed score,
                // so the winner does not depend on thread timing.
                while (mine < seen &&
                       !__atomic_compare_exchange_n(&bestBits, &seen, mine, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                }
            };
            ParallelFor* loops = m_loops ? m_loops : ParallelFor::Global();
            if (loops)
                loops->RunBatches(ParallelFor::BatchCallback(score), kCurveCandidates, 1);
            else
                for (i32 i = 0; i < kCurveCandidates; ++i)
                    score(i, 0);
            i32 winner = 0;
            for (i32 i = 1; i < kCurveCandidates; ++i)
                if (scores[i] < scores[winner])
                    winner = i;
            best = candidates[winner];
            // The next interval is at most half as wide, centred on the winner and cut at the
            // outer limits. With a start of about 0.106 ... 0.85, the second round spans no more
            // than 0.372.
            f32 quarter = (hi - lo) / 4;
            lo = best - quarter < lowest ? lowest : best - quarter;
            hi = best + quarter > highest ? highest : best + quarter;
        }
        f32 gain = 1;
        u8* idx = m_indices.Data();
        QuantisePass(coefs, scale, best, 3.0e38f, idx, &gain);
        // The gain is folded into the stored scale, so the reader needs no extra field.
        // Coefficient 0 is written as it is, without the gain.
        if (!WriteFloat(scale * gain) || !WriteFloat(best) || !WriteExact(m_buffered, idx + 1, n - 1) ||
            !WriteFloat(coefs[0]))
            return false;
    }
    ++m_header.frames;
    return true;
}

bool KwlFile::WriteSamples(const i16* frames, i32 count) {
    if (count < 0 || !m_writing || m_writeFailed)
        return false;
    const u32 channels = m_channelCount;
    i32 at = 0;
    while (at < count) {
        // A full block is encoded only when more samples arrive, so FinishWrite may find m_fill
        // equal to m_n. After a failure m_writeFailed refuses further samples, since the output
        // may end in a partial frame.
        if (m_fill == m_n) {
            if (!EncodeFrame()) {
                m_writeFailed = true;
                return false;
            }
            m_fill = 0;
        }
        u32 take = m_n - m_fill;
        if (take > u32(count - at))
            take = u32(count - at);
        memcpy(m_pending.Data() + m_fill * channels, frames + u64(at) * channels, u64(take) * channels * sizeof(i16));
        m_fill += take;
        at += i32(take);
        m_samplesWritten += take;
    }
    return true;
}

bool KwlFile::WriteSamples(const void* frames, i32 count, u32 channels, u32 format) {
    if (channels < 1 || count < 0 || !m_writing)
        return false;
    if (channels == m_channelCount && format == SampleFormat::kInt16)
        return WriteSamples(static_cast<const i16*>(frames), count);
    if (!SampleFormat::IsValid(format))
        return false;
    i16 converted[4096];
    // At most 255 channels are allowed, so at least 16 frames fit in a pass; stereo gets 2048.
    const u32 per = 4096 / m_channelCount;
    const u8* src = static_cast<const u8*>(frames);
    const u64 srcFrameBytes = u64(channels) * SampleFormat::BytesPerSample(format);
    for (i32 at = 0; at < count;) {
        u32 take = u32(count - at) < per ? u32(count - at) : per;
        ConvertSamples(format, channels, SampleFormat::kInt16, m_channelCount, src + u64(at) * srcFrameBytes, converted,
                       take);
        if (!WriteSamples(converted, i32(take)))
            return false;
        at += i32(take);
    }
    return true;
}

bool KwlFile::FinishWrite() {
    if (!m_writing)
        return false;
    bool ok = !m_writeFailed;
    // With N = 1024 and 1500 samples, one frame was encoded earlier; the padded 476 samples and
    // the silence make 3 frames, and the reader can deliver 2 x 1024, enough for the 1500. With no
    // samples the file is a header with zero frames.
    if (ok && m_samplesWritten > 0) {
        // The partial frame padded with silence, then the closing frame whose overlap
        // completes the last samples.
        if (m_fill > 0) {
            memset(m_pending.Data() + m_fill * m_channelCount, 0, u64(m_n - m_fill) * m_channelCount * sizeof(i16));
            ok = EncodeFrame();
        }
        if (ok) {
            memset(m_pending.Data(), 0, u64(m_n) * m_channelCount * sizeof(i16));
            ok = EncodeFrame();
        }
    }
    m_fill = 0;
    // Close stands first so that it runs even after an earlier failure. It must precede the seek,
    // so that buffered frames are not written over the header.
    ok = m_buffered.Close() && ok;
    m_header.samples = m_samplesWritten;
    ok = ok && m_stream->Flush() && m_stream->Seek(0, Stream::kSeekSet) && WriteHeader() && m_stream->Flush();
    m_writing = false;
    Close();
    return ok;
}
