/*
 * Turns plain descriptions of songs into the bytes of a file. A caller fills a ModFile, S3mFile or
 * XmFile, packs S3M and XM pattern bodies with PackS3m or PackXm, and calls Write, which returns a
 * new buffer and leaves the description unchanged. The writers reserve zeroed headers, fill fields
 * at fixed offsets with the Put helpers and append the variable parts behind them. Values are
 * written as given, without checks on their range, so a description can also express a file that
 * the loader has to correct or reject.
 */
#pragma once

// Writes small MOD, S3M and XM files for the loader tests and fuzz seeds. Each writer
// takes plain descriptions and lays the file out as the format does; tests then damage
// the bytes where they need to.

#include <string.h>

#include <string>
#include <vector>

#include "Core/Types.h"

namespace ModuleWriter {

using Bytes = std::vector<u8>;

// Overwrites bytes that already exist: the buffer must reach at least at + 2, as nothing here
// makes it grow. Higher bits of v are dropped, so 65536 would be stored as 0.
inline void Put16le(Bytes& b, size_t at, u32 v) {
    b[at] = u8(v);
    b[at + 1] = u8(v >> 8);
}
inline void Put32le(Bytes& b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = u8(v >> (8 * i));
}
// MOD stores its 16-bit fields with the high byte first, unlike S3M and XM.
inline void Put16be(Bytes& b, size_t at, u32 v) {
    b[at] = u8(v >> 8);
    b[at + 1] = u8(v);
}
// Text longer than the field is cut, and no terminator is added. Shorter text relies on the field
// having been zeroed before.
inline void PutText(Bytes& b, size_t at, const std::string& s, size_t size) {
    for (size_t i = 0; i < s.size() && i < size; ++i)
        b[at + i] = u8(s[i]);
}
inline void Append16le(Bytes& b, u32 v) {
    b.push_back(u8(v));
    b.push_back(u8(v >> 8));
}
inline void Append32le(Bytes& b, u32 v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(u8(v >> (8 * i)));
}
// S3M pointers count units of 16 bytes, so a block has to start on such a boundary before its
// position can be stored.
inline void Align16(Bytes& b) {
    while (b.size() % 16)
        b.push_back(0);
}

// ---- MOD ----

struct ModCell {
    u16 period = 0;
    u8 instrument = 0;
    u8 effect = 0;
    u8 parameter = 0;
};

struct ModSample {
    std::string name;
    std::vector<i8> data;  // an even count (lengths are in words)
    u8 finetune = 0;
    u8 volume = 64;
    u16 loopStartWords = 0;
    u16 loopWords = 0;
};

struct ModFile {
    std::string title = "mod song";
    std::string tag = "M.K.";  // empty: a 15-sample file
    int channels = 4;
    u8 songLength = 1;
    std::vector<u8> orders = {0};
    // Per pattern: 64 × channels cells, row after row (missing cells are empty).
    std::vector<std::vector<ModCell>> patterns;
    std::vector<ModSample> samples;

    Bytes Write() const {
        const bool old = tag.empty();
        const int sampleCount = old ? 15 : 31;
        // Both sizes are sums of the fields: 20 title + 15 × 30 sample headers + 2 + 128 orders =
        // 600, and 20 + 31 × 30 + 2 + 128 + 4 tag bytes = 1084.
        Bytes b(old ? 600 : 1084, 0);
        PutText(b, 0, title, 20);
        for (int i = 0; i < sampleCount && i < int(samples.size()); ++i) {
            const ModSample& s = samples[size_t(i)];
            const size_t h = 20 + 30 * size_t(i);
            PutText(b, h, s.name, 22);
            Put16be(b, h + 22, u32(s.data.size() / 2));
            b[h + 24] = s.finetune;
            b[h + 25] = s.volume;
            Put16be(b, h + 26, s.loopStartWords);
            Put16be(b, h + 28, s.loopWords);
        }
        const size_t lengthAt = old ? 470 : 950;
        b[lengthAt] = songLength;
        b[lengthAt + 1] = 127;
        int patternCount = 0;
        for (size_t i = 0; i < orders.size() && i < 128; ++i) {
            b[lengthAt + 2 + i] = orders[i];
            // A MOD file has no pattern count; it follows from the highest order. Orders {0, 3}
            // therefore write four patterns, and patterns that no order reaches are left out.
            if (orders[i] + 1 > patternCount)
                patternCount = orders[i] + 1;
        }
        if (patternCount == 0)
            patternCount = 1;
        if (!old)
            PutText(b, 1080, tag, 4);
        for (int p = 0; p < patternCount; ++p) {
            for (int i = 0; i < 64 * channels; ++i) {
                ModCell c;
                if (p < int(patterns.size()) && i < int(patterns[size_t(p)].size()))
                    c = patterns[size_t(p)][size_t(i)];
                // The instrument number is split over two bytes. Instrument 17 (0x11) with period
                // 428 (0x1AC) and effect C gives 0x11, 0xAC, 0x1C, followed by the parameter.
                b.push_back(u8((c.instrument & 0xF0) | ((c.period >> 8) & 0x0F)));
                b.push_back(u8(c.period));
                b.push_back(u8(((c.instrument & 0x0F) << 4) | (c.effect & 0x0F)));
                b.push_back(c.parameter);
            }
        }
        for (int i = 0; i < sampleCount && i < int(samples.size()); ++i)
            for (i8 v : samples[size_t(i)].data)
                b.push_back(u8(v));
        return b;
    }
};

// ---- S3M ----

struct S3mCell {
    int row = 0;
    int channel = 0;
    int note = -1;  // packed byte (high nibble octave), -1 none
    u8 instrument = 0;
    int volume = -1;
    int command = -1;  // 1 = 'A'
    u8 parameter = 0;
};

// A packed pattern body (without its length field).
inline Bytes PackS3m(const std::vector<S3mCell>& cells) {
    Bytes b;
    for (int row = 0; row < 64; ++row) {
        for (const S3mCell& c : cells) {
            if (c.row != row)
                continue;
            // The low five bits hold the channel and the upper three say which fields follow. A
            // cell on channel 0 needs a note, volume or command, as a byte of 0 ends the row. With
            // the three present the byte is 224, and five more follow.
            u8 what = u8(c.channel & 31);
            if (c.note >= 0)
                what |= 32;
            if (c.volume >= 0)
                what |= 64;
            if (c.command >= 0)
                what |= 128;
            b.push_back(what);
            if (c.note >= 0) {
                b.push_back(u8(c.note));
                // The instrument shares the note's flag, so a cell without a note stores no
                // instrument.
                b.push_back(c.instrument);
            }
            if (c.volume >= 0)
                b.push_back(u8(c.volume));
            if (c.command >= 0) {
                b.push_back(u8(c.command));
                b.push_back(c.parameter);
            }
        }
        b.push_back(0);
    }
    return b;
}

struct S3mInstrument {
    u8 type = 1;
    std::string fileName = "smp.raw";
    std::string name = "instrument";
    std::vector<i16> data;  // stored as 8-bit (high byte) unless wide
    bool wide = false;
    bool loop = false;
    u32 loopStart = 0;
    u32 loopEnd = 0;
    u32 rate = 8363;
    u8 volume = 64;
};

struct S3mFile {
    std::string title = "s3m song";
    u8 channelSettings[32];
    std::vector<u8> orders = {0};
    std::vector<Bytes> patterns;  // packed bodies
    std::vector<S3mInstrument> instruments;
    u16 flags = 0;
    u16 version = 0x1320;
    u16 sampleFormat = 2;  // unsigned
    u8 globalVolume = 64, speed = 6, tempo = 125;
    bool withPanning = false;
    u8 panning[32] = {};

    S3mFile() {
        for (int c = 0; c < 32; ++c)
            channelSettings[c] = c < 4 ? u8(c < 2 ? c : 8 + c) : 255;
    }

    // Header positions are not known until the parts before them are written, so the pointer
    // tables are reserved first and filled in as the blocks are placed. Sample data comes last,
    // which requires a second pass over the instruments.
    Bytes Write() const {
        Bytes b(96, 0);
        PutText(b, 0, title, 28);
        b[28] = 0x1A;
        b[29] = 16;
        Put16le(b, 32, u32(orders.size()));
        Put16le(b, 34, u32(instruments.size()));
        Put16le(b, 36, u32(patterns.size()));
        Put16le(b, 38, flags);
        Put16le(b, 40, version);
        Put16le(b, 42, sampleFormat);
        PutText(b, 44, "SCRM", 4);
        b[48] = globalVolume;
        b[49] = speed;
        b[50] = tempo;
        // 252 announces the 32 panning bytes, which must then come directly after the pointer
        // tables.
        b[53] = withPanning ? 252 : 0;
        memcpy(b.data() + 64, channelSettings, 32);
        for (u8 o : orders)
            b.push_back(o);
        const size_t instrumentPointers = b.size();
        b.resize(b.size() + 2 * instruments.size() + 2 * patterns.size(), 0);
        const size_t patternPointers = instrumentPointers + 2 * instruments.size();
        if (withPanning)
            b.insert(b.end(), panning, panning + 32);
        std::vector<size_t> headerAt;
        for (size_t i = 0; i < instruments.size(); ++i) {
            Align16(b);
            Put16le(b, instrumentPointers + 2 * i, u32(b.size() / 16));
            headerAt.push_back(b.size());
            b.resize(b.size() + 80, 0);
        }
        for (size_t p = 0; p < patterns.size(); ++p) {
            Align16(b);
            Put16le(b, patternPointers + 2 * p, u32(b.size() / 16));
            // The stored length counts its own two bytes, hence the + 2.
            Append16le(b, u32(patterns[p].size() + 2));
            b.insert(b.end(), patterns[p].begin(), patterns[p].end());
        }
        for (size_t i = 0; i < instruments.size(); ++i) {
            const S3mInstrument& s = instruments[i];
            const size_t h = headerAt[i];
            b[h] = s.type;
            PutText(b, h + 1, s.fileName, 12);
            // Length and loop points are in frames for both sample widths, not in bytes.
            Put32le(b, h + 16, u32(s.data.size()));
            Put32le(b, h + 20, s.loopStart);
            Put32le(b, h + 24, s.loopEnd);
            b[h + 28] = s.volume;
            b[h + 31] = u8((s.loop ? 1 : 0) | (s.wide ? 4 : 0));
            Put32le(b, h + 32, s.rate);
            PutText(b, h + 48, s.name, 28);
            PutText(b, h + 76, "SCRS", 4);
            if (s.data.empty())
                continue;
            Align16(b);
            const u32 pointer = u32(b.size() / 16);
            // The data pointer has 24 bits in an unusual order: the top byte comes first, then the
            // low 16 bits in little-endian form.
            b[h + 13] = u8(pointer >> 16);
            Put16le(b, h + 14, pointer & 0xFFFF);
            const u16 flip = sampleFormat == 2 ? 0x8000 : 0;
            for (i16 v : s.data) {
                // Flipping the top bit turns signed into unsigned: 256 becomes 0x8100 and -256
                // becomes 0x7F00. Doing it before the high byte is taken lets 8-bit data use the
                // same step, giving 0x81 and 0x7F.
                const u16 x = u16(u16(v) ^ flip);
                if (s.wide)
                    Append16le(b, x);
                else
                    b.push_back(u8(x >> 8));
            }
        }
        return b;
    }
};

// ---- XM ----

struct XmCell {
    u8 note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
};

// Unpacked form (every cell as five bytes) of rows × channels cells.
inline Bytes PackXm(const std::vector<XmCell>& cells) {
    Bytes b;
    for (const XmCell& c : cells) {
        b.push_back(c.note);
        b.push_back(c.instrument);
        b.push_back(c.volume);
        b.push_back(c.effect);
        b.push_back(c.parameter);
    }
    return b;
}

struct XmPattern {
    u16 rows = 64;
    Bytes packed;
};

struct XmSample {
    std::string name = "xm sample";
    std::vector<i16> data;  // frames; 8-bit stores the high byte
    bool wide = false;
    u8 loopType = 0;  // 1 forward, 2 ping-pong
    u32 loopStart = 0, loopLength = 0;  // frames
    u8 volume = 64, panning = 128;
    i8 finetune = 0, relativeNote = 0;
    // These are bytes, not frames, so a 16-bit sample needs two per delta and wide must be set to
    // match.
    Bytes rawDeltas;  // when set, written as the data instead
};

struct XmEnvelope {
    std::vector<std::pair<u16, u16>> points;
    u8 sustain = 0, loopStart = 0, loopEnd = 0, flags = 0;
};

struct XmInstrument {
    std::string name = "xm instrument";
    std::vector<XmSample> samples;
    // Maps a key to an index into samples; the zeroes send all 96 keys to the first sample.
    u8 keyMap[96] = {};
    XmEnvelope volume, panning;
    u8 vibratoType = 0, sweep = 0, depth = 0, rate = 0;
    u16 fadeOut = 0;
};

struct XmFile {
    std::string name = "xm song";
    std::string tracker = "writer";
    u16 channels = 4;
    u16 flags = 1;
    u16 speed = 6, tempo = 125;
    u16 restart = 0;
    std::vector<u8> orders = {0};
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;

    Bytes Write() const {
        Bytes b(336, 0);
        PutText(b, 0, "Extended Module: ", 17);
        PutText(b, 17, name, 20);
        b[37] = 0x1A;
        PutText(b, 38, tracker, 20);
        Put16le(b, 58, 0x0104);
        // The header size is counted from this field's own offset: 60 + 276 = 336, where the
        // patterns begin.
        Put32le(b, 60, 276);
        Put16le(b, 64, u32(orders.size()));
        Put16le(b, 66, restart);
        Put16le(b, 68, channels);
        Put16le(b, 70, u32(patterns.size()));
        Put16le(b, 72, u32(instruments.size()));
        Put16le(b, 74, flags);
        Put16le(b, 76, speed);
        Put16le(b, 78, tempo);
        for (size_t i = 0; i < orders.size() && i < 256; ++i)
            b[80 + i] = orders[i];
        for (const XmPattern& p : patterns) {
            // Nine bytes: this length (4), the packing type (1), the rows (2) and the packed size
            // (2). An empty body stores size 0 and adds nothing.
            Append32le(b, 9);
            b.push_back(0);
            Append16le(b, p.rows);
            Append16le(b, u32(p.packed.size()));
            b.insert(b.end(), p.packed.begin(), p.packed.end());
        }
        for (const XmInstrument& ins : instruments) {
            const size_t h = b.size();
            const bool any = !ins.samples.empty();
            // Without samples the header ends after the sample count: 4 + 22 + 1 + 2 = 29 bytes.
            // The key map, envelopes and vibrato exist in the long form only.
            b.resize(h + (any ? 263 : 29), 0);
            Put32le(b, h, any ? 263 : 29);
            PutText(b, h + 4, ins.name, 22);
            Put16le(b, h + 27, u32(ins.samples.size()));
            if (!any)
                continue;
            Put32le(b, h + 29, 40);
            memcpy(b.data() + h + 33, ins.keyMap, 96);
            const XmEnvelope* env[2] = {&ins.volume, &ins.panning};
            for (int e = 0; e < 2; ++e) {
                // An envelope has room for 12 points of 4 bytes, or 48 bytes. Volume points start
                // at 129 and panning points at 177; a thirteenth would run into the next field.
                for (size_t i = 0; i < env[e]->points.size() && i < 12; ++i) {
                    Put16le(b, h + 129 + 48 * size_t(e) + 4 * i, env[e]->points[i].first);
                    Put16le(b, h + 129 + 48 * size_t(e) + 4 * i + 2, env[e]->points[i].second);
                }
                b[h + 225 + size_t(e)] = u8(env[e]->points.size());
                // Sustain, loop start and loop end form a group of three per envelope: 227 to 229
                // for volume, 230 to 232 for panning.
                b[h + 227 + 3 * size_t(e)] = env[e]->sustain;
                b[h + 228 + 3 * size_t(e)] = env[e]->loopStart;
                b[h + 229 + 3 * size_t(e)] = env[e]->loopEnd;
                b[h + 233 + size_t(e)] = env[e]->flags;
            }
            b[h + 235] = ins.vibratoType;
            b[h + 236] = ins.sweep;
            b[h + 237] = ins.depth;
            b[h + 238] = ins.rate;
            Put16le(b, h + 239, ins.fadeOut);
            // The sample headers of an instrument are stored together ahead of the data, so the
            // encoded data waits here until the last header is written.
            std::vector<Bytes> datas;
            for (const XmSample& s : ins.samples) {
                Bytes d = s.rawDeltas;
                if (d.empty()) {
                    i32 last = 0;
                    for (i16 v : s.data) {
                        if (s.wide) {
                            // Stores the difference to the previous frame, modulo 65536. Going
                            // from 30000 to -30000 is -60000, stored as 5536, and adding that with
                            // 16-bit wrap gives -30000 again.
                            Append16le(d, u32(u16(v - last)));
                            last = v;
                        } else {
                            const i8 hi = i8(v >> 8);
                            // The difference is taken between high bytes, so rounding does not
                            // build up: frames 0, 256 and 512 become 0, 1 and 1.
                            d.push_back(u8(hi - i8(last)));
                            last = hi;
                        }
                    }
                }
                const u32 unit = s.wide ? 2 : 1;
                const size_t sh = b.size();
                b.resize(sh + 40, 0);
                Put32le(b, sh, u32(d.size()));
                // XM counts loops in bytes, so 16-bit samples double the frame numbers: a loop of
                // 3 frames is stored as 6.
                Put32le(b, sh + 4, s.loopStart * unit);
                Put32le(b, sh + 8, s.loopLength * unit);
                b[sh + 12] = s.volume;
                b[sh + 13] = u8(s.finetune);
                b[sh + 14] = u8(s.loopType | (s.wide ? 16 : 0));
                b[sh + 15] = s.panning;
                b[sh + 16] = u8(s.relativeNote);
                PutText(b, sh + 18, s.name, 22);
                datas.push_back(d);
            }
            for (const Bytes& d : datas)
                b.insert(b.end(), d.begin(), d.end());
        }
        return b;
    }
};

}  // namespace ModuleWriter
