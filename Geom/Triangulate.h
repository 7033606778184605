#pragma once

#include "Geom/Polygon.h"

// Ear clipping of a simple polygon given as a ring of 2-D points. The ring is made
// counter-clockwise (y up) first; triangles are appended to out as three indices into the
// points, counter-clockwise. With improve the ear with the shortest closing diagonal is
// clipped first and edge flips then lower the largest corner |cos| of neighbouring pairs.
// Returns false when clipping stopped with 3 or more vertices left and no ear (out keeps
// the triangles found so far): collinear runs can cause that, a repeated vertex does not.
namespace Geom {

bool Triangulate2D(const Array<Vec2>& points, Array<IndexList>& out, bool improve);

namespace Triangulation {

struct RingVertex {
    Vec2 position;
    i32 index;
    float diagonal;
    bool convex;
    bool ear;
};

// Strictly left turn at b.
bool IsConvex(const Vec2& a, const Vec2& b, const Vec2& c);
float DiagonalLength(const Vec2& prev, const Vec2& next);
// Cosine of the corner at b between the directions to a and to c (zero-length directions
// are not normalised).
float CornerCosine(const Vec2& a, const Vec2& b, const Vec2& c);
// Inside or on the triangle (barycentric u, v >= 0, u + v <= 1).
bool PointInTriangle(const Vec2& p, const Vec2& a, const Vec2& b, const Vec2& c);
// Even-odd rule.
bool PointInRing(const Vec2& p, const Array<Vec2>& ring);
// Whether the ring runs counter-clockwise, judged at its lowest-x (then lowest-y) vertex.
bool IsCounterClockwise(const Array<Vec2>& ring);
// Convexity, ear test and diagonal of ring vertex i.
void Evaluate(Array<RingVertex>& ring, i32 i);
// The ear to clip next, or -1.
i32 SelectEar(const Array<RingVertex>& ring, bool shortestDiagonal);

}  // namespace Triangulation
}  // namespace Geom
