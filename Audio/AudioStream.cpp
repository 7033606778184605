/*
 * Turns a decoder's frames into the requested rate, format and channel count. Data goes from
 * m_decoder through Decode, which applies the end and loop rule, then straight to the caller or
 * through one of two rate converters. Converters are set up late: a changed setting, Rewind or
 * Seek clears m_configured, and the next Read that converts configures the current one. m_position
 * counts frames at the file's rate, not output frames. Decode and the Locked methods expect
 * m_mutex to be held.
 */
#include "Audio/AudioStream.h"

#include <math.h>
#include <string.h>

#include "Audio/SampleFormat.h"
#include "IO/Vfs.h"

AudioStream::~AudioStream() { Close(); }

// The state is reset even when the decoder refuses the stream, so a failed open keeps no position
// of the previous file.
bool AudioStream::OpenLocked(Stream* stream) {
    m_decoder.Close();
    m_open = m_decoder.Open(stream);
    m_atEnd = false;
    m_configured = false;
    m_position = 0;
    return m_open;
}

bool AudioStream::Open(Stream* stream) {
    MutexLock lock(&m_mutex);
    return OpenLocked(stream);
}

bool AudioStream::Open(const String& path) {
    MutexLock lock(&m_mutex);
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(path, File::kModeRead, File::kDefaultShare)) {
        m_decoder.Close();
        m_open = false;
        return false;
    }
    // The local reference ends here; the decoder's own keeps the file alive until Close.
    return OpenLocked(file.Get());
}

void AudioStream::Close() {
    MutexLock lock(&m_mutex);
    m_decoder.Close();
    m_open = false;
    m_atEnd = false;
    m_configured = false;
    m_position = 0;
}

bool AudioStream::Rewind() {
    MutexLock lock(&m_mutex);
    if (!m_open || !m_decoder.Rewind())
        return false;
    m_position = 0;
    m_atEnd = false;
    m_configured = false;
    return true;
}

bool AudioStream::SetOutputRate(u32 rate) {
    MutexLock lock(&m_mutex);
    if (rate < 1 || rate > Resampler::kMaxRate)
        return false;
    // Only a real change drops the converter's set-up, so a caller may repeat the same rate before
    // each Read without restarting the conversion.
    if (rate != m_outputRate)
        m_configured = false;
    m_outputRate = rate;
    return true;
}

bool AudioStream::SetOutputFormat(u32 bytesPerSample, u32 channels) {
    MutexLock lock(&m_mutex);
    if (!SampleFormat::IsValid(bytesPerSample) || channels < 1 || channels > AudioDecoder::kMaxChannels)
        return false;
    if (bytesPerSample != m_outputFormat || channels != m_outputChannels)
        m_configured = false;
    m_outputFormat = bytesPerSample;
    m_outputChannels = channels;
    return true;
}

void AudioStream::SetLoop(bool loop) {
    MutexLock lock(&m_mutex);
    m_loop = loop;
}

void AudioStream::SetPolyResampler(bool poly) {
    MutexLock lock(&m_mutex);
    if (poly != m_usePoly)
        m_configured = false;
    m_usePoly = poly;
}

void AudioStream::SetResamplerQuality(bool useFilters) {
    MutexLock lock(&m_mutex);
    if (useFilters != m_quality)
        m_configured = false;
    m_quality = useFilters;
}

f64 AudioStream::GetPosition() const {
    MutexLock lock(&m_mutex);
    u32 rate = m_decoder.GetRate();
    return rate ? f64(m_position) / rate : 0.0;
}

bool AudioStream::Decode(u8* out, i32 frames) {
    const u32 frameBytes = m_outputChannels * SampleFormat::BytesPerSample(m_outputFormat);
    i32 got = 0;
    if (!m_decoder.Read(out, frames, m_outputChannels, &got, m_outputFormat))
        return false;
    m_position += got;
    if (got < frames) {
        m_atEnd = true;
        // A looping stream wraps as often as the request needs; a pass that gives nothing
        // (an empty file) ends it with silence.
        while (got < frames && m_loop && m_decoder.Rewind()) {
            // Looping 1000 frames from the start of a 300-frame file takes passes of 300, 300, 300
            // and 100, so m_position ends at 100.
            m_position = 0;
            i32 more = 0;
            if (!m_decoder.Read(out + u64(got) * frameBytes, frames - got, m_outputChannels, &more, m_outputFormat))
                return false;
            m_position += more;
            got += more;
            if (more == 0)
                break;
        }
        memset(out + u64(got) * frameBytes, 0, u64(frames - got) * frameBytes);
    }
    return true;
}

bool AudioStream::ReadLocked(void* buffer, i32 frames, i32* read) {
    if (read)
        *read = 0;
    if (!m_open || frames < 0)
        return false;
    if (frames == 0)
        return true;
    u8* out = static_cast<u8*>(buffer);
    if (m_decoder.GetRate() == m_outputRate) {
        if (!Decode(out, frames))
            return false;
        if (read)
            *read = frames;
        return true;
    }
    // A reference to the member, so a converter made here stays for later calls. Both share
    // m_configured, which is why SetPolyResampler clears it.
    RefPtr<Resampler>& current = m_usePoly ? m_poly : m_linear;
    if (!current)
        current = m_usePoly ? new PolyResampler() : new Resampler();
    Resampler& converter = *current;
    if (!m_configured) {
        if (!converter.SetFormat(m_outputFormat, m_outputChannels) || !converter.SetInputRate(m_decoder.GetRate()) ||
            !converter.SetOutputRate(m_outputRate))
            return false;
        converter.SetQuality(m_quality);
        m_configured = true;
    }
    // The converter tells how many file frames this output takes; they must be in its input buffer
    // before Process runs.
    i32 needed = converter.InputFramesNeeded(frames);
    u8* in = static_cast<u8*>(converter.GetInputBuffer(needed));
    if (!in || !Decode(in, needed))
        return false;
    converter.Process(out, frames);
    if (read)
        *read = frames;
    return true;
}

bool AudioStream::Read(void* buffer, i32 frames, i32* read) {
    MutexLock lock(&m_mutex);
    return ReadLocked(buffer, frames, read);
}

bool AudioStream::Seek(f32 seconds) {
    MutexLock lock(&m_mutex);
    if (!m_open || !isfinite(seconds))
        return false;
    const u32 rate = m_decoder.GetRate();
    f64 exact = floor(f64(rate) * f64(seconds) + 0.5);
    if (exact < 0)
        exact = 0;
    // Below 2^53 (about 9.007e15) a double holds whole frames exactly and the cast to i64 cannot
    // overflow.
    if (exact > 9.0e15)
        return false;
    i64 target = i64(exact);
    if (m_decoder.IsEndless() && target - m_position > i64(rate) * 3600)
        return false;
    m_configured = false;
    // There is no direct jump: a target behind the position is reached by rewinding and decoding
    // forward from frame 0.
    if (target < m_position) {
        if (!m_decoder.Rewind())
            return false;
        m_position = 0;
    }
    // One 16-bit channel is enough, since the samples are thrown away and only the frame count
    // matters.
    i16 discard[4096];
    bool wrapped = false;
    while (m_position < target) {
        i32 want = target - m_position < 4096 ? i32(target - m_position) : 4096, got = 0;
        if (!m_decoder.Read(discard, want, 1, &got, SampleFormat::kInt16))
            return false;
        m_position += got;
        if (got < want) {
            // The end: a looping stream wraps the target into its length (once).
            if (!m_loop || wrapped || m_position == 0) {
                m_atEnd = true;
                return false;
            }
            wrapped = true;
            // m_position is now the file's length: target 250,000 in a 100,000-frame file becomes
            // 50,000. The zero test above keeps an empty file from dividing by zero.
            target %= m_position;
            if (!m_decoder.Rewind())
                return false;
            m_position = 0;
        }
    }
    m_atEnd = false;
    return true;
}
