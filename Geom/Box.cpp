/*
 * Derives planes, corners, overlaps and ray distances from a box's two stored corners, and changes
 * boxes in place. FacingPlanes picks from the faces FacePlanes writes, PlaneSide measures the two
 * corners ExtremeCorners chooses, and RayEntry and RayHits read the same slab interval. Emptiness
 * is read from x alone, so both Intersect methods write the whole empty value as soon as one axis
 * fails.
 */
#include "Geom/Box.h"

namespace Geom {

namespace {
inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max(float a, float b) { return a > b ? a : b; }
}  // namespace

void Box3::ExtremeCorners(const Vec3& normal, Vec3& nearCorner, Vec3& farCorner) const {
    for (i32 i = 0; i < 3; ++i) {
        bool negative = signbit(normal[i]);
        nearCorner[i] = negative ? maxv[i] : minv[i];
        farCorner[i] = negative ? minv[i] : maxv[i];
    }
}

i32 Box3::FacePlanes(Plane3 out[6]) const {
    if (IsEmpty())
        return 0;
    // The second argument is minus the dot product of the normal and a point on the face: a top at
    // z = 5 gives -5, a bottom at z = 2 gives +2.
    out[0] = Plane3(Vec3(0, 0, 1), -maxv.z);
    out[1] = Plane3(Vec3(0, 0, -1), minv.z);
    out[2] = Plane3(Vec3(1, 0, 0), -maxv.x);
    out[3] = Plane3(Vec3(-1, 0, 0), minv.x);
    out[4] = Plane3(Vec3(0, 1, 0), -maxv.y);
    out[5] = Plane3(Vec3(0, -1, 0), minv.y);
    return 6;
}

i32 Box3::Corners(Vec3 out[8]) const {
    if (IsEmpty())
        return 0;
    for (i32 i = 0; i < 8; ++i)
        out[i] = Vec3(i & 1 ? minv.x : maxv.x, i & 2 ? minv.y : maxv.y, i & 4 ? minv.z : maxv.z);
    return 8;
}

i32 Box3::FacingPlanes(const Vec3& direction, Plane3 out[3]) const {
    if (IsEmpty())
        return 0;
    Plane3 faces[6];
    FacePlanes(faces);
    // Face planes come as (+z, -z, +x, -x, +y, -y); direction components as z, x, y.
    const float components[3] = {direction.z, direction.x, direction.y};
    // A zero component adds no face, so n ends between 0 and 3. Direction (0, 0, -1) gives just
    // the +z face.
    i32 n = 0;
    for (i32 k = 0; k < 3; ++k) {
        if (components[k] < 0.0f)
            out[n++] = faces[2 * k];
        else if (components[k] > 0.0f)
            out[n++] = faces[2 * k + 1];
    }
    return n;
}

i32 Box3::PlaneSide(const Plane3& plane, float epsilon) const {
    Vec3 nearCorner, farCorner;
    ExtremeCorners(plane.n, nearCorner, farCorner);
    auto side = [&](float dist) { return fabs(dist) > epsilon ? (dist < 0.0f ? -1 : 1) : 0; };
    // The two corners are the box's extremes along the normal, so when both fall on one side the
    // other six do too.
    i32 a = side(plane.Distance(nearCorner));
    i32 b = side(plane.Distance(farCorner));
    return a == b ? a : 0;
}

Box3& Box3::Merge(const Box3& o) {
    for (i32 i = 0; i < 3; ++i) {
        minv[i] = Min(minv[i], o.minv[i]);
        maxv[i] = Max(maxv[i], o.maxv[i]);
    }
    return *this;
}

float Box3::Volume() const {
    if (IsEmpty())
        return 0.0f;
    return (maxv.x - minv.x) * (maxv.y - minv.y) * (maxv.z - minv.z);
}

Box3& Box3::Intersect(const Box3& o) {
    if (IsEmpty() || o.IsEmpty())
        return *this = Empty();
    for (i32 i = 0; i < 3; ++i) {
        minv[i] = Max(minv[i], o.minv[i]);
        maxv[i] = Min(maxv[i], o.maxv[i]);
        // A gap on y or z has to reset the whole box, since IsEmpty would not see it.
        if (minv[i] > maxv[i])
            return *this = Empty();
    }
    return *this;
}

bool Box3::OverlapsSphere(const Vec4& sphere) const {
    // Squared distance from the centre to the nearest point of the box; an axis on which the
    // centre lies within the box adds nothing. Centre x = 5 against maxv.x = 3 adds 4, so a radius
    // of 2 just touches, which counts as overlap.
    float d2 = 0.0f;
    for (i32 i = 0; i < 3; ++i) {
        float c = sphere[i];
        if (c < minv[i])
            d2 += (minv[i] - c) * (minv[i] - c);
        else if (c > maxv[i])
            d2 += (c - maxv[i]) * (c - maxv[i]);
    }
    return d2 <= sphere.w * sphere.w;
}

Vec2 Box3::Slabs(const Ray3& ray) const {
    // Starting tNear at 0 cuts off what lies behind the origin: a box wholly behind has a negative
    // tFar, so the callers' t.x < t.y fails.
    float tNear = 0.0f, tFar = kMiss;
    bool first = true;
    for (i32 i = 0; i < 3; ++i) {
        float inv = 1.0f / ray.d[i];
        float t1 = (minv[i] - ray.c[i]) * inv;
        float t2 = (maxv[i] - ray.c[i]) * inv;
        tNear = Max(tNear, Min(t1, t2));
        float far = Max(t1, t2);
        tFar = first ? far : Min(tFar, far);
        first = false;
    }
    return Vec2(tNear, tFar);
}

float Box3::RayEntry(const Ray3& ray, float maxT) const {
    Vec2 t = Slabs(ray);
    // maxT comes back both for a miss and for an entry at or beyond it, so the result alone does
    // not tell them apart.
    return t.x < t.y ? Min(t.x, maxT) : maxT;
}

bool Box3::RayHits(const Ray3& ray, float maxT) const {
    Vec2 t = Slabs(ray);
    return t.x < t.y && t.x < maxT;
}

bool Box3::TranslateScalar(float s) { return Translate(Vec3(s, s, s)); }

bool Box3::Translate(const Vec3& v) {
    if (IsEmpty())
        return false;
    minv += v;
    maxv += v;
    return true;
}

bool Box3::Grow(float s) { return GrowVec(Vec3(s, s, s)); }

bool Box3::GrowVec(const Vec3& v) {
    if (IsEmpty())
        return false;
    // A negative v shrinks the box and may turn it inside out, still returning true: x from 0 to 2
    // grown by -1.5 becomes 1.5 to 0.5, which IsEmpty reports.
    minv -= v;
    maxv += v;
    return true;
}

Box3& Box3::Transform(const Mat4& m) {
    Vec3 centre = (minv + maxv) * 0.5f;
    Vec3 half = (maxv - minv) * 0.5f;
    Vec3 c = m.TransformPoint(centre).Xyz();
    Mat3 a = m.GetMat3();
    // Absolute entries add up each axis's largest reach, so no corner needs transforming: half
    // sizes (1, 1, 1) turned 45 degrees about z reach 0.707 + 0.707 = 1.414 on x and y.
    for (TVec3<float>& r : a.rows)
        r = Vec3(fabsf(r.x), fabsf(r.y), fabsf(r.z));
    half.MulMat3(a);
    minv = c - half;
    maxv = c + half;
    return *this;
}

Box2& Box2::Merge(const Box2& o) {
    for (i32 i = 0; i < 2; ++i) {
        minv[i] = Min(minv[i], o.minv[i]);
        maxv[i] = Max(maxv[i], o.maxv[i]);
    }
    return *this;
}

Box2& Box2::Intersect(const Box2& o) {
    for (i32 i = 0; i < 2; ++i) {
        minv[i] = Max(minv[i], o.minv[i]);
        maxv[i] = Min(maxv[i], o.maxv[i]);
        // Empty inputs end here too: Max and Min can only push inverted bounds further apart.
        if (minv[i] >= maxv[i])
            return *this = Empty();
    }
    return *this;
}

bool Box2::TranslateScalar(float s) { return Translate(Vec2(s, s)); }

bool Box2::Translate(const Vec2& v) {
    if (IsEmpty())
        return false;
    minv += v;
    maxv += v;
    return true;
}

bool Box2::Grow(float s) { return GrowVec(Vec2(s, s)); }

bool Box2::GrowVec(const Vec2& v) {
    if (IsEmpty())
        return false;
    minv -= v;
    maxv += v;
    return true;
}

}  // namespace Geom
