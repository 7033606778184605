#pragma once

#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Render/RenderDevice.h"

class GLTexture;
class ParallelFor;

// The render device over the entry points that OpenGLWrapper binds, written to the
// OpenGL ES 2.0 feature set with optional desktop GL 3.x features. Construct it with the
// context current and the entry points bound for that context; destroy it before the
// context goes.
//
// State cache: every setter compares with what it last set and skips GL when nothing
// changes; the cache assumes exclusive use of the context, so code that touches GL
// directly calls ResetStateCache afterwards.
//
// Uploads and creations check the GL error state and report a driver error as failure.
// The operations are split over three sources: this class's state, viewport, blending
// and read-back (RenderDeviceGLES20.cpp), shaders, programs, buffers, frame buffers and
// draws (RenderDeviceGLES20Objects.cpp), and textures (RenderDeviceGLES20Textures.cpp).
class RenderDeviceGLES20 : public RenderDevice {
public:
    RenderDeviceGLES20();
    ~RenderDeviceGLES20() override;

    u32 RefillBufferNames() override;
    void IncrementUseCount() override;
    void DecrementUseCount() override;

    bool SetViewport(const Rect& viewport) override;
    Rect GetViewport() override { return m_viewport; }
    bool Clear(u32 bits) override;
    bool SetClearColor(const f32 rgba[4]) override;
    bool SetClearColor(const u8 rgba[4]) override;
    bool SetClearDepth(f32 depth) override;
    bool SetClearStencil(i32 stencil) override;

    Shader* CreateShader(u32 kind) override;
    Program* CreateProgram() override;
    VertexBuffer* CreateVertexBuffer(u32 count, i32 usage, const VertexFormat& format) override;
    IndexBuffer* CreateIndexBuffer(u32 count, i32 usage, u8 indexType) override;
    Texture* CreateTexture(i32 type, i32 width, i32 height, i32 format, i32 depth) override;
    FrameBuffer* CreateFrameBuffer() override;
    RenderBuffer* CreateRenderBuffer(i32 format, i32 width, i32 height) override;

    FrameBuffer* GetFrameBuffer() override { return m_frameBuffer; }
    VertexBuffer* GetVertexBuffer() override { return m_vertexBuffer; }
    IndexBuffer* GetIndexBuffer() override { return m_indexBuffer; }
    void SetDrawBuffers(u32 mask) override;
    bool BindFrameBuffer(FrameBuffer* frameBuffer) override;
    bool BindRenderBuffer(RenderBuffer* renderBuffer) override;
    bool AttachTexture(i32 attachment, Texture* texture, u32 level, i32 face) override;
    bool AttachRenderBuffer(RenderBuffer* renderBuffer) override;
    bool DetachAttachment(u32 attachment) override;
    bool CheckFrameBufferStatus() override;
    bool ReadFrameBufferPixels(i32 x, i32 y, i32 w, i32 h, Bitmap& out) override;
    bool ReadFrameBufferPixels(i32 x, i32 y, i32 w, i32 h, HalfBitmap& out) override;
    bool ReadFrameBufferPixels(i32 x, i32 y, i32 w, i32 h, i32 outW, i32 outH, Bitmap& out) override;
    bool Reserved() override { return false; }

    bool UseProgram(Program* program) override;
    Program* GetProgram() override { return m_program; }
    bool BindVertexBuffer(VertexBuffer* buffer) override;
    bool BindIndexBuffer(IndexBuffer* buffer) override;
    bool SetActiveTextureUnit(u32 unit) override;
    bool BindTexture(u32 type, u32 unit, Texture* texture) override;
    bool UnbindTexture(u32 unit) override;
    u32 GetActiveTextureUnit() override { return m_activeUnit; }
    Texture* GetTexture(u32 unit) override;
    bool UnbindTextures(u32 mask) override;
    bool SetVertexBufferData(const void* data, i32 first, i32 count) override;
    bool SetIndexBufferData(const void* data, i32 first, i32 count) override;
    bool OrphanVertexBuffer() override;
    bool OrphanIndexBuffer() override;
    bool ResizeVertexBuffer(i32 count) override;
    bool ResizeIndexBuffer(i32 count) override;
    bool VertexAttribPointer(u32 index, i32 type, u32 components, u32 offset, u32 stride) override;
    bool EnableVertexAttribArray(u32 index, bool enable) override;

    bool GenerateMipmap() override;
    bool SetTextureFilter(bool linear, u32 minFilter) override;
    bool SetTextureAnisotropy(f32 anisotropy) override;
    f32 GetMaxAnisotropy() override;
    bool SetTextureCompare(bool on) override;
    bool SetTextureWrap(bool clampS, bool clampT) override;
    bool SetTextureData(u32 level, const Bitmap& bitmap, i32 face) override;
    bool SetTextureSubData(u32 level, const Rect& region, const void* data, i32 face) override;
    bool SetTextureSubData(u32 level, const Rect& region, const void* data, u32 pitch, i32 face) override;
    bool SetCompressedTextureData(u32 level, u32 size, const void* blocks, i32 face) override;
    bool CopyTextureData(u32 level, i32 face) override;
    bool CopyTextureData(u32 level, const Rect& region, i32 face) override;

    bool SetUniformInt(i32 location, i32 value) override;
    bool SetUniformFloat(i32 location, f32 value) override;
    bool SetUniformVec2(i32 location, const f32* value) override;
    bool SetUniformVec3(i32 location, const f32* value) override;
    bool SetUniformVec4(i32 location, const f32* value) override;
    bool SetUniformMat2(i32 location, const f32* value, bool transpose) override;
    bool SetUniformMat3(i32 location, const f32* value, bool transpose) override;
    bool SetUniformMat4(i32 location, const f32* value, bool transpose) override;
    bool SetUniformIntArray(i32 location, i32 count, const i32* value) override;
    bool SetUniformFloatArray(i32 location, i32 count, const f32* value) override;
    bool SetUniformVec2Array(i32 location, i32 count, const f32* value) override;
    bool SetUniformVec3Array(i32 location, i32 count, const f32* value) override;
    bool SetUniformVec4Array(i32 location, i32 count, const f32* value) override;
    bool SetUniformMat2Array(i32 location, i32 count, const f32* value, bool transpose) override;
    bool SetUniformMat3Array(i32 location, i32 count, const f32* value, bool transpose) override;
    bool SetUniformMat4Array(i32 location, i32 count, const f32* value, bool transpose) override;

    bool DrawArrays(i32 primitive, u32 first, u32 count) override;
    bool DrawElements(u32 primitive, i32 firstIndex, u32 count) override;
    bool DrawElementsInstanced(u32 primitive, i32 firstIndex, u32 count, u32 instances) override;
    bool DrawElementsMulti(u32 primitive, const i32* firsts, const i32* counts, i32 ranges) override;

    bool SetBlendMode(u32 mode) override;
    bool SetBlendFunc(u32 source, u32 destination) override;
    bool SetBlendFuncSeparate(u32 srcRgb, u32 dstRgb, u32 srcAlpha, u32 dstAlpha) override;
    bool SetLineWidth(f32 width) override;
    bool SetDepthTest(bool on) override;
    bool SetDepthWrite(bool on) override;
    bool SetDepthFunc(u32 function) override;
    bool SetDepthRange(f32 nearValue, f32 farValue) override;
    bool SetColorMask(u32 mask) override;
    bool SetStencilMask(i32 mask) override;
    bool SetCullMode(u32 mode) override;
    bool SetFrontFace(u32 face) override;
    bool SetPolygonOffset(f32 factor, f32 units) override;
    bool SetScissor(const Rect& rect) override;
    Rect GetScissor() override { return m_scissor; }
    void SetScissorLimit(const Rect& limit) override;
    void ClearScissorLimit() override;
    bool EnableClipPlane(u32 index, bool on) override;
    bool SetDepthClamp(bool on) override;
    void Finish(bool wait) override;

    void ResetStats() override { m_stats = RenderStats(); }
    void GetStats(RenderStats& out) override { out = m_stats; }
    void ResetStateCache() override;
    void UnbindResource(RenderResource* resource) override;

    bool IsVSyncOn() override;
    bool SetSwapInterval(i32 interval) override;
    bool HasAdaptiveVSync() override;
    bool IsMultisampleAvailable() override;
    bool IsMultisampleOn() override { return m_multisampleOn; }
    bool SetMultisample(bool on) override;
    const f32* GetCoordinateSystemMatrix() override;
    FrameBuffer* CreateOffscreenTarget(i32 width, i32 height, bool stencil) override;
    bool IsOffscreenTargetSize(i32 width, i32 height) override;
    Texture* GetDefaultTexture(u32 type, u32 index) override;
    Texture* GetDefaultDepthTexture(i32 kind) override;
    String GetString(u32 which) override;

    bool HasS3TC() const { return m_hasS3TC; }
    bool HasRGTC() const { return m_hasRGTC; }
    u32 GetUseCount() const { return __atomic_load_n(&m_useCount, __ATOMIC_SEQ_CST); }
    u32 GetTextureUnitMask() const { return m_unitMask; }

    // The software decode of block-compressed data into a w x h image of B, G, R, A
    // bytes, spread over the loop's workers ("Unpack DXT"). False for a format without a
    // block decoder or when size is below what w x h needs.
    static bool UnpackBlocks(i32 format, const void* blocks, u64 size, i32 w, i32 h, u8* bgra, ParallelFor* loop);

private:
    // Gives GL the scissor asked for under the limit, when it differs from what GL has.
    void ApplyScissor();
    struct AttributeBinding {
        String name;
        u32 type = 0;
        u32 components = 0;  // 0 = not valid
        u32 offset = 0;
        i32 location = -1;
        VertexBuffer* source = nullptr;
    };

    static constexpr i32 kBufferNameRing = 10;
    static constexpr u32 kUnitCount = 16;
    static constexpr u32 kNoFace = ~0u;

    // Objects (RenderDeviceGLES20Objects.cpp).
    void UpdateDrawBuffers();
    bool BindAttributes();
    u32 TakeBufferName();
    // Registers a new vertex or index buffer, names it and gives it storage for count
    // elements, bound; the buffer, or null (and the buffer destroyed) when that fails.
    template <class Buffer>
    Buffer* SetUpBuffer(Buffer* buffer, i32 count, u64 elementBytes);
    bool SetBufferData(bool vertex, const void* data, i32 first, i32 count);
    bool OrphanBuffer(bool vertex);
    bool ResizeBuffer(bool vertex, i32 count);
    void CountPrimitives(u32 primitive, u32 count, u32 instances);
    void DeleteOffscreenTarget();
    // Textures (RenderDeviceGLES20Textures.cpp).
    GLTexture* ActiveTexture() const;
    void CreateDefaultTextures();
    void ReleaseDefaultTextures();
    bool UploadLevel(GLTexture* texture, u32 level, i32 face, u32 internalFormat, u32 format, u32 type, i32 x, i32 y,
                     i32 w, i32 h, const void* pixels, i32 levelW, i32 levelH);
    // Uniform upload helper.
    bool CountUniformBytes(i32 location, const void* value, u64 bytes);

    // Buffer-name ring.
    u32 m_bufferNames[kBufferNameRing] = {};
    i32 m_bufferNameCount = 0;
    i32 m_bufferNameHead = 0;
    u32 m_useCount = 0;

    // Offscreen target.
    RefPtr<FrameBuffer> m_offscreen;
    RefPtr<RenderBuffer> m_offscreenColor;
    RefPtr<RenderBuffer> m_offscreenDepth;
    i32 m_offscreenWidth = -1;
    i32 m_offscreenHeight = -1;

    // Cached state.
    Rect m_viewport;
    // The scissor asked for (empty: none), the limit over it, and what GL was given:
    // whether the test is on and its rectangle (GL's terms, y up).
    Rect m_scissor;
    Rect m_scissorLimit;
    bool m_limited = false;
    bool m_scissorTest = false;
    Rect m_appliedScissor;
    u32 m_drawBufferMask = ~0u;
    FrameBuffer* m_frameBuffer = nullptr;
    RenderBuffer* m_renderBuffer = nullptr;
    VertexBuffer* m_vertexBuffer = nullptr;
    IndexBuffer* m_indexBuffer = nullptr;
    Program* m_program = nullptr;
    u32 m_activeUnit = 0;
    Texture* m_units[kUnitCount] = {};
    u32 m_unitMask = 0;
    bool m_bindingsValid = false;
    Array<AttributeBinding> m_bindings;
    Array<AttributeBinding> m_nextBindings;
    i32 m_bindingStride = -1;
    u32 m_blend[4] = {};
    bool m_depthTest = false;
    bool m_depthWrite = true;
    u32 m_depthFunc = 1;
    f32 m_depthNear = 0.0f;
    f32 m_depthFar = 1.0f;
    u32 m_colorMask = 15;
    i32 m_stencilMask = -1;
    f32 m_polygonFactor = 0.0f;
    f32 m_polygonUnits = 0.0f;
    u32 m_cullMode = 0;
    u32 m_frontFace = 0;
    f32 m_lineWidth = -1.0f;
    i32 m_multisampleAvailable = -1;
    bool m_multisampleOn = false;

    RenderStats m_stats;
    bool m_hasS3TC = false;
    bool m_hasRGTC = false;

    // Default textures: five colours in each of the 2-D, cube and array sets, and depth.
    RefPtr<Texture> m_default2D[5];
    RefPtr<Texture> m_defaultCube[5];
    RefPtr<Texture> m_defaultArray[5];
    RefPtr<Texture> m_defaultDepth;
};
