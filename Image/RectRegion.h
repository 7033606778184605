#pragma once

#include "Core/Array.h"
#include "Core/IdAllocator.h"
#include "Core/Types.h"
#include "Image/Rect.h"

// A set of integer pixels kept as non-overlapping rectangles in horizontal bands: union,
// subtraction, intersection and symmetric difference with rectangles and regions, point
// and rectangle queries, equality, translation and iteration (band by band, top to bottom,
// left to right).
//
// Representation: rectangles live in slots (numbers from an IdAllocator; a free slot holds
// the all-zero rectangle). The bands are contiguous from bounds.y to bounds.y + bounds.h;
// every rectangle of a band has the band's rows, and a band's rectangles are disjoint, do
// not touch and are sorted by x. A band may be empty where it fills a gap. After every
// change the region is normalised: no empty band first or last, no two adjacent bands with
// the same spans. Empty rectangles are ignored by every operation. Not thread-safe.
struct RectRegionBand {
    i32 y = 0;
    i32 h = 0;
    StackArray<i32, 8> slots;
};

class RectRegion;

class RectRegionIterator {
public:
    RectRegionIterator() = default;
    RectRegionIterator(const RectRegion* region, i32 band, i32 index) : m_region(region), m_band(band), m_index(index) {}

    const Rect& operator*() const;
    const Rect* operator->() const { return &**this; }
    RectRegionIterator& operator++();
    bool operator==(const RectRegionIterator& o) const { return m_band == o.m_band && m_index == o.m_index; }
    bool operator!=(const RectRegionIterator& o) const { return !(*this == o); }

private:
    friend class RectRegion;
    // The first rectangle at or after (band, index), skipping empty bands; the end past them.
    void Settle();

    const RectRegion* m_region = nullptr;
    i32 m_band = -1;
    i32 m_index = -1;
};

class RectRegion {
public:
    RectRegion() = default;
    explicit RectRegion(const Rect& r) { AddRect(r); }

    // Storage kept; ids start again at 0.
    void Clear();
    void ClearAndRelease();
    void Swap(RectRegion& other);

    bool IsEmpty() const { return m_liveCount == 0; }
    const Rect& Bounds() const { return m_bounds; }
    i32 Count() const { return m_liveCount; }
    i32 BandCount() const { return m_bands.Count(); }
    const RectRegionBand& Band(i32 i) const { return m_bands[i]; }
    i32 SlotCount() const { return m_rects.Count(); }

    void AddRect(const Rect& r);
    void SubtractRect(const Rect& r);
    void AddRegion(const RectRegion& o);
    void SubtractRegion(const RectRegion& o);
    // This becomes this ∩ o.
    void IntersectRegion(const RectRegion& o);
    void IntersectRect(const Rect& r);
    void XorRegion(const RectRegion& o);
    void XorRect(const Rect& r);
    // This becomes o minus this.
    void ReverseSubtractRegion(const RectRegion& o);
    void ReverseSubtractRect(const Rect& r);

    bool ContainsPoint(i32 x, i32 y) const;
    bool ContainsRect(const Rect& r) const;
    bool IntersectsRect(const Rect& r) const;
    bool IntersectsRegion(const RectRegion& o) const;
    bool Equals(const RectRegion& o) const;
    bool NotEquals(const RectRegion& o) const { return !Equals(o); }

    void Translate(i32 dx, i32 dy);
    // The occupied slots' rectangles in slot order.
    void GetRects(Array<Rect>& out) const;
    void RecomputeBounds();
    // Renumbers the occupied slots densely in band order.
    void Compact();

    RectRegionIterator Begin() const;
    RectRegionIterator End() const { return RectRegionIterator(this, -1, -1); }

private:
    friend class RectRegionIterator;

    i32 NewSlot(const Rect& r);
    void FreeSlot(i32 slot);
    // The band holding row y, the last band starting at or above y; -1 above all bands.
    i32 FindBand(i32 y) const;
    // Cuts the band holding row y in two at y when y lies strictly inside it.
    void SplitAt(i32 y);
    void InsertBand(i32 at, i32 y, i32 h);
    void RemoveBand(i32 at);
    void AddSpan(RectRegionBand& band, i32 x0, i32 x1);
    void SubtractSpan(RectRegionBand& band, const Rect& r);
    void Normalise();
    bool SameSpans(const RectRegionBand& a, const RectRegionBand& b) const;

    Rect m_bounds = {0, 0, 0, 0};
    Array<Rect> m_rects;
    Array<RectRegionBand> m_bands;
    IdAllocator m_ids;
    i32 m_liveCount = 0;
};
