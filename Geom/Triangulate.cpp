/*
 * Splits simple polygons into triangles by ear clipping and can then improve the result by
 * flipping shared edges. Triangulate2D works on a ring of vertices that remember their original
 * index: Evaluate marks the ears, SelectEar picks one, and the ring shrinks until two vertices
 * remain or no ear is found. FlipPass then rewrites pairs of neighbouring triangles.
 * Polygon::Triangulate projects 3D points onto their fitted plane, runs the 2D version and makes
 * the winding agree with the plane's normal.
 */
#include "Geom/Triangulate.h"

#include "Core/HashMap.h"

namespace Geom {
namespace Triangulation {

namespace {
// Positive when b lies counter-clockwise from a.
float Cross(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }

// A zero vector is returned unchanged, so CornerCosine gives 0 rather than NaN when neighbouring
// points coincide.
Vec2 UnitOrSame(const Vec2& v) {
    float len = v.Length();
    return len != 0.0f ? v / len : v;
}

// Leftmost vertex, with ties going to the lower y. It is an extreme point of the outline, so the
// turn there shows the winding of the whole ring. The ring must not be empty.
i32 LowestVertex(const Array<Vec2>& ring) {
    i32 best = 0;
    for (i32 i = 1; i < ring.Count(); ++i) {
        if (ring[i].x < ring[best].x || (ring[i].x == ring[best].x && ring[i].y < ring[best].y))
            best = i;
    }
    return best;
}
}  // namespace

// Holds for a counter-clockwise ring. The strict test excludes straight corners, so a collinear
// vertex cannot become an ear.
bool IsConvex(const Vec2& a, const Vec2& b, const Vec2& c) { return Cross(b - a, c - b) > 0.0f; }

float DiagonalLength(const Vec2& prev, const Vec2& next) { return (next - prev).Length(); }

// Cosine of the angle at b: 1 for a closed spike, 0 for a right angle, -1 for a straight line.
float CornerCosine(const Vec2& a, const Vec2& b, const Vec2& c) {
    return UnitOrSame(a - b).Dot(UnitOrSame(c - b));
}

// Computes the weights of b and c; dividing by den makes the test independent of winding. Points
// on the border count as inside. The triangle must have non-zero area.
bool PointInTriangle(const Vec2& p, const Vec2& a, const Vec2& b, const Vec2& c) {
    float den = Cross(b - a, c - a);
    float u = Cross(p - a, c - a) / den;
    float v = Cross(b - a, p - a) / den;
    return u >= 0.0f && v >= 0.0f && u + v <= 1.0f;
}

bool PointInRing(const Vec2& p, const Array<Vec2>& ring) {
    bool inside = false;
    i32 n = ring.Count();
    for (i32 i = 0, j = n - 1; i < n; j = i++) {
        const Vec2& a = ring[i];
        const Vec2& b = ring[j];
        // Counts crossings of a ray towards +x. The half-open y comparison counts a shared vertex
        // once and skips horizontal edges, which also keeps the divisor non-zero.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

bool IsCounterClockwise(const Array<Vec2>& ring) {
    i32 n = ring.Count();
    if (n < 3)
        return true;
    i32 i = LowestVertex(ring);
    const Vec2& p = ring[i];
    const Vec2& prev = ring[(i + n - 1) % n];
    const Vec2& next = ring[(i + 1) % n];
    // Cross product of the incoming and outgoing edges. For the square (0,0), (1,0), (1,1), (0,1)
    // the vertex is (0,0) and the value is 1, so it is counter-clockwise.
    return (next.y - p.y) * (p.x - prev.x) - (next.x - p.x) * (p.y - prev.y) > 0.0f;
}

// Recomputes the flags of one vertex from the current ring, so it must be called again when a
// neighbour changes.
void Evaluate(Array<RingVertex>& ring, i32 i) {
    i32 n = ring.Count();
    RingVertex& v = ring[i];
    const Vec2& a = ring[(i + n - 1) % n].position;
    const Vec2& b = v.position;
    const Vec2& c = ring[(i + 1) % n].position;
    v.convex = IsConvex(a, b, c);
    v.ear = v.convex;
    for (i32 k = 0; v.ear && k < n; ++k) {
        const Vec2& q = ring[k].position;
        // Compares positions rather than indices, so a repeated point that coincides with a corner
        // does not block the ear.
        if (q == a || q == b || q == c)
            continue;
        if (PointInTriangle(q, a, b, c))
            v.ear = false;
    }
    v.diagonal = v.ear ? DiagonalLength(a, c) : 0.0f;
}

// Without shortestDiagonal the first ear is taken; otherwise the one with the shortest cut, ties
// going to the lower index. Returns -1 when there is no ear.
i32 SelectEar(const Array<RingVertex>& ring, bool shortestDiagonal) {
    i32 best = -1;
    float bestLength = 1e30f;
    for (i32 i = 0; i < ring.Count(); ++i) {
        if (!ring[i].ear)
            continue;
        if (!shortestDiagonal)
            return i;
        if (ring[i].diagonal < bestLength) {
            bestLength = ring[i].diagonal;
            best = i;
        }
    }
    return best;
}

}  // namespace Triangulation

namespace {

using namespace Triangulation;

// The triangles that share an undirected edge. count can go past 2 although just the first two are
// stored; FlipPass skips such edges as well as border edges.
struct EdgeUse {
    i32 triangles[2];
    i32 count;
};

// Largest absolute corner cosine over both triangles, lower being better. It penalises very sharp
// and very flat angles alike.
float PairQuality(const Array<Vec2>& p, const i32 t0[3], const i32 t1[3]) {
    float worst = 0.0f;
    for (const i32* t : {t0, t1}) {
        for (i32 k = 0; k < 3; ++k) {
            float c = fabsf(CornerCosine(p[t[(k + 2) % 3]], p[t[k]], p[t[(k + 1) % 3]]));
            if (c > worst)
                worst = c;
        }
    }
    return worst;
}

// Signed side of p against the line through a and b.
float LineSide(const Vec2& a, const Vec2& b, const Vec2& p) { return Cross(b - a, p - a); }

// One flip pass; true when an edge had to wait because a neighbour changed in this pass.
bool FlipPass(const Array<Vec2>& p, Array<IndexList>& tris) {
    HashMap<u64, i32> index;
    Array<EdgeUse> edges;
    for (i32 t = 0; t < tris.Count(); ++t) {
        for (i32 k = 0; k < 3; ++k) {
            i32 a = tris[t][k], b = tris[t][(k + 1) % 3];
            // The smaller index goes in the high half, so 7-3 and 3-7 share one key.
            u64 key = u64(u32(a < b ? a : b)) << 32 | u32(a < b ? b : a);
            HashInsertResult r = index.FindOrInsert(key);
            if (r.inserted) {
                index.ValueAt(r.index) = edges.Count();
                edges.PushBack(EdgeUse{{t, -1}, 1});
            } else {
                EdgeUse& e = edges[index.ValueAt(r.index)];
                if (e.count < 2)
                    e.triangles[e.count] = t;
                ++e.count;
            }
        }
    }
    Array<u8> changed;
    changed.Resize(tris.Count());
    for (u8& c : changed)
        c = 0;
    bool waited = false;
    for (const EdgeUse& e : edges) {
        if (e.count != 2)
            continue;
        i32 ta = e.triangles[0], tb = e.triangles[1];
        // The edge list describes the triangles as they were at the start of the pass. After a
        // flip it no longer fits the two triangles involved, so their other edges wait for the
        // next pass.
        if (changed[ta] || changed[tb]) {
            waited = true;
            continue;
        }
        IndexList& A = tris[ta];
        IndexList& B = tris[tb];
        i32 e0 = -1, e1 = -1, a = -1, b = -1;
        for (i32 i = 0; i < 3 && e0 < 0; ++i) {
            for (i32 j = 0; j < 3; ++j) {
                // Neighbours with the same winding run along their shared edge in opposite
                // directions. If no such match exists, the pair is left alone.
                if (A[i] == B[(j + 1) % 3] && A[(i + 1) % 3] == B[j]) {
                    e0 = A[i];
                    e1 = A[(i + 1) % 3];
                    a = A[(i + 2) % 3];
                    b = B[(j + 2) % 3];
                    break;
                }
            }
        }
        if (e0 < 0)
            continue;
        // The new diagonal a-b must have e0 and e1 strictly on opposite sides, or the flipped
        // triangles would overlap or be flat.
        if (!(LineSide(p[a], p[b], p[e0]) * LineSide(p[a], p[b], p[e1]) < 0.0f))
            continue;
        i32 present0[3] = {A[0], A[1], A[2]}, present1[3] = {B[0], B[1], B[2]};
        // This vertex order keeps the winding of the original pair.
        i32 flipped0[3] = {a, e0, b}, flipped1[3] = {b, e1, a};
        // With e0 = (0,0), e1 = (4,0), a = (2,1) and b = (2,-1), the quality goes from 0.894 to
        // 0.6, so the edge flips. The strict comparison stops equal pairs from flipping back and
        // forth.
        if (PairQuality(p, present0, present1) > PairQuality(p, flipped0, flipped1)) {
            for (i32 k = 0; k < 3; ++k) {
                A[k] = flipped0[k];
                B[k] = flipped1[k];
            }
            changed[ta] = 1;
            changed[tb] = 1;
        }
    }
    return waited;
}

}  // namespace

// Appends to out without clearing it. Returns false when no ear is left before the ring is used
// up; the triangles found so far stay in out. Fewer than three points add nothing and return true.
bool Triangulate2D(const Array<Vec2>& points, Array<IndexList>& out, bool improve) {
    i32 n = points.Count();
    StackArray<RingVertex, 64> ring;
    ring.Resize(n);
    for (i32 i = 0; i < n; ++i)
        ring[i] = RingVertex{points[i], i, 0.0f, false, false};
    if (n >= 3 && !IsCounterClockwise(points)) {
        // Reverses the working ring, not the input. Each entry keeps its index, so the output
        // still refers to the caller's numbering.
        for (i32 i = 0; i < n / 2; ++i) {
            RingVertex t = ring[i];
            ring[i] = ring[n - 1 - i];
            ring[n - 1 - i] = t;
        }
    }
    for (i32 i = 0; i < n; ++i)
        Evaluate(ring, i);
    i32 first = out.Count();
    bool complete = true;
    while (ring.Count() >= 3) {
        i32 ear = SelectEar(ring, improve);
        if (ear < 0) {
            complete = false;
            break;
        }
        i32 m = ring.Count();
        IndexList tri;
        tri.PushBack(ring[(ear + m - 1) % m].index);
        tri.PushBack(ring[ear].index);
        tri.PushBack(ring[(ear + 1) % m].index);
        out.PushBack(tri);
        for (i32 k = ear; k + 1 < m; ++k)
            ring[k] = ring[k + 1];
        ring.Resize(m - 1);
        --m;
        // After the removal the two neighbours sit at ear - 1 and ear and have new corners, so
        // they and the vertices next to them are evaluated again. The double modulo handles
        // negative offsets: ear 0, d = -2 and m = 5 give 3.
        for (i32 d = -2; d <= 2; ++d)
            Evaluate(ring, ((ear + d) % m + m) % m);
    }
    if (improve && out.Count() - first >= 2) {
        // Works on a copy of this call's triangles, because entries already in out may index other
        // points.
        Array<IndexList> mine;
        for (i32 t = first; t < out.Count(); ++t)
            mine.PushBack(out[t]);
        // Repeats while edges are waiting, with n passes as the limit so that the loop ends.
        for (i32 pass = 0; pass < n; ++pass) {
            if (!FlipPass(points, mine))
                break;
        }
        for (i32 t = 0; t < mine.Count(); ++t)
            out[first + t] = mine[t];
    }
    return complete;
}

bool Polygon::Triangulate(const Array<Vec3>& pts, Array<IndexList>& out) {
    out.Clear();
    i32 n = pts.Count();
    if (n < 3)
        return true;
    Polygon poly;
    poly.points.Assign(pts);
    Vec3 normal = poly.FitPlane().n;
    // Finds the normal's largest component. The axis after it cannot be parallel to the normal, so
    // u below is non-zero.
    i32 k = 0;
    for (i32 i = 1; i < 3; ++i) {
        if (fabsf(normal[i]) > fabsf(normal[k]))
            k = i;
    }
    Vec3 e(0, 0, 0);
    e[(k + 1) % 3] = 1.0f;
    // u and w span the plane. With a unit normal they have equal length, so the flat outline is a
    // uniformly scaled copy and its angles are kept.
    Vec3 u = e - normal * (e.Dot(normal) / normal.Dot(normal));
    Vec3 w = u.Cross(normal);
    Array<Vec2> flat;
    flat.Resize(n);
    for (i32 i = 0; i < n; ++i) {
        Vec3 d = pts[i] - pts[0];
        flat[i] = Vec2(d.Dot(u), d.Dot(w));
    }
    bool complete = Triangulate2D(flat, out, true);
    Vec3 sum(0, 0, 0);
    for (const IndexList& t : out) {
        // Each triangle adds a unit vector, so large ones do not dominate, and those without area
        // are skipped. The product is taken as (t2 - t0) x (t1 - t0), so the final triangles run
        // clockwise seen from the side the normal points to.
        Vec3 c = (pts[t[2]] - pts[t[0]]).Cross(pts[t[1]] - pts[t[0]]);
        float len = c.Length();
        if (len != 0.0f)
            sum += c / len;
    }
    if (sum.Dot(normal) < 0.0f) {
        for (IndexList& t : out) {
            i32 a = t[0];
            t[0] = t[2];
            t[2] = a;
        }
    }
    return complete;
}

}  // namespace Geom
