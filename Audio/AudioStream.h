#pragma once

#include "Audio/AudioDecoder.h"
#include "Audio/Resampler.h"
#include "Core/Locks.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

class Stream;

// An encoded sound file (AudioDecoder) read as interleaved frames at a chosen rate,
// sample format and channel count, optionally looping. Rates differing from the file's
// go through the current converter: the linear Resampler (the default) or the
// PolyResampler.
//
// Read always fills the whole request: past the end of a non-looping stream it gives
// silence and raises IsAtEnd; a looping stream goes back to its start within the same
// call. Seek(seconds) lands on frame round(rate x seconds) of the file; seeking past the
// end of a non-looping stream stops at the end and returns false, and a looping stream
// wraps the target into its length. An endless source (a mood file) is not seeked more
// than an hour ahead.
//
// A stream created thread-safe locks every operation, so a streaming thread may read
// while others query or change it.
class AudioStream : public RefCounted {
public:
    explicit AudioStream(bool threadSafe = false) : m_mutex(threadSafe) {}
    ~AudioStream() override;

    // Opens through the Vfs.
    bool Open(const String& path);
    // The stream is held (a reference) until Close.
    bool Open(Stream* stream);
    void Close();
    bool Rewind();

    // 1 ... 768,000 Hz.
    bool SetOutputRate(u32 rate);
    // Bytes per sample 1 ... 4 (SampleFormat codes), 1 ... 256 channels.
    bool SetOutputFormat(u32 bytesPerSample, u32 channels);
    void SetLoop(bool loop);
    // Makes the PolyResampler (true) or the linear Resampler the current converter.
    void SetPolyResampler(bool poly);
    // Forwarded to the current converter (and kept when the other becomes current).
    void SetResamplerQuality(bool useFilters);

    // Fills frames frames; *read gets frames (the whole request). False when not open or
    // the decoder fails.
    bool Read(void* buffer, i32 frames, i32* read);
    bool Seek(f32 seconds);

    bool IsOpen() const { return m_open; }
    bool IsAtEnd() const { return m_atEnd; }
    bool IsLooping() const { return m_loop; }
    bool IsEndless() const { return m_decoder.IsEndless(); }
    u32 GetChannels() const { return m_decoder.GetChannels(); }
    u32 GetRate() const { return m_decoder.GetRate(); }
    f64 GetDuration() const { return m_decoder.GetDuration(); }
    // Seconds of the file decoded so far.
    f64 GetPosition() const;
    i64 GetPositionFrames() const { return m_position; }

private:
    bool OpenLocked(Stream* stream);
    bool ReadLocked(void* buffer, i32 frames, i32* read);
    // Decodes frames frames in the output format and channels with the end and loop rule,
    // zero-filling what is missing.
    bool Decode(u8* out, i32 frames);

    mutable Mutex m_mutex;
    i64 m_position = 0;
    AudioDecoder m_decoder;
    // Each made on first use; m_usePoly names the current one.
    RefPtr<Resampler> m_linear;
    RefPtr<Resampler> m_poly;
    u32 m_outputRate = 44100;
    u32 m_outputFormat = 2;
    u32 m_outputChannels = 2;
    bool m_quality = false;
    bool m_usePoly = false;
    bool m_configured = false;
    bool m_loop = false;
    bool m_open = false;
    bool m_atEnd = false;
};
