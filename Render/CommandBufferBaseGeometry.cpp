/*
 * Turns primitive requests into vertex storage, 16-bit indices and draw words in a recorded
 * stream, backed by rings of device buffers. A draw call first reserves room, flushing and moving
 * to the next ring slots when the current ones are full, then writes indices and records a draw or
 * lengthens the last one, and hands the caller memory to fill. The used counters, the marks, the
 * ring slots and m_lastDraw are shared by nearly all of this and have to change together.
 * SetDevice must run first, since it sizes the storage; after that, Reset begins a frame and
 * Submit ends it.
 */
#include <string.h>

#include "Core/Log.h"
#include "Render/CommandBufferBase.h"
#include "Render/GL/VertexBuffer.h"
#include "Render/RenderDevice.h"

// Binding to a device, the frame, the rings of pooled GPU buffers, and the primitives with
// their index generation and batching.

// ============================================================================
// Set-up and frame
// ============================================================================

void CommandBufferBase::SetCapacity(i32 vertices) {
    // The clamped value is merely stored. SetDevice applies it when the device changes, so a call
    // with the device already set leaves the current buffers and limits as they are.
    if (vertices < 1)
        vertices = 1;
    if (vertices > kMaxCapacity)
        vertices = kMaxCapacity;
    m_capacity = vertices;
}

void CommandBufferBase::SetDevice(RenderDevice* device, bool noOwnVertexBuffers) {
    m_noOwnVertexBuffers = noOwnVertexBuffers;
    if (device == m_device)
        return;
    // The recorded work has to go out while m_device still names the old device and its buffers
    // are still in the rings.
    Flush(true);
    if (m_device) {
        if (m_holdsDevice)
            m_device->DecrementUseCount();
        if (m_device->GetRegistry())
            m_device->GetRegistry()->RemoveListener(m_listener);
    }
    // Buffers of the old device cannot serve the new one, the custom-index ring included.
    m_vertexBuffers.Clear();
    m_indexBuffers.Clear();
    m_customIndexBuffers.Clear();
    m_vertexSlot = 0;
    m_indexSlot = 0;
    m_customSlot = 0;
    m_device = device;
    // The listener follows the device: it was removed from the old registry above and joins the
    // new one here, if there is one.
    if (m_device && m_device->GetRegistry())
        m_device->GetRegistry()->AddListener(m_listener);
    m_verticesUsed = 0;
    m_indicesUsed = 0;
    m_customIndicesUsed = 0;
    EndPatchingAndBatching();
    m_vertexMark = 0;
    m_indexMark = 0;
    m_customMark = 0;
    ClearRecording();
    // The capacity takes effect here, together with the storage and buffers sized for it.
    m_maxVertices = m_capacity;
    m_maxIndices = 3 * m_capacity;
    // Needs the new m_maxVertices and m_maxIndices, because the buffers are created at those
    // sizes. The slots were zeroed above, so this fills slot 0 of each ring.
    EnsureBuffers(0, 0);
    SizeStorage();
    UpdatePooledIndexBuffer();
}

void CommandBufferBase::SizeStorage() {
    // The product is taken in 64 bits, then rounded up to whole 32-byte blocks: 100 vertices of 20
    // bytes are 2000 bytes and take 63 blocks.
    i64 bytes = i64(m_maxVertices) * i64(m_format.GetStride());
    m_vertexBlocks.Resize(i32((bytes + 31) / 32));
    m_vertexBlocks.ShrinkToFit();
    m_indices.Resize(m_maxIndices);
    m_indices.ShrinkToFit();
    // Custom index storage is resized only if it is already in use; otherwise
    // BindCustomIndexBuffer allocates it on first need.
    if (m_customIndices.Count() > 0) {
        m_customIndices.Resize(m_maxIndices);
        m_customIndices.ShrinkToFit();
    }
    m_storageVertices = m_maxVertices;
}

void CommandBufferBase::Reset(bool keepState) {
    i32 oldFrame = m_frameCount++;
    m_indicesUsed = 0;
    m_customIndicesUsed = 0;
    EndPatchingAndBatching();
    m_vertexMark = 0;
    m_indexMark = 0;
    m_customMark = 0;
    m_verticesUsed = 0;
    ClearRecording();
    if (!keepState)
        SetUnknownState();
    // The starting slot alternates by frame. With an even old count the rings restart at slot 0;
    // with an odd one they step on from the slot the last frame ended in, so it does not begin by
    // rewriting that buffer.
    if ((oldFrame & 1) == 0) {
        m_vertexSlot = 0;
        m_indexSlot = 0;
        m_customSlot = 0;
    } else {
        RotateBuffers(false);
        if (m_customIndices.Count() > 0)
            RotateBuffers(true);
    }
    // The restart at slot 0 does not go through RotateBuffers, so the cached pointer has to be
    // refreshed here as well.
    UpdatePooledIndexBuffer();
    if (!keepState)
        SetDefaultDeviceState(true);
    // This use count is given back by Submit, so the two calls must come in pairs while
    // m_holdsDevice is set.
    if (m_holdsDevice && m_device)
        m_device->IncrementUseCount();
    m_clipPlaneMask = 0;
}

bool CommandBufferBase::Submit(bool keepState) {
    bool result = Flush(keepState);
    if (m_holdsDevice && m_device)
        m_device->DecrementUseCount();
    return result;
}

void CommandBufferBase::Discard(bool keepState) {
    EndPatchingAndBatching();
    // The used counters are not wound back. The marks catch up with them instead, so the dropped
    // draws' space stays taken and new data goes behind it.
    m_vertexMark = m_verticesUsed;
    m_indexMark = m_indicesUsed;
    m_customMark = m_customIndicesUsed;
    ClearRecording();
    if (!keepState)
        SetUnknownState();
}

void CommandBufferBase::SetHoldsDevice(bool holds) { m_holdsDevice = holds; }

i32 CommandBufferBase::GetAndResetFlushCount() {
    i32 n = m_flushCount;
    m_flushCount = 0;
    return n;
}

// A pure query against the current buffers; unlike MakeRoom it neither flushes nor rotates.
bool CommandBufferBase::HasRoom(i32 vertices, i32 indices) const {
    return m_verticesUsed + vertices <= m_maxVertices && m_indicesUsed + indices <= m_maxIndices;
}

bool CommandBufferBase::HasRoomForCustomIndices(i32 n) const { return m_customIndicesUsed + n <= m_maxIndices; }

// ============================================================================
// Pooled buffers
// ============================================================================

VertexBuffer* CommandBufferBase::GetPooledVertexBuffer(i32 slot) const {
    // Gives null for a slot not filled yet, which includes slot 0 when there is no device or
    // m_noOwnVertexBuffers kept the ring empty.
    return slot >= 0 && slot < m_vertexBuffers.Count() ? m_vertexBuffers[slot].Get() : nullptr;
}

IndexBuffer* CommandBufferBase::GetPooledIndexBuffer(i32 slot) const {
    return slot >= 0 && slot < m_indexBuffers.Count() ? m_indexBuffers[slot].Get() : nullptr;
}

// Slots are filled in order, once each; a null buffer from the device stays in its slot.
void CommandBufferBase::EnsureVertexBuffer(i32 slot) {
    if (m_noOwnVertexBuffers || !m_device)
        return;
    while (m_vertexBuffers.Count() <= slot) {
        m_vertexBuffers.PushBack(RefPtr<VertexBuffer>(m_device->CreateVertexBuffer(u32(m_maxVertices), 2, m_format)));
        Log::Printf("CommandBuffer: #vb=%d", m_vertexBuffers.Count());
    }
}

namespace {

// The two triangles of a quad as offsets from its first vertex: of a quad (0 1 2 3 round
// the edge), and of a quad-strip step (0 1 on one side, 2 3 on the other).
constexpr u8 kQuadCorners[6] = {0, 1, 3, 1, 2, 3};
// These are the same six indices that two steps of a triangle strip produce: 0 1 2, then 2 1 3
// with the first pair swapped to keep the winding.
constexpr u8 kQuadStripCorners[6] = {0, 1, 2, 2, 1, 3};

TS_FORCEINLINE void PutTwoTriangles(u16* t, u16 c, const u8 (&corners)[6]) {
    for (i32 i = 0; i < 6; ++i)
        t[i] = u16(c + corners[i]);
}

// Fills a ring of index buffers up to slot as EnsureVertexBuffer does; the log line names
// the ring ("ib" or "cib").
void FillIndexRing(RenderDevice* device, Array<RefPtr<IndexBuffer>>& ring, i32 slot, i32 indices,
                   const char* name) {
    if (!device)
        return;
    while (ring.Count() <= slot) {
        ring.PushBack(RefPtr<IndexBuffer>(device->CreateIndexBuffer(u32(indices), 2, 0)));
        Log::Printf("CommandBuffer: #%s=%d", name, ring.Count());
    }
}

}  // namespace

void CommandBufferBase::EnsureIndexBuffer(i32 slot) { FillIndexRing(m_device, m_indexBuffers, slot, m_maxIndices, "ib"); }

void CommandBufferBase::EnsureCustomIndexBuffer(i32 slot) {
    FillIndexRing(m_device, m_customIndexBuffers, slot, m_maxIndices, "cib");
}

void CommandBufferBase::EnsureBuffers(i32 vertexSlot, i32 indexSlot) {
    EnsureVertexBuffer(vertexSlot);
    EnsureIndexBuffer(indexSlot);
}

// Zeroes the used counters, so recorded work that relies on them must be flushed or cleared
// beforehand, as the callers here do. Slots wrap at kRingSlots, and buffers are created the first
// time a slot is reached.
void CommandBufferBase::RotateBuffers(bool custom) {
    bool finish;
    if (custom) {
        i32 old = m_customSlot;
        m_customIndicesUsed = 0;
        m_customMark = 0;
        m_customSlot = (old + 1) % kRingSlots;
        EnsureCustomIndexBuffer(m_customSlot);
        // True on leaving slots 3, 7, 11 and so on.
        finish = (old & 3) == 3;
    } else {
        i32 oldVertex = m_vertexSlot;
        i32 oldIndex = m_indexSlot;
        m_verticesUsed = 0;
        m_vertexMark = 0;
        m_vertexSlot = (oldVertex + 1) % kRingSlots;
        EnsureBuffers(m_vertexSlot, m_indexSlot);
        m_indicesUsed = 0;
        m_indexMark = 0;
        m_indexSlot = (oldIndex + 1) % kRingSlots;
        EnsureBuffers(m_vertexSlot, m_indexSlot);
        // The index slot has moved, so the cached pointer would otherwise still name the previous
        // buffer.
        UpdatePooledIndexBuffer();
        finish = (oldVertex & 3) == 3 || (oldIndex & 3) == 3;
    }
    // Every fourth buffer sends the queued work on its way.
    if (finish && m_device)
        m_device->Finish(false);
}

void CommandBufferBase::BindPooledIndexBuffer() { BindIndexBuffer(GetPooledIndexBuffer(m_indexSlot)); }

void CommandBufferBase::UpdatePooledIndexBuffer() { m_pooledIndexBuffer = GetPooledIndexBuffer(m_indexSlot); }

void CommandBufferBase::BindCustomIndexBuffer() {
    // From this first use on, the non-empty array also makes Reset rotate the custom ring and
    // SizeStorage resize it.
    if (m_customIndices.Count() == 0)
        m_customIndices.Resize(m_maxIndices);
    EnsureCustomIndexBuffer(m_customSlot);
    // Without a device the ring stays empty, hence the bounds test before indexing.
    BindIndexBuffer(m_customSlot < m_customIndexBuffers.Count() ? m_customIndexBuffers[m_customSlot].Get() : nullptr);
}

// ============================================================================
// Primitives
// ============================================================================

bool CommandBufferBase::MakeRoom(i32 vertices, i32 indices) {
    if (m_indices.Count() == 0)
        return false;  // no storage before the first SetDevice
    if (m_verticesUsed + vertices <= m_maxVertices && m_indicesUsed + indices <= m_maxIndices)
        return true;
    if (!Flush(true))
        return false;  // no device to take the recorded work
    RotateBuffers(false);
    // A request bigger than a whole empty buffer fails here, after the flush and the rotation have
    // already taken place. Callers must therefore not rely on counters read before the call.
    if (vertices > m_maxVertices || indices > m_maxIndices)
        return false;
    // The rotation chose another index buffer. Binding it now means AddDraw finds it current.
    BindPooledIndexBuffer();
    return true;
}

void CommandBufferBase::AddDraw(u32 mode, i32 first, i32 count, IndexBuffer* indexBuffer, bool bindVertices) {
    // A draw only extends the one before it over the same index buffer and a range that
    // continues it; a different index buffer is bound first, which ends the batch.
    if (indexBuffer != m_indexBuffer)
        BindIndexBuffer(indexBuffer);
    // m_lastDraw is the word offset of a draw in m_stream, negative when there is none to extend.
    // Indices 0 to 5 followed by 6 to 11 in the same mode become one draw with count 12.
    if (m_lastDraw >= 0) {
        u32* d = m_stream.Data() + m_lastDraw;
        if (d[0] == kOpDraw && d[1] == mode && d[2] + d[3] == u32(first)) {
            d[3] += u32(count);
            return;
        }
    }
    // Reached just for a new draw; an extended one goes on reading the vertex buffer bound for it.
    if (bindVertices && !m_noOwnVertexBuffers)
        BindVertexBuffer(GetPooledVertexBuffer(m_vertexSlot));
    // Taken after the binds and directly before Append, so that it points at the opcode of this
    // draw.
    m_lastDraw = m_stream.Count();
    u32* w = Append(4);
    w[0] = kOpDraw;
    w[1] = mode;
    w[2] = u32(first);
    w[3] = u32(count);
}

// Reserves n vertices, writes their indices and records the draw, then returns the memory for the
// caller to fill before the next flush. Null means that no draw was recorded.
void* CommandBufferBase::AllocPrimitiveSlow(u32 type, i32 n, i32 stride) {
    m_pendingMask = 0;
    if (type > kQuadStrip || n < 1 || u32(stride) != m_format.GetStride())
        return nullptr;
    i32 count;
    u32 mode;
    switch (type) {
    case kLineStrip:
        // A line strip of 5 vertices makes 4 lines, so 8 indices.
        count = 2 * n - 2;
        mode = kLines;
        break;
    case kTriangleStrip:
    case kTriangleFan:
        // Strips and fans of 5 vertices make 3 triangles, so 9 indices. Fewer than 3 vertices give
        // zero or less, which is refused below.
        count = 3 * n - 6;
        mode = kTriangles;
        break;
    case kQuads:
        // Integer division drops an incomplete quad: 10 vertices give 12 indices, though all 10
        // vertices are still reserved.
        count = n / 4 * 6;
        mode = kTriangles;
        break;
    case kQuadStrip:
        // Whole quads only: an odd last vertex is left out.
        count = (n - 2) / 2 * 6;
        mode = kTriangles;
        break;
    default:
        count = n;
        mode = type;
        break;
    }
    if (count < 1 || !MakeRoom(n, count))
        return nullptr;
    // Read after MakeRoom, which may have rotated the buffers and set the counters back to zero.
    i32 b = m_verticesUsed;
    m_verticesUsed += n;
    i32 f = m_indicesUsed;
    m_indicesUsed += count;
    u16* out = m_indices.Data() + f;
    // Indices are 16 bits wide, so vertex numbers must fit in them; the capacity limit is what
    // bounds them.
    u16 base = u16(b);
    switch (type) {
    case kLineStrip:
        for (i32 i = 0; i + 1 < n; ++i) {
            out[2 * i] = u16(base + i);
            out[2 * i + 1] = u16(base + i + 1);
        }
        break;
    case kTriangleStrip:
        for (i32 i = 0; i + 2 < n; ++i) {
            u16* t = out + 3 * i;
            // Odd triangles swap their first two corners to keep one winding: 0 1 2, then 2 1 3,
            // then 2 3 4.
            t[0] = u16(base + i + (i & 1));
            t[1] = u16(base + i + 1 - (i & 1));
            t[2] = u16(base + i + 2);
        }
        break;
    case kTriangleFan:
        for (i32 i = 0; i + 2 < n; ++i) {
            u16* t = out + 3 * i;
            t[0] = base;
            t[1] = u16(base + i + 1);
            t[2] = u16(base + i + 2);
        }
        break;
    case kQuads:
        for (i32 q = 0; q < n / 4; ++q)
            PutTwoTriangles(out + 6 * q, u16(base + 4 * q), kQuadCorners);
        break;
    case kQuadStrip:
        for (i32 k = 0; k < (n - 2) / 2; ++k)
            PutTwoTriangles(out + 6 * k, u16(base + 2 * k), kQuadStripCorners);
        break;
    default:
        for (i32 i = 0; i < n; ++i)
            out[i] = u16(base + i);
        break;
    }
    AddDraw(mode, f, count, GetPooledIndexBuffer(m_indexSlot), true);
    return VertexStorage() + i64(b) * stride;
}

// Checks nothing but the count. The caller must have made room for 4 * count vertices and 6 *
// count indices, and m_lastDraw must be a draw whose range ends at m_indicesUsed, as it is
// lengthened in place.
void CommandBufferBase::CommitFans(i32 count) {
    if (count <= 0)
        return;
    m_pendingMask = 0;
    m_stream.Data()[m_lastDraw + 3] += u32(6 * count);
    // Each fan's six indices c, c + 1, c + 2, c, c + 2, c + 3 as 16-bit lanes of a 64-bit
    // and a 32-bit word (little-endian), stepped by 4 in every lane.
    u8* out = reinterpret_cast<u8*>(m_indices.Data() + m_indicesUsed);
    const u64 c = u64(m_verticesUsed);
    // With 8 vertices used, head holds 8 9 10 8 and tail 10 11; the next fan starts at 12. No lane
    // carries into its neighbour while the vertex numbers fit in 16 bits.
    u64 head = c | (c + 1) << 16 | (c + 2) << 32 | c << 48;
    u32 tail = u32(c + 2) | u32(c + 3) << 16;
    for (i32 q = 0; q < count; ++q, out += 12) {
        // memcpy is used because the 12-byte steps leave out unaligned for a 64-bit store.
        memcpy(out, &head, 8);
        memcpy(out + 8, &tail, 4);
        head += 0x0004000400040004ull;
        tail += 0x00040004u;
    }
    m_verticesUsed += 4 * count;
    m_indicesUsed += 6 * count;
}

bool CommandBufferBase::DrawPrimitive(u32 type, const void* vertices, i32 count) {
    void* memory = AllocPrimitive(type, count, 32);
    if (!memory)
        return false;
    memcpy(memory, vertices, u64(count) * 32);
    return true;
}

void* CommandBufferBase::AllocIndexedPrimitive(u32 mode, i32 n, const u16* indices, i32 m) {
    m_pendingMask = 0;
    if (mode > kTriangleFan || m < 1 || n < 1 || !indices || m_format.GetStride() != 32)
        return nullptr;
    // Indices are checked before any room is taken, so a bad one cannot leave a half-made draw or
    // reach vertices outside this primitive.
    for (i32 i = 0; i < m; ++i) {
        if (indices[i] >= n)
            return nullptr;
    }
    if (!MakeRoom(n, m))
        return nullptr;
    i32 b = m_verticesUsed;
    m_verticesUsed += n;
    i32 f = m_indicesUsed;
    m_indicesUsed += m;
    u16* out = m_indices.Data() + f;
    for (i32 i = 0; i < m; ++i)
        out[i] = u16(indices[i] + b);
    AddDraw(mode, f, m, GetPooledIndexBuffer(m_indexSlot), true);
    return VertexStorage() + i64(b) * 32;
}

// Returns index memory for the caller to fill. The indices are not rebased and no pooled vertex
// buffer is bound, so they refer to whatever vertex buffer the caller has set.
u16* CommandBufferBase::AllocCustomIndices(u32 mode, i32 m) {
    m_pendingMask = 0;
    if ((mode != kPoints && mode != kLines && mode != kTriangles) || m < 1 || m_indices.Count() == 0)
        return nullptr;
    if (m_customIndicesUsed + m > m_maxIndices) {
        if (!Flush(true))
            return nullptr;
        RotateBuffers(true);
        if (m > m_maxIndices)
            return nullptr;
        // The flush emptied the stream; the draws to come read the same vertices.
        if (m_vertexBuffer)
            Record(kOpVertexBuffer, GetObjectId(static_cast<RenderResource*>(m_vertexBuffer)));
    }
    BindCustomIndexBuffer();
    i32 f = m_customIndicesUsed;
    m_customIndicesUsed += m;
    // Passing the buffer just bound keeps AddDraw from binding again.
    AddDraw(mode, f, m, m_indexBuffer, false);
    return m_customIndices.Data() + f;
}

bool CommandBufferBase::DrawCustomIndexed(u32 mode, const u16* indices, i32 count) {
    u16* memory = AllocCustomIndices(mode, count);
    if (!memory)
        return false;
    memcpy(memory, indices, u64(count) * 2);
    return true;
}

void CommandBufferBase::DrawRange(u32 mode, u32 first, u32 count) {
    m_pendingMask = 0;
    // Starts a new draw over the currently bound index buffer, without touching the used counters.
    // A later AddDraw that continues its range in the same mode may extend it.
    m_lastDraw = m_stream.Count();
    u32* w = Append(4);
    w[0] = kOpDraw;
    w[1] = mode;
    w[2] = first;
    w[3] = count;
}

void CommandBufferBase::DrawRangeInstanced(u32 mode, u32 first, u32 count, u32 instances) {
    m_pendingMask = 0;
    // The opcode test in AddDraw keeps an instanced draw from being extended.
    m_lastDraw = m_stream.Count();
    u32* w = Append(5);
    w[0] = kOpDrawInstanced;
    w[1] = mode;
    w[2] = first;
    w[3] = count;
    w[4] = instances;
}

void CommandBufferBase::DrawRanges(u32 mode, const i32* firsts, const i32* counts, i32 n) {
    if (n < 1 || !firsts || !counts)
        return;
    // Laid out as opcode, mode, n, then all firsts, then all counts; three ranges take 9 words.
    u32* w = Append(3 + 2 * u32(n));
    w[0] = kOpDrawRanges;
    w[1] = mode;
    w[2] = u32(n);
    memcpy(w + 3, firsts, u64(n) * 4);
    memcpy(w + 3 + n, counts, u64(n) * 4);
    // Without this a later draw could be merged into one recorded before these ranges and run
    // ahead of them.
    EndPatchingAndBatching();
}

bool CommandBufferBase::FillRect(const Rect&, const u32*, const Geom::Vec2*, const Geom::Vec2*) { return false; }
