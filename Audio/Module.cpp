/*
 * Holds a tracker song in memory and works out which separately playable songs its order list
 * contains. Loaders fill it through the Add methods, whose returned indices let other records
 * refer to the entry. Playback order is resolved in two steps: an order number leads to a pattern,
 * then the effects in that pattern's rows decide which order and row come next. The subsong search
 * follows these same steps from each order not yet reached, so a change to jump handling affects
 * it too.
 */
#include "Audio/Module.h"

#include <string.h>

void ModulePattern::Init(i32 rowCount, i32 channelCount) {
    rows = rowCount;
    channels = channelCount;
    cells.Clear();
    cells.Resize(rowCount * channelCount);
    for (ModuleCell& c : cells)
        c = ModuleCell();
}

bool ModulePattern::IsEmpty() const {
    for (const ModuleCell& c : cells)
        if (!c.IsEmpty())
            return false;
    return true;
}

// Any effect 15 in the first row counts, whatever its parameter; a pattern without rows has none.
bool ModulePattern::FirstRowSetsSpeed() const {
    if (rows < 1)
        return false;
    const ModuleCell* row = Row(0);
    for (i32 c = 0; c < channels; ++c)
        if (row[c].effect == 15)
            return true;
    return false;
}

i32 ModuleEnvelope::Evaluate(u32 tick) const {
    const i32 n = points.Count();
    if (n == 0)
        return 0;
    // Past this test there are at least two points and the tick lies between the first and the
    // last, so points[lo + 1] below exists.
    if (tick < points[0].tick || tick >= points[n - 1].tick)
        return points[n - 1].value;
    // Last point at or before the tick.
    i32 lo = 0, hi = n - 1;
    // Keeps points[lo].tick <= tick < points[hi].tick, which needs the points sorted by tick, and
    // ends with hi right after lo.
    while (hi - lo > 1) {
        const i32 mid = (lo + hi) / 2;
        if (points[mid].tick <= tick)
            lo = mid;
        else
            hi = mid;
    }
    const Point& a = points[lo];
    const Point& b = points[lo + 1];
    if (tick == a.tick || b.tick == a.tick)
        return a.value;
    // The slope position is a 16-bit fraction: between (10, 0) and (20, 256), tick 15 gives 32768
    // and so the value 128.
    const i64 step = i64(tick - a.tick) * 65536 / i64(b.tick - a.tick);
    return i32(a.value + step * (b.value - a.value) / 65536);
}

// Run it once, after the points are filled in: values are multiplied by 4 in place, so a second
// call would turn an original 16, by then 64, into 256.
void ModuleEnvelope::Finish() {
    const i32 n = points.Count();
    if (n == 0) {
        flags = 0;
        sustain = loopStart = loopEnd = 0;
        return;
    }
    // An index that names no point switches its feature off, so that flags still set can be
    // trusted to have valid indices.
    if (sustain >= n)
        flags &= u8(~kSustain);
    if (loopStart > loopEnd || loopEnd >= n)
        flags &= u8(~kLoop);
    // Without a loop the range covers the whole envelope, from the first point to the last.
    if (!(flags & kLoop)) {
        loopStart = 0;
        loopEnd = u16(n - 1);
    }
    for (Point& p : points) {
        const i32 v = i32(p.value) * 4;
        p.value = i16(v < 0 ? 0 : v > 256 ? 256 : v);
    }
}

void Module::Clear() {
    kind = kEmpty;
    playMode = 1;
    amigaPeriods = 0;
    initialSpeed = 6;
    initialTempo = 125;
    initialGlobalVolume = 255;
    memset(reserved, 0, sizeof reserved);
    name = String();
    trackerName = String();
    channelCount = 0;
    // Negative means no blank pattern, which OrderPattern tests before using it as an index.
    blankPattern = -1;
    initialPanning.Destroy();
    initialInstrument.Destroy();
    orders.Destroy();
    patterns.Destroy();
    instruments.Destroy();
    slots.Destroy();
    subsongs.Destroy();
    songLength = 0;
    restartPosition = 0;
    fastVolumeSlides = 0;
}

i32 Module::AddSampleSlot(const ModuleSampleSlot& slot) {
    slots.PushBack(slot);
    return slots.Count() - 1;
}

i32 Module::AddInstrument(const ModuleInstrument& instrument) {
    instruments.PushBack(instrument);
    return instruments.Count() - 1;
}

i32 Module::AddPattern(const ModulePattern& pattern) {
    patterns.PushBack(pattern);
    return patterns.Count() - 1;
}

// Only kS3m songs have markers; in other kinds the same values are ordinary pattern numbers.
bool Module::IsOrderMarker(u32 order) const {
    if (kind != kS3m || order >= u32(orders.Count()))
        return false;
    return orders[i32(order)] == kOrderSkip || orders[i32(order)] == kOrderEnd;
}

const ModulePattern* Module::OrderPattern(u32 order) const {
    if (order >= u32(orders.Count()) || IsOrderMarker(order))
        return nullptr;
    const u32 p = orders[i32(order)];
    if (p < u32(patterns.Count()))
        return &patterns[i32(p)];
    // A pattern number beyond the list falls back to the blank pattern, so the order still plays
    // if one is set.
    if (blankPattern >= 0 && blankPattern < patterns.Count())
        return &patterns[blankPattern];
    return nullptr;
}

// The first row from row onward holding effect 11 or 13 decides; with none, the target stays at
// the next order, row 0. The row is read to its last channel, so an 11 giving the order and a 13
// giving the row combine, and a later channel overrides an earlier one. Row numbers are read as
// decimal digits: parameter 0x12 means row 12.
void Module::FindJumpTarget(u32 order, i32 row, u32* nextOrder, i32* nextRow) const {
    *nextOrder = order + 1;
    *nextRow = 0;
    const ModulePattern* p = OrderPattern(order);
    if (!p)
        return;
    for (i32 r = row < 0 ? 0 : row; r < p->rows; ++r) {
        const ModuleCell* cells = p->Row(r);
        bool found = false;
        for (i32 c = 0; c < p->channels; ++c) {
            if (cells[c].effect == 11) {
                *nextOrder = cells[c].parameter;
                found = true;
            } else if (cells[c].effect == 13) {
                *nextRow = (cells[c].parameter >> 4) * 10 + (cells[c].parameter & 15);
                found = true;
            }
        }
        if (found)
            return;
    }
}

namespace {

// Per pattern: for each row, the first row at or after it that holds a jump or a break
// (rows when none), so that a walk finds any entry row's target without rescanning.
struct JumpRows {
    Array<i32> offset;  // per pattern, into rows
    Array<i32> rows;
};

void BuildJumpRows(const Module& m, JumpRows& j) {
    j.offset.Resize(m.patterns.Count());
    j.rows.Clear();
    for (i32 i = 0; i < m.patterns.Count(); ++i) {
        const ModulePattern& p = m.patterns[i];
        j.offset[i] = j.rows.Count();
        j.rows.Resize(j.rows.Count() + p.rows);
        i32 next = p.rows;
        // Going backwards carries the nearest jump up to earlier rows: four rows with a jump in
        // row 2 store 2, 2, 2, 4.
        for (i32 r = p.rows - 1; r >= 0; --r) {
            const ModuleCell* cells = p.Row(r);
            for (i32 c = 0; c < p.channels; ++c)
                if (cells[c].effect == 11 || cells[c].effect == 13)
                    next = r;
            j.rows[j.offset[i] + r] = next;
        }
    }
}

// One walk over the song from an order; marks every order it enters. Returns the first
// pattern entered (null when none).
const ModulePattern* Walk(const Module& m, u32 start, u32 end, Array<u8>& marks, const Array<u8>& emptyPattern,
                          const JumpRows& jumps) {
    const ModulePattern* first = nullptr;
    u32 order = start;
    i32 row = 0;
    // Each pass marks a new order, so songs that jump back on themselves still end. The caller
    // supplies cleared marks, at least end of them.
    while (order < end && !marks[i32(order)]) {
        marks[i32(order)] = 1;
        // An end marker stops the walk, while a skip marker yields no pattern and simply moves on
        // to the next order.
        if (m.kind == Module::kS3m && m.orders[i32(order)] == Module::kOrderEnd)
            break;
        const ModulePattern* p = m.OrderPattern(order);
        if (!p) {
            ++order;
            row = 0;
            continue;
        }
        if (!first)
            first = p;
        const i32 index = i32(p - m.patterns.Data());
        // An empty pattern holds no jumps, so the next order follows directly. This also keeps
        // patterns without rows away from the row table, where they have no entry.
        if (emptyPattern[index]) {
            ++order;
            row = 0;
            continue;
        }
        // A break may name a row this pattern does not have; it is then entered at row 0.
        if (row >= p->rows)
            row = 0;
        const i32 at = jumps.rows[jumps.offset[index] + row];
        u32 next;
        i32 nextRow;
        // Passing p->rows when no jump lies ahead makes the scan find nothing and return the
        // default target.
        m.FindJumpTarget(order, at < p->rows ? at : p->rows, &next, &nextRow);
        order = next;
        row = nextRow;
    }
    return first;
}

}  // namespace

// The song from order 0 is always the first subsong. Each order no accepted walk has reached is
// then tried as a start: if order 2 of 0 to 5 jumps back to 0, order 3 is the next candidate.
void Module::FindSubsongs() {
    subsongs.Clear();
    const u32 end = songLength < u32(orders.Count()) ? songLength : u32(orders.Count());
    Array<u8> emptyPattern;
    emptyPattern.Resize(patterns.Count());
    for (i32 i = 0; i < patterns.Count(); ++i)
        emptyPattern[i] = patterns[i].IsEmpty() ? 1 : 0;
    JumpRows jumps;
    BuildJumpRows(*this, jumps);
    Array<u8> global, local;
    // The extra entry keeps the arrays non-empty even when the song has no orders.
    global.Resize(i32(end) + 1);
    local.Resize(i32(end) + 1);
    memset(global.Data(), 0, u64(global.Count()));
    Walk(*this, 0, end, global, emptyPattern, jumps);
    subsongs.PushBack(ModuleSubsong{0, 0});
    for (u32 start = 1; start < end; ++start) {
        if (global[i32(start)])
            continue;
        // Marks go to a separate array and are merged only if the start is accepted, so a rejected
        // one does not hide its orders from later candidates.
        memset(local.Data(), 0, u64(local.Count()));
        const ModulePattern* first = Walk(*this, start, end, local, emptyPattern, jumps);
        if (!first || first->IsEmpty())
            continue;
        subsongs.PushBack(ModuleSubsong{u32(subsongs.Count()), start});
        for (u32 i = 0; i < end; ++i)
            global[i32(i)] |= local[i32(i)];
    }
}
