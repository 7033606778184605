/*
 * Plays a randomly ordered sequence of sound chunks described by a small text file. Load parses
 * the text, seeds the generator and starts a first chunk; after that Read drives the sequence,
 * mixing the current chunk and starting another once its share of frames is used up. The chunk
 * that hands over can keep sounding as a tail under its successor. Bit masks, one bit per chunk
 * index, decide which chunk may follow, and the sequence stops when they leave no choice.
 */
#include "Audio/MoodFile.h"

#include <string.h>

#include "Audio/SampleFormat.h"
#include "Core/Clock.h"
#include "Core/Log.h"
#include "Crypto/JunkGenerator.h"
#include "IO/Stream.h"
#include "IO/Vfs.h"
#include "Text/Tokenizer.h"

namespace {

// Reads "n" or "n, n, ...", setting the bit of each index below 64 in *bits.
bool ReadNumberList(Tokenizer& tokenizer, u64* bits, const String& name) {
    Token t;
    for (;;) {
        if (tokenizer.Next(t) != TokenType::kInteger) {
            Log::Printf("expected number at line %d in file %s", i32(t.Line()), name.CStr());
            return false;
        }
        // Larger indices are accepted but set no bit, so a list holding only such numbers adds
        // nothing to the mask.
        if (t.Value() < 64)
            *bits |= 1ull << t.Value();
        Token peek;
        // Peeking leaves the token after the list for the caller. After a comma another number is
        // required, so a trailing comma fails the parse.
        if (tokenizer.Peek(peek) != TokenType::kComma)
            return true;
        tokenizer.Consume();
    }
}

}  // namespace

// On failure the chunks read so far stay in m_chunks; Load clears them.
bool MoodFile::Parse(Stream& text, const String& name) {
    m_chunks.Clear();
    m_startMask = ~0ull;
    Tokenizer tokenizer(Tokenizer::kModeCondition);
    if (!tokenizer.SetSource(&text, name))
        return false;
    const char* file = name.CStr();
    Token t;
    for (;;) {
        i32 type = tokenizer.Next(t);
        if (type == TokenType::kEnd)
            return true;
        if (type != TokenType::kError)
            t.KeywordOrLiteralToIdentifier();
        if (t.Type() != TokenType::kIdentifier) {
            Log::Printf("expected identitifier at line %d in file %s", i32(t.Line()), file);
            return false;
        }
        if (strcmp(t.Text(), "start") == 0) {
            // Without a start line any chunk may open the sequence. Each start line replaces the
            // one before it.
            m_startMask = 0;
            if (!ReadNumberList(tokenizer, &m_startMask, name))
                return false;
            continue;
        }
        if (strcmp(t.Text(), "chunk") != 0) {
            Log::Printf("unexpected token at line %d in file %s", i32(t.Line()), file);
            return false;
        }
        if (tokenizer.Next(t) != TokenType::kOpenBrace) {
            Log::Printf("expected `{' at line %d in file %s", i32(t.Line()), file);
            return false;
        }
        Chunk chunk;
        bool maskSet = false;
        for (;;) {
            type = tokenizer.Next(t);
            if (type == TokenType::kCloseBrace)
                break;
            if (type != TokenType::kError && type != TokenType::kEnd)
                t.KeywordOrLiteralToIdentifier();
            const char* word = t.Type() == TokenType::kIdentifier ? t.Text() : "";
            if (strcmp(word, "file") == 0) {
                if (tokenizer.Next(t) != TokenType::kString) {
                    Log::Printf("expected string at line %d in file %s", i32(t.Line()), file);
                    return false;
                }
                chunk.file = String::FromChars(t.Text(), i32(t.TextLength()));
                Vfs::FileExists(chunk.file);
            } else if (strcmp(word, "mask") == 0) {
                // Only the first mask line of a chunk clears its initial mask; later ones add to
                // it. Lines work in order: "mask 1, 2" gives 6 and a following "exclude 2" leaves
                // 2, but a first mask line after an exclude wipes the exclusion out.
                if (!maskSet)
                    chunk.mask = 0;
                maskSet = true;
                if (!ReadNumberList(tokenizer, &chunk.mask, name))
                    return false;
            } else if (strcmp(word, "exclude") == 0) {
                u64 excluded = 0;
                if (!ReadNumberList(tokenizer, &excluded, name))
                    return false;
                chunk.mask &= ~excluded;
            } else if (strcmp(word, "full") == 0) {
                chunk.full = true;
            } else {
                Log::Printf("unexpected token at line %d in file %s", i32(t.Line()), file);
                return false;
            }
        }
        m_chunks.PushBack(chunk);
    }
}

// Dropping the leftover bits makes the next draw come from the new state, so a given seed and
// chunk list repeat the same order of indices.
void MoodFile::Seed(u64 seed) {
    m_random[0] = m_random[1] = seed;
    for (i32 i = 0; i < 64; ++i)
        JunkGenerator::Step(m_random);
    m_bits = 0;
    m_bitCount = 0;
}

bool MoodFile::Load(Stream& text, const String& name, const u64* seed) {
    ReleaseChunks();
    m_history.Clear();
    m_currentIndex = -1;
    // All bits set, so that for the first chunk only the start mask restricts the choice.
    m_currentMask = ~0ull;
    m_stopped = false;
    if (!Parse(text, name)) {
        m_chunks.Clear();
        return false;
    }
    if (m_chunks.Count() > 0) {
        Seed(seed ? *seed : Clock::GetTicks());
        u32 w = 0;
        // Finds the smallest width that can hold every index: 5 chunks give 3 bits and an index
        // mask of 7. A single chunk gives width 0, and its index is drawn without using bits.
        while ((1ull << w) < u64(m_chunks.Count()))
            ++w;
        m_bitWidth = w;
        m_indexMask = u32((1ull << w) - 1);
        StartChunk(m_startMask);
    }
    return true;
}

bool MoodFile::Load(const String& path, const u64* seed) {
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(path, File::kModeRead, File::kDefaultShare))
        return false;
    return Load(*file, path, seed);
}

i32 MoodFile::Choose(u64 mask) {
    const u32 count = u32(m_chunks.Count());
    // Shifting a 64-bit value by 64 is undefined, hence the separate case.
    const u64 existing = count >= 64 ? ~0ull : (1ull << count) - 1;
    const u64 allowed = m_currentMask & mask;
    // This check also guarantees that the loop below can end: at least one index it can draw is
    // allowed.
    if ((allowed & existing) == 0)
        return -1;
    for (;;) {
        // One generator step serves many draws. With width 3 it gives 21 draws, and the single bit
        // left over is discarded at the next refill.
        if (m_bitCount < m_bitWidth) {
            m_bits = JunkGenerator::Step(m_random);
            m_bitCount = 64;
        }
        u32 value = u32(m_bits) & m_indexMask;
        m_bits >>= m_bitWidth;
        m_bitCount -= m_bitWidth;
        // Indices of 64 and above have no bit: never allowed.
        if (value < count && value < 64 && (allowed >> value) & 1)
            return i32(value);
    }
}

void MoodFile::StartChunk(u64 mask) {
    // A silent (failed) chunk hands over nothing: the tail that plays on stays.
    if (m_current)
        m_previous = m_current;
    m_current.Reset();
    m_toPlay = 0;
    i32 index = Choose(mask);
    m_currentIndex = index;
    // The old chunk has already moved to m_previous, so its tail can still play out after the
    // stop.
    if (index < 0) {
        m_stopped = true;
        return;
    }
    m_history.PushBack(index);
    const Chunk& chunk = m_chunks[index];
    // Set before the file is opened, so a chunk that fails to open still decides what may follow
    // it.
    m_currentMask = chunk.mask;
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(chunk.file, File::kModeRead, File::kDefaultShare))
        return;
    RefPtr<KwlFile> kwl(new KwlFile());
    if (!kwl->Open(file.Get()))
        return;
    m_current = kwl;
    // A chunk that is not full hands over halfway: with 1000 frames its successor starts after 500
    // and the other 500 overlap it. A full chunk is played to its end first.
    m_toPlay = chunk.full ? kwl->GetLength() : kwl->GetLength() / 2;
}

// Adds up to the given number of frames onto what out already holds and returns how many were
// added; 0 means a failed read or the end of the file.
i32 MoodFile::MixFrom(KwlFile* file, i16* out, i32 frames, i32 channels) {
    m_mix.Resize(frames * channels);
    i32 done = 0;
    if (!file->ReadSamples(m_mix.Data(), frames, channels, SampleFormat::kInt16, &done))
        return 0;
    for (i32 i = 0; i < done * channels; ++i) {
        // The sum is formed in 32 bits and then clamped: 30000 + 10000 becomes 32767 instead of
        // wrapping to a negative sample.
        i32 v = i32(out[i]) + m_mix[i];
        out[i] = i16(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
    return done;
}

bool MoodFile::Read(i16* out, i32 frames, i32 channels, u32 format, i32* done) {
    if (done)
        *done = 0;
    if (frames < 0 || channels < 1 || channels > 256)
        return false;
    if (format != SampleFormat::kInt16)
        return true;
    for (i32 at = 0; at < frames;) {
        const i32 n = frames - at < kStepFrames ? frames - at : kStepFrames;
        i16* o = out + i64(at) * channels;
        // MixFrom only adds, so the step must start as silence; whatever no chunk covers stays
        // silent.
        memset(o, 0, sizeof(i16) * u64(n) * u64(channels));
        // The previous chunk's tail first, then the current chunk.
        if (m_previous && MixFrom(m_previous.Get(), o, n, channels) == 0)
            m_previous.Reset();
        bool switched = false;
        for (i32 got = 0; got < n;) {
            if (m_current && m_toPlay > 0) {
                // Compared in 64 bits so that a long remaining length is not cut down to 32 bits
                // first.
                i32 want = u64(n - got) < m_toPlay ? n - got : i32(m_toPlay);
                i32 made = MixFrom(m_current.Get(), o + i64(got) * channels, want, channels);
                got += made;
                // A short read means the chunk ended or failed early, so the rest of its share is
                // dropped and the next chunk can start.
                m_toPlay = made < want ? 0 : m_toPlay - u64(made);
                continue;
            }
            // At most one new chunk starts per step, which keeps chunks that cannot be opened or
            // are empty from looping here forever.
            if (switched || m_stopped || m_chunks.Count() == 0)
                break;
            switched = true;
            StartChunk(~0ull);
            // The chunk that just handed over plays on from here.
            if (m_previous && MixFrom(m_previous.Get(), o + i64(got) * channels, n - got, channels) == 0)
                m_previous.Reset();
            if (m_currentIndex < 0)
                break;
        }
        at += n;
    }
    if (done)
        *done = frames;
    return true;
}

// Rate and channel count follow the current chunk, so they can change when Read moves to another
// one; the fixed values apply while there is none.
u32 MoodFile::GetRate() const { return m_current ? m_current->GetRate() : 44100; }
u32 MoodFile::GetChannels() const { return m_current ? m_current->GetChannels() : 2; }

void MoodFile::ReleaseChunks() {
    m_current.Reset();
    m_previous.Reset();
}
