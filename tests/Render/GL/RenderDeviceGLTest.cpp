/*
 * Drives the OpenGL render device and checks it from two sides: pixels read back from the frame
 * buffer, and GL state asked for directly. Pixel tests clear to one colour, change some state,
 * clear to another and compare the result with the area that should have changed. Where a call
 * must be skipped or refused, the GL entry points are bound through a counting lookup and the
 * count is read after the call. The device caches its state, so a test that changes GL directly
 * has to reset that cache.
 */
#include "Image/Bitmap/HalfBitmap.h"
#include "tests/Render/GL/GLTestContext.h"
#include "tests/Render/GL/GuiTestTools.h"

namespace {

// The expected values below fit a window of 128 by 96: a 50 by 50 scissor at (100, 80) comes out
// 28 by 16.
constexpr i32 W = GLWindow::kWidth;
constexpr i32 H = GLWindow::kHeight;
constexpr u32 kBlue = 0xFF0000FFu;  // Bitmap words: 0xAARRGGBB
constexpr u32 kRed = 0xFFFF0000u;

// GL clears ignore the viewport but obey the scissor, so a clear paints exactly the area the
// scissor lets through, with no shader or vertices involved.
void ClearTo(RenderDeviceGLES20* device, f32 r, f32 g, f32 b) {
    f32 colour[4] = {r, g, b, 1};
    device->SetClearColor(colour);
    device->Clear(1);
}

// Binds every entry point through the counting lookup for one scope.
class CountedCalls {
public:
    // m_lookup is declared before m_scope, so it exists when the scope takes its address and is
    // destroyed after it.
    CountedCalls() : m_scope(&m_lookup) { m_bound = OpenGLWrapper::GetProcs(); }
    ~CountedCalls() {
        // This body runs while m_scope is still alive, so the lookup is taken away by hand before
        // binding again; otherwise the entry points would stay tied to m_lookup, which dies with
        // this object.
        OpenGLWrapper::SetLookup(nullptr);
        OpenGLWrapper::GetProcs();
    }
    bool IsBound() const { return m_bound; }

private:
    CountingLookup m_lookup;
    LookupScope m_scope;
    bool m_bound = false;
};

TEST_F(GLDeviceTest, ScissorCountsRowsFromTheViewportsTopEdge) {
    // Scissor rows count down from the viewport's top, columns from the window's left edge, and
    // the result is cut to the viewport. Last row: the viewport spans GL rows 10 to 50, so its top
    // is read-back row 96 - 50 = 46; y 30 gives row 76, and the height is cut to the 10 rows left.
    // Columns 0 to 20 are cut at 8, leaving 12.
    const struct {
        const char* name;
        Rect viewport;
        Rect scissor;
        Rect changed;  // in read-back rows, top first
    } cases[] = {
        {"whole window", {0, 0, W, H}, {10, 20, 30, 15}, {10, 20, 30, 15}},
        {"clipped at the right and bottom", {0, 0, W, H}, {100, 80, 50, 50}, {100, 80, 28, 16}},
        {"viewport above the bottom edge", {0, 16, W, 64}, {5, 0, 20, 8}, {5, 16, 20, 8}},
        {"viewport with an offset on both axes", {8, 10, 64, 40}, {0, 30, 20, 30}, {8, 76, 12, 10}},
    };
    i32 index = 0;
    for (const auto& c : cases) {
        m_device->SetScissor(Rect{0, 0, 0, 0});
        m_device->SetViewport(Rect{0, 0, W, H});
        ClearTo(m_device, 0, 0, 1);
        m_device->SetViewport(c.viewport);
        m_device->SetScissor(c.scissor);
        ClearTo(m_device, 1, 0, 0);
        m_device->SetScissor(Rect{0, 0, 0, 0});
        Bitmap out;
        ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, 0, W, H, out));
        i32 wrong = 0;
        for (i32 y = 0; y < H; ++y) {
            for (i32 x = 0; x < W; ++x) {
                u32 expected = c.changed.Contains(x, y) ? kRed : kBlue;
                wrong += out.Row(y)[x] != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << c.name;
        SavePicture(out, String::FromFormat("scissor-%d", index++).CStr());
    }
}

TEST_F(GLDeviceTest, ScissorOutsideTheViewportSwitchesTheTestOff) {
    m_device->SetViewport(Rect{0, 0, W, H});
    m_device->SetScissor(Rect{4, 4, 8, 8});
    EXPECT_TRUE(GL::glIsEnabled(GLConst::kScissorTest));
    // Starts 10 columns right of the window, so nothing is left once it is cut to the viewport.
    // That counts as no scissor, not as one that hides everything: the test goes off and the
    // stored rectangle reads empty.
    m_device->SetScissor(Rect{W + 10, 0, 5, 5});
    EXPECT_FALSE(GL::glIsEnabled(GLConst::kScissorTest));
    EXPECT_TRUE(m_device->GetScissor().IsEmpty());
    CountedCalls counted;
    ASSERT_TRUE(counted.IsBound());
    CountingLookup::ResetCalls();
    // The same outside rectangle again must be recognised as no change, without even a repeated
    // disable.
    m_device->SetScissor(Rect{W + 10, 0, 5, 5});
    EXPECT_EQ(CountingLookup::Calls(), 0u);
}

// A limit cuts every scissor and stands in for none; an empty one lets nothing through;
// cleared, the scissor asked for is back. Each row clears red after setting the limit and
// the scissor in both orders.
TEST_F(GLDeviceTest, AScissorLimitHoldsEveryClearInsideIt) {
    // Second row: the limit covers columns 10 to 40 and rows 20 to 35, the scissor columns 30 to
    // 70 and rows 0 to 30, so they share {30, 20, 10, 10}. The fourth row shares nothing and,
    // unlike a scissor outside the viewport, must block the whole clear.
    const struct {
        const char* name;
        Rect limit;
        Rect scissor;  // empty: none
        Rect changed;  // in read-back rows, top first
    } cases[] = {
        {"no scissor: the limit", {10, 20, 30, 15}, {0, 0, 0, 0}, {10, 20, 30, 15}},
        {"a scissor cut to the limit", {10, 20, 30, 15}, {30, 0, 40, 30}, {30, 20, 10, 10}},
        {"a scissor inside the limit", {0, 0, W, H}, {5, 6, 7, 8}, {5, 6, 7, 8}},
        {"a scissor apart from the limit", {0, 0, 10, 10}, {50, 50, 10, 10}, {0, 0, 0, 0}},
        {"an empty limit", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        for (bool limitFirst : {true, false}) {
            m_device->SetViewport(Rect{0, 0, W, H});
            // The pass before ended with its own scissor back in force, which would hold back the
            // blue clear.
            m_device->SetScissor(Rect{0, 0, 0, 0});
            ClearTo(m_device, 0, 0, 1);
            if (limitFirst)
                m_device->SetScissorLimit(c.limit);
            m_device->SetScissor(c.scissor);
            if (!limitFirst)
                m_device->SetScissorLimit(c.limit);
            // The getter returns what the caller set, not the rectangle cut to the limit; code
            // that saves and restores a scissor would otherwise shrink it for good.
            EXPECT_TRUE(m_device->GetScissor() == c.scissor) << c.name << ": the scissor asked for is answered";
            ClearTo(m_device, 1, 0, 0);
            m_device->ClearScissorLimit();
            Bitmap out;
            ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, 0, W, H, out));
            i32 wrong = 0;
            for (i32 y = 0; y < H; ++y) {
                for (i32 x = 0; x < W; ++x)
                    wrong += out.Row(y)[x] != (c.changed.Contains(x, y) ? kRed : kBlue) ? 1 : 0;
            }
            EXPECT_EQ(wrong, 0) << c.name << (limitFirst ? ", limit first" : ", scissor first");
            // Without the limit the scissor asked for holds again.
            EXPECT_EQ(GL::glIsEnabled(GLConst::kScissorTest) != 0, !c.scissor.IsEmpty()) << c.name;
        }
    }
    m_device->SetScissor(Rect{0, 0, 0, 0});
}

// Each setter changes GL once; the same call again makes no GL call at all.
TEST_F(GLDeviceTest, RepeatedStateMakesNoGLCall) {
    RefPtr<Program> program = m_device->CreateProgram();
    VertexFormat format(8);
    RefPtr<VertexBuffer> vertices = m_device->CreateVertexBuffer(4, 0, format);
    RefPtr<IndexBuffer> indices = m_device->CreateIndexBuffer(6, 0, 0);
    RefPtr<Texture> texture = m_device->CreateTexture(Texture::kType2D, 4, 4, Texture::kFormatRgba, 1);
    RefPtr<FrameBuffer> frameBuffer = m_device->CreateFrameBuffer();
    RefPtr<RenderBuffer> renderBuffer = m_device->CreateRenderBuffer(0, 4, 4);
    ASSERT_TRUE(program && vertices && indices && texture && frameBuffer && renderBuffer);
    // Start with nothing bound and unit 0 active, so that the first binds and the unit change
    // further down are real changes the cache cannot swallow.
    m_device->UseProgram(nullptr);
    m_device->BindVertexBuffer(nullptr);
    m_device->BindIndexBuffer(nullptr);
    m_device->UnbindTextures(~0u);
    m_device->BindRenderBuffer(nullptr);
    m_device->SetActiveTextureUnit(0);

    // The rows run in order on one device, each from the state the earlier ones left, and a value
    // the device already holds would fail the first-call check. So the blend factors must differ
    // from those blend mode 1 has just set. The lambdas capture nothing because they are stored as
    // plain function pointers.
    const struct {
        const char* name;
        void (*apply)(RenderDeviceGLES20*, void*);
    } setters[] = {
        {"viewport", [](RenderDeviceGLES20* d, void*) { d->SetViewport(Rect{1, 2, 30, 40}); }},
        {"scissor", [](RenderDeviceGLES20* d, void*) { d->SetScissor(Rect{3, 3, 10, 10}); }},
        {"blend mode", [](RenderDeviceGLES20* d, void*) { d->SetBlendMode(1); }},
        {"blend factors", [](RenderDeviceGLES20* d, void*) { d->SetBlendFuncSeparate(2, 6, 2, 1); }},
        {"depth test", [](RenderDeviceGLES20* d, void*) { d->SetDepthTest(true); }},
        {"depth write", [](RenderDeviceGLES20* d, void*) { d->SetDepthWrite(false); }},
        {"depth function", [](RenderDeviceGLES20* d, void*) { d->SetDepthFunc(3); }},
        {"depth range", [](RenderDeviceGLES20* d, void*) { d->SetDepthRange(0.25f, 0.75f); }},
        {"colour mask", [](RenderDeviceGLES20* d, void*) { d->SetColorMask(0x17); }},
        {"stencil mask", [](RenderDeviceGLES20* d, void*) { d->SetStencilMask(0x0F); }},
        {"cull mode", [](RenderDeviceGLES20* d, void*) { d->SetCullMode(2); }},
        {"front face", [](RenderDeviceGLES20* d, void*) { d->SetFrontFace(1); }},
        {"polygon offset", [](RenderDeviceGLES20* d, void*) { d->SetPolygonOffset(1.0f, 2.0f); }},
        {"line width", [](RenderDeviceGLES20* d, void*) { d->SetLineWidth(1.0f); }},
        {"active unit", [](RenderDeviceGLES20* d, void*) { d->SetActiveTextureUnit(5); }},
        {"program", [](RenderDeviceGLES20* d, void* p) { d->UseProgram(static_cast<Program*>(p)); }},
    };
    for (const auto& s : setters) {
        CountedCalls counted;
        ASSERT_TRUE(counted.IsBound());
        // The count is static, shared by all lookups, so it is zeroed after binding and just
        // before the call being measured.
        CountingLookup::ResetCalls();
        s.apply(m_device, program.Get());
        EXPECT_GT(CountingLookup::Calls(), 0u) << s.name << ": the first call reaches GL";
        CountingLookup::ResetCalls();
        s.apply(m_device, program.Get());
        EXPECT_EQ(CountingLookup::Calls(), 0u) << s.name;
    }
    struct Bindings {
        VertexBuffer* v;
        IndexBuffer* i;
        Texture* t;
        FrameBuffer* f;
        RenderBuffer* r;
    } b{vertices.Get(), indices.Get(), texture.Get(), frameBuffer.Get(), renderBuffer.Get()};
    const struct {
        const char* name;
        void (*apply)(RenderDeviceGLES20*, Bindings&);
    } binders[] = {
        {"vertex buffer", [](RenderDeviceGLES20* d, Bindings& x) { d->BindVertexBuffer(x.v); }},
        {"index buffer", [](RenderDeviceGLES20* d, Bindings& x) { d->BindIndexBuffer(x.i); }},
        {"texture", [](RenderDeviceGLES20* d, Bindings& x) { d->BindTexture(0, 9, x.t); }},
        {"frame buffer", [](RenderDeviceGLES20* d, Bindings& x) { d->BindFrameBuffer(x.f); }},
        {"render buffer", [](RenderDeviceGLES20* d, Bindings& x) { d->BindRenderBuffer(x.r); }},
    };
    for (const auto& s : binders) {
        CountedCalls counted;
        CountingLookup::ResetCalls();
        s.apply(m_device, b);
        EXPECT_GT(CountingLookup::Calls(), 0u) << s.name;
        CountingLookup::ResetCalls();
        s.apply(m_device, b);
        EXPECT_EQ(CountingLookup::Calls(), 0u) << s.name;
    }
    // GL keeps an error flag until it is asked for, so one query at the end covers the calls
    // above.
    EXPECT_EQ(GL::glGetError(), GLConst::kNoError);
}

TEST_F(GLDeviceTest, OutOfRangeIdsAreRefusedWithoutTouchingGL) {
    RefPtr<Texture> texture = m_device->CreateTexture(Texture::kType2D, 4, 4, Texture::kFormatRgba, 1);
    RefPtr<FrameBuffer> frameBuffer = m_device->CreateFrameBuffer();
    // With a frame buffer bound, the attach and detach rows have something to act on, so it is the
    // point number that gets them refused. Blend mode 1 and depth function 2 are a known state to
    // look for afterwards.
    m_device->BindFrameBuffer(frameBuffer.Get());
    m_device->SetBlendMode(1);
    m_device->SetDepthFunc(2);
    // The numbers are the device's own ids, not GL constants. Several rows sit just past the end
    // of a range: texture units run from 0 to 15, so 16 is the first one refused.
    const struct {
        const char* name;
        bool (*call)(RenderDeviceGLES20*, Texture*);
    } cases[] = {
        {"blend mode 9", [](RenderDeviceGLES20* d, Texture*) { return d->SetBlendMode(9); }},
        {"blend factor 16", [](RenderDeviceGLES20* d, Texture*) { return d->SetBlendFunc(16, 1); }},
        {"separate factor 99", [](RenderDeviceGLES20* d, Texture*) { return d->SetBlendFuncSeparate(2, 2, 2, 99); }},
        {"depth function 8", [](RenderDeviceGLES20* d, Texture*) { return d->SetDepthFunc(8); }},
        {"primitive 6", [](RenderDeviceGLES20* d, Texture*) { return d->DrawArrays(6, 0, 3); }},
        {"negative primitive", [](RenderDeviceGLES20* d, Texture*) { return d->DrawArrays(-1, 0, 3); }},
        {"indexed primitive 7", [](RenderDeviceGLES20* d, Texture*) { return d->DrawElements(7, 0, 3); }},
        {"unit 16", [](RenderDeviceGLES20* d, Texture* t) { return d->BindTexture(0, 16, t); }},
        {"texture type 4", [](RenderDeviceGLES20* d, Texture* t) { return d->BindTexture(4, 1, t); }},
        {"active unit 16", [](RenderDeviceGLES20* d, Texture*) { return d->SetActiveTextureUnit(16); }},
        {"unbind unit 16", [](RenderDeviceGLES20* d, Texture*) { return d->UnbindTexture(16); }},
        {"attach at point 6", [](RenderDeviceGLES20* d, Texture* t) { return d->AttachTexture(6, t, 0, -1); }},
        {"attach at point -1", [](RenderDeviceGLES20* d, Texture* t) { return d->AttachTexture(-1, t, 0, -1); }},
        {"detach point 6", [](RenderDeviceGLES20* d, Texture*) { return d->DetachAttachment(6); }},
        {"negative viewport", [](RenderDeviceGLES20* d, Texture*) { return d->SetViewport(Rect{0, 0, -1, 4}); }},
        {"uniform at -1", [](RenderDeviceGLES20* d, Texture*) { return d->SetUniformInt(-1, 3); }},
        {"null uniform array", [](RenderDeviceGLES20* d, Texture*) { return d->SetUniformVec4Array(0, 2, nullptr); }},
    };
    for (const auto& c : cases) {
        CountedCalls counted;
        CountingLookup::ResetCalls();
        EXPECT_FALSE(c.call(m_device, texture.Get())) << c.name;
        EXPECT_EQ(CountingLookup::Calls(), 0u) << c.name;
    }
    // Asks GL itself, with the counting scopes gone. Function ids follow GL's constants from
    // kNever, so id 2 reads back as kNever + 2; the refused id 8 must not have replaced it.
    GLint func = 0;
    GL::glGetIntegerv(0x0B74 /* depth function */, &func);
    EXPECT_EQ(func, GLint(GLConst::kNever + 2));
    EXPECT_TRUE(GL::glIsEnabled(GLConst::kBlend));
}

TEST_F(GLDeviceTest, BlendModeZeroSwitchesBlendingOff) {
    m_device->SetBlendMode(1);
    EXPECT_TRUE(GL::glIsEnabled(GLConst::kBlend));
    GLint source = 0;
    GL::glGetIntegerv(0x80C9 /* source RGB factor */, &source);
    EXPECT_EQ(source, GLint(GLConst::kSrcAlpha));
    m_device->SetBlendMode(0);
    EXPECT_FALSE(GL::glIsEnabled(GLConst::kBlend));
    // Partly zero factors mean off as well.
    m_device->SetBlendFuncSeparate(2, 2, 0, 2);
    EXPECT_FALSE(GL::glIsEnabled(GLConst::kBlend));
}

TEST_F(GLDeviceTest, DepthClearWorksWithDepthWritesOffAndLeavesThemOff) {
    m_device->SetViewport(Rect{0, 0, W, H});
    // GL drops a depth clear while depth writes are masked, so the device has to open the mask for
    // the clear and close it again; the mask query below checks that second half.
    m_device->SetDepthWrite(false);
    m_device->SetClearDepth(0.25f);
    m_device->Clear(2);
    GLboolean mask = 1;
    GL::glGetBooleanv(0x0B72 /* depth write mask */, &mask);
    EXPECT_EQ(mask, GLConst::kFalse);
    EXPECT_FALSE(GL::glIsEnabled(GLConst::kDepthTest));
    GLfloat depth = 0;
    GL::glReadPixels(5, 5, 1, 1, GLConst::kDepthComponent, GLConst::kFloat, &depth);
    EXPECT_NEAR(depth, 0.25f, 1e-5f);
}

TEST_F(GLDeviceTest, ReadBackTurnsRowsTopFirstInEveryForm) {
    m_device->SetViewport(Rect{0, 0, W, H});
    ClearTo(m_device, 0, 0, 1);
    // The scissor counts from the top, so red lands in the first 96 / 4 = 24 read-back rows. GL
    // hands rows out bottom first; unturned, row 0 would be blue.
    m_device->SetScissor(Rect{0, 0, W, H / 4});  // the top quarter
    ClearTo(m_device, 1, 0, 0);
    m_device->SetScissor(Rect{0, 0, 0, 0});

    Bitmap bitmap;
    ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, 0, W, H, bitmap));
    EXPECT_EQ(bitmap.Row(0)[0], kRed);
    EXPECT_EQ(bitmap.Row(H - 1)[0], kBlue);
    // A second read into the same bitmap, whose rows are reversed by now.
    ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, 0, W, H, bitmap));
    EXPECT_EQ(bitmap.Row(0)[0], kRed);
    EXPECT_EQ(bitmap.Row(H - 1)[0], kBlue);
    EXPECT_FALSE(m_device->ReadFrameBufferPixels(0, 0, 0, H, bitmap));

    HalfBitmap half;
    ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, 0, W, H, half));
    // Four 16-bit floats, red in the lowest bits and alpha in the highest; 0x3C00 is 1.0.
    const u64 halfRed = 0x3C00000000003C00ull;  // (1, 0, 0, 1)
    const u64 halfBlue = 0x3C003C0000000000ull;  // (0, 0, 1, 1)
    EXPECT_EQ(half.At(0, 0), halfRed);
    EXPECT_EQ(half.At(W - 1, H - 1), halfBlue);

    // Scaled down: the top quarter stays the top quarter.
    Bitmap small;
    // 128 by 96 becomes 32 by 24. The colour edge at row 24 lands at 24 / 4 = 6, between two small
    // rows, so each small row stands for source rows of a single colour.
    ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, 0, W, H, W / 4, H / 4, small));
    ASSERT_EQ(small.Width(), W / 4);
    ASSERT_EQ(small.Height(), H / 4);
    for (i32 y = 0; y < H / 4; ++y)
        EXPECT_EQ(small.Row(y)[3], y < H / 16 ? kRed : kBlue) << "row " << y;
    // Scaled up: a plain read and a resample.
    Bitmap large;
    // The y of the read area counts from the bottom, as in GL: H - 8 picks the topmost eight rows,
    // which are red. The 4 by 8 area is doubled to 8 by 16.
    ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, H - 8, 4, 8, 8, 16, large));
    EXPECT_EQ(large.Width(), 8);
    EXPECT_EQ(large.Row(0)[0], kRed);
}

TEST_F(GLDeviceTest, OffscreenTargetUsesOnePackedDepthStencilBuffer) {
    FrameBuffer* target = m_device->CreateOffscreenTarget(64, 32, true);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->IsComplete());
    RenderBuffer* depth = target->GetRenderBufferAttachment(FrameBuffer::kPointDepth);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->GetFormat(), RenderBuffer::kFormatDepthStencil);
    EXPECT_TRUE(m_device->IsOffscreenTargetSize(64, 32));
    EXPECT_FALSE(m_device->IsOffscreenTargetSize(64, 33));
    EXPECT_FALSE(m_device->IsOffscreenTargetSize(-1, 32));
    GLint stencilBits = 0;
    // This query answers for the frame buffer bound at the moment, so it relies on creation
    // leaving the target bound.
    GL::glGetFramebufferAttachmentParameteriv(GLConst::kFramebuffer, GLConst::kStencilAttachment,
                                              0x8217 /* stencil size */, &stencilBits);
    EXPECT_EQ(stencilBits, 8);

    // The null frame buffer now means the target.
    m_device->BindFrameBuffer(nullptr);
    m_device->SetViewport(Rect{0, 0, 64, 32});
    ClearTo(m_device, 1, 0, 0);
    GLint bound = 0;
    GL::glGetIntegerv(0x8CA6 /* draw frame buffer binding */, &bound);
    EXPECT_EQ(GLuint(bound), target->GetName());
    Bitmap out;
    ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, 0, 64, 32, out));
    EXPECT_EQ(out.Row(31)[63], kRed);
    EXPECT_EQ(GL::glGetError(), GLConst::kNoError);
}

// Takes the place of glCheckFramebufferStatus and reports failure whatever is asked, so creation
// has to give up with GL objects already made.
GLenum IncompleteStatus(GLenum) { return 0x8CDD; /* unsupported */ }

TEST_F(GLDeviceTest, OffscreenTargetIsNullWhenTheFrameBufferIsIncomplete) {
    ScriptedLookup lookup;
    lookup.ProvideFunction("glCheckFramebufferStatus", &IncompleteStatus);
    {
        // The scope has a block of its own so that it ends before the normal entry points are
        // bound again; the fake status would otherwise reach later targets.
        LookupScope scope(&lookup);
        ASSERT_TRUE(OpenGLWrapper::GetProcs());
        // An unchanged registry count shows that the frame buffer and its attachments were
        // released on the failure path.
        i32 before = m_device->GetRegistry()->GetCount();
        EXPECT_EQ(m_device->CreateOffscreenTarget(64, 32, true), nullptr);
        EXPECT_EQ(m_device->GetRegistry()->GetCount(), before) << "nothing of it is left";
        EXPECT_FALSE(m_device->IsOffscreenTargetSize(64, 32));
    }
    EXPECT_TRUE(OpenGLWrapper::GetProcs());
    EXPECT_EQ(m_device->CreateOffscreenTarget(-1, 32, false), nullptr);
}

TEST_F(GLDeviceTest, DestroyedResourcesLeaveNoBindingBehind) {
    RefPtr<Program> program = m_device->CreateProgram();
    RefPtr<Texture> texture = m_device->CreateTexture(Texture::kType2D, 4, 4, Texture::kFormatRgba, 1);
    RefPtr<FrameBuffer> frameBuffer = m_device->CreateFrameBuffer();
    m_device->UseProgram(program.Get());
    // One texture sits on two units, so destroying it must clear every unit that holds it, not
    // just the first one found.
    m_device->BindTexture(0, 3, texture.Get());
    m_device->BindTexture(0, 14, texture.Get());
    m_device->BindFrameBuffer(frameBuffer.Get());
    // These drop the last references, as a binding does not keep a resource alive. A slot left
    // filled would point at freed memory, and a new object at the same address could pass for
    // already bound.
    program.Reset();
    texture.Reset();
    frameBuffer.Reset();
    EXPECT_EQ(m_device->GetProgram(), nullptr);
    EXPECT_EQ(m_device->GetTexture(3), nullptr);
    EXPECT_EQ(m_device->GetTexture(14), nullptr);
    EXPECT_EQ(m_device->GetFrameBuffer(), nullptr);
    EXPECT_EQ(m_device->GetTextureUnitMask(), 0u);
}

TEST_F(GLDeviceTest, UnbindTexturesReachesAllSixteenUnits) {
    RefPtr<Texture> texture = m_device->CreateTexture(Texture::kType2D, 4, 4, Texture::kFormatRgba, 1);
    for (u32 unit = 0; unit < 16; ++unit)
        ASSERT_TRUE(m_device->BindTexture(0, unit, texture.Get()));
    EXPECT_EQ(m_device->GetTextureUnitMask(), 0xFFFFu);
    EXPECT_TRUE(m_device->UnbindTextures(0x8010u));
    // Bits stand for units: 0x8010 has bits 15 and 4, so 0xFFFF becomes 0x7FEF.
    EXPECT_EQ(m_device->GetTextureUnitMask(), 0x7FEFu);
    EXPECT_TRUE(m_device->UnbindTextures(~0u));
    EXPECT_EQ(m_device->GetTextureUnitMask(), 0u);
    for (u32 unit = 0; unit < 16; ++unit) {
        EXPECT_EQ(m_device->GetTexture(unit), nullptr) << unit;
        // Selects the unit behind the device's back, because the binding query answers for the
        // active unit alone. The device's idea of the active unit is then out of date, which is
        // why its cache is reset at the end.
        GL::glActiveTexture(GLConst::kTexture0 + unit);
        GLint name = -1;
        GL::glGetIntegerv(GLConst::kTextureBinding2D, &name);
        EXPECT_EQ(name, 0) << "unit " << unit;
    }
    m_device->ResetStateCache();
}

TEST_F(GLDeviceTest, DeviceAnswersItsQueries) {
    EXPECT_FALSE(m_device->GetString(1).IsEmpty());
    EXPECT_TRUE(m_device->GetString(4).IsEmpty());
    EXPECT_FALSE(m_device->Reserved());
    const f32* m = m_device->GetCoordinateSystemMatrix();
    EXPECT_EQ(m[2], 1.0f);
    EXPECT_EQ(m[4], -1.0f);
    EXPECT_EQ(m[9], 1.0f);
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_TRUE(m_device->HasS3TC());
    EXPECT_TRUE(m_device->HasRGTC());
    m_device->IncrementUseCount();
    m_device->IncrementUseCount();
    m_device->DecrementUseCount();
    EXPECT_EQ(m_device->GetUseCount(), 1u);
    EXPECT_EQ(m_device->RefillBufferNames(), 10u);
    EXPECT_TRUE(m_device->SetMultisample(false));
    EXPECT_GE(m_device->GetMaxAnisotropy(), 1.0f);
}

// Pixels of the target that are `colour`.
i32 PixelsOfColour(const Bitmap& b, u32 colour) {
    i32 n = 0;
    for (i32 y = 0; y < b.Height(); ++y) {
        for (i32 x = 0; x < b.Width(); ++x)
            n += b.Row(y)[x] == colour ? 1 : 0;
    }
    return n;
}

class DrawNothingTest : public GuiBufferTest {};

// After a frame (a green rectangle under a red one, both over the whole target), the empty
// draw reaches the driver as one triangle of the first vertices (the green ones) and
// changes no pixel; the scissor set before it, a rectangle or none, holds the clear after
// it. With no vertex buffer bound it draws nothing.
TEST_F(DrawNothingTest, AnEmptyDrawReachesTheDriverChangesNoPixelAndKeepsTheScissor) {
    const u32 kRedPixel = Pixel(255, 0, 0, 255);
    const u32 kBluePixel = Pixel(0, 0, 255, 255);
    for (const Rect& scissor : {Rect{0, 0, 0, 0}, Rect{20, 10, 50, 40}}) {
        SCOPED_TRACE(scissor.w);
        BeginFrame();
        const u32 green = VertexColour(0, 255, 0, 255), red = VertexColour(255, 0, 0, 255);
        const Geom::Vec2 uv(0, 0);
        // Green goes in first, so the buffer's first vertices are green. If the empty draw covered
        // any area, green would show up among the red pixels.
        ASSERT_TRUE(m_buffer->FillRect(Rect{0, 0, W, H}, &green, &uv, &uv));
        ASSERT_TRUE(m_buffer->FillRect(Rect{0, 0, W, H}, &red, &uv, &uv));
        ASSERT_TRUE(m_buffer->Submit(true));
        ASSERT_EQ(PixelsOfColour(ReadBack(), kRedPixel), W * H);
        m_device->SetScissor(scissor);
        // Dropping the frame's own counts leaves just the empty draw in the statistics below.
        m_device->ResetStats();
        EXPECT_TRUE(m_device->DrawNothing());
        RenderStats stats;
        m_device->GetStats(stats);
        EXPECT_EQ(stats.drawCalls, 1u);
        EXPECT_EQ(stats.triangles, 1u);
        EXPECT_EQ(PixelsOfColour(ReadBack(), kRedPixel), W * H);
        const f32 blue[4] = {0, 0, 1, 1};
        m_device->SetClearColor(blue);
        m_device->Clear(1);
        // With the scissor, the blue clear must change 50 * 40 = 2000 pixels and no more; with
        // none, the whole target. Had the empty draw lost or added a scissor, this count would be
        // off.
        EXPECT_EQ(PixelsOfColour(ReadBack(), kBluePixel), scissor.w > 0 ? scissor.w * scissor.h : W * H);
        ClearTarget();
    }
    m_device->BindVertexBuffer(nullptr);
    // The draw takes its triangle from the bound vertex buffer; with none bound there are no
    // vertices to use, so it returns false.
    EXPECT_FALSE(m_device->DrawNothing());
}

}  // namespace
