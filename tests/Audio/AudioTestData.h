/*
 * Builds WAV and Kwl file images as byte vectors. The WAV helpers stack up: little-endian writers
 * fill chunks, Riff wraps the chunks, and Wav16 joins a format and a data chunk. Header fields are
 * written as passed, with no check that they agree. Kwl images come from KwlFile's own writer, so
 * reading one back is a round trip.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Audio/KwlFile.h"
#include "IO/MemoryStream.h"

// Builders of small audio files for the audio tests.
namespace AudioTestData {

// Writes the low byte first and drops bits above 16, which Put32 relies on when it passes the
// whole value.
inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}

// A chunk with its id, size and (for an odd size) pad byte.
inline std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& data, bool pad = true) {
    // Takes exactly four characters, so a shorter id must be padded, as in "fmt ".
    std::vector<uint8_t> b(id, id + 4);
    Put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    // The pad byte is not counted in the size field: 3 bytes of data give size 3 in a chunk of 12
    // bytes.
    if (pad && (data.size() & 1))
        b.push_back(0);
    return b;
}

inline std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign,
                                std::vector<uint8_t> extra = {}) {
    std::vector<uint8_t> f;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * blockAlign);
    Put16(f, blockAlign);
    Put16(f, bits);
    f.insert(f.end(), extra.begin(), extra.end());
    return Chunk("fmt ", f);
}

inline std::vector<uint8_t> Samples16(std::initializer_list<int16_t> values) {
    std::vector<uint8_t> b;
    for (int16_t v : values)
        Put16(b, uint16_t(v));
    return b;
}

inline std::vector<uint8_t> Riff(std::initializer_list<std::vector<uint8_t>> chunks) {
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    // Counts "WAVE" and the chunks but not these first 8 bytes. Ten mono 16-bit samples give 56 in
    // a file of 64 bytes.
    Put32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// 16-bit PCM WAV of the given interleaved samples.
inline std::vector<uint8_t> Wav16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> data;
    for (int16_t v : samples)
        Put16(data, uint16_t(v));
    return Riff({Fmt(1, channels, rate, 16, uint16_t(2 * channels)), Chunk("data", data)});
}

// A Kwl file of the given interleaved samples.
inline std::vector<uint8_t> Kwl(uint32_t rate, uint32_t channels, const std::vector<int16_t>& samples, uint32_t bits = 8,
                                uint32_t frameLength = 256) {
    RefPtr<MemoryStream> out(new MemoryStream());
    RefPtr<KwlFile> kwl(new KwlFile());
    if (!kwl->BeginWrite(out.Get(), 2, rate, channels, bits, frameLength, 0.0f))
        return {};
    // The writer takes frames, so samples that do not fill a last frame are dropped. Any failed
    // step yields an empty vector.
    if (!kwl->WriteSamples(samples.data(), int32_t(samples.size() / channels)) || !kwl->FinishWrite())
        return {};
    return std::vector<uint8_t>(out->GetData(), out->GetData() + out->Size());
}

}  // namespace AudioTestData
