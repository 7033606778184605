/*
 * Reads audio frames from WAV, kwl or mood streams in the caller's format and channel count, and
 * writes WAV files. Open picks the reader from the first bytes. For WAV, OpenWav walks to the
 * format and the first data, NextDataChunk moves from chunk to chunk, and ReadNative delivers
 * frames that Read converts if the caller wants another layout. Writing begins with a header for
 * zero data bytes, which FinishWrite replaces once the frame count is known. Reading and writing
 * share the stream, rate and channel fields, so an object does one at a time and Close resets it
 * between uses.
 */
#include "Audio/AudioDecoder.h"

#include <string.h>

#include "Audio/Audio.h"
#include "Audio/SampleFormat.h"
#include "Core/ByteOrder.h"
#include "IO/Stream.h"

// Sections: opening and closing; WAV chunks; reading; writing.

namespace {

constexpr u16 kTagPcm = 1;
constexpr u16 kTagFloat = 3;
constexpr u16 kTagImaAdpcm = 17;
// A format chunk with this tag keeps its real tag in the first two bytes of the sub-format GUID.
// ReadFormat swaps that in, so m_formatTag does not hold this value.
constexpr u16 kTagExtensible = 65534;
// The standard sub-format GUID after its first two bytes (the format tag).
constexpr u8 kBaseGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Frames decoded per piece before conversion.
constexpr u32 kPieceBytes = 1 << 16;

}  // namespace

// A file still being written is completed here through Close, but the result of FinishWrite is
// lost; call FinishWrite directly to learn of a failure.
AudioDecoder::~AudioDecoder() { Close(); }

// ---------------------------------------------------------------------------------------
// Opening and closing

void AudioDecoder::Close() {
    // FinishWrite calls Close itself. It clears m_writing first, so the inner call does not come
    // back here, and the outer one merely resets the fields again.
    if (m_writing)
        FinishWrite();
    m_kind = Kind::kNone;
    m_stream.Reset();
    m_kwl.Reset();
    m_mood.Reset();
    m_rate = m_channels = 0;
    m_chunkRemaining = m_silentPending = m_firstDataBytes = 0;
    m_chunkPad = 0;
    m_ended = false;
    m_decodedPos = m_decodedCount = 0;
    m_block.Free();
    m_decoded.Free();
    m_scratch.Free();
    m_native.Free();
}

bool AudioDecoder::Open(Stream* stream) {
    Close();
    if (!stream)
        return false;
    m_stream = stream;
    u8 head[12];
    if (!Stream::ReadFully(*stream, head, 12)) {
        Close();
        return false;
    }
    bool ok = false;
    if (memcmp(head, "RIFF", 4) == 0) {
        ok = memcmp(head + 8, "WAVE", 4) == 0 && OpenWav();
        if (ok)
            m_kind = Kind::kWav;
    } else if (memcmp(head, "kwl", 3) == 0) {
        m_kwl = new KwlFile();
        // The 12 bytes read for the signature belong to what this reader parses, so the stream
        // goes back to the start. The WAV branch instead carries on right behind them.
        ok = stream->Rewind() && m_kwl->Open(stream);
        if (ok) {
            m_kind = Kind::kKwl;
            m_rate = m_kwl->GetRate();
            m_channels = m_kwl->GetChannels();
        }
    } else {
        // There is no signature test for this kind: whatever is neither RIFF nor kwl is offered to
        // Load, which decides.
        m_mood = new MoodFile();
        ok = stream->Rewind() && m_mood->Load(*stream, String("*mood*"));
        if (ok) {
            m_kind = Kind::kMood;
            m_rate = m_mood->GetRate();
            m_channels = m_mood->GetChannels();
        }
    }
    if (!ok)
        Close();
    return ok;
}

bool AudioDecoder::Rewind() {
    switch (m_kind) {
    case Kind::kWav: {
        // Open closes this object first and drops m_stream, so the local reference keeps the
        // stream alive meanwhile. Parsing the header again also restores the chunk counters and
        // the pending silence.
        RefPtr<Stream> stream = m_stream;
        return stream->Rewind() && Open(stream.Get());
    }
    case Kind::kKwl:
        return m_kwl->Rewind();
    case Kind::kMood:
        return true;
    default:
        return false;
    }
}

f64 AudioDecoder::GetDuration() const {
    switch (m_kind) {
    case Kind::kWav:
        // ADPCM has to branch off here because its m_fileFrameBytes is 0 and would be a divisor
        // below. Its length is counted in whole blocks.
        if (m_formatTag == kTagImaAdpcm) {
            return f64(m_firstDataBytes / m_blockAlign * ImaWav::FramesPerBlock(m_blockAlign, m_channels)) / m_rate;
        }
        // Only the first non-empty data chunk counts, not later ones or silence. For 16-bit stereo
        // at 44100 Hz, 176400 bytes are 44100 frames, or 1 second.
        return f64(m_firstDataBytes / m_fileFrameBytes) / m_rate;
    case Kind::kKwl:
        return m_kwl->GetDuration();
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------
// WAV chunks

bool AudioDecoder::OpenWav() {
    u8 header[8];
    for (;;) {
        if (!Stream::ReadFully(*m_stream, header, 8))
            return false;
        u32 size = Le32(header + 4);
        if (memcmp(header, "fmt ", 4) == 0)
            break;
        // A chunk of odd size is followed by a pad byte that its size leaves out: size 5 skips 6
        // bytes. The sum is 64-bit so that the largest size cannot wrap.
        if (!Stream::Skip(*m_stream, i64(size) + (size & 1)))
            return false;
    }
    if (!ReadFormat(Le32(header + 4)))
        return false;
    // A file without a data chunk still opens; reading it gives zero frames.
    if (!NextDataChunk())
        m_ended = true;
    return true;
}

bool AudioDecoder::ReadFormat(u32 size) {
    if (size < 16)
        return false;
    u8 f[40];
    // Longer format chunks are accepted, but only the first 40 bytes are looked at; the last line
    // of this method skips the rest.
    u32 take = size < 40 ? size : 40;
    if (!Stream::ReadFully(*m_stream, f, take))
        return false;
    u16 tag = Le16(f);
    u32 channels = Le16(f + 2);
    u32 rate = Le32(f + 4);
    u16 blockAlign = Le16(f + 12);
    u16 bits = Le16(f + 14);
    // A 16-byte chunk ends before this field, so those bytes of f would be uninitialized.
    u16 extra = take >= 18 ? Le16(f + 16) : 0;
    if (channels == 0 || channels > kMaxChannels || rate == 0 || rate > kMaxRate || bits == 0)
        return false;
    if (tag == kTagExtensible) {
        if (extra < 22 || take < 40 || memcmp(f + 26, kBaseGuidTail, 14) != 0)
            return false;
        tag = Le16(f + 24);
        if (tag != kTagPcm && tag != kTagFloat)
            return false;
    }
    switch (tag) {
    case kTagPcm:
        if (bits != 8 && bits != 16 && bits != 24)
            return false;
        // 8-bit samples are widened by ReadNative, so their native format is 16-bit while
        // m_fileFrameBytes keeps the size in the file: an 8-bit stereo frame is 2 bytes there and
        // 4 in memory.
        m_nativeFormat = bits == 24 ? SampleFormat::kInt24 : SampleFormat::kInt16;
        m_fileFrameBytes = channels * (bits / 8);
        break;
    case kTagFloat:
        if (bits != 32)
            return false;
        m_nativeFormat = SampleFormat::kFloat;
        m_fileFrameBytes = channels * 4;
        break;
    case kTagImaAdpcm:
        if (bits != 4 || !ImaWav::IsValidBlockAlign(blockAlign, channels))
            return false;
        m_nativeFormat = SampleFormat::kInt16;
        // An ADPCM frame has no byte size of its own; code that divides by this field must test
        // the tag first.
        m_fileFrameBytes = 0;
        m_block.Resize(blockAlign);
        m_decoded.Resize(i32(ImaWav::FramesPerBlock(blockAlign, channels) * channels));
        break;
    default:
        return false;
    }
    m_formatTag = tag;
    m_channels = channels;
    m_rate = rate;
    m_blockAlign = blockAlign;
    m_bits = bits;
    return Stream::Skip(*m_stream, i64(size - take) + (size & 1));
}

// Leaves the current chunk and stops at the next "data" or "slnt" one. True means that
// m_chunkRemaining or m_silentPending was set from it, but the value may be zero, so ReadNative
// loops and looks again. False comes with m_ended set.
bool AudioDecoder::NextDataChunk() {
    // What remains here is too short to decode, plus the pad byte. On the call from OpenWav both
    // fields are 0 and nothing is skipped.
    if (m_chunkRemaining + m_chunkPad > 0 && !Stream::Skip(*m_stream, i64(m_chunkRemaining + m_chunkPad))) {
        m_ended = true;
        return false;
    }
    m_chunkRemaining = 0;
    m_chunkPad = 0;
    u8 header[8];
    for (;;) {
        if (!Stream::ReadFully(*m_stream, header, 8)) {
            m_ended = true;
            return false;
        }
        u32 size = Le32(header + 4);
        u32 pad = size & 1;
        if (memcmp(header, "data", 4) == 0) {
            m_chunkRemaining = size;
            m_chunkPad = pad;
            if (m_firstDataBytes == 0)
                m_firstDataBytes = size;
            return true;
        }
        u32 used = 0;
        if (memcmp(header, "slnt", 4) == 0 && size >= 4) {
            u8 count[4];
            if (!Stream::ReadFully(*m_stream, count, 4)) {
                m_ended = true;
                return false;
            }
            used = 4;
            m_silentPending += Le32(count);
            if (!Stream::Skip(*m_stream, i64(size - used) + pad)) {
                m_ended = true;
                return false;
            }
            // m_chunkRemaining stays 0, so once the silence is used up the next call starts at a
            // chunk header.
            return true;
        }
        if (!Stream::Skip(*m_stream, i64(size - used) + pad)) {
            m_ended = true;
            return false;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Reading

i32 AudioDecoder::ReadNative(u8* out, i32 frames) {
    const u32 channels = m_channels;
    const u32 nativeFrameBytes = channels * SampleFormat::BytesPerSample(m_nativeFormat);
    i32 made = 0;
    while (made < frames) {
        if (m_silentPending > 0) {
            u64 take = m_silentPending < u64(frames - made) ? m_silentPending : u64(frames - made);
            // Zero bytes are silence in signed integer and in float formats alike, so one memset
            // serves every native format.
            memset(out + u64(made) * nativeFrameBytes, 0, take * nativeFrameBytes);
            m_silentPending -= take;
            made += i32(take);
            continue;
        }
        if (m_formatTag == kTagImaAdpcm) {
            if (m_decodedPos < m_decodedCount) {
                u64 take = m_decodedCount - m_decodedPos;
                if (take > u64(frames - made))
                    take = u64(frames - made);
                // m_decodedPos counts frames while m_decoded is indexed by sample, hence the
                // factor channels.
                memcpy(out + u64(made) * nativeFrameBytes, m_decoded.Data() + u64(m_decodedPos) * channels,
                       take * nativeFrameBytes);
                m_decodedPos += u32(take);
                made += i32(take);
                continue;
            }
            if (m_ended)
                break;
            // A block, or what is left of the chunk when it ends in a partial block that
            // still holds the headers and at least one group.
            u32 have = m_chunkRemaining < m_blockAlign ? u32(m_chunkRemaining) : m_blockAlign;
            if (have < 8 * channels) {
                NextDataChunk();
                continue;
            }
            u32 got = 0;
            // After a short read the whole groups that did arrive are still decoded; m_ended then
            // stops the loop once they are handed out.
            if (!m_stream->Read(m_block.Data(), have, &got) || got < have) {
                m_ended = true;
                have = got;
                if (have < 8 * channels)
                    break;
            }
            m_chunkRemaining -= got;
            // Each channel has 4 header bytes, which yield one sample, then groups of 4 bytes with
            // 8 samples each. For 1024 bytes in stereo that is (1024 - 8) / 8 = 127 groups and 1 +
            // 127 * 8 = 1017 frames.
            u32 groups = (have - 4 * channels) / (4 * channels);
            // DecodeBlock is given the full block size, so a short block is filled up with zeros.
            // m_decodedCount keeps the frames made from that filling out of the output.
            memset(m_block.Data() + have, 0, m_blockAlign - have);
            ImaWav::DecodeBlock(m_block.Data(), m_blockAlign, channels, m_decoded.Data());
            m_decodedPos = 0;
            m_decodedCount = 1 + groups * 8;
            continue;
        }
        // A rest smaller than one frame is not read; NextDataChunk skips it.
        if (m_chunkRemaining < m_fileFrameBytes) {
            if (m_ended || !NextDataChunk())
                break;
            continue;
        }
        u64 take = m_chunkRemaining / m_fileFrameBytes;
        if (take > u64(frames - made))
            take = u64(frames - made);
        u8* dst = out + u64(made) * nativeFrameBytes;
        // This fits in 32 bits because it is at most m_chunkRemaining, which started as a 32-bit
        // chunk size.
        u32 bytes = u32(take * m_fileFrameBytes);
        u8* raw = dst;
        if (m_bits == 8) {
            // Read into the upper half of the 16-bit output, then widen in place from the
            // front (each byte lands at or before twice its index).
            raw = dst + bytes;
        }
        u32 got = 0;
        bool ok = m_stream->Read(raw, bytes, &got);
        u32 whole = got / m_fileFrameBytes;
        m_chunkRemaining -= got;
        if (m_bits == 8) {
            // With 4 bytes read to dst + 4, entry 2 overwrites bytes 4 and 5, whose samples 0 and
            // 1 are already used, and entry 3 reads byte 7 before it writes bytes 6 and 7. Going
            // from the back would destroy unread samples.
            i16* wide = reinterpret_cast<i16*>(dst);
            for (u32 i = 0; i < whole * channels; ++i)
                wide[i] = Unsigned8To16Table[raw[i]];
        }
        made += i32(whole);
        // With the remainder cleared, the next call stops at the m_ended test instead of reading
        // the stream again. A partial frame at the end was already left out by whole.
        if (!ok || got < bytes) {
            m_ended = true;
            m_chunkRemaining = 0;
            m_chunkPad = 0;
            break;
        }
    }
    return made;
}

bool AudioDecoder::Read(void* out, i32 frames, u32 channels, i32* done, u32 format) {
    // Set before the checks, so a refused call also reports zero frames.
    if (done)
        *done = 0;
    if (frames < 0 || channels < 1 || channels > kMaxChannels || !SampleFormat::IsValid(format) ||
        m_kind == Kind::kNone || m_writing)
        return false;
    if (frames == 0)
        return true;
    if (m_kind == Kind::kKwl || m_kind == Kind::kMood) {
        // Both make 16-bit frames in the asked channel count.
        if (format == SampleFormat::kInt16)
            return m_kind == Kind::kKwl ? m_kwl->ReadSamples(static_cast<i16*>(out), frames, i32(channels), 2, done)
                                        : m_mood->Read(static_cast<i16*>(out), frames, i32(channels), 2, done);
        // Frames in one 16-bit piece: 65536 / (2 * 2) = 16384 for stereo.
        const u32 per = kPieceBytes / (2 * channels);
        i32 made = 0;
        m_native.Resize(i32(per * channels * 2));
        while (made < frames) {
            i32 want = frames - made < i32(per) ? frames - made : i32(per), got = 0;
            i16* tmp = reinterpret_cast<i16*>(m_native.Data());
            bool ok = m_kind == Kind::kKwl ? m_kwl->ReadSamples(tmp, want, i32(channels), 2, &got)
                                           : m_mood->Read(tmp, want, i32(channels), 2, &got);
            // Pieces converted before the failure stay in out and are counted in done.
            if (!ok)
                return false;
            ConvertSamples(SampleFormat::kInt16, channels, format, channels,
                           tmp, static_cast<u8*>(out) + u64(made) * channels * SampleFormat::BytesPerSample(format), got);
            made += got;
            if (done)
                *done = made;
            if (got < want)
                break;
        }
        return true;
    }
    const u32 nativeFrameBytes = m_channels * SampleFormat::BytesPerSample(m_nativeFormat);
    // Nothing to convert, so the frames go straight into the caller's buffer.
    if (format == m_nativeFormat && channels == m_channels) {
        i32 made = ReadNative(static_cast<u8*>(out), frames);
        if (done)
            *done = made;
        return true;
    }
    // The file's frames first, 8-bit ones widened: room for twice the file's bytes.
    u32 per = kPieceBytes / nativeFrameBytes;
    // With 0 the loop below would ask for no frames, get none and never end.
    if (per == 0)
        per = 1;
    m_native.Resize(i32(per * nativeFrameBytes));
    const u32 outFrameBytes = channels * SampleFormat::BytesPerSample(format);
    i32 made = 0;
    while (made < frames) {
        i32 want = frames - made < i32(per) ? frames - made : i32(per);
        i32 got = ReadNative(m_native.Data(), want);
        ConvertSamples(m_nativeFormat, m_channels, format, channels, m_native.Data(),
                       static_cast<u8*>(out) + u64(made) * outFrameBytes, got);
        made += got;
        if (got < want)
            break;
    }
    // Reaching the end is not an error: the call returns true with a count below frames.
    if (done)
        *done = made;
    return true;
}

// ---------------------------------------------------------------------------------------
// Writing

bool AudioDecoder::WriteHeader(u64 dataBytes) {
    u8 h[44];
    const u32 bps = m_writeBytes;
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so 36 of the 44 header bytes count, plus
    // data and pad. For 5 data bytes this field is 42, while the data size at offset 40 stays 5.
    PutLe32(h + 4, u32(dataBytes + (dataBytes & 1) + 36));
    memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, bps == 4 ? kTagFloat : kTagPcm);
    PutLe16(h + 22, m_channels);
    PutLe32(h + 24, m_rate);
    PutLe32(h + 28, bps * m_channels * m_rate);
    PutLe16(h + 32, bps * m_channels);
    PutLe16(h + 34, bps * 8);
    memcpy(h + 36, "data", 4);
    PutLe32(h + 40, u32(dataBytes));
    return WriteExact(*m_stream, h, 44);
}

bool AudioDecoder::OpenForWrite(Stream* stream, u32 bytesPerSample, u32 rate, u32 channels, u32 mode) {
    // The arguments are checked before Close, so a refused call leaves whatever is open untouched.
    if (!stream || bytesPerSample < 1 || bytesPerSample > 4 || (mode != 1 && mode != 3) || channels < 1 ||
        channels > kMaxChannels || rate < 1 || rate > kMaxRate)
        return false;
    Close();
    m_stream = stream;
    m_writeBytes = bytesPerSample;
    m_rate = rate;
    m_channels = channels;
    m_framesWritten = 0;
    // This reserves the 44 bytes that FinishWrite overwrites later. m_writing is still false, so
    // the Close on failure does not try to finish the file.
    if (!WriteHeader(0)) {
        Close();
        return false;
    }
    m_writing = true;
    return true;
}

bool AudioDecoder::Write(const void* frames, i32 count, u32 channels, i32* written, u32 format) {
    if (written)
        *written = 0;
    if (!m_writing || count < 0 || channels < 1 || channels > kMaxChannels || !SampleFormat::IsValid(format))
        return false;
    const u32 fileFrameBytes = m_writeBytes * m_channels;
    // The total including this call is checked before a byte goes out, so a refused call leaves
    // the file as it was.
    if ((m_framesWritten + u64(count)) * fileFrameBytes > kMaxWavData - 1)
        return false;
    const u32 srcFrameBytes = channels * SampleFormat::BytesPerSample(format);
    const u8* src = static_cast<const u8*>(frames);
    // m_writeBytes doubles as the sample format number. 8-bit data takes the other path even when
    // the formats match, because its sign bit has to be flipped.
    if (format == m_writeBytes && channels == m_channels && m_writeBytes != 1) {
        if (!WriteExact(*m_stream, src, u32(u64(count) * fileFrameBytes)))
            return false;
    } else {
        // Converted in pieces of at most 8,192 bytes; 8-bit data is stored unsigned.
        u8 piece[8192];
        // Whole frames that fit in the buffer: 8192 / 4 = 2048 for 16-bit stereo.
        const u32 per = 8192 / fileFrameBytes ? 8192 / fileFrameBytes : 1;
        if (fileFrameBytes > 8192)
            return false;
        for (i32 at = 0; at < count;) {
            u32 take = u32(count - at) < per ? u32(count - at) : per;
            ConvertSamples(format, channels, m_writeBytes, m_channels, src + u64(at) * srcFrameBytes, piece, take);
            // The flip adds 128 to the signed byte: -128 becomes 0 and silence becomes 128.
            if (m_writeBytes == 1)
                for (u32 i = 0; i < take * fileFrameBytes; ++i)
                    piece[i] ^= 0x80;
            if (!WriteExact(*m_stream, piece, take * fileFrameBytes))
                return false;
            at += i32(take);
            // Counted piece by piece, so after a failure the totals cover just the pieces written
            // whole.
            m_framesWritten += take;
            if (written)
                *written = at;
        }
        return true;
    }
    m_framesWritten += u64(count);
    if (written)
        *written = count;
    return true;
}

bool AudioDecoder::FinishWrite() {
    if (!m_writing)
        return false;
    m_writing = false;
    const u64 dataBytes = m_framesWritten * m_writeBytes * m_channels;
    bool ok = true;
    // Odd data gets a pad byte that dataBytes leaves out: 3 frames of 8-bit mono are stored as 4
    // bytes but recorded as 3.
    if (dataBytes & 1) {
        u8 zero = 0;
        ok = WriteExact(*m_stream, &zero, 1);
    }
    // The header can be written only now that the size is known, so the stream goes back to its
    // start. The chain stops at the first step that fails, and after a failed pad byte the header
    // keeps its zero size.
    ok = ok && m_stream->Flush() && m_stream->Seek(0, Stream::kSeekSet) && WriteHeader(dataBytes) && m_stream->Flush();
    // This drops the stream and resets the object whether or not the steps above worked, so a
    // failed finish cannot be tried again.
    Close();
    return ok;
}
