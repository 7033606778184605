/*
 * Turns raw bytes into a Module and aborts the process at the first broken bound. A refused load
 * must leave the module as kEmpty. After a good load the module's own counts are checked first,
 * then patterns, instruments and sample slots are compared against them, with CheckEnvelope run on
 * both envelopes of an instrument. The walk over the orders comes last.
 */
#pragma once

// The module loaders' fuzz targets share this: load the bytes as one kind, and when the
// load succeeds every bound the player relies on holds.

#include <stddef.h>
#include <stdint.h>

#include "Audio/Module.h"
#include "IO/MemoryStream.h"
#include "fuzz/FuzzCheck.h"

inline void CheckEnvelope(const ModuleEnvelope& e) {
    Check(e.points.Count() <= 12);
    if (e.points.Count() == 0)
        Check(e.flags == 0);
    if (e.flags & ModuleEnvelope::kSustain)
        Check(e.sustain < e.points.Count());
    if (e.flags & ModuleEnvelope::kLoop)
        Check(e.loopStart <= e.loopEnd && e.loopEnd < e.points.Count());
    for (i32 i = 0; i < e.points.Count(); ++i) {
        Check(e.points[i].value >= 0 && e.points[i].value <= 256);
        if (i)
            Check(e.points[i - 1].tick <= e.points[i].tick);
        // One tick after a point tries the stretch up to the next point and, for the last point,
        // the time past the envelope's end.
        const i32 v = e.Evaluate(e.points[i].tick + 1u);
        Check(v >= 0 && v <= 256);
    }
}

inline void LoadAndCheck(const uint8_t* data, size_t size, u32 kind) {
    if (size > (1u << 20))
        return;
    RefPtr<MemoryStream> stream(new MemoryStream(data, i32(size)));
    RefPtr<Module> m(new Module());
    if (!m->Load(stream.Get(), kind, 0)) {
        Check(m->kind == Module::kEmpty);
        return;
    }
    Check(m->kind == kind);
    Check(m->channelCount >= 1 && m->channelCount <= u32(Module::kMaxChannels));
    Check(m->initialPanning.Count() == i32(m->channelCount));
    Check(m->initialInstrument.Count() == i32(m->channelCount));
    Check(m->orders.Count() <= Module::kMaxOrders);
    Check(m->songLength <= u32(m->orders.Count()));
    // Zero is accepted on its own because with a songLength of 0 no position could be below it.
    Check(m->restartPosition == 0 || m->restartPosition < m->songLength);
    Check(m->patterns.Count() <= Module::kMaxPatterns + 1);
    Check(m->instruments.Count() <= Module::kMaxInstruments);
    Check(m->initialTempo >= 32 && m->initialSpeed >= 1);
    Check(m->blankPattern < m->patterns.Count());
    Check(m->subsongs.Count() >= 1 && m->subsongs[0].firstOrder == 0);
    for (const ModulePattern& p : m->patterns) {
        Check(p.rows >= 1 && p.rows <= Module::kMaxRows);
        Check(p.channels == i32(m->channelCount));
        Check(p.cells.Count() == p.rows * p.channels);
    }
    for (const ModuleInstrument& ins : m->instruments) {
        for (u16 s : ins.samples)
            Check(s < m->slots.Count());
        CheckEnvelope(ins.volumeEnvelope);
        CheckEnvelope(ins.panningEnvelope);
        Check(ins.vibratoDepth <= 15 && ins.vibratoRate <= 64 && ins.fadeOut <= 4095);
    }
    for (const ModuleSampleSlot& slot : m->slots) {
        if (!slot.sample)
            continue;
        const Sample& s = *slot.sample;
        Check(s.bits == 16 && s.channels == 1);
        // Data must reach one 16-bit frame past the end in use: a loopEnd of 100 needs (100 + 1) *
        // 2 = 202 bytes. The u64 keeps the sum from wrapping.
        Check(u64(s.data.Count()) >= (u64(s.loop ? s.loopEnd : s.length) + 1) * 2);
        if (s.loop)
            Check(s.loopStart < s.loopEnd && s.loopEnd <= s.length);
    }
    for (u32 o = 0; o < u32(m->orders.Count()); ++o) {
        u32 next;
        i32 row;
        m->FindJumpTarget(o, 0, &next, &row);
        // The largest row is 15 * 10 + 15 = 165.
        Check(row >= 0 && row <= 165);  // two "decimal" digits of up to 15 each
    }
}
