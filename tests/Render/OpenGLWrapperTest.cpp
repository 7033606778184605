/*
 * Checks the GL wrapper's process-wide state and its rewriting of shader text. The start-up tests
 * read the trace that the static initialisers left behind, so they depend on what is linked into
 * the program and not on earlier tests. The context version is shared state as well: it decides
 * whether the shader converters change anything, so tests that need another version set it through
 * a scope object which puts 2.1 back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/ConfigVar.h"
#include "Core/StaticInit.h"
#include "Image/AtlasBase.h"
#include "Image/Image.h"
#include "Render/GL/OpenGLWrapper.h"
#include "Render/GL/RenderDeviceGLES20.h"

namespace {

// The image module's start-up, its atlas packer and the GL device are linked into this
// program as into the editor, so that every slot of the renderer and the modules below it
// shows in the start-up trace.
[[maybe_unused]] void (*volatile g_useImage)() = &Image::Init;
// The initialisation of a volatile pointer has to be kept, so the reference to the function stays
// and the linker must bring in its definition.
[[maybe_unused]] bool (AtlasBase::*volatile g_useAtlas)(i32, i32) = &AtlasBase::Init;
// Nothing here calls the lambda, so no device is made; its body still refers to the constructor
// and destructor, which is enough to link them.
[[maybe_unused]] void (*volatile g_useDevice)() = [] { delete new RenderDeviceGLES20(); };

TEST(OpenGLWrapperTest, StaticInitialisersOfTheRendererAndBelowRanInSlotOrder) {
    u8 trace[64];
    i32 n = StaticInit::Trace(trace, 64);
    // The whole sequence of 17 slots is compared, so a missing, additional or swapped initialiser
    // fails the test. Linking in a module with its own slot means adding that slot here at its
    // place in the run order.
    std::vector<u32> slots(trace, trace + n);
    const std::vector<u32> expected = {
        StaticInit::kHalfColour,     StaticInit::kGlLoader,      StaticInit::kRenderAssume,
        StaticInit::kRenderFlush,    StaticInit::kRenderString,  StaticInit::kAtlasNodePool,
        StaticInit::kSineTable,      StaticInit::kVfsFilePool,   StaticInit::kLogFileDelegate,
        StaticInit::kInflateStreamPool, StaticInit::kThreading,  StaticInit::kJobPool,
        StaticInit::kBufferedStreamPool, StaticInit::kHeap,      StaticInit::kParallelForPool,
        StaticInit::kFilePool,       StaticInit::kProfiler};
    EXPECT_EQ(slots, expected);
}

TEST(OpenGLWrapperTest, StaticsAreZeroedAndMadeFirstInTheirSlot) {
    OpenGLWrapper::Statics& s = OpenGLWrapper::GetStatics();
    // The OR of the four words is 0 only if each of them is 0.
    EXPECT_EQ(s.first.words[0] | s.first.words[1] | s.second.words[0] | s.second.words[1], 0u);
    EXPECT_TRUE(s.libraryName.IsEmpty());
    EXPECT_EQ(s.lock.word, 0u);
    u8 trace[64];
    i32 n = StaticInit::Trace(trace, 64);
    // Stops the test before it reads trace[1], which would be uninitialised with fewer than two
    // entries.
    ASSERT_GT(n, 1);
    EXPECT_EQ(trace[0], StaticInit::kHalfColour);
    EXPECT_EQ(trace[1], StaticInit::kGlLoader) << "no other linked initialiser has an earlier slot";
    // Its variables were the first to join the list, and start-up gave them their defaults.
    ConfigVar* first = ConfigVar::First();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "gl_debug_context");
    ASSERT_NE(first->Next(), nullptr);
    EXPECT_STREQ(first->Next()->GetName(), "gl_debug_context_ignore_notifications");
    // The cast is unchecked; the name compared just above is what tells that this variable is the
    // integer one.
    EXPECT_EQ(static_cast<IntConfigVar*>(first->Next())->GetValue(), 1);
}

}  // namespace

namespace {

// Sets the context version for one test and puts the default (2.1) back.
class VersionScope {
public:
    VersionScope(i32 major, i32 minor) { OpenGLWrapper::SetVersion(major, minor); }
    // Sets a fixed 2.1 and not the version found at construction, so scopes must not be nested:
    // the end of an inner one would also undo the outer one's version.
    ~VersionScope() { OpenGLWrapper::SetVersion(2, 1); }
};

TEST(OpenGLWrapperTest, VersionThreeTwoAndLaterCountsAsNewContext) {
    const struct {
        i32 major, minor;
        bool gl32;
    } cases[] = {{2, 1, false}, {3, 0, false}, {3, 1, false}, {3, 2, true}, {3, 3, true}, {4, 0, true}, {4, 6, true}};
    for (const auto& c : cases) {
        VersionScope version(c.major, c.minor);
        // 4.0 guards against comparing the parts separately: major >= 3 && minor >= 2 would turn
        // it down, though it is later than 3.2.
        EXPECT_EQ(OpenGLWrapper::IsGL32(), c.gl32) << c.major << "." << c.minor;
        i32 major = 0, minor = 0;
        OpenGLWrapper::GetVersion(&major, &minor);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

// Sets no version and relies on the 2.1 that is in force outside a VersionScope; there the
// converters add no version line and replace no words.
TEST(OpenGLWrapperTest, ShaderTextStaysAsItIsForOlderContexts) {
    String vertex("attribute vec2 p;\nvarying vec2 uv;\n");
    String fragment("varying vec2 uv;\nvoid main() { gl_FragColor = texture2D(t, uv); }\n");
    EXPECT_STREQ(OpenGLWrapper::ConvertVertexShaderSource(vertex).CStr(), "attribute vec2 p;\nvarying vec2 uv;\n");
    EXPECT_STREQ(OpenGLWrapper::ConvertFragmentShaderSource(fragment).CStr(),
                 "varying vec2 uv;\nvoid main() { gl_FragColor = texture2D(t, uv); }\n");
}

TEST(OpenGLWrapperTest, ShaderTextForNewContextsRewritesWholeWordsOutsideComments) {
    VersionScope version(3, 2);
    const struct {
        const char* name;
        bool fragment;
        const char* text;
        const char* expected;
    } cases[] = {
        {"vertex inputs and outputs", false, "attribute vec4 a;\nvarying vec2 v;\n",
         "#version 140\nin vec4 a;\nout vec2 v;\n"},
        {"fragment inputs, sampling and output", true,
         "varying vec2 uv;\nuniform sampler2D t;\nvoid main() { gl_FragColor = texture2D (t, uv); }\n",
         "#version 140\nout vec4 fragColor;\nin vec2 uv;\nuniform sampler2D t;\n"
         "void main() { fragColor = texture (t, uv); }\n"},
        {"longer names keep their letters", true,
         "varying vec4 varyingColor;\nvoid main() { gl_FragColor = varyingColor; }\n",
         "#version 140\nout vec4 fragColor;\nin vec4 varyingColor;\nvoid main() { fragColor = varyingColor; }\n"},
        {"comments are left alone", false, "// varying values\n/* attribute\n varying */ varying float f;\n",
         "#version 140\n// varying values\n/* attribute\n varying */ out float f;\n"},
        {"only calls of texture2D are renamed", true, "#define texture2D_lod 1\nfloat texture2Dx;\n",
         "#version 140\nout vec4 fragColor;\n#define texture2D_lod 1\nfloat texture2Dx;\n"},
        {"a text with its own version line is left alone", true,
         "// shared\n  #  version 330 core\nin vec2 uv;\nout vec4 fragColor;\nvarying x;\n",
         "// shared\n  #  version 330 core\nin vec2 uv;\nout vec4 fragColor;\nvarying x;\n"},
        {"a version line inside a comment does not count", false, "/*\n#version 100\n*/ attribute float a;\n",
         "#version 140\n/*\n#version 100\n*/ in float a;\n"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, because the conversion changes its argument.
        String source(c.text);
        // The stage decides what a word becomes: varying turns into out for a vertex shader and
        // into in for a fragment shader, which also gets a fragColor output to replace
        // gl_FragColor.
        String result =
            c.fragment ? OpenGLWrapper::ConvertFragmentShaderSource(source) : OpenGLWrapper::ConvertVertexShaderSource(source);
        EXPECT_STREQ(result.CStr(), c.expected) << c.name;
        EXPECT_STREQ(source.CStr(), c.expected) << c.name << ": converted in place";
    }
}

}  // namespace
