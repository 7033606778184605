/*
 * Runs the GL device's programs, shaders, buffers, draws and frame buffer attachments against a
 * real context and checks them through return values, the resource registry, captured log lines,
 * draw statistics and pixels read back. The fixture tests share nothing but the two shader texts
 * at the top; each makes its own objects on m_device. Several calls act on whatever is bound at
 * that moment, so the order of create, bind and update matters. The last test builds its own
 * core-profile context and device instead, and has to put the loader version and the window's
 * context back afterwards.
 */
#include "Render/GL/Shader.h"
#include "tests/Render/GL/GLTestContext.h"

namespace {

// The attribute names are the link to the vertex buffer: the draw test's VertexFormat entries must
// be spelled the same as "position" and "color".
const char* kVertex =
    "attribute vec2 position;\n"
    "attribute vec4 color;\n"
    "varying vec4 v_color;\n"
    "void main() { v_color = color; gl_Position = vec4(position, 0.0, 1.0); }\n";
// Reading tint[3], the highest element, keeps the linker from trimming the array below four
// entries. Both uniforms feed the output, so both stay active and have locations.
const char* kFragment =
    "varying vec4 v_color;\n"
    "uniform vec4 tint[4];\n"
    "uniform float scale;\n"
    "void main() { gl_FragColor = v_color * scale + tint[3]; }\n";

// Counts the resources that leave the device's registry.
struct RemovalCounter {
    i32 count = 0;
    // Kind names in order of removal. Only the pointers are kept and they are read after the
    // resources are gone, so the names must outlive the objects they describe.
    Array<const char*> kinds;
    void OnRemoved(RenderResource* r) {
        ++count;
        kinds.PushBack(r->GetKindName());
    }
};

TEST_F(GLDeviceTest, ProgramsLinkAndAnswerLocationsByBareName) {
    RefPtr<Program> program = m_device->CreateProgram();
    ASSERT_TRUE(Program::BuildFromSource(program.Get(), m_device, kVertex, kFragment));
    EXPECT_GE(program->GetAttributeLocation("position"), 0);
    EXPECT_GE(program->GetAttributeLocation("color"), 0);
    // A name the shader does not declare answers -1, not an error.
    EXPECT_EQ(program->GetAttributeLocation("normal"), -1);
    EXPECT_GE(program->GetUniformLocation("tint"), 0);
    // GL itself would accept "tint[0]" for the first element. The program answers by the bare
    // array name only, so callers must drop the subscript.
    EXPECT_EQ(program->GetUniformLocation("tint[0]"), -1);
    EXPECT_GE(program->GetUniformLocation("scale"), 0);
    ASSERT_NE(program->GetVertexShader(), nullptr);
    EXPECT_STREQ(program->GetVertexShader()->GetKindName(), "vertex shader");
    EXPECT_STREQ(program->GetFragmentShader()->GetKindName(), "fragment shader");
    EXPECT_EQ(program->GetVertexShader()->GetParent(), program.Get());

    // Destroying it takes the two shaders it owns along, shaders first.
    RemovalCounter removed;
    ResourceRegistry::Listener listener(&removed, &RemovalCounter::OnRemoved);
    m_device->GetRegistry()->AddListener(listener);
    // Counted while the program and its two shaders are still registered, hence the expected drop
    // of 3 once the last reference goes.
    i32 before = m_device->GetRegistry()->GetCount();
    program.Reset();
    EXPECT_EQ(m_device->GetRegistry()->GetCount(), before - 3);
    // Fatal on a mismatch, because kinds[2] below would otherwise index past the names collected.
    ASSERT_EQ(removed.count, 3);
    EXPECT_STREQ(removed.kinds[2], "program");
    // The listener points at the local counter, so it has to leave the registry before the counter
    // goes out of scope.
    m_device->GetRegistry()->RemoveListener(listener);
}

TEST_F(GLDeviceTest, CompileAndLinkErrorsAreLoggedAndCleanedUp) {
    RefPtr<Program> program = m_device->CreateProgram();
    // Taken after the program is created, so the program is part of the count and only shaders
    // left over from the two failed builds could raise it.
    i32 before = m_device->GetRegistry()->GetCount();
    {
        LogCapture log;
        // The vertex text fails to compile, and the build as a whole must log just this one error.
        EXPECT_FALSE(Program::BuildFromSource(program.Get(), m_device, "void main() { syntax error }", kFragment));
        EXPECT_EQ(log.Count("shader compile error: "), 1);
        EXPECT_EQ(log.CountLevel(Log::kLevelError), 1);
    }
    {
        // Compiles, but the fragment stage reads a varying the vertex stage does not write.
        LogCapture log;
        EXPECT_FALSE(Program::BuildFromSource(program.Get(), m_device, "void main() { gl_Position = vec4(0.0); }",
                                              "varying vec4 missing;\nvoid main() { gl_FragColor = missing; }"));
        EXPECT_EQ(log.Count("program link error:"), 1);
        // The link failure writes two error lines, of which one carries the "program link error:"
        // text checked above.
        EXPECT_EQ(log.CountLevel(Log::kLevelError), 2);
    }
    EXPECT_EQ(m_device->GetRegistry()->GetCount(), before) << "the shaders made on the way are gone";
    EXPECT_EQ(program->GetVertexShader(), nullptr);
}

TEST_F(GLDeviceTest, ShadersMoveBetweenProgramsAndDetachWhenTheyDie) {
    RefPtr<Program> a = m_device->CreateProgram();
    RefPtr<Program> b = m_device->CreateProgram();
    // Kind 0 is a vertex shader and kind 1 a fragment shader. Unlike BuildFromSource, this leaves
    // the test holding the references.
    RefPtr<Shader> first = m_device->CreateShader(0);
    RefPtr<Shader> second = m_device->CreateShader(0);
    RefPtr<Shader> fragment = m_device->CreateShader(1);
    ASSERT_TRUE(a->AttachShader(first.Get()));
    ASSERT_TRUE(a->AttachShader(fragment.Get()));
    ASSERT_TRUE(b->AttachShader(fragment.Get()));
    // Attaching the same shader twice succeeds but must not list the program twice, so the count
    // stays 1.
    EXPECT_TRUE(a->AttachShader(first.Get()));
    EXPECT_EQ(first->GetPrograms().Count(), 1);

    // A second vertex shader replaces the first in GL and in the first one's list.
    ASSERT_TRUE(a->AttachShader(second.Get()));
    EXPECT_EQ(a->GetVertexShader(), second.Get());
    EXPECT_EQ(first->GetPrograms().Count(), 0);
    GLuint attached[4];
    GLsizei count = 0;
    GL::glGetAttachedShaders(a->GetName(), 4, &count, attached);
    // The second vertex shader and the fragment shader. A count of 3 would mean the replaced
    // shader was still attached in GL.
    EXPECT_EQ(count, 2);
    // The replacement already detached it, so there is nothing left to detach and the call answers
    // false.
    EXPECT_FALSE(a->DetachShader(first.Get()));

    EXPECT_EQ(fragment->GetPrograms().Count(), 2);
    // Drops the last reference. Programs do not keep a shader alive when it is attached this way,
    // so the dying shader has to clear itself from both programs and from GL. Program b had no
    // other shader and ends with 0 attached.
    fragment.Reset();
    EXPECT_EQ(a->GetFragmentShader(), nullptr);
    EXPECT_EQ(b->GetFragmentShader(), nullptr);
    GL::glGetAttachedShaders(b->GetName(), 4, &count, attached);
    EXPECT_EQ(count, 0);
}

TEST_F(GLDeviceTest, BuffersRefuseUpdatesOutsideTheirCapacity) {
    VertexFormat format(12);
    // Creation leaves the buffer bound. The updates below depend on that, since no bind call comes
    // between.
    RefPtr<VertexBuffer> vertices = m_device->CreateVertexBuffer(8, 1, format);
    ASSERT_TRUE(vertices);
    EXPECT_EQ(vertices->GetSizeInBytes(), 96u);
    const u8 data[96] = {};  // the whole buffer of 8 vertices of 12 bytes
    // With 8 vertices, 7 + 1 just fits, 7 + 2 = 9 runs over and 8 is already past the last vertex.
    // Negative starts and empty or negative counts are refused too.
    const struct {
        i32 first;
        i32 count;
        bool accepted;
    } cases[] = {{7, 2, false}, {7, 1, true}, {0, 8, true}, {-1, 1, false}, {8, 1, false}, {0, 0, false}, {3, -2, false}};
    m_device->ResetStats();
    for (const auto& c : cases)
        EXPECT_EQ(m_device->SetVertexBufferData(data, c.first, c.count), c.accepted) << c.first << "+" << c.count;
    RenderStats stats;
    m_device->GetStats(stats);
    // Only the two accepted updates count: 1 vertex of 12 bytes and 8 vertices of 12 bytes, 108 in
    // all.
    EXPECT_EQ(stats.bytesSent, u64(12 + 96));

    RefPtr<IndexBuffer> indices = m_device->CreateIndexBuffer(10, 0, 0);
    ASSERT_TRUE(indices);
    EXPECT_TRUE(m_device->ResizeIndexBuffer(1000));
    // Index type 0 takes two bytes an index, so 1000 indices need 2000 bytes.
    EXPECT_EQ(indices->GetSizeInBytes(), 2000u);
    GLint size = 0;
    // Asks GL for the bound buffer's size as well, so the object's own record and the driver's
    // storage cannot drift apart unnoticed.
    GL::glGetBufferParameteriv(GLConst::kElementArrayBuffer, 0x8764 /* buffer size */, &size);
    EXPECT_EQ(size, 2000);
    // Index 999 is the last one after the resize; the original capacity of 10 would have refused
    // it.
    EXPECT_TRUE(m_device->SetIndexBufferData(data, 999, 1));
    EXPECT_FALSE(m_device->ResizeIndexBuffer(0));
    EXPECT_TRUE(m_device->OrphanIndexBuffer());
    EXPECT_EQ(m_device->CreateIndexBuffer(10, 0, 2), nullptr) << "index types are 0 and 1";
    // The vertex buffer object still exists here. Updating and orphaning fail because they work on
    // the bound buffer, not on the latest one created.
    m_device->BindVertexBuffer(nullptr);
    EXPECT_FALSE(m_device->SetVertexBufferData(data, 0, 1));
    EXPECT_FALSE(m_device->OrphanVertexBuffer());
}

// Vertex layout of the draw test: two floats fill bytes 0 to 7 and the colour bytes start at 8,
// for a stride of 12. The offsets given to SetFormat must follow any change here.
struct ColorVertex {
    f32 x, y;
    u8 rgba[4];
};

TEST_F(GLDeviceTest, DrawsBindAttributesByNameAndCountPrimitives) {
    RefPtr<Program> program = m_device->CreateProgram();
    ASSERT_TRUE(Program::BuildFromSource(program.Get(), m_device, kVertex, kFragment));
    VertexFormat format(sizeof(ColorVertex));
    format.FindOrAdd("position").SetFormat(VertexAttribute::kTypeFloat, 2, 0);
    format.FindOrAdd("color").SetFormat(VertexAttribute::kTypeUnsignedByteNormalized, 4, 8);
    // Left half green, right half a strip of two colours.
    const ColorVertex vertices[] = {
        {-1, -1, {0, 255, 0, 255}}, {0, -1, {0, 255, 0, 255}}, {-1, 1, {0, 255, 0, 255}}, {0, 1, {0, 255, 0, 255}},
        {0, -1, {255, 0, 0, 255}},  {1, -1, {255, 0, 0, 255}}, {0, 1, {255, 0, 0, 255}},  {1, 1, {255, 0, 0, 255}},
    };
    RefPtr<VertexBuffer> buffer = m_device->CreateVertexBuffer(8, 0, format);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(m_device->SetVertexBufferData(vertices, 0, 8));
    m_device->SetViewport(Rect{0, 0, GLWindow::kWidth, GLWindow::kHeight});
    f32 black[4] = {0, 0, 0, 1};
    m_device->SetClearColor(black);
    m_device->Clear(1);
    m_device->UseProgram(program.Get());
    m_device->SetUniformFloat(program->GetUniformLocation("scale"), 1.0f);
    f32 tint[16] = {};
    // Element 3, component 2 (blue) lies at 3 * 4 + 2 = 14.
    tint[14] = 1.0f;  // tint[3] adds blue
    m_device->SetUniformVec4Array(program->GetUniformLocation("tint"), 4, tint);
    m_device->ResetStats();
    EXPECT_TRUE(m_device->DrawArrays(4, 0, 4));
    EXPECT_TRUE(m_device->DrawArrays(4, 4, 4));
    // Two vertices make no triangle in a strip. The draw is still accepted and counted as a call,
    // and must add 0 triangles, not a negative number.
    EXPECT_TRUE(m_device->DrawArrays(4, 0, 2));
    EXPECT_FALSE(m_device->DrawArrays(4, 6, 3)) << "past the buffer's end";
    RenderStats stats;
    m_device->GetStats(stats);
    // Three accepted draws and the refused one: a draw past the end still counts as a call but
    // adds no triangles.
    EXPECT_EQ(stats.drawCalls, 4u);
    EXPECT_EQ(stats.triangles, 4u) << "two strips of 4 vertices, none of 2";
    Bitmap out;
    ASSERT_TRUE(m_device->ReadFrameBufferPixels(0, 0, GLWindow::kWidth, GLWindow::kHeight, out));
    // Pixels read back as 0xAARRGGBB. Green vertices plus the blue tint give cyan on the left; red
    // plus blue gives magenta on the right.
    EXPECT_EQ(out.Row(10)[10], 0xFF00FFFFu);
    EXPECT_EQ(out.Row(80)[120], 0xFFFF00FFu);
    SavePicture(out, "draw");

    // Indexed: both primitive counts and a triangle list.
    RefPtr<IndexBuffer> indices = m_device->CreateIndexBuffer(6, 0, 1);
    const u32 list[6] = {4, 5, 6, 5, 7, 6};
    ASSERT_TRUE(m_device->SetIndexBufferData(list, 0, 6));
    m_device->ResetStats();
    EXPECT_TRUE(m_device->DrawElements(3, 0, 6));
    EXPECT_TRUE(m_device->DrawElements(1, 0, 5));
    EXPECT_TRUE(m_device->DrawElements(2, 0, 5));
    // Starts at index 3 and draws one triangle in each of 4 instances, so it adds 4 triangles to
    // the count but a single draw call.
    EXPECT_TRUE(m_device->DrawElementsInstanced(3, 3, 3, 4));
    const i32 firsts[2] = {0, 3};
    const i32 counts[2] = {3, 3};
    EXPECT_TRUE(m_device->DrawElementsMulti(3, firsts, counts, 2));
    EXPECT_FALSE(m_device->DrawElements(3, 4, 3)) << "past the index buffer's end";
    m_device->GetStats(stats);
    // In order: 6 / 3 = 2 from the list, 1 * 4 from the instances, and one triangle from each of
    // the two ranges.
    EXPECT_EQ(stats.triangles, 2u + 4u + 2u);
    // Five indices make 5 / 2 = 2 separate lines, with the odd one dropped, and 5 - 1 = 4 lines as
    // a strip.
    EXPECT_EQ(stats.lines, 2u + 4u);
    // Three plain draws, one instanced, two for the ranges of the multi draw and one for the
    // refused draw.
    EXPECT_EQ(stats.drawCalls, 7u);
    EXPECT_EQ(GL::glGetError(), GLConst::kNoError);
}

TEST_F(GLDeviceTest, AttributesTheFormatLacksAreReportedAndTheRestDraws) {
    const char* vertex =
        "attribute vec2 position;\n"
        "attribute vec2 uv;\n"
        "varying vec2 v_uv;\n"
        "void main() { v_uv = uv; gl_Position = vec4(position, 0.0, 1.0); }\n";
    // Passing v_uv.x into green keeps "uv" an active attribute; if it were unused the linker could
    // drop it and there would be nothing to report.
    const char* fragment = "varying vec2 v_uv;\nvoid main() { gl_FragColor = vec4(1.0, v_uv.x, 0.0, 1.0); }\n";
    RefPtr<Program> program = m_device->CreateProgram();
    ASSERT_TRUE(Program::BuildFromSource(program.Get(), m_device, vertex, fragment));
    VertexFormat format(8);
    format.FindOrAdd("position").SetFormat(VertexAttribute::kTypeFloat, 2, 0);
    RefPtr<VertexBuffer> buffer = m_device->CreateVertexBuffer(4, 0, format);
    const f32 quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    ASSERT_TRUE(m_device->SetVertexBufferData(quad, 0, 4));
    m_device->UseProgram(program.Get());
    m_device->SetViewport(Rect{0, 0, GLWindow::kWidth, GLWindow::kHeight});
    // Opened only now, so that just the messages of the two draws are counted. The second draw
    // reuses the attribute bindings and must stay silent.
    LogCapture log;
    EXPECT_TRUE(m_device->DrawArrays(4, 0, 4));
    EXPECT_TRUE(m_device->DrawArrays(4, 0, 4));
    EXPECT_EQ(log.Count("warning: unable to bind vertex attribute: uv"), 1) << "once per rebuild";
    EXPECT_EQ(log.CountLevel(Log::kLevelWarning), 1);
    Bitmap out;
    ASSERT_TRUE(m_device->ReadFrameBufferPixels(60, 40, 1, 1, out));
    // Only alpha and red are compared, because green comes from the attribute that has no data
    // behind it.
    EXPECT_EQ(out.Row(0)[0] & 0xFFFF0000u, 0xFFFF0000u);
}

TEST_F(GLDeviceTest, FrameBufferRecordsFollowTheirRenderBuffers) {
    RefPtr<FrameBuffer> frameBuffer = m_device->CreateFrameBuffer();
    RefPtr<RenderBuffer> depth = m_device->CreateRenderBuffer(RenderBuffer::kFormatDepth, 16, 16);
    RefPtr<RenderBuffer> stencil = m_device->CreateRenderBuffer(RenderBuffer::kFormatStencil, 16, 16);
    RefPtr<RenderBuffer> color = m_device->CreateRenderBuffer(2, 16, 16);
    RefPtr<RenderBuffer> wide = m_device->CreateRenderBuffer(9, 16, 16);
    ASSERT_TRUE(frameBuffer && depth && stencil && color && wide);
    // Colour format 2 takes three bytes a pixel, 768 bytes here.
    EXPECT_EQ(color->GetSizeInBytes(), 16u * 16u * 3u);
    EXPECT_FALSE(m_device->AttachRenderBuffer(color.Get())) << "no frame buffer bound";
    m_device->BindFrameBuffer(frameBuffer.Get());
    EXPECT_TRUE(m_device->AttachRenderBuffer(depth.Get()));
    EXPECT_TRUE(m_device->AttachRenderBuffer(stencil.Get()));
    // No attachment point is passed: the buffer's format picks it, and format 2 lands on colour
    // point 2.
    EXPECT_TRUE(m_device->AttachRenderBuffer(color.Get()));
    EXPECT_FALSE(m_device->AttachRenderBuffer(wide.Get())) << "format 9 names no attachment point";
    EXPECT_EQ(frameBuffer->GetRenderBufferAttachment(FrameBuffer::kPointDepth), depth.Get());
    EXPECT_EQ(frameBuffer->GetRenderBufferAttachment(FrameBuffer::kPointStencil), stencil.Get());
    EXPECT_EQ(frameBuffer->GetRenderBufferAttachment(2), color.Get());
    // One bit for each colour point in use, here 1 << 2 = 4. Depth and stencil do not show in the
    // mask.
    EXPECT_EQ(frameBuffer->GetColorMask(), 4u);
    EXPECT_EQ(frameBuffer->GetTextureAttachment(2), nullptr);

    // An attachment stays alive while it is attached.
    RenderBuffer* colorPointer = color.Get();
    color.Reset();
    EXPECT_EQ(frameBuffer->GetRenderBufferAttachment(2), colorPointer);
    EXPECT_TRUE(m_device->DetachAttachment(2));
    EXPECT_EQ(frameBuffer->GetColorMask(), 0u);
    EXPECT_TRUE(m_device->DetachAttachment(2)) << "an empty point";
    // Starts at -1 so that a query that writes nothing cannot pass for GL's 0, which means nothing
    // is attached.
    GLint type = -1;
    GL::glGetFramebufferAttachmentParameteriv(GLConst::kFramebuffer, GLConst::kColorAttachment0 + 2,
                                              0x8CD0 /* object type */, &type);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(GL::glGetError(), GLConst::kNoError);
}

}  // namespace

namespace {

// Lines 1-2 common, 3 "#vertex", 6 "#fragment"; line 8 holds an error.
const char* kCombined =
    "*gen:// both stages\n"
    "varying vec2 v_uv;\n"
    "#vertex\n"
    "attribute vec2 position;\n"
    "void main() { v_uv = position; gl_Position = vec4(position, 0.0, 1.0); }\n"
    "#fragment\n"
    "void main() {\n"
    "  gl_FragColor = vec4(v_uv, undeclared, 1.0);\n"
    "}\n";

TEST_F(GLDeviceTest, ShaderFilesBuildBothStagesAndReportTheirOwnLineNumbers) {
    RefPtr<Program> program = m_device->CreateProgram();
    LogCapture log;
    // The "*gen:" prefix makes the loader take the rest of the string as the shader text instead
    // of as a path.
    EXPECT_FALSE(Program::LoadFromFile(program.Get(), m_device, kCombined));
    ASSERT_EQ(log.Count("shader compile error: "), 1);
    // The number counts lines of the whole text. Counted from the "#fragment" marker alone, the
    // faulty line would be the second.
    EXPECT_EQ(log.Count(":8("), 1) << log.Lines()[0].CStr();

    String fixed(kCombined);
    fixed.Replace("undeclared", "0.5");
    // Loads into the program that has just failed, so a failed load must leave it fit for another
    // try.
    EXPECT_TRUE(Program::LoadFromFile(program.Get(), m_device, fixed.CStr()));
    EXPECT_GE(program->GetAttributeLocation("position"), 0);
    EXPECT_FALSE(Program::LoadFromFile(program.Get(), m_device, "no/such/shader.txt"));

    RefPtr<Program> pair = m_device->CreateProgram();
    EXPECT_TRUE(Program::LoadFromFiles(pair.Get(), m_device,
                                       "*gen:attribute vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n",
                                       "*gen:void main() { gl_FragColor = vec4(1.0); }\n"));
    // The vertex text is fine here; one unreadable stage is enough to fail the pair.
    EXPECT_FALSE(Program::LoadFromFiles(pair.Get(), m_device, "*gen:void main() {}", "no/such/fragment.txt"));
}

}  // namespace

namespace {

// A core-profile 3.2 context on the window's display, as the application makes one when
// the version asks for it; the device then keeps a vertex-array object bound.
TEST(CoreContextTest, ConvertedShadersDrawOnACoreContext) {
    GLWindow window;
    ASSERT_TRUE(window.Open()) << window.GetError();
    ASSERT_NE(GLX::glXCreateContextAttribsARB, nullptr);
    ASSERT_NE(GLX::glXChooseFBConfig, nullptr);
    Display* display = window.GetDisplay();
    const int configAttributes[] = {GLXConst::kRedSize, 8, GLXConst::kGreenSize, 8, GLXConst::kBlueSize, 8, 0};
    int count = 0;
    GLXFBConfig* configs = GLX::glXChooseFBConfig(display, DefaultScreen(display), configAttributes, &count);
    ASSERT_TRUE(configs && count > 0);
    // A forward-compatible core context no longer takes "attribute", "varying" or gl_FragColor, so
    // the shaders below have to be converted before they compile.
    const int contextAttributes[] = {GLXConst::kContextMajorVersion, 3,
                                     GLXConst::kContextMinorVersion, 2,
                                     GLXConst::kContextFlags,        GLXConst::kContextForwardCompatibleBit,
                                     GLXConst::kContextProfileMask,  GLXConst::kContextCoreProfileBit,
                                     0};
    GLXContext context = GLX::glXCreateContextAttribsARB(display, configs[0], nullptr, True, contextAttributes);
    // Frees the returned array, so it has to wait until configs[0] has been used, and it precedes
    // the assertion so a failed creation does not leak it.
    XFree(configs);
    ASSERT_NE(context, nullptr);
    // An offscreen target gives the core context something to draw into without a window.
    Window root = RootWindow(display, DefaultScreen(display));
    // The root window's visual may not match the chosen config. The fallback binds no drawable at
    // all, which GL allows from 3.0 on.
    ASSERT_TRUE(GLX::glXMakeCurrent(display, root, context) || GLX::glXMakeCurrent(display, 0, context));
    // The entry points are loaded again with this context current, before the device that uses
    // them is built.
    OpenGLWrapper::SetVersion(3, 2);
    ASSERT_TRUE(OpenGLWrapper::GetProcs());
    {
        // The enclosing block ends the device, and the objects made from it, while the core
        // context is still current, so their GL names are deleted in the right context.
        RenderDeviceGLES20 device;
        ASSERT_NE(device.CreateOffscreenTarget(16, 16, false), nullptr);
        device.BindFrameBuffer(nullptr);
        device.SetViewport(Rect{0, 0, 16, 16});
        String vertex("attribute vec2 position;\nvarying vec2 v_uv;\n"
                      "void main() { v_uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n");
        // Multiplying by 0.0 still reads the varying but keeps the colour constant, so the
        // expected pixel is plain opaque red, 0xFFFF0000. The word in the comment gives the
        // converter something it must cope with.
        String fragment("varying vec2 v_uv; // varying stays in comments\n"
                        "void main() { gl_FragColor = vec4(1.0, v_uv.x * 0.0, 0.0, 1.0); }\n");
        // Both conversions rewrite the strings in place, so they must come before CStr() is passed
        // to the build.
        OpenGLWrapper::ConvertVertexShaderSource(vertex);
        OpenGLWrapper::ConvertFragmentShaderSource(fragment);
        RefPtr<Program> program = device.CreateProgram();
        ASSERT_TRUE(Program::BuildFromSource(program.Get(), &device, vertex.CStr(), fragment.CStr()));
        VertexFormat format(8);
        format.FindOrAdd("position").SetFormat(VertexAttribute::kTypeFloat, 2, 0);
        RefPtr<VertexBuffer> quad = device.CreateVertexBuffer(4, 0, format);
        const f32 corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        ASSERT_TRUE(device.SetVertexBufferData(corners, 0, 4));
        device.UseProgram(program.Get());
        EXPECT_TRUE(device.DrawArrays(4, 0, 4));
        Bitmap out;
        ASSERT_TRUE(device.ReadFrameBufferPixels(0, 0, 16, 16, out));
        EXPECT_EQ(out.Row(8)[8], 0xFFFF0000u);
        EXPECT_EQ(GL::glGetError(), GLConst::kNoError);
    }
    // Puts back the version for tests that run later. The window's context is made current before
    // the core one is destroyed, since GLX puts off destroying a context that is still current.
    OpenGLWrapper::SetVersion(2, 1);
    ASSERT_TRUE(window.MakeCurrent());
    GLX::glXDestroyContext(display, context);
}

}  // namespace
