#pragma once

#include "Audio/Mdct.h"
#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"
#include "IO/BufferedStream.h"

class ParallelFor;
class Stream;

// Kwl: the engine's lossy audio format. A 32-byte little-endian header, then frames that
// hold, per channel, the quantised coefficients of one MDCT block of N samples (N = the
// frame length, a power of two in 4 ... 32,768).
//
// Header: magic "kwl" 0x1A; version (256 or 257; written 257); flags (written 0x3F);
// sample rate (1 ... 768,000 Hz); channels (1 ... 255); quantiser bits b (2 ... 8); N;
// frame count; N again; curve x 65536 (0 means 0.2); the exact sample count per channel
// (valid with flag bit 1). Flags: bit 0 transform scaling (4/2N and 0.5, else 1 and 1/N),
// bit 1 sample count valid, bit 2 coefficient 0 stored apart as a float, bit 3 quantiser
// offset 0 (else 0.5), bit 4 half floats (else 32-bit floats), bit 5 a curve per channel
// and frame.
//
// Timing: block f of the decoder's output is the overlap of frames f - 1 and f, so the
// writer closes with one extra frame of silence and the reader drops its first N samples,
// then delivers exactly the sample count (with flag bit 1; else (frames - 1) x N). A
// header or frame that cannot be decoded safely (b outside 2 ... 8, N outside 4 ... 32,768,
// a curve that is not finite and positive, a scale that is not finite) is refused: Open
// fails, or reading ends at that frame.
//
// One object either reads or writes. Not for concurrent use.
class KwlFile : public RefCounted {
public:
    static constexpr u32 kMagic = 0x1a6c776b;
    static constexpr u32 kHeaderSize = 32;
    static constexpr u32 kMinFrameLength = 4;
    static constexpr u32 kMaxFrameLength = 32768;
    static constexpr u32 kMaxRate = 768000;
    static constexpr u32 kWrittenFlags = 0x3F;
    static constexpr u16 kWrittenCurve = 27853;

    struct Header {
        u32 magic = 0;
        u16 version = 0;
        u16 flags = 0;
        u32 rate = 0;
        u8 channels = 0;
        u8 bits = 0;
        u16 frameLength = 0;
        u32 frames = 0;
        u16 frameLength2 = 0;
        u16 curve = 0;
        u64 samples = 0;
    };

    KwlFile() = default;
    ~KwlFile() override;

    // Reading. The stream is held (a reference) until Close. False on a header that fails
    // the checks above or a first frame that does not decode.
    bool Open(Stream* stream);
    // Up to frames 16-bit frames with outChannels channels (format must be 2); the count
    // made goes to *done. The file's channels map as in ConvertSamples. False for bad
    // arguments or no open file; true with fewer frames at the end of the data.
    bool ReadSamples(i16* out, i32 frames, i32 outChannels, u32 format, i32* done);
    // Back to the first sample; false when the stream cannot seek or the header no longer
    // reads.
    bool Rewind();
    bool IsOpen() const { return m_reading; }
    u32 GetRate() const { return m_header.rate; }
    u32 GetChannels() const { return m_header.channels; }
    // Samples per channel the reader delivers in all.
    u64 GetLength() const { return m_total; }
    f64 GetDuration() const;
    const Header& GetHeader() const { return m_header; }

    // Writing. False when N is not a power of two in 4 ... 32,768, channels are not in
    // 1 ... 255, the rate not in 1 ... 768,000, bits not in 2 ... 8, the input format
    // unknown, or the header cannot be written whole.
    bool BeginWrite(Stream* stream, u32 inputFormat, u32 rate, u32 channels, u32 bits, u32 frameLength, f32 quality);
    // Interleaved 16-bit frames with the file's channel count.
    bool WriteSamples(const i16* frames, i32 count);
    // Frames of another channel count or format are converted first.
    bool WriteSamples(const void* frames, i32 count, u32 channels, u32 format);
    // Encodes what is buffered and the closing frame, writes the final header; false
    // when anything could not be written. The stream stays open (the caller's).
    bool FinishWrite();
    // The curve search runs its candidates on this (null: the global one).
    void SetParallelFor(ParallelFor* loops) { m_loops = loops; }

    // Drops the stream and every buffer; a pending write is not finished.
    void Close();

    // Quantiser table of 2^bits values for a curve (odd-symmetric around index 2^bits / 2).
    static void BuildTable(f32* table, u32 bits, f32 curve, bool zeroOffset);
    static u16 FloatToHalf(f32 x);
    static f32 HalfToFloat(u16 h);

private:
    bool ParseHeader(const u8* bytes);
    bool SetUpReader();
    bool DecompressFrame();
    bool ReadFloat(f32* out);
    bool WriteFloat(f32 x);
    bool EncodeFrame();
    f32 QuantisePass(const f32* coefs, f32 scale, f32 curve, f32 bound, u8* indices, f32* gain) const;
    bool WriteHeader();

    Header m_header;
    RefPtr<Stream> m_stream;
    BufferedStream m_buffered;
    RefPtr<Mdct> m_mdct;
    bool m_reading = false;
    bool m_writing = false;
    bool m_writeFailed = false;
    u32 m_n = 0;
    u32 m_channelCount = 0;
    Array<f32> m_table;
    f32 m_tableCurve = -1;
    f32 m_curve = 0.2f;
    Array<u8> m_indices;
    Array<f32> m_coefs;
    Array<f32> m_time;
    // Reader: per channel the second half of the previous inverse (N) and the decoded
    // block (N).
    Array<f32> m_overlap;
    Array<f32> m_block;
    u32 m_blockPos = 0;
    u32 m_framesDecoded = 0;
    u64 m_delivered = 0;
    u64 m_total = 0;
    // Writer.
    u32 m_inputFormat = 2;
    f32 m_gain = 1.0f;
    f32 m_quality = 0;
    Array<i16> m_pending;
    u32 m_fill = 0;
    u64 m_samplesWritten = 0;
    Array<f32> m_analysis;
    Array<f32> m_weights;
    ParallelFor* m_loops = nullptr;
};
