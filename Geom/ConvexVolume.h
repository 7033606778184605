#pragma once

#include "Geom/Box.h"

// A small, fixed-size convex region: up to 10 bounding planes with outward normals (the
// inside is where n . p + d <= 0 for every plane in use), the eight corners of a six-plane
// volume, their bounding box and an optional bounding sphere (radiusSquared 0 = none).
// Margin and distance operations read n . p + d as a distance, so producers store unit
// normals.
//
// Six-plane volumes keep the planes in the order low x, high y, low y, high z, low z,
// high x; corner k meets the planes of kCornerPlanes[k] (corner 0 is (xmin, ymax, zmax) of
// a box, corner 6 is (xmax, ymin, zmin)).
namespace Geom {

class Polygon;

// A trapezoid in the xy plane: four lines (inside where n . p + d <= 0; lines 0 and 3 are
// parallel), the corners where neighbouring lines meet, and their bounds.
struct Trapezoid2D {
    Plane2 lines[4];
    Vec2 corners[4];
    Box2 bounds;
};

class ConvexVolume {
public:
    static constexpr i32 kMaxPlanes = 10;
    static const u8 kCornerPlanes[8][3];

    ConvexVolume() = default;

    // Six planes in use; the caller writes the planes, corners and bounds.
    void SetFrustumPlaneCount() { planeCount = 6; }
    // False, and nothing stored, when all kMaxPlanes are in use.
    bool AddPlane(const Plane3& plane);
    void SetSphere(const Vec3& centre, float radius);
    void SetSphere(const Vec4& sphere) { SetSphere(sphere.Xyz(), sphere.w); }
    // The six planes, corners and bounds of the box; no sphere (the centre is kept).
    void SetFromBox(const Box3& box);
    // Corners from planes 0-5 (no test for parallel planes), then the bounds.
    void UpdateCornersFromPlanes();
    // False when the sphere lies wholly on the outer side of a plane in use; radius 0 tests
    // a point.
    bool IntersectsSphere(const Vec4& sphere) const;
    // Moves every boundary outward by margin (inward when negative); the corners stay.
    void Inflate(float margin);
    // Clips the polygon to the inside, plane by plane, until fewer than 3 points remain.
    void ClipPolygon(Polygon& polygon) const;
    // A trapezoid around the x and y of the eight corners, each corner inside every line or
    // within t of it.
    void FitTrapezoid(Trapezoid2D& out, float t) const;

    Plane3 planes[kMaxPlanes];
    Vec3 corners[8];
    Box3 bounds;
    i32 planeCount = 0;
    float radiusSquared = 0.0f;
    Vec3 centre = Vec3(0, 0, 0);

private:
    void UpdateBoundsFromCorners();
};

}  // namespace Geom
