/*
 * Stores a pixel set as rectangles grouped in horizontal bands and edits it one rectangle at a
 * time. AddRect and SubtractRect first split bands at the rectangle's top and bottom, so that a
 * band lies wholly inside or outside its rows, then edit the spans of the inner bands, and finally
 * call Normalise and bring the bounds up to date. The region operations are built from those two.
 * Bands refer to rectangles by slot number, so the rectangle storage can grow without the bands
 * having to change.
 */
#include "Image/RectRegion.h"

#include <utility>

namespace {

constexpr Rect kNoRect = {0, 0, 0, 0};
// Free slots tolerated beyond the live ones before the storage is compacted.
constexpr i32 kSlackSlots = 64;

i32 Min(i32 a, i32 b) { return a < b ? a : b; }
i32 Max(i32 a, i32 b) { return a > b ? a : b; }

void SwapBands(RectRegionBand& a, RectRegionBand& b) {
    std::swap(a.y, b.y);
    std::swap(a.h, b.h);
    StackArray<i32, 8> t = a.slots;
    a.slots = b.slots;
    b.slots = t;
}

}  // namespace

// ---- Iteration ----

const Rect& RectRegionIterator::operator*() const { return m_region->m_rects[m_region->m_bands[m_band].slots[m_index]]; }

RectRegionIterator& RectRegionIterator::operator++() {
    ++m_index;
    Settle();
    return *this;
}

// The end is stored as (-1, -1), the pair End() builds, so a loop that runs past the last band
// compares equal to it. Incrementing an end iterator leaves it at the end.
void RectRegionIterator::Settle() {
    const i32 bands = m_region->m_bands.Count();
    while (m_band >= 0 && m_band < bands && m_index >= m_region->m_bands[m_band].slots.Count()) {
        ++m_band;
        m_index = 0;
    }
    if (m_band < 0 || m_band >= bands) {
        m_band = -1;
        m_index = -1;
    }
}

RectRegionIterator RectRegion::Begin() const {
    if (m_bands.Count() == 0)
        return End();
    RectRegionIterator it(this, 0, 0);
    it.Settle();
    return it;
}

// ---- Storage ----

void RectRegion::Clear() {
    m_bounds = kNoRect;
    m_rects.Resize(0);
    m_bands.Resize(0);
    m_ids.Reset(0);
    m_liveCount = 0;
}

void RectRegion::ClearAndRelease() {
    m_bounds = kNoRect;
    m_rects.Clear();
    m_bands.Clear();
    m_ids.ResetAndRelease(0);
    m_liveCount = 0;
}

void RectRegion::Swap(RectRegion& other) {
    std::swap(m_bounds, other.m_bounds);
    Array<Rect> rects = static_cast<Array<Rect>&&>(m_rects);
    m_rects = static_cast<Array<Rect>&&>(other.m_rects);
    other.m_rects = static_cast<Array<Rect>&&>(rects);
    Array<RectRegionBand> bands = static_cast<Array<RectRegionBand>&&>(m_bands);
    m_bands = static_cast<Array<RectRegionBand>&&>(other.m_bands);
    other.m_bands = static_cast<Array<RectRegionBand>&&>(bands);
    m_ids.Swap(other.m_ids);
    std::swap(m_liveCount, other.m_liveCount);
}

// Normalise trims free slots off the end of m_rects, so an id handed out later can lie beyond the
// array; the gap is filled with empty rectangles. Growing may move the storage, so references into
// m_rects do not survive this call.
i32 RectRegion::NewSlot(const Rect& r) {
    i32 slot = m_ids.Alloc();
    while (m_rects.Count() <= slot)
        m_rects.PushBack(kNoRect);
    m_rects[slot] = r;
    ++m_liveCount;
    return slot;
}

// The slot's rectangle must be emptied, because scans over m_rects tell free slots by IsEmpty.
void RectRegion::FreeSlot(i32 slot) {
    m_rects[slot] = kNoRect;
    m_ids.Free(slot);
    --m_liveCount;
}

// The new band is appended and swapped up to its place, which keeps the order of the rest. m_bands
// may move, so references to bands have to be taken afterwards.
void RectRegion::InsertBand(i32 at, i32 y, i32 h) {
    m_bands.PushBack(RectRegionBand());
    for (i32 k = m_bands.Count() - 1; k > at; --k)
        SwapBands(m_bands[k], m_bands[k - 1]);
    m_bands[at].y = y;
    m_bands[at].h = h;
    m_bands[at].slots.Resize(0);
}

// Drops the band without freeing its slots; callers pass a band that is empty or whose slots they
// have already freed.
void RectRegion::RemoveBand(i32 at) {
    for (i32 k = at; k + 1 < m_bands.Count(); ++k)
        SwapBands(m_bands[k], m_bands[k + 1]);
    m_bands.Resize(m_bands.Count() - 1);
}

// With bands starting at 0, 10 and 20, rows 10 and 15 both give band 1 and row -5 gives -1. A row
// past the last band still gives the last one, so callers must check its extent themselves.
i32 RectRegion::FindBand(i32 y) const {
    i32 lo = 0, hi = m_bands.Count();
    while (lo < hi) {  // the first band whose y is not below the row
        i32 mid = lo + (hi - lo) / 2;
        if (m_bands[mid].y < y)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < m_bands.Count() && m_bands[lo].y == y)
        return lo;
    return lo - 1;
}

void RectRegion::SplitAt(i32 y) {
    i32 i = FindBand(y);
    if (i < 0 || y <= m_bands[i].y || y >= m_bands[i].y + m_bands[i].h)
        return;
    const i32 top = m_bands[i].y, bottom = top + m_bands[i].h;
    InsertBand(i + 1, y, bottom - y);
    RectRegionBand& upper = m_bands[i];
    upper.h = y - top;
    for (i32 k = 0; k < upper.slots.Count(); ++k) {
        Rect& r = m_rects[upper.slots[k]];
        Rect lower;
        // The upper part stays in its slot and the lower part goes to a new one. r must not be
        // used after NewSlot, which may move the array.
        r.SplitY(y, &lower);
        i32 slot = NewSlot(lower);
        m_bands[i + 1].slots.PushBack(slot);
    }
}

// ---- Spans within one band ----

void RectRegion::AddSpan(RectRegionBand& band, i32 x0, i32 x1) {
    // Spans that overlap or touch the new one join it.
    i32 keep = 0;
    // One pass is enough: the spans are sorted with gaps between them, so widening to a joined
    // span's edges cannot reach one already passed over. Adding 2 to 4 to the spans 0 to 2 and 4
    // to 6 gives a single span 0 to 6.
    for (i32 k = 0; k < band.slots.Count(); ++k) {
        const Rect& r = m_rects[band.slots[k]];
        if (r.x <= x1 && r.Right() >= x0) {
            x0 = Min(x0, r.x);
            x1 = Max(x1, r.Right());
            FreeSlot(band.slots[k]);
        } else {
            band.slots[keep++] = band.slots[k];
        }
    }
    band.slots.Resize(keep);
    i32 slot = NewSlot(Rect{x0, band.y, x1 - x0, band.h});
    band.slots.PushBack(slot);
    for (i32 k = band.slots.Count() - 1; k > 0 && m_rects[band.slots[k - 1]].x > x0; --k)
        std::swap(band.slots[k], band.slots[k - 1]);
}

void RectRegion::SubtractSpan(RectRegionBand& band, const Rect& cut) {
    StackArray<i32, 8> kept;
    for (i32 k = 0; k < band.slots.Count(); ++k) {
        const i32 slot = band.slots[k];
        // A copy, because FreeSlot clears the stored rectangle before it is cut.
        const Rect r = m_rects[slot];
        if (!r.Intersects(cut)) {
            kept.PushBack(slot);
            continue;
        }
        FreeSlot(slot);
        Rect pieces[4];
        // Left comes before right in Subtract's output, so the kept spans stay sorted: 0 to 10
        // minus 3 to 5 leaves 0 to 3, then 5 to 10.
        i32 n = r.Subtract(cut, pieces);
        // The cut spans the band's rows, so only the left and right pieces remain.
        for (i32 p = 0; p < n; ++p)
            if (!pieces[p].IsEmpty())
                kept.PushBack(NewSlot(pieces[p]));
    }
    band.slots = kept;
}

bool RectRegion::SameSpans(const RectRegionBand& a, const RectRegionBand& b) const {
    if (a.slots.Count() != b.slots.Count())
        return false;
    for (i32 k = 0; k < a.slots.Count(); ++k) {
        const Rect &ra = m_rects[a.slots[k]], &rb = m_rects[b.slots[k]];
        if (ra.x != rb.x || ra.w != rb.w)
            return false;
    }
    return true;
}

void RectRegion::Normalise() {
    while (m_bands.Count() > 0 && m_bands[m_bands.Count() - 1].slots.Count() == 0)
        m_bands.Resize(m_bands.Count() - 1);
    i32 leading = 0;
    while (leading < m_bands.Count() && m_bands[leading].slots.Count() == 0)
        ++leading;
    for (i32 i = 0; i < leading; ++i)
        RemoveBand(0);
    // The index stays put after a merge, so the grown band is compared with the next one too. Two
    // neighbouring empty bands also count as equal and join.
    for (i32 i = 1; i < m_bands.Count();) {
        RectRegionBand &above = m_bands[i - 1], &below = m_bands[i];
        if (above.y + above.h == below.y && SameSpans(above, below)) {
            for (i32 k = 0; k < above.slots.Count(); ++k) {
                m_rects[above.slots[k]].Merge(m_rects[below.slots[k]]);
                FreeSlot(below.slots[k]);
            }
            above.h += below.h;
            RemoveBand(i);
        } else {
            ++i;
        }
    }
    if (m_liveCount == 0) {
        Clear();
        return;
    }
    i32 n = m_rects.Count();
    while (n > 0 && m_rects[n - 1].IsEmpty())
        --n;
    m_rects.Resize(n);
    // With 10 live rectangles, storage is renumbered once it exceeds 74 slots.
    if (m_rects.Count() > m_liveCount + kSlackSlots)
        Compact();
}

void RectRegion::Compact() {
    if (m_rects.Count() == m_liveCount && m_ids.Next() == m_liveCount)
        return;
    Array<Rect> dense;
    dense.Reserve(m_liveCount);
    for (RectRegionBand& band : m_bands)
        for (i32 k = 0; k < band.slots.Count(); ++k) {
            dense.PushBack(m_rects[band.slots[k]]);
            // Bands are renumbered together with the storage; a slot number kept elsewhere goes
            // stale.
            band.slots[k] = dense.Count() - 1;
        }
    m_rects = static_cast<Array<Rect>&&>(dense);
    m_ids.Reset(m_rects.Count());
}

// Bounds can shrink after a subtraction, so they are rebuilt from nothing; Union skips the free
// slots.
void RectRegion::RecomputeBounds() {
    m_bounds = kNoRect;
    for (const Rect& r : m_rects)
        m_bounds.Union(r);
}

// ---- Changes ----

void RectRegion::AddRect(const Rect& r) {
    if (r.IsEmpty())
        return;
    if (m_bands.Count() == 0) {
        Clear();
        InsertBand(0, r.y, r.h);
        m_bands[0].slots.PushBack(NewSlot(r));
        m_bounds = r;
        return;
    }
    SplitAt(r.y);
    SplitAt(r.Bottom());
    const i32 top = m_bands[0].y;
    const i32 bottom = m_bands[m_bands.Count() - 1].y + m_bands[m_bands.Count() - 1].h;
    for (i32 i = FindBand(Max(r.y, top)); i >= 0 && i < m_bands.Count() && m_bands[i].y < r.Bottom(); ++i)
        if (m_bands[i].y >= r.y)
            AddSpan(m_bands[i], r.x, r.Right());
    if (r.y < top) {
        // With the old top at 10, rows 2 to 6 need an empty band for 6 to 10 first, then their own
        // band above it; rows 2 to 15 stop at 10 here and need no filler.
        const i32 end = Min(r.Bottom(), top);
        if (end < top)
            InsertBand(0, end, top - end);
        InsertBand(0, r.y, end - r.y);
        m_bands[0].slots.PushBack(NewSlot(Rect{r.x, r.y, r.w, end - r.y}));
    }
    if (r.Bottom() > bottom) {
        const i32 start = Max(r.y, bottom);
        if (start > bottom)
            InsertBand(m_bands.Count(), bottom, start - bottom);
        const i32 at = m_bands.Count();
        InsertBand(at, start, r.Bottom() - start);
        m_bands[at].slots.PushBack(NewSlot(Rect{r.x, start, r.w, r.Bottom() - start}));
    }
    Normalise();
    m_bounds.Union(r);
}

void RectRegion::SubtractRect(const Rect& r) {
    if (IsEmpty() || r.IsEmpty() || !r.Intersects(m_bounds))
        return;
    if (r.ContainsRect(m_bounds)) {
        Clear();
        return;
    }
    SplitAt(r.y);
    SplitAt(r.Bottom());
    // The clamp covers a rectangle that starts above the first band, where FindBand gives -1.
    for (i32 i = Max(FindBand(r.y), 0); i < m_bands.Count() && m_bands[i].y < r.Bottom(); ++i)
        if (m_bands[i].y >= r.y)
            SubtractSpan(m_bands[i], r);
    Normalise();
    RecomputeBounds();
}

void RectRegion::AddRegion(const RectRegion& o) {
    // Adding a region to itself changes nothing, and the loop would be walking the array that
    // AddRect rewrites.
    if (&o == this)
        return;
    for (const Rect& r : o.m_rects)
        if (!r.IsEmpty())
            AddRect(r);
}

void RectRegion::SubtractRegion(const RectRegion& o) {
    if (&o == this) {
        Clear();
        return;
    }
    for (const Rect& r : o.m_rects)
        if (!r.IsEmpty())
            SubtractRect(r);
}

void RectRegion::IntersectRegion(const RectRegion& o) {
    if (&o == this)
        return;
    if (IsEmpty() || o.IsEmpty() || !m_bounds.Intersects(o.m_bounds)) {
        Clear();
        return;
    }
    // Whatever part of the bounds o does not cover is cut away. With this spanning columns 0 to 10
    // and o 5 to 20, outside is 0 to 5, and 5 to 10 remains.
    RectRegion outside(m_bounds);
    outside.SubtractRegion(o);
    SubtractRegion(outside);
}

void RectRegion::IntersectRect(const Rect& r) { IntersectRegion(RectRegion(r)); }

void RectRegion::XorRegion(const RectRegion& o) {
    if (&o == this) {
        Clear();
        return;
    }
    if (o.IsEmpty())
        return;
    if (IsEmpty()) {
        AddRegion(o);
        return;
    }
    // The common part must be taken before o is added. Columns 0 to 10 and 5 to 15 share 5 to 10;
    // the union 0 to 15 minus that leaves 0 to 5 and 10 to 15.
    RectRegion both;
    both.AddRegion(*this);
    both.IntersectRegion(o);
    AddRegion(o);
    SubtractRegion(both);
}

void RectRegion::XorRect(const Rect& r) { XorRegion(RectRegion(r)); }

// o minus this in every case: an empty region leaves o whole, and so do disjoint bounds.
void RectRegion::ReverseSubtractRegion(const RectRegion& o) {
    if (&o == this || o.IsEmpty()) {
        Clear();
        return;
    }
    // Built aside, because this region is still needed as the part to cut out.
    RectRegion result;
    result.AddRegion(o);
    result.SubtractRegion(*this);
    Swap(result);
}

void RectRegion::ReverseSubtractRect(const Rect& r) { ReverseSubtractRegion(RectRegion(r)); }

// ---- Queries ----

bool RectRegion::ContainsPoint(i32 x, i32 y) const {
    if (IsEmpty() || !m_bounds.Contains(x, y))
        return false;
    i32 i = FindBand(y);
    if (i < 0)
        return false;
    for (i32 slot : m_bands[i].slots)
        if (m_rects[slot].Contains(x, y))
            return true;
    return false;
}

bool RectRegion::ContainsRect(const Rect& r) const {
    if (IsEmpty() || !m_bounds.ContainsRect(r))
        return false;
    // r may spread over several rectangles; these are disjoint, so no pixel counts twice and the
    // sum reaches r's area only when r is fully covered.
    i64 covered = 0;
    for (RectRegionIterator it = Begin(); it != End(); ++it) {
        if (it->ContainsRect(r))
            return true;
        Rect part = *it;
        part.Intersect(r);
        covered += part.GetArea();
    }
    return covered != 0 && covered == r.GetArea();
}

bool RectRegion::IntersectsRect(const Rect& r) const {
    if (r.IsEmpty() || IsEmpty() || !m_bounds.Intersects(r))
        return false;
    for (i32 i = Max(FindBand(r.y), 0); i < m_bands.Count() && m_bands[i].y < r.Bottom(); ++i)
        for (i32 slot : m_bands[i].slots)
            if (m_rects[slot].Intersects(r))
                return true;
    return false;
}

bool RectRegion::IntersectsRegion(const RectRegion& o) const {
    for (RectRegionIterator it = o.Begin(); it != o.End(); ++it)
        if (IntersectsRect(*it))
            return true;
    return false;
}

// Compares rectangles in iteration order and ignores slot numbers; the normalised form makes equal
// pixel sets yield the same sequence however they were built.
bool RectRegion::Equals(const RectRegion& o) const {
    if (IsEmpty() && o.IsEmpty())
        return true;
    if (m_liveCount != o.m_liveCount || !m_bounds.Equals(o.m_bounds))
        return false;
    for (RectRegionIterator a = Begin(), b = o.Begin(); a != End(); ++a, ++b)
        if (b == o.End() || !a->Equals(*b))
            return false;
    return true;
}

void RectRegion::Translate(i32 dx, i32 dy) {
    m_bounds.Translate(dx, dy);
    // Free slots stay all zero, because Rect::Translate leaves empty rectangles alone.
    for (Rect& r : m_rects)
        r.Translate(dx, dy);
    for (RectRegionBand& band : m_bands)
        band.y += dy;
}

void RectRegion::GetRects(Array<Rect>& out) const {
    out.Resize(0);
    // Equal counts mean there are no free slots, so the array can be copied whole.
    if (m_rects.Count() == m_liveCount) {
        out = m_rects;
        return;
    }
    for (const Rect& r : m_rects)
        if (!r.IsEmpty())
            out.PushBack(r);
}
