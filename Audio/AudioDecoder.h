#pragma once

#include "Audio/ImaAdpcm.h"
#include "Audio/KwlFile.h"
#include "Audio/MoodFile.h"
#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

class Stream;

// Recognises an encoded sound by its first bytes and decodes it to interleaved frames in
// any sample format (SampleFormat.h) and channel count: "RIFF" ... "WAVE" is read as WAV,
// "kwl" as Kwl (KwlFile), anything else is tried as a mood file (MoodFile, an endless
// source). It also writes WAV files.
//
// 8-bit data goes through Unsigned8To16Table: the audio module must be up (Audio::Init).
//
// WAV reading accepts PCM 8 (unsigned), 16 and 24 bits, 32-bit IEEE float, IMA ADPCM
// (tag 17) and the extensible form of PCM and float; 1 ... 256 channels at 1 ... 768,000
// Hz. Chunks are walked by their sizes plus the pad byte of an odd size, and nothing is
// ever read past a chunk. "data" chunks play in order, a "slnt" chunk inserts its count
// of silent frames; IMA ADPCM files play every sample of their blocks, as other readers
// do (a "fact" chunk is skipped like any other). IMA ADPCM blocks use the published
// decode (ImaAdpcm.h) and need a block align of at least 8 x channels with a whole
// number of 4-byte groups per channel. A file that ends inside its data ends there.
//
// WAV writing: 1, 2, 3 or 4 bytes per sample (4 is float, tag 3; 1 is stored unsigned);
// the 44-byte header is rewritten with the final sizes by Close, which returns false when
// a seek, write or flush fails. Data that would pass 4 GiB - 37 bytes is refused.
class AudioDecoder {
public:
    enum class Kind { kNone, kWav, kKwl, kMood };

    static constexpr u32 kMaxRate = 768000;
    static constexpr u32 kMaxChannels = 256;
    static constexpr u64 kMaxWavData = 0xFFFFFFFFull - 36;

    AudioDecoder() = default;
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // The stream is held (a reference) until Close.
    bool Open(Stream* stream);
    void Close();
    // Back to the first frame; false when the stream cannot go back.
    bool Rewind();

    // Decodes up to frames frames into out in the given channels and format; *done gets
    // the frames made (fewer only at the end). False for bad arguments or nothing open.
    bool Read(void* out, i32 frames, u32 channels, i32* done, u32 format);

    Kind GetKind() const { return m_kind; }
    bool IsEndless() const { return m_kind == Kind::kMood; }
    u32 GetRate() const { return m_rate; }
    u32 GetChannels() const { return m_channels; }
    // Seconds, 0 when unknown (mood files; WAV files count their first data chunk).
    f64 GetDuration() const;

    // Writing. bytesPerSample 1 ... 4, mode 1 or 3; false when refused or the header
    // cannot be written.
    bool OpenForWrite(Stream* stream, u32 bytesPerSample, u32 rate, u32 channels, u32 mode);
    // Frames in another format or channel count are converted first; false (nothing
    // written) for bad arguments or data past the WAV limit.
    bool Write(const void* frames, i32 count, u32 channels, i32* written, u32 format);
    // Pads an odd data size, rewrites the header with the final sizes and flushes; false
    // when any of it fails. The decoder is closed afterwards.
    bool FinishWrite();
    u64 GetFramesWritten() const { return m_framesWritten; }

private:
    bool OpenWav();
    bool ReadFormat(u32 size);
    // Moves to the next chunk that yields frames (data or silence); false at the end.
    bool NextDataChunk();
    // Frames in the file's own layout (see m_nativeFormat) into out; the count made.
    i32 ReadNative(u8* out, i32 frames);
    bool WriteHeader(u64 dataBytes);

    Kind m_kind = Kind::kNone;
    RefPtr<Stream> m_stream;
    RefPtr<KwlFile> m_kwl;
    RefPtr<MoodFile> m_mood;
    u32 m_rate = 0;
    u32 m_channels = 0;
    // WAV.
    u16 m_formatTag = 0;
    u16 m_blockAlign = 0;
    u16 m_bits = 0;
    // The sample format frames are delivered in before conversion (8-bit data arrives as
    // 16-bit through Unsigned8To16Table, IMA ADPCM as 16-bit).
    u32 m_nativeFormat = 2;
    u32 m_fileFrameBytes = 0;
    u64 m_chunkRemaining = 0;
    u32 m_chunkPad = 0;
    u64 m_silentPending = 0;
    u64 m_firstDataBytes = 0;
    bool m_ended = false;
    Array<u8> m_block;
    Array<i16> m_decoded;
    u32 m_decodedPos = 0;
    u32 m_decodedCount = 0;
    Array<u8> m_scratch;
    Array<u8> m_native;
    // Writing.
    bool m_writing = false;
    u32 m_writeBytes = 0;
    u64 m_framesWritten = 0;
};
