/*
 * Gives the renderer the types and numbers it needs to call GL and GLX through pointers. The
 * values are fixed by the driver interface, so a wrong one still compiles and shows up only as a
 * GL error or a wrong picture. Some are bases for arithmetic, such as the first colour attachment
 * or the first cube face, to which callers add an index. Two namespaces keep GL and GLX apart
 * where names collide: kRgba and kExtensions exist in both with different values.
 */
#pragma once

// OpenGL and GLX scalar types, the enum values the renderer uses, and the opaque GLX
// handles. Only the render module's own sources (and its tests) include this header:
// nothing above the renderer sees a GL or Xlib type. The system's GL headers are not
// used, so the entry-point variables can carry the GL names.

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
// On 32-bit Windows the GL entry points remove their own arguments from the stack, so a pointer
// declared without this convention would unbalance it. Elsewhere the default convention fits.
#define TS_GLAPI __stdcall
#else
#define TS_GLAPI
#endif

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLbyte = signed char;
using GLshort = short;
using GLint = int;
using GLsizei = int;
using GLubyte = unsigned char;
using GLushort = unsigned short;
using GLuint = unsigned int;
using GLfloat = float;
using GLclampf = float;
using GLdouble = double;
using GLclampd = double;
using GLchar = char;
using GLvoid = void;
using GLintptr = ptrdiff_t;
using GLsizeiptr = ptrdiff_t;
using GLuint64 = uint64_t;
using GLint64 = int64_t;
using GLsync = struct GLsyncObject*;
using GLDEBUGPROC = void(TS_GLAPI*)(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                    const GLchar* message, const void* userParam);

namespace GLConst {
// Basic values and errors.
constexpr GLenum kNone = 0;
// glGetError returns and clears one recorded error per call, and gives this value once none is
// left, so draining the errors takes a loop.
constexpr GLenum kNoError = 0;
constexpr GLenum kInvalidEnum = 0x0500;
constexpr GLenum kInvalidValue = 0x0501;
constexpr GLenum kInvalidOperation = 0x0502;
constexpr GLenum kOutOfMemory = 0x0505;
constexpr GLenum kInvalidFramebufferOperation = 0x0506;
constexpr GLboolean kFalse = 0;
constexpr GLboolean kTrue = 1;

// Strings and queries.
constexpr GLenum kVendor = 0x1F00;
constexpr GLenum kRenderer = 0x1F01;
constexpr GLenum kVersion = 0x1F02;
// A core profile context rejects this in glGetString; there the names are read one at a time with
// glGetStringi, up to the count from kNumExtensions.
constexpr GLenum kExtensions = 0x1F03;
constexpr GLenum kShadingLanguageVersion = 0x8B8C;
constexpr GLenum kNumExtensions = 0x821D;
// Counted in vectors of four components, so a limit of 256 holds 1024 floats or 64 4x4 matrices.
constexpr GLenum kMaxVertexUniformVectors = 0x8DFB;
constexpr GLenum kMaxFragmentUniformVectors = 0x8DFD;
// The limit to query from the context; kTextureMaxAnisotropy is the per-texture setting that must
// be kept within it.
constexpr GLenum kMaxTextureMaxAnisotropy = 0x84FF;
constexpr GLenum kTextureMaxAnisotropy = 0x84FE;
// This and the next come from a vendor extension and are reported in kilobytes: 4194304 means 4
// GiB. A driver without the extension answers with kInvalidEnum.
constexpr GLenum kGpuMemoryTotalAvailable = 0x9048;
constexpr GLenum kGpuMemoryCurrentAvailable = 0x9049;
constexpr GLenum kTextureBinding2D = 0x8069;
// Rows of uploaded pixels start at multiples of this, 4 by default: a row of 5 RGB texels takes 15
// bytes but is read as 16. Tightly packed rows need it set to 1.
constexpr GLenum kUnpackAlignment = 0x0CF5;
constexpr GLenum kPackAlignment = 0x0D05;

// Buffers to clear.
constexpr GLbitfield kDepthBufferBit = 0x00000100;
// The clear bits are combined in one call; all three together make 0x4500.
constexpr GLbitfield kStencilBufferBit = 0x00000400;
constexpr GLbitfield kColorBufferBit = 0x00004000;

// Primitives.
constexpr GLenum kPoints = 0x0000;
constexpr GLenum kLines = 0x0001;
constexpr GLenum kLineStrip = 0x0003;
constexpr GLenum kTriangles = 0x0004;
constexpr GLenum kTriangleStrip = 0x0005;
constexpr GLenum kTriangleFan = 0x0006;

// Blending.
constexpr GLenum kZero = 0;
// Zero and one lie outside the run of factors that starts at 0x0300, so a blend factor cannot be
// computed as one base plus an index.
constexpr GLenum kOne = 1;
constexpr GLenum kSrcColor = 0x0300;
constexpr GLenum kOneMinusSrcColor = 0x0301;
constexpr GLenum kSrcAlpha = 0x0302;
constexpr GLenum kOneMinusSrcAlpha = 0x0303;
constexpr GLenum kDstAlpha = 0x0304;
constexpr GLenum kOneMinusDstAlpha = 0x0305;
constexpr GLenum kDstColor = 0x0306;
constexpr GLenum kOneMinusDstColor = 0x0307;
constexpr GLenum kSrcAlphaSaturate = 0x0308;
constexpr GLenum kConstantColor = 0x8001;
constexpr GLenum kOneMinusConstantColor = 0x8002;
constexpr GLenum kConstantAlpha = 0x8003;
constexpr GLenum kOneMinusConstantAlpha = 0x8004;

// Capabilities.
constexpr GLenum kCullFace = 0x0B44;
constexpr GLenum kDepthTest = 0x0B71;
constexpr GLenum kDither = 0x0BD0;
constexpr GLenum kBlend = 0x0BE2;
constexpr GLenum kScissorTest = 0x0C11;
constexpr GLenum kPolygonOffsetFill = 0x8037;
constexpr GLenum kMultisample = 0x809D;
constexpr GLenum kTextureCubeMapSeamless = 0x884F;
// Further clip distances follow by index, and each has to be enabled separately.
constexpr GLenum kClipDistance0 = 0x3000;
constexpr GLenum kDepthClamp = 0x864F;

// Depth functions start at never; faces and winding.
constexpr GLenum kNever = 0x0200;
constexpr GLenum kFront = 0x0404;
constexpr GLenum kBack = 0x0405;
// Winding is judged in window space, so a projection that flips y turns clockwise triangles into
// counter-clockwise ones and the culled side with them.
constexpr GLenum kCw = 0x0900;
constexpr GLenum kCcw = 0x0901;

// Data types.
constexpr GLenum kByte = 0x1400;
constexpr GLenum kUnsignedByte = 0x1401;
constexpr GLenum kShort = 0x1402;
constexpr GLenum kUnsignedShort = 0x1403;
constexpr GLenum kInt = 0x1404;
constexpr GLenum kUnsignedInt = 0x1405;
constexpr GLenum kFloat = 0x1406;
constexpr GLenum kHalfFloat = 0x140B;
// The reversed order puts the first component in the lowest bits: x in 0-9, y in 10-19, z in 20-29
// and w in 30-31.
constexpr GLenum kUnsignedInt2101010Rev = 0x8368;
constexpr GLenum kUnsignedInt5999Rev = 0x8C3E;

// Pixel formats and internal formats.
constexpr GLenum kDepthComponent = 0x1902;
constexpr GLenum kRed = 0x1903;
constexpr GLenum kRgb = 0x1907;
constexpr GLenum kRgba = 0x1908;
constexpr GLenum kRg = 0x8227;
constexpr GLenum kBgra = 0x80E1;
constexpr GLenum kR8 = 0x8229;
constexpr GLenum kRg8 = 0x822B;
constexpr GLenum kR16F = 0x822D;
constexpr GLenum kR32F = 0x822E;
constexpr GLenum kRgba32F = 0x8814;
constexpr GLenum kRgba16F = 0x881A;
constexpr GLenum kR11FG11FB10F = 0x8C3A;
constexpr GLenum kRgb9E5 = 0x8C3D;
constexpr GLenum kRgb10A2 = 0x8059;
// Sampling converts the colour channels of the sRGB formats to linear values; alpha is stored
// linear and left as it is.
constexpr GLenum kSrgb8 = 0x8C41;
constexpr GLenum kSrgb8Alpha8 = 0x8C43;
constexpr GLenum kDepthComponent16 = 0x81A5;
constexpr GLenum kDepthComponent24 = 0x81A6;
constexpr GLenum kDepth24Stencil8 = 0x88F0;
constexpr GLenum kStencilIndex8 = 0x8D48;
// Compressed sizes count whole 4x4 blocks, 8 bytes each for DXT1 and 16 for DXT3 and DXT5. A
// 256x256 DXT1 level takes 64 * 64 * 8 = 32768 bytes, and a level 5 texels wide still needs 2
// blocks across.
constexpr GLenum kCompressedRgbDxt1 = 0x83F0;
constexpr GLenum kCompressedRgbaDxt1 = 0x83F1;
constexpr GLenum kCompressedRgbaDxt3 = 0x83F2;
constexpr GLenum kCompressedRgbaDxt5 = 0x83F3;
constexpr GLenum kCompressedSrgbDxt1 = 0x8C4C;
constexpr GLenum kCompressedSrgbAlphaDxt1 = 0x8C4D;
constexpr GLenum kCompressedSrgbAlphaDxt3 = 0x8C4E;
constexpr GLenum kCompressedSrgbAlphaDxt5 = 0x8C4F;
constexpr GLenum kCompressedRedRgtc1 = 0x8DBB;
constexpr GLenum kCompressedRgRgtc2 = 0x8DBD;

// Textures.
constexpr GLenum kTexture2D = 0x0DE1;
constexpr GLenum kTexture3D = 0x806F;
constexpr GLenum kTextureCubeMap = 0x8513;
constexpr GLenum kTextureCubeMapPositiveX = 0x8515;
constexpr GLenum kTexture2DArray = 0x8C1A;
// glActiveTexture takes this value plus the unit, while a sampler uniform takes the bare unit
// number.
constexpr GLenum kTexture0 = 0x84C0;
constexpr GLenum kTextureMagFilter = 0x2800;
// The initial minifying filter uses mipmaps, so a texture with only its base level is incomplete
// until this is changed or its level range is limited. The mipmap filters are valid here but not
// for magnification.
constexpr GLenum kTextureMinFilter = 0x2801;
constexpr GLenum kTextureWrapS = 0x2802;
constexpr GLenum kTextureWrapT = 0x2803;
constexpr GLenum kTextureCompareMode = 0x884C;
constexpr GLenum kCompareRefToTexture = 0x884E;
constexpr GLenum kNearest = 0x2600;
constexpr GLenum kLinear = 0x2601;
constexpr GLenum kNearestMipmapNearest = 0x2700;
// The first word is the filter within a level, the last the choice between levels: this one blends
// texels but takes a single level.
constexpr GLenum kLinearMipmapNearest = 0x2701;
constexpr GLenum kNearestMipmapLinear = 0x2702;
constexpr GLenum kLinearMipmapLinear = 0x2703;
constexpr GLenum kRepeat = 0x2901;
constexpr GLenum kClampToEdge = 0x812F;
constexpr GLenum kTextureWidth = 0x1000;
constexpr GLenum kTextureHeight = 0x1001;

// Buffers.
constexpr GLenum kArrayBuffer = 0x8892;
// This binding belongs to the bound vertex array object, unlike kArrayBuffer's, so binding an
// index buffer alters that object.
constexpr GLenum kElementArrayBuffer = 0x8893;
constexpr GLenum kStreamDraw = 0x88E0;
constexpr GLenum kStaticDraw = 0x88E4;
constexpr GLenum kDynamicDraw = 0x88E8;

// Shaders and programs.
constexpr GLenum kFragmentShader = 0x8B30;
constexpr GLenum kVertexShader = 0x8B31;
constexpr GLenum kCompileStatus = 0x8B81;
constexpr GLenum kLinkStatus = 0x8B82;
// The length includes the terminating zero, and is 0 when there is no log.
constexpr GLenum kInfoLogLength = 0x8B84;
constexpr GLenum kActiveUniforms = 0x8B86;
constexpr GLenum kActiveAttributes = 0x8B89;

// Frame and render buffers.
constexpr GLenum kFramebuffer = 0x8D40;
constexpr GLenum kRenderbuffer = 0x8D41;
constexpr GLenum kFramebufferComplete = 0x8CD5;
constexpr GLenum kColorAttachment0 = 0x8CE0;
constexpr GLenum kDepthAttachment = 0x8D00;
constexpr GLenum kStencilAttachment = 0x8D20;
constexpr GLenum kDepthStencilAttachment = 0x821A;
}  // namespace GLConst

// GLX: opaque handles and the attribute values of visual choice. Xlib's own types are
// declared by <X11/Xlib.h> in the one source that talks to the X server.
struct GLXContextRecord;
using GLXContext = GLXContextRecord*;
// Declared but not defined, so only pointers to it can be used, and the compiler rejects a config
// passed where a context is expected.
struct GLXFBConfigRecord;
using GLXFBConfig = GLXFBConfigRecord*;
using GLXDrawable = unsigned long;

namespace GLXConst {
// In a glXChooseVisual list this and kDoubleBuffer stand alone, while the size attributes are each
// followed by a value; a zero ends the list.
constexpr int kRgba = 4;
constexpr int kDoubleBuffer = 5;
constexpr int kRedSize = 8;
constexpr int kGreenSize = 9;
constexpr int kBlueSize = 10;
constexpr int kAlphaSize = 11;
constexpr int kDepthSize = 12;
constexpr int kStencilSize = 13;
constexpr int kExtensions = 3;
constexpr int kContextMajorVersion = 0x2091;
constexpr int kContextMinorVersion = 0x2092;
constexpr int kContextFlags = 0x2094;
constexpr int kContextProfileMask = 0x9126;
// Goes under kContextProfileMask, and the forward-compatible bit under kContextFlags. The two
// fields number their bits separately, so swapping them would ask for a debug context with a
// compatibility profile.
constexpr int kContextCoreProfileBit = 0x00000001;
constexpr int kContextForwardCompatibleBit = 0x00000002;
}  // namespace GLXConst
