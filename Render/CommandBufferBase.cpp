/*
 * Turns each call into opcode and operand words in m_stream and keeps a cache of the state last
 * recorded, so that most setters can drop a repeated value. Objects and scissor rectangles go
 * through id tables and uniform values wider than a word through typed pools; ids and pool indices
 * stand in the stream and mean something only until ClearRecording empties them all together.
 * Setters that record also clear m_lastDraw, since a draw may not be enlarged across a state
 * change. ApplyState and SetDefaultDeviceState bypass the stream and call the device at once,
 * ahead of anything still waiting to be replayed.
 */
#include "Render/CommandBufferBase.h"

#include <string.h>

#include "Render/GL/FrameBuffer.h"
#include "Render/GL/Program.h"
#include "Render/GL/VertexBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/Texture.h"

// Construction, the tables, state recording and uniforms. Primitives, the buffer rings and
// the frame are in CommandBufferBaseGeometry.cpp, the replay in CommandBufferBaseReplay.cpp.

namespace {

// Keeps the exact bit pattern, so a float can travel through a stream of u32 words and be restored
// unchanged: 1.0f becomes 0x3F800000. The memcpy avoids the aliasing trouble of a pointer cast.
u32 FloatBits(f32 value) {
    u32 bits;
    memcpy(&bits, &value, 4);
    return bits;
}

// The key is the address of the RenderResource base. Pointers to derived classes must be converted
// to that base first, or one object could get two keys and OnResourceDestroyed would miss it. Null
// gives key 0.
u64 ObjectKey(const RenderResource* object) { return u64(reinterpret_cast<uintptr_t>(object)); }

}  // namespace

// ============================================================================
// Construction and destruction
// ============================================================================

CommandBufferBase::CommandBufferBase(const VertexFormat& format)
    : m_format(format), m_vertexStride(format.GetStride()) {
    // The listener holds this object's address, which is why the destructor has to take it out of
    // the registry.
    m_listener.Bind(this, &CommandBufferBase::OnResourceDestroyed);
}

// Work still recorded is dropped, not flushed. The listener must leave the registry here,
// otherwise the next resource to die would call into a destroyed buffer.
CommandBufferBase::~CommandBufferBase() {
    if (m_device && m_device->GetRegistry())
        m_device->GetRegistry()->RemoveListener(m_listener);
}

// ============================================================================
// Tables and the stream
// ============================================================================

u32 CommandBufferBase::GetObjectId(const RenderResource* object) {
    // Null is an ordinary key: it gets an entry whose object is null, so binding nothing needs no
    // opcode of its own.
    HashInsertResult r = m_objectIds.FindOrInsert(ObjectKey(object));
    if (r.inserted) {
        // The new id is the position the object is about to take, so it must be read before
        // PushBack. With three objects in the table the next one gets id 3 and lands in
        // m_objects[3].
        m_objectIds.ValueAt(r.index) = u32(m_objects.Count());
        m_objects.PushBack(const_cast<RenderResource*>(object));
    }
    return m_objectIds.ValueAt(r.index);
}

// The id is the entry's index in the map, stored as the entry's value when it is first inserted.
// Equal rectangles therefore share one id until the table is cleared.
u32 CommandBufferBase::GetRectId(const Rect& rect) {
    HashInsertResult r = m_rectIds.FindOrInsert(rect);
    if (r.inserted)
        m_rectIds.ValueAt(r.index) = u32(r.index);
    return m_rectIds.ValueAt(r.index);
}

// An id past the table reads as null, as does the id of an object that has since been destroyed.
RenderResource* CommandBufferBase::ObjectAt(u32 id) const {
    return id < u32(m_objects.Count()) ? m_objects[i32(id)] : nullptr;
}

// The returned pointer is good only until the next Append, because growing the stream may move its
// storage. Anything that must outlive that is kept as a position, as m_lastDraw and m_pending are.
u32* CommandBufferBase::Append(u32 words) {
    i32 at = m_stream.Count();
    m_stream.Resize(at + i32(words));
    return m_stream.Data() + at;
}

void CommandBufferBase::Record(u32 op, u32 a) {
    u32* w = Append(2);
    w[0] = op;
    w[1] = a;
}

void CommandBufferBase::Record(u32 op, u32 a, u32 b) {
    u32* w = Append(3);
    w[0] = op;
    w[1] = a;
    w[2] = b;
}

void CommandBufferBase::Record(u32 op, u32 a, u32 b, u32 c) {
    u32* w = Append(4);
    w[0] = op;
    w[1] = a;
    w[2] = b;
    w[3] = c;
}

// An unknown cache entry is ~0u, which differs from any ordinary value, so the first call after
// the state became unknown always records.
void CommandBufferBase::RecordWord(u32* cached, u32 value, PatchSlot slot, u32 op) {
    if (value == *cached)
        return;
    *cached = value;
    RecordPatched(slot, op, &value, 1);
}

// While the slot's bit is set, no draw has followed its record, so nothing has used the old
// operands and they can be overwritten. SetDepthTest(1) then SetDepthTest(0) with no draw between
// leaves two words, the opcode and 0, not four. The operand count of a slot must stay the same
// from call to call, as the patch writes over the space the first call appended.
void CommandBufferBase::RecordPatched(PatchSlot slot, u32 op, const u32* operands, u32 count) {
    u32 bit = 1u << slot;
    if (m_pendingMask & bit) {
        // The + 1 steps over the opcode, which stays as it was.
        memcpy(m_stream.Data() + m_pending[slot] + 1, operands, count * 4);
    } else {
        m_pending[slot] = m_stream.Count();
        m_pendingMask |= bit;
        u32* w = Append(1 + count);
        w[0] = op;
        memcpy(w + 1, operands, count * 4);
    }
    // A later draw needs a record of its own, placed after this state; enlarging an earlier draw
    // would move its geometry in front of the change.
    m_lastDraw = -1;
}

// Stream, tables and pools have to be emptied together, since the words in the stream refer to
// entries in the others.
void CommandBufferBase::ClearRecording() {
    m_objectIds.Clear();
    m_objects.Resize(0);
    m_stream.Resize(0);
    m_intPool.Resize(0);
    m_floatPool.Resize(0);
    m_vec2Pool.Resize(0);
    m_vec3Pool.Resize(0);
    m_vec4Pool.Resize(0);
    m_mat2Pool.Resize(0);
    m_mat3Pool.Resize(0);
    m_mat4Pool.Resize(0);
    // Cached uniform words may be indices into the pools just emptied. Kept, they could later
    // match an unrelated value stored at the same index, and a needed record would be skipped.
    ForgetUniforms();
    m_rectIds.Clear();
    m_sendRuns.Resize(0);
    // Back to -1, which means no cull has limited the vertices to send.
    m_sendEnd = -1;
}

// Makes the word-sized states compare unequal to whatever is set next, so they are recorded again.
// Pointers have no separate unknown value: null stands for both, so setting a null program or
// buffer afterwards counts as unchanged. The polygon offset has no unknown value either and goes
// to 0, 0.
void CommandBufferBase::SetUnknownState() {
    m_frameBuffer = nullptr;
    m_program = nullptr;
    for (Texture*& t : m_textures)
        t = nullptr;
    m_vertexBuffer = nullptr;
    m_indexBuffer = nullptr;
    m_cullMode = ~0u;
    m_frontFace = ~0u;
    for (u32& f : m_blend)
        f = ~0u;
    m_depthTest = ~0u;
    m_depthWrite = ~0u;
    m_depthFunc = ~0u;
    m_colorMask = ~0u;
    m_polygonFactor = 0.0f;
    m_polygonUnits = 0.0f;
    m_scissor = Rect();
}

// The cache's counterpart of SetDeviceDefaults. A default changed in one has to be changed in the
// other, or setters would skip values the device does not have. The scissor is left as it is.
void CommandBufferBase::SetDefaultState() {
    m_frameBuffer = nullptr;
    m_program = nullptr;
    for (Texture*& t : m_textures)
        t = nullptr;
    m_vertexBuffer = nullptr;
    m_indexBuffer = nullptr;
    m_cullMode = 0;
    m_frontFace = 0;
    // Row 1 of the table supplies the same source and destination factors for colour and for
    // alpha.
    m_blend[0] = m_blend[2] = RenderDevice::kBlendModeFactors[1][0];
    m_blend[1] = m_blend[3] = RenderDevice::kBlendModeFactors[1][1];
    m_depthTest = 1;
    m_depthWrite = 1;
    m_depthFunc = 1;
    m_polygonFactor = 0.0f;
    m_polygonUnits = 0.0f;
    m_colorMask = 15;
}

// ============================================================================
// The cache and the device
// ============================================================================

void CommandBufferBase::OnResourceDestroyed(RenderResource* resource) {
    // Besides avoiding a dangling pointer, clearing the cache keeps a new object allocated at the
    // same address from comparing equal to the dead one, which would make its setter record
    // nothing.
    if (!resource)
        return;
    if (resource == m_frameBuffer)
        m_frameBuffer = nullptr;
    if (resource == m_program)
        m_program = nullptr;
    for (Texture*& t : m_textures) {
        if (t == resource)
            t = nullptr;
    }
    if (resource == m_vertexBuffer)
        m_vertexBuffer = nullptr;
    if (resource == m_indexBuffer)
        m_indexBuffer = nullptr;
    // Records already made replay the dead object as null; a new object at the same
    // address gets an id of its own.
    u64 key = ObjectKey(resource);
    // A negative index means the resource was not recorded since the tables were last emptied, so
    // there is no entry to clear.
    i32 i = m_objectIds.Find(key);
    if (i >= 0) {
        // The entry is nulled, not removed, because the ids of later objects are their positions
        // in this array. The index comes from the map, so this has to happen before the key is
        // removed.
        m_objects[i32(m_objectIds.ValueAt(i))] = nullptr;
        m_objectIds.Remove(key);
    }
}

// Sends only what the cache knows: ~0u read as i32 is -1, so the >= 0 tests pass over unknown
// words. Scissor, program, polygon offset and textures have no such mark and are sent every time.
// The frame buffer, the vertex and index buffers and the line width are not sent.
void CommandBufferBase::ApplyState() {
    if (!m_device)
        return;
    RenderDevice* d = m_device;
    d->SetScissor(m_scissor);
    d->UseProgram(m_program);
    // The four factors go to the device in one call, so a single unknown one holds back all of
    // them.
    if (i32(m_blend[0]) >= 0 && i32(m_blend[1]) >= 0 && i32(m_blend[2]) >= 0 && i32(m_blend[3]) >= 0)
        d->SetBlendFuncSeparate(m_blend[0], m_blend[1], m_blend[2], m_blend[3]);
    if (i32(m_cullMode) >= 0)
        d->SetCullMode(m_cullMode);
    if (i32(m_frontFace) >= 0)
        d->SetFrontFace(m_frontFace);
    if (i32(m_depthTest) >= 0)
        d->SetDepthTest(m_depthTest != 0);
    if (i32(m_depthWrite) >= 0)
        d->SetDepthWrite(m_depthWrite != 0);
    if (i32(m_depthFunc) >= 0)
        d->SetDepthFunc(m_depthFunc);
    d->SetPolygonOffset(m_polygonFactor, m_polygonUnits);
    if (i32(m_colorMask) >= 0)
        d->SetColorMask(m_colorMask);
    for (u32 unit = 0; unit < u32(kTextureUnits); ++unit) {
        Texture* t = m_textures[unit];
        // An empty unit has no texture to ask for its type, so type 0 goes with the null.
        d->BindTexture(t ? u32(t->GetType()) : 0u, unit, t);
    }
}

void CommandBufferBase::SetDeviceDefaults(RenderDevice* d) {
    d->UnbindTextures(~0u);
    d->SetBlendMode(RenderDevice::kBlendAlpha);
    d->UseProgram(nullptr);
    d->SetDepthTest(true);
    d->SetDepthWrite(true);
    d->SetCullMode(RenderDevice::kCullNone);
    d->SetDepthFunc(1);
    d->SetPolygonOffset(0.0f, 0.0f);
    d->SetColorMask(15);
}

void CommandBufferBase::SetDefaultDeviceState(bool full) {
    if (!m_device)
        return;
    RenderDevice* d = m_device;
    // The full form changes device and cache as a pair, so that setters which compare afterwards
    // do so against what the device really has.
    if (full) {
        SetDeviceDefaults(d);
        SetDefaultState();
    } else {
        d->BindVertexBuffer(nullptr);
        d->BindIndexBuffer(nullptr);
        d->UseProgram(nullptr);
        d->SetBlendMode(RenderDevice::kBlendAlpha);
    }
}

// ============================================================================
// State recording
// ============================================================================

bool CommandBufferBase::SetProgram(Program* program) {
    if (program == m_program)
        return false;
    // Locations belong to a program: location 3 of the next one may be a different uniform, so a
    // value cached for the old program must not suppress a record for the new.
    ForgetUniforms();
    m_program = program;
    Record(kOpProgram, GetObjectId(program));
    m_lastDraw = -1;
    return true;
}

// The unit is not cached, so each valid call adds a record, even for the unit already active.
void CommandBufferBase::SetActiveTextureUnit(u32 unit) {
    if (unit >= u32(kTextureUnits))
        return;
    Record(kOpActiveUnit, unit);
    m_lastDraw = -1;
}

// The unit is checked again because SetTexture's inline test also sends units of 16 and above
// here. The type is not part of the cache: the same texture on the same unit records nothing,
// whatever type is passed.
void CommandBufferBase::RecordTexture(u32 type, u32 unit, Texture* texture) {
    if (unit >= u32(kTextureUnits) || m_textures[unit] == texture)
        return;
    m_textures[unit] = texture;
    u32 id = GetObjectId(texture);
    Record(kOpTexture, type, unit, id);
    m_lastDraw = -1;
}

// Recorded even when the cache already holds null, because null may also mean that the unit's
// texture is unknown.
void CommandBufferBase::UnbindTexture(u32 unit) {
    if (unit >= u32(kTextureUnits))
        return;
    m_textures[unit] = nullptr;
    Record(kOpUnbindTexture, unit);
    m_lastDraw = -1;
}

void CommandBufferBase::UnbindTextures(u32 mask) {
    for (u32 unit = 0; unit < u32(kTextureUnits); ++unit) {
        if (mask & (1u << unit))
            m_textures[unit] = nullptr;
    }
    // Only the low 16 bits name units that exist, so a mask of ~0u is recorded as 0xFFFF.
    Record(kOpUnbindTextures, mask & 0xFFFFu);
    m_lastDraw = -1;
}

void CommandBufferBase::BindVertexBuffer(VertexBuffer* buffer) {
    if (buffer == m_vertexBuffer)
        return;
    m_vertexBuffer = buffer;
    // The cast to the base class gives the same address the destruction listener is called with,
    // so both find the same table entry.
    Record(kOpVertexBuffer, GetObjectId(static_cast<RenderResource*>(buffer)));
    m_lastDraw = -1;
}

void CommandBufferBase::BindIndexBuffer(IndexBuffer* buffer) {
    if (buffer == m_indexBuffer)
        return;
    m_indexBuffer = buffer;
    Record(kOpIndexBuffer, GetObjectId(static_cast<RenderResource*>(buffer)));
    m_lastDraw = -1;
}

void CommandBufferBase::GenerateMipmap() {
    Record(kOpGenerateMipmap);
    m_lastDraw = -1;
}

// Neither this nor the filter is cached, so every call adds a record.
void CommandBufferBase::SetTextureWrap(bool clampS, bool clampT) {
    Record(kOpTextureWrap, clampS ? 1 : 0, clampT ? 1 : 0);
    m_lastDraw = -1;
}

void CommandBufferBase::SetTextureFilter(bool linear, u32 minFilter) {
    Record(kOpTextureFilter, linear ? 1 : 0, minFilter);
    m_lastDraw = -1;
}

void CommandBufferBase::SetCullMode(u32 mode) {
    RecordWord(&m_cullMode, mode, kPatchCullMode, kOpCullMode);
}

void CommandBufferBase::SetFrontFace(u32 face) {
    RecordWord(&m_frontFace, face, kPatchFrontFace, kOpFrontFace);
}

// Saves the cached face, which may still be the unknown ~0u; PopFrontFace deals with that case.
void CommandBufferBase::PushFrontFace(u32 face) {
    m_frontFaceStack.PushBack(m_frontFace);
    SetFrontFace(face);
}

void CommandBufferBase::PopFrontFace() {
    i32 n = m_frontFaceStack.Count();
    TS_DEBUG_ASSERT(n > 0);
    if (n == 0)
        return;
    u32 face = m_frontFaceStack[n - 1];
    m_frontFaceStack.Resize(n - 1);
    // An unknown face (pushed before anything was set) reads as 0.
    SetFrontFace(i32(face) < 0 ? 0u : face);
}

void CommandBufferBase::SetBlendMode(u32 mode) {
    // The mode indexes the factor table directly, so this bound has to follow the table's size.
    if (mode > 8)
        return;
    u32 source = RenderDevice::kBlendModeFactors[mode][0];
    u32 destination = RenderDevice::kBlendModeFactors[mode][1];
    // Modes are stored as their factors, so a mode and an equal SetBlendFunc call share one cache
    // entry and the second records nothing.
    SetBlendFuncSeparate(source, destination, source, destination);
}

void CommandBufferBase::SetBlendFunc(u32 source, u32 destination) {
    SetBlendFuncSeparate(source, destination, source, destination);
}

// The four factors are compared and recorded as a unit; a change in one writes all four.
void CommandBufferBase::SetBlendFuncSeparate(u32 srcRgb, u32 dstRgb, u32 srcAlpha, u32 dstAlpha) {
    if (srcRgb == m_blend[0] && dstRgb == m_blend[1] && srcAlpha == m_blend[2] && dstAlpha == m_blend[3])
        return;
    m_blend[0] = srcRgb;
    m_blend[1] = dstRgb;
    m_blend[2] = srcAlpha;
    m_blend[3] = dstAlpha;
    RecordPatched(kPatchBlend, kOpBlend, m_blend, 4);
}

void CommandBufferBase::SetDepthTest(u32 on) {
    RecordWord(&m_depthTest, on, kPatchDepthTest, kOpDepthTest);
}

void CommandBufferBase::SetDepthWrite(u32 on) {
    RecordWord(&m_depthWrite, on, kPatchDepthWrite, kOpDepthWrite);
}

void CommandBufferBase::SetDepthFunc(u32 function) {
    RecordWord(&m_depthFunc, function, kPatchDepthFunc, kOpDepthFunc);
}

// Compared with the cache but not patched: two different offsets with no draw between leave two
// records, of which the later one holds at the next draw.
void CommandBufferBase::SetPolygonOffset(f32 factor, f32 units) {
    if (factor == m_polygonFactor && units == m_polygonUnits)
        return;
    m_polygonFactor = factor;
    m_polygonUnits = units;
    Record(kOpPolygonOffset, FloatBits(factor), FloatBits(units));
    m_lastDraw = -1;
}

void CommandBufferBase::SetLineWidth(f32 width) {
    if (width == m_lineWidth)
        return;
    m_lineWidth = width;
    Record(kOpLineWidth, FloatBits(width));
    m_lastDraw = -1;
}

void CommandBufferBase::SetColorMask(u32 mask) {
    // Masking comes before the comparison, so stray high bits cannot make an equal mask look new:
    // 0x1F becomes 15 and matches a cached 15.
    mask &= 15;
    if (mask == m_colorMask)
        return;
    m_colorMask = mask;
    Record(kOpColorMask, mask);
    m_lastDraw = -1;
}

// Repeated calls with no draw between overwrite a single record. Each rectangle tried on the way
// still keeps its id until the tables are emptied.
void CommandBufferBase::SetScissor(const Rect& rect) {
    m_scissor = rect;
    u32 id = GetRectId(rect);
    RecordPatched(kPatchScissor, kOpScissor, &id, 1);
}

// With {0, 0, 100, 100} current, pushing {80, 80, 50, 50} sets {80, 80, 20, 20}. A current scissor
// less than one pixel wide or high counts as no limit, and the new rectangle is then taken as
// given.
void CommandBufferBase::PushScissor(const Rect& rect, bool noClip) {
    m_scissorStack.PushBack(m_scissor);
    if (m_scissor.w >= 1 && m_scissor.h >= 1 && !noClip) {
        Rect clipped = rect;
        clipped.Intersect(m_scissor);
        if (clipped.w >= 1 && clipped.h >= 1)
            SetScissor(clipped);
        else
            SetScissor(Rect{0, 0, 1, 1});
        return;
    }
    SetScissor(rect);
}

// Goes through SetScissor, so a push and pop with no draw between end as one record that holds the
// restored rectangle.
bool CommandBufferBase::PopScissor() {
    i32 n = m_scissorStack.Count();
    if (n == 0)
        return false;
    Rect top = m_scissorStack[n - 1];
    m_scissorStack.Resize(n - 1);
    SetScissor(top);
    return true;
}

// The next SetScissor appends a new record instead of changing the last one; the other states can
// still be patched.
void CommandBufferBase::EndScissorPatch() { m_pendingMask &= ~(1u << kPatchScissor); }

// Every later state change starts a new record. m_lastDraw is left alone, so a draw may still be
// enlarged.
void CommandBufferBase::EndPatching() { m_pendingMask = 0; }

// A scissor is clipped against the viewport when it is replayed: a viewport, frame-buffer
// or draw-buffer record must not let an earlier scissor record be patched after it.
void CommandBufferBase::SetDrawBuffers(u32 mask) {
    Record(kOpDrawBuffers, mask);
    EndPatchingAndBatching();
}

// Recorded without a comparison, so binding the same frame buffer again still adds a record and
// ends patching and batching.
void CommandBufferBase::BindFrameBuffer(FrameBuffer* frameBuffer) {
    m_frameBuffer = frameBuffer;
    Record(kOpFrameBuffer, GetObjectId(static_cast<RenderResource*>(frameBuffer)));
    EndPatchingAndBatching();
}

void CommandBufferBase::AttachTexture(i32 attachment, Texture* texture, u32 level, i32 face) {
    u32 id = GetObjectId(texture);
    // Record takes at most three operands, so longer records fill their words by hand. Signed
    // values are stored as their bits: a face of -1 becomes 0xFFFFFFFF.
    u32* w = Append(5);
    w[0] = kOpAttachTexture;
    w[1] = u32(attachment);
    w[2] = id;
    w[3] = level;
    w[4] = u32(face);
    m_lastDraw = -1;
}

void CommandBufferBase::CopyTextureData(u32 level, i32 face) {
    Record(kOpCopyTexture, level, u32(face));
    m_lastDraw = -1;
}

void CommandBufferBase::SetDepthRange(f32 nearValue, f32 farValue) {
    Record(kOpDepthRange, FloatBits(nearValue), FloatBits(farValue));
    m_lastDraw = -1;
}

void CommandBufferBase::SetViewport(const Rect& viewport) {
    u32* w = Append(5);
    w[0] = kOpViewport;
    w[1] = u32(viewport.x);
    w[2] = u32(viewport.y);
    w[3] = u32(viewport.w);
    w[4] = u32(viewport.h);
    EndPatchingAndBatching();
}

// Nothing is saved at this point: the viewport stack belongs to the replay, and GetViewportDepth
// does not change until the record is played.
void CommandBufferBase::PushViewport(const Rect& viewport) {
    u32* w = Append(5);
    w[0] = kOpPushViewport;
    w[1] = u32(viewport.x);
    w[2] = u32(viewport.y);
    w[3] = u32(viewport.w);
    w[4] = u32(viewport.h);
    EndPatchingAndBatching();
}

void CommandBufferBase::PopViewport() {
    Record(kOpPopViewport);
    EndPatchingAndBatching();
}

void CommandBufferBase::SetClearColor(const u8 rgba[4]) {
    u32 word;
    // Copies the bytes in memory order, so r stays the first byte of the word whatever the
    // machine's byte order.
    memcpy(&word, rgba, 4);
    Record(kOpClearColor, word);
    m_lastDraw = -1;
}

void CommandBufferBase::SetClearDepth(f32 depth) {
    Record(kOpClearDepth, FloatBits(depth));
    m_lastDraw = -1;
}

void CommandBufferBase::SetClearStencil(i32 stencil) {
    Record(kOpClearStencil, u32(stencil));
    m_lastDraw = -1;
}

// A clear depends on scissor and write masks as a draw does. If patching went on, a SetScissor
// made after this call could rewrite the record in front of it and change the area cleared.
void CommandBufferBase::Clear(u32 bits) {
    Record(kOpClear, bits);
    EndPatchingAndBatching();
}

void CommandBufferBase::EnableClipPlane(u32 index, bool on) {
    // A shift by 32 or more is undefined, so the mask tracks only the first 32 planes. The record
    // is made for any index.
    if (index < 32) {
        if (on)
            m_clipPlaneMask |= 1u << index;
        else
            m_clipPlaneMask &= ~(1u << index);
    }
    Record(kOpClipPlane, index, on ? 1 : 0);
    m_lastDraw = -1;
}

void CommandBufferBase::SetDepthClamp(bool on) {
    Record(kOpDepthClamp, on ? 1 : 0);
    m_lastDraw = -1;
}

void CommandBufferBase::RecordReserved(u32 value, RenderResource* first, RenderResource* second) {
    u32 a = GetObjectId(first);
    u32 b = GetObjectId(second);
    Record(kOpReserved, value, a, b);
    m_lastDraw = -1;
}

// ============================================================================
// Uniforms
// ============================================================================

// -2 without a program (which the callers report as failure), -1 for an unknown name.
i32 CommandBufferBase::LocationOf(const StringView& name) const {
    return m_program ? m_program->FindUniformLocation(name) : -2;
}

// Serves the locations from 32 up, which do not fit the direct table. On a miss *word is left
// unset, so callers must test the result first.
bool CommandBufferBase::CachedWordInMap(i32 location, u32* word) const {
    i32 i = m_uniforms.Find(u32(location));
    if (i < 0)
        return false;
    *word = m_uniforms.ValueAt(i);
    return true;
}

// Callers have already turned negative locations away. The word has no type: it is the value
// itself for an int and a pool index for the rest.
void CommandBufferBase::CacheUniform(i32 location, u32 word) {
    if (u32(location) < u32(kDirectUniforms)) {
        m_directUniforms[location] = word;
        m_directUniformMask |= 1u << location;
        return;
    }
    // FindOrInsert covers both a first value and a replacement, so a location has one entry at
    // most.
    m_uniforms.ValueAt(m_uniforms.FindOrInsert(u32(location)).index) = word;
}

void CommandBufferBase::ForgetUniform(i32 location) {
    if (u32(location) < u32(kDirectUniforms))
        m_directUniformMask &= ~(1u << location);
    else
        m_uniforms.Remove(u32(location));
}

template <class T>
bool CommandBufferBase::SetUniformValue(i32 location, const T& value, Array<T>& pool, u32 op) {
    // A uniform the program does not have is accepted silently, so callers can set it without
    // checking.
    if (location < 0)
        return true;
    u32 cached;
    // The cached word may come from a call of another type at this location, so it is checked
    // against this pool before use. After an int 500, a float call with two pooled values sees 500
    // < 2 fail and records. For floats, == means that a NaN is recorded every time and -0.0 counts
    // as equal to 0.0.
    if (CachedWord(location, &cached) && cached < u32(pool.Count()) && pool[i32(cached)] == value)
        return true;
    u32 index = u32(pool.Count());
    // Each recorded value gets a new pool entry, even when another location holds an equal one.
    // Earlier entries must not be overwritten, because records already in the stream still point
    // to them.
    pool.PushBack(value);
    Record(op, u32(location), index);
    CacheUniform(location, index);
    m_lastDraw = -1;
    return true;
}

// The record names a first index and a count, so the values must lie next to each other in the
// pool. With 5 values pooled, an array of 3 is recorded as first 5, count 3, and the pool grows to
// 8.
template <class T>
bool CommandBufferBase::SetUniformArray(i32 location, const T* values, i32 count, Array<T>& pool, u32 op) {
    if (!m_program || location < 0)
        return false;
    // A null pointer or negative count becomes an empty array, which is still recorded and
    // reported as success.
    if (count < 0 || !values)
        count = 0;
    // One cached word cannot describe an array. Left in place, it could make a later single value
    // look unchanged after the array had replaced it.
    ForgetUniform(location);
    // The start index is the pool's count before the values are added, so the record has to be
    // made first.
    Record(op, u32(location), u32(pool.Count()), u32(count));
    for (i32 i = 0; i < count; ++i)
        pool.PushBack(values[i]);
    m_lastDraw = -1;
    return true;
}

// An int fits in a word, so it is recorded and cached directly without a pool. The casts keep the
// bits, so negative values compare correctly.
bool CommandBufferBase::SetUniformIntAt(i32 location, i32 value) {
    if (location < 0)
        return true;
    u32 cached;
    if (CachedWord(location, &cached) && cached == u32(value))
        return true;
    Record(kOpUniformInt, u32(location), u32(value));
    CacheUniform(location, u32(value));
    m_lastDraw = -1;
    return true;
}

bool CommandBufferBase::SetUniformFloatAt(i32 location, f32 value) {
    return SetUniformValue(location, value, m_floatPool, kOpUniformFloat);
}
bool CommandBufferBase::SetUniformVec2At(i32 location, const Geom::Vec2& value) {
    return SetUniformValue(location, value, m_vec2Pool, kOpUniformVec2);
}
bool CommandBufferBase::SetUniformVec3At(i32 location, const Geom::Vec3& value) {
    return SetUniformValue(location, value, m_vec3Pool, kOpUniformVec3);
}
bool CommandBufferBase::SetUniformVec4At(i32 location, const Geom::Vec4& value) {
    return SetUniformValue(location, value, m_vec4Pool, kOpUniformVec4);
}
bool CommandBufferBase::SetUniformMat2At(i32 location, const Geom::Mat2& value) {
    return SetUniformValue(location, value, m_mat2Pool, kOpUniformMat2);
}
bool CommandBufferBase::SetUniformMat3At(i32 location, const Geom::Mat3& value) {
    return SetUniformValue(location, value, m_mat3Pool, kOpUniformMat3);
}
bool CommandBufferBase::SetUniformMat4At(i32 location, const Geom::Mat4& value) {
    return SetUniformValue(location, value, m_mat4Pool, kOpUniformMat4);
}

// Without a program LocationOf gives -2 and the call fails. For an unknown name it gives -1, which
// the At form accepts, so a missing uniform is not an error here. The array forms further down
// differ: for them an unknown name returns false.
#define TS_UNIFORM_BY_NAME(Method, Type)                                   \
    bool CommandBufferBase::Method(const StringView& name, Type value) {   \
        i32 location = LocationOf(name);                                   \
        return location != -2 && Method##At(location, value);              \
    }
TS_UNIFORM_BY_NAME(SetUniformInt, i32)
TS_UNIFORM_BY_NAME(SetUniformFloat, f32)
TS_UNIFORM_BY_NAME(SetUniformVec2, const Geom::Vec2&)
TS_UNIFORM_BY_NAME(SetUniformVec3, const Geom::Vec3&)
TS_UNIFORM_BY_NAME(SetUniformVec4, const Geom::Vec4&)
TS_UNIFORM_BY_NAME(SetUniformMat2, const Geom::Mat2&)
TS_UNIFORM_BY_NAME(SetUniformMat3, const Geom::Mat3&)
TS_UNIFORM_BY_NAME(SetUniformMat4, const Geom::Mat4&)
#undef TS_UNIFORM_BY_NAME

#define TS_UNIFORM_ARRAY(Method, Type, Pool, Op)                                                   \
    bool CommandBufferBase::Method##At(i32 location, const Type* values, i32 count) {              \
        return SetUniformArray(location, values, count, Pool, Op);                                 \
    }                                                                                              \
    bool CommandBufferBase::Method(const StringView& name, const Type* values, i32 count) {        \
        return m_program && Method##At(LocationOf(name), values, count);                           \
    }
TS_UNIFORM_ARRAY(SetUniformIntArray, i32, m_intPool, kOpUniformIntArray)
TS_UNIFORM_ARRAY(SetUniformFloatArray, f32, m_floatPool, kOpUniformFloatArray)
TS_UNIFORM_ARRAY(SetUniformVec2Array, Geom::Vec2, m_vec2Pool, kOpUniformVec2Array)
TS_UNIFORM_ARRAY(SetUniformVec3Array, Geom::Vec3, m_vec3Pool, kOpUniformVec3Array)
TS_UNIFORM_ARRAY(SetUniformVec4Array, Geom::Vec4, m_vec4Pool, kOpUniformVec4Array)
TS_UNIFORM_ARRAY(SetUniformMat3Array, Geom::Mat3, m_mat3Pool, kOpUniformMat3Array)
TS_UNIFORM_ARRAY(SetUniformMat4Array, Geom::Mat4, m_mat4Pool, kOpUniformMat4Array)
#undef TS_UNIFORM_ARRAY

bool CommandBufferBase::IsUniformCached(i32 location, i32 value) const {
    // Mirrors the test in SetUniformIntAt: true means that setting this value now would record
    // nothing.
    if (location < 0)
        return true;
    u32 cached;
    return CachedWord(location, &cached) && cached == u32(value);
}

// The same test as in SetUniformValue, including the bound against the pool, so the answer agrees
// with what the setter would do.
#define TS_UNIFORM_CACHED(Type, Pool)                                                          \
    bool CommandBufferBase::IsUniformCached(i32 location, Type value) const {                  \
        if (location < 0)                                                                      \
            return true;                                                                       \
        u32 cached;                                                                            \
        return CachedWord(location, &cached) && cached < u32(Pool.Count()) && Pool[i32(cached)] == value; \
    }
TS_UNIFORM_CACHED(f32, m_floatPool)
TS_UNIFORM_CACHED(const Geom::Vec2&, m_vec2Pool)
TS_UNIFORM_CACHED(const Geom::Vec3&, m_vec3Pool)
TS_UNIFORM_CACHED(const Geom::Vec4&, m_vec4Pool)
TS_UNIFORM_CACHED(const Geom::Mat2&, m_mat2Pool)
TS_UNIFORM_CACHED(const Geom::Mat3&, m_mat3Pool)
TS_UNIFORM_CACHED(const Geom::Mat4&, m_mat4Pool)
#undef TS_UNIFORM_CACHED

bool CommandBufferBase::InvalidateUniform(i32 location) {
    if (location < 0)
        return false;
    // The next single value set at this location is recorded even if it equals the old one. True
    // does not mean that anything was cached.
    ForgetUniform(location);
    return true;
}
