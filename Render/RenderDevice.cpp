/*
 * Holds the device logic that is built on the virtual operations rather than on GL itself. The
 * constructor subscribes UnbindResource to a registry, and the subscription follows the device
 * through registry changes until destruction. The scissor stack saves and restores state through
 * GetScissor and SetScissor. The projection helpers share one row-vector convention: multiply by
 * the matrix columns, divide by w, then map between the -1..1 cube and the viewport.
 */
#include "Render/RenderDevice.h"

#include <math.h>

#include "Core/StaticInit.h"
#include "Core/String.h"
#include "Geom/ConvexVolume.h"

namespace {

// The renderer's empty String, made by its start-up slot.
struct EmptyStringSlot {
    String text;
    // Members are built before this body runs, so the slot is marked only once the text exists.
    EmptyStringSlot() { StaticInit::Mark(StaticInit::kRenderString); }
};
TS_STATIC_INIT(StaticInit::kRenderString) EmptyStringSlot s_emptyString;

}  // namespace

RenderDevice::RenderDevice() : m_registry(new ResourceRegistry()) {
    m_listener.Bind(this, &RenderDevice::UnbindResource);
    m_registry->AddListener(m_listener);
}

// The implementation's part is already destroyed here, leaving UnbindResource pure virtual, so the
// listener must be off before the registry is let go.
RenderDevice::~RenderDevice() {
    RemoveListener();
    m_registry.Reset();
}

void RenderDevice::RemoveListener() {
    if (m_registry)
        m_registry->RemoveListener(m_listener);
}

void RenderDevice::SetRegistry(ResourceRegistry* registry) {
    if (registry == m_registry.Get())
        return;
    // Must come before the assignment, while m_registry still names the registry that holds the
    // listener.
    RemoveListener();
    m_registry = registry;
    if (m_registry)
        m_registry->AddListener(m_listener);
}

void RenderDevice::SetDefaultAnisotropy(f32 anisotropy) {
    m_defaultAnisotropy = anisotropy;
    // The stamp skips 0 when it wraps, so 0 keeps meaning that the default was never changed.
    if (++m_anisotropyStamp == 0)
        m_anisotropyStamp = 1;
}

// ============================================================================
// Helpers: scissor stack, projection, coverage, frustum
// ============================================================================

bool RenderDevice::DrawNothing() {
    // A limit is needed because an empty scissor would switch the scissor test off and let the
    // triangle show.
    SetScissorLimit(Rect{0, 0, 0, 0});
    const bool drawn = DrawArrays(3, 0, 3);
    ClearScissorLimit();
    return drawn;
}

bool RenderDevice::PushScissor(const Rect& rect) {
    m_scissorStack.PushBack(GetScissor());
    SetScissor(rect);
    return true;
}

bool RenderDevice::PopScissor() {
    i32 n = m_scissorStack.Count();
    if (n == 0)
        return false;
    Rect top = m_scissorStack[n - 1];
    m_scissorStack.Resize(n - 1);
    SetScissor(top);
    return true;
}

namespace {

// Column j of the matrix dotted with (p, 1).
f32 ColumnDot(const Geom::Mat4& m, const Geom::Vec3& p, i32 j) {
    return p.x * m(0, j) + p.y * m(1, j) + p.z * m(2, j) + m(3, j);
}

}  // namespace

bool RenderDevice::Project(Geom::Vec3& p, const Geom::Mat4& m, const Rect& viewport) {
    f32 w = ColumnDot(m, p, 3);
    if (w == 0.0f)
        return false;
    // All three quotients are taken before p is written, since each reads the whole point. In an
    // 800 x 600 viewport at the origin, q = (0.5, 0.5, 0) lands at x = 800 * 0.75 = 600, y = 600 *
    // 0.25 = 150, z = 0.5.
    f32 qx = ColumnDot(m, p, 0) / w;
    f32 qy = ColumnDot(m, p, 1) / w;
    f32 qz = ColumnDot(m, p, 2) / w;
    p.x = f32(viewport.x) + f32(viewport.w) * (qx * 0.5f + 0.5f);
    p.y = f32(viewport.y) + f32(viewport.h) * (0.5f - qy * 0.5f);
    p.z = qz * 0.5f + 0.5f;
    return true;
}

bool RenderDevice::ProjectToViewport(Geom::Vec3& p, const Geom::Mat4& m) { return Project(p, m, GetViewport()); }

bool RenderDevice::ProjectUnscaled(Geom::Vec3& p, const Geom::Mat4& m, const f32 viewport[4]) {
    f32 w = ColumnDot(m, p, 3);
    f32 qx = ColumnDot(m, p, 0) / w;
    f32 qy = ColumnDot(m, p, 1) / w;
    f32 qz = ColumnDot(m, p, 2) / w;
    p.x = viewport[0] + viewport[2] * qx;
    p.y = viewport[1] + viewport[3] * qy;
    p.z = qz * 0.5f + 0.5f;
    return true;
}

bool RenderDevice::Unproject(Geom::Vec3& p, const Geom::Mat4& inverse) {
    Rect vp = GetViewport();
    if (vp.w <= 0 || vp.h <= 0)
        return false;
    // Undoes Project step by step: x = 600 of 800 gives (0.75 - 0.5) * 2 = 0.5, and the factor -2
    // turns y upward again.
    Geom::Vec3 n(((p.x - f32(vp.x)) / f32(vp.w) - 0.5f) * 2.0f, ((p.y - f32(vp.y)) / f32(vp.h) - 0.5f) * -2.0f,
                 (p.z - 0.5f) * 2.0f);
    Geom::Vec4 r = inverse.TransformPoint(n);
    if (r.w == 0.0f)
        return false;
    p = Geom::Vec3(r.x / r.w, r.y / r.w, r.z / r.w);
    return true;
}

// Measures size, not visibility: the rectangle is not clipped, so a box beside the viewport still
// counts. Corners at (-0.5, -0.5) and (0.5, 0.5) give 1 * 1 * 0.25 = 0.25.
f32 RenderDevice::GetScreenCoverage(const Geom::Vec3 box[2], const Geom::Mat4& m) {
    f32 x[2];
    f32 y[2];
    for (i32 k = 0; k < 2; ++k) {
        f32 w = ColumnDot(m, box[k], 3);
        if (fabsf(w) <= 1e-37f)
            return 1.0f;
        if (ColumnDot(m, box[k], 2) / w <= -1.0f)
            return 1.0f;
        x[k] = ColumnDot(m, box[k], 0) / w;
        y[k] = ColumnDot(m, box[k], 1) / w;
    }
    Rect vp = GetViewport();
    if (vp.w <= 0 || vp.h <= 0)
        return 0.0f;
    // The normalised-device square has area 4; the corners may project in any order.
    f32 area = fabsf(x[1] - x[0]) * fabsf(y[1] - y[0]) * 0.25f;
    // Written as a negation because a NaN fails every ordered comparison and so ends up here.
    if (!(area >= 0.0f))
        return 0.0f;
    return area < 1.0f ? area : 1.0f;
}

Geom::ConvexVolume& RenderDevice::BuildFrustum(Geom::ConvexVolume& out, const Geom::Mat4& m) {
    // Corners 0-3 are the near face and 4-7 the far face; the orientation test at the end relies
    // on corner 4 being far.
    static const Geom::Vec3 kCube[8] = {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1},
                                        {-1, 1, 1},  {1, 1, 1},  {1, -1, 1},  {-1, -1, 1}};
    out.SetFrustumPlaneCount();
    // A singular matrix has no volume: its corners are left as those of the cube itself.
    Geom::Mat4 inverse = Geom::Mat4::Identity();
    m.Inverse(inverse);
    out.bounds = Geom::Box3::Empty();
    for (i32 k = 0; k < 8; ++k) {
        Geom::Vec4 c = inverse.TransformPoint(kCube[k]);
        Geom::Vec3 corner(c.x / c.w, c.y / c.w, c.z / c.w);
        out.corners[k] = corner;
        Geom::Box3& b = out.bounds;
        if (b.IsEmpty()) {
            b = Geom::Box3(corner, corner);
        } else {
            b.minv = Geom::Vec3(fminf(b.minv.x, corner.x), fminf(b.minv.y, corner.y), fminf(b.minv.z, corner.z));
            b.maxv = Geom::Vec3(fmaxf(b.maxv.x, corner.x), fmaxf(b.maxv.y, corner.y), fmaxf(b.maxv.z, corner.z));
        }
    }
    Geom::Vec4 col[4];
    for (i32 j = 0; j < 4; ++j)
        col[j] = Geom::Vec4(m(0, j), m(1, j), m(2, j), m(3, j));
    // A point is inside when -w <= x, y, z <= w, so each sum or difference of columns is
    // non-negative inside; negating it below turns the normal outward.
    const Geom::Vec4 planes[6] = {col[3] + col[2], col[3] + col[0], col[3] - col[0],
                                  col[3] - col[1], col[3] + col[1], col[3] - col[2]};
    for (i32 i = 0; i < 6; ++i) {
        Geom::Vec3 n(-planes[i].x, -planes[i].y, -planes[i].z);
        f32 d = -planes[i].w;
        f32 length = n.Length();
        if (length != 0.0f) {
            n = n * (1.0f / length);
            // The offset is scaled with the normal, or the plane would move.
            d /= length;
        }
        out.planes[i] = Geom::Plane3(n, d);
    }
    // A far corner must lie behind the outward near plane. Negating the whole matrix keeps the
    // corners but reverses the planes, and this turns all six back.
    if (out.planes[0].Distance(out.corners[4]) > 0.0f) {
        for (i32 i = 0; i < 6; ++i)
            out.planes[i] = Geom::Plane3(out.planes[i].n * -1.0f, -out.planes[i].d);
    }
    return out;
}
