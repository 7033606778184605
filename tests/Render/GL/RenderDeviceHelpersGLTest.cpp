/*
 * Checks the render device's helpers that depend on its current viewport or scissor: mapping
 * points to the window and back, measuring how much of the viewport a box covers, and stacking
 * scissors. Each test sets a viewport first, then compares the answers with values that can be
 * worked out by hand.
 */
#include "Geom/Mat4.h"
#include "tests/Render/GL/GLTestContext.h"

namespace {

TEST_F(GLDeviceTest, UnprojectUndoesProjectInTheCurrentViewport) {
    ASSERT_TRUE(m_device->SetViewport(Rect{0, 0, 800, 600}));
    // The window's centre at half depth: depth 0 to 1 maps to -1 to 1, so 0.5 gives 0.
    Geom::Vec3 p(400, 300, 0.5f);
    EXPECT_TRUE(m_device->Unproject(p, Geom::Mat4::Identity()));
    EXPECT_NEAR(p.x, 0, 1e-6f);
    EXPECT_NEAR(p.y, 0, 1e-6f);
    EXPECT_NEAR(p.z, 0, 1e-6f);

    ASSERT_TRUE(m_device->SetViewport(Rect{10, 20, 640, 480}));
    const Geom::Mat4 m = Geom::Mat4::Perspective(60, 4.0f / 3, 1, 100, 1);
    Geom::Mat4 inverse;
    ASSERT_TRUE(m.Inverse(inverse));
    const Geom::Vec3 point(1.5f, -2, 7);
    Geom::Vec3 q = point;
    ASSERT_TRUE(m_device->ProjectToViewport(q, m));
    ASSERT_TRUE(m_device->Unproject(q, inverse));
    EXPECT_NEAR(q.x, point.x, 1e-3f);
    EXPECT_NEAR(q.y, point.y, 1e-3f);
    EXPECT_NEAR(q.z, point.z, 1e-2f);

    Geom::Vec3 r(5, 5, 0.5f);
    // The default matrix yields a w of 0, which cannot be divided by, so the call is refused.
    EXPECT_FALSE(m_device->Unproject(r, Geom::Mat4())) << "w of 0";
    ASSERT_TRUE(m_device->SetViewport(Rect{0, 0, 0, 0}));
    EXPECT_FALSE(m_device->Unproject(r, Geom::Mat4::Identity())) << "no viewport";
    EXPECT_EQ(r.x, 5.0f);
}

TEST_F(GLDeviceTest, ScreenCoverageIsTheViewportShareOfTheProjectedRectangle) {
    // The clip square is 2 wide, so a box from -0.5 to 0.5 covers 1/2 * 1/2 = 0.25. A box touching
    // the near plane answers 1, though its sides alone would give 0.2 * 0.2 / 4 = 0.01: the whole
    // screen is assumed there.
    const struct {
        const char* name;
        Geom::Vec3 a, b;
        Rect viewport;
        f32 coverage;
    } cases[] = {
        {"whole square", {-1, -1, 0}, {1, 1, 0}, {0, 0, 800, 600}, 1.0f},
        {"a quarter", {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {0, 0, 800, 600}, 0.25f},
        {"corners in either order", {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0, 0, 800, 600}, 0.25f},
        {"larger than the screen", {-3, -3, 0}, {3, 3, 0}, {0, 0, 800, 600}, 1.0f},
        {"on the near plane", {-0.1f, -0.1f, -1}, {0.1f, 0.1f, 0}, {0, 0, 800, 600}, 1.0f},
        {"empty viewport", {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {0, 0, 0, 600}, 0.0f},
        {"flat box", {-0.5f, 0.2f, 0}, {0.5f, 0.2f, 0}, {0, 0, 800, 600}, 0.0f},
    };
    for (const auto& c : cases) {
        m_device->SetViewport(c.viewport);
        const Geom::Vec3 box[2] = {c.a, c.b};
        EXPECT_FLOAT_EQ(m_device->GetScreenCoverage(box, Geom::Mat4::Identity()), c.coverage) << c.name;
    }
    const Geom::Vec3 box[2] = {{0, 0, 0}, {1, 1, 1}};
    EXPECT_EQ(m_device->GetScreenCoverage(box, Geom::Mat4()), 1.0f) << "w of 0";
}

TEST_F(GLDeviceTest, ScissorStackRestoresWhatWasSet) {
    m_device->SetViewport(Rect{0, 0, GLWindow::kWidth, GLWindow::kHeight});
    const Rect outer{4, 4, 40, 30};
    const Rect inner{10, 10, 8, 8};
    m_device->SetScissor(outer);
    EXPECT_FALSE(m_device->PopScissor()) << "empty";
    EXPECT_EQ(m_device->GetScissor(), outer);
    EXPECT_TRUE(m_device->PushScissor(inner));
    EXPECT_EQ(m_device->GetScissor(), inner);
    // An empty rectangle switches clipping off but still takes a level, so two pops are needed to
    // get back to the outer scissor.
    EXPECT_TRUE(m_device->PushScissor(Rect()));
    EXPECT_FALSE(GL::glIsEnabled(GLConst::kScissorTest));
    EXPECT_TRUE(m_device->PopScissor());
    EXPECT_TRUE(m_device->PopScissor());
    EXPECT_EQ(m_device->GetScissor(), outer);
    EXPECT_TRUE(GL::glIsEnabled(GLConst::kScissorTest));
    EXPECT_EQ(m_device->GetScissorDepth(), 0);
}

}  // namespace
