/*
 * Does arithmetic on integer rectangles with exclusive right and bottom edges: tests,
 * intersection, bounding boxes, merging, cutting, subtraction, point distance and stream transfer.
 * CanMerge and Merge share one area-based test, which builds on Intersect and the bounding-box
 * helper. Many operations settle emptiness first, because the edge comparisons after it are
 * meaningful for non-empty rectangles alone.
 */
#include "Image/Rect.h"

#include "IO/Stream.h"

namespace {
i32 Min(i32 a, i32 b) { return a < b ? a : b; }
i32 Max(i32 a, i32 b) { return a > b ? a : b; }

// The bounding box of two non-empty rectangles, with its area (0 when it degenerates).
Rect BoundingBox(const Rect& a, const Rect& b, i64* area) {
    i32 x = Min(a.x, b.x);
    i32 y = Min(a.y, b.y);
    Rect box{x, y, Max(a.Right(), b.Right()) - x, Max(a.Bottom(), b.Bottom()) - y};
    *area = box.IsEmpty() ? 0 : i64(box.w) * box.h;
    return box;
}

// Steps 2-4 of the merge test for two non-empty rectangles.
bool UnionIsRectangle(const Rect& a, const Rect& b, Rect* box) {
    // A cheap filter that compares one axis at a time, so {0, 0, 2, 2} and {2, 5, 2, 2} pass as
    // sharing an edge; the area test below then rejects them, 28 against 4 + 4.
    bool edge = b.x == a.Right() || b.y == a.Bottom() || a.x == b.Right() || a.y == b.Bottom();
    bool overlap = a.Intersects(b);
    if (!edge && !overlap)
        return false;
    i64 common = 0;
    if (overlap) {
        Rect i = a;
        i.Intersect(b);
        common = i.GetArea();
    }
    i64 boxArea;
    *box = BoundingBox(a, b, &boxArea);
    // The box holds both rectangles, so it equals their union exactly when the areas match. {0, 0,
    // 2, 4} and {1, 0, 3, 4} share 4 cells: 8 + 12 - 4 = 16 = 4 * 4.
    return boxArea == a.GetArea() + b.GetArea() - common;
}
}  // namespace

i64 Rect::GetArea() const {
    i64 area = i64(w) * h;
    return area < 0 ? 0 : area;
}

bool Rect::Intersects(const Rect& b) const {
    // A zero-width rectangle strictly inside another would pass the comparisons below, so
    // emptiness needs its own test.
    if (IsEmpty() || b.IsEmpty())
        return false;
    return x < b.Right() && b.x < Right() && y < b.Bottom() && b.y < Bottom();
}

bool Rect::Touches(const Rect& b) const {
    if (IsEmpty() || b.IsEmpty())
        return false;
    return b.x == Right() || y == b.Bottom() || x == b.Right() || b.y == Bottom();
}

bool Rect::Contains(i32 px, i32 py) const {
    return !IsEmpty() && x <= px && px < Right() && y <= py && py < Bottom();
}

bool Rect::ContainsRect(const Rect& b) const {
    if (IsEmpty() || b.IsEmpty())
        return false;
    return b.x >= x && b.y >= y && b.Right() <= Right() && b.Bottom() <= Bottom();
}

Rect& Rect::Intersect(const Rect& b) {
    if (!Intersects(b)) {
        *this = Rect{};
        return *this;
    }
    // The new edges are held in locals because Right and Bottom read the fields being replaced.
    i32 nx = Max(x, b.x);
    i32 ny = Max(y, b.y);
    i32 nr = Min(Right(), b.Right());
    i32 nb = Min(Bottom(), b.Bottom());
    *this = Rect{nx, ny, nr - nx, nb - ny};
    return *this;
}

Rect& Rect::Union(const Rect& b) {
    if (b.IsEmpty())
        return *this;
    if (IsEmpty()) {
        *this = b;
        return *this;
    }
    i64 area;
    Rect box = BoundingBox(*this, b, &area);
    *this = box.IsEmpty() ? Rect{} : box;
    return *this;
}

bool Rect::CanMerge(const Rect& b) const {
    if (IsEmpty() || b.IsEmpty())
        return false;
    Rect box;
    return UnionIsRectangle(*this, b, &box);
}

bool Rect::Merge(const Rect& b) {
    if (IsEmpty() || b.IsEmpty())
        return false;
    // The area test would accept an inner b as well; returning here makes true mean that this
    // rectangle changed.
    if (ContainsRect(b))
        return false;
    if (b.ContainsRect(*this)) {
        *this = b;
        return true;
    }
    Rect box;
    if (!UnionIsRectangle(*this, b, &box))
        return false;
    *this = box;
    return true;
}

bool Rect::SplitX(i32 cx, Rect* rest) {
    if (!(x < cx && cx <= Right()))
        return false;
    // Saved before w shrinks. A cut at the right edge itself is accepted and leaves rest with zero
    // width.
    i32 right = Right();
    w = cx - x;
    if (rest)
        *rest = Rect{cx, y, right - cx, h};
    return true;
}

bool Rect::SplitY(i32 cy, Rect* rest) {
    if (!(y < cy && cy <= Bottom()))
        return false;
    i32 bottom = Bottom();
    h = cy - y;
    if (rest)
        *rest = Rect{x, cy, w, bottom - cy};
    return true;
}

// Cutting {3, 3, 4, 4} out of {0, 0, 10, 10} gives top {0, 0, 10, 3}, bottom {0, 7, 10, 3}, left
// {0, 3, 3, 4} and right {7, 3, 3, 4}.
i32 Rect::Subtract(const Rect& b, Rect out[4]) const {
    if (!Intersects(b)) {
        out[0] = *this;
        return 1;
    }
    if (x >= b.x && y >= b.y && Right() <= b.Right() && Bottom() <= b.Bottom())
        return 0;
    i32 n = 0;
    // Once the top and bottom pieces are cut off, these two bound the middle band, which keeps the
    // side pieces from overlapping them.
    i32 top = y;
    i32 bottom = Bottom();
    auto emit = [&](const Rect& r) {
        if (!r.IsEmpty())
            out[n++] = r;
    };
    if (b.y > top) {
        emit(Rect{x, top, w, b.y - top});
        top = b.y;
    }
    if (b.Bottom() > top && b.Bottom() < bottom) {
        emit(Rect{x, b.Bottom(), w, bottom - b.Bottom()});
        bottom = b.Bottom();
    }
    if (x < b.x && b.x < Right())
        emit(Rect{x, top, b.x - x, bottom - top});
    if (x < b.Right() && b.Right() < Right())
        emit(Rect{b.Right(), top, Right() - b.Right(), bottom - top});
    return n;
}

bool Rect::operator<(const Rect& b) const {
    if (y != b.y)
        return y < b.y;
    if (x != b.x)
        return x < b.x;
    if (h != b.h)
        return h < b.h;
    return w < b.w;
}

void Rect::Translate(i32 dx, i32 dy) {
    if (IsEmpty())
        return;
    x += dx;
    y += dy;
}

void Rect::Inflate(i32 dx, i32 dy) {
    if (IsEmpty())
        return;
    x -= dx;
    y -= dy;
    w += 2 * dx;
    h += 2 * dy;
}

i32 Rect::DistanceSquared(i32 px, i32 py) const {
    if (Contains(px, py))
        return 0;
    // Distances run to the last cell, not the exclusive edge, so a point one column past the right
    // side is at distance 1.
    i32 x1 = x + w - 1;
    i32 y1 = y + h - 1;
    auto sq = [](i32 dx, i32 dy) { return dx * dx + dy * dy; };
    i32 best = sq(px - x, py - y);
    best = Min(best, sq(px - x1, py - y));
    best = Min(best, sq(px - x1, py - y1));
    best = Min(best, sq(px - x, py - y1));
    // When the point's column crosses the rectangle, the straight vertical distance beats the
    // corners; the row test below does the same sideways. For {0, 0, 4, 4} and (6, 2) the corners
    // give 10 at best, the row test 9.
    if (x <= px && px < x + w) {
        best = Min(best, (py - y) * (py - y));
        best = Min(best, (py - y1) * (py - y1));
    }
    if (y <= py && py < y + h) {
        best = Min(best, (px - x) * (px - x));
        best = Min(best, (px - x1) * (px - x1));
    }
    return best;
}

bool Rect::Write(Stream& s) const {
    const i32 fields[4] = {x, y, w, h};
    for (i32 v : fields) {
        u32 done = 0;
        if (!s.Write(&v, 4, &done) || done != 4)
            return false;
    }
    return true;
}

bool Rect::Read(Stream& s) {
    i32* fields[4] = {&x, &y, &w, &h};
    // The field order must match the one in Write.
    for (i32* f : fields) {
        u32 done = 0;
        if (!s.Read(f, 4, &done) || done != 4)
            return false;
    }
    return true;
}
