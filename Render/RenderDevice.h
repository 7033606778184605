#pragma once

#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Array.h"
#include "Core/Types.h"
#include "Geom/Mat4.h"
#include "Image/Rect.h"
#include "Render/RenderResource.h"

class Bitmap;
class HalfBitmap;
class Shader;
class Program;
class VertexBuffer;
class IndexBuffer;
class Texture;
class FrameBuffer;
class RenderBuffer;
class VertexFormat;
namespace Geom {
class ConvexVolume;
}

struct RenderStats {
    u32 drawCalls = 0;
    u32 triangles = 0;
    u32 lines = 0;
    u32 points = 0;
    u64 bytesSent = 0;
};

// The interface through which everything above the GL layer renders. The one
// implementation, RenderDeviceGLES20, is also a state cache: a setter asked for the value
// already in force makes no GL call. Every resource the device creates is registered in its
// ResourceRegistry, whose listener makes the device forget a resource that dies while bound.
//
// Ids taken by the operations (anything else is refused with false):
//  - primitives 0 points, 1 lines, 2 line strip, 3 triangles, 4 triangle strip, 5 fan;
//  - blend modes 0-8 (0 off, 1 alpha, 2 additive, 3 multiply, 4 colour multiply x2,
//    5 one/one-minus-source-colour, 6 one/source-alpha, 7 premultiplied alpha,
//    8 inverse-destination-colour/zero); blend factors 0-15 (0 off, then zero, one, source
//    colour ... one minus constant alpha);
//  - depth functions 0-7 (never, less, equal, less-equal, greater, not-equal, greater-equal,
//    always);
//  - texture types 0 "2d", 1 "cube", 2 "2d_array", 3 "3d"; faces below 0 the 2-D target,
//    0-5 a cube face, 6 and up a layer (face - 6);
//  - texture units 0-15; frame-buffer points 0-3 colour, 4 depth, 5 stencil.
// Main thread only, with the device's GL context current.
class RenderDevice {
public:
    RenderDevice();
    virtual ~RenderDevice();
    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;

    // ---- Resource bookkeeping ----
    virtual u32 RefillBufferNames() = 0;
    virtual void IncrementUseCount() = 0;
    virtual void DecrementUseCount() = 0;

    // ---- Viewport and clearing ----
    virtual bool SetViewport(const Rect& viewport) = 0;
    virtual Rect GetViewport() = 0;
    // Bit 0 colour, bit 1 depth.
    // Bits of Clear: colour and depth (there is no stencil bit).
    enum ClearBits : u32 { kClearColour = 1, kClearDepth = 2 };
    virtual bool Clear(u32 bits) = 0;
    virtual bool SetClearColor(const f32 rgba[4]) = 0;
    virtual bool SetClearColor(const u8 rgba[4]) = 0;
    virtual bool SetClearDepth(f32 depth) = 0;
    virtual bool SetClearStencil(i32 stencil) = 0;

    // ---- Creation ----
    virtual Shader* CreateShader(u32 kind) = 0;
    virtual Program* CreateProgram() = 0;
    virtual VertexBuffer* CreateVertexBuffer(u32 count, i32 usage, const VertexFormat& format) = 0;
    virtual IndexBuffer* CreateIndexBuffer(u32 count, i32 usage, u8 indexType) = 0;
    virtual Texture* CreateTexture(i32 type, i32 width, i32 height, i32 format, i32 depth) = 0;
    virtual FrameBuffer* CreateFrameBuffer() = 0;
    virtual RenderBuffer* CreateRenderBuffer(i32 format, i32 width, i32 height) = 0;

    // ---- Frame buffers ----
    virtual FrameBuffer* GetFrameBuffer() = 0;
    virtual VertexBuffer* GetVertexBuffer() = 0;
    virtual IndexBuffer* GetIndexBuffer() = 0;
    virtual void SetDrawBuffers(u32 mask) = 0;
    virtual bool BindFrameBuffer(FrameBuffer* frameBuffer) = 0;
    virtual bool BindRenderBuffer(RenderBuffer* renderBuffer) = 0;
    virtual bool AttachTexture(i32 attachment, Texture* texture, u32 level, i32 face) = 0;
    virtual bool AttachRenderBuffer(RenderBuffer* renderBuffer) = 0;
    virtual bool DetachAttachment(u32 attachment) = 0;
    virtual bool CheckFrameBufferStatus() = 0;
    // Row 0 of the bitmap is the top row of the region.
    virtual bool ReadFrameBufferPixels(i32 x, i32 y, i32 w, i32 h, Bitmap& out) = 0;
    virtual bool ReadFrameBufferPixels(i32 x, i32 y, i32 w, i32 h, HalfBitmap& out) = 0;
    virtual bool ReadFrameBufferPixels(i32 x, i32 y, i32 w, i32 h, i32 outW, i32 outH, Bitmap& out) = 0;
    virtual bool Reserved() = 0;

    // ---- Programs, buffers, textures ----
    virtual bool UseProgram(Program* program) = 0;
    virtual Program* GetProgram() = 0;
    virtual bool BindVertexBuffer(VertexBuffer* buffer) = 0;
    virtual bool BindIndexBuffer(IndexBuffer* buffer) = 0;
    virtual bool SetActiveTextureUnit(u32 unit) = 0;
    virtual bool BindTexture(u32 type, u32 unit, Texture* texture) = 0;
    virtual bool UnbindTexture(u32 unit) = 0;
    virtual u32 GetActiveTextureUnit() = 0;
    virtual Texture* GetTexture(u32 unit) = 0;
    virtual bool UnbindTextures(u32 mask) = 0;
    virtual bool SetVertexBufferData(const void* data, i32 first, i32 count) = 0;
    virtual bool SetIndexBufferData(const void* data, i32 first, i32 count) = 0;
    virtual bool OrphanVertexBuffer() = 0;
    virtual bool OrphanIndexBuffer() = 0;
    virtual bool ResizeVertexBuffer(i32 count) = 0;
    virtual bool ResizeIndexBuffer(i32 count) = 0;
    virtual bool VertexAttribPointer(u32 index, i32 type, u32 components, u32 offset, u32 stride) = 0;
    virtual bool EnableVertexAttribArray(u32 index, bool enable) = 0;

    // ---- The active texture ----
    virtual bool GenerateMipmap() = 0;
    virtual bool SetTextureFilter(bool linear, u32 minFilter) = 0;
    virtual bool SetTextureAnisotropy(f32 anisotropy) = 0;
    virtual f32 GetMaxAnisotropy() = 0;
    virtual bool SetTextureCompare(bool on) = 0;
    virtual bool SetTextureWrap(bool clampS, bool clampT) = 0;
    virtual bool SetTextureData(u32 level, const Bitmap& bitmap, i32 face) = 0;
    virtual bool SetTextureSubData(u32 level, const Rect& region, const void* data, i32 face) = 0;
    // The pitch counts pixels (0 = tightly packed).
    virtual bool SetTextureSubData(u32 level, const Rect& region, const void* data, u32 pitch, i32 face) = 0;
    virtual bool SetCompressedTextureData(u32 level, u32 size, const void* blocks, i32 face) = 0;
    virtual bool CopyTextureData(u32 level, i32 face) = 0;
    virtual bool CopyTextureData(u32 level, const Rect& region, i32 face) = 0;

    // ---- Uniforms of the bound program: false for a negative location or a null array ----
    virtual bool SetUniformInt(i32 location, i32 value) = 0;
    virtual bool SetUniformFloat(i32 location, f32 value) = 0;
    virtual bool SetUniformVec2(i32 location, const f32* value) = 0;
    virtual bool SetUniformVec3(i32 location, const f32* value) = 0;
    virtual bool SetUniformVec4(i32 location, const f32* value) = 0;
    virtual bool SetUniformMat2(i32 location, const f32* value, bool transpose) = 0;
    virtual bool SetUniformMat3(i32 location, const f32* value, bool transpose) = 0;
    virtual bool SetUniformMat4(i32 location, const f32* value, bool transpose) = 0;
    virtual bool SetUniformIntArray(i32 location, i32 count, const i32* value) = 0;
    virtual bool SetUniformFloatArray(i32 location, i32 count, const f32* value) = 0;
    virtual bool SetUniformVec2Array(i32 location, i32 count, const f32* value) = 0;
    virtual bool SetUniformVec3Array(i32 location, i32 count, const f32* value) = 0;
    virtual bool SetUniformVec4Array(i32 location, i32 count, const f32* value) = 0;
    virtual bool SetUniformMat2Array(i32 location, i32 count, const f32* value, bool transpose) = 0;
    virtual bool SetUniformMat3Array(i32 location, i32 count, const f32* value, bool transpose) = 0;
    virtual bool SetUniformMat4Array(i32 location, i32 count, const f32* value, bool transpose) = 0;

    // ---- Drawing ----
    virtual bool DrawArrays(i32 primitive, u32 first, u32 count) = 0;
    virtual bool DrawElements(u32 primitive, i32 firstIndex, u32 count) = 0;
    virtual bool DrawElementsInstanced(u32 primitive, i32 firstIndex, u32 count, u32 instances) = 0;
    virtual bool DrawElementsMulti(u32 primitive, const i32* firsts, const i32* counts, i32 ranges) = 0;

    // ---- Cached state: each returns false for an id outside its table ----
    // Blend modes 0-8 (kBlendModeFactors): off; source alpha over; additive; multiply
    // (destination colour, zero); double multiply (destination colour, source colour);
    // screen (one, one minus source colour); one and source alpha; premultiplied alpha over;
    // invert (one minus destination colour, zero).
    enum BlendMode : u32 {
        kBlendOff = 0,
        kBlendAlpha = 1,
        kBlendAdd = 2,
        kBlendMultiply = 3,
        kBlendMultiply2x = 4,
        kBlendScreen = 5,
        kBlendAddSourceAlpha = 6,
        kBlendPremultiplied = 7,
        kBlendInvert = 8,
    };
    // Cull modes: 0 none; 1 front faces; any other value back faces.
    enum CullMode : u32 { kCullNone = 0, kCullFront = 1, kCullBack = 2 };
    virtual bool SetBlendMode(u32 mode) = 0;
    virtual bool SetBlendFunc(u32 source, u32 destination) = 0;
    virtual bool SetBlendFuncSeparate(u32 srcRgb, u32 dstRgb, u32 srcAlpha, u32 dstAlpha) = 0;
    virtual bool SetLineWidth(f32 width) = 0;
    virtual bool SetDepthTest(bool on) = 0;
    virtual bool SetDepthWrite(bool on) = 0;
    virtual bool SetDepthFunc(u32 function) = 0;
    virtual bool SetDepthRange(f32 nearValue, f32 farValue) = 0;
    virtual bool SetColorMask(u32 mask) = 0;
    virtual bool SetStencilMask(i32 mask) = 0;
    virtual bool SetCullMode(u32 mode) = 0;
    virtual bool SetFrontFace(u32 face) = 0;
    virtual bool SetPolygonOffset(f32 factor, f32 units) = 0;
    // The rectangle's y counts down from the viewport's top edge; it is clipped to the
    // viewport, and an empty result switches the scissor test off.
    virtual bool SetScissor(const Rect& rect) = 0;
    virtual Rect GetScissor() = 0;
    // While a limit is set, whatever is drawn or cleared stays inside it (y counting down
    // from the viewport's top edge, as a scissor's): a scissor is cut to it and no scissor
    // becomes it; an empty limit lets nothing through. GetScissor still answers the scissor
    // asked for.
    virtual void SetScissorLimit(const Rect& limit) = 0;
    virtual void ClearScissorLimit() = 0;
    virtual bool EnableClipPlane(u32 index, bool on) = 0;
    virtual bool SetDepthClamp(bool on) = 0;
    virtual void Finish(bool /*wait*/) {}
    // One triangle of the bound program and vertex buffer through an empty scissor limit:
    // a draw that reaches the driver and touches no pixel. A driver that releases the last
    // frame's working memory when the next frame's first draw comes does it now, so that a
    // frame shown and followed by this pays that cost while the window waits for input,
    // not at the start of the next frame. Without a limit set; leaves the scissor as it
    // was. False when nothing is bound to draw with.
    bool DrawNothing();

    // ---- Statistics and cache ----
    virtual void ResetStats() = 0;
    virtual void GetStats(RenderStats& out) = 0;
    virtual void ResetStateCache() = 0;
    virtual void UnbindResource(RenderResource* resource) = 0;

    // ---- Presentation ----
    virtual bool IsVSyncOn() = 0;
    virtual bool SetSwapInterval(i32 interval) = 0;
    virtual bool HasAdaptiveVSync() = 0;
    virtual bool IsMultisampleAvailable() = 0;
    virtual bool IsMultisampleOn() = 0;
    virtual bool SetMultisample(bool on) = 0;
    virtual const f32* GetCoordinateSystemMatrix() = 0;
    // A frame buffer that stands in for the window's when the null frame buffer is bound.
    virtual FrameBuffer* CreateOffscreenTarget(i32 width, i32 height, bool stencil) = 0;
    virtual bool IsOffscreenTargetSize(i32 width, i32 height) = 0;
    virtual Texture* GetDefaultTexture(u32 type, u32 index) = 0;
    virtual Texture* GetDefaultDepthTexture(i32 kind) = 0;
    // 0 vendor, 1 renderer, 2 version, 3 shading-language version; empty otherwise.
    virtual String GetString(u32 which) = 0;

    // ---- Helpers over the operations above ----
    // The {source, destination} factor ids of blend modes 0-8.
    static constexpr u32 kBlendModeFactors[9][2] = {{0, 0}, {5, 6}, {2, 2}, {9, 1}, {9, 3},
                                                    {2, 4}, {2, 5}, {2, 6}, {10, 1}};
    // Pushes the current scissor, then sets the rectangle; true.
    bool PushScissor(const Rect& rect);
    // False, setting nothing, when the stack is empty; else sets the popped rectangle.
    bool PopScissor();
    i32 GetScissorDepth() const { return m_scissorStack.Count(); }
    // Window coordinates of the point under m (row vectors: (p, 1) * m, then divided by w)
    // in the viewport: x from its left edge, y down from its top edge, z from 0 (near) to 1
    // (far). False, p unchanged, when w is 0.
    static bool Project(Geom::Vec3& p, const Geom::Mat4& m, const Rect& viewport);
    bool ProjectToViewport(Geom::Vec3& p, const Geom::Mat4& m);
    // x = vp[0] + vp[2] * q.x, y = vp[1] + vp[3] * q.y (no half scale, offset or flip),
    // z = q.z * 0.5 + 0.5, with q = (p, 1) * m / w; w is not tested.
    static bool ProjectUnscaled(Geom::Vec3& p, const Geom::Mat4& m, const f32 viewport[4]);
    // The inverse of ProjectToViewport given the inverse matrix; false, p unchanged, when
    // the result's w is 0.
    bool Unproject(Geom::Vec3& p, const Geom::Mat4& inverse);
    // The part of the viewport covered by the rectangle spanned by the two projected corners
    // of the box, in 0..1: 1 when a corner lies on or behind the near plane (or at w = 0),
    // 0 for an empty viewport or a result that is not a number.
    f32 GetScreenCoverage(const Geom::Vec3 box[2], const Geom::Mat4& m);
    // The six planes (near, left, right, top, bottom, far; outward normals of unit length),
    // the eight corners and their bounds of the volume that the view-projection matrix maps
    // to the normalised-device cube. The sphere fields are not written.
    static Geom::ConvexVolume& BuildFrustum(Geom::ConvexVolume& out, const Geom::Mat4& viewProjection);

    // ---- Outside the slot table ----
    // Moves on with every write of a texture's texels (an upload, a copy, mipmaps, an
    // attachment as a target): what was drawn with a texture may look different once it
    // has moved.
    u64 GetTextureWrites() const { return m_textureWrites; }

    // Moves the listener to the other registry and releases the old one.
    void SetRegistry(ResourceRegistry* registry);
    ResourceRegistry* GetRegistry() const { return m_registry.Get(); }
    // A change reaches every texture that uses anisotropy the next time it is bound.
    void SetDefaultAnisotropy(f32 anisotropy);

protected:
    // Called by the implementation's destructor before it releases anything: resources
    // destroyed afterwards notify nobody.
    void RemoveListener();

    RefPtr<ResourceRegistry> m_registry;
    ResourceRegistry::Listener m_listener;
    f32 m_defaultAnisotropy = 4.0f;
    u32 m_anisotropyStamp = 0;
    Array<Rect> m_scissorStack;
    u64 m_textureWrites = 0;
};
