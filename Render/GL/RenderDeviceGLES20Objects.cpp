/*
 * Creates GL objects, binds them, fills buffers and issues draws. A new object goes into the
 * registry, then gets its GL name and, for buffers, its storage; a failure on the way destroys it
 * and gives null. Binds go through cached pointers that skip repeats, and the buffer data methods
 * act on whichever buffer is bound, so binding comes first. A draw checks its range, lets
 * BindAttributes refresh the vertex inputs when a program or vertex buffer change has cleared
 * m_bindingsValid, then counts its primitives and calls GL. Frame buffer changes pass through
 * UpdateDrawBuffers, which keeps GL's draw and read buffers in step with the attachments and the
 * draw mask.
 */
#include <type_traits>

#include "Core/Log.h"
#include "Core/Profiler.h"
#include "Render/GL/FrameBuffer.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/GLTexture.h"
#include "Render/GL/Program.h"
#include "Render/GL/RenderDeviceGLES20.h"
#include "Render/GL/Shader.h"
#include "Render/GL/VertexBuffer.h"

// The device's shaders, programs, buffers, frame and render buffers, attribute binding,
// draws and the offscreen target.

using namespace GL;

namespace {

// Indexed by the primitive number the draws take, so the order must match the cases in
// CountPrimitives. The draws refuse numbers above 5 before they index it.
const GLenum kPrimitives[6] = {GLConst::kPoints,    GLConst::kLines,         GLConst::kLineStrip,
                               GLConst::kTriangles, GLConst::kTriangleStrip, GLConst::kTriangleFan};

const GLenum kAttributeTypes[9] = {GLConst::kByte,  GLConst::kUnsignedByte, GLConst::kShort,
                                   GLConst::kUnsignedShort, GLConst::kFloat, GLConst::kByte,
                                   GLConst::kUnsignedByte, GLConst::kShort, GLConst::kUnsignedShort};

// Destroys an object that nobody holds yet.
void DestroyUnheld(RenderResource* resource) {
    // Taking a reference and dropping it sends the object through the ordinary release path, the
    // same way as one that was held and let go.
    resource->AddRef();
    resource->Release();
}

// Errors left by earlier calls must not be taken for ours.
void DrainErrors() {
    // GL can hold several error flags, so one read may not clear them all. The limit of 16 ends
    // the loop when the driver keeps reporting an error, as it can once the context is lost.
    for (i32 i = 0; i < 16 && glGetError() != GLConst::kNoError; ++i) {
    }
}

}  // namespace

// ============================================================================
// Creation
// ============================================================================

Shader* RenderDeviceGLES20::CreateShader(u32 kind) {
    // Kind 0 is a vertex shader; every other value gives a fragment shader, with no check for
    // unknown kinds.
    u32 stage = kind == 0 ? Shader::kStageVertex : Shader::kStageFragment;
    Shader* shader = new Shader(stage, 0);
    // Registered before it has a name, so the failure path below handles an object in the same
    // state as a finished one. The pointer goes back without a reference taken here; the caller
    // takes the first one.
    m_registry->Add(shader);
    shader->m_name = glCreateShader(stage == Shader::kStageVertex ? GLConst::kVertexShader : GLConst::kFragmentShader);
    if (shader->m_name == 0) {
        DestroyUnheld(shader);
        return nullptr;
    }
    shader->SetKindName(stage == Shader::kStageVertex ? "vertex shader" : "fragment shader");
    return shader;
}

Program* RenderDeviceGLES20::CreateProgram() {
    Program* program = new Program(0);
    m_registry->Add(program);
    program->m_name = glCreateProgram();
    if (program->m_name == 0) {
        DestroyUnheld(program);
        return nullptr;
    }
    return program;
}

// Takes the oldest name from the ring, which saves a GL call for each new buffer. The ring is
// refilled only when it runs empty, and 0, which GL does not use as a buffer name, tells the
// caller that the refill brought nothing.
u32 RenderDeviceGLES20::TakeBufferName() {
    if (m_bufferNameCount == 0)
        RefillBufferNames();
    if (m_bufferNameCount == 0)
        return 0;
    u32 name = m_bufferNames[m_bufferNameHead];
    // The head wraps within the ring: with 10 slots, taking the name in slot 9 moves the head to
    // slot 0.
    m_bufferNameHead = (m_bufferNameHead + 1) % kBufferNameRing;
    --m_bufferNameCount;
    return name;
}

// Shared by both buffer kinds, with the kind chosen at compile time. Storage comes from the
// ordinary upload path with null data and the full count, so the buffer must be bound first. The
// new buffer therefore stays bound in place of the earlier one, and for a vertex buffer the next
// draw has to rebuild its attributes.
template <class Buffer>
Buffer* RenderDeviceGLES20::SetUpBuffer(Buffer* buffer, i32 count, u64 elementBytes) {
    m_registry->Add(buffer);
    buffer->m_name = TakeBufferName();
    if (buffer->m_name == 0) {
        DestroyUnheld(buffer);
        return nullptr;
    }
    buffer->SetSizeInBytes(u64(count) * elementBytes);
    bool stored;
    if constexpr (std::is_same_v<Buffer, VertexBuffer>) {
        BindVertexBuffer(buffer);
        stored = SetVertexBufferData(nullptr, 0, count);
    } else {
        BindIndexBuffer(buffer);
        stored = SetIndexBufferData(nullptr, 0, count);
    }
    if (!stored) {
        DestroyUnheld(buffer);
        return nullptr;
    }
    return buffer;
}

VertexBuffer* RenderDeviceGLES20::CreateVertexBuffer(u32 count, i32 usage, const VertexFormat& format) {
    // Capacities are kept as i32, so a larger count would turn negative in the casts below. A
    // stride of 0 would give a buffer without storage.
    if (count == 0 || count > u32(INT32_MAX) || format.GetStride() == 0)
        return nullptr;
    return SetUpBuffer(new VertexBuffer(0, format, i32(count), u32(usage)), i32(count), format.GetStride());
}

IndexBuffer* RenderDeviceGLES20::CreateIndexBuffer(u32 count, i32 usage, u8 indexType) {
    // Only index types 0 and 1 exist; the buffer works out its own index size from the type.
    if (count == 0 || count > u32(INT32_MAX) || indexType > 1)
        return nullptr;
    IndexBuffer* buffer = new IndexBuffer(0, i32(count), indexType, u32(usage));
    return SetUpBuffer(buffer, i32(count), u64(buffer->GetIndexSize()));
}

FrameBuffer* RenderDeviceGLES20::CreateFrameBuffer() {
    FrameBuffer* frameBuffer = new FrameBuffer(0);
    m_registry->Add(frameBuffer);
    glGenFramebuffers(1, &frameBuffer->m_name);
    if (frameBuffer->m_name == 0) {
        DestroyUnheld(frameBuffer);
        return nullptr;
    }
    return frameBuffer;
}

RenderBuffer* RenderDeviceGLES20::CreateRenderBuffer(i32 format, i32 width, i32 height) {
    // GL accepts a size of zero, but nothing could be drawn to such a buffer, so it is refused
    // before anything is created.
    if (width < 1 || height < 1)
        return nullptr;
    RenderBuffer* buffer = new RenderBuffer(0, format);
    m_registry->Add(buffer);
    glGenRenderbuffers(1, &buffer->m_name);
    if (buffer->m_name == 0) {
        DestroyUnheld(buffer);
        return nullptr;
    }
    // glRenderbufferStorage works on the bound render buffer. The binding is left in place
    // afterwards, and the cache knows of it.
    BindRenderBuffer(buffer);
    GLenum internalFormat;
    u32 bits;
    switch (format) {
    case RenderBuffer::kFormatStencil:
        internalFormat = GLConst::kStencilIndex8;
        bits = 8;
        break;
    case RenderBuffer::kFormatDepth:
        internalFormat = GLConst::kDepthComponent24;
        // The 24-bit depth format is counted as 32 bits a pixel, so 1920 x 1080 is recorded as
        // 8,294,400 bytes. This number is for the size accounting only and is not passed to GL.
        bits = 32;
        break;
    case RenderBuffer::kFormatDepthStencil:
        internalFormat = GLConst::kDepth24Stencil8;
        bits = 32;
        break;
    default:
        internalFormat = GLConst::kRgb;
        bits = 24;
        break;
    }
    buffer->SetSizeInBytes(u64(width) * u64(height) * bits / 8);
    // The check after the storage call must see that call's error alone, so older ones are cleared
    // first.
    DrainErrors();
    glRenderbufferStorage(GLConst::kRenderbuffer, internalFormat, width, height);
    if (glGetError() != GLConst::kNoError) {
        DestroyUnheld(buffer);
        return nullptr;
    }
    return buffer;
}

// ============================================================================
// Binding
// ============================================================================

bool RenderDeviceGLES20::UseProgram(Program* program) {
    if (program == m_program)
        return true;
    // Attribute locations belong to a program, so the next draw must match the vertex format
    // against the new program's inputs. After a null program that draw fails in BindAttributes.
    m_bindingsValid = false;
    glUseProgram(program ? program->GetName() : 0);
    m_program = program;
    return true;
}

bool RenderDeviceGLES20::BindVertexBuffer(VertexBuffer* buffer) {
    if (buffer == m_vertexBuffer)
        return true;
    // Attribute pointers keep the buffer that was bound when they were set, so binding another one
    // does not move them; the next draw has to set them again.
    m_bindingsValid = false;
    glBindBuffer(GLConst::kArrayBuffer, buffer ? buffer->GetName() : 0);
    m_vertexBuffer = buffer;
    return true;
}

bool RenderDeviceGLES20::BindIndexBuffer(IndexBuffer* buffer) {
    // The attribute bindings stay valid here, because no vertex input depends on the index buffer.
    if (buffer == m_indexBuffer)
        return true;
    glBindBuffer(GLConst::kElementArrayBuffer, buffer ? buffer->GetName() : 0);
    m_indexBuffer = buffer;
    return true;
}

bool RenderDeviceGLES20::BindRenderBuffer(RenderBuffer* renderBuffer) {
    if (renderBuffer == m_renderBuffer)
        return true;
    glBindRenderbuffer(GLConst::kRenderbuffer, renderBuffer ? renderBuffer->GetName() : 0);
    m_renderBuffer = renderBuffer;
    return true;
}

bool RenderDeviceGLES20::BindFrameBuffer(FrameBuffer* frameBuffer) {
    if (frameBuffer == m_frameBuffer)
        return true;
    // Null means the default target, which is the offscreen frame buffer while one exists and the
    // context's own frame buffer, name 0, otherwise. The cache still records null, so
    // GetFrameBuffer does not reveal the offscreen target after such a bind.
    GLuint name = frameBuffer ? frameBuffer->GetName() : m_offscreen ? m_offscreen->GetName() : 0;
    glBindFramebuffer(GLConst::kFramebuffer, name);
    m_frameBuffer = frameBuffer;
    // GL keeps draw and read buffers per frame buffer object, so the current mask has to be
    // applied again after each switch.
    UpdateDrawBuffers();
    return true;
}

void RenderDeviceGLES20::SetDrawBuffers(u32 mask) {
    if (mask == m_drawBufferMask)
        return;
    m_drawBufferMask = mask;
    UpdateDrawBuffers();
}

void RenderDeviceGLES20::UpdateDrawBuffers() {
    // Plain ES 2.0 has no glDrawBuffers; there the mask is remembered but has no effect.
    if (!glDrawBuffers)
        return;
    // A frame buffer with depth alone must name no colour buffer for drawing or reading, or
    // desktop GL may report it as incomplete.
    if (m_frameBuffer && m_frameBuffer->GetColorMask() == 0) {
        glDrawBuffers(0, nullptr);
        if (glReadBuffer)
            glReadBuffer(GLConst::kNone);
        return;
    }
    if (!m_frameBuffer) {
        // The context's own frame buffer has no colour attachment points, so its draw buffer
        // setting is left alone.
        if (!m_offscreen)
            return;
        // The offscreen target has a single colour buffer, so only bit 0 of the mask counts.
        GLenum entry = (m_drawBufferMask & 1) ? GLConst::kColorAttachment0 : GLConst::kNone;
        glDrawBuffers(1, &entry);
        if (glReadBuffer)
            glReadBuffer(entry);
        return;
    }
    GLenum entries[4];
    GLsizei count = 0;
    for (u32 i = 0; i < 4; ++i) {
        bool present = m_frameBuffer->GetAttachment(i).kind != FrameBuffer::kEmpty;
        // Empty points take no entry, while points in use but masked off take kNone. With points 0
        // and 2 in use and a mask of 1, the list is colour attachment 0, then kNone, with a count
        // of 2.
        if (present)
            entries[count++] = (m_drawBufferMask & (1u << i)) ? GLConst::kColorAttachment0 + i : GLConst::kNone;
        // Reading follows point 0 under the same mask: when that point is empty or masked off,
        // there is no read buffer either.
        if (i == 0 && glReadBuffer)
            glReadBuffer(present ? entries[0] : GLConst::kNone);
    }
    glDrawBuffers(count, entries);
}

// ============================================================================
// Frame-buffer attachments
// ============================================================================

bool RenderDeviceGLES20::AttachRenderBuffer(RenderBuffer* renderBuffer) {
    if (!m_frameBuffer || !renderBuffer)
        return false;
    // A packed depth and stencil buffer takes the depth record; colour formats beyond the
    // four colour points have no point to go to.
    i32 format = renderBuffer->GetFormat();
    if (format < 0 || format > RenderBuffer::kFormatDepthStencil)
        return false;
    // Other formats double as the attachment point number, so a buffer's format alone decides
    // where it goes.
    u32 point = format == RenderBuffer::kFormatDepthStencil ? FrameBuffer::kPointDepth : u32(format);
    const FrameBuffer::Attachment& record = m_frameBuffer->GetAttachment(point);
    if (record.kind == FrameBuffer::kRenderBuffer && record.resource == renderBuffer)
        return true;
    // Taken before the record changes, so that the comparison afterwards shows whether the set of
    // colour points is different. Replacing one colour buffer with another at the same point
    // leaves the draw buffers as they are.
    u32 colorMask = m_frameBuffer->GetColorMask();
    m_frameBuffer->ClearRecord(point);
    m_frameBuffer->SetRecord(point, renderBuffer, FrameBuffer::kRenderBuffer, -1, 0);
    // The draw and read buffers follow the colour points that are in use.
    if (m_frameBuffer->GetColorMask() != colorMask)
        UpdateDrawBuffers();
    return true;
}

bool RenderDeviceGLES20::DetachAttachment(u32 attachment) {
    if (!m_frameBuffer || attachment >= FrameBuffer::kPointCount)
        return false;
    // Detaching an empty point counts as success and touches nothing.
    if (m_frameBuffer->GetAttachment(attachment).kind == FrameBuffer::kEmpty)
        return true;
    u32 colorMask = m_frameBuffer->GetColorMask();
    m_frameBuffer->ClearRecord(attachment);
    if (m_frameBuffer->GetColorMask() != colorMask)
        UpdateDrawBuffers();
    return true;
}

bool RenderDeviceGLES20::CheckFrameBufferStatus() {
    // Works on an explicitly bound frame buffer only; with null bound it gives false, even when an
    // offscreen target stands in as the default.
    if (!m_frameBuffer)
        return false;
    m_frameBuffer->UpdateColorMask();
    if (glCheckFramebufferStatus(GLConst::kFramebuffer) != GLConst::kFramebufferComplete)
        return false;
    m_frameBuffer->MarkComplete();
    return true;
}

void RenderDeviceGLES20::DeleteOffscreenTarget() {
    if (!m_offscreen)
        return;
    // The references move into locals, so the members are already empty while the objects still
    // live. The objects are let go at the end of the function, after the unbind and the cache
    // check below.
    RefPtr<FrameBuffer> frameBuffer = static_cast<RefPtr<FrameBuffer>&&>(m_offscreen);
    RefPtr<RenderBuffer> color = static_cast<RefPtr<RenderBuffer>&&>(m_offscreenColor);
    RefPtr<RenderBuffer> depth = static_cast<RefPtr<RenderBuffer>&&>(m_offscreenDepth);
    m_offscreenWidth = -1;
    m_offscreenHeight = -1;
    glBindFramebuffer(GLConst::kFramebuffer, 0);
    // Without this the cache would keep a pointer to a frame buffer that may be destroyed when the
    // locals go.
    if (m_frameBuffer == frameBuffer.Get())
        m_frameBuffer = nullptr;
}

FrameBuffer* RenderDeviceGLES20::CreateOffscreenTarget(i32 width, i32 height, bool stencil) {
    if (width < 0 || height < 0)
        return nullptr;
    // The old target goes before the new one is built, so both are not in memory at once. A
    // failure below, including a width or height of 0, therefore leaves no offscreen target at
    // all.
    DeleteOffscreenTarget();
    // These references own the new objects until they are stored in the members; an early return
    // releases whatever was created.
    RefPtr<FrameBuffer> frameBuffer = CreateFrameBuffer();
    RefPtr<RenderBuffer> color = CreateRenderBuffer(0, width, height);
    // Drivers that take no separate stencil buffer all take the packed one.
    RefPtr<RenderBuffer> depth =
        CreateRenderBuffer(stencil ? RenderBuffer::kFormatDepthStencil : RenderBuffer::kFormatDepth, width, height);
    if (!frameBuffer || !color || !depth)
        return nullptr;
    BindFrameBuffer(frameBuffer.Get());
    AttachRenderBuffer(color.Get());
    AttachRenderBuffer(depth.Get());
    // The members are set only after this check, so BindFrameBuffer(nullptr) on the failure path
    // finds no offscreen target and returns to name 0.
    if (!CheckFrameBufferStatus()) {
        BindFrameBuffer(nullptr);
        return nullptr;
    }
    BindRenderBuffer(color.Get());
    m_offscreen = frameBuffer;
    m_offscreenColor = color;
    m_offscreenDepth = depth;
    m_offscreenWidth = width;
    m_offscreenHeight = height;
    UpdateDrawBuffers();
    // The device keeps the owning reference, so the pointer holds only until the target is
    // replaced or deleted, unless the caller takes a reference. The new target is left bound.
    return frameBuffer.Get();
}

bool RenderDeviceGLES20::IsOffscreenTargetSize(i32 width, i32 height) {
    // The stored size is -1 by -1 while there is no target; refusing negative sizes keeps a query
    // of -1 by -1 from matching it.
    if (width < 0 || height < 0)
        return false;
    return width == m_offscreenWidth && height == m_offscreenHeight;
}

// ============================================================================
// Buffer data
// ============================================================================

bool RenderDeviceGLES20::SetBufferData(bool vertex, const void* data, i32 first, i32 count) {
    i32 capacity;
    i32 elementSize;
    bool* allocated;
    GLenum target;
    GLenum usage;
    if (vertex) {
        if (!m_vertexBuffer)
            return false;
        capacity = m_vertexBuffer->m_capacity;
        elementSize = m_vertexBuffer->m_stride;
        allocated = &m_vertexBuffer->m_allocated;
        usage = m_vertexBuffer->m_usage;
        target = GLConst::kArrayBuffer;
    } else {
        if (!m_indexBuffer)
            return false;
        capacity = m_indexBuffer->m_capacity;
        elementSize = m_indexBuffer->m_indexSize;
        allocated = &m_indexBuffer->m_allocated;
        usage = m_indexBuffer->m_usage;
        target = GLConst::kElementArrayBuffer;
    }
    // The sum is taken in 64 bits so that large values cannot wrap round. With a capacity of 100,
    // first 90 and count 20 give 110 and are refused. A count of 0 is a failure here, while the
    // draws accept it.
    if (first < 0 || count <= 0 || first >= capacity || i64(first) + count > capacity)
        return false;
    // Counts and offsets are in elements, vertices or indices; 10 vertices with a stride of 32
    // send 320 bytes.
    GLsizeiptr bytes = GLsizeiptr(count) * elementSize;
    m_stats.bytesSent += u64(bytes);
    DrainErrors();
    if (*allocated) {
        // Once storage exists, only the given range is replaced and the rest of the buffer keeps
        // its contents.
        glBufferSubData(target, GLintptr(first) * elementSize, bytes, data);
    } else {
        // The first upload creates the storage. SetUpBuffer makes that call with null data and the
        // full capacity, which reserves the whole buffer with undefined contents.
        glBufferData(target, bytes, data, usage);
        *allocated = true;
    }
    return glGetError() == GLConst::kNoError;
}

bool RenderDeviceGLES20::SetVertexBufferData(const void* data, i32 first, i32 count) {
    PROFILE_SCOPE(2, "RenderDeviceGLES20::SetVertexBufferData");
    return SetBufferData(true, data, first, count);
}

bool RenderDeviceGLES20::SetIndexBufferData(const void* data, i32 first, i32 count) {
    PROFILE_SCOPE(2, "RenderDeviceGLES20::SetIndexBufferData");
    return SetBufferData(false, data, first, count);
}

bool RenderDeviceGLES20::OrphanBuffer(bool vertex) {
    DrainErrors();
    if (vertex) {
        if (!m_vertexBuffer)
            return false;
        // Giving the buffer new storage of the same size lets the driver keep the old block for
        // draws still in progress instead of waiting for them. The contents are undefined
        // afterwards, so the caller must fill what it draws.
        glBufferData(GLConst::kArrayBuffer, GLsizeiptr(m_vertexBuffer->m_capacity) * m_vertexBuffer->m_stride, nullptr,
                     m_vertexBuffer->m_usage);
        m_vertexBuffer->m_allocated = true;
    } else {
        if (!m_indexBuffer)
            return false;
        glBufferData(GLConst::kElementArrayBuffer, GLsizeiptr(m_indexBuffer->m_capacity) * m_indexBuffer->m_indexSize,
                     nullptr, m_indexBuffer->m_usage);
        m_indexBuffer->m_allocated = true;
    }
    return glGetError() == GLConst::kNoError;
}

bool RenderDeviceGLES20::OrphanVertexBuffer() { return OrphanBuffer(true); }

bool RenderDeviceGLES20::OrphanIndexBuffer() { return OrphanBuffer(false); }

bool RenderDeviceGLES20::ResizeBuffer(bool vertex, i32 count) {
    if (count < 1)
        return false;
    RenderResource* buffer = vertex ? static_cast<RenderResource*>(m_vertexBuffer) : m_indexBuffer;
    if (!buffer)
        return false;
    // A reference into the bound buffer: the assignment below changes the capacity that later
    // uploads and draws are checked against.
    i32& capacity = vertex ? m_vertexBuffer->m_capacity : m_indexBuffer->m_capacity;
    if (capacity == count)
        return true;
    i32 elementSize = vertex ? m_vertexBuffer->m_stride : m_indexBuffer->m_indexSize;
    capacity = count;
    DrainErrors();
    // New storage replaces the old even when the buffer grows, so earlier contents are lost and
    // must be uploaded again. The GL name stays the same, so attribute bindings remain valid. An
    // unchanged count returns earlier and keeps the contents.
    glBufferData(vertex ? GLConst::kArrayBuffer : GLConst::kElementArrayBuffer, GLsizeiptr(count) * elementSize,
                 nullptr, vertex ? m_vertexBuffer->m_usage : m_indexBuffer->m_usage);
    if (vertex)
        m_vertexBuffer->m_allocated = true;
    else
        m_indexBuffer->m_allocated = true;
    buffer->SetSizeInBytes(u64(count) * u64(elementSize));
    return glGetError() == GLConst::kNoError;
}

bool RenderDeviceGLES20::ResizeVertexBuffer(i32 count) { return ResizeBuffer(true, count); }

bool RenderDeviceGLES20::ResizeIndexBuffer(i32 count) { return ResizeBuffer(false, count); }

// ============================================================================
// Attributes and draws
// ============================================================================

bool RenderDeviceGLES20::VertexAttribPointer(u32 index, i32 type, u32 components, u32 offset, u32 stride) {
    // GL reads the last argument as an offset into the bound array buffer; with none bound it
    // would be taken as an address in client memory.
    if (!m_vertexBuffer)
        return false;
    // Types outside the table are passed as floats that are not normalized.
    bool known = type >= 0 && type <= 8;
    GLenum glType = known ? kAttributeTypes[type] : GLConst::kFloat;
    GLboolean normalized = known && type >= 5 ? GLConst::kTrue : GLConst::kFalse;
    glVertexAttribPointer(index, GLint(components), glType, normalized, GLsizei(stride),
                          reinterpret_cast<const void*>(uintptr_t(offset)));
    return true;
}

bool RenderDeviceGLES20::EnableVertexAttribArray(u32 index, bool enable) {
    if (!m_vertexBuffer)
        return false;
    if (enable)
        glEnableVertexAttribArray(index);
    else
        glDisableVertexAttribArray(index);
    return true;
}

// Matches the program's inputs to the vertex format by name, builds the wanted bindings with the
// attribute location as index, and compares them with what GL was last given, so that only
// differences cause GL calls. The draws call it when m_bindingsValid is false.
bool RenderDeviceGLES20::BindAttributes() {
    if (!m_program || !m_vertexBuffer)
        return false;
    const VertexFormat& format = m_vertexBuffer->GetFormat();
    i32 stride = m_vertexBuffer->GetStride();
    m_nextBindings.Resize(0);
    for (i32 i = 0; i < m_program->GetAttributeCount(); ++i) {
        const String& name = m_program->GetAttributeName(i);
        i32 location = m_program->GetAttributeLocationAt(i);
        // Built-in inputs of legacy shaders are active without a location.
        if (location < 0)
            continue;
        const VertexAttribute& attribute = format.Find(name);
        if (!attribute.IsValid()) {
            // The input is left out of the new list, so its array is switched off below if it was
            // on. The draw still goes ahead, with the shader reading that attribute's constant
            // value.
            Log::PrintfLevel(Log::kLevelWarning, "warning: unable to bind vertex attribute: %s", name.CStr());
            continue;
        }
        // Fills gaps with entries of 0 components, which count as unused. A first attribute at
        // location 3 makes the list four long, with 0 to 2 empty until other attributes claim
        // them.
        while (m_nextBindings.Count() <= location)
            m_nextBindings.PushBack(AttributeBinding());
        AttributeBinding& binding = m_nextBindings[location];
        binding.name = name;
        binding.type = attribute.type;
        binding.components = attribute.components;
        binding.offset = attribute.offset;
        binding.location = location;
        binding.source = m_vertexBuffer;
    }
    i32 oldCount = m_bindings.Count();
    i32 newCount = m_nextBindings.Count();
    // Covers the longer list, so locations that only the previous program used are reached and
    // disabled.
    i32 count = oldCount > newCount ? oldCount : newCount;
    for (i32 i = 0; i < count; ++i) {
        const AttributeBinding* old = i < oldCount && m_bindings[i].components > 0 ? &m_bindings[i] : nullptr;
        const AttributeBinding* fresh = i < newCount && m_nextBindings[i].components > 0 ? &m_nextBindings[i] : nullptr;
        if (fresh) {
            // The source buffer is part of the comparison because equal offsets in another buffer
            // still need a new pointer. Switching from one buffer to another and back without a
            // draw between them therefore costs no attribute calls.
            bool same = old && old->type == fresh->type && old->components == fresh->components &&
                        old->offset == fresh->offset && old->source == fresh->source && stride == m_bindingStride;
            if (!same && !VertexAttribPointer(u32(i), i32(fresh->type), fresh->components, fresh->offset, u32(stride)))
                return false;
            // Enabling is separate from pointing: a location that was already on needs at most a
            // new pointer.
            if (!old && !EnableVertexAttribArray(u32(i), true))
                return false;
        } else if (old) {
            if (!EnableVertexAttribArray(u32(i), false))
                return false;
        }
    }
    // The lists trade places by moves, without copying their entries; the outgoing list becomes
    // scratch space that the next call empties.
    Array<AttributeBinding> previous = static_cast<Array<AttributeBinding>&&>(m_bindings);
    m_bindings = static_cast<Array<AttributeBinding>&&>(m_nextBindings);
    m_nextBindings = static_cast<Array<AttributeBinding>&&>(previous);
    m_bindingStride = stride;
    m_bindingsValid = true;
    return true;
}

// Adds what a draw yields to the statistics, per instance. Leftover vertices that form no whole
// primitive are dropped: 7 vertices as separate triangles give 2, and a strip or fan of 5 gives 3,
// or 30 over 10 instances. A line strip of 5 gives 4 lines.
void RenderDeviceGLES20::CountPrimitives(u32 primitive, u32 count, u32 instances) {
    u64 n = count;
    u64 add = 0;
    switch (primitive) {
    case 0:
        m_stats.points += u32(n * instances);
        return;
    case 1:
        add = n / 2;
        break;
    case 2:
        // The value is unsigned, so an empty strip must not subtract 1 from 0; triangle strips and
        // fans have the same guard below 3 vertices.
        add = n > 0 ? n - 1 : 0;
        break;
    case 3:
        m_stats.triangles += u32(n / 3 * instances);
        return;
    case 4:
    case 5:
        m_stats.triangles += u32((n >= 3 ? n - 2 : 0) * instances);
        return;
    default:
        return;
    }
    m_stats.lines += u32(add * instances);
}

bool RenderDeviceGLES20::DrawArrays(i32 primitive, u32 first, u32 count) {
    // Counted before the checks, so refused draws are in the total too; the primitive counts
    // include only draws that reach GL.
    ++m_stats.drawCalls;
    if (primitive < 0 || primitive > 5 || !m_vertexBuffer)
        return false;
    // A draw past the buffer's end would read memory the buffer does not have.
    if (u64(first) + count > u64(m_vertexBuffer->GetCapacity()))
        return false;
    // Runs after the range check, so a refused draw leaves the attribute state as it was.
    if (!m_bindingsValid && !BindAttributes())
        return false;
    CountPrimitives(u32(primitive), count, 1);
    glDrawArrays(kPrimitives[primitive], GLint(first), GLsizei(count));
    return true;
}

bool RenderDeviceGLES20::DrawElements(u32 primitive, i32 firstIndex, u32 count) {
    ++m_stats.drawCalls;
    if (primitive > 5 || !m_vertexBuffer || !m_indexBuffer || firstIndex < 0)
        return false;
    if (u64(firstIndex) + count > u64(m_indexBuffer->GetCapacity()))
        return false;
    if (!m_bindingsValid && !BindAttributes())
        return false;
    CountPrimitives(primitive, count, 1);
    i32 size = m_indexBuffer->GetIndexSize();
    // With an index buffer bound, the last argument is a byte offset: first index 6 with 2-byte
    // indices starts at byte 12.
    glDrawElements(kPrimitives[primitive], GLsizei(count), size == 2 ? GLConst::kUnsignedShort : GLConst::kUnsignedInt,
                   reinterpret_cast<const void*>(uintptr_t(u64(firstIndex) * u64(size))));
    return true;
}

bool RenderDeviceGLES20::DrawElementsInstanced(u32 primitive, i32 firstIndex, u32 count, u32 instances) {
    ++m_stats.drawCalls;
    if (primitive > 5 || !m_vertexBuffer || !m_indexBuffer || firstIndex < 0)
        return false;
    if (u64(firstIndex) + count > u64(m_indexBuffer->GetCapacity()))
        return false;
    if (!m_bindingsValid && !BindAttributes())
        return false;
    // The entry point can be null on a context without instancing. The test comes before the
    // counting, so such a draw adds no primitives to the statistics.
    if (!glDrawElementsInstanced) {
        Log::PrintfLevel(Log::kLevelError, "glDrawElementsInstanced not found! need OpenGL 3.1+");
        return false;
    }
    CountPrimitives(primitive, count, instances);
    i32 size = m_indexBuffer->GetIndexSize();
    glDrawElementsInstanced(kPrimitives[primitive], GLsizei(count),
                            size == 2 ? GLConst::kUnsignedShort : GLConst::kUnsignedInt,
                            reinterpret_cast<const void*>(uintptr_t(u64(firstIndex) * u64(size))), GLsizei(instances));
    return true;
}

bool RenderDeviceGLES20::DrawElementsMulti(u32 primitive, const i32* firsts, const i32* counts, i32 ranges) {
    // Each range counts as one draw call, since each becomes its own glDrawElements below.
    if (ranges > 0)
        m_stats.drawCalls += u32(ranges);
    if (primitive > 5 || !m_vertexBuffer || !m_indexBuffer || ranges < 0 || (ranges > 0 && (!firsts || !counts)))
        return false;
    i64 capacity = m_indexBuffer->GetCapacity();
    // All ranges are checked before the first is drawn, so one bad range means that nothing is
    // drawn. Zero ranges pass and give true without a draw, provided that the buffers and a
    // program are bound.
    for (i32 i = 0; i < ranges; ++i) {
        if (firsts[i] < 0 || counts[i] < 0 || i64(firsts[i]) + counts[i] > capacity)
            return false;
    }
    if (!m_bindingsValid && !BindAttributes())
        return false;
    i32 size = m_indexBuffer->GetIndexSize();
    GLenum type = size == 2 ? GLConst::kUnsignedShort : GLConst::kUnsignedInt;
    for (i32 i = 0; i < ranges; ++i) {
        CountPrimitives(primitive, u32(counts[i]), 1);
        glDrawElements(kPrimitives[primitive], counts[i], type,
                       reinterpret_cast<const void*>(uintptr_t(u64(firsts[i]) * u64(size))));
    }
    return true;
}
