#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/HashMap.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Geom/Mat2.h"
#include "Geom/Mat4.h"
#include "Image/Rect.h"
#include "Render/RenderResource.h"
#include "Render/VertexFormat.h"

class RenderDevice;
class Program;
class Texture;
class VertexBuffer;
class IndexBuffer;
class FrameBuffer;

// Rendering work recorded as a stream of 32-bit words and replayed into a render device
// once per frame (Flush), instead of calling the device at once. Everything the GUI draws
// goes through it: state changes, uniforms and primitives whose vertices the caller writes
// straight into the buffer's own storage.
//
// Recording is free of redundancy by construction:
//  - a state setter compares with a cached copy of what was last recorded and records
//    nothing when the value is unchanged;
//  - a cull, front-face, blend, depth or scissor record not yet followed by a draw is
//    overwritten in place (patching); a draw, a clear, a viewport, frame-buffer or
//    draw-buffer record ends patching, so that a patched record never moves across them;
//  - a primitive of the same draw mode as the draw record just before it, with nothing
//    recorded in between and its indices following that record's range in the same index
//    buffer, only enlarges that record (batching);
//  - objects and scissor rectangles are recorded as small ids, and uniform values larger
//    than a word go into typed pools. Ids and pool indices live until the next flush.
//
// A resource destroyed while recorded leaves the cache and its table entry: it replays as
// null, never as a dangling pointer.
//
// Geometry: vertices go into rings of 8 pooled GPU vertex and index buffers (16-bit
// indices, so a capacity is at most 65,536 vertices). When a primitive does not fit, the
// recorded work is flushed and the next ring slot is used; consecutive frames start from
// different slots. A primitive that cannot fit even in empty buffers gets no memory (null).
//
// Use: a concrete buffer (Render/CommandBuffer.h) fixes the vertex layout. Once: SetCapacity,
// SetDevice. Each frame: Reset(false), recording, Submit(true). Everything runs on the
// thread that owns the device's context; there is no lock.
class CommandBufferBase : public RefCounted {
public:
    // Primitive types; 6 and 7 are expanded into triangles by the buffer.
    enum PrimitiveType : u32 {
        kPoints = 0,
        kLines = 1,
        kLineStrip = 2,
        kTriangles = 3,
        kTriangleStrip = 4,
        kTriangleFan = 5,
        kQuads = 6,
        kQuadStrip = 7,
    };

    // Opcodes of the stream, each followed by its operand words.
    enum Opcode : u32 {
        kOpProgram = 0,           // program id
        kOpActiveUnit = 1,        // unit
        kOpTexture = 2,           // type, unit, texture id
        kOpUnbindTexture = 3,     // unit
        kOpUnbindTextures = 4,    // mask
        kOpVertexBuffer = 5,      // id
        kOpIndexBuffer = 6,       // id
        kOpGenerateMipmap = 7,    //
        kOpTextureWrap = 8,       // clamp s, clamp t
        kOpTextureFilter = 9,     // linear, min filter
        kOpCullMode = 10,         // mode
        kOpFrontFace = 11,        // face
        kOpBlend = 12,            // source rgb, destination rgb, source alpha, destination alpha
        kOpUniformInt = 13,       // location, value
        kOpUniformFloat = 14,     // location, pool index (and so on to 20)
        kOpUniformVec2 = 15,
        kOpUniformVec3 = 16,
        kOpUniformVec4 = 17,
        kOpUniformMat2 = 18,
        kOpUniformMat3 = 19,
        kOpUniformMat4 = 20,
        kOpUniformVec4Array = 21,  // location, first pool index, count (and so on to 27)
        kOpUniformVec3Array = 22,
        kOpUniformVec2Array = 23,
        kOpUniformIntArray = 24,
        kOpUniformFloatArray = 25,
        kOpUniformMat3Array = 26,
        kOpUniformMat4Array = 27,
        kOpDraw = 28,              // mode, first index, count
        kOpDrawInstanced = 29,     // mode, first index, count, instances
        kOpDrawRanges = 30,        // mode, n, n firsts, n counts
        kOpDepthTest = 31,         // on
        kOpDepthWrite = 32,        // on
        kOpDepthFunc = 33,         // function
        kOpPolygonOffset = 34,     // factor, units (float bits)
        kOpClearColor = 35,        // r, g, b, a bytes in one word
        kOpClearDepth = 36,        // depth (float bits)
        kOpClearStencil = 37,      // value
        kOpClear = 38,             // bits
        kOpColorMask = 39,         // mask
        kOpScissor = 40,           // rect id
        kOpDrawBuffers = 41,       // mask
        kOpFrameBuffer = 42,       // id
        kOpAttachTexture = 43,     // attachment, texture id, level, face
        kOpDepthRange = 44,        // near, far (float bits)
        kOpViewport = 45,          // x, y, w, h
        kOpPushViewport = 46,      // x, y, w, h
        kOpPopViewport = 47,       //
        kOpCopyTexture = 48,       // level, face
        kOpLineWidth = 49,         // width (float bits)
        kOpClipPlane = 50,         // index, on
        kOpDepthClamp = 51,        // on
        kOpReserved = 52,          // value, id, id
        kOpCount = 53,             // a word at or above this in opcode position is skipped alone
    };

    static constexpr i32 kTextureUnits = 16;
    static constexpr i32 kRingSlots = 8;
    // 16-bit indices reach this many vertices.
    static constexpr i32 kMaxCapacity = 65536;
    using FlushDelegate = Delegate<void()>;

    ~CommandBufferBase() override;
    CommandBufferBase(const CommandBufferBase&) = delete;
    CommandBufferBase& operator=(const CommandBufferBase&) = delete;

    // ---- Set-up and frame ----

    // Vertices (clamped to 1..65,536) and three times as many indices; takes effect at the
    // next SetDevice, which sizes the storage.
    void SetCapacity(i32 vertices);
    i32 GetMaxVertices() const { return m_maxVertices; }
    i32 GetMaxIndices() const { return m_maxIndices; }
    // Flushes into the old device, leaves its registry, releases the pooled buffers and
    // binds to the new one (null: none), creating ring slot 0's buffers. Nothing happens
    // when the device is the one already set.
    void SetDevice(RenderDevice* device, bool noOwnVertexBuffers);
    RenderDevice* GetDevice() const { return m_device; }
    // Begins a frame: empties what was recorded, moves to other ring slots than the last
    // frame's and, without keepState, puts the device into the default state and forgets
    // the cache.
    void Reset(bool keepState);
    // Flush, then lowers the device's use count when the buffer holds it.
    bool Submit(bool keepState);
    // Uploads the new vertices and indices, replays the stream into the device and empties
    // it. False without a device (the recording stays); true otherwise, also when empty.
    // keepState false: the device is put into the default state first and the cache is
    // unknown afterwards, so everything is recorded again.
    bool Flush(bool keepState);
    // Throws away what was recorded without replaying it; the vertices and indices written
    // since the last flush keep their space until the next rotation.
    void Discard(bool keepState);
    // While set, the device's use count is raised from Reset to Submit.
    void SetHoldsDevice(bool holds);
    // Flushes since the last call.
    i32 GetAndResetFlushCount();
    void SetBeforeFlush(const FlushDelegate& d) { m_beforeFlush = d; }
    void SetAfterFlush(const FlushDelegate& d) { m_afterFlush = d; }
    bool HasRoom(i32 vertices, i32 indices) const;
    bool HasRoomForCustomIndices(i32 n) const;

    // ---- Cache, straight to the device ----

    // Sends the cached state to the device without recording.
    void ApplyState();
    // full: the device's default state (textures unbound, blend mode 1, no program, depth
    // test and write on, no culling, depth function less, no polygon offset, all colours
    // written) and the cache becomes that state. Not full: no buffers, no program, blend
    // mode 1 on the device; the cache is untouched.
    void SetDefaultDeviceState(bool full);
    // The listener body: every cached pointer and table entry of the resource is cleared.
    void OnResourceDestroyed(RenderResource* resource);

    // ---- State recording ----

    // False (nothing recorded) when the program is already current.
    bool SetProgram(Program* program);
    Program* GetProgram() const { return m_program; }
    // Units 16 and above are refused without a record.
    void SetActiveTextureUnit(u32 unit);
    TS_FORCEINLINE void SetTexture(u32 type, u32 unit, Texture* texture) {
        if (unit < u32(kTextureUnits) && m_textures[unit] == texture)
            return;
        RecordTexture(type, unit, texture);
    }
    Texture* GetTexture(u32 unit) const { return unit < u32(kTextureUnits) ? m_textures[unit] : nullptr; }
    void UnbindTexture(u32 unit);
    void UnbindTextures(u32 mask);
    void BindVertexBuffer(VertexBuffer* buffer);
    void BindIndexBuffer(IndexBuffer* buffer);
    void GenerateMipmap();
    void SetTextureWrap(bool clampS, bool clampT);
    void SetTextureFilter(bool linear, u32 minFilter);
    void SetCullMode(u32 mode);
    void SetFrontFace(u32 face);
    void PushFrontFace(u32 face);
    // Requires a matching push: an empty stack is refused (an assertion in debug builds).
    void PopFrontFace();
    // Modes 0-8 of the device's table; others are refused.
    void SetBlendMode(u32 mode);
    void SetBlendFunc(u32 source, u32 destination);
    void SetBlendFuncSeparate(u32 srcRgb, u32 dstRgb, u32 srcAlpha, u32 dstAlpha);
    void SetDepthTest(u32 on);
    void SetDepthWrite(u32 on);
    void SetDepthFunc(u32 function);
    void SetPolygonOffset(f32 factor, f32 units);
    void SetLineWidth(f32 width);
    void SetColorMask(u32 mask);
    // Recorded (or patched) without comparing with the cache.
    void SetScissor(const Rect& rect);
    // Pushes the current scissor and sets r, clipped to the current one unless noClip; a
    // clip that leaves nothing sets the one-pixel rectangle {0, 0, 1, 1}.
    void PushScissor(const Rect& rect, bool noClip);
    // False when the stack is empty.
    bool PopScissor();
    Rect GetScissor() const { return m_scissor; }
    void EndScissorPatch();
    void EndPatching();
    void BreakBatch() { m_lastDraw = -1; }
    void SetDrawBuffers(u32 mask);
    void BindFrameBuffer(FrameBuffer* frameBuffer);
    FrameBuffer* GetFrameBuffer() const { return m_frameBuffer; }
    void AttachTexture(i32 attachment, Texture* texture, u32 level, i32 face);
    void CopyTextureData(u32 level, i32 face);
    void SetDepthRange(f32 nearValue, f32 farValue);
    void SetViewport(const Rect& viewport);
    void PushViewport(const Rect& viewport);
    // Replayed on an empty viewport stack it does nothing (an assertion in debug builds).
    void PopViewport();
    void SetClearColor(const u8 rgba[4]);
    void SetClearDepth(f32 depth);
    void SetClearStencil(i32 stencil);
    void Clear(u32 bits);
    void EnableClipPlane(u32 index, bool on);
    void SetDepthClamp(bool on);
    void RecordReserved(u32 value, RenderResource* first, RenderResource* second);

    // ---- Uniforms of the current program ----
    // By name: false without a current program. A location below 0 records nothing and
    // returns true; a value equal to the one cached for the location records nothing.
    bool SetUniformInt(const StringView& name, i32 value);
    bool SetUniformFloat(const StringView& name, f32 value);
    bool SetUniformVec2(const StringView& name, const Geom::Vec2& value);
    bool SetUniformVec3(const StringView& name, const Geom::Vec3& value);
    bool SetUniformVec4(const StringView& name, const Geom::Vec4& value);
    bool SetUniformMat2(const StringView& name, const Geom::Mat2& value);
    bool SetUniformMat3(const StringView& name, const Geom::Mat3& value);
    bool SetUniformMat4(const StringView& name, const Geom::Mat4& value);
    bool SetUniformIntAt(i32 location, i32 value);
    bool SetUniformFloatAt(i32 location, f32 value);
    bool SetUniformVec2At(i32 location, const Geom::Vec2& value);
    bool SetUniformVec3At(i32 location, const Geom::Vec3& value);
    bool SetUniformVec4At(i32 location, const Geom::Vec4& value);
    bool SetUniformMat2At(i32 location, const Geom::Mat2& value);
    bool SetUniformMat3At(i32 location, const Geom::Mat3& value);
    bool SetUniformMat4At(i32 location, const Geom::Mat4& value);
    // Arrays are always recorded; false without a program or for a location below 0.
    bool SetUniformIntArray(const StringView& name, const i32* values, i32 count);
    bool SetUniformFloatArray(const StringView& name, const f32* values, i32 count);
    bool SetUniformVec2Array(const StringView& name, const Geom::Vec2* values, i32 count);
    bool SetUniformVec3Array(const StringView& name, const Geom::Vec3* values, i32 count);
    bool SetUniformVec4Array(const StringView& name, const Geom::Vec4* values, i32 count);
    bool SetUniformMat3Array(const StringView& name, const Geom::Mat3* values, i32 count);
    bool SetUniformMat4Array(const StringView& name, const Geom::Mat4* values, i32 count);
    bool SetUniformIntArrayAt(i32 location, const i32* values, i32 count);
    bool SetUniformFloatArrayAt(i32 location, const f32* values, i32 count);
    bool SetUniformVec2ArrayAt(i32 location, const Geom::Vec2* values, i32 count);
    bool SetUniformVec3ArrayAt(i32 location, const Geom::Vec3* values, i32 count);
    bool SetUniformVec4ArrayAt(i32 location, const Geom::Vec4* values, i32 count);
    bool SetUniformMat3ArrayAt(i32 location, const Geom::Mat3* values, i32 count);
    bool SetUniformMat4ArrayAt(i32 location, const Geom::Mat4* values, i32 count);
    // True when location < 0 or the cache holds an equal value for it.
    bool IsUniformCached(i32 location, i32 value) const;
    bool IsUniformCached(i32 location, f32 value) const;
    bool IsUniformCached(i32 location, const Geom::Vec2& value) const;
    bool IsUniformCached(i32 location, const Geom::Vec3& value) const;
    bool IsUniformCached(i32 location, const Geom::Vec4& value) const;
    bool IsUniformCached(i32 location, const Geom::Mat2& value) const;
    bool IsUniformCached(i32 location, const Geom::Mat3& value) const;
    bool IsUniformCached(i32 location, const Geom::Mat4& value) const;
    // Forgets the cached value; returns location >= 0.
    bool InvalidateUniform(i32 location);

    // ---- Primitives ----
    // The vertex memory stays valid until the next recording call; write the vertices,
    // then call EndPrimitive. Null (nothing recorded) for a type above 7, too few vertices
    // for one primitive, a stride other than the buffer's vertex size, or a primitive
    // larger than the whole capacity.

    TS_FORCEINLINE void* AllocPrimitive(u32 type, i32 vertices, i32 stride) {
        if (type == kTriangleFan && vertices == 4) {
            if (void* memory = ExtendWithFan(stride))
                return memory;
        }
        return AllocPrimitiveSlow(type, vertices, stride);
    }
    void* AllocVertices(u32 type, i32 vertices) { return AllocPrimitive(type, vertices, 32); }
    // A run of 4-vertex fans (glyphs of one texture) after a fan just allocated: room for up
    // to `wanted` more fans that continue its draw without a flush. Returns how many fit (0
    // when the draw cannot be continued) with their vertex memory in *memory. Write the
    // fans in order, then CommitFans with the number written, before any other call on the
    // buffer; uncommitted fans record nothing.
    TS_FORCEINLINE i32 ReserveFans(i32 stride, i32 wanted, void** memory) {
        const i32 b = m_verticesUsed;
        const i32 f = m_indicesUsed;
        if (m_lastDraw < 0 || u32(stride) != m_vertexStride || m_indexBuffer != m_pooledIndexBuffer)
            return 0;
        const u32* d = m_stream.Data() + m_lastDraw;
        if (d[0] != kOpDraw || d[1] != kTriangles || d[2] + d[3] != u32(f))
            return 0;
        i32 n = (m_storageVertices - b) / 4;
        const i32 byIndices = (m_indices.Count() - f) / 6;
        if (byIndices < n)
            n = byIndices;
        if (wanted < n)
            n = wanted;
        *memory = reinterpret_cast<u8*>(m_vertexBlocks.Data()) + i64(b) * stride;
        return n > 0 ? n : 0;
    }
    void CommitFans(i32 count);
    bool EndPrimitive() { return true; }
    bool DrawPrimitive(u32 type, const void* vertices, i32 count);
    // The caller's indices count from the primitive's first vertex; an index at or above
    // the vertex count gives null.
    void* AllocIndexedPrimitive(u32 mode, i32 vertices, const u16* indices, i32 indexCount);
    // Indices into whatever vertex buffer is bound; modes 0, 1 and 3 only.
    u16* AllocCustomIndices(u32 mode, i32 count);
    bool DrawCustomIndexed(u32 mode, const u16* indices, i32 count);
    // Over whatever buffers are bound.
    void DrawRange(u32 mode, u32 first, u32 count);
    void DrawRangeInstanced(u32 mode, u32 first, u32 count, u32 instances);
    void DrawRanges(u32 mode, const i32* firsts, const i32* counts, i32 n);

    // A textured, coloured rectangle as a 4-vertex fan: the corners (x, y), (x + w, y),
    // (x + w, y + h), (x, y + h) with the texture coordinates (u0, v0), (u1, v0), (u1, v1),
    // (u0, v1). The colour word is written as it is (bytes r, g, b, a; null: opaque white),
    // a null coordinate is (0, 0). An empty rectangle records nothing. True unless the
    // buffer has no such form (the base).
    virtual bool FillRect(const Rect& r, const u32* colour, const Geom::Vec2* uv0, const Geom::Vec2* uv1);

    // ---- Tables and inspection ----
    u32 GetObjectId(const RenderResource* object);
    u32 GetRectId(const Rect& rect);
    const Array<u32>& GetStream() const { return m_stream; }
    u32 GetVertexStride() const { return m_format.GetStride(); }
    const VertexFormat& GetVertexFormat() const { return m_format; }
    i32 GetVerticesUsed() const { return m_verticesUsed; }
    i32 GetIndicesUsed() const { return m_indicesUsed; }
    i32 GetCustomIndicesUsed() const { return m_customIndicesUsed; }
    const u16* GetIndexStorage() const { return m_indices.Data(); }
    const u8* GetVertexStorage() const { return reinterpret_cast<const u8*>(m_vertexBlocks.Data()); }
    i32 GetVertexSlot() const { return m_vertexSlot; }
    i32 GetIndexSlot() const { return m_indexSlot; }
    VertexBuffer* GetPooledVertexBuffer(i32 slot) const;
    IndexBuffer* GetPooledIndexBuffer(i32 slot) const;
    i32 GetViewportDepth() const { return m_viewportStack.Count(); }

protected:
    // Concrete buffers set the vertex format (its stride is the vertex size).
    explicit CommandBufferBase(const VertexFormat& format);
    // Binds the current pooled vertex buffer on the device and sends the vertices from the
    // upload mark to the used count to the same positions in it.
    virtual void UploadVertices() = 0;
    // Sends vertices [first, first + count) of the storage into the bound vertex buffer.
    void SendVertices(i32 first, i32 count);
    // The flush's upload when FrameDamage::Cull left draws that use only some of the new
    // vertices: their runs (all new since the last flush: the cull follows no frame an
    // earlier flush sent part of), and every vertex recorded after the cull.
    void SendRuns();
    i32 GetVertexMark() const { return m_vertexMark; }
    u8* VertexStorage() { return reinterpret_cast<u8*>(m_vertexBlocks.Data()); }

    VertexFormat m_format;

private:
    // Reads the recording as Replay would play it.
    friend class FrameDamage;

    struct alignas(16) VertexBlock {
        u8 bytes[32];
    };
    // Which pending record a patchable setter works on.
    enum PatchSlot : u32 {
        kPatchScissor,
        kPatchDepthTest,
        kPatchDepthWrite,
        kPatchDepthFunc,
        kPatchBlend,
        kPatchCullMode,
        kPatchFrontFace,
        kPatchCount,
    };

    // Recording.
    u32* Append(u32 words);
    void Record(u32 op) { *Append(1) = op; }
    void Record(u32 op, u32 a);
    void Record(u32 op, u32 a, u32 b);
    void Record(u32 op, u32 a, u32 b, u32 c);
    void RecordPatched(PatchSlot slot, u32 op, const u32* operands, u32 count);
    // A one-word state record, skipped when the value equals the cached one.
    void RecordWord(u32* cached, u32 value, PatchSlot slot, u32 op);
    void ClearRecording();
    void SetUnknownState();
    void SetDefaultState();
    void EndPatchingAndBatching() {
        m_pendingMask = 0;
        m_lastDraw = -1;
    }
    // Uniforms.
    i32 LocationOf(const StringView& name) const;
    TS_FORCEINLINE bool CachedWord(i32 location, u32* word) const {
        if (u32(location) < u32(kDirectUniforms)) {
            if (!((m_directUniformMask >> location) & 1))
                return false;
            *word = m_directUniforms[location];
            return true;
        }
        return CachedWordInMap(location, word);
    }
    bool CachedWordInMap(i32 location, u32* word) const;
    void CacheUniform(i32 location, u32 word);
    void ForgetUniform(i32 location);
    void ForgetUniforms() {
        m_directUniformMask = 0;
        m_uniforms.Clear();
    }
    template <class T>
    bool SetUniformValue(i32 location, const T& value, Array<T>& pool, u32 op);
    template <class T>
    bool SetUniformArray(i32 location, const T* values, i32 count, Array<T>& pool, u32 op);
    // Geometry.
    void EnsureVertexBuffer(i32 slot);
    void EnsureIndexBuffer(i32 slot);
    void EnsureCustomIndexBuffer(i32 slot);
    void EnsureBuffers(i32 vertexSlot, i32 indexSlot);
    void RotateBuffers(bool custom);
    void BindCustomIndexBuffer();
    void BindPooledIndexBuffer();
    void SizeStorage();
    // Room for the vertices and indices, flushing and rotating once when needed.
    bool MakeRoom(i32 vertices, i32 indices);
    void RecordTexture(u32 type, u32 unit, Texture* texture);
    // The device's default state: no textures, blend mode 1, no program, depth test and
    // write on, no culling, depth function 1, no polygon offset, every colour channel.
    static void SetDeviceDefaults(RenderDevice* d);
    void* AllocPrimitiveSlow(u32 type, i32 vertices, i32 stride);
    // The GUI's rectangle and glyph, a 4-vertex fan, when it can extend the draw before it
    // (same index buffer, a range that continues it, room left); null otherwise.
    TS_FORCEINLINE void* ExtendWithFan(i32 stride) {
        const i32 b = m_verticesUsed;
        const i32 f = m_indicesUsed;
        if (m_lastDraw < 0 || u32(stride) != m_vertexStride || b + 4 > m_storageVertices ||
            f + 6 > m_indices.Count() || m_indexBuffer != m_pooledIndexBuffer)
            return nullptr;
        u32* d = m_stream.Data() + m_lastDraw;
        if (d[0] != kOpDraw || d[1] != kTriangles || d[2] + d[3] != u32(f))
            return nullptr;
        m_pendingMask = 0;
        d[3] += 6;
        m_verticesUsed = b + 4;
        m_indicesUsed = f + 6;
        u16* out = m_indices.Data() + f;
        const u16 base = u16(b);
        out[0] = base;
        out[1] = u16(base + 1);
        out[2] = u16(base + 2);
        out[3] = base;
        out[4] = u16(base + 2);
        out[5] = u16(base + 3);
        return reinterpret_cast<u8*>(m_vertexBlocks.Data()) + i64(b) * stride;
    }
    // The pooled index buffer of the current slot, kept at hand for ExtendWithFan.
    void UpdatePooledIndexBuffer();
    // Extends the last draw record or appends one for indices [first, first + count) of
    // the index buffer (bound first when the cache holds another).
    void AddDraw(u32 mode, i32 first, i32 count, IndexBuffer* indexBuffer, bool bindVertices);
    // Replay: one pass over the stream; each family's step makes the device call of one
    // record and returns the record's length in words.
    void Replay();
    i32 ReplayBinding(u32 op, const u32* a);
    i32 ReplayUniform(u32 op, const u32* a);
    i32 ReplayDraw(u32 op, const u32* a);
    i32 ReplayState(u32 op, const u32* a);
    void ReplayPopViewport();
    RenderResource* ObjectAt(u32 id) const;

    // Delegates invoked by Flush after its early exits and at its very end.
    FlushDelegate m_beforeFlush;
    FlushDelegate m_afterFlush;
    // The capacity asked for, and the one the storage and the pooled buffers have.
    i32 m_capacity = kMaxCapacity;
    i32 m_maxVertices = kMaxCapacity;
    i32 m_maxIndices = 3 * kMaxCapacity;
    // Vertices the storage holds (0 before the first SetDevice), and the vertex size.
    i32 m_storageVertices = 0;
    u32 m_vertexStride = 0;
    IndexBuffer* m_pooledIndexBuffer = nullptr;
    RenderDevice* m_device = nullptr;

    // The recorded state cache (null pointers: none or unknown; -1 words: unknown).
    FrameBuffer* m_frameBuffer = nullptr;
    Program* m_program = nullptr;
    Texture* m_textures[kTextureUnits] = {};
    VertexBuffer* m_vertexBuffer = nullptr;
    IndexBuffer* m_indexBuffer = nullptr;
    Rect m_scissor;
    u32 m_cullMode = ~0u;
    u32 m_frontFace = ~0u;
    u32 m_blend[4] = {~0u, ~0u, ~0u, ~0u};
    u32 m_depthTest = ~0u;
    u32 m_depthWrite = ~0u;
    u32 m_depthFunc = ~0u;
    f32 m_polygonFactor = 0.0f;
    f32 m_polygonUnits = 0.0f;
    f32 m_lineWidth = -1.0f;
    u32 m_colorMask = ~0u;

    // Stream position of the newest draw record's opcode, -1 when none may be extended.
    i32 m_lastDraw = -1;
    // Records that may still be overwritten: bit i set when m_pending[i] is valid.
    u32 m_pendingMask = 0;
    i32 m_pending[kPatchCount] = {};
    u32 m_clipPlaneMask = 0;

    // How much of the current GPU buffers holds the data already, and how much is used.
    i32 m_vertexMark = 0;
    i32 m_indexMark = 0;
    i32 m_customMark = 0;
    i32 m_verticesUsed = 0;
    i32 m_indicesUsed = 0;
    i32 m_customIndicesUsed = 0;

    // Object ids: pointer -> id, and the object of each id (null once it died).
    HashMap<u64, u32> m_objectIds;
    Array<RenderResource*> m_objects;
    Array<u32> m_stream;
    Array<i32> m_intPool;
    Array<f32> m_floatPool;
    Array<Geom::Vec2> m_vec2Pool;
    Array<Geom::Vec3> m_vec3Pool;
    Array<Geom::Vec4> m_vec4Pool;
    Array<Geom::Mat2> m_mat2Pool;
    Array<Geom::Mat3> m_mat3Pool;
    Array<Geom::Mat4> m_mat4Pool;

    Array<RefPtr<VertexBuffer>> m_vertexBuffers;
    Array<RefPtr<IndexBuffer>> m_indexBuffers;
    Array<RefPtr<IndexBuffer>> m_customIndexBuffers;
    i32 m_vertexSlot = 0;
    i32 m_indexSlot = 0;
    i32 m_customSlot = 0;

    Array<VertexBlock> m_vertexBlocks;
    Array<u16> m_indices;
    Array<u16> m_customIndices;
    Array<Rect> m_scissorStack;
    Array<u32> m_frontFaceStack;
    HashMap<Rect, u32> m_rectIds;
    // Location -> the int value, or the pool index of any other type: the first locations
    // in a table (bit i of the mask set when entry i holds one), the others in the map.
    static constexpr i32 kDirectUniforms = 32;
    u32 m_directUniforms[kDirectUniforms] = {};
    u32 m_directUniformMask = 0;
    HashMap<u32, u32> m_uniforms;
    ResourceRegistry::Listener m_listener;
    i32 m_flushCount = 0;
    i32 m_frameCount = 0;
    // Set by FrameDamage::Cull until the recording is emptied: the runs of vertices
    // [first, first + count), in pairs, that the draws it left use, and the vertex count
    // then (-1: no cull, every new vertex is sent). Unsent vertices are drawn by no record.
    Array<i32> m_sendRuns;
    i32 m_sendEnd = -1;
    // Replay's viewport stack; a push and its pop may lie in different flushes.
    Array<Rect> m_viewportStack;
    bool m_noOwnVertexBuffers = false;
    bool m_holdsDevice = false;
};
