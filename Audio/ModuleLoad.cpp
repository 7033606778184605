// The MOD, S3M and XM readers of Module.
//
// Sections: reading helpers; samples; MOD; S3M; XM; Load.

#include <string.h>

#include "Audio/Module.h"
#include "IO/Stream.h"

namespace {

// ---- Reading helpers ----

u16 Le16(const u8* p) { return u16(p[0] | (p[1] << 8)); }
// Each byte is widened to u32 before its shift, so a top byte of 0x80 or more does not shift into
// the sign bit of an int.
u32 Le32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }
// Big-endian counterpart of Le16; LoadMod needs it for the sample lengths and loop fields, which
// MOD files store high byte first.
u16 Be16(const u8* p) { return u16((p[0] << 8) | p[1]); }

// A read that succeeds but delivers fewer bytes counts as a failure, so callers may use the whole
// buffer once this returns true. Where a short read has to be told apart from the end of the file,
// as in LoadXm's instrument loop, Read is called directly.
bool ReadExact(Stream* s, void* buffer, u32 count) {
    u32 done = 0;
    return s->Read(buffer, count, &done) && done == count;
}

// Bytes left in the stream, or -1 when it cannot tell.
i64 Remaining(Stream* s) {
    const i64 size = s->GetSize();
    const i64 at = s->Tell();
    if (size < 0 || at < 0)
        return -1;
    // A position beyond the end gives 0 rather than a negative number, which callers would take
    // for "cannot tell".
    return size > at ? size - at : 0;
}

// Reads count bytes into out, refusing counts the stream does not hold before allocating,
// and growing in pieces where the stream cannot tell its size.
bool ReadBlock(Stream* s, Array<u8>& out, u64 count) {
    // The caller's array is reused between calls, so old contents go first. After a failure it may
    // be empty or hold a partly filled block, and should not be used.
    out.Clear();
    const i64 left = Remaining(s);
    if (left >= 0 && count > u64(left))
        return false;
    // This cap also applies when the stream size is unknown, and it comes before the narrowing to
    // i32 in the Resize below.
    if (count > Sample::kMaxBytes)
        return false;
    // With an unknown stream size, a false count costs at most one 1 MiB piece more than the
    // stream really delivers, because the next piece is allocated after the previous one was read.
    // A 2.5 MiB block takes three rounds: 1, 1 and 0.5 MiB.
    const u32 kPiece = 1u << 20;
    u64 at = 0;
    while (at < count) {
        const u32 n = count - at > kPiece ? kPiece : u32(count - at);
        out.Resize(i32(at + n));
        if (!ReadExact(s, out.Data() + at, n))
            return false;
        at += n;
    }
    return true;
}

// Moves forward relative to the current position. Callers check that a header size is at least the
// part already read, so count is not negative here. A zero count succeeds without asking the
// stream to seek.
bool Skip(Stream* s, i64 count) {
    if (count == 0)
        return true;
    const i64 left = Remaining(s);
    if (left >= 0 && count > left)
        return false;
    return s->Seek(count, Stream::kSeekCur);
}

// A fixed-size text field cut at its first zero byte.
String Text(const u8* p, i32 size) {
    // The size test comes first because a field filled to its last byte has no terminator.
    i32 n = 0;
    while (n < size && p[n])
        ++n;
    const char* c = reinterpret_cast<const char*>(p);
    return String::FromCodePage(4, c, c + n);
}

// Scales file volumes 0..64 to 0..255, treating larger values as 64. The product is formed in int
// before the shift: 64 gives 16320 >> 6 = 255, and 32 gives 8160 >> 6 = 127.
u8 Volume(u8 v) { return u8((v > 64 ? 64 : v) * 255 >> 6); }

// Zero becomes 1 here, not the default speed; the S3M and XM readers replace a stored 0 by 6
// before calling. ClampTempo is used the same way with 125.
u8 ClampSpeed(u32 v) { return u8(v < 1 ? 1 : v > 255 ? 255 : v); }
u8 ClampTempo(u32 v) { return u8(v < 32 ? 32 : v > 255 ? 255 : v); }

// ---- Samples ----

// 16-bit mono frames into a Sample; loop 0 none, 1 forward, 2 ping-pong (unrolled into a
// forward loop: the mixer plays forward loops only).
RefPtr<Sample> MakeSample(Array<i16>& frames, u32 loopStart, u32 loopEnd, u32 loop, u32 rate) {
    // The array is taken by reference and may be resized by the ping-pong case, so a caller must
    // not rely on its frames afterwards. Loop positions are in frames with loopEnd exclusive. A
    // null result means the data would exceed Sample::kMaxBytes, and the loaders then fail.
    u32 length = u32(frames.Count());
    if (u64(length) * 2 > Sample::kMaxBytes)
        return RefPtr<Sample>();
    if (loopEnd > length)
        loopEnd = length;
    // Runs after loopEnd was cut to the length, so a loop starting at or past the end of the data
    // is dropped too, as is an empty one. Below this point a set loop has at least one frame.
    if (loopStart >= loopEnd)
        loop = 0;
    if (loop == 2) {
        // A ping-pong loop of one or two frames already sounds the same as a forward loop, and for
        // one frame the subtraction below would wrap.
        if (loopEnd - loopStart > 2) {
            // Forward over the loop, then back without repeating either end frame.
            const u32 back = loopEnd - loopStart - 2;
            if ((u64(loopEnd) + back) * 2 > Sample::kMaxBytes)
                return RefPtr<Sample>();
            // Frames after the old loop end are overwritten or cut, as a looping sample does not
            // reach them. For frames 0 1 2 3 looped from 0 to 4, back is 2, the copies are frames
            // 2 and 1, and the new loop 0 1 2 3 2 1 has its end at 6.
            frames.Resize(i32(loopEnd + back));
            for (u32 i = 0; i < back; ++i)
                frames[i32(loopEnd + i)] = frames[i32(loopEnd - 2 - i)];
            loopEnd += back;
            length = loopEnd;
        }
        loop = 1;
    }
    RefPtr<Sample> sample(new Sample());
    sample->bits = 16;
    sample->channels = 1;
    sample->rate = rate;
    sample->length = length;
    sample->loop = loop ? 1 : 0;
    sample->loopStart = loop ? loopStart : 0;
    sample->loopEnd = loop ? loopEnd : 0;
    sample->data.Resize(i32(u64(length) * 2));
    if (length)
        memcpy(sample->data.Data(), frames.Data(), u64(length) * 2);
    // Finish and SetReady come after the format, loop and data fields are filled in.
    sample->Finish(0);
    sample->SetReady();
    return sample;
}

// Unsigned bytes have their top bit flipped, which turns the midpoint 0x80 into 0. The signed
// value is then multiplied by 256: 0xFF unsigned becomes 127 and then 32512, while 0x00 becomes
// -128 and then -32768.
void Widen8(const u8* bytes, u32 count, bool isUnsigned, Array<i16>& out) {
    out.Resize(i32(count));
    for (u32 i = 0; i < count; ++i) {
        const u8 b = isUnsigned ? u8(bytes[i] ^ 0x80) : bytes[i];
        out[i32(i)] = i16(i8(b) * 256);
    }
}

// The count is in frames, so bytes must hold twice as many bytes. Flipping the top bit moves the
// unsigned midpoint 0x8000 to 0.
void Copy16(const u8* bytes, u32 frames, bool isUnsigned, Array<i16>& out) {
    out.Resize(i32(frames));
    for (u32 i = 0; i < frames; ++i) {
        u16 v = Le16(bytes + 2 * i);
        if (isUnsigned)
            v ^= 0x8000;
        out[i32(i)] = i16(v);
    }
}

// ---- MOD ----

constexpr u16 kModPeriods[96] = {
    4064, 3840, 3624, 3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812, 1712,
    1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960,  906,  856,  808,  762,  720,  678,
    640,  604,  570,  538,  508,  480,  453,  428,  404,  381,  360,  339,  320,  302,  285,  269,
    254,  240,  226,  214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113,  107,
    101,  95,   90,   85,   80,   75,   71,   67,   63,   60,   56,   53,   50,   47,   45,   42,
    40,   37,   35,   33,   31,   30,   28,   26,   25,   23,   22,   21,   20,   18,   17,   16};

// Finds the table period nearest to the given one, so slightly detuned periods still give a note.
// The table falls from 4064 to 16 and its first entry is note 9, so results are 9..104. Period 428
// is entry 39, giving note 48.
u8 ModNote(u32 period) {
    if (period == 0)
        return ModuleCell::kNoNote;
    i32 best = 0;
    i32 bestDistance = 1 << 30;
    for (i32 i = 0; i < 96; ++i) {
        const i32 d = i32(period) - kModPeriods[i];
        const i32 a = d < 0 ? -d : d;
        // The strict comparison lets the earlier entry, the lower note, win a tie: 121 is as far
        // from 127 as from 115, but 120 is nearer to it than both.
        if (a < bestDistance) {
            bestDistance = a;
            best = i;
        }
    }
    return u8(9 + best);
}

bool Digit(u8 c) { return c >= '0' && c <= '9'; }

// Channels for a 31-sample tag, 0 when the tag is unknown.
u32 ModTagChannels(const u8* t) {
    // The tag bytes are not zero-terminated, hence memcmp with explicit lengths.
    if (!memcmp(t, "M.K.", 4) || !memcmp(t, "M!K!", 4) || !memcmp(t, "M&K!", 4))
        return 4;
    if (!memcmp(t, "OKTA", 4) || !memcmp(t, "OCTA", 4))
        return 8;
    if ((!memcmp(t, "FLT", 3) || !memcmp(t, "TDZ", 3)) && t[3] >= '1' && t[3] <= '9')
        return u32(t[3] - '0');
    if (t[0] >= '1' && t[0] <= '9' && !memcmp(t + 1, "CHN", 3))
        return u32(t[0] - '0');
    if (Digit(t[0]) && Digit(t[1]) && t[2] == 'C' && (t[3] == 'H' || t[3] == 'N')) {
        const u32 n = u32(t[0] - '0') * 10 + u32(t[1] - '0');
        // The limit of 32 keeps a pattern within LoadMod's fixed raw buffer. "12CH" gives 12,
        // while "00CH" and "33CH" count as unknown and lead to the 15-sample layout.
        return n >= 1 && n <= 32 ? n : 0;
    }
    return 0;
}

}  // namespace

// Reads the header, then the patterns, then the sample data, in file order and without pointers,
// so each size must be right for the next part to be found. A 31-sample header has 20 + 31 * 30 =
// 950 bytes before the length byte, then 128 orders from 952 and the tag at 1080.
bool Module::LoadMod(Stream* stream, u32 mode) {
    Clear();
    const i64 base = stream->Tell();
    u8 header[1084];
    if (!ReadExact(stream, header, sizeof header))
        return false;
    u32 channels = ModTagChannels(header + 1080);
    u32 sampleCount = 31;
    const u8* orderTable = header + 952;
    u8 lengthByte = header[950];
    if (!channels) {
        // Without a known tag the header is read again as the 15-sample layout, which is 600
        // bytes: 20 + 15 * 30 = 470 for the length byte, and orders from 472 to 599. The second
        // read leaves the stream at the first pattern.
        if (!stream->Seek(base < 0 ? 0 : base, Stream::kSeekSet) || !ReadExact(stream, header, 600))
            return false;
        channels = 4;
        sampleCount = 15;
        orderTable = header + 472;
        lengthByte = header[470];
    }
    playMode = mode ? mode : sampleCount == 31 ? kPlayMod31 : kPlayMod15;
    channelCount = channels;
    name = Text(header, 20);
    trackerName = "Unknown (Amiga Module)";
    amigaPeriods = 1;
    for (u32 c = 0; c < channels; ++c) {
        static constexpr u8 kPan[4] = {48, 208, 208, 48};
        // The four-entry table repeats left, right, right, left across the channels. In the XM
        // dialect channels start in the centre.
        initialPanning.PushBack(playMode == kPlayXm ? 128 : kPan[c % 4]);
        // Counts from 0, unlike the instrument number in a cell, which counts from 1.
        initialInstrument.PushBack(u8(c % sampleCount));
    }
    // The file does not state its pattern count, so it is the highest order entry plus one. All
    // 128 entries count, even those past the song length, because the sample data begins after the
    // last stored pattern. An entry of 255 gives 256, which is still within kMaxPatterns.
    u32 patternCount = 0;
    for (i32 i = 0; i < 128; ++i) {
        orders.PushBack(orderTable[i]);
        if (orderTable[i] + 1u > patternCount)
            patternCount = orderTable[i] + 1u;
    }
    songLength = lengthByte > 128 ? 128 : lengthByte;
    restartPosition = 0;

    // Holds one pattern at the largest channel count: 64 rows of 32 four-byte cells.
    u8 raw[64 * 32 * 4];
    const u32 rowBytes = channels * 4;
    for (u32 p = 0; p < patternCount; ++p) {
        if (!ReadExact(stream, raw, 64 * rowBytes))
            return false;
        ModulePattern pattern;
        pattern.Init(64, i32(channels));
        for (u32 i = 0; i < 64 * channels; ++i) {
            const u8* b = raw + 4 * i;
            ModuleCell& cell = pattern.cells[i32(i)];
            // The period is 12 bits, and the instrument number is split over the high nibbles of
            // bytes 0 and 2. Bytes 11 AC 2C 20 (hex) give period 0x1AC = 428, note 48, instrument
            // 0x12 = 18, effect 12 and parameter 32.
            cell.note = ModNote(u32(b[0] & 0x0F) * 256 + b[1]);
            cell.instrument = u8((b[0] & 0xF0) | (b[2] >> 4));
            cell.effect = b[2] & 0x0F;
            cell.parameter = b[3];
            // With a zero parameter, slides 1, 2 and 10 do nothing and become the empty effect.
            // Effects 5 and 6 lose their volume slide but keep the tone portamento (3) or vibrato
            // (4) they continue.
            if (cell.parameter == 0) {
                if (cell.effect == 1 || cell.effect == 2 || cell.effect == 10)
                    cell.effect = 0;
                else if (cell.effect == 5)
                    cell.effect = 3;
                else if (cell.effect == 6)
                    cell.effect = 4;
            }
        }
        AddPattern(pattern);
    }

    Array<u8> bytes;
    Array<i16> frames;
    // Both layouts give 31 instruments, the last 16 empty for a 15-sample file. Instruments
    // without data are added too, so that a cell's instrument number still matches its place in
    // the list.
    for (u32 s = 0; s < 31; ++s) {
        ModuleInstrument instrument;
        for (u8& k : instrument.keyMap)
            k = 0;
        if (s >= sampleCount) {
            AddInstrument(instrument);
            continue;
        }
        const u8* h = header + 20 + 30 * s;
        const String sampleName = Text(h, 22);
        instrument.name = sampleName;
        // Lengths and loop fields are stored in 16-bit words, so doubling gives bytes, which for
        // 8-bit data are also frames.
        const u32 length = u32(Be16(h + 22)) * 2;
        if (length) {
            if (!ReadBlock(stream, bytes, length))
                return false;
            Widen8(bytes.Data(), length, false, frames);
            const u32 loopStart = u32(Be16(h + 26)) * 2;
            const u32 loopWords = Be16(h + 28);
            ModuleSampleSlot slot;
            slot.name = sampleName;
            // A loop length of one word is how MOD files mark an unlooped sample, so looping
            // starts at two words. A loop end past the data is cut by MakeSample.
            slot.sample = MakeSample(frames, loopStart, loopStart + loopWords * 2, loopWords >= 2 ? 1 : 0,
                                     kDefaultBaseRate);
            if (!slot.sample)
                return false;
            slot.baseRate = -1;
            slot.volume = Volume(h[25]);
            // The low nibble is a signed value in eighths of a semitone. Moving it to the high
            // nibble both extends the sign and converts to 1/128 units: 1 becomes 16, and 15,
            // meaning -1, becomes 0xF0 = -16.
            slot.finetune = i8(u8((h[24] & 0x0F) << 4));
            slot.panning = -1;
            instrument.samples.PushBack(u16(AddSampleSlot(slot)));
        }
        AddInstrument(instrument);
    }
    // The kind is set after the last step that can fail, so a failed load does not look like a
    // loaded module.
    kind = kMod;
    FindSubsongs();
    return true;
}

// Reads the fixed header and the pointer lists, then seeks to each instrument, sample and pattern.
// Pointers count 16-byte units from the start of the song, so the stream must be able to report
// its position, and a song embedded in a larger stream works as well.
bool Module::LoadS3m(Stream* stream, u32 mode) {
    Clear();
    const i64 base = stream->Tell();
    if (base < 0)
        return false;
    u8 h[96];
    if (!ReadExact(stream, h, sizeof h) || h[29] != 16 || memcmp(h + 44, "SCRM", 4))
        return false;
    const u32 orderCount = Le16(h + 32);
    const u32 instrumentCount = Le16(h + 34);
    const u32 patternCount = Le16(h + 36);
    const u32 flags = Le16(h + 38);
    const u32 version = Le16(h + 40);
    const bool unsignedSamples = Le16(h + 42) == 2;
    playMode = mode ? mode : kPlayS3m;
    name = Text(h, 28);
    // The conditional applies to the whole "or": either the flag or a version below 0x1301 turns
    // fast slides on.
    fastVolumeSlides = (flags & 64) || version < 0x1301 ? 1 : 0;
    initialGlobalVolume = Volume(h[48]);
    initialSpeed = ClampSpeed(h[49] ? h[49] : 6);
    initialTempo = ClampTempo(h[50] ? h[50] : 125);
    amigaPeriods = 1;
    // Takes the highest enabled channel plus one, not a count of enabled channels, because packed
    // patterns address channels by number. Channels 0 and 5 alone give 6.
    u32 channels = 1;
    for (u32 c = 0; c < 32; ++c)
        if (h[64 + c] != 255)
            channels = c + 1;

    // Order bytes and parapointers: the whole lists are read (the file holds them), only
    // the first kMaxOrders / kMaxInstruments / kMaxPatterns are used.
    Array<u8> lists;
    if (!ReadBlock(stream, lists, u64(orderCount) + 2 * u64(instrumentCount) + 2 * u64(patternCount)))
        return false;
    u8 pan[32];
    // The 32 panning bytes directly follow the pointer lists, so they have to be read before the
    // first seek.
    const bool hasPanning = h[53] == 252;
    if (hasPanning && !ReadExact(stream, pan, 32))
        return false;
    const u32 usedOrders = orderCount > u32(kMaxOrders) ? u32(kMaxOrders) : orderCount;
    const u32 usedInstruments = instrumentCount > u32(kMaxInstruments) ? u32(kMaxInstruments) : instrumentCount;
    const u32 usedPatterns = patternCount > u32(kMaxPatterns) ? u32(kMaxPatterns) : patternCount;
    for (u32 i = 0; i < usedOrders; ++i)
        orders.PushBack(lists[i32(i)]);
    songLength = usedOrders;
    restartPosition = 0;
    // The offsets use the full counts from the file, not the capped ones, since the lists lie
    // there at full length.
    const u8* instrumentPointers = lists.Data() + orderCount;
    const u8* patternPointers = instrumentPointers + 2 * instrumentCount;

    u8 panning[32];
    for (u32 c = 0; c < 32; ++c) {
        const u8 setting = h[64 + c];
        const u32 s = setting & 127;
        // Settings 0..7 start left, 8..15 right, and the others in the centre. The top bit of the
        // setting is masked off first.
        panning[c] = setting == 255 ? 128 : s < 8 ? 48 : s < 16 ? 204 : 128;
        // Bit 0x20 marks a panning entry as present; its low nibble 0..15 is spread over 0..255 by
        // 17, so 3 gives 51.
        if (hasPanning && (pan[c] & 0x20))
            panning[c] = u8((pan[c] & 15) * 17);
    }

    Array<u8> bytes;
    Array<i16> frames;
    for (u32 i = 0; i < usedInstruments; ++i) {
        ModuleInstrument instrument;
        ModuleSampleSlot slot;
        // A zero pointer still adds an instrument with an empty slot, keeping the numbers used by
        // the pattern cells in step with the list.
        slot.baseRate = kDefaultBaseRate;
        const u32 pointer = Le16(instrumentPointers + 2 * i);
        if (pointer) {
            u8 ih[80];
            if (!stream->Seek(base + i64(pointer) * 16, Stream::kSeekSet) || !ReadExact(stream, ih, 80))
                return false;
            slot.name = Text(ih + 1, 12);
            instrument.name = Text(ih + 48, 28);
            // The 24-bit pointer is stored with its high byte first, followed by the low 16 bits
            // in little-endian order.
            const u32 dataPointer = (u32(ih[13]) << 16) | Le16(ih + 14);
            const u32 length = Le32(ih + 16);
            const u8 sampleFlags = ih[31];
            const u32 rate = Le32(ih + 32);
            // A base rate of 0 (or one past i32) is the default rate.
            slot.baseRate = rate == 0 || rate > 0x7FFFFFFFu ? kDefaultBaseRate : i32(rate);
            slot.volume = Volume(ih[28]);
            // Entries of another type, or with no data pointer or signature, keep their name, rate
            // and volume but have a null sample.
            if (ih[0] == 1 && dataPointer && !memcmp(ih + 76, "SCRS", 4)) {
                const bool wide = (sampleFlags & 4) != 0;
                // The length is in frames, so 16-bit data takes twice as many bytes; the product
                // is formed in 64 bits so that a large length cannot wrap to a small one.
                if (!stream->Seek(base + i64(dataPointer) * 16, Stream::kSeekSet) ||
                    !ReadBlock(stream, bytes, u64(length) * (wide ? 2 : 1)))
                    return false;
                if (wide)
                    Copy16(bytes.Data(), length, unsignedSamples, frames);
                else
                    Widen8(bytes.Data(), length, unsignedSamples, frames);
                const bool loop = (sampleFlags & 1) != 0;
                slot.sample = MakeSample(frames, loop ? Le32(ih + 20) : 0, loop ? Le32(ih + 24) : 0, loop ? 1 : 0,
                                         u32(slot.baseRate));
                if (!slot.sample)
                    return false;
            }
        }
        instrument.samples.PushBack(u16(AddSampleSlot(slot)));
        AddInstrument(instrument);
    }

    // Patterns are decoded over all 32 channels first: the channel count shrinks to the
    // channels that hold anything once every pattern is known.
    static constexpr u8 kEffects[26] = {28, 11, 13, 10, 2, 1, 3, 4, 29, 127, 6, 5, 0,
                                        0,  9,  0,  27, 7, 14, 15, 31, 16, 0, 8, 0, 0};
    // Becomes the highest channel that holds a non-empty cell, plus one, across the patterns.
    u32 used = 0;
    Array<ModulePattern> wide;
    for (u32 p = 0; p < usedPatterns; ++p) {
        ModulePattern pattern;
        pattern.Init(64, 32);
        const u32 pointer = Le16(patternPointers + 2 * p);
        if (pointer) {
            u8 lengthBytes[2];
            if (!stream->Seek(base + i64(pointer) * 16, Stream::kSeekSet) || !ReadExact(stream, lengthBytes, 2))
                return false;
            // The stored size includes its own two bytes, so 66 means 64 bytes of data. Sizes
            // below 3 leave the pattern empty.
            const u32 packed = Le16(lengthBytes);
            if (packed >= 3 && !ReadBlock(stream, bytes, packed - 2))
                return false;
            const u32 n = packed >= 3 ? packed - 2 : 0;
            u32 at = 0;
            // A zero byte ends a row. Other bytes carry the channel in the low five bits and say
            // what follows: 32 for note and instrument, 64 for volume, 128 for command and
            // parameter. The data may end early, leaving the remaining rows empty.
            for (i32 row = 0; row < 64 && at < n;) {
                const u8 b = bytes[i32(at++)];
                if (b == 0) {
                    ++row;
                    continue;
                }
                const u32 channel = b & 31;
                // Every field is read only while bytes remain; a cut row keeps what it has.
                ModuleCell cell;
                if ((b & 32) && at + 2 <= n) {
                    const u8 note = bytes[i32(at)];
                    // The high nibble is the octave and the low nibble the semitone: 0x40 gives 48
                    // and 0x7B gives 95, the upper limit. 254 and 255 pass through because they
                    // equal kKeyOff and kNoNote.
                    cell.note = note >= 254 ? note : u8(((note >> 4) * 12 + (note & 15)) > 95 ? 95 : (note >> 4) * 12 + (note & 15));
                    cell.instrument = bytes[i32(at + 1)];
                }
                // The position moves on even when the field was cut off, which ends the loop
                // instead of reading the leftover byte as a new cell.
                if (b & 32)
                    at += 2;
                if ((b & 64) && at + 1 <= n) {
                    const u8 v = bytes[i32(at)];
                    // Stored as 16..80 so that volume 0 stays distinct from an empty column: 0
                    // becomes 16, 32 becomes 48, and 255 becomes 0 for none.
                    cell.volume = v == 255 ? 0 : u8((v > 64 ? 64 : v) + 16);
                }
                if (b & 64)
                    at += 1;
                if ((b & 128) && at + 2 <= n) {
                    const u8 command = bytes[i32(at)];
                    // Commands count from 1 for A, and the table translates them to the module's
                    // effect numbers: B becomes position jump 11 and C pattern break 13. A zero
                    // entry drops the command together with its parameter.
                    if (command >= 1 && command <= 26 && kEffects[command - 1]) {
                        cell.effect = kEffects[command - 1];
                        cell.parameter = bytes[i32(at + 1)];
                    }
                }
                if (b & 128)
                    at += 2;
                // Cells for channels past the highest enabled one are discarded, but their bytes
                // have been consumed above so that decoding stays in step.
                if (channel < channels) {
                    pattern.Row(row)[channel] = cell;
                    if (!cell.IsEmpty() && channel + 1 > used)
                        used = channel + 1;
                }
            }
        }
        wide.PushBack(static_cast<ModulePattern&&>(pattern));
    }
    // A song with no cells still gets one channel.
    channelCount = used ? used : 1;
    for (const ModulePattern& w : wide) {
        ModulePattern pattern;
        pattern.Init(64, i32(channelCount));
        for (i32 r = 0; r < 64; ++r)
            for (u32 c = 0; c < channelCount; ++c)
                pattern.Row(r)[c] = w.Row(r)[c];
        AddPattern(pattern);
    }
    for (u32 c = 0; c < channelCount; ++c) {
        initialPanning.PushBack(panning[c]);
        // Without instruments a channel starts with none.
        initialInstrument.PushBack(usedInstruments ? u8(c % usedInstruments) : 255);
    }
    ModulePattern blank;
    // Comes after the song's own patterns so that their numbers match the order list; OrderPattern
    // uses it for orders that name a missing pattern.
    blank.Init(64, i32(channelCount));
    blankPattern = AddPattern(blank);
    kind = kS3m;
    FindSubsongs();
    return true;
}

namespace {

// Builds an envelope from pairs of 16-bit tick and value. The count is capped at 12 because the
// file reserves 48 bytes per envelope, and the caller's buffer holds other fields right after
// them.
void ReadEnvelope(const u8* points, u8 count, u8 sustain, u8 loopStart, u8 loopEnd, u8 flags, ModuleEnvelope& e) {
    if (count > 12)
        count = 12;
    e.points.Clear();
    for (u32 i = 0; i < count; ++i) {
        ModuleEnvelope::Point p;
        p.tick = Le16(points + 4 * i);
        const u16 v = Le16(points + 4 * i + 2);
        p.value = i16(v > 0x7FFF ? 0x7FFF : v);
        e.points.PushBack(p);
    }
    // Stable by tick.
    for (i32 i = 1; i < e.points.Count(); ++i) {
        const ModuleEnvelope::Point p = e.points[i];
        i32 j = i - 1;
        // Only strictly later ticks move up, so points sharing a tick keep their file order.
        while (j >= 0 && e.points[j].tick > p.tick) {
            e.points[j + 1] = e.points[j];
            --j;
        }
        e.points[j + 1] = p;
    }
    // An index past the points is cut to the count, not to the last point. Finish then still sees
    // it as out of range and drops the sustain or loop flag.
    e.sustain = sustain > count ? count : sustain;
    e.loopStart = loopStart > count ? count : loopStart;
    e.loopEnd = loopEnd > count ? count : loopEnd;
    e.flags = flags & 7;
    e.Finish();
}

}  // namespace

// Reads the file front to back. Each header states its own size, so the known part is read and the
// rest skipped; a stated size smaller than the known part fails, which also keeps the skips from
// going backwards.
bool Module::LoadXm(Stream* stream, u32 mode) {
    Clear();
    u8 h[336];
    if (!ReadExact(stream, h, sizeof h) || memcmp(h, "Extended Module: ", 17) || h[37] != 0x1A)
        return false;
    const u32 headerSize = Le32(h + 60);
    u32 length = Le16(h + 64);
    const u32 restart = Le16(h + 66);
    const u32 channels = Le16(h + 68);
    const u32 patternCount = Le16(h + 70);
    u32 instrumentCount = Le16(h + 72);
    const u32 flags = Le16(h + 74);
    if (channels < 1 || channels > 32 || patternCount > u32(kMaxPatterns) || headerSize < 276)
        return false;
    // The header size counts from offset 60, and 60 + 276 = 336 bytes have been read, including
    // the 256 order bytes.
    if (!Skip(stream, i64(headerSize) - 276))
        return false;
    if (length > u32(kMaxOrders))
        length = kMaxOrders;
    if (instrumentCount > u32(kMaxInstruments))
        instrumentCount = kMaxInstruments;
    playMode = mode ? mode : kPlayXm;
    name = Text(h + 17, 20);
    trackerName = Text(h + 38, 20);
    songLength = length;
    // A restart position outside the song falls back to the beginning.
    restartPosition = restart < length ? restart : 0;
    channelCount = channels;
    // Flag bit 0 selects linear periods, so its absence means Amiga periods.
    amigaPeriods = (flags & 1) ? 0 : 1;
    initialSpeed = ClampSpeed(Le16(h + 76) ? Le16(h + 76) : 6);
    initialTempo = ClampTempo(Le16(h + 78) ? Le16(h + 78) : 125);
    for (i32 i = 0; i < 256; ++i)
        orders.PushBack(h[80 + i]);
    for (u32 c = 0; c < channels; ++c) {
        initialPanning.PushBack(128);
        initialInstrument.PushBack(255);
    }

    Array<u8> bytes;
    for (u32 p = 0; p < patternCount; ++p) {
        u8 ph[9];
        if (!ReadExact(stream, ph, 9))
            return false;
        const u32 headerLength = Le32(ph);
        if (ph[4] != 0 || headerLength < 9 || !Skip(stream, i64(headerLength) - 9))
            return false;
        u32 rows = Le16(ph + 5);
        // Changing the row count does not disturb the file position, because the packed data is
        // read by its own size below.
        rows = rows < 1 ? 1 : rows > u32(kMaxRows) ? u32(kMaxRows) : rows;
        const u32 packed = Le16(ph + 7);
        ModulePattern pattern;
        pattern.Init(i32(rows), i32(channels));
        if (packed == 0) {
            // The first empty pattern of 64 rows doubles as the blank pattern. The count taken
            // before AddPattern is the index this pattern is about to get.
            if (blankPattern < 0 && rows == 64)
                blankPattern = i32(patterns.Count());
        } else {
            if (!ReadBlock(stream, bytes, packed))
                return false;
            u32 at = 0;
            const u32 cells = rows * channels;
            for (u32 i = 0; i < cells && at < packed; ++i) {
                ModuleCell& cell = pattern.cells[i32(i)];
                u8 fields[5] = {0, 0, 0, 0, 0};
                const u8 b = bytes[i32(at)];
                u8 mask = 31;
                // With the top bit set, the byte is a mask whose low five bits tell which fields
                // follow. Otherwise the byte is itself the note and all five fields are present,
                // so the position stays put. Bytes 83 31 01 (hex) give note 0x31 = 49, stored as
                // 48, and instrument 1, with the rest 0.
                if (b & 0x80) {
                    mask = b;
                    ++at;
                }
                for (u32 f = 0; f < 5; ++f)
                    if ((mask & (1u << f)) && at < packed)
                        fields[f] = bytes[i32(at++)];
                const u8 note = fields[0];
                // File notes 1..96 become 0..95 and 97 is key off; 0 and values above 97 mean no
                // note.
                cell.note = note >= 1 && note <= 96 ? u8(note - 1) : note == 97 ? ModuleCell::kKeyOff : ModuleCell::kNoNote;
                cell.instrument = fields[1];
                cell.volume = fields[2];
                cell.effect = fields[3];
                cell.parameter = fields[4];
            }
        }
        AddPattern(pattern);
    }
    if (blankPattern < 0) {
        ModulePattern blank;
        blank.Init(64, i32(channels));
        blankPattern = AddPattern(blank);
    }

    Array<i16> frames;
    for (u32 i = 0; i < instrumentCount; ++i) {
        u8 ih[241];
        u32 done = 0;
        // The first four bytes are read without ReadExact so that a clean end of file can be told
        // from a cut instrument. Ending here is accepted even when the header promised more
        // instruments.
        if (!stream->Read(ih, 4, &done))
            return false;
        if (done == 0)
            break;  // the file ends where an instrument would begin
        if (done != 4 || !ReadExact(stream, ih + 4, 25))
            return false;
        const u32 size = Le32(ih);
        const u32 sampleCount = Le16(ih + 27);
        ModuleInstrument instrument;
        instrument.name = Text(ih + 4, 22);
        if (sampleCount == 0) {
            // The instrument size includes the 29 bytes already read, and without samples nothing
            // past that size belongs to the instrument.
            if (size < 29 || !Skip(stream, i64(size) - 29))
                return false;
            AddInstrument(instrument);
            continue;
        }
        if (size < 241 || !ReadExact(stream, ih + 29, 212) || !Skip(stream, i64(size) - 241))
            return false;
        const u32 sampleHeaderSize = Le32(ih + 29);
        if (sampleHeaderSize < 40)
            return false;
        // The file maps 96 notes; the keys above them keep 0, the first sample.
        for (i32 k = 0; k < 96; ++k)
            instrument.keyMap[k] = ih[33 + k];
        ReadEnvelope(ih + 129, ih[225], ih[227], ih[228], ih[229], ih[233], instrument.volumeEnvelope);
        ReadEnvelope(ih + 177, ih[226], ih[230], ih[231], ih[232], ih[234], instrument.panningEnvelope);
        instrument.vibratoType = ih[235] & 3;
        instrument.vibratoSweep = ih[236];
        instrument.vibratoDepth = ih[237] > 15 ? 15 : ih[237];
        instrument.vibratoRate = ih[238] > 64 ? 64 : ih[238];
        const u32 fade = Le16(ih + 239);
        instrument.fadeOut = u16(fade > 4095 ? 4095 : fade);

        // Holds the sample headers until their data is reached: an instrument stores its headers
        // together, followed by the sample data in the same order. Length and loop fields are in
        // bytes, also for 16-bit samples.
        struct Header {
            u32 length, loopStart, loopLength;
            u8 volume, type, panning;
            i8 finetune, relativeNote;
            String name;
        };
        Array<Header> headers;
        for (u32 s = 0; s < sampleCount; ++s) {
            u8 sh[40];
            if (!ReadExact(stream, sh, 40) || !Skip(stream, i64(sampleHeaderSize) - 40))
                return false;
            Header x;
            x.length = Le32(sh);
            x.loopStart = Le32(sh + 4);
            x.loopLength = Le32(sh + 8);
            x.volume = sh[12];
            x.finetune = i8(sh[13]);
            x.type = sh[14];
            x.panning = sh[15];
            x.relativeNote = i8(sh[16]);
            x.name = Text(sh + 18, 22);
            headers.PushBack(x);
        }
        for (const Header& x : headers) {
            ModuleSampleSlot slot;
            slot.name = x.name;
            slot.baseRate = kDefaultBaseRate;
            slot.volume = Volume(x.volume);
            slot.finetune = x.finetune;
            slot.panning = x.panning;
            slot.relativeNote = x.relativeNote;
            // A sample without data still gets a slot, since the key map refers to samples by
            // their position in the instrument.
            if (x.length) {
                if (!ReadBlock(stream, bytes, x.length))
                    return false;
                const bool wide = (x.type & 16) != 0;
                u32 loopStart = x.loopStart, loopLength = x.loopLength;
                if (wide) {
                    // An odd last byte is read with the block but belongs to no frame.
                    const u32 n = x.length / 2;
                    frames.Resize(i32(n));
                    u16 last = 0;
                    for (u32 k = 0; k < n; ++k) {
                        // Values are stored as differences from the previous one, and the running
                        // sum is meant to wrap at 16 bits. The 8-bit branch wraps at 8: bytes 10,
                        // 5, 250 decode to 10, 15, 9, since 265 - 256 = 9.
                        last = u16(last + Le16(bytes.Data() + 2 * k));
                        frames[i32(k)] = i16(last);
                    }
                    // Byte positions become frame positions, which MakeSample expects.
                    loopStart /= 2;
                    loopLength /= 2;
                } else {
                    frames.Resize(i32(x.length));
                    u8 last = 0;
                    for (u32 k = 0; k < x.length; ++k) {
                        last = u8(last + bytes[i32(k)]);
                        frames[i32(k)] = i16(i8(last) * 256);
                    }
                }
                const u32 loopType = x.type & 3;
                // Type 3 or a zero loop length plays without a loop.
                const u32 loop = loopLength && (loopType == 1 || loopType == 2) ? loopType : 0;
                // The sum is formed in 64 bits and held at the u32 maximum, because a wrapped end
                // could pass for a valid one; MakeSample then cuts it to the sample length.
                const u64 loopEnd = u64(loopStart) + loopLength;
                slot.sample = MakeSample(frames, loopStart, loopEnd > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(loopEnd), loop,
                                         kDefaultBaseRate);
                if (!slot.sample)
                    return false;
            }
            // Instruments name their slots in 16 bits: a file with more slots than that
            // cannot be played as written.
            if (slots.Count() > 0xFFFF)
                return false;
            instrument.samples.PushBack(u16(AddSampleSlot(slot)));
        }
        AddInstrument(instrument);
    }
    kind = kXm;
    FindSubsongs();
    return true;
}

// Detection relies on the loaders clearing the module themselves, so what a rejected format left
// behind does not reach the next attempt. The named kinds read from the current position and do
// not rewind after a failure.
bool Module::Load(Stream* stream, u32 loadKind, u32 mode) {
    switch (loadKind) {
    case kDetect: {
        const i64 start = stream->Tell();
        if (LoadXm(stream, mode))
            return true;
        // A stream that cannot report its position cannot be rewound, so detection ends after the
        // XM attempt.
        if (start < 0 || !stream->Seek(start, Stream::kSeekSet))
            return false;
        if (LoadS3m(stream, mode))
            return true;
        if (!stream->Seek(start, Stream::kSeekSet))
            return false;
        // MOD comes last because its 15-sample layout has no signature to check and would accept
        // data of the other formats.
        return LoadMod(stream, mode);
    }
    case kMod:
        return LoadMod(stream, mode);
    case kS3m:
        return LoadS3m(stream, mode);
    case kXm:
        return LoadXm(stream, mode);
    case kClearOnly:
        Clear();
        return false;
    default:
        return false;
    }
}
