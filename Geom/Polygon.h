#pragma once

#include "Core/Array.h"
#include "Geom/Plane.h"

// A planar polygon in 3-D: a ring of points (the closing edge runs from the last point to
// the first) with the plane it lies in, and two carried values (userFlags, userData) that
// the algorithms never read. Rings are wound clockwise when seen from the side the plane's
// normal points to (the convention of FitPlane).
//
// Tolerances are distances: a point is on a plane when |n . p + d| <= t, and near the line
// through a and b when its distance to that line is at most t.
//
// Stream form (little-endian): point count (u32), the points (12 bytes each), the plane
// (16 bytes), userFlags (u32), userData (u64; 4 bytes zero-extended in the old format).
// Read fails cleanly (false, polygon unchanged) on a short stream or a count the stream
// cannot hold.
namespace Geom {

class PointWelder;

// Indices into a point array; triangles and quadrilaterals need no heap block.
using IndexList = StackArray<i32, 4>;

class Polygon {
public:
    // The on-plane tolerance of clipping and merging.
    static constexpr float kTolerance = 0.00086805556f;

    Polygon() = default;

    // Point count 0 keeping the storage; userFlags and userData 0.
    void Reset();
    // As Reset, releasing the storage.
    void Clear();
    // Negates the plane and reverses the ring.
    void Flip();

    // Fan area: the sum of the fan triangles' areas from point 0 (absolute, so a fold
    // adds); 0 for fewer than 3 points.
    float Area() const;
    // Mean of the points; zero when empty.
    Vec3 Centroid() const;
    // Newell's normal, turned so that the ring runs clockwise seen from the normal's side,
    // through the centroid; computed in doubles. (0, 0, 0, 0) for no points.
    Plane3 FitPlane() const;
    // 2 points on both sides, 1 some positive and none negative, -1 the reverse, 0 all on
    // the plane or none.
    i32 ClassifyPlane(const Plane3& plane, float t) const;
    bool StraddlesPlane(const Plane3& plane, float t) const;
    // Every point on the plane or on the given side (-1 or +1), at least one off it.
    bool IsOnSide(const Plane3& plane, i32 side, float t) const;
    // Keeps the part on the side n . p + d <= 0. False when nothing changes because no
    // point lies on the positive side (or the polygon is empty); true otherwise: the
    // polygon was all on the plane (unchanged), all outside (reset, carried values too) or
    // cut. New points go through the welder when one is given.
    bool ClipByPlane(const Plane3& plane, PointWelder* welder, float t);
    // Removes repeated points and points near the line through their neighbours. A ring
    // left with fewer than 2 points is emptied (true); otherwise true when anything went.
    bool Simplify(float t);
    bool IsVertexCollinear(i32 prev, i32 i, i32 next, float t) const;
    // Appends p unless it equals the last point exactly.
    void AppendUnique(const Vec3& p);
    // Splits the ring along chords between flat vertices (vertices near the line through
    // their neighbours) into index lists of at least 3 entries.
    void SplitAtFlatVertices(Array<IndexList>& pieces, float t) const;

    // Whether two coplanar polygons overlap: neither is separated from the other by one of
    // its edge planes.
    bool Overlaps(const Polygon& other, float t) const;
    // Joins two coplanar neighbours that share exactly one edge (run in opposite
    // directions) when both junctions stay convex; out takes this polygon's plane and
    // carried values. False (out untouched) otherwise.
    bool MergeAdjacent(const Polygon& other, Polygon& out) const;
    // Whether the line through p along the plane's normal crosses the polygon's fan.
    bool ContainsAlongNormal(const Vec3& p) const;

    // Triangles of the ring projected onto its best-fit plane, wound like the ring;
    // out is cleared first. False when ear clipping stopped early (out holds the triangles
    // found so far); fewer than 3 points give no triangle and true.
    static bool Triangulate(const Array<Vec3>& points, Array<IndexList>& out);

    bool Write(Stream& s) const;
    bool Read(Stream& s, bool oldFormat);

    Array<Vec3> points;
    Plane3 plane;  // not initialised by construction
    u32 userFlags = 0;
    u64 userData = 0;
};

}  // namespace Geom
