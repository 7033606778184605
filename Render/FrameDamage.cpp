// Sections: hashing; measuring and drawing a frame over its damage (tightened to the drawings
// that changed); culling what misses the damage; the tiles; the state a draw depends on; the
// walk over the stream.
#include "Render/FrameDamage.h"

#include <math.h>
#include <string.h>

#include "Core/Profiler.h"
#include "Render/CommandBufferBase.h"
#include "Render/GL/VertexBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResource.h"

namespace {

// Order matters: a tile's hash is a sequence, not a set.
TS_FORCEINLINE u64 Mix(u64 h, u64 v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

TS_FORCEINLINE u64 MixBytes(u64 h, const u8* p, u32 n) {
    for (; n >= 8; p += 8, n -= 8) {
        u64 w;
        memcpy(&w, p, 8);
        h = Mix(h, w);
    }
    if (n > 0) {
        u64 w = 0;
        memcpy(&w, p, n);
        h = Mix(h, w);
    }
    return h;
}

u64 MixWords(u64 h, const u32* w, i32 n) {
    for (i32 i = 0; i < n; ++i)
        h = Mix(h, w[i]);
    return h;
}

u64 MixObject(u64 h, const RenderResource* object) { return Mix(h, u64(reinterpret_cast<uintptr_t>(object))); }

}  // namespace

Rect FrameDamage::Measure(const CommandBufferBase& buffer, i32 width, i32 height, u64 context) {
    PROFILE_SCOPE(2, "FrameDamage::Measure");
    const Rect whole{0, 0, width, height};
    // Another context seeds every tile apart, so that no tile compares equal.
    const bool comparable = m_known && width == m_width && height == m_height;
    m_known = false;
    m_width = width;
    m_height = height;
    if (width <= 0 || height <= 0)
        return whole;
    m_columns = (width + kTile - 1) / kTile;
    m_rows = (height + kTile - 1) / kTile;
    m_tiles.Resize(m_columns * m_rows);
    for (u64& tile : m_tiles)
        tile = Mix(context, 0x7E11);
    m_marks.Resize(0);
    if (!Walk(buffer))
        return whole;
    m_known = true;
    m_cullReady = true;
    Rect damage{0, 0, 0, 0};
    if (comparable) {
        i32 c0 = m_columns, c1 = -1, r0 = m_rows, r1 = -1;
        for (i32 r = 0; r < m_rows; ++r) {
            const u64* now = m_tiles.Data() + r * m_columns;
            const u64* was = m_last.Data() + r * m_columns;
            for (i32 c = 0; c < m_columns; ++c) {
                if (now[c] == was[c])
                    continue;
                c0 = c < c0 ? c : c0;
                c1 = c > c1 ? c : c1;
                r0 = r < r0 ? r : r0;
                r1 = r;
            }
        }
        if (c1 >= 0)
            damage = Tighten(c0, r0, c1, r1);
    } else {
        damage = whole;
    }
    m_last.Resize(m_tiles.Count());
    memcpy(m_last.Data(), m_tiles.Data(), sizeof(u64) * size_t(m_tiles.Count()));
    // The arrays trade places: each keeps its room for the frame after next.
    Array<Mark> marks = static_cast<Array<Mark>&&>(m_lastMarks);
    m_lastMarks = static_cast<Array<Mark>&&>(m_marks);
    m_marks = static_cast<Array<Mark>&&>(marks);
    return damage;
}

Rect FrameDamage::Tighten(i32 c0, i32 r0, i32 c1, i32 r1) {
    PROFILE_SCOPE(2, "FrameDamage::Tighten");
    const i32 boxColumns = c1 - c0 + 1;
    const i32 boxRows = r1 - r0 + 1;
    const i32 x1 = (c1 + 1) * kTile < m_width ? (c1 + 1) * kTile : m_width;
    const i32 y1 = (r1 + 1) * kTile < m_height ? (r1 + 1) * kTile : m_height;
    const Rect box{c0 * kTile, r0 * kTile, x1 - c0 * kTile, y1 - r0 * kTile};
    m_changed.Resize(boxColumns * boxRows);
    i32 changed = 0;
    for (i32 r = r0; r <= r1; ++r) {
        const u64* now = m_tiles.Data() + r * m_columns;
        const u64* was = m_last.Data() + r * m_columns;
        i32* slot = m_changed.Data() + (r - r0) * boxColumns - c0;
        for (i32 c = c0; c <= c1; ++c)
            slot[c] = now[c] != was[c] ? changed++ : -1;
    }
    if (changed > kTightTiles)
        return box;
    // Each frame's marks over the changed tiles, grouped by tile in stream order.
    const Array<Mark>* frames[2] = {&m_lastMarks, &m_marks};
    for (i32 f = 0; f < 2; ++f) {
        Array<TileMark>& pairs = m_tileMarks[f];
        pairs.Resize(0);
        const Mark* marks = frames[f]->Data();
        for (i32 i = 0, n = frames[f]->Count(); i < n; ++i) {
            const Mark& m = marks[i];
            if (m.x1 <= box.x || m.x0 >= x1 || m.y1 <= box.y || m.y0 >= y1)
                continue;
            const i32 mc0 = m.x0 / kTile > c0 ? m.x0 / kTile : c0;
            const i32 mc1 = (m.x1 - 1) / kTile < c1 ? (m.x1 - 1) / kTile : c1;
            const i32 mr0 = m.y0 / kTile > r0 ? m.y0 / kTile : r0;
            const i32 mr1 = (m.y1 - 1) / kTile < r1 ? (m.y1 - 1) / kTile : r1;
            for (i32 r = mr0; r <= mr1; ++r) {
                const i32* slot = m_changed.Data() + (r - r0) * boxColumns - c0;
                for (i32 c = mc0; c <= mc1; ++c) {
                    if (slot[c] >= 0)
                        pairs.PushBack(TileMark{slot[c], i});
                }
            }
        }
        // Counted, then placed: the marks of a tile keep their stream order.
        Array<i32>& start = m_groupStart[f];
        start.Resize(changed + 1);
        memset(start.Data(), 0, sizeof(i32) * size_t(changed + 1));
        for (const TileMark& p : pairs)
            ++start[p.tile + 1];
        for (i32 t = 0; t < changed; ++t)
            start[t + 1] += start[t];
        Array<i32>& grouped = m_grouped[f];
        grouped.Resize(pairs.Count());
        for (const TileMark& p : pairs)
            grouped[start[p.tile]++] = p.mark;
        // The placing moved each start to the next tile's: back by one tile.
        for (i32 t = changed; t > 0; --t)
            start[t] = start[t - 1];
        start[0] = 0;
    }
    i32 dx0 = m_width, dy0 = m_height, dx1 = 0, dy1 = 0;
    auto add = [&](i32 x0, i32 y0, i32 x1, i32 y1) {
        dx0 = x0 < dx0 ? x0 : dx0;
        dy0 = y0 < dy0 ? y0 : dy0;
        dx1 = x1 > dx1 ? x1 : dx1;
        dy1 = y1 > dy1 ? y1 : dy1;
    };
    for (i32 r = r0; r <= r1; ++r) {
        for (i32 c = c0; c <= c1; ++c) {
            const i32 t = m_changed[(r - r0) * boxColumns + (c - c0)];
            if (t < 0)
                continue;
            const i32 tx0 = c * kTile, ty0 = r * kTile;
            const i32 tx1 = tx0 + kTile < m_width ? tx0 + kTile : m_width;
            const i32 ty1 = ty0 + kTile < m_height ? ty0 + kTile : m_height;
            const i32* was = m_grouped[0].Data() + m_groupStart[0][t];
            const i32* now = m_grouped[1].Data() + m_groupStart[1][t];
            i32 wasCount = m_groupStart[0][t + 1] - m_groupStart[0][t];
            i32 nowCount = m_groupStart[1][t + 1] - m_groupStart[1][t];
            // The same drawings at both ends, in the same order, leave their pixels as they were.
            while (wasCount > 0 && nowCount > 0 && m_lastMarks[was[0]].hash == m_marks[now[0]].hash)
                ++was, ++now, --wasCount, --nowCount;
            while (wasCount > 0 && nowCount > 0 &&
                   m_lastMarks[was[wasCount - 1]].hash == m_marks[now[nowCount - 1]].hash)
                --wasCount, --nowCount;
            if (wasCount == 0 && nowCount == 0) {
                // Sequences alike under different hashes: the tile is taken whole.
                add(tx0, ty0, tx1, ty1);
                continue;
            }
            for (i32 k = 0; k < wasCount; ++k) {
                const Mark& m = m_lastMarks[was[k]];
                add(m.x0 > tx0 ? m.x0 : tx0, m.y0 > ty0 ? m.y0 : ty0, m.x1 < tx1 ? m.x1 : tx1, m.y1 < ty1 ? m.y1 : ty1);
            }
            for (i32 k = 0; k < nowCount; ++k) {
                const Mark& m = m_marks[now[k]];
                add(m.x0 > tx0 ? m.x0 : tx0, m.y0 > ty0 ? m.y0 : ty0, m.x1 < tx1 ? m.x1 : tx1, m.y1 < ty1 ? m.y1 : ty1);
            }
        }
    }
    // Every changed tile added pixels of its own: a mark picked for a tile overlaps it.
    return Rect{dx0, dy0, dx1 - dx0, dy1 - dy0};
}

void FrameDamage::Begin(CommandBufferBase& buffer) { buffer.GetAndResetFlushCount(); }

Rect FrameDamage::Submit(CommandBufferBase& buffer, RenderDevice& device, i32 width, i32 height, u64 context,
                         bool lost) {
    if (buffer.GetAndResetFlushCount() != 0 || lost)
        Forget();
    const Rect area = Measure(buffer, width, height, context);
    Cull(buffer, area);
    device.SetScissorLimit(area);
    buffer.Submit(true);
    device.ClearScissorLimit();
    return area;
}

i32 FrameDamage::Cull(CommandBufferBase& b, const Rect& damage) {
    PROFILE_SCOPE(2, "FrameDamage::Cull");
    // The bounds belong to the walk of this very recording, which Measure just made.
    const bool ready = m_cullReady;
    m_cullReady = false;
    // An empty damage leaves out every primitive: none of them shows.
    if (!ready || (damage.w >= m_width && damage.h >= m_height))
        return 0;
    const i32 dx0 = damage.x, dy0 = damage.y, dx1 = damage.x + damage.w, dy1 = damage.y + damage.h;
    u32* stream = b.m_stream.Data();
    u16* indices = b.m_indices.Data();
    i32 dropped = 0;
    const bool marking = m_everyDraw;
    u8* used = nullptr;
    if (marking) {
        m_used.Resize(b.m_verticesUsed);
        used = m_used.Data();
        memset(used, 0, size_t(m_used.Count()));
    }
    for (const Draw& draw : m_draws) {
        u32* a = stream + draw.record + 1;
        u16* x = indices + a[1];
        i32 from = 0;
        i32 to = 0;
        const Bounds* r = m_bounds.Data() + draw.first;
        for (const Bounds* end = r + draw.count; r < end; ++r) {
            // Empty bounds: the draw's scissor hides it.
            if (r->x0 >= r->x1 || r->y0 >= r->y1 || r->x0 >= dx1 || r->x1 <= dx0 || r->y0 >= dy1 || r->y1 <= dy0) {
                ++dropped;
            } else {
                if (to != from)
                    memmove(x + to, x + from, sizeof(u16) * size_t(r->indices));
                if (marking) {
                    for (i32 k = to; k < to + r->indices; ++k)
                        used[x[k]] = 1;
                }
                to += r->indices;
            }
            from += r->indices;
        }
        a[2] = u32(to);
    }
    if (marking)
        CollectRuns(b);
    return dropped;
}

void FrameDamage::CollectRuns(CommandBufferBase& b) {
    const u8* used = m_used.Data();
    const i32 n = m_used.Count();
    Array<i32>& runs = b.m_sendRuns;
    runs.Resize(0);
    i32 v = 0;
    while (v < n) {
        if (!used[v]) {
            ++v;
            continue;
        }
        // A run ends where more than kRunGap unused vertices follow it.
        const i32 first = v;
        i32 last = v + 1;
        for (v = last; v < n && v - last <= kRunGap; ++v) {
            if (used[v])
                last = v + 1;
        }
        runs.PushBack(first);
        runs.PushBack(last - first);
        v = last;
    }
    b.m_sendEnd = n;
}

void FrameDamage::Cover(i32 x0, i32 y0, i32 x1, i32 y1, u64 hash) {
    x0 = x0 > 0 ? x0 : 0;
    y0 = y0 > 0 ? y0 : 0;
    x1 = x1 < m_width ? x1 : m_width;
    y1 = y1 < m_height ? y1 : m_height;
    if (x0 >= x1 || y0 >= y1)
        return;
    m_marks.PushBack(Mark{hash, x0, y0, x1, y1});
    const i32 c0 = x0 / kTile;
    const i32 c1 = (x1 - 1) / kTile;
    for (i32 r = y0 / kTile; r <= (y1 - 1) / kTile; ++r) {
        u64* row = m_tiles.Data() + r * m_columns;
        for (i32 c = c0; c <= c1; ++c)
            row[c] = Mix(row[c], hash);
    }
}

namespace {

// The state a draw's pixels depend on, as the replay leaves it on the device: what is in
// effect, not the records that put it there, so that a frame recorded along another path
// to the same state draws alike.
struct DrawState {
    // One-word settings, by slot.
    enum Slot : i32 {
        kCull,
        kFront,
        kBlend0,
        kBlend1,
        kBlend2,
        kBlend3,
        kDepthTest,
        kDepthWrite,
        kDepthFunc,
        kOffsetFactor,
        kOffsetUnits,
        kColorMask,
        kLineWidth,
        kDepthNear,
        kDepthFar,
        kDepthClamp,
        kClearColor,
        kClearDepth,
        kClearStencil,
        kSlots,
    };
    struct Uniform {
        const RenderResource* program;
        i32 location;
        u64 value;
    };

    const RenderResource* program = nullptr;
    const RenderResource* textures[CommandBufferBase::kTextureUnits] = {};
    u32 textureTypes[CommandBufferBase::kTextureUnits] = {};
    u32 activeUnit = 0;
    u32 words[kSlots] = {};
    // Sampler settings live on the texture objects: their records are kept in order.
    u64 samplers = 0;
    // Uniform values live on the programs: the newest per program and location. More than
    // the table holds are not followed.
    static constexpr i32 kUniforms = 64;
    Uniform uniforms[kUniforms];
    i32 uniformCount = 0;
    i32 clip[4] = {};
    u64 hash = 0;
    bool dirty = true;

    bool SetUniform(i32 location, u64 value) {
        dirty = true;
        for (i32 i = 0; i < uniformCount; ++i) {
            if (uniforms[i].program == program && uniforms[i].location == location) {
                uniforms[i].value = value;
                return true;
            }
        }
        if (uniformCount == kUniforms)
            return false;
        uniforms[uniformCount++] = Uniform{program, location, value};
        return true;
    }
    u64 Hash() {
        if (!dirty)
            return hash;
        u64 h = MixObject(0x5EED, program);
        for (i32 unit = 0; unit < CommandBufferBase::kTextureUnits; ++unit) {
            if (textures[unit])
                h = MixObject(Mix(h, u64(unit) | u64(textureTypes[unit]) << 8), textures[unit]);
        }
        h = MixWords(h, words, kSlots);
        h = Mix(h, samplers);
        // The current program's uniforms, in any order.
        u64 sum = 0;
        for (i32 i = 0; i < uniformCount; ++i) {
            if (uniforms[i].program == program)
                sum += Mix(u64(u32(uniforms[i].location)) + 1, uniforms[i].value);
        }
        h = Mix(h, sum);
        hash = MixWords(h, reinterpret_cast<const u32*>(clip), 4);
        dirty = false;
        return hash;
    }
};

i32 SlotOf(u32 op) {
    using B = CommandBufferBase;
    switch (op) {
    case B::kOpCullMode: return DrawState::kCull;
    case B::kOpFrontFace: return DrawState::kFront;
    case B::kOpDepthTest: return DrawState::kDepthTest;
    case B::kOpDepthWrite: return DrawState::kDepthWrite;
    case B::kOpDepthFunc: return DrawState::kDepthFunc;
    case B::kOpColorMask: return DrawState::kColorMask;
    case B::kOpLineWidth: return DrawState::kLineWidth;
    case B::kOpDepthClamp: return DrawState::kDepthClamp;
    case B::kOpClearColor: return DrawState::kClearColor;
    case B::kOpClearDepth: return DrawState::kClearDepth;
    case B::kOpClearStencil: return DrawState::kClearStencil;
    default: return -1;
    }
}

}  // namespace

// Follows the stream as Replay plays it.
bool FrameDamage::Walk(const CommandBufferBase& b) {
    using B = CommandBufferBase;
    if (b.m_noOwnVertexBuffers || b.m_vertexStride < 8)
        return false;
    const u32* w = b.m_stream.Data();
    const i32 n = b.m_stream.Count();
    const u8* vertices = b.GetVertexStorage();
    const u32 stride = b.m_vertexStride;
    const RenderResource* pooledVertices = b.GetPooledVertexBuffer(b.m_vertexSlot);
    const RenderResource* pooledIndices = b.GetPooledIndexBuffer(b.m_indexSlot);
    const RenderResource* customIndices =
        b.m_customSlot < b.m_customIndexBuffers.Count() ? b.m_customIndexBuffers[b.m_customSlot].Get() : nullptr;
    const RenderResource* vertexBuffer = nullptr;
    const RenderResource* indexBuffer = nullptr;
    // Each vertex hashed once, however many primitives share it, and its position put
    // beside the others' for the primitives' bounds.
    m_vertexHashes.Resize(b.m_verticesUsed);
    m_points.Resize(2 * b.m_verticesUsed);
    for (i32 v = 0; v < b.m_verticesUsed; ++v) {
        const u8* vertex = vertices + u64(v) * stride;
        m_vertexHashes[v] = MixBytes(0x7E47, vertex, stride);
        memcpy(m_points.Data() + 2 * v, vertex, 8);
    }
    const u64* vertexHashes = m_vertexHashes.Data();
    const f32* points = m_points.Data();
    m_draws.Resize(0);
    m_bounds.Resize(0);
    // Draws over the pool's indices come in increasing ranges that no two share; one that
    // does not (or reaches below what the last flush sent) leaves every draw uncut.
    i32 poolEnd = b.m_indexMark;
    bool shared = false;
    bool everyDraw = true;
    DrawState st;
    st.words[DrawState::kLineWidth] = 0x3F800000u;  // 1.0f
    // Where draws land: the scissor within the viewport, the whole window without one.
    i32* clip = st.clip;
    clip[0] = 0, clip[1] = 0, clip[2] = m_width, clip[3] = m_height;
    f32 lineWidth = 1.0f;

    // One triangle, line or quad (two triangles that share an edge, as fans and quads make
    // them) of corners v[0..count): its pixels lie within its corners' bounds widened by a
    // pixel (and half a line's width). `indices`: how many of the draw's it takes.
    // The bounds are kept for a draw Cull may shorten.
    u32 corner[6];
    u64 drawHash = 0;
    bool keepBounds = false;
    // A primitive's corners' bounds and hashes' sum, widened by `pad`: covered with the
    // draw's hash, and kept for Cull.
    auto finish = [&](f32 x0, f32 y0, f32 x1, f32 y1, u64 sum, f32 pad, i32 indices) {
        const u64 h = Mix(drawHash, sum);
        const f32 lowX = f32(clip[0]) - 1.0f, lowY = f32(clip[1]) - 1.0f;
        const f32 highX = f32(clip[2]) + 1.0f, highY = f32(clip[3]) + 1.0f;
        // Clamped before the conversion, so that any float gives a defined int.
        x0 = floorf(x0 - pad);
        y0 = floorf(y0 - pad);
        x1 = ceilf(x1 + pad);
        y1 = ceilf(y1 + pad);
        x0 = x0 < lowX ? lowX : (x0 > highX ? highX : x0);
        x1 = x1 < lowX ? lowX : (x1 > highX ? highX : x1);
        y0 = y0 < lowY ? lowY : (y0 > highY ? highY : y0);
        y1 = y1 < lowY ? lowY : (y1 > highY ? highY : y1);
        i32 ix0 = i32(x0), iy0 = i32(y0), ix1 = i32(x1), iy1 = i32(y1);
        ix0 = ix0 > clip[0] ? ix0 : clip[0];
        iy0 = iy0 > clip[1] ? iy0 : clip[1];
        ix1 = ix1 < clip[2] ? ix1 : clip[2];
        iy1 = iy1 < clip[3] ? iy1 : clip[3];
        Cover(ix0, iy0, ix1, iy1, h);
        if (keepBounds)
            m_bounds.PushBack(Bounds{ix0, iy0, ix1, iy1, indices});
    };
    auto primitive = [&](i32 count, i32 indices) -> bool {
        f32 x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        // The corners' hashes, each turned by its place (their order is the shape), summed:
        // independent steps rather than a chain.
        u64 sum = 0;
        // Set by a coordinate whose exponent is all ones (an infinity or a NaN).
        u32 nonFinite = 0;
        for (i32 k = 0; k < count; ++k) {
            if (corner[k] >= u32(b.m_verticesUsed))
                return false;
            const f32* p = points + 2 * corner[k];
            u32 bits[2];
            memcpy(bits, p, 8);
            nonFinite |= u32((bits[0] & 0x7F800000u) == 0x7F800000u) | u32((bits[1] & 0x7F800000u) == 0x7F800000u);
            x0 = p[0] < x0 ? p[0] : x0;
            x1 = p[0] > x1 ? p[0] : x1;
            y0 = p[1] < y0 ? p[1] : y0;
            y1 = p[1] > y1 ? p[1] : y1;
            const u64 vh = vertexHashes[corner[k]];
            const i32 turn = 8 * k + 1;
            sum += vh << turn | vh >> (64 - turn);
        }
        if (nonFinite)
            return false;
        finish(x0, y0, x1, y1, sum, count == 2 ? 1.0f + lineWidth * 0.5f : 1.0f, indices);
        return true;
    };
    // The quad the GUI draws most (rectangles, glyphs): corners a, b, c, a, c, d, with the
    // hash and bounds primitive(6, 6) gives them, its repeated corners read once.
    auto quad = [&](const u16* q) -> bool {
        const u32 v0 = q[0], v1 = q[1], v2 = q[2], v3 = q[5];
        const u32 used = u32(b.m_verticesUsed);
        if (v0 >= used || v1 >= used || v2 >= used || v3 >= used)
            return false;
        const f32* p0 = points + 2 * v0;
        const f32* p1 = points + 2 * v1;
        const f32* p2 = points + 2 * v2;
        const f32* p3 = points + 2 * v3;
        u32 bits[8];
        memcpy(bits, p0, 8);
        memcpy(bits + 2, p1, 8);
        memcpy(bits + 4, p2, 8);
        memcpy(bits + 6, p3, 8);
        u32 nonFinite = 0;
        for (u32 word : bits)
            nonFinite |= u32((word & 0x7F800000u) == 0x7F800000u);
        if (nonFinite)
            return false;
        const f32 ax = p0[0] < p1[0] ? p0[0] : p1[0], bx = p2[0] < p3[0] ? p2[0] : p3[0];
        const f32 cx = p0[0] > p1[0] ? p0[0] : p1[0], dx = p2[0] > p3[0] ? p2[0] : p3[0];
        const f32 ay = p0[1] < p1[1] ? p0[1] : p1[1], by = p2[1] < p3[1] ? p2[1] : p3[1];
        const f32 cy = p0[1] > p1[1] ? p0[1] : p1[1], dy = p2[1] > p3[1] ? p2[1] : p3[1];
        const u64 h0 = vertexHashes[v0], h1 = vertexHashes[v1], h2 = vertexHashes[v2], h3 = vertexHashes[v3];
        const u64 sum = (h0 << 1 | h0 >> 63) + (h1 << 9 | h1 >> 55) + (h2 << 17 | h2 >> 47) +
                        (h0 << 25 | h0 >> 39) + (h2 << 33 | h2 >> 31) + (h3 << 41 | h3 >> 23);
        finish(ax < bx ? ax : bx, ay < by ? ay : by, cx > dx ? cx : dx, cy > dy ? cy : dy, sum, 1.0f, 6);
        return true;
    };

    i32 i = 0;
    while (i < n) {
        const u32 op = w[i];
        const u32* a = w + i + 1;
        i32 length = 1;
        switch (op) {
        case B::kOpProgram:
            st.program = b.ObjectAt(a[0]);
            st.dirty = true;
            length = 2;
            break;
        case B::kOpActiveUnit:
            st.activeUnit = a[0];
            length = 2;
            break;
        case B::kOpTexture:
            if (a[1] >= u32(B::kTextureUnits))
                return false;
            st.textures[a[1]] = b.ObjectAt(a[2]);
            st.textureTypes[a[1]] = a[0];
            st.dirty = true;
            length = 4;
            break;
        case B::kOpUnbindTexture:
            if (a[0] < u32(B::kTextureUnits))
                st.textures[a[0]] = nullptr;
            st.dirty = true;
            length = 2;
            break;
        case B::kOpUnbindTextures:
            for (i32 unit = 0; unit < B::kTextureUnits; ++unit) {
                if ((a[0] >> unit) & 1)
                    st.textures[unit] = nullptr;
            }
            st.dirty = true;
            length = 2;
            break;
        case B::kOpVertexBuffer:
            vertexBuffer = b.ObjectAt(a[0]);
            length = 2;
            break;
        case B::kOpIndexBuffer:
            indexBuffer = b.ObjectAt(a[0]);
            length = 2;
            break;
        case B::kOpTextureWrap:
        case B::kOpTextureFilter:
            st.samplers = MixObject(MixWords(st.samplers, w + i, 3),
                                    st.activeUnit < u32(B::kTextureUnits) ? st.textures[st.activeUnit] : nullptr);
            st.dirty = true;
            length = 3;
            break;
        case B::kOpBlend:
            memcpy(st.words + DrawState::kBlend0, a, 16);
            st.dirty = true;
            length = 5;
            break;
        case B::kOpPolygonOffset:
        case B::kOpDepthRange:
            memcpy(st.words + (op == B::kOpDepthRange ? DrawState::kDepthNear : DrawState::kOffsetFactor), a, 8);
            st.dirty = true;
            length = 3;
            break;
        case B::kOpCullMode:
        case B::kOpFrontFace:
        case B::kOpDepthTest:
        case B::kOpDepthWrite:
        case B::kOpDepthFunc:
        case B::kOpColorMask:
        case B::kOpDepthClamp:
        case B::kOpClearColor:
        case B::kOpClearDepth:
        case B::kOpClearStencil:
        case B::kOpLineWidth:
            if (op == B::kOpLineWidth) {
                memcpy(&lineWidth, a, 4);
                if (!isfinite(lineWidth) || lineWidth < 0.0f || lineWidth > 1024.0f)
                    return false;
            }
            st.words[SlotOf(op)] = a[0];
            st.dirty = true;
            length = 2;
            break;
        case B::kOpUniformInt:
            if (!st.SetUniform(i32(a[0]), Mix(op, a[1])))
                return false;
            length = 3;
            break;
        case B::kOpUniformFloat:
        case B::kOpUniformVec2:
        case B::kOpUniformVec3:
        case B::kOpUniformVec4:
        case B::kOpUniformMat2:
        case B::kOpUniformMat3:
        case B::kOpUniformMat4:
        case B::kOpUniformVec4Array:
        case B::kOpUniformVec3Array:
        case B::kOpUniformVec2Array:
        case B::kOpUniformIntArray:
        case B::kOpUniformFloatArray:
        case B::kOpUniformMat3Array:
        case B::kOpUniformMat4Array: {
            const bool array = op >= B::kOpUniformVec4Array;
            const i32 at = i32(a[1]);
            const i32 count = array ? i32(a[2]) : 1;
            const void* pool = nullptr;
            i32 poolCount = 0;
            u32 size = 0;
            auto from = [&](const auto& values) {
                pool = values.Data();
                poolCount = values.Count();
                size = u32(sizeof(values[0]));
            };
            switch (op) {
            case B::kOpUniformFloat:
            case B::kOpUniformFloatArray: from(b.m_floatPool); break;
            case B::kOpUniformVec2:
            case B::kOpUniformVec2Array: from(b.m_vec2Pool); break;
            case B::kOpUniformVec3:
            case B::kOpUniformVec3Array: from(b.m_vec3Pool); break;
            case B::kOpUniformVec4:
            case B::kOpUniformVec4Array: from(b.m_vec4Pool); break;
            case B::kOpUniformMat2: from(b.m_mat2Pool); break;
            case B::kOpUniformMat3:
            case B::kOpUniformMat3Array: from(b.m_mat3Pool); break;
            case B::kOpUniformIntArray: from(b.m_intPool); break;
            default: from(b.m_mat4Pool); break;
            }
            if (at < 0 || count < 0 || (count > 0 && at + count > poolCount))
                return false;
            u64 value = Mix(op, u64(u32(count)));
            if (count > 0)
                value = MixBytes(value, static_cast<const u8*>(pool) + u64(at) * size, u32(count) * size);
            if (!st.SetUniform(i32(a[0]), value))
                return false;
            length = array ? 4 : 3;
            break;
        }
        case B::kOpDraw: {
            const u32 mode = a[0];
            const u16* indices = nullptr;
            i32 indexLimit = 0;
            if (indexBuffer && indexBuffer == pooledIndices) {
                indices = b.m_indices.Data();
                indexLimit = b.m_indicesUsed;
            } else if (indexBuffer && indexBuffer == customIndices) {
                indices = b.m_customIndices.Data();
                indexLimit = b.m_customIndicesUsed;
            }
            if (!indices || !vertexBuffer || vertexBuffer != pooledVertices)
                return false;
            const u64 first = a[1];
            const u64 count = a[2];
            if (first + count > u64(indexLimit))
                return false;
            const u16* x = indices + first;
            const i32 c = i32(count);
            drawHash = Mix(st.Hash(), mode);
            keepBounds = false;
            if (indices == b.m_indices.Data() && c > 0) {
                shared = shared || i64(first) < i64(poolEnd);
                poolEnd = i32(first + count);
                if (mode == B::kTriangles || mode == B::kLines) {
                    keepBounds = true;
                    m_draws.PushBack(Draw{i32(a - w) - 1, m_bounds.Count(), 0});
                }
            }
            switch (mode) {
            case B::kTriangles:
                for (i32 k = 0; k + 2 < c; k += 3) {
                    if (k + 5 < c && x[k + 3] == x[k] && x[k + 4] == x[k + 2]) {
                        if (!quad(x + k))
                            return false;
                        k += 3;
                        continue;
                    }
                    // A triangle and the next that shares an edge with it: one quad, covered
                    // and bounded once, hashed with all six corners (their order is its shape).
                    i32 n = 3;
                    if (k + 5 < c) {
                        i32 shared = 0;
                        for (i32 j = k + 3; j < k + 6; ++j)
                            shared += x[j] == x[k] || x[j] == x[k + 1] || x[j] == x[k + 2] ? 1 : 0;
                        n = shared >= 2 ? 6 : 3;
                    }
                    for (i32 j = 0; j < n; ++j)
                        corner[j] = x[k + j];
                    if (!primitive(n, n))
                        return false;
                    k += n - 3;
                }
                break;
            case B::kTriangleStrip:
            case B::kTriangleFan:
                for (i32 k = 2; k < c; ++k) {
                    corner[0] = mode == B::kTriangleFan ? x[0] : x[k - 2], corner[1] = x[k - 1], corner[2] = x[k];
                    if (!primitive(3, 1))
                        return false;
                }
                break;
            case B::kLines:
            case B::kLineStrip:
                for (i32 k = 1; k < c; k += mode == B::kLines ? 2 : 1) {
                    corner[0] = x[k - 1], corner[1] = x[k];
                    if (!primitive(2, 2))
                        return false;
                }
                break;
            default:
                return false;
            }
            everyDraw = everyDraw && keepBounds;
            if (keepBounds)
                m_draws[m_draws.Count() - 1].count = m_bounds.Count() - m_draws[m_draws.Count() - 1].first;
            length = 4;
            break;
        }
        case B::kOpClear:
            Cover(clip[0], clip[1], clip[2], clip[3], Mix(st.Hash(), Mix(op, a[0])));
            length = 2;
            break;
        case B::kOpScissor: {
            const i32 id = i32(a[0]);
            if (id < 0 || id >= b.m_rectIds.Count())
                return false;
            Rect r = b.m_rectIds.KeyAt(id);
            r.Intersect(Rect{0, 0, m_width, m_height});
            if (r.w > 0 && r.h > 0) {
                clip[0] = r.x, clip[1] = r.y, clip[2] = r.x + r.w, clip[3] = r.y + r.h;
            } else {
                clip[0] = 0, clip[1] = 0, clip[2] = m_width, clip[3] = m_height;
            }
            st.dirty = true;
            length = 2;
            break;
        }
        case B::kOpViewport: {
            // The window's own viewport, as the frame began with, is the only one followed.
            if (a[0] != 0 || a[1] != 0 || i32(a[2]) != m_width || i32(a[3]) != m_height)
                return false;
            length = 5;
            break;
        }
        default:
            // Mipmaps, instancing, ranges, targets, attachments, copies, viewport stacks,
            // clip planes, draw buffers and the reserved record: not followed.
            if (op < B::kOpCount)
                return false;
            break;
        }
        i += length;
    }
    if (shared) {
        m_draws.Resize(0);
        m_bounds.Resize(0);
    }
    m_everyDraw = everyDraw && !shared;
    return true;
}
