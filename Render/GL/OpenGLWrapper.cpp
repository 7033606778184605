/*
 * Loads and binds OpenGL at run time and rewrites old-style GLSL for newer contexts. The first
 * Init hands a new DynamicLibrary to LoadDriver, whose GetProcs runs BuildExtensionString and then
 * BindContextProcs; names resolve through the installed Lookup. Results live in s_state, which the
 * platform code reaches through GetState, and in the pointer variables of namespace GL. Extension
 * and memory queries search the string built there, so they need GetProcs to have run. The shader
 * conversion consults the version stored by SetVersion, so that call has to come before it.
 */
#include "Render/GL/OpenGLWrapper.h"

#include "Core/ConfigVar.h"
#include "Core/Core.h"
#include "Core/DynamicLibrary.h"
#include "Core/Log.h"
#include "Core/StaticInit.h"
#include "Core/StringBuffer.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/LoaderState.h"
#include "Text/WordRule.h"

// The portable half of the loader: the entry-point variables and their binding against a
// current context, extension queries, the context version and the GLSL adaptation. The
// library, the window system's entry points and the probe live in the platform folders
// (Platform/Glx, Platform/Wgl).

namespace {
// The GL context variables come first in the slot, then the loader's statics.
TS_STATIC_INIT(StaticInit::kGlLoader) IntConfigVar s_debugContext("gl_debug_context", 0);
TS_STATIC_INIT(StaticInit::kGlLoader) IntConfigVar s_ignoreNotifications("gl_debug_context_ignore_notifications", 1);

struct LoaderSlot {
    OpenGLWrapper::Statics statics;
    LoaderSlot() { StaticInit::Mark(StaticInit::kGlLoader); }
};
// Destroyed at exit, which releases the library name.
TS_STATIC_INIT(StaticInit::kGlLoader) LoaderSlot s_loader;

GLLoader::State s_state;
OpenGLWrapper::Lookup s_defaultLookup;
}  // namespace

OpenGLWrapper::Statics& OpenGLWrapper::GetStatics() { return s_loader.statics; }

namespace GL {
#define TS_GL_DEFINE(name, result, params) result(TS_GLAPI* name) params = nullptr;
TS_GL_ALL_FUNCTIONS(TS_GL_DEFINE)
#undef TS_GL_DEFINE
}  // namespace GL

// ============================================================================
// Binding
// ============================================================================

namespace {

void TS_GLAPI ClearDepthFromFloat(GLfloat depth) { GL::glClearDepth(GLdouble(depth)); }
void TS_GLAPI DepthRangeFromFloats(GLfloat nearValue, GLfloat farValue) {
    GL::glDepthRange(GLdouble(nearValue), GLdouble(farValue));
}
// Writes neither output, so a caller that reads the range or precision afterwards sees whatever it
// had stored there before the call.
void TS_GLAPI NoShaderPrecisionFormat(GLenum, GLenum, GLint*, GLint*) {}

}  // namespace

namespace GLLoader {

State& GetState() { return s_state; }

OpenGLWrapper::Lookup& CurrentLookup() { return s_state.lookup ? *s_state.lookup : s_defaultLookup; }

// Asks the driver alone: the symbol callback yields null, so a name that only the library exports
// is not found here, unlike in GetProcAddress.
void* GetDriverProc(const char* name) {
    OpenGLWrapper::Lookup& lookup = CurrentLookup();
    return ProcLookup::Find(
        name, ProcLookup::kDriverOnly, [&](const char* n) { return lookup.GetGlxProc(n); },
        [](const char*) -> void* { return nullptr; });
}

// Joins the extension names into one blank-separated string for HasExtension. The indexed query is
// used only when glGetString gave nothing and the functions it needs are bound. GLX names go last,
// so one search covers both kinds. The new string replaces the former one whole, so a second
// GetProcs does not add to the probe's names.
void BuildExtensionString(const char* glxExtensions) {
    using namespace GL;
    StringBuffer text;
    const GLubyte* list = glGetString ? glGetString(GLConst::kExtensions) : nullptr;
    if (glGetError)
        glGetError();  // a core context refuses the query with an error
    if (list)
        text.Append(reinterpret_cast<const char*>(list));
    if (text.IsEmpty() && glGetStringi && glGetIntegerv) {
        GLint count = 0;
        glGetIntegerv(GLConst::kNumExtensions, &count);
        glGetError();
        for (GLint i = 0; i < count; ++i) {
            const GLubyte* name = glGetStringi(GLConst::kExtensions, GLuint(i));
            glGetError();
            if (name)
                text.Append(reinterpret_cast<const char*>(name));
            text.Append(" ", 1);
        }
    }
    if (glxExtensions && glxExtensions[0]) {
        text.Append(" ", 1);
        text.Append(glxExtensions);
    }
    s_state.extensions = String(text.View());
}

// Goes through both lists to the end even after a failure, so that one run logs all missing
// required functions. A required name that does not resolve sets its variable to null and the
// result to false; an optional one is skipped silently and keeps its present value, which is null
// after ResetProcs.
bool BindContextProcs() {
    bool complete = true;
#define TS_GL_BIND_REQUIRED(name, result, params)                           \
    {                                                                       \
        void* address = OpenGLWrapper::GetProcAddress(#name);               \
        Assign(GL::name, address);                                          \
        if (!address) {                                                     \
            Log::Printf("Failed to get function for %s", #name);            \
            complete = false;                                               \
        }                                                                   \
    }
    TS_GL_REQUIRED_FUNCTIONS(TS_GL_BIND_REQUIRED)
#undef TS_GL_BIND_REQUIRED
#define TS_GL_BIND_OPTIONAL(name, result, params)             \
    {                                                         \
        void* address = OpenGLWrapper::GetProcAddress(#name); \
        if (address)                                          \
            Assign(GL::name, address);                        \
    }
    TS_GL_OPTIONAL_FUNCTIONS(TS_GL_BIND_OPTIONAL)
#undef TS_GL_BIND_OPTIONAL
    GL::glClearDepthf = &ClearDepthFromFloat;
    // glClearDepthf, glDepthRangef and glGetShaderPrecisionFormat are assigned after both lists,
    // so these replacements win over an address the driver returned for the same names.
    GL::glDepthRangef = &DepthRangeFromFloats;
    GL::glGetShaderPrecisionFormat = &NoShaderPrecisionFormat;
    return complete;
}

void ResetGLProcs() {
#define TS_GL_RESET(name, result, params) GL::name = nullptr;
    TS_GL_ALL_FUNCTIONS(TS_GL_RESET)
#undef TS_GL_RESET
}

}  // namespace GLLoader

void* OpenGLWrapper::GetProcAddress(const char* name) {
    Lookup& lookup = GLLoader::CurrentLookup();
    // Null before LoadDriver has opened the library and after the last Shutdown; the symbol
    // callback then answers null instead of searching a closed library.
    DynamicLibrary* loaded = s_state.loaded;
    return ProcLookup::Find(
        name, GLLoader::kPlatformSources, [&](const char* n) { return lookup.GetGlxProc(n); },
        [&](const char* n) { return loaded ? lookup.GetSymbol(*loaded, n) : nullptr; });
}

// ============================================================================
// Extensions, version, memory
// ============================================================================

bool OpenGLWrapper::HasExtension(const char* name) {
    if (!name || !name[0])
        return false;
    const String& list = s_state.extensions;
    i32 length = i32(StrLen(name));
    // A hit inside a longer name is rejected and the search resumes one byte further. With the
    // list "GL_EXT_texture3D GL_EXT_texture" and the name "GL_EXT_texture", the hit at 0 is
    // followed by '3' and fails; the hit at 17 follows a blank and ends at 31, the length of the
    // list, so it counts.
    for (i32 at = list.FindCString(name, 0); at >= 0; at = list.FindCString(name, at + 1)) {
        bool startsWord = at == 0 || u8(list.ByteAt(at - 1)) <= 32;
        bool endsWord = at + length == list.Length() || u8(list.ByteAt(at + length)) <= 32;
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

const char* OpenGLWrapper::GetExtensionString() { return s_state.extensions.CStr(); }

void OpenGLWrapper::FreeExtensionString() { s_state.extensions.Clear(); }

bool OpenGLWrapper::HasAdaptiveVSync() {
    return HasExtension("GLX_EXT_swap_control_tear") || HasExtension("GLX_MESA_swap_control_tear") ||
           HasExtension("WGL_EXT_swap_control_tear");
}

bool OpenGLWrapper::IsVSyncOn() { return s_state.swapInterval != 0; }

i32 OpenGLWrapper::GetSwapInterval() { return s_state.swapInterval; }

void OpenGLWrapper::DisableMultisample() { s_state.multisample = false; }

// Only stores the numbers and asks nothing of the driver. IsGL32, and through it the shader
// conversion, follows them.
void OpenGLWrapper::SetVersion(i32 major, i32 minor) {
    s_state.major = major;
    s_state.minor = minor;
}

void OpenGLWrapper::GetVersion(i32* major, i32* minor) {
    if (major)
        *major = s_state.major;
    if (minor)
        *minor = s_state.minor;
}

bool OpenGLWrapper::IsGL32() { return (s_state.major == 3 && s_state.minor >= 2) || s_state.major >= 4; }

// The outputs are cleared first, so a return of false leaves 0 in them. Either pointer may be
// null.
bool OpenGLWrapper::GetGpuMemoryInfo(u32* total, u32* available) {
    if (total)
        *total = 0;
    if (available)
        *available = 0;
    // Negative means not looked up yet, 0 absent, 1 present. The answer is kept to spare the
    // string search until ResetProcs or the last Shutdown sets it back to -1.
    if (s_state.memoryInfo < 0)
        s_state.memoryInfo = HasExtension("GL_NVX_gpu_memory_info") ? 1 : 0;
    if (s_state.memoryInfo == 0 || !GL::glGetIntegerv)
        return false;
    GLint totalKb = 0;
    GLint availableKb = 0;
    GL::glGetIntegerv(GLConst::kGpuMemoryTotalAvailable, &totalKb);
    GL::glGetIntegerv(GLConst::kGpuMemoryCurrentAvailable, &availableKb);
    if (availableKb < 0 || totalKb < 1)
        return false;
    if (total)
        *total = u32(totalKb);
    if (available)
        *available = u32(availableKb);
    return true;
}

void OpenGLWrapper::SetLookup(Lookup* lookup) { s_state.lookup = lookup; }

// ============================================================================
// GLSL adaptation
// ============================================================================

namespace {

struct WordRewrite {
    const char* word;
    const char* replacement;
    // Only where the next non-blank character is an opening parenthesis (a call).
    bool callOnly;
};

constexpr WordRewrite kVertexRules[] = {
    {"attribute", "in", false},
    {"varying", "out", false},
};
// This stage receives the varyings that the vertex stage puts out, hence "in" here and "out"
// above. fragColor is not built in: the prefix passed by ConvertFragmentShaderSource declares it,
// and the two names have to stay the same.
constexpr WordRewrite kFragmentRules[] = {
    {"attribute", "in", false},
    {"varying", "in", false},
    {"texture2D", "texture", true},
    {"gl_FragColor", "fragColor", false},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Calls visit(begin, end, kind) over the text in order: kind 0 text outside comments,
// 1 a comment (copied as it is). Comments are "//" to the end of the line and "/*" to
// "*/" (or the end).
template <class Visit>
void WalkComments(const char* text, i32 length, Visit visit) {
    // start marks the first character not yet handed to visit. For "a//b", a newline and "c", the
    // calls are (0, 1, 0), (1, 4, 1) and (4, 6, 0). The newline falls in the plain piece after the
    // comment, where HasVersionLine needs it to see the next line begin.
    i32 start = 0;
    i32 i = 0;
    while (i < length) {
        if (text[i] == '/' && i + 1 < length && (text[i + 1] == '/' || text[i + 1] == '*')) {
            if (i > start)
                visit(start, i, 0);
            i32 end;
            if (text[i + 1] == '/') {
                end = i + 2;
                while (end < length && text[end] != '\n')
                    ++end;
            } else {
                end = i + 2;
                while (end < length && !(text[end] == '*' && end + 1 < length && text[end + 1] == '/'))
                    ++end;
                end = end < length ? end + 2 : length;
            }
            visit(i, end, 1);
            i = start = end;
        } else {
            ++i;
        }
    }
    if (i > start)
        visit(start, i, 0);
}

// A line outside comments whose first non-blank character is '#' followed (after
// blanks) by the word "version".
bool HasVersionLine(const String& source) {
    const char* text = source.CStr();
    bool found = false;
    // Kept across the visits, because a comment splits one line into several pieces. It is true
    // while only blanks have been seen on the line.
    bool lineStart = true;
    WalkComments(text, source.Length(), [&](i32 begin, i32 end, i32 kind) {
        if (kind == 1) {
            // A comment ends a line only when it is a line comment: it runs to the newline.
            lineStart = false;
            return;
        }
        for (i32 i = begin; i < end && !found; ++i) {
            char c = text[i];
            if (c == '\n') {
                lineStart = true;
            } else if (lineStart && c == '#') {
                i32 j = i + 1;
                while (j < end && (text[j] == ' ' || text[j] == '\t'))
                    ++j;
                // The remaining length is tested first so that memcmp stays inside this piece. "#
                // version 300" matches; "#versions" does not, since a word character follows.
                if (end - j >= 7 && memcmp(text + j, "version", 7) == 0 &&
                    (j + 7 == end || !WordRule::IsAsciiWordChar(text[j + 7])))
                    found = true;
                lineStart = false;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                lineStart = false;
            }
        }
    });
    return found;
}

// Writes the prefix, then the source with each whole word that matches a rule replaced. With the
// fragment rules, "varying vec2 uv;" comes out as "in vec2 uv;" behind the prefix.
String RewriteWords(const String& source, const WordRewrite* rules, i32 ruleCount, const char* prefix) {
    const char* text = source.CStr();
    i32 length = source.Length();
    StringBuffer out(prefix);
    out.Reserve(length + 64);
    WalkComments(text, length, [&](i32 begin, i32 end, i32 kind) {
        if (kind == 1) {
            out.Append(text + begin, end - begin);
            return;
        }
        i32 i = begin;
        while (i < end) {
            if (!WordRule::IsAsciiWordStart(text[i])) {
                out.Append(text + i, 1);
                ++i;
                continue;
            }
            i32 wordEnd = i + 1;
            while (wordEnd < end && WordRule::IsAsciiWordChar(text[wordEnd]))
                ++wordEnd;
            // A word glued to a preceding digit (1e5) is part of a number: the scan only
            // starts words after non-word characters, so that cannot happen here.
            const char* replacement = nullptr;
            for (i32 r = 0; r < ruleCount; ++r) {
                const WordRewrite& rule = rules[r];
                // The lengths have to agree, so a rule word cannot match the start of a longer
                // name: varyingColor has 12 characters and varying has 7.
                if (i32(StrLen(rule.word)) != wordEnd - i || memcmp(text + i, rule.word, u64(wordEnd - i)) != 0)
                    continue;
                // Without a parenthesis after it, texture2D keeps its name. In "texture2D (tex,
                // uv)" the blank is skipped for the test only and is still copied, because i
                // continues at wordEnd.
                if (rule.callOnly) {
                    i32 j = wordEnd;
                    while (j < end && IsBlank(text[j]))
                        ++j;
                    if (j >= end || text[j] != '(')
                        continue;
                }
                replacement = rule.replacement;
                break;
            }
            if (replacement)
                out.Append(replacement);
            else
                out.Append(text + i, wordEnd - i);
            i = wordEnd;
        }
    });
    return String(out.View());
}

String Convert(String& source, const WordRewrite* rules, i32 ruleCount, const char* prefix) {
    // A converted text starts with "#version 140", so converting it a second time finds that line
    // and changes nothing.
    if (!OpenGLWrapper::IsGL32() || HasVersionLine(source))
        return source;
    source = RewriteWords(source, rules, ruleCount, prefix);
    return source;
}

}  // namespace

String OpenGLWrapper::ConvertVertexShaderSource(String& source) {
    // The prefix has to come first because GLSL allows only blanks and comments before the
    // #version line.
    return Convert(source, kVertexRules, i32(sizeof(kVertexRules) / sizeof(kVertexRules[0])), "#version 140\n");
}

String OpenGLWrapper::ConvertFragmentShaderSource(String& source) {
    return Convert(source, kFragmentRules, i32(sizeof(kFragmentRules) / sizeof(kFragmentRules[0])),
                   "#version 140\nout vec4 fragColor;\n");
}

// ============================================================================
// Start-up and shut-down (counted; the first Init loads the driver)
// ============================================================================

bool OpenGLWrapper::Init() {
    Statics& statics = GetStatics();
    statics.lock.Lock();
    GLLoader::State& state = s_state;
    // Counted even when loading fails: later calls then return false without a retry, and each
    // Init needs its own Shutdown before a new attempt can be made.
    if (++state.count > 1) {
        bool loaded = state.loaded != nullptr;
        statics.lock.Unlock();
        return loaded;
    }
    Core::Init(nullptr);
    state.library = new DynamicLibrary();
    state.library->AddRef();
    bool loaded = LoadDriver(state.library);
    if (loaded)
        Log::Printf("GL Extensions: %s", GetExtensionString());
    else
        Log::Printf("Failed to initialize GLES2.0");
    Log::Printf("OpenGLWrapper initialized");
    statics.lock.Unlock();
    return loaded;
}

void OpenGLWrapper::Shutdown() {
    Statics& statics = GetStatics();
    statics.lock.Lock();
    GLLoader::State& state = s_state;
    // A surplus Shutdown stops at the first test, so this never takes the count below 0. Otherwise
    // only the call that brings it to 0 goes on.
    if (state.count == 0 || --state.count > 0) {
        statics.lock.Unlock();
        return;
    }
    Log::Printf("shutting down OpenGLWrapper");
    FreeExtensionString();
    state.memoryInfo = -1;
    // loaded points to the same object as library, so it is cleared before the reference is given
    // up.
    state.loaded = nullptr;
    statics.libraryName.Clear();
    if (state.library) {
        state.library->Release();
        state.library = nullptr;
    }
    statics.lock.Unlock();
    // Pairs with the Core::Init made by the first Init, and runs only after the lock is released.
    Core::Shutdown();
}

bool OpenGLWrapper::IsLoaded() { return s_state.loaded != nullptr; }

void OpenGLWrapper::ResetProcs() {
    ResetPlatformProcs();
    GLLoader::ResetGLProcs();
    FreeExtensionString();
    s_state.memoryInfo = -1;
}
