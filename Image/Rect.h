#pragma once

#include "Core/Types.h"

class Stream;

// Integer rectangle: cells x .. x+w-1 by y .. y+h-1; right = x+w and bottom = y+h are
// exclusive. A rectangle with w < 1 or h < 1 is empty: it never intersects, contains or
// is contained, and in-place operations leave it as each one states. {0, 0, 0, 0} is the
// canonical empty result of Intersect and Union. Fields are 32-bit and so is the
// arithmetic, except GetArea, which is 64-bit. Stream form: x, y, w, h as little-endian
// i32, no header.
struct Rect {
    i32 x = 0;
    i32 y = 0;
    i32 w = 0;
    i32 h = 0;

    bool IsEmpty() const { return w < 1 || h < 1; }
    i32 Right() const { return x + w; }
    i32 Bottom() const { return y + h; }

    // w*h, 0 when negative.
    i64 GetArea() const;
    // Touching edges do not intersect.
    bool Intersects(const Rect& b) const;
    // One edge of b lies on the opposite edge of this one; the other axis is not compared.
    bool Touches(const Rect& b) const;
    bool Contains(i32 px, i32 py) const;
    bool ContainsRect(const Rect& b) const;
    // In place; all zero when the two do not intersect.
    Rect& Intersect(const Rect& b);
    // In place: the bounding box; an empty b leaves this unchanged, an empty this becomes b.
    Rect& Union(const Rect& b);
    // True when the union of the two cell sets is itself a rectangle.
    bool CanMerge(const Rect& b) const;
    // Becomes that union when it is a rectangle; false (unchanged) when it is not, or
    // when b already lies inside this.
    bool Merge(const Rect& b);
    // Cuts at column cx: false (unchanged) unless x < cx <= right; this keeps the left
    // part and rest, when given, receives the right part.
    bool SplitX(i32 cx, Rect* rest);
    // The same on rows: this keeps the top part.
    bool SplitY(i32 cy, Rect* rest);
    bool Split(bool vertical, const i32& c, Rect* rest) { return vertical ? SplitY(c, rest) : SplitX(c, rest); }
    // The pieces of this not covered by b, in the order top, bottom, left, right (top and
    // bottom span the full width, left and right the middle band); returns 0..4.
    i32 Subtract(const Rect& b, Rect out[4]) const;
    // By y, then x, then h, then w.
    bool operator<(const Rect& b) const;
    // All four fields equal (empty rectangles with different fields differ).
    bool Equals(const Rect& b) const { return x == b.x && y == b.y && w == b.w && h == b.h; }
    bool operator==(const Rect& b) const { return Equals(b); }
    // Both leave an empty rectangle unchanged; Inflate grows by dx, dy on each side
    // (negative amounts shrink) without re-testing the result.
    void Translate(i32 dx, i32 dy);
    void Inflate(i32 dx, i32 dy);
    // Squared distance from a point to the nearest cell: 0 inside, at least 1 outside.
    // 32-bit squares, meant for points near the rectangle.
    i32 DistanceSquared(i32 px, i32 py) const;

    // True only when all four fields moved whole; both stop at the first failure (Read
    // leaves the fields already read changed).
    bool Write(Stream& s) const;
    bool Read(Stream& s);
};
