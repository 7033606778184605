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

static_assert(sizeof(Geom::Mat2) == 16 && sizeof(Geom::Mat3) == 36 && sizeof(Geom::Mat4) == 64,
              "matrices are handed to the device as packed floats");

f32 BitsToFloat(u32 bits) {
    f32 value;
    memcpy(&value, &bits, 4);
    return value;
}

Rect RectAt(const u32* w) { return Rect{i32(w[0]), i32(w[1]), i32(w[2]), i32(w[3])}; }

}  // namespace

void CommandBufferBase::SendVertices(i32 first, i32 count) {
    m_device->BindVertexBuffer(GetPooledVertexBuffer(m_vertexSlot));
    m_device->SetVertexBufferData(VertexStorage() + i64(first) * m_format.GetStride(), first, count);
}

bool CommandBufferBase::Flush(bool keepState) {
    if (!m_device)
        return false;
    if (m_stream.Count() == 0)
        return true;
    PROFILE_SCOPE(2, "CommandBufferBase::Flush");
    RenderDevice* d = m_device;
    if (m_holdsDevice)
        d->DecrementUseCount();
    m_beforeFlush.Invoke();
    ++m_flushCount;
    if (!keepState)
        SetDeviceDefaults(d);

    // The uploads bind the pooled buffers; the stream expects the bindings the device had
    // when it was recorded, which are put back afterwards.
    VertexBuffer* boundVertices = d->GetVertexBuffer();
    IndexBuffer* boundIndices = d->GetIndexBuffer();
    bool uploaded = false;
    if (m_customIndicesUsed != m_customMark) {
        d->BindIndexBuffer(m_customSlot < m_customIndexBuffers.Count() ? m_customIndexBuffers[m_customSlot].Get()
                                                                        : nullptr);
        d->SetIndexBufferData(m_customIndices.Data() + m_customMark, m_customMark, m_customIndicesUsed - m_customMark);
        uploaded = true;
    }
    if (m_verticesUsed != m_vertexMark && !m_noOwnVertexBuffers) {
        UploadVertices();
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
    Discard(keepState);
    m_afterFlush.Invoke();
    if (m_holdsDevice)
        d->IncrementUseCount();
    return true;
}

void CommandBufferBase::ReplayPopViewport() {
    i32 n = m_viewportStack.Count();
    TS_DEBUG_ASSERT(n > 0);
    if (n == 0)
        return;
    Rect top = m_viewportStack[n - 1];
    m_viewportStack.Resize(n - 1);
    m_device->SetViewport(top);
}

// One pass with a switch on the opcode; the results of the device calls are ignored.
void CommandBufferBase::Replay() {
    RenderDevice* d = m_device;
    const u32* w = m_stream.Data();
    const i32 n = m_stream.Count();
    i32 i = 0;
    while (i < n) {
        const u32* a = w + i + 1;  // the operands
        switch (w[i]) {
        case kOpProgram:
            d->UseProgram(static_cast<Program*>(ObjectAt(a[0])));
            i += 2;
            break;
        case kOpActiveUnit:
            d->SetActiveTextureUnit(a[0]);
            i += 2;
            break;
        case kOpTexture:
            d->BindTexture(a[0], a[1], static_cast<Texture*>(ObjectAt(a[2])));
            i += 4;
            break;
        case kOpUnbindTexture:
            d->UnbindTexture(a[0]);
            i += 2;
            break;
        case kOpUnbindTextures:
            d->UnbindTextures(a[0]);
            i += 2;
            break;
        case kOpVertexBuffer:
            d->BindVertexBuffer(static_cast<VertexBuffer*>(ObjectAt(a[0])));
            i += 2;
            break;
        case kOpIndexBuffer:
            d->BindIndexBuffer(static_cast<IndexBuffer*>(ObjectAt(a[0])));
            i += 2;
            break;
        case kOpGenerateMipmap:
            d->GenerateMipmap();
            i += 1;
            break;
        case kOpTextureWrap:
            d->SetTextureWrap(a[0] != 0, a[1] != 0);
            i += 3;
            break;
        case kOpTextureFilter:
            d->SetTextureFilter(a[0] != 0, a[1]);
            i += 3;
            break;
        case kOpCullMode:
            d->SetCullMode(a[0]);
            i += 2;
            break;
        case kOpFrontFace:
            d->SetFrontFace(a[0]);
            i += 2;
            break;
        case kOpBlend:
            d->SetBlendFuncSeparate(a[0], a[1], a[2], a[3]);
            i += 5;
            break;
        case kOpUniformInt:
            d->SetUniformInt(i32(a[0]), i32(a[1]));
            i += 3;
            break;
        case kOpUniformFloat:
            d->SetUniformFloat(i32(a[0]), m_floatPool[i32(a[1])]);
            i += 3;
            break;
        case kOpUniformVec2:
            d->SetUniformVec2(i32(a[0]), &m_vec2Pool[i32(a[1])].x);
            i += 3;
            break;
        case kOpUniformVec3:
            d->SetUniformVec3(i32(a[0]), &m_vec3Pool[i32(a[1])].x);
            i += 3;
            break;
        case kOpUniformVec4:
            d->SetUniformVec4(i32(a[0]), &m_vec4Pool[i32(a[1])].x);
            i += 3;
            break;
        case kOpUniformMat2:
            d->SetUniformMat2(i32(a[0]), &m_mat2Pool[i32(a[1])].rows[0].x, false);
            i += 3;
            break;
        case kOpUniformMat3:
            d->SetUniformMat3(i32(a[0]), &m_mat3Pool[i32(a[1])].rows[0].x, false);
            i += 3;
            break;
        case kOpUniformMat4:
            d->SetUniformMat4(i32(a[0]), m_mat4Pool[i32(a[1])].Data(), false);
            i += 3;
            break;
        case kOpUniformVec4Array:
            d->SetUniformVec4Array(i32(a[0]), i32(a[2]), a[2] ? &m_vec4Pool[i32(a[1])].x : nullptr);
            i += 4;
            break;
        case kOpUniformVec3Array:
            d->SetUniformVec3Array(i32(a[0]), i32(a[2]), a[2] ? &m_vec3Pool[i32(a[1])].x : nullptr);
            i += 4;
            break;
        case kOpUniformVec2Array:
            d->SetUniformVec2Array(i32(a[0]), i32(a[2]), a[2] ? &m_vec2Pool[i32(a[1])].x : nullptr);
            i += 4;
            break;
        case kOpUniformIntArray:
            d->SetUniformIntArray(i32(a[0]), i32(a[2]), a[2] ? &m_intPool[i32(a[1])] : nullptr);
            i += 4;
            break;
        case kOpUniformFloatArray:
            d->SetUniformFloatArray(i32(a[0]), i32(a[2]), a[2] ? &m_floatPool[i32(a[1])] : nullptr);
            i += 4;
            break;
        case kOpUniformMat3Array:
            d->SetUniformMat3Array(i32(a[0]), i32(a[2]), a[2] ? &m_mat3Pool[i32(a[1])].rows[0].x : nullptr, false);
            i += 4;
            break;
        case kOpUniformMat4Array:
            d->SetUniformMat4Array(i32(a[0]), i32(a[2]), a[2] ? m_mat4Pool[i32(a[1])].Data() : nullptr, false);
            i += 4;
            break;
        case kOpDraw:
            d->DrawElements(a[0], i32(a[1]), a[2]);
            i += 4;
            break;
        case kOpDrawInstanced:
            d->DrawElementsInstanced(a[0], i32(a[1]), a[2], a[3]);
            i += 5;
            break;
        case kOpDrawRanges: {
            i32 ranges = i32(a[1]);
            const i32* firsts = reinterpret_cast<const i32*>(a + 2);
            d->DrawElementsMulti(a[0], firsts, firsts + ranges, ranges);
            i += 3 + 2 * ranges;
            break;
        }
        case kOpDepthTest:
            d->SetDepthTest(a[0] != 0);
            i += 2;
            break;
        case kOpDepthWrite:
            d->SetDepthWrite(a[0] != 0);
            i += 2;
            break;
        case kOpDepthFunc:
            d->SetDepthFunc(a[0]);
            i += 2;
            break;
        case kOpPolygonOffset:
            d->SetPolygonOffset(BitsToFloat(a[0]), BitsToFloat(a[1]));
            i += 3;
            break;
        case kOpClearColor:
            d->SetClearColor(reinterpret_cast<const u8*>(a));
            i += 2;
            break;
        case kOpClearDepth:
            d->SetClearDepth(BitsToFloat(a[0]));
            i += 2;
            break;
        case kOpClearStencil:
            d->SetClearStencil(i32(a[0]));
            i += 2;
            break;
        case kOpClear:
            d->Clear(a[0]);
            i += 2;
            break;
        case kOpColorMask:
            d->SetColorMask(a[0]);
            i += 2;
            break;
        case kOpScissor:
            d->SetScissor(m_rectIds.KeyAt(i32(a[0])));
            i += 2;
            break;
        case kOpDrawBuffers:
            d->SetDrawBuffers(a[0]);
            i += 2;
            break;
        case kOpFrameBuffer:
            d->BindFrameBuffer(static_cast<FrameBuffer*>(ObjectAt(a[0])));
            i += 2;
            break;
        case kOpAttachTexture:
            d->AttachTexture(i32(a[0]), static_cast<Texture*>(ObjectAt(a[1])), a[2], i32(a[3]));
            i += 5;
            break;
        case kOpDepthRange:
            d->SetDepthRange(BitsToFloat(a[0]), BitsToFloat(a[1]));
            i += 3;
            break;
        case kOpViewport:
            d->SetViewport(RectAt(a));
            i += 5;
            break;
        case kOpPushViewport:
            m_viewportStack.PushBack(d->GetViewport());
            d->SetViewport(RectAt(a));
            i += 5;
            break;
        case kOpPopViewport:
            ReplayPopViewport();
            i += 1;
            break;
        case kOpCopyTexture:
            d->CopyTextureData(a[0], i32(a[1]));
            i += 3;
            break;
        case kOpLineWidth:
            d->SetLineWidth(BitsToFloat(a[0]));
            i += 2;
            break;
        case kOpClipPlane:
            d->EnableClipPlane(a[0], (a[1] & 0xFF) != 0);
            i += 3;
            break;
        case kOpDepthClamp:
            d->SetDepthClamp((a[0] & 0xFF) != 0);
            i += 2;
            break;
        case kOpReserved:
            d->Reserved();
            i += 4;
            break;
        default:
            i += 1;
            break;
        }
    }
}
