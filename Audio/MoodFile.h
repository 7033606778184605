#pragma once

#include "Audio/KwlFile.h"
#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

class Stream;

// Adaptive music: a set of Kwl chunks and the rules for which chunk may follow which,
// played as an endless 16-bit source. One chunk plays; after half of it (all of it for a
// chunk marked full) the next is picked at random among those allowed and starts while
// the previous plays on to its end, the two mixed with 16-bit saturation.
//
// The text (comments "//"):
//   chunk { file "name.kwl"  mask 1, 2  exclude 2  full }   successors; whole before switching
//   start 0, 3                                               the first chunk's candidates
// "mask" makes the successor set exactly its list, "exclude" removes from it; indices of
// 64 and above are never set. Errors are logged with the line and the file name and fail
// the load: "expected identitifier at line %d in file %s", "unexpected token at line %d
// in file %s", "expected `{' ...", "expected string ...", "expected number ...".
//
// A chunk whose file does not open as Kwl, or is empty, is silent until the next switch;
// at most one switch happens per step of 256 frames, so such chunks never spin. Chunk
// files are opened through the Vfs.
class MoodFile : public RefCounted {
public:
    static constexpr i32 kStepFrames = 256;

    struct Chunk {
        String file;
        u64 mask = ~0ull;
        bool full = false;
    };

    MoodFile() = default;
    ~MoodFile() override = default;

    // Parses the text; on success seeds the chooser (from the clock, or from *seed) and
    // starts the first chunk from the start set. False on a parse error.
    bool Load(Stream& text, const String& name, const u64* seed = nullptr);
    bool Load(const String& path, const u64* seed = nullptr);

    // Always makes frames frames (silence where nothing plays) of 16-bit output (format 2);
    // other formats make none. False for bad arguments.
    bool Read(i16* out, i32 frames, i32 channels, u32 format, i32* done);

    // The current chunk's rate and channels (44,100 and 2 when none plays).
    u32 GetRate() const;
    u32 GetChannels() const;
    // Drops both playing chunks (named apart from RefCounted::Release).
    void ReleaseChunks();

    const Array<Chunk>& GetChunks() const { return m_chunks; }
    u64 GetStartMask() const { return m_startMask; }
    // Index of the chunk that plays now, -1 for none.
    i32 GetCurrentChunk() const { return m_currentIndex; }
    // Every chunk started so far, in order (for inspection).
    const Array<i32>& GetHistory() const { return m_history; }

private:
    bool Parse(Stream& text, const String& name);
    void Seed(u64 seed);
    // Draws the next chunk index allowed by the current chunk's mask and mask, or -1.
    i32 Choose(u64 mask);
    void StartChunk(u64 mask);
    // Adds up to frames frames of file into out at 16-bit saturation; the frames made.
    i32 MixFrom(KwlFile* file, i16* out, i32 frames, i32 channels);

    Array<Chunk> m_chunks;
    u64 m_startMask = ~0ull;
    u64 m_currentMask = ~0ull;
    u64 m_random[2] = {0, 0};
    u64 m_bits = 0;
    u32 m_bitCount = 0;
    u32 m_bitWidth = 0;
    u32 m_indexMask = 0;
    RefPtr<KwlFile> m_current;
    RefPtr<KwlFile> m_previous;
    i32 m_currentIndex = -1;
    u64 m_toPlay = 0;
    // No chunk may follow any more: the music has ended for good.
    bool m_stopped = false;
    Array<i16> m_mix;
    Array<i32> m_history;
};
