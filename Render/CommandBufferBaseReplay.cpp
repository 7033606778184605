/*
 * Plays a recorded command stream into the render device. Flush uploads the indices and vertices
 * past their marks into the current slots' buffers, restores the bindings, and then has Replay
 * walk the stream of 32-bit words. Replay sorts each opcode by range into one of four families,
 * whose step makes the device call and returns the record's length, which moves the walk on.
 * Objects, scissor rectangles and nearly all uniform values are looked up by index in the buffer's
 * own tables, so these must still hold their recorded contents during the replay.
 */
#include <string.h>

#include "Core/ConfigVar.h"
#include "Core/Profiler.h"
#include "Core/StaticInit.h"
#include "Render/CommandBufferBase.h"
#include "Render/GL/FrameBuffer.h"
#include "Render/GL/Program.h"
#include "Render/GL/VertexBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/Texture.h"

// The flush: uploads of the new vertices and indices, and the replay of the stream into
// the device.

namespace {

struct FlushSlot {
    // Non-zero: a glFlush after every flush that uploaded buffer data.
    IntConfigVar flushAfterUpdate{"r_glflush_after_buffer_update", 0};
    FlushSlot() { StaticInit::Mark(StaticInit::kRenderFlush); }
};
TS_STATIC_INIT(StaticInit::kRenderFlush) FlushSlot s_flush;

// The uniform steps pass only the address of a first float, and for arrays the device reads on
// from there. Padding would shift the values behind it, so a Mat3 must be nine floats, 36 bytes.
static_assert(sizeof(Geom::Mat2) == 16 && sizeof(Geom::Mat3) == 36 && sizeof(Geom::Mat4) == 64,
              "matrices are handed to the device as packed floats");

// Float operands are recorded as raw bits in a stream word; memcpy takes them back without
// breaking the aliasing rules. 0x3F800000 gives 1.0f.
f32 BitsToFloat(u32 bits) {
    f32 value;
    memcpy(&value, &bits, 4);
    return value;
}

// Reads four words as x, y, width and height. The casts to i32 bring back a negative origin that
// was stored as u32.
Rect RectAt(const u32* w) { return Rect{i32(w[0]), i32(w[1]), i32(w[2]), i32(w[3])}; }

}  // namespace

// Both arguments count vertices, not bytes; the offset is widened to 64 bits before the stride
// multiplies it. This replaces the device's vertex buffer binding, which Flush puts back.
void CommandBufferBase::SendVertices(i32 first, i32 count) {
    m_device->BindVertexBuffer(GetPooledVertexBuffer(m_vertexSlot));
    m_device->SetVertexBufferData(VertexStorage() + i64(first) * m_format.GetStride(), first, count);
}

// m_sendRuns holds pairs of first vertex and count, as FrameDamage::CollectRuns leaves them: 0, 4,
// 40, 8 sends vertices 0 to 3 and 40 to 47, and the gap between them is not sent.
void CommandBufferBase::SendRuns() {
    const i32* run = m_sendRuns.Data();
    for (const i32* end = run + m_sendRuns.Count(); run < end; run += 2)
        SendVertices(run[0], run[1]);
    // Vertices added after the runs were collected are in no run, so they go whole: with m_sendEnd
    // at 100 and 120 vertices used, 20 are sent from 100 on.
    if (m_sendEnd < m_verticesUsed)
        SendVertices(m_sendEnd, m_verticesUsed - m_sendEnd);
}

bool CommandBufferBase::Flush(bool keepState) {
    if (!m_device)
        return false;
    // An empty stream counts as success, but neither callback runs, m_flushCount stays as it is
    // and nothing is uploaded or discarded.
    if (m_stream.Count() == 0)
        return true;
    PROFILE_SCOPE(2, "CommandBufferBase::Flush");
    RenderDevice* d = m_device;
    // Given up until the end of the flush. Both early returns stand before this line, so it stays
    // paired with the increment below; a new return in between would have to restore the count.
    if (m_holdsDevice)
        d->DecrementUseCount();
    m_beforeFlush.Invoke();
    // FrameDamage::Submit reads and resets this count: a flush since the last reset makes it
    // forget the previous frame's tiles.
    ++m_flushCount;
    if (!keepState)
        SetDeviceDefaults(d);

    // The uploads bind the pooled buffers; the stream expects the bindings the device had
    // when it was recorded, which are put back afterwards.
    VertexBuffer* boundVertices = d->GetVertexBuffer();
    // Both bindings are read after SetDeviceDefaults, so what is restored later is the state the
    // replay is meant to start from.
    IndexBuffer* boundIndices = d->GetIndexBuffer();
    bool uploaded = false;
    // A mark parts what is already sent from what is new, here and for the other two arrays. With
    // the mark at 300 and 420 indices used, 120 go out, starting at 300.
    if (m_customIndicesUsed != m_customMark) {
        d->BindIndexBuffer(m_customSlot < m_customIndexBuffers.Count() ? m_customIndexBuffers[m_customSlot].Get()
                                                                        : nullptr);
        d->SetIndexBufferData(m_customIndices.Data() + m_customMark, m_customMark, m_customIndicesUsed - m_customMark);
        uploaded = true;
    }
    if (m_verticesUsed != m_vertexMark && !m_noOwnVertexBuffers) {
        // A negative m_sendEnd means that no runs were collected. CollectRuns sets it to the
        // vertex count it looked at, which may be 0.
        if (m_sendEnd < 0)
            UploadVertices();
        else
            SendRuns();
        uploaded = true;
    }
    if (m_indicesUsed != m_indexMark) {
        d->BindIndexBuffer(GetPooledIndexBuffer(m_indexSlot));
        d->SetIndexBufferData(m_indices.Data() + m_indexMark, m_indexMark, m_indicesUsed - m_indexMark);
        uploaded = true;
    }
    if (uploaded) {
        d->BindVertexBuffer(boundVertices);
        d->BindIndexBuffer(boundIndices);
        if (s_flush.flushAfterUpdate.GetValue() != 0)
            d->Finish(false);
    }

    Replay();

    if (!keepState) {
        d->BindVertexBuffer(nullptr);
        d->BindIndexBuffer(nullptr);
        d->UseProgram(nullptr);
        d->SetBlendMode(RenderDevice::kBlendAlpha);
    }
    // Has to follow Replay, which still reads the stream and the pools. The callbacks after it run
    // once the recording has been discarded.
    Discard(keepState);
    m_afterFlush.Invoke();
    if (m_holdsDevice)
        d->IncrementUseCount();
    return true;
}

// Restores the viewport that the matching kOpPushViewport saved during this replay. A pop without
// a push asserts in debug builds and otherwise leaves the viewport alone.
void CommandBufferBase::ReplayPopViewport() {
    i32 n = m_viewportStack.Count();
    TS_DEBUG_ASSERT(n > 0);
    if (n == 0)
        return;
    Rect top = m_viewportStack[n - 1];
    m_viewportStack.Resize(n - 1);
    m_device->SetViewport(top);
}

// One pass over the stream, a record at a time; the results of the device calls are
// ignored. A word at or above kOpCount in an opcode's place is skipped alone.
void CommandBufferBase::Replay() {
    // The families' steps take the last opcode of their range as their default.
    static_assert(kOpUniformInt == kOpBlend + 1 && kOpDraw == kOpUniformMat4Array + 1 &&
                      kOpDepthTest == kOpDrawRanges + 1 && kOpReserved + 1 == kOpCount,
                  "replay families cover the opcodes in order");
    // The pointer and the count are taken once, so nothing called from the loop may append to the
    // stream.
    const u32* w = m_stream.Data();
    const i32 n = m_stream.Count();
    i32 i = 0;
    while (i < n) {
        const u32 op = w[i];
        const u32* a = w + i + 1;  // the operands
        // Each test relies on the ones before it having failed. The returned length includes the
        // opcode word: kOpDraw has three operands and returns 4. A wrong length would make the
        // walk take an operand for an opcode.
        if (op <= kOpBlend)
            i += ReplayBinding(op, a);
        else if (op <= kOpUniformMat4Array)
            i += ReplayUniform(op, a);
        else if (op <= kOpDrawRanges)
            i += ReplayDraw(op, a);
        else if (op < kOpCount)
            i += ReplayState(op, a);
        else
            i += 1;
    }
}

// Program, textures, buffers and the texture, face and blend settings.
i32 CommandBufferBase::ReplayBinding(u32 op, const u32* a) {
    RenderDevice* d = m_device;
    switch (op) {
    case kOpProgram:
        d->UseProgram(static_cast<Program*>(ObjectAt(a[0])));
        return 2;
    case kOpActiveUnit:
        d->SetActiveTextureUnit(a[0]);
        return 2;
    case kOpTexture:
        // The operands are the type, the unit and the object's index, in that order.
        d->BindTexture(a[0], a[1], static_cast<Texture*>(ObjectAt(a[2])));
        return 4;
    case kOpUnbindTexture:
        d->UnbindTexture(a[0]);
        return 2;
    case kOpUnbindTextures:
        // A mask with one bit per unit, as FrameDamage::Walk also reads it: 5 stands for units 0
        // and 2.
        d->UnbindTextures(a[0]);
        return 2;
    case kOpVertexBuffer:
        d->BindVertexBuffer(static_cast<VertexBuffer*>(ObjectAt(a[0])));
        return 2;
    case kOpIndexBuffer:
        d->BindIndexBuffer(static_cast<IndexBuffer*>(ObjectAt(a[0])));
        return 2;
    case kOpGenerateMipmap:
        d->GenerateMipmap();
        return 1;
    case kOpTextureWrap:
        d->SetTextureWrap(a[0] != 0, a[1] != 0);
        return 3;
    case kOpTextureFilter:
        d->SetTextureFilter(a[0] != 0, a[1]);
        return 3;
    case kOpCullMode:
        d->SetCullMode(a[0]);
        return 2;
    case kOpFrontFace:
        d->SetFrontFace(a[0]);
        return 2;
    // An opcode added to this range without a case of its own would land here and be replayed as a
    // five-word blend record.
    default:  // kOpBlend
        d->SetBlendFuncSeparate(a[0], a[1], a[2], a[3]);
        return 5;
    }
}

// Uniforms: a location and a pool index; the array forms add a count and pass no pointer
// for a count of 0.
i32 CommandBufferBase::ReplayUniform(u32 op, const u32* a) {
    RenderDevice* d = m_device;
    const i32 location = i32(a[0]);
    const i32 at = i32(a[1]);
    if (op <= kOpUniformMat4) {
        switch (op) {
        case kOpUniformInt:
            // The exception among the uniforms: a[1] is the value itself, not a pool index.
            d->SetUniformInt(location, i32(a[1]));
            break;
        case kOpUniformFloat:
            d->SetUniformFloat(location, m_floatPool[at]);
            break;
        case kOpUniformVec2:
            d->SetUniformVec2(location, &m_vec2Pool[at].x);
            break;
        case kOpUniformVec3:
            d->SetUniformVec3(location, &m_vec3Pool[at].x);
            break;
        case kOpUniformVec4:
            d->SetUniformVec4(location, &m_vec4Pool[at].x);
            break;
        case kOpUniformMat2:
            d->SetUniformMat2(location, &m_mat2Pool[at].rows[0].x, false);
            break;
        case kOpUniformMat3:
            d->SetUniformMat3(location, &m_mat3Pool[at].rows[0].x, false);
            break;
        default:  // kOpUniformMat4
            d->SetUniformMat4(location, m_mat4Pool[at].Data(), false);
            break;
        }
        return 3;
    }
    // Read only for the array forms: after a single uniform, a[2] is already the next record's
    // opcode or lies past the stream's end.
    const i32 count = i32(a[2]);
    // With a count of 0 the index may equal the pool's size, so the element must not even be
    // addressed.
    const bool any = count != 0;
    switch (op) {
    case kOpUniformVec4Array:
        d->SetUniformVec4Array(location, count, any ? &m_vec4Pool[at].x : nullptr);
        break;
    case kOpUniformVec3Array:
        d->SetUniformVec3Array(location, count, any ? &m_vec3Pool[at].x : nullptr);
        break;
    case kOpUniformVec2Array:
        d->SetUniformVec2Array(location, count, any ? &m_vec2Pool[at].x : nullptr);
        break;
    case kOpUniformIntArray:
        d->SetUniformIntArray(location, count, any ? &m_intPool[at] : nullptr);
        break;
    case kOpUniformFloatArray:
        d->SetUniformFloatArray(location, count, any ? &m_floatPool[at] : nullptr);
        break;
    case kOpUniformMat3Array:
        d->SetUniformMat3Array(location, count, any ? &m_mat3Pool[at].rows[0].x : nullptr, false);
        break;
    default:  // kOpUniformMat4Array
        d->SetUniformMat4Array(location, count, any ? m_mat4Pool[at].Data() : nullptr, false);
        break;
    }
    return 4;
}

// Draws of the bound index buffer: one range, instanced, or n ranges whose firsts and
// counts follow in the record.
i32 CommandBufferBase::ReplayDraw(u32 op, const u32* a) {
    RenderDevice* d = m_device;
    switch (op) {
    case kOpDraw:
        // A draw culled to nothing costs the driver a call all the same.
        if (a[2] != 0)
            d->DrawElements(a[0], i32(a[1]), a[2]);
        // The length stays 4 for a skipped draw too: FrameDamage::Cull shortens a draw by
        // rewriting its count in place, down to 0, and never moves records.
        return 4;
    case kOpDrawInstanced:
        d->DrawElementsInstanced(a[0], i32(a[1]), a[2], a[3]);
        return 5;
    default: {  // kOpDrawRanges
        i32 ranges = i32(a[1]);
        // All firsts come before all counts. With 3 ranges the firsts are a[2] to a[4], the counts
        // a[5] to a[7], and the record is 3 + 6 = 9 words long.
        const i32* firsts = reinterpret_cast<const i32*>(a + 2);
        d->DrawElementsMulti(a[0], firsts, firsts + ranges, ranges);
        return 3 + 2 * ranges;
    }
    }
}

// Depth, clearing, masks, frame buffers, viewports and the rest of the fixed state.
i32 CommandBufferBase::ReplayState(u32 op, const u32* a) {
    RenderDevice* d = m_device;
    switch (op) {
    case kOpDepthTest:
        d->SetDepthTest(a[0] != 0);
        return 2;
    case kOpDepthWrite:
        d->SetDepthWrite(a[0] != 0);
        return 2;
    case kOpDepthFunc:
        d->SetDepthFunc(a[0]);
        return 2;
    case kOpPolygonOffset:
        d->SetPolygonOffset(BitsToFloat(a[0]), BitsToFloat(a[1]));
        return 3;
    case kOpClearColor:
        // The one word is handed over as four bytes in memory order, not unpacked by shifts.
        d->SetClearColor(reinterpret_cast<const u8*>(a));
        return 2;
    case kOpClearDepth:
        d->SetClearDepth(BitsToFloat(a[0]));
        return 2;
    case kOpClearStencil:
        d->SetClearStencil(i32(a[0]));
        return 2;
    case kOpClear:
        d->Clear(a[0]);
        return 2;
    case kOpColorMask:
        d->SetColorMask(a[0]);
        return 2;
    case kOpScissor:
        // The record holds only an id, which KeyAt turns back into the rectangle; viewports carry
        // their four words inline.
        d->SetScissor(m_rectIds.KeyAt(i32(a[0])));
        return 2;
    case kOpDrawBuffers:
        d->SetDrawBuffers(a[0]);
        return 2;
    case kOpFrameBuffer:
        d->BindFrameBuffer(static_cast<FrameBuffer*>(ObjectAt(a[0])));
        return 2;
    case kOpAttachTexture:
        d->AttachTexture(i32(a[0]), static_cast<Texture*>(ObjectAt(a[1])), a[2], i32(a[3]));
        return 5;
    case kOpDepthRange:
        d->SetDepthRange(BitsToFloat(a[0]), BitsToFloat(a[1]));
        return 3;
    case kOpViewport:
        d->SetViewport(RectAt(a));
        return 5;
    case kOpPushViewport:
        // Saves what the device has at this point of the replay, so it must come before
        // SetViewport. Nested pushes unwind in reverse order.
        m_viewportStack.PushBack(d->GetViewport());
        d->SetViewport(RectAt(a));
        return 5;
    case kOpPopViewport:
        ReplayPopViewport();
        return 1;
    case kOpCopyTexture:
        d->CopyTextureData(a[0], i32(a[1]));
        return 3;
    case kOpLineWidth:
        d->SetLineWidth(BitsToFloat(a[0]));
        return 2;
    case kOpClipPlane:
        // Only the low byte is the flag: 0x100 counts as off, 0x101 as on. The depth clamp below
        // does the same, while the depth test looks at the whole word.
        d->EnableClipPlane(a[0], (a[1] & 0xFF) != 0);
        return 3;
    case kOpDepthClamp:
        d->SetDepthClamp((a[0] & 0xFF) != 0);
        return 2;
    default:  // kOpReserved
        d->Reserved();
        // Three operand words are stepped over unread.
        return 4;
    }
}
