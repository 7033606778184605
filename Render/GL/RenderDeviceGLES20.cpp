/*
 * Drives GL through a cache of the state last set: a typical setter compares with its member,
 * returns early when nothing changes, and otherwise calls GL and records the value. The cache is
 * only right while these setters are the ones changing that state, so a direct GL call must either
 * restore what it touched or update the member. Scissor changes from three sources meet in
 * ApplyScissor, uniforms pass the check in CountUniformBytes, and read-back turns GL's bottom-up
 * rows into top-down bitmaps. A current context is needed from construction to destruction.
 */
#include "Render/GL/RenderDeviceGLES20.h"

#include "Core/ConfigVar.h"
#include "Core/Log.h"
#include "Core/Profiler.h"
#include "Core/StaticInit.h"
#include "Core/TempStorage.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/Bitmap/HalfBitmap.h"
#include "Render/GL/FrameBuffer.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/GLTexture.h"
#include "Render/GL/OpenGLWrapper.h"
#include "Render/GL/Program.h"
#include "Render/GL/Shader.h"
#include "Render/GL/VertexBuffer.h"

// The device's construction, cached state, viewport and scissor, blending, clearing,
// uniforms and frame-buffer read-back. Objects and draws are in
// RenderDeviceGLES20Objects.cpp, textures in RenderDeviceGLES20Textures.cpp.

using namespace GL;

namespace {

// Overrides for the constructor's choice of texture formats. They are read only there, so a
// changed value affects devices made afterwards.
struct AssumeSlot {
    // 0: ask the driver's extensions; positive: assume the format is there; negative:
    // assume it is not (and decode in software).
    IntConfigVar dxt{"r_assume_dxt", 0};
    IntConfigVar rgtc{"r_assume_rgtc", 0};
    AssumeSlot() { StaticInit::Mark(StaticInit::kRenderAssume); }
};
TS_STATIC_INIT(StaticInit::kRenderAssume) AssumeSlot s_assume;

// Indexed by the device's own factor numbers. Entry 0 only fills the place: factor 0 means
// blending off in SetBlendFuncSeparate and does not reach GL, while 1 is the real zero factor.
const GLenum kBlendFactors[16] = {
    GLConst::kZero,          GLConst::kZero,          GLConst::kOne,
    GLConst::kSrcColor,      GLConst::kOneMinusSrcColor, GLConst::kSrcAlpha,
    GLConst::kOneMinusSrcAlpha, GLConst::kDstAlpha,   GLConst::kOneMinusDstAlpha,
    GLConst::kDstColor,      GLConst::kOneMinusDstColor, GLConst::kSrcAlphaSaturate,
    GLConst::kConstantColor, GLConst::kOneMinusConstantColor, GLConst::kConstantAlpha,
    GLConst::kOneMinusConstantAlpha,
};

// Source and destination as indices into kBlendFactors. Mode 0 turns blending off, mode 1 is {5,
// 6}, source alpha over one minus source alpha, mode 2 is {2, 2}, plain addition, and mode 3 is
// {9, 1}, multiplication with the target.
const u32 kBlendModes[9][2] = {{0, 0}, {5, 6}, {2, 2}, {9, 1}, {9, 3}, {2, 4}, {2, 5}, {2, 6}, {10, 1}};

// The order is the numbering that GetString takes, so it cannot be changed on its own.
const GLenum kStringNames[4] = {GLConst::kVendor, GLConst::kRenderer, GLConst::kVersion,
                                GLConst::kShadingLanguageVersion};

// Swaps axes and flips one. Read as four rows applied to a column vector, it takes (x, y, z) to
// (z, -x, y); its determinant is -1, so it also changes handedness.
const f32 kCoordinateSystem[16] = {0, 0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// The vertex-array object that core contexts need; one for all devices of the process.
GLuint s_vertexArray = 0;

// Calls GL without looking at a cache; callers that cache compare first.
void SetCapability(GLenum cap, bool on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

}  // namespace

// ============================================================================
// Construction and destruction
// ============================================================================

RenderDeviceGLES20::RenderDeviceGLES20() {
    i32 assumeDxt = s_assume.dxt.GetValue();
    // A zero setting asks the driver, and either extension name is enough; any other setting
    // decides by its sign alone.
    m_hasS3TC = assumeDxt == 0 ? OpenGLWrapper::HasExtension("GL_EXT_texture_compression_s3tc") ||
                                     OpenGLWrapper::HasExtension("GL_EXT_texture_compression_dxt1")
                               : assumeDxt > 0;
    i32 assumeRgtc = s_assume.rgtc.GetValue();
    m_hasRGTC = assumeRgtc == 0 ? OpenGLWrapper::HasExtension("GL_ARB_texture_compression_rgtc") ||
                                      OpenGLWrapper::HasExtension("GL_EXT_texture_compression_rgtc")
                                : assumeRgtc > 0;
    ResetStateCache();
    // Core contexts refuse vertex attributes without a bound vertex-array object. It is generated
    // once and left bound; a second device finds the name set and skips the block, the logged
    // limits included.
    if (OpenGLWrapper::IsGL32() && s_vertexArray == 0 && glGenVertexArrays && glBindVertexArray) {
        glGenVertexArrays(1, &s_vertexArray);
        glBindVertexArray(s_vertexArray);
        GLint vertexVectors = 0;
        GLint fragmentVectors = 0;
        glGetIntegerv(GLConst::kMaxVertexUniformVectors, &vertexVectors);
        glGetIntegerv(GLConst::kMaxFragmentUniformVectors, &fragmentVectors);
        Log::Printf("max vertex uniform vectors: %d", vertexVectors);
        Log::Printf("max fragment uniform vectors: %d", fragmentVectors);
    }
    glDisable(GLConst::kDither);
    // GL itself starts with counter-clockwise front faces, while the cache starts at 0, which
    // means clockwise. This call makes the two agree.
    glFrontFace(GLConst::kCw);
    glEnable(GLConst::kTextureCubeMapSeamless);
    // Contexts without seamless cube maps refuse the enable: that is no error of ours.
    while (glGetError() != GLConst::kNoError) {
    }
    CreateDefaultTextures();
}

RenderDeviceGLES20::~RenderDeviceGLES20() {
    // Unbinding goes through the cached setters before the objects below are deleted.
    UseProgram(nullptr);
    BindVertexBuffer(nullptr);
    BindIndexBuffer(nullptr);
    UnbindTextures(~0u);
    DeleteOffscreenTarget();
    if (s_vertexArray != 0 && glBindVertexArray && glDeleteVertexArrays) {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &s_vertexArray);
        s_vertexArray = 0;
    }
    // Names still waiting in the ring have not been handed out, so they are deleted here, oldest
    // first.
    while (m_bufferNameCount > 0) {
        glDeleteBuffers(1, &m_bufferNames[m_bufferNameHead]);
        m_bufferNameHead = (m_bufferNameHead + 1) % kBufferNameRing;
        --m_bufferNameCount;
    }
    ReleaseDefaultTextures();
    RemoveListener();
}

// Tops up the ring of ready buffer names by generating only as many as are missing, and returns
// how many it now holds.
u32 RenderDeviceGLES20::RefillBufferNames() {
    if (m_bufferNameCount < kBufferNameRing) {
        GLuint fresh[kBufferNameRing];
        i32 missing = kBufferNameRing - m_bufferNameCount;
        glGenBuffers(missing, fresh);
        for (i32 i = 0; i < missing; ++i) {
            // Name 0 is GL's "no buffer" and is left out, so the count can stay below the ring's
            // size.
            if (fresh[i] == 0)
                continue;
            // New names go behind the last one and wrap around. In a ring of 8 with head 6 and
            // count 3, the next goes to (6 + 3) % 8 = 1.
            m_bufferNames[(m_bufferNameHead + m_bufferNameCount) % kBufferNameRing] = fresh[i];
            ++m_bufferNameCount;
        }
    }
    return u32(m_bufferNameCount);
}

// The count is changed atomically, so threads that raise and lower it at once lose no update.
void RenderDeviceGLES20::IncrementUseCount() { __atomic_add_fetch(&m_useCount, 1u, __ATOMIC_SEQ_CST); }

void RenderDeviceGLES20::DecrementUseCount() { __atomic_sub_fetch(&m_useCount, 1u, __ATOMIC_SEQ_CST); }

// Sets only the members and calls no GL, so it fits a context whose state has not been changed
// yet. Depth test off, depth writes on, depth function 1 (less), range 0 to 1 and full colour and
// stencil masks are GL's own starting values. The scissor limit is not touched.
void RenderDeviceGLES20::ResetStateCache() {
    m_viewport = Rect();
    m_scissor = Rect();
    m_scissorTest = false;
    m_appliedScissor = Rect();
    m_frameBuffer = nullptr;
    m_renderBuffer = nullptr;
    m_vertexBuffer = nullptr;
    m_indexBuffer = nullptr;
    m_program = nullptr;
    for (Texture*& unit : m_units)
        unit = nullptr;
    m_unitMask = 0;
    m_activeUnit = 0;
    m_drawBufferMask = ~0u;
    m_bindingStride = -1;
    for (u32& factor : m_blend)
        factor = 0;
    m_depthTest = false;
    m_depthWrite = true;
    m_depthFunc = 1;
    m_depthNear = 0.0f;
    m_depthFar = 1.0f;
    m_colorMask = 15;
    m_stencilMask = -1;
    m_polygonFactor = 0.0f;
    m_polygonUnits = 0.0f;
    m_cullMode = 0;
    m_frontFace = 0;
    // No valid width is negative, so the first SetLineWidth reaches GL.
    m_lineWidth = -1.0f;
    // -1 means not asked yet; IsMultisampleAvailable fills it in on first use.
    m_multisampleAvailable = -1;
    m_multisampleOn = false;
    m_bindings.Resize(0);
    m_bindingsValid = false;
}

// Removes a resource from each place of the cache that names it. The cache compares by address, so
// a stale pointer would make a new object at the same address look bound already. The tests are
// not exclusive, because one buffer can hold more than one role.
void RenderDeviceGLES20::UnbindResource(RenderResource* resource) {
    if (!resource)
        return;
    if (resource == m_frameBuffer)
        BindFrameBuffer(nullptr);
    if (resource == m_renderBuffer)
        BindRenderBuffer(nullptr);
    if (resource == m_vertexBuffer)
        BindVertexBuffer(nullptr);
    if (resource == m_indexBuffer)
        BindIndexBuffer(nullptr);
    if (resource == m_program)
        UseProgram(nullptr);
    // A binding that names the dead buffer must be specified again even when a new buffer
    // takes its address.
    for (AttributeBinding& binding : m_bindings) {
        if (binding.source == resource) {
            binding.source = nullptr;
            m_bindingsValid = false;
        }
    }
    // A texture may sit in several units, so the loop goes through all of them.
    for (u32 unit = 0; unit < kUnitCount; ++unit) {
        if (m_units[unit] == resource)
            UnbindTexture(unit);
    }
}

// ============================================================================
// Viewport, scissor, clearing
// ============================================================================

bool RenderDeviceGLES20::SetViewport(const Rect& viewport) {
    // GL raises an error for negative sizes; refusing them first keeps the cache equal to what GL
    // holds.
    if (viewport.w < 0 || viewport.h < 0)
        return false;
    if (viewport == m_viewport)
        return true;
    glViewport(viewport.x, viewport.y, viewport.w, viewport.h);
    m_viewport = viewport;
    return true;
}

bool RenderDeviceGLES20::SetScissor(const Rect& rect) {
    // The rectangle's x is a window column and its y counts down from the viewport's top
    // edge, so it is clipped against the viewport in those terms.
    Rect clipped = rect;
    clipped.Intersect(Rect{m_viewport.x, 0, m_viewport.w, m_viewport.h});
    if (clipped == m_scissor)
        return true;
    m_scissor = clipped;
    ApplyScissor();
    return true;
}

// The limit is kept apart from the scissor and applies on top of it, across later SetScissor
// calls, until ClearScissorLimit brings back the scissor alone.
void RenderDeviceGLES20::SetScissorLimit(const Rect& limit) {
    m_scissorLimit = limit;
    m_limited = true;
    ApplyScissor();
}

void RenderDeviceGLES20::ClearScissorLimit() {
    m_limited = false;
    ApplyScissor();
}

// Works out the effective rectangle from scissor, limit and viewport, then sends GL only the
// difference. An empty scissor means none was asked for: without a limit the test is switched off,
// with one the limit alone applies.
void RenderDeviceGLES20::ApplyScissor() {
    Rect r = m_scissor;
    bool test = r.w > 0 && r.h > 0;
    if (m_limited) {
        if (test)
            r.Intersect(m_scissorLimit);
        else
            r = m_scissorLimit;
        // A limit that leaves nothing keeps the test on over no pixel at all.
        if (r.w <= 0 || r.h <= 0)
            r = Rect{0, 0, 0, 0};
        test = true;
    }
    // Turns the top-down y into GL's bottom-up one. With a viewport at y 50 and height 600, a
    // scissor with y 500 and height 100 becomes 50 + 600 - 600 = 50, the lowest rows of the
    // viewport.
    const Rect gl{r.x, m_viewport.y + m_viewport.h - (r.y + r.h), r.w, r.h};
    // While the test is off the rectangle is not sent, so it is sent when the test comes on as
    // well as when it changes.
    if (test && (!m_scissorTest || gl != m_appliedScissor)) {
        glScissor(gl.x, gl.y, gl.w, gl.h);
        m_appliedScissor = gl;
    }
    if (test != m_scissorTest) {
        if (test)
            glEnable(GLConst::kScissorTest);
        else
            glDisable(GLConst::kScissorTest);
        m_scissorTest = test;
    }
}

// Bit 0 clears colour and bit 1 depth; other bits are ignored. The scissor test and the colour
// mask still restrict the clear, as GL applies both to it.
bool RenderDeviceGLES20::Clear(u32 bits) {
    GLbitfield mask = 0;
    if (bits & 1)
        mask |= GLConst::kColorBufferBit;
    bool depth = (bits & 2) != 0;
    bool depthTest = m_depthTest;
    bool depthWrite = m_depthWrite;
    // glClear obeys the depth mask, so with depth writes off the depth buffer would stay as it
    // was. The old settings were saved above and are put back through the cached setters.
    if (depth) {
        mask |= GLConst::kDepthBufferBit;
        SetDepthWrite(true);
        SetDepthTest(true);
    }
    // The program is unbound around the clear behind the cache's back. m_program is left alone,
    // which is correct only because the same program is bound again right after.
    if (m_program)
        glUseProgram(0);
    glClear(mask);
    if (m_program)
        glUseProgram(m_program->GetName());
    if (depth) {
        SetDepthWrite(depthWrite);
        SetDepthTest(depthTest);
    }
    return true;
}

bool RenderDeviceGLES20::SetClearColor(const f32 rgba[4]) {
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    return true;
}

bool RenderDeviceGLES20::SetClearColor(const u8 rgba[4]) {
    // Maps 0 to 255 onto 0 to 1, so 255 gives 1.0 and 128 about 0.502.
    const f32 scale = 1.0f / 255.0f;
    glClearColor(rgba[0] * scale, rgba[1] * scale, rgba[2] * scale, rgba[3] * scale);
    return true;
}

bool RenderDeviceGLES20::SetClearDepth(f32 depth) {
    glClearDepthf(depth);
    return true;
}

bool RenderDeviceGLES20::SetClearStencil(i32 stencil) {
    glClearStencil(stencil);
    return true;
}

// ============================================================================
// Blending, depth, culling and the rest of the cached state
// ============================================================================

bool RenderDeviceGLES20::SetBlendMode(u32 mode) {
    if (mode > 8)
        return false;
    u32 source = kBlendModes[mode][0];
    u32 destination = kBlendModes[mode][1];
    return SetBlendFuncSeparate(source, destination, source, destination);
}

bool RenderDeviceGLES20::SetBlendFunc(u32 source, u32 destination) {
    return SetBlendFuncSeparate(source, destination, source, destination);
}

bool RenderDeviceGLES20::SetBlendFuncSeparate(u32 srcRgb, u32 dstRgb, u32 srcAlpha, u32 dstAlpha) {
    // The values index the 16 entries of kBlendFactors, so a larger one must not pass.
    if (srcRgb > 15 || dstRgb > 15 || srcAlpha > 15 || dstAlpha > 15)
        return false;
    if (srcRgb == m_blend[0] && dstRgb == m_blend[1] && srcAlpha == m_blend[2] && dstAlpha == m_blend[3])
        return true;
    // Blending counts as on only when all four factors are non-zero; a single 0 switches it off
    // for colour and alpha together.
    bool wasOn = m_blend[0] && m_blend[1] && m_blend[2] && m_blend[3];
    bool on = srcRgb && dstRgb && srcAlpha && dstAlpha;
    m_blend[0] = srcRgb;
    m_blend[1] = dstRgb;
    m_blend[2] = srcAlpha;
    m_blend[3] = dstAlpha;
    if (on) {
        // Going from 0, 0, 0, 0 to 5, 6, 5, 6 enables blending and sends the factors; going on to
        // 2, 2, 2, 2 sends only factors; going back to zeros only disables.
        if (!wasOn)
            glEnable(GLConst::kBlend);
        glBlendFuncSeparate(kBlendFactors[srcRgb], kBlendFactors[dstRgb], kBlendFactors[srcAlpha],
                            kBlendFactors[dstAlpha]);
    } else if (wasOn) {
        glDisable(GLConst::kBlend);
    }
    return true;
}

bool RenderDeviceGLES20::SetLineWidth(f32 width) {
    if (width == m_lineWidth)
        return true;
    glLineWidth(width);
    m_lineWidth = width;
    return true;
}

bool RenderDeviceGLES20::SetDepthTest(bool on) {
    if (on == m_depthTest)
        return true;
    SetCapability(GLConst::kDepthTest, on);
    m_depthTest = on;
    return true;
}

bool RenderDeviceGLES20::SetDepthWrite(bool on) {
    if (on == m_depthWrite)
        return true;
    glDepthMask(on ? GLConst::kTrue : GLConst::kFalse);
    m_depthWrite = on;
    return true;
}

bool RenderDeviceGLES20::SetDepthFunc(u32 function) {
    if (function > 7)
        return false;
    if (function == m_depthFunc)
        return true;
    // GL numbers its eight comparisons in a row from "never", so 1 is less, 3 is less or equal and
    // 7 is always.
    glDepthFunc(GLConst::kNever + function);
    m_depthFunc = function;
    return true;
}

bool RenderDeviceGLES20::SetDepthRange(f32 nearValue, f32 farValue) {
    if (nearValue == m_depthNear && farValue == m_depthFar)
        return true;
    glDepthRangef(nearValue, farValue);
    m_depthNear = nearValue;
    m_depthFar = farValue;
    return true;
}

bool RenderDeviceGLES20::SetColorMask(u32 mask) {
    // Bits 0 to 3 are red, green, blue and alpha. Higher bits are dropped before the comparison,
    // so 31 counts as 15 and causes no needless call.
    mask &= 15;
    if (mask == m_colorMask)
        return true;
    glColorMask(GLboolean(mask & 1), GLboolean((mask >> 1) & 1), GLboolean((mask >> 2) & 1), GLboolean((mask >> 3) & 1));
    m_colorMask = mask;
    return true;
}

bool RenderDeviceGLES20::SetStencilMask(i32 mask) {
    if (mask == m_stencilMask)
        return true;
    // -1 converts to a value with all bits set, which lets writes reach every stencil bit.
    glStencilMask(GLuint(mask));
    m_stencilMask = mask;
    return true;
}

bool RenderDeviceGLES20::SetCullMode(u32 mode) {
    if (mode == m_cullMode)
        return true;
    if (mode == 0) {
        glDisable(GLConst::kCullFace);
    } else {
        // Culling is enabled only when coming from mode 0; between two culling modes only the face
        // changes. Mode 1 culls front faces and any other non-zero mode back faces.
        if (m_cullMode == 0)
            glEnable(GLConst::kCullFace);
        glCullFace(mode == 1 ? GLConst::kFront : GLConst::kBack);
    }
    m_cullMode = mode;
    return true;
}

bool RenderDeviceGLES20::SetFrontFace(u32 face) {
    if (face == m_frontFace)
        return true;
    // 0 is clockwise, matching the call in the constructor.
    glFrontFace(face == 0 ? GLConst::kCw : GLConst::kCcw);
    m_frontFace = face;
    return true;
}

bool RenderDeviceGLES20::SetPolygonOffset(f32 factor, f32 units) {
    if (factor == m_polygonFactor && units == m_polygonUnits)
        return true;
    // An offset of 0, 0 stands for the capability being off, so no separate flag is kept. Going
    // from 0, 0 to 1, 2 sends the values and enables it, a further change only sends values, and a
    // return to 0, 0 only disables it.
    bool wasOff = m_polygonFactor == 0.0f && m_polygonUnits == 0.0f;
    if (factor == 0.0f && units == 0.0f) {
        if (!wasOff)
            glDisable(GLConst::kPolygonOffsetFill);
    } else {
        glPolygonOffset(factor, units);
        if (wasOff)
            glEnable(GLConst::kPolygonOffsetFill);
    }
    m_polygonFactor = factor;
    m_polygonUnits = units;
    return true;
}

bool RenderDeviceGLES20::EnableClipPlane(u32 index, bool on) {
    // Clip distances are consecutive capabilities, so the index is simply added. The state is not
    // cached and each call reaches GL.
    SetCapability(GLConst::kClipDistance0 + index, on);
    return true;
}

bool RenderDeviceGLES20::SetDepthClamp(bool on) {
    SetCapability(GLConst::kDepthClamp, on);
    return true;
}

void RenderDeviceGLES20::Finish(bool wait) {
    // glFinish blocks until the driver has completed the work so far; glFlush only sees that it
    // gets started.
    if (wait)
        glFinish();
    else
        glFlush();
}

// ============================================================================
// Uniforms
// ============================================================================

bool RenderDeviceGLES20::CountUniformBytes(i32 location, const void* value, u64 bytes) {
    // The common gate of the uniform setters. GL would silently ignore location -1, the value the
    // program's lookups give for an unknown name; here the setter returns false, and only values
    // really sent are counted. The glUniform calls act on the program in use, so that one must be
    // bound first.
    if (location < 0 || !value)
        return false;
    m_stats.bytesSent += bytes;
    return true;
}

bool RenderDeviceGLES20::SetUniformInt(i32 location, i32 value) {
    if (!CountUniformBytes(location, &value, 4))
        return false;
    glUniform1i(location, value);
    return true;
}

bool RenderDeviceGLES20::SetUniformFloat(i32 location, f32 value) {
    if (!CountUniformBytes(location, &value, 4))
        return false;
    glUniform1f(location, value);
    return true;
}

bool RenderDeviceGLES20::SetUniformVec2(i32 location, const f32* value) {
    if (!CountUniformBytes(location, value, 8))
        return false;
    glUniform2fv(location, 1, value);
    return true;
}

bool RenderDeviceGLES20::SetUniformVec3(i32 location, const f32* value) {
    if (!CountUniformBytes(location, value, 12))
        return false;
    glUniform3fv(location, 1, value);
    return true;
}

bool RenderDeviceGLES20::SetUniformVec4(i32 location, const f32* value) {
    if (!CountUniformBytes(location, value, 16))
        return false;
    glUniform4fv(location, 1, value);
    return true;
}

bool RenderDeviceGLES20::SetUniformMat2(i32 location, const f32* value, bool transpose) {
    // The byte counts are elements times 4: 16 for 2x2, 36 for 3x3, 64 for 4x4. GL reads the
    // values column by column unless transpose is set.
    if (!CountUniformBytes(location, value, 16))
        return false;
    glUniformMatrix2fv(location, 1, transpose ? GLConst::kTrue : GLConst::kFalse, value);
    return true;
}

bool RenderDeviceGLES20::SetUniformMat3(i32 location, const f32* value, bool transpose) {
    if (!CountUniformBytes(location, value, 36))
        return false;
    glUniformMatrix3fv(location, 1, transpose ? GLConst::kTrue : GLConst::kFalse, value);
    return true;
}

bool RenderDeviceGLES20::SetUniformMat4(i32 location, const f32* value, bool transpose) {
    if (!CountUniformBytes(location, value, 64))
        return false;
    glUniformMatrix4fv(location, 1, transpose ? GLConst::kTrue : GLConst::kFalse, value);
    return true;
}

// Array setters: a negative count is refused like a null array.
#define TS_UNIFORM_ARRAY(Method, Type, Call, Bytes)                                       \
    bool RenderDeviceGLES20::Method(i32 location, i32 count, const Type* value) {         \
        if (count < 0 || !CountUniformBytes(location, value, u64(count) * (Bytes)))       \
            return false;                                                                 \
        Call(location, count, value);                                                     \
        return true;                                                                      \
    }
// The last argument is the size of one element, so 100 vec4 values count as 1600 bytes. The sign
// is tested before the conversion to u64, where a negative count would turn into a huge one. A
// count of 0 is accepted and sends nothing.
TS_UNIFORM_ARRAY(SetUniformIntArray, i32, glUniform1iv, 4)
TS_UNIFORM_ARRAY(SetUniformFloatArray, f32, glUniform1fv, 4)
TS_UNIFORM_ARRAY(SetUniformVec2Array, f32, glUniform2fv, 8)
TS_UNIFORM_ARRAY(SetUniformVec3Array, f32, glUniform3fv, 12)
TS_UNIFORM_ARRAY(SetUniformVec4Array, f32, glUniform4fv, 16)
#undef TS_UNIFORM_ARRAY

#define TS_UNIFORM_MATRIX_ARRAY(Method, Call, Bytes)                                                \
    bool RenderDeviceGLES20::Method(i32 location, i32 count, const f32* value, bool transpose) {    \
        if (count < 0 || !CountUniformBytes(location, value, u64(count) * (Bytes)))                 \
            return false;                                                                           \
        Call(location, count, transpose ? GLConst::kTrue : GLConst::kFalse, value);                 \
        return true;                                                                                \
    }
TS_UNIFORM_MATRIX_ARRAY(SetUniformMat2Array, glUniformMatrix2fv, 16)
TS_UNIFORM_MATRIX_ARRAY(SetUniformMat3Array, glUniformMatrix3fv, 36)
TS_UNIFORM_MATRIX_ARRAY(SetUniformMat4Array, glUniformMatrix4fv, 64)
#undef TS_UNIFORM_MATRIX_ARRAY

// ============================================================================
// Read-back
// ============================================================================

bool RenderDeviceGLES20::ReadFrameBufferPixels(i32 x, i32 y, i32 w, i32 h, Bitmap& out) {
    PROFILE_SCOPE(2, "ReadFrameBufferPixels");
    if (w < 1 || h < 1 || !out.Resize(w, h))
        return false;
    // Old errors are thrown away so that the check at the end speaks only about this read.
    while (glGetError() != GLConst::kNoError) {
    }
    glPixelStorei(GLConst::kPackAlignment, 4);
    // GL delivers the bottom row first: straight into a contiguous bitmap whose row
    // records are then reversed, otherwise through scratch memory row by row.
    bool contiguous = out.Row(0) == out.PixelData();
    // Direct reading needs each row to start exactly w pixels after the one before, in ascending
    // order, because GL writes one unbroken block.
    for (i32 row = 1; contiguous && row < h; ++row)
        contiguous = out.Row(row) == out.PixelData() + i64(row) * w;
    if (contiguous) {
        glReadPixels(x, y, w, h, GLConst::kBgra, GLConst::kUnsignedByte, out.PixelData());
        out.FlipRowOrder();
    } else {
        // Four bytes a pixel keep each row a multiple of the pack alignment, so GL adds no padding
        // between rows.
        u64 rowBytes = u64(w) * 4;
        u8* scratch = static_cast<u8*>(TempAlloc(rowBytes * u64(h), 16));
        glReadPixels(x, y, w, h, GLConst::kBgra, GLConst::kUnsignedByte, scratch);
        // Scratch row 0 is the bottom of the picture: with h = 3, rows 0, 1 and 2 go to bitmap
        // rows 2, 1 and 0.
        for (i32 row = 0; row < h; ++row)
            memcpy(out.Row(h - 1 - row), scratch + rowBytes * u64(row), rowBytes);
        TempFree(scratch);
    }
    // On false the bitmap has already been resized and its contents cannot be relied on.
    return glGetError() == GLConst::kNoError;
}

bool RenderDeviceGLES20::ReadFrameBufferPixels(i32 x, i32 y, i32 w, i32 h, HalfBitmap& out) {
    PROFILE_SCOPE(2, "ReadFrameBufferPixels");
    if (w < 1 || h < 1 || !out.Resize(w, h, HalfBitmap::kDefaultFill))
        return false;
    while (glGetError() != GLConst::kNoError) {
    }
    glPixelStorei(GLConst::kPackAlignment, 4);
    // Four 16-bit channels make one u64 per pixel, so rows are multiples of 8 bytes and again
    // carry no padding.
    glReadPixels(x, y, w, h, GLConst::kRgba, GLConst::kHalfFloat, out.Pixels());
    // Swaps rows in place from the outside in. With h = 5 the pairs are 0 and 4, 1 and 3; row 2 is
    // the middle and stays.
    for (i32 i = 0; i < h / 2; ++i) {
        u64* a = out.Pixels() + i64(i) * w;
        u64* b = out.Pixels() + i64(h - 1 - i) * w;
        for (i32 j = 0; j < w; ++j) {
            u64 t = a[j];
            a[j] = b[j];
            b[j] = t;
        }
    }
    return glGetError() == GLConst::kNoError;
}

bool RenderDeviceGLES20::ReadFrameBufferPixels(i32 x, i32 y, i32 w, i32 h, i32 outW, i32 outH, Bitmap& out) {
    if (w < 1 || h < 1 || outW < 1 || outH < 1)
        return false;
    // When neither side shrinks, the area is read once and enlarged. If either side shrinks, the
    // picture is built below one output row at a time, so only a narrow band of source pixels is
    // held at once.
    if (outW >= w && outH >= h) {
        if (!ReadFrameBufferPixels(x, y, w, h, out))
            return false;
        out.Scale(outW, outH);
        return true;
    }
    if (!out.Resize(outW, outH))
        return false;
    Bitmap band;
    for (i32 r = 0; r < outH; ++r) {
        // Output row r counted from the bottom covers this band of source rows.
        i32 y0 = i32(f64(r) * h / outH + 0.5);
        // The end of one band is computed like the start of the next, so shrinking leaves no gap
        // or overlap. For h = 10 and outH = 4 the bands are 0 to 3, 3 to 5, 5 to 8 and 8 to 10.
        i32 y1 = i32(f64(r + 1) * h / outH + 0.5);
        if (y1 > h)
            y1 = h;
        // A band can be empty when the height grows while the width shrinks; it then takes the
        // source row just below. For h = 2 and outH = 4 the output rows use source rows 0, 0, 1
        // and 1.
        if (y0 >= y1) {
            y0 = y1 > 0 ? y1 - 1 : 0;
            y1 = y0 + 1;
        }
        // The band is resized by each read. If a read fails, the output keeps the rows finished so
        // far and the rest is not filled.
        if (!ReadFrameBufferPixels(x, y + y0, w, y1 - y0, band))
            return false;
        // Large reductions are done in steps before the final Scale, which then has less to
        // bridge. The loop ends because each step makes the band smaller.
        while (band.Width() >= 2 * outW && band.Height() >= 2)
            band.DownscaleInPlace(1, 2.2f);
        band.Scale(outW, 1);
        // r counts from the bottom, so band 0 lands in the last row of the bitmap. After Scale the
        // band has just the one row copied here.
        memcpy(out.Row(outH - 1 - r), band.Row(0), u64(outW) * 4);
    }
    return true;
}

// ============================================================================
// Presentation and queries
// ============================================================================

bool RenderDeviceGLES20::IsVSyncOn() { return OpenGLWrapper::IsVSyncOn(); }

bool RenderDeviceGLES20::SetSwapInterval(i32 interval) { return OpenGLWrapper::SetSwapInterval(interval); }

bool RenderDeviceGLES20::HasAdaptiveVSync() { return OpenGLWrapper::HasAdaptiveVSync(); }

bool RenderDeviceGLES20::IsMultisampleAvailable() {
    // The wrapper is asked once and the answer kept as 0 or 1 until ResetStateCache sets it back
    // to -1.
    if (m_multisampleAvailable < 0)
        m_multisampleAvailable = OpenGLWrapper::IsMultisampleAvailable() ? 1 : 0;
    return m_multisampleAvailable != 0;
}

bool RenderDeviceGLES20::SetMultisample(bool on) {
    if (on == m_multisampleOn)
        return true;
    // Only switching on needs support. A refusal leaves the cache as it was, so a later attempt is
    // checked again.
    if (on && !IsMultisampleAvailable())
        return false;
    SetCapability(GLConst::kMultisample, on);
    m_multisampleOn = on;
    return true;
}

const f32* RenderDeviceGLES20::GetCoordinateSystemMatrix() { return kCoordinateSystem; }

String RenderDeviceGLES20::GetString(u32 which) {
    // 0 to 3 select vendor, renderer, version and shading language version. Any other number, or a
    // null answer from GL, gives an empty string.
    if (which > 3)
        return String();
    const GLubyte* text = glGetString(kStringNames[which]);
    return text ? String(reinterpret_cast<const char*>(text)) : String();
}
