/*
 * Tests the GL loader against the system's real library, with scripted lookups and fake functions
 * standing in where a failure or a certain answer is needed. The tests cover counted start and
 * shutdown, failure at each step of Init, the order in which names are looked up, the extension
 * list and the swap interval. Entry points and loader state are global, so a test that swaps a
 * lookup or a pointer calls GetProcs for it to take effect, and the lookup has to be put back
 * before it goes out of scope.
 */
#include <stdlib.h>
#include <string.h>

#include "Core/DynamicLibrary.h"
#include "tests/Render/GL/GLTestContext.h"

namespace {

// Every entry-point variable of the loader: its name and whether it is bound.
struct Binding {
    const char* name;
    bool bound;
};

// The function lists are macros that apply their argument to each entry, so this expands to one
// PushBack per entry point, and a function added to a list is covered without a change here.
void CollectBindings(Array<Binding>& out) {
    out.Resize(0);
#define TS_TEST_COLLECT(name, result, params) out.PushBack(Binding{#name, GL::name != nullptr});
    TS_GL_ALL_FUNCTIONS(TS_TEST_COLLECT)
#undef TS_TEST_COLLECT
#define TS_TEST_COLLECT(name, result, params) out.PushBack(Binding{#name, GLX::name != nullptr});
    TS_GLX_FUNCTIONS(TS_TEST_COLLECT)
    TS_GLX_SWAP_FUNCTIONS(TS_TEST_COLLECT)
#undef TS_TEST_COLLECT
}

// Expects a loader with no trace of an Init: no pointers, extensions, loaded flag or library name.
// The context text tells which case left something behind.
void ExpectNothingBound(const char* context) {
    Array<Binding> bindings;
    CollectBindings(bindings);
    for (const Binding& b : bindings)
        EXPECT_FALSE(b.bound) << context << ": " << b.name << " is still set";
    EXPECT_STREQ(OpenGLWrapper::GetExtensionString(), "") << context;
    EXPECT_FALSE(OpenGLWrapper::IsLoaded()) << context;
    EXPECT_TRUE(OpenGLWrapper::GetStatics().libraryName.IsEmpty()) << context;
}

// Stand-ins for the system's functions.
XVisualInfo* NoVisual(Display*, int, int*) { return nullptr; }
// A null context is how glXCreateContext reports failure.
GLXContext NoContext(Display*, XVisualInfo*, GLXContext, Bool) { return nullptr; }
Bool RefuseMakeCurrent(Display*, GLXDrawable, GLXContext) { return False; }

// Two Inits need two Shutdowns: the first Shutdown lowers the count and logs nothing, and the
// second one really unloads.
TEST(OpenGLWrapperGLTest, InitBindsEveryEntryPointOnceAndShutdownCounts) {
    LogCapture log;
    ASSERT_TRUE(OpenGLWrapper::Init());
    EXPECT_TRUE(OpenGLWrapper::IsLoaded());
    EXPECT_EQ(log.Count("OpenGLWrapper initialized"), 1);
    EXPECT_EQ(log.Count("GL Extensions: "), 1);
    const String& library = OpenGLWrapper::GetStatics().libraryName;
    // The loader may have settled on either name, depending on what the system has installed.
    EXPECT_TRUE(library == "libGL.so" || library == "libGL.so.1") << library.CStr();

// Checks the required list only, as an optional entry point may be null on a working driver.
#define TS_TEST_BOUND(name, result, params) EXPECT_NE(GL::name, nullptr) << #name;
    TS_GL_REQUIRED_FUNCTIONS(TS_TEST_BOUND)
#undef TS_TEST_BOUND
#define TS_TEST_BOUND(name, result, params) EXPECT_NE(GLX::name, nullptr) << #name;
    TS_GLX_FUNCTIONS(TS_TEST_BOUND)
#undef TS_TEST_BOUND
    EXPECT_TRUE(OpenGLWrapper::HasExtension("GL_ARB_ES2_compatibility"));
    EXPECT_TRUE(OpenGLWrapper::HasExtension("GLX_ARB_create_context")) << "the GLX extensions follow the GL ones";
    // The start of a listed name is not a match: GL_ARB_ES2_compatibility is listed, GL_ARB_ES2 is
    // not.
    EXPECT_FALSE(OpenGLWrapper::HasExtension("GL_ARB_ES2"));

    // Later calls only count.
    EXPECT_TRUE(OpenGLWrapper::Init());
    EXPECT_EQ(log.Count("OpenGLWrapper initialized"), 1);
    OpenGLWrapper::Shutdown();
    EXPECT_EQ(log.Count("shutting down OpenGLWrapper"), 0);
    EXPECT_TRUE(OpenGLWrapper::IsLoaded());
    OpenGLWrapper::Shutdown();
    EXPECT_EQ(log.Count("shutting down OpenGLWrapper"), 1);
    EXPECT_FALSE(OpenGLWrapper::IsLoaded());
    EXPECT_TRUE(OpenGLWrapper::GetStatics().libraryName.IsEmpty());
}

// Whatever fails, Init says so and leaves nothing bound; the next Init can succeed.
TEST(OpenGLWrapperGLTest, InitFailsCleanlyAtEveryStep) {
    // One way to make Init fail: the script sets up the lookup, and message is what the log must
    // then hold exactly once. A null display leaves the environment's DISPLAY in place.
    struct Case {
        const char* name;
        const char* message;
        void (*script)(ScriptedLookup&);
        const char* display;
    };
    // The last case refuses the ARB and EXT forms as well, because the loader would otherwise fall
    // back to them and succeed.
    const Case cases[] = {
        {"no library", "Failed to load opengl library (libGL.so)", [](ScriptedLookup& l) { l.refuseLibrary = true; },
         nullptr},
        {"a required GLX function missing", "Failed to get function for glXMakeCurrent",
         [](ScriptedLookup& l) { l.Refuse("glXMakeCurrent"); }, nullptr},
        {"no display", "Failed to open display", [](ScriptedLookup&) {}, ":4095"},
        {"no visual", "Failed to choose visual",
         [](ScriptedLookup& l) { l.ProvideFunction("glXChooseVisual", &NoVisual); }, nullptr},
        {"no probe context", "Failed to create GL context",
         [](ScriptedLookup& l) { l.ProvideFunction("glXCreateContext", &NoContext); }, nullptr},
        {"probe context not made current", "Failed to activate GL context",
         [](ScriptedLookup& l) { l.ProvideFunction("glXMakeCurrent", &RefuseMakeCurrent); }, nullptr},
        {"a required GL function missing", "Failed to get function for glBlendColor",
         [](ScriptedLookup& l) { l.RefuseAllForms("glBlendColor"); },
         nullptr},
    };
    String display(getenv("DISPLAY"));
    for (const Case& c : cases) {
        ScriptedLookup lookup;
        c.script(lookup);
        // A new capture for each case starts the counts below at zero.
        LogCapture log;
        {
            LookupScope scope(&lookup);
            if (c.display)
                setenv("DISPLAY", c.display, 1);
            EXPECT_FALSE(OpenGLWrapper::Init()) << c.name;
            // Put back at once, so the later Inits of this case and the cases after it see the
            // real display.
            setenv("DISPLAY", display.CStr(), 1);
            EXPECT_EQ(log.Count(c.message), 1) << c.name;
            EXPECT_EQ(log.Count("Failed to initialize GLES2.0"), 1) << c.name;
            // Checked before any Shutdown, which shows that the failing Init cleaned up by itself.
            ExpectNothingBound(c.name);
            // Only counts: the binding stays down.
            EXPECT_FALSE(OpenGLWrapper::Init()) << c.name;
            // One for each of the two failed Inits, since a failure counts too. Without both, the
            // Init after the scope would only raise the count and bind nothing.
            OpenGLWrapper::Shutdown();
            OpenGLWrapper::Shutdown();
        }
        // The scope has ended, so this runs with the default lookup and has to succeed.
        EXPECT_TRUE(OpenGLWrapper::Init()) << c.name << ": afterwards";
        OpenGLWrapper::Shutdown();
    }
}

// Only the addresses are used, as non-null values that can be told apart. Nothing may call an
// entry point bound to one of them.
int s_markers[3];

// The order under test is the plain name, then ARB, then EXT, and after those the library's own
// symbol.
TEST(OpenGLWrapperGLTest, LookupFallsBackToSuffixedNamesThenTheLibrary) {
    GLWindow window;
    ASSERT_TRUE(window.Open()) << window.GetError();
    ScriptedLookup lookup;
    lookup.Refuse("glBlendColor");
    lookup.Provide("glBlendColorARB", &s_markers[0]);
    // With the plain and ARB names both refused, the EXT form is the first that can answer.
    lookup.Refuse("glBlendEquation");
    lookup.Refuse("glBlendEquationARB");
    lookup.Provide("glBlendEquationEXT", &s_markers[1]);
    // Not through GLX at all: the library's own symbol.
    lookup.RefuseGlx("glHint");
    lookup.RefuseGlx("glHintARB");
    lookup.RefuseGlx("glHintEXT");
    // Nowhere: an optional entry point stays as it was, a required one fails the binding.
    lookup.RefuseAllForms("glTexImage3D");
    // Opens the library the loader itself chose, so that the expected address of glHint comes from
    // the same place.
    DynamicLibrary system(String(OpenGLWrapper::GetStatics().libraryName));
    void* hint = system.GetSymbol("glHint");
    ASSERT_NE(hint, nullptr);
    // Kept for comparison: rebinding must leave this pointer alone when the lookup finds nothing.
    auto* texImage3D = GL::glTexImage3D;
    {
        LookupScope scope(&lookup);
        EXPECT_EQ(OpenGLWrapper::GetProcAddress("glBlendColor"), &s_markers[0]);
        EXPECT_EQ(OpenGLWrapper::GetProcAddress("glBlendEquation"), &s_markers[1]);
        EXPECT_EQ(OpenGLWrapper::GetProcAddress("glHint"), hint);
        LogCapture log;
        // True although glTexImage3D cannot be found, because that one is optional.
        EXPECT_TRUE(OpenGLWrapper::GetProcs());
        EXPECT_EQ(log.Count("Failed to get function"), 0);
        EXPECT_EQ(reinterpret_cast<void*>(GL::glBlendColor), &s_markers[0]);
        EXPECT_EQ(reinterpret_cast<void*>(GL::glBlendEquation), &s_markers[1]);
        EXPECT_EQ(reinterpret_cast<void*>(GL::glHint), hint);
        EXPECT_EQ(GL::glTexImage3D, texImage3D);

        lookup.RefuseAllForms("glClear");
        lookup.RefuseAllForms("glViewport");
        EXPECT_FALSE(OpenGLWrapper::GetProcs());
        // Both failures are logged by one call, so the binding does not stop at the first missing
        // function.
        EXPECT_EQ(log.Count("Failed to get function for "), 2);
        EXPECT_EQ(log.Count("Failed to get function for glClear"), 1);
        EXPECT_EQ(GL::glClear, nullptr);
        EXPECT_NE(GL::glClearColor, nullptr) << "the rest is still bound";
    }
    // The module's own replacements stand in for three entry points.
    EXPECT_TRUE(OpenGLWrapper::GetProcs());
    GL::glClearDepthf(0.25f);
    GLfloat depth = 0;
    GL::glGetFloatv(0x0B73 /* clear value of depth */, &depth);
    // Reading the value back from GL shows that the replacement reached the driver.
    EXPECT_FLOAT_EQ(depth, 0.25f);
}

// ---- The extension list ----

const char* s_glExtensions = "";
// GL_two_longer is there so that the shorter GL_two can be tried as a name that must not match.
const char* const kIndexed[] = {"GL_one", "GL_two_longer", "GL_three"};

// Other queries get a fixed non-null text, so code that reads them has a string to work with.
const GLubyte* FakeGetString(GLenum name) {
    return reinterpret_cast<const GLubyte*>(name == GLConst::kExtensions ? s_glExtensions : "fake");
}
// Indices 0 to 2 are answered and anything beyond gives null, in line with the count of 3 that
// FakeGetIntegerv reports.
const GLubyte* FakeGetStringi(GLenum, GLuint index) {
    return reinterpret_cast<const GLubyte*>(index < 3 ? kIndexed[index] : nullptr);
}
void FakeGetIntegerv(GLenum name, GLint* value) { *value = name == GLConst::kNumExtensions ? 3 : 0; }

TEST(OpenGLWrapperGLTest, ExtensionsAreWholeWordsOfTheGLAndGLXLists) {
    GLWindow window;
    ASSERT_TRUE(window.Open()) << window.GetError();
    // Without the GLX list only the fake GL list counts.
    GLX::glXQueryExtensionsString = nullptr;
    // In the first row the search must go on past GL_EXT_foo_bar to reach the whole word. In the
    // second the name occurs three times, but is followed by "_", preceded by "x" and followed by
    // "x", so none counts. The fourth shows that tabs and line feeds separate names as well as
    // blanks.
    const struct {
        const char* list;
        const char* name;
        bool listed;
    } cases[] = {
        {"GL_EXT_foo_bar GL_EXT_foo", "GL_EXT_foo", true},
        {"GL_EXT_foo_bar xGL_EXT_foo GL_EXT_foox", "GL_EXT_foo", false},
        {"GL_EXT_foo", "GL_EXT_foo", true},
        {"GL_A\tGL_EXT_foo\nGL_B", "GL_EXT_foo", true},
        {"GL_A GL_B", "", false},
    };
    for (const auto& c : cases) {
        s_glExtensions = c.list;
        GL::glGetString = &FakeGetString;
        // Rebuilds the extension string through the current glGetString, so the fake has to be in
        // place before this call.
        OpenGLWrapper::GetProcs();
        EXPECT_STREQ(OpenGLWrapper::GetExtensionString(), c.list);
        EXPECT_EQ(OpenGLWrapper::HasExtension(c.name), c.listed) << "'" << c.name << "' in '" << c.list << "'";
    }

    // An empty list comes from the indexed query, each name followed by a blank.
    s_glExtensions = "";
    GL::glGetString = &FakeGetString;
    GL::glGetIntegerv = &FakeGetIntegerv;
    ScriptedLookup lookup;
    // Given through the lookup instead of being assigned, so GetProcs finds it by name.
    lookup.ProvideFunction("glGetStringi", &FakeGetStringi);
    {
        LookupScope scope(&lookup);
        OpenGLWrapper::GetProcs();
    }
    EXPECT_STREQ(OpenGLWrapper::GetExtensionString(), "GL_one GL_two_longer GL_three ");
    EXPECT_TRUE(OpenGLWrapper::HasExtension("GL_three"));
    EXPECT_FALSE(OpenGLWrapper::HasExtension("GL_two"));
    // Starting at 7 makes it visible that the failing call still writes zero to both.
    u32 total = 7, available = 7;
    EXPECT_FALSE(OpenGLWrapper::GetGpuMemoryInfo(&total, &available));
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(available, 0u);
}

// ---- Swap interval ----

int s_mesaResult = 0;
// 99 is a value no test asks for, so a fake that was never reached shows up in the comparison.
unsigned s_mesaInterval = 99;
int s_extInterval = 99;
// Notes the interval even when it answers with a refusal; zero means accepted, as in the real
// function.
int FakeSwapMesa(unsigned interval) {
    s_mesaInterval = interval;
    return s_mesaResult;
}
void FakeSwapExt(Display*, GLXDrawable, int interval) { s_extInterval = interval; }
// A fixed non-zero answer, which the wrapper must report as a refusal.
int FakeSwapSgi(int) { return 6; }

// Runs through the MESA, EXT and SGI forms and then none of them, each time rebinding with a
// lookup that hides the forms tried before. The stored interval carries over from one part to the
// next.
TEST(OpenGLWrapperGLTest, SwapIntervalReportsWhatTheDriverAnswered) {
    GLWindow window;
    ASSERT_TRUE(window.Open()) << window.GetError();
    // The software driver lists no swap control here; whatever it answers is passed on.
    ScriptedLookup lookup;
    lookup.ProvideFunction("glXSwapIntervalMESA", &FakeSwapMesa);
    LookupScope scope(&lookup);
    ASSERT_TRUE(OpenGLWrapper::GetProcs());
    s_mesaResult = 0;
    EXPECT_TRUE(OpenGLWrapper::SetSwapInterval(2));
    EXPECT_EQ(s_mesaInterval, 2u);
    EXPECT_EQ(OpenGLWrapper::GetSwapInterval(), 2);
    EXPECT_TRUE(OpenGLWrapper::IsVSyncOn());
    s_mesaResult = 6;  // refused
    EXPECT_FALSE(OpenGLWrapper::SetSwapInterval(1));
    EXPECT_EQ(OpenGLWrapper::GetSwapInterval(), 2) << "a refused interval is not stored";

    // Without a tear extension a negative interval becomes positive.
    GLX::glXQueryExtensionsString = nullptr;
    s_glExtensions = "GL_A";
    GL::glGetString = &FakeGetString;
    ASSERT_TRUE(OpenGLWrapper::GetProcs());
    EXPECT_FALSE(OpenGLWrapper::HasAdaptiveVSync());
    s_mesaResult = 0;
    EXPECT_TRUE(OpenGLWrapper::SetSwapInterval(-1));
    EXPECT_EQ(s_mesaInterval, 1u);
    EXPECT_EQ(OpenGLWrapper::GetSwapInterval(), 1);
    // With one, it stays negative (and the MESA form cannot take it).
    s_glExtensions = "GL_A GLX_MESA_swap_control_tear";
    ASSERT_TRUE(OpenGLWrapper::GetProcs());
    EXPECT_TRUE(OpenGLWrapper::HasAdaptiveVSync());
    // s_mesaResult is still 0, so the fake would have accepted; the refusal comes from the wrapper
    // itself.
    EXPECT_FALSE(OpenGLWrapper::SetSwapInterval(-1));

    // The EXT form answers nothing: it is taken when there is a current drawable.
    ScriptedLookup ext;
    ext.RefuseAllForms("glXSwapIntervalMESA");
    ext.ProvideFunction("glXSwapIntervalEXT", &FakeSwapExt);
    // Replaces the lookup that scope installed; scope's destructor will still set the default.
    OpenGLWrapper::SetLookup(&ext);
    ASSERT_TRUE(OpenGLWrapper::GetProcs());
    EXPECT_TRUE(OpenGLWrapper::SetSwapInterval(3));
    EXPECT_EQ(s_extInterval, 3);

    ScriptedLookup sgi;
    sgi.RefuseAllForms("glXSwapIntervalMESA");
    sgi.RefuseAllForms("glXSwapIntervalEXT");
    sgi.ProvideFunction("glXSwapIntervalSGI", &FakeSwapSgi);
    OpenGLWrapper::SetLookup(&sgi);
    ASSERT_TRUE(OpenGLWrapper::GetProcs());
    EXPECT_FALSE(OpenGLWrapper::SetSwapInterval(1));
    // Still the 3 from the EXT part, since the SGI fake refused the 1.
    EXPECT_EQ(OpenGLWrapper::GetSwapInterval(), 3);

    ScriptedLookup none;
    none.RefuseAllForms("glXSwapIntervalMESA");
    none.RefuseAllForms("glXSwapIntervalEXT");
    none.RefuseAllForms("glXSwapIntervalSGI");
    OpenGLWrapper::SetLookup(&none);
    // Created here so that it holds only the messages of the last binding.
    LogCapture log;
    // Succeeds with no swap function at all, so these are optional to the loader.
    ASSERT_TRUE(OpenGLWrapper::GetProcs());
    EXPECT_EQ(log.Count("VSync control not available"), 1);
    EXPECT_FALSE(OpenGLWrapper::SetSwapInterval(1));
    // Done while none still exists: locals are destroyed in reverse order, so scope would reset
    // the lookup only after none is gone.
    OpenGLWrapper::SetLookup(nullptr);
}

}  // namespace
