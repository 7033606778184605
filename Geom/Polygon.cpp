// Index
//   Record and stream form
//   Measures: area, centroid, plane fit, classification
//   Clipping and simplification
//   Overlap, merging, containment
//   Split at flat vertices
#include "Geom/Polygon.h"

#include "Geom/PointWelder.h"
#include "Geom/Ray.h"

namespace Geom {

namespace {

// -1, 0 or +1 with tolerance t.
i32 Side(const Plane3& plane, const Vec3& p, float t) {
    float d = plane.Distance(p);
    if (fabs(d) <= t)
        return 0;
    return d < 0.0f ? -1 : 1;
}

// Subtracts from q - a its projection on b - a and measures what remains, so the line is infinite,
// not the segment. For a = (0, 0, 0), b = (10, 0, 0) and q = (4, 0.1, 0), s is 0.4 and the rest is
// 0.1 long. When a equals b the quotient is NaN and the answer is false.
bool NearLine(const Vec3& q, const Vec3& a, const Vec3& b, float t) {
    Vec3 e = b - a;
    Vec3 r = q - a;
    float s = r.Dot(e) / e.Dot(e);
    return (r - e * s).LengthSquared() <= t * t;
}

// The plane through the edge from p to q that contains the normal n, its normal
// n x (q - p) made unit (left as it is when of zero length).
Plane3 EdgePlane(const Vec3& n, const Vec3& p, const Vec3& q) {
    // For a ring clockwise about n this points outwards: n = +z and an edge along +y give -x,
    // while the interior lies towards +x.
    Vec3 e = n.Cross(q - p);
    float len = e.Length();
    if (len != 0.0f)
        e = e / len;
    return Plane3(e, -e.Dot(p));
}

}  // namespace

// ---- Record and stream form -------------------------------------------------------------

void Polygon::Reset() {
    points.Resize(0);
    userFlags = 0;
    userData = 0;
}

void Polygon::Clear() {
    points.Clear();
    userFlags = 0;
    userData = 0;
}

void Polygon::Flip() {
    plane = Plane3(-plane.n, -plane.d);
    i32 n = points.Count();
    for (i32 i = 0; i < n / 2; ++i) {
        Vec3 t = points[i];
        points[i] = points[n - 1 - i];
        points[n - 1 - i] = t;
    }
}

bool Polygon::Write(Stream& s) const {
    u32 count = u32(points.Count());
    if (!Detail::WriteRaw(s, &count, 4))
        return false;
    for (const Vec3& p : points) {
        if (!p.Write(s))
            return false;
    }
    return plane.Write(s) && Detail::WriteRaw(s, &userFlags, 4) && Detail::WriteRaw(s, &userData, 8);
}

bool Polygon::Read(Stream& s, bool oldFormat) {
    u32 count;
    if (!Detail::ReadRaw(s, &count, 4))
        return false;
    // A count the remaining bytes cannot hold is refused before anything is allocated.
    u64 need = u64(count) * 12 + 16 + 4 + (oldFormat ? 4 : 8);
    i64 size = s.GetSize();
    i64 position = s.Tell();
    // Four points need 48 + 16 + 4 + 8 = 76 more bytes, or 72 in the old format; the sum is
    // 64-bit, so a large count cannot wrap it. A negative size or position skips the test.
    if (size >= 0 && position >= 0 && need > u64(size - position))
        return false;
    if (count > u32(INT32_MAX))
        return false;
    // Streams of unknown size grow the array only as points arrive.
    Array<Vec3> read;
    read.Reserve(count < 4096 ? i32(count) : 4096);
    for (u32 i = 0; i < count; ++i) {
        Vec3 p;
        if (!p.Read(s))
            return false;
        read.PushBack(p);
    }
    Plane3 pl;
    u32 flags;
    u64 data = 0;
    if (!pl.Read(s) || !Detail::ReadRaw(s, &flags, 4) || !Detail::ReadRaw(s, &data, oldFormat ? 4 : 8))
        return false;
    // The members are touched after the last read has succeeded, which leaves the polygon as it
    // was on every earlier return.
    points = static_cast<Array<Vec3>&&>(read);
    plane = pl;
    userFlags = flags;
    userData = data;
    return true;
}

// ---- Measures: area, centroid, plane fit, classification --------------------------------

float Polygon::Area() const {
    i32 n = points.Count();
    float area = 0.0f;
    for (i32 i = 1; i + 1 < n; ++i)
        area += 0.5f * (points[i] - points[0]).Cross(points[i + 1] - points[0]).Length();
    return area;
}

Vec3 Polygon::Centroid() const {
    Vec3 sum(0, 0, 0);
    if (points.Count() == 0)
        return sum;
    for (const Vec3& p : points)
        sum += p;
    return sum / float(points.Count());
}

Plane3 Polygon::FitPlane() const {
    i32 n = points.Count();
    if (n == 0)
        return Plane3(Vec3(0, 0, 0), 0.0f);
    // Coordinates are taken relative to the first point, so a small polygon far from the origin
    // does not lose its area to rounding in the products.
    DVec3 origin = DVec3::FromVec3(points[0]);
    DVec3 normal(0, 0, 0), centre(0, 0, 0);
    for (i32 i = 0; i < n; ++i) {
        DVec3 a = DVec3::FromVec3(points[i]);
        DVec3 b = DVec3::FromVec3(points[(i + 1) % n]);
        centre += a;
        a -= origin;
        b -= origin;
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
    }
    normal = normal / double(n);
    centre = centre / double(n);
    double len = normal.Length();
    // For a clockwise ring the sum points away from the wanted side, hence the minus. The ring (0,
    // 0, 0), (0, 1, 0), (1, 1, 0), (1, 0, 0) sums to z = -2, which divided by 4 is -0.5, and the
    // result is +1. Points on one line can leave length 0 and a zero normal.
    if (len != 0.0)
        normal = normal * (-1.0 / len);
    return Plane3(Vec3::FromDVec3(normal), float(-normal.Dot(centre)));
}

i32 Polygon::ClassifyPlane(const Plane3& pl, float t) const {
    bool positive = false, negative = false;
    for (const Vec3& p : points) {
        i32 s = Side(pl, p, t);
        positive |= s > 0;
        negative |= s < 0;
    }
    if (positive && negative)
        return 2;
    return positive ? 1 : (negative ? -1 : 0);
}

bool Polygon::StraddlesPlane(const Plane3& pl, float t) const {
    return points.Count() >= 2 && ClassifyPlane(pl, t) == 2;
}

bool Polygon::IsOnSide(const Plane3& pl, i32 side, float t) const {
    bool off = false;
    for (const Vec3& p : points) {
        i32 s = Side(pl, p, t);
        if (s != 0 && s != side)
            return false;
        off |= s != 0;
    }
    return off;
}

// ---- Clipping and simplification --------------------------------------------------------

bool Polygon::ClipByPlane(const Plane3& pl, PointWelder* welder, float t) {
    i32 n = points.Count();
    if (n == 0)
        return false;
    // Sides are decided once per vertex, so the two edges meeting there agree on it, and the early
    // returns below can judge the whole ring before anything is changed.
    StackArray<i8, 64> sides;
    sides.Resize(n);
    bool positive = false, negative = false;
    for (i32 i = 0; i < n; ++i) {
        sides[i] = i8(Side(pl, points[i], t));
        positive |= sides[i] > 0;
        negative |= sides[i] < 0;
    }
    if (!positive && !negative)
        return true;
    if (!negative) {
        Reset();
        return true;
    }
    if (!positive)
        return false;
    StackArray<Vec3, 256> ring;
    auto append = [&ring](const Vec3& p) {
        if (ring.Count() == 0 || !(ring[ring.Count() - 1] == p))
            ring.PushBack(p);
    };
    for (i32 i = 0; i < n; ++i) {
        i32 j = i + 1 == n ? 0 : i + 1;
        const Vec3& a = points[i];
        if (sides[i] <= 0)
            append(a);
        // Only an edge with ends strictly on opposite sides is cut; a vertex on the plane is kept
        // and serves as the cut itself. With signed distances -1 and 3, den is 4 and s is 0.25.
        if (sides[i] * sides[j] == -1) {
            Vec3 e = points[j] - a;
            float den = pl.n.Dot(e);
            float s = den == 0.0f ? kMiss : -pl.Distance(a) / den;
            Vec3 p = a + e * s;
            // Polygons clipped with the same welder can thus share bit-identical vertices, which
            // MergeAdjacent needs to find a common edge.
            if (welder)
                welder->Weld(p);
            append(p);
        }
    }
    // append compares with the previous point, so the wrap from last to first is checked
    // separately.
    if (ring.Count() >= 2 && ring[ring.Count() - 1] == ring[0])
        ring.Resize(ring.Count() - 1);
    if (ring.Count() < 2)
        ring.Resize(0);
    points.Assign(ring);
    return true;
}

bool Polygon::IsVertexCollinear(i32 prev, i32 i, i32 next, float t) const {
    return NearLine(points[i], points[prev], points[next], t);
}

void Polygon::AppendUnique(const Vec3& p) {
    if (points.Count() == 0 || !(points[points.Count() - 1] == p))
        points.PushBack(p);
}

bool Polygon::Simplify(float t) {
    i32 before = points.Count();
    i32 kept = 0;
    for (i32 i = 0; i < points.Count(); ++i) {
        if (kept == 0 || !(points[kept - 1] == points[i]))
            points[kept++] = points[i];
    }
    points.Resize(kept);
    if (kept >= 2 && points[kept - 1] == points[0])
        points.Resize(kept - 1);
    i32 i = 0;
    while (i < points.Count()) {
        i32 n = points.Count();
        i32 j = (i + 1) % n;
        i32 k = (j + 1) % n;
        // After a removal i stays, because point i now has a new successor to test. With two
        // points left i and k are the same vertex, for which NearLine is false, so a pair is not
        // reduced further.
        if (NearLine(points[j], points[i], points[k], t)) {
            for (i32 m = j; m + 1 < n; ++m)
                points[m] = points[m + 1];
            points.Resize(n - 1);
        } else {
            ++i;
        }
    }
    if (points.Count() < 2) {
        points.Resize(0);
        return true;
    }
    return points.Count() != before;
}

// ---- Overlap, merging, containment ------------------------------------------------------

namespace {

// Whether b lies wholly outside one of a's edge planes.
bool SeparatedByEdge(const Polygon& a, const Polygon& b, float t) {
    i32 n = a.points.Count();
    if (n == 0)
        return false;
    Vec3 centre = a.Centroid();
    for (i32 i = 0; i < n; ++i) {
        const Vec3& p = a.points[i];
        Vec3 e = a.points[(i + 1) % n] - p;
        float len = e.Length();
        // A repeated point gives a zero edge; dividing by 1 leaves a zero normal, from which all
        // distances are 0, so it separates nothing.
        e = e / (len == 0.0f ? 1.0f : len);
        Vec3 normal = e.Cross(a.plane.n);
        Plane3 edge(normal, -normal.Dot(p));
        if (edge.Distance(centre) > 0.0f)
            edge = Plane3(-edge.n, -edge.d);
        bool positive = false, negative = false;
        for (const Vec3& q : b.points) {
            i32 s = Side(edge, q, t);
            positive |= s > 0;
            negative |= s < 0;
        }
        // Points on the plane do not count against separation: unit squares over x 0 to 1 and 1 to
        // 2 touch at x = 1, the second has sides 0 and +1, and so they are separated.
        if (positive && !negative)
            return true;
    }
    return false;
}

}  // namespace

// Between convex rings that lie apart in the plane, an edge of one of them separates them; it may
// belong to either, so both are tried.
bool Polygon::Overlaps(const Polygon& other, float t) const {
    return !SeparatedByEdge(*this, other, t) && !SeparatedByEdge(other, *this, t);
}

bool Polygon::MergeAdjacent(const Polygon& other, Polygon& out) const {
    const Array<Vec3>& a = points;
    const Array<Vec3>& b = other.points;
    i32 na = a.Count(), nb = b.Count();
    if (!(plane.n == other.plane.n && plane.d == other.plane.d) || na < 3 || nb < 3)
        return false;
    i32 si = -1, sj = -1, shared = 0;
    for (i32 i = 0; i < na; ++i) {
        for (i32 j = 0; j < nb; ++j) {
            // Neighbours run their common edge in opposite directions, so a[i] must match the end
            // of b's edge and a[i + 1] its start. The comparison is exact: points that are merely
            // close do not match.
            if (a[i] == b[(j + 1) % nb] && a[(i + 1) % na] == b[j]) {
                si = i;
                sj = j;
                ++shared;
            }
        }
    }
    if (shared != 1)
        return false;
    // The remainder of a negative index is negative or zero in C++, hence the second step: for na
    // = 4, index -1 gives 3.
    auto A = [&](i32 k) -> const Vec3& { return a[((k % na) + na) % na]; };
    auto B = [&](i32 k) -> const Vec3& { return b[((k % nb) + nb) % nb]; };
    auto below = [](const Plane3& pl, const Vec3& p) {
        float d = pl.Distance(p);
        return d < 0.0f || fabs(d) <= kTolerance;
    };
    // b[sj + 1] equals a[si], so B(sj + 2) follows that junction in the merged ring and must not
    // lie in front of a's edge leading into it; B(sj - 1) is tested likewise against a's edge
    // leaving the other junction. A straight junction passes within kTolerance.
    if (!below(EdgePlane(plane.n, A(si - 1), A(si)), B(sj + 2)) ||
        !below(EdgePlane(plane.n, A(si + 1), A(si + 2)), B(sj - 1)))
        return false;
    Array<Vec3> ring;
    ring.Reserve(na + nb - 2);
    for (i32 k = 0; k <= si; ++k)
        ring.PushBack(a[k]);
    // b contributes its points other than the two shared ones, which a supplies: two
    // quadrilaterals give 4 + 4 - 2 = 6 points.
    for (i32 k = 2; k < nb; ++k)
        ring.PushBack(B(sj + k));
    for (i32 k = si + 1; k < na; ++k)
        ring.PushBack(a[k]);
    out.plane = plane;
    if (ring.Count() < 3) {
        out.points.Resize(0);
        out.userFlags = 0;
        out.userData = 0;
        return true;
    }
    out.userFlags = userFlags;
    out.userData = userData;
    out.points = static_cast<Array<Vec3>&&>(ring);
    return true;
}

bool Polygon::ContainsAlongNormal(const Vec3& p) const {
    i32 n = points.Count();
    if (n < 3)
        return false;
    Ray3 ray(p + plane.n, plane.n * -2.0f);
    float u, v;
    for (i32 i = 1; i < n; ++i) {
        if (ray.IntersectTriangle(points[0], points[i], points[(i + 1) % n], u, v, kTolerance) != kMiss)
            return true;
    }
    return false;
}

// ---- Split at flat vertices -------------------------------------------------------------

namespace {

struct Chord {
    i32 lo, hi;
};

bool CrossesAny(const Array<Chord>& chords, i32 a, i32 b) {
    i32 lo = a < b ? a : b, hi = a < b ? b : a;
    for (const Chord& c : chords) {
        if (c.lo == lo || c.hi == hi)
            continue;
        // Two chords cross when one has exactly one end in the other's index range: 4-8 crosses
        // 2-6, 3-5 does not.
        bool inLo = lo >= c.lo && lo <= c.hi;
        bool inHi = hi >= c.lo && hi <= c.hi;
        if (inLo != inHi)
            return true;
    }
    return false;
}

i32 Abs(i32 v) { return v < 0 ? -v : v; }

}  // namespace

// Works in three steps: find the flat vertices, choose chords greedily by shortest length without
// crossings, then cut the index ring along them. Chords between two flat vertices are preferred,
// as one chord uses up both.
void Polygon::SplitAtFlatVertices(Array<IndexList>& pieces, float t) const {
    i32 n = points.Count();
    pieces.Resize(0);
    Array<u8> isFlat;
    isFlat.Resize(n);
    Array<i32> flat;
    for (i32 i = 0; i < n; ++i) {
        isFlat[i] = n >= 3 && IsVertexCollinear((i + n - 1) % n, i, (i + 1) % n, t);
        if (isFlat[i])
            flat.PushBack(i);
    }
    Array<Chord> chords;
    while (flat.Count() > 0) {
        float best = 1e37f;
        i32 ba = -1, bb = -1;
        for (i32 j = 0; j < flat.Count(); ++j) {
            i32 a = flat[j];
            for (i32 k = j + 1; k < flat.Count(); ++k) {
                i32 b = flat[k];
                // flat is in ascending order, so for any later k this b would lie between as a
                // flat vertex; that is why both tests leave the loop instead of skipping on.
                if (Abs(a - b) < 2)
                    break;
                bool flatBetween = false;
                for (i32 m = (a < b ? a : b) + 1; m < (a < b ? b : a); ++m)
                    flatBetween |= isFlat[m] != 0;
                if (flatBetween)
                    break;
                float d = (points[b] - points[a]).LengthSquared();
                if (d < best && !CrossesAny(chords, a, b)) {
                    best = d;
                    ba = a;
                    bb = b;
                }
            }
        }
        if (ba < 0) {
            for (i32 a : flat) {
                for (i32 c = 0; c < n; ++c) {
                    if (Abs(c - a) < 2)
                        continue;
                    float d = (points[c] - points[a]).LengthSquared();
                    // The edges at a run nearly along one line; a chord along it would cut off no
                    // area, so c on that line is refused.
                    if (d < best && !NearLine(points[(a + 1) % n], points[a], points[c], t) &&
                        !CrossesAny(chords, a, c)) {
                        best = d;
                        ba = a;
                        bb = c;
                    }
                }
            }
        }
        if (ba < 0)
            break;
        chords.PushBack(Chord{ba < bb ? ba : bb, ba < bb ? bb : ba});
        for (i32 e = 0; e < 2; ++e) {
            i32 v = e == 0 ? ba : bb;
            for (i32 m = 0; m < flat.Count(); ++m) {
                if (flat[m] == v) {
                    for (i32 r = m; r + 1 < flat.Count(); ++r)
                        flat[r] = flat[r + 1];
                    flat.Resize(flat.Count() - 1);
                    break;
                }
            }
        }
    }
    pieces.Resize(1);
    for (i32 i = 0; i < n; ++i)
        pieces[0].PushBack(i);
    for (const Chord& c : chords) {
        for (i32 p = 0; p < pieces.Count(); ++p) {
            i32 pa = -1, pb = -1;
            for (i32 m = 0; m < pieces[p].Count(); ++m) {
                if (pieces[p][m] == c.lo || pieces[p][m] == c.hi) {
                    if (pa < 0)
                        pa = m;
                    else
                        pb = m;
                }
            }
            if (pb < 0)
                continue;
            // Both halves keep the chord's ends: 0 1 2 3 4 5 cut by 1-4 gives part 1 2 3 4 and
            // rest 0 1 4 5.
            IndexList part, rest;
            for (i32 m = pa; m <= pb; ++m)
                part.PushBack(pieces[p][m]);
            for (i32 m = 0; m <= pa; ++m)
                rest.PushBack(pieces[p][m]);
            for (i32 m = pb; m < pieces[p].Count(); ++m)
                rest.PushBack(pieces[p][m]);
            pieces[p] = rest;
            pieces.PushBack(part);
            break;
        }
    }
    for (i32 p = 0; p < pieces.Count();) {
        if (pieces[p].Count() < 3) {
            // The last piece fills the gap and has yet to be checked, so p stays. The order of the
            // pieces is not kept, and a ring of fewer than 3 points ends with none.
            pieces[p] = pieces[pieces.Count() - 1];
            pieces.Resize(pieces.Count() - 1);
        } else {
            ++p;
        }
    }
}

}  // namespace Geom
