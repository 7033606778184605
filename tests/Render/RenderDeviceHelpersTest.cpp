/*
 * Tests the static geometry helpers of the render device and the state of a texture that has no
 * size yet. The frustum test works in two steps: the identity matrix pins down the exact order of
 * corners and planes, then other matrices are checked only for how corners and planes relate,
 * using a table that depends on that order.
 */
#include <gtest/gtest.h>

#include "Geom/ConvexVolume.h"
#include "Render/RenderDevice.h"
#include "Render/Texture.h"

namespace {

void ExpectNear(const Geom::Vec3& a, const Geom::Vec3& b, f32 eps, const char* what) {
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
    EXPECT_NEAR(a.z, b.z, eps) << what;
}

// With the identity matrix, x and y from -1 to 1 span the viewport and z goes to 0..1: the origin
// gives x = (0 + 1) / 2 * 800 = 400, y = 300 and z = 0.5. A w of 0 returns false and leaves the
// point as it was.
TEST(RenderDeviceHelpersTest, ProjectMapsToWindowCoordinatesWithYDown) {
    const Rect vp{0, 0, 800, 600};
    const struct {
        const char* name;
        Geom::Vec3 p;
        Geom::Mat4 m;
        bool ok;
        Geom::Vec3 result;
    } cases[] = {
        {"origin", {0, 0, 0}, Geom::Mat4::Identity(), true, {400, 300, 0.5f}},
        {"top left near", {-1, 1, -1}, Geom::Mat4::Identity(), true, {0, 0, 0}},
        {"ortho pixel", {10, 20, 0}, Geom::Mat4::Ortho(0, 0, 800, 600, 0, 1), true, {10, 20, 0}},
        {"w of 0", {1, 2, 3}, Geom::Mat4(), false, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        Geom::Vec3 p = c.p;
        EXPECT_EQ(RenderDevice::Project(p, c.m, vp), c.ok) << c.name;
        ExpectNear(p, c.result, 1e-4f, c.name);
    }
    Geom::Vec3 p(0.5f, 0.5f, 0);
    const f32 unscaled[4] = {10, 20, 100, 50};
    // Here x is a plain fraction of the width, 10 + 0.5 * 100 = 60; the -1..1 mapping of Project
    // would give 85.
    EXPECT_TRUE(RenderDevice::ProjectUnscaled(p, Geom::Mat4::Identity(), unscaled));
    ExpectNear(p, Geom::Vec3(60, 45, 0.5f), 1e-5f, "unscaled");
}

TEST(RenderDeviceHelpersTest, FrustumCornersLieOnTheirPlanesWithOutwardNormals) {
    Geom::ConvexVolume cube;
    RenderDevice::BuildFrustum(cube, Geom::Mat4::Identity());
    const Geom::Vec3 corners[8] = {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1},
                                   {-1, 1, 1},  {1, 1, 1},  {1, -1, 1},  {-1, -1, 1}};
    // The near face comes first, clockwise from its top left corner, then the far face in the same
    // order. A tolerance of 0 asks for exact values.
    for (i32 k = 0; k < 8; ++k)
        ExpectNear(cube.corners[k], corners[k], 0, "identity corner");
    ExpectNear(cube.bounds.minv, Geom::Vec3(-1, -1, -1), 0, "bounds");
    ExpectNear(cube.bounds.maxv, Geom::Vec3(1, 1, 1), 0, "bounds");
    // near, left, right, top, bottom, far
    const Geom::Vec3 normals[6] = {{0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    for (i32 i = 0; i < 6; ++i) {
        ExpectNear(cube.planes[i].n, normals[i], 0, "identity normal");
        // A point on any of these planes has a dot product of 1 with the normal, so d = -1 makes
        // its distance 0 and puts the origin at -1, on the inner side.
        EXPECT_EQ(cube.planes[i].d, -1.0f);
    }
    EXPECT_EQ(cube.planeCount, 6);

    const struct {
        const char* name;
        Geom::Mat4 m;
    } cases[] = {
        {"perspective", Geom::Mat4::Perspective(60, 4.0f / 3, 1, 100, 1)},
        {"ortho", Geom::Mat4::Ortho(0, 0, 800, 600, 0, 1)},
        {"view and perspective", Geom::Mat4::FromEuler(30, 10, 0).SetTranslation(Geom::Vec3(5, -2, 3)) *
                                     Geom::Mat4::Perspective(45, 1, 0.5f, 50, 1)},
    };
    // Which planes meet at corner k: near/far, left/right, top/bottom.
    const i32 cornerPlanes[8][3] = {{0, 1, 3}, {0, 2, 3}, {0, 2, 4}, {0, 1, 4},
                                    {5, 1, 3}, {5, 2, 3}, {5, 2, 4}, {5, 1, 4}};
    // Row 5 of the table, for example, names far, right and top, which is corner (1, 1, 1) of the
    // identity cube.
    for (const auto& c : cases) {
        Geom::ConvexVolume v;
        RenderDevice::BuildFrustum(v, c.m);
        for (i32 i = 0; i < 6; ++i)
            EXPECT_NEAR(v.planes[i].n.Length(), 1.0f, 1e-5f) << c.name;
        for (i32 k = 0; k < 8; ++k) {
            // Rounding errors grow with the coordinates, so the tolerance does too: 99 units from
            // the origin it is 0.01.
            f32 scale = 1e-4f * (1 + v.corners[k].Length());
            for (i32 j = 0; j < 3; ++j)
                EXPECT_NEAR(v.planes[cornerPlanes[k][j]].Distance(v.corners[k]), 0, scale) << c.name << " " << k;
            for (i32 i = 0; i < 6; ++i)
                EXPECT_LE(v.planes[i].Distance(v.corners[k]), scale) << c.name << " corner " << k << " plane " << i;
        }
        // A point inside the view volume is on the inner side of every plane.
        Geom::Mat4 inverse;
        ASSERT_TRUE(c.m.Inverse(inverse));
        Geom::Vec4 h = inverse.TransformPoint(Geom::Vec3(0.1f, -0.2f, 0.3f));
        // The inverse of a perspective matrix yields a w other than 1, so the division is needed
        // to get the actual point.
        Geom::Vec3 inside(h.x / h.w, h.y / h.w, h.z / h.w);
        for (i32 i = 0; i < 6; ++i)
            EXPECT_LT(v.planes[i].Distance(inside), 0) << c.name << " plane " << i;
    }
}

TEST(RenderDeviceHelpersTest, TextureKindsWithoutASizeAndTheAnisotropyRenewal) {
    Texture texture(Texture::kType2D);
    EXPECT_EQ(texture.GetWidth(), 0);
    EXPECT_EQ(texture.GetHeight(), 0);
    EXPECT_EQ(texture.GetDepth(), 1);
    EXPECT_EQ(texture.GetFormat(), 0);
    texture.SetMaxAnisotropy(false, 8.0f);
    EXPECT_EQ(texture.GetAnisotropyStamp(), 0u);
    EXPECT_EQ(texture.GetMaxAnisotropy(), 8.0f);
    texture.SetMaxAnisotropy(true, 2.0f);
    EXPECT_EQ(texture.GetAnisotropyStamp(), 1u);
    texture.SetAnisotropyStamp(0xFFFFFFFFu);
    texture.SetMaxAnisotropy(true, 2.0f);
    // Adding 1 to 0xFFFFFFFF wraps to 0, the value of a texture that was never renewed, so the
    // count goes on to 1.
    EXPECT_EQ(texture.GetAnisotropyStamp(), 1u) << "the stamp skips 0";
}

}  // namespace
