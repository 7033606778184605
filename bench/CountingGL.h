#pragma once

#include <string.h>

#include <type_traits>

#include "Render/GL/GLFunctions.h"
#include "Render/GL/Program.h"

// GL entry points that count their calls and do nothing, for benchmarks that replay command
// buffers into a RenderDeviceGLES20 without measuring any driver time. Names handed out are
// fresh numbers; every program links with the GUI's attributes and uniforms.

namespace {

// Each source file that includes this header gets its own counter. Nothing here resets it, so a
// reader takes the difference of two readings.
u64 s_glCalls = 0;
GLuint s_nextName = 0;

// Id, fed from __COUNTER__, gives each entry point a Call of its own even where signatures match.
template <int Id, class F>
struct Stub;
template <int Id, class R, class... A>
struct Stub<Id, R(TS_GLAPI*)(A...)> {
    static R TS_GLAPI Call(A...) {
        ++s_glCalls;
        if constexpr (!std::is_void_v<R>)
            return R();
    }
};

// Buffers, textures, shaders and programs draw from one sequence, incremented before use so that
// it starts at 1, as GL reserves 0: two buffers get 1 and 2, the next texture 3.
void TS_GLAPI GenNames(GLsizei n, GLuint* names) {
    ++s_glCalls;
    for (GLsizei i = 0; i < n; ++i)
        names[i] = ++s_nextName;
}
GLuint TS_GLAPI CreateShader(GLenum) { return ++s_nextName; }
GLuint TS_GLAPI CreateProgram() { return ++s_nextName; }
void TS_GLAPI GetShaderiv(GLuint, GLenum, GLint* value) { *value = 1; }

// Every program links with the GUI's attributes and uniforms.
const char* const kAttributes[3] = {"pos", "color", "uv"};
const char* const kUniforms[2] = {"proj", "tex"};

// The counts 3 and 2 must match the sizes of kAttributes and kUniforms.
void TS_GLAPI GetProgramiv(GLuint, GLenum name, GLint* value) {
    *value = name == GLConst::kLinkStatus ? 1 : name == GLConst::kActiveAttributes ? 3
                                              : name == GLConst::kActiveUniforms   ? 2
                                                                                   : 0;
}
// Cuts the name to fit, terminator included: "color" with size 4 becomes "col" and length 3. The
// size must be at least 1.
void WriteName(const char* text, GLsizei size, GLsizei* length, GLchar* name) {
    GLsizei n = GLsizei(strlen(text));
    if (n >= size)
        n = size - 1;
    memcpy(name, text, size_t(n));
    name[n] = 0;
    if (length)
        *length = n;
}
void TS_GLAPI GetActiveAttrib(GLuint, GLuint index, GLsizei size, GLsizei* length, GLint*, GLenum*, GLchar* name) {
    WriteName(kAttributes[index % 3], size, length, name);
}
void TS_GLAPI GetActiveUniform(GLuint, GLuint index, GLsizei size, GLsizei* length, GLint*, GLenum*, GLchar* name) {
    WriteName(kUniforms[index % 2], size, length, name);
}
// The table position is the location, so "uv" gives 2; an unknown name gives -1, as in GL.
GLint IndexOf(const char* const* names, i32 n, const GLchar* name) {
    for (i32 i = 0; i < n; ++i) {
        if (strcmp(names[i], name) == 0)
            return i;
    }
    return -1;
}
GLint TS_GLAPI GetAttribLocation(GLuint, const GLchar* name) { return IndexOf(kAttributes, 3, name); }
GLint TS_GLAPI GetUniformLocation(GLuint, const GLchar* name) { return IndexOf(kUniforms, 2, name); }

// Installs the stubs for its lifetime and puts the bound entry points back afterwards.
class StubbedGL {
public:
    // Saving must come first, and the specific stubs last, since the generic pass overwrites every
    // pointer.
    StubbedGL() {
#define TS_BENCH_SAVE(name, result, params) m_saved.name = GL::name;
        TS_GL_ALL_FUNCTIONS(TS_BENCH_SAVE)
#undef TS_BENCH_SAVE
#define TS_BENCH_STUB(name, result, params) GL::name = &Stub<__COUNTER__, decltype(GL::name)>::Call;
        TS_GL_ALL_FUNCTIONS(TS_BENCH_STUB)
#undef TS_BENCH_STUB
        GL::glGenBuffers = &GenNames;
        GL::glGenTextures = &GenNames;
        GL::glGenFramebuffers = &GenNames;
        GL::glGenRenderbuffers = &GenNames;
        GL::glCreateShader = &CreateShader;
        GL::glCreateProgram = &CreateProgram;
        GL::glGetShaderiv = &GetShaderiv;
        GL::glGetProgramiv = &GetProgramiv;
        GL::glGetActiveAttrib = &GetActiveAttrib;
        GL::glGetActiveUniform = &GetActiveUniform;
        GL::glGetAttribLocation = &GetAttribLocation;
        GL::glGetUniformLocation = &GetUniformLocation;
    }
    ~StubbedGL() {
#define TS_BENCH_RESTORE(name, result, params) GL::name = m_saved.name;
        TS_GL_ALL_FUNCTIONS(TS_BENCH_RESTORE)
#undef TS_BENCH_RESTORE
    }

private:
    struct Saved {
#define TS_BENCH_FIELD(name, result, params) result(TS_GLAPI* name) params;
        TS_GL_ALL_FUNCTIONS(TS_BENCH_FIELD)
#undef TS_BENCH_FIELD
    } m_saved;
};

}  // namespace
