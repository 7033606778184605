/*
 * Keeps one convex region in several forms at once: planes, eight corners, a box and an optional
 * sphere, with no check that they agree. SetFromBox writes planes, corners and box together, while
 * UpdateCornersFromPlanes derives the corners from planes 0-5 and then the box from the corners.
 * The sphere test and polygon clipping read just the planes in use, so a plane added later affects
 * them but not the corners. FitTrapezoid reads the corners alone, so they have to be current
 * before it runs.
 */
#include "Geom/ConvexVolume.h"

#include "Geom/Polygon.h"

namespace Geom {

// Each row takes one plane from each opposing pair: 0 or 5, then 1 or 2, then 3 or 4. Rows 0-3
// share plane 0 and rows 4-7 share plane 5, and FitTrapezoid relies on that split.
const u8 ConvexVolume::kCornerPlanes[8][3] = {
    {0, 1, 3}, {0, 2, 3}, {0, 2, 4}, {0, 1, 4}, {5, 1, 3}, {5, 2, 3}, {5, 2, 4}, {5, 1, 4},
};

bool ConvexVolume::AddPlane(const Plane3& plane) {
    if (planeCount < 0 || planeCount >= kMaxPlanes)
        return false;
    planes[planeCount++] = plane;
    return true;
}

void ConvexVolume::SetSphere(const Vec3& c, float radius) {
    centre = c;
    radiusSquared = radius * radius;
}

void ConvexVolume::SetFromBox(const Box3& box) {
    const Vec3& lo = box.minv;
    const Vec3& hi = box.maxv;
    planeCount = 6;
    // A low side stores the limit itself as d: with lo.x = 2, a point at x = 5 gives -5 + 2 = -3,
    // which is inside.
    planes[0] = Plane3(Vec3(-1, 0, 0), lo.x);
    planes[1] = Plane3(Vec3(0, 1, 0), -hi.y);
    planes[2] = Plane3(Vec3(0, -1, 0), lo.y);
    planes[3] = Plane3(Vec3(0, 0, 1), -hi.z);
    planes[4] = Plane3(Vec3(0, 0, -1), lo.z);
    planes[5] = Plane3(Vec3(1, 0, 0), -hi.x);
    for (i32 k = 0; k < 8; ++k) {
        corners[k] = Vec3(kCornerPlanes[k][0] == 0 ? lo.x : hi.x, kCornerPlanes[k][1] == 1 ? hi.y : lo.y,
                          kCornerPlanes[k][2] == 3 ? hi.z : lo.z);
    }
    bounds = box;
    radiusSquared = 0.0f;
}

void ConvexVolume::UpdateCornersFromPlanes() {
    for (i32 k = 0; k < 8; ++k) {
        const Plane3& a = planes[kCornerPlanes[k][0]];
        const Plane3& b = planes[kCornerPlanes[k][1]];
        const Plane3& c = planes[kCornerPlanes[k][2]];
        Vec3 bc = b.n.Cross(c.n);
        // Cramer's rule for the point where n . p = -d holds for all three planes; the divisor is
        // the triple product of the normals.
        Vec3 sum = bc * a.d + c.n.Cross(a.n) * b.d + a.n.Cross(b.n) * c.d;
        corners[k] = sum * (-1.0f / a.n.Dot(bc));
    }
    UpdateBoundsFromCorners();
}

void ConvexVolume::UpdateBoundsFromCorners() {
    bounds = Box3(corners[0], corners[0]);
    for (i32 k = 1; k < 8; ++k) {
        for (i32 i = 0; i < 3; ++i) {
            float v = corners[k][i];
            if (v < bounds.minv[i])
                bounds.minv[i] = v;
            else if (v > bounds.maxv[i])
                bounds.maxv[i] = v;
        }
    }
}

bool ConvexVolume::IntersectsSphere(const Vec4& sphere) const {
    Vec3 c = sphere.Xyz();
    for (i32 i = 0; i < planeCount; ++i) {
        // Each plane is tested alone, so a sphere just outside an edge or corner can pass without
        // touching the volume.
        if (planes[i].Distance(c) > sphere.w)
            return false;
    }
    return true;
}

void ConvexVolume::Inflate(float margin) {
    bounds.Grow(margin);
    if (radiusSquared > 0.0f) {
        // The margin adds to the radius, not to its square: 4 with margin 1 becomes 9.
        float r = sqrtf(radiusSquared) + margin;
        radiusSquared = r * r;
    }
    for (i32 i = 0; i < planeCount; ++i)
        planes[i].d -= margin;
}

void ConvexVolume::ClipPolygon(Polygon& polygon) const {
    for (i32 i = 0; i < planeCount && polygon.points.Count() >= 3; ++i)
        polygon.ClipByPlane(planes[i], nullptr, Polygon::kTolerance);
}

namespace {

Vec2 Xy(const Vec3& v) { return Vec2(v.x, v.y); }

// Where two lines meet.
Vec2 Meet(const Plane2& a, const Plane2& b) {
    float det = a.n.x * b.n.y - a.n.y * b.n.x;
    return Vec2((a.n.y * b.d - b.n.y * a.d) / det, (b.n.x * a.d - a.n.x * b.d) / det);
}

// Corners 0-3 where lines (0, 1), (1, 3), (3, 2), (2, 0) meet, and their bounds.
void TrapezoidCorners(Trapezoid2D& z) {
    z.corners[0] = Meet(z.lines[0], z.lines[1]);
    z.corners[1] = Meet(z.lines[1], z.lines[3]);
    z.corners[2] = Meet(z.lines[3], z.lines[2]);
    z.corners[3] = Meet(z.lines[2], z.lines[0]);
    z.bounds = Box2::Empty();
    for (const Vec2& c : z.corners)
        z.bounds.Merge(c);
}

}  // namespace

void ConvexVolume::FitTrapezoid(Trapezoid2D& out, float t) const {
    Vec2 p[8];
    for (i32 k = 0; k < 8; ++k)
        p[k] = Xy(corners[k]);
    // The axis starts at the centre of corners 0-3 and takes the longest of three directions: to
    // the centre of corners 4-7, or to the middle of edge 0-1 or edge 2-3.
    Vec2 c = (p[0] + p[1] + p[2] + p[3]) * 0.25f;
    Vec2 candidates[3] = {(p[4] + p[5] + p[6] + p[7]) * 0.25f - c, (p[0] + p[1]) * 0.5f - c,
                          (p[2] + p[3]) * 0.5f - c};
    Vec2 a = candidates[0];
    for (i32 i = 1; i < 3; ++i) {
        if (candidates[i].LengthSquared() > a.LengthSquared())
            a = candidates[i];
    }
    float len = a.Length();
    if (len != 0.0f)
        a = a / len;
    Vec2 side(-a.y, a.x);
    i32 kMax = 0, kMin = 0, jMax = 0, jMin = 0;
    float s[8], r[8];
    for (i32 k = 0; k < 8; ++k) {
        s[k] = (p[k] - c).Dot(a);
        r[k] = (p[k] - c).Dot(side);
        if (s[k] > s[kMax])
            kMax = k;
        if (s[k] < s[kMin])
            kMin = k;
        if (r[k] > r[jMax])
            jMax = k;
        if (r[k] < r[jMin])
            jMin = k;
    }
    out.lines[0] = Plane2(a, -a.Dot(p[kMax]));
    out.lines[3] = Plane2(-a, a.Dot(p[kMin]));
    // The side lines: through the extreme corner on each side and another corner, holding
    // every corner inside and as close to parallel to the axis as possible.
    const i32 anchors[2] = {jMin, jMax};
    for (i32 l = 0; l < 2; ++l) {
        const Vec2& q = p[anchors[l]];
        float bestTilt = 1e37f;
        // Fallback parallel to the axis through the extreme corner, kept when no line through two
        // corners passes the test below.
        out.lines[1 + l] = Plane2(side * (l == 0 ? -1.0f : 1.0f), 0.0f);
        out.lines[1 + l].d = -out.lines[1 + l].n.Dot(q);
        for (i32 k = 0; k < 8; ++k) {
            Vec2 e = p[k] - q;
            float el = e.Length();
            // The anchor itself gives el = 0; dividing by 1 then leaves a zero normal, which is
            // skipped below.
            Vec2 n = Vec2(-e.y, e.x) / (el == 0.0f ? 1.0f : el);
            float d = -n.Dot(q);
            if (n.Dot(c) + d > 0.0f) {
                n = -n;
                d = -d;
            }
            if (n.x == 0.0f && n.y == 0.0f)
                continue;
            bool holds = true;
            for (const Vec2& v : p) {
                float dist = n.Dot(v) + d;
                if (!(dist < 0.0f || fabs(dist) <= t))
                    holds = false;
            }
            // 0 for a line along the axis, 1 for a line straight across it.
            float tilt = fabs(n.Dot(a));
            if (holds && tilt < bestTilt) {
                bestTilt = tilt;
                out.lines[1 + l] = Plane2(n, d);
            }
        }
    }
    TrapezoidCorners(out);
    // Line 0 is made the parallel side nearer the centre of corners 0-3.
    float far0 = (out.corners[0] - c).LengthSquared() + (out.corners[3] - c).LengthSquared();
    float far3 = (out.corners[1] - c).LengthSquared() + (out.corners[2] - c).LengthSquared();
    if (far0 > far3) {
        Plane2 l = out.lines[0];
        out.lines[0] = out.lines[3];
        out.lines[3] = l;
    }
    const Vec2& u = out.lines[0].n;
    const Vec2& w = out.lines[1].n;
    // Swapping the side lines on a positive cross product gives the corners one winding: normals
    // (-1, 0) and (0, 1) give -1 and stay.
    if (u.x * w.y - w.x * u.y > 0.0f) {
        Plane2 l = out.lines[1];
        out.lines[1] = out.lines[2];
        out.lines[2] = l;
    }
    // The swaps change which lines meet, so the corners are worked out again.
    TrapezoidCorners(out);
}

}  // namespace Geom
