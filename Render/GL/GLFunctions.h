/*
 * Turns three tables of GL signatures into extern function-pointer declarations, so render code
 * calls the driver as GL::name(...) with full type checking. The required, optional and extra
 * tables are joined into one list, which is expanded once inside the namespace; the required table
 * is then expanded again to count its rows at compile time. The header gives the variables no
 * storage and no values. The loader's ResetGLProcs sets them null and BindContextProcs fills them
 * for the current context, so a call through one has to come after a successful bind, and a call
 * through an optional one also needs a null test.
 */
#pragma once

// The GL entry points of the process, one function-pointer variable per name in the
// namespace GL (so they cannot collide with the symbols the driver exports). The lists
// are X-macros of (name, result, parameters): the loader walks them to bind the
// variables, and tests walk them to wrap every entry point. The required list is in the
// loader's binding order; a missing name there makes binding fail. Only render sources
// include this header.

#include "Render/GL/GLDefs.h"

// Each row passes three macro arguments. The parameter list keeps its own parentheses so that its
// commas do not split it into further arguments, and a function without parameters passes an empty
// pair, as glFinish does. Rows have no separator between them, so the macro given as X must supply
// its own semicolon, comma or operator. Each row but the last needs the trailing backslash;
// without it the table ends there and the following rows become stray file-scope code. The double
// and float depth calls, such as glClearDepth and glClearDepthf, are separate rows, so both names
// must resolve for binding to succeed.
#define TS_GL_REQUIRED_FUNCTIONS(X)                                                                                   \
    X(glActiveTexture, void, (GLenum texture))                                                                        \
    X(glAttachShader, void, (GLuint program, GLuint shader))                                                          \
    X(glBindAttribLocation, void, (GLuint program, GLuint index, const GLchar* name))                                 \
    X(glBindBuffer, void, (GLenum target, GLuint buffer))                                                             \
    X(glBindFramebuffer, void, (GLenum target, GLuint framebuffer))                                                   \
    X(glBindRenderbuffer, void, (GLenum target, GLuint renderbuffer))                                                 \
    X(glBindTexture, void, (GLenum target, GLuint texture))                                                           \
    X(glBlendColor, void, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                               \
    X(glBlendEquation, void, (GLenum mode))                                                                           \
    X(glBlendEquationSeparate, void, (GLenum modeRgb, GLenum modeAlpha))                                              \
    X(glBlendFunc, void, (GLenum sfactor, GLenum dfactor))                                                            \
    X(glBlendFuncSeparate, void, (GLenum srcRgb, GLenum dstRgb, GLenum srcAlpha, GLenum dstAlpha))                    \
    X(glBufferData, void, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))                           \
    X(glBufferSubData, void, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data))                     \
    X(glCheckFramebufferStatus, GLenum, (GLenum target))                                                              \
    X(glClear, void, (GLbitfield mask))                                                                               \
    X(glClearColor, void, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                               \
    X(glClearDepth, void, (GLdouble depth))                                                                           \
    X(glClearDepthf, void, (GLfloat depth))                                                                           \
    X(glClearStencil, void, (GLint s))                                                                                \
    X(glColorMask, void, (GLboolean r, GLboolean g, GLboolean b, GLboolean a))                                        \
    X(glCompileShader, void, (GLuint shader))                                                                         \
    X(glCompressedTexImage2D, void,                                                                                   \
      (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border,                \
       GLsizei imageSize, const void* data))                                                                          \
    X(glCompressedTexSubImage2D, void,                                                                                \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format,        \
       GLsizei imageSize, const void* data))                                                                          \
    X(glCopyTexImage2D, void,                                                                                         \
      (GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width, GLsizei height,            \
       GLint border))                                                                                                 \
    X(glCopyTexSubImage2D, void,                                                                                      \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height))    \
    X(glCreateProgram, GLuint, ())                                                                                    \
    X(glCreateShader, GLuint, (GLenum type))                                                                          \
    X(glCullFace, void, (GLenum mode))                                                                                \
    X(glDeleteBuffers, void, (GLsizei n, const GLuint* buffers))                                                      \
    X(glDeleteFramebuffers, void, (GLsizei n, const GLuint* framebuffers))                                            \
    X(glDeleteProgram, void, (GLuint program))                                                                        \
    X(glDeleteRenderbuffers, void, (GLsizei n, const GLuint* renderbuffers))                                          \
    X(glDeleteShader, void, (GLuint shader))                                                                          \
    X(glDeleteTextures, void, (GLsizei n, const GLuint* textures))                                                    \
    X(glDepthFunc, void, (GLenum func))                                                                               \
    X(glDepthMask, void, (GLboolean flag))                                                                            \
    X(glDepthRange, void, (GLdouble nearValue, GLdouble farValue))                                                    \
    X(glDepthRangef, void, (GLfloat nearValue, GLfloat farValue))                                                     \
    X(glDetachShader, void, (GLuint program, GLuint shader))                                                          \
    X(glDisable, void, (GLenum cap))                                                                                  \
    X(glDisableVertexAttribArray, void, (GLuint index))                                                               \
    X(glDrawArrays, void, (GLenum mode, GLint first, GLsizei count))                                                  \
    X(glDrawElements, void, (GLenum mode, GLsizei count, GLenum type, const void* indices))                           \
    X(glEnable, void, (GLenum cap))                                                                                   \
    X(glEnableVertexAttribArray, void, (GLuint index))                                                                \
    X(glFinish, void, ())                                                                                             \
    X(glFlush, void, ())                                                                                              \
    X(glFramebufferRenderbuffer, void,                                                                                \
      (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer))                             \
    X(glFramebufferTexture2D, void,                                                                                   \
      (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level))                              \
    X(glFrontFace, void, (GLenum mode))                                                                               \
    X(glGenBuffers, void, (GLsizei n, GLuint * buffers))                                                              \
    X(glGenFramebuffers, void, (GLsizei n, GLuint * framebuffers))                                                    \
    X(glGenRenderbuffers, void, (GLsizei n, GLuint * renderbuffers))                                                  \
    X(glGenTextures, void, (GLsizei n, GLuint * textures))                                                            \
    X(glGenerateMipmap, void, (GLenum target))                                                                        \
    X(glGetBooleanv, void, (GLenum pname, GLboolean * data))                                                          \
    X(glGetFloatv, void, (GLenum pname, GLfloat * data))                                                              \
    X(glGetIntegerv, void, (GLenum pname, GLint * data))                                                              \
    X(glGetActiveAttrib, void,                                                                                        \
      (GLuint program, GLuint index, GLsizei bufSize, GLsizei * length, GLint * size, GLenum * type, GLchar * name))  \
    X(glGetActiveUniform, void,                                                                                       \
      (GLuint program, GLuint index, GLsizei bufSize, GLsizei * length, GLint * size, GLenum * type, GLchar * name))  \
    X(glGetAttachedShaders, void, (GLuint program, GLsizei maxCount, GLsizei * count, GLuint * shaders))              \
    X(glGetAttribLocation, GLint, (GLuint program, const GLchar* name))                                               \
    X(glGetBufferParameteriv, void, (GLenum target, GLenum pname, GLint * params))                                    \
    X(glGetFramebufferAttachmentParameteriv, void, (GLenum target, GLenum attachment, GLenum pname, GLint * params))  \
    X(glGetProgramInfoLog, void, (GLuint program, GLsizei bufSize, GLsizei * length, GLchar * infoLog))               \
    X(glGetProgramiv, void, (GLuint program, GLenum pname, GLint * params))                                           \
    X(glGetRenderbufferParameteriv, void, (GLenum target, GLenum pname, GLint * params))                              \
    X(glGetShaderInfoLog, void, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * infoLog))                 \
    X(glGetShaderPrecisionFormat, void, (GLenum shadertype, GLenum precisiontype, GLint * range, GLint * precision))  \
    X(glGetShaderSource, void, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * source))                   \
    X(glGetShaderiv, void, (GLuint shader, GLenum pname, GLint * params))                                             \
    X(glGetTexParameterfv, void, (GLenum target, GLenum pname, GLfloat * params))                                     \
    X(glGetTexParameteriv, void, (GLenum target, GLenum pname, GLint * params))                                       \
    X(glGetUniformfv, void, (GLuint program, GLint location, GLfloat * params))                                       \
    X(glGetUniformiv, void, (GLuint program, GLint location, GLint * params))                                         \
    X(glGetUniformLocation, GLint, (GLuint program, const GLchar* name))                                              \
    X(glGetVertexAttribfv, void, (GLuint index, GLenum pname, GLfloat * params))                                      \
    X(glGetVertexAttribiv, void, (GLuint index, GLenum pname, GLint * params))                                        \
    X(glGetVertexAttribPointerv, void, (GLuint index, GLenum pname, void** pointer))                                  \
    X(glHint, void, (GLenum target, GLenum mode))                                                                     \
    X(glIsBuffer, GLboolean, (GLuint buffer))                                                                         \
    X(glIsEnabled, GLboolean, (GLenum cap))                                                                           \
    X(glIsFramebuffer, GLboolean, (GLuint framebuffer))                                                               \
    X(glIsProgram, GLboolean, (GLuint program))                                                                       \
    X(glIsRenderbuffer, GLboolean, (GLuint renderbuffer))                                                             \
    X(glIsShader, GLboolean, (GLuint shader))                                                                         \
    X(glIsTexture, GLboolean, (GLuint texture))                                                                       \
    X(glLineWidth, void, (GLfloat width))                                                                             \
    X(glLinkProgram, void, (GLuint program))                                                                          \
    X(glPixelStorei, void, (GLenum pname, GLint param))                                                               \
    X(glPolygonOffset, void, (GLfloat factor, GLfloat units))                                                         \
    X(glReadPixels, void, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels)) \
    X(glRenderbufferStorage, void, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height))             \
    X(glSampleCoverage, void, (GLfloat value, GLboolean invert))                                                      \
    X(glScissor, void, (GLint x, GLint y, GLsizei width, GLsizei height))                                             \
    X(glShaderSource, void, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length))         \
    X(glStencilFunc, void, (GLenum func, GLint ref, GLuint mask))                                                     \
    X(glStencilFuncSeparate, void, (GLenum face, GLenum func, GLint ref, GLuint mask))                                \
    X(glStencilMask, void, (GLuint mask))                                                                             \
    X(glStencilMaskSeparate, void, (GLenum face, GLuint mask))                                                        \
    X(glStencilOp, void, (GLenum fail, GLenum zfail, GLenum zpass))                                                   \
    X(glStencilOpSeparate, void, (GLenum face, GLenum sfail, GLenum dpfail, GLenum dppass))                           \
    X(glTexImage2D, void,                                                                                             \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format,   \
       GLenum type, const void* pixels))                                                                              \
    X(glTexParameterf, void, (GLenum target, GLenum pname, GLfloat param))                                            \
    X(glTexParameteri, void, (GLenum target, GLenum pname, GLint param))                                              \
    X(glTexSubImage2D, void,                                                                                          \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format,        \
       GLenum type, const void* pixels))                                                                              \
    X(glUniform1f, void, (GLint location, GLfloat v0))                                                                \
    X(glUniform2f, void, (GLint location, GLfloat v0, GLfloat v1))                                                    \
    X(glUniform3f, void, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2))                                        \
    X(glUniform4f, void, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3))                            \
    X(glUniform1i, void, (GLint location, GLint v0))                                                                  \
    X(glUniform2i, void, (GLint location, GLint v0, GLint v1))                                                        \
    X(glUniform3i, void, (GLint location, GLint v0, GLint v1, GLint v2))                                              \
    X(glUniform4i, void, (GLint location, GLint v0, GLint v1, GLint v2, GLint v3))                                    \
    X(glUniform1fv, void, (GLint location, GLsizei count, const GLfloat* value))                                      \
    X(glUniform2fv, void, (GLint location, GLsizei count, const GLfloat* value))                                      \
    X(glUniform3fv, void, (GLint location, GLsizei count, const GLfloat* value))                                      \
    X(glUniform4fv, void, (GLint location, GLsizei count, const GLfloat* value))                                      \
    X(glUniform1iv, void, (GLint location, GLsizei count, const GLint* value))                                        \
    X(glUniform2iv, void, (GLint location, GLsizei count, const GLint* value))                                        \
    X(glUniform3iv, void, (GLint location, GLsizei count, const GLint* value))                                        \
    X(glUniform4iv, void, (GLint location, GLsizei count, const GLint* value))                                        \
    X(glUniformMatrix2fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))           \
    X(glUniformMatrix3fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))           \
    X(glUniformMatrix4fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))           \
    X(glUseProgram, void, (GLuint program))                                                                           \
    X(glValidateProgram, void, (GLuint program))                                                                      \
    X(glVertexAttrib1f, void, (GLuint index, GLfloat x))                                                              \
    X(glVertexAttrib1fv, void, (GLuint index, const GLfloat* v))                                                      \
    X(glVertexAttrib2f, void, (GLuint index, GLfloat x, GLfloat y))                                                   \
    X(glVertexAttrib2fv, void, (GLuint index, const GLfloat* v))                                                      \
    X(glVertexAttrib3f, void, (GLuint index, GLfloat x, GLfloat y, GLfloat z))                                        \
    X(glVertexAttrib3fv, void, (GLuint index, const GLfloat* v))                                                      \
    X(glVertexAttrib4f, void, (GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w))                             \
    X(glVertexAttrib4fv, void, (GLuint index, const GLfloat* v))                                                      \
    X(glVertexAttribPointer, void,                                                                                    \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer))             \
    X(glViewport, void, (GLint x, GLint y, GLsizei width, GLsizei height))

// Left null when the context lacks them.
#define TS_GL_OPTIONAL_FUNCTIONS(X)                                                                                   \
    X(glMultiDrawElements, void,                                                                                      \
      (GLenum mode, const GLsizei* count, GLenum type, const void* const* indices, GLsizei drawcount))                \
    X(glDrawElementsInstanced, void,                                                                                  \
      (GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instancecount))                          \
    X(glGenVertexArrays, void, (GLsizei n, GLuint * arrays))                                                          \
    X(glDeleteVertexArrays, void, (GLsizei n, const GLuint* arrays))                                                  \
    X(glBindVertexArray, void, (GLuint array))                                                                        \
    X(glBindFragDataLocation, void, (GLuint program, GLuint color, const GLchar* name))                               \
    X(glMapBufferRange, void*, (GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access))                \
    X(glUnmapBuffer, GLboolean, (GLenum target))                                                                      \
    X(glFenceSync, GLsync, (GLenum condition, GLbitfield flags))                                                      \
    X(glClientWaitSync, GLenum, (GLsync sync, GLbitfield flags, GLuint64 timeout))                                    \
    X(glDeleteSync, void, (GLsync sync))                                                                              \
    X(glDrawBuffers, void, (GLsizei n, const GLenum* bufs))                                                           \
    X(glReadBuffer, void, (GLenum src))                                                                               \
    X(glDebugMessageCallback, void, (GLDEBUGPROC callback, const void* userParam))                                    \
    X(glDebugMessageControl, void,                                                                                    \
      (GLenum source, GLenum type, GLenum severity, GLsizei count, const GLuint* ids, GLboolean enabled))             \
    X(glTexImage3D, void,                                                                                             \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLsizei depth, GLint border,  \
       GLenum format, GLenum type, const void* pixels))                                                               \
    X(glTexSubImage3D, void,                                                                                          \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width, GLsizei height,        \
       GLsizei depth, GLenum format, GLenum type, const void* pixels))                                                \
    X(glCompressedTexImage3D, void,                                                                                   \
      (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLsizei depth, GLint border, \
       GLsizei imageSize, const void* data))                                                                          \
    X(glCompressedTexSubImage3D, void,                                                                                \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width, GLsizei height,        \
       GLsizei depth, GLenum format, GLsizei imageSize, const void* data))

// Bound outside the tables: the strings and the error query.
#define TS_GL_EXTRA_FUNCTIONS(X)                          \
    X(glGetString, const GLubyte*, (GLenum name))         \
    X(glGetError, GLenum, ())                             \
    X(glGetStringi, const GLubyte*, (GLenum name, GLuint index))

// Every name the binding walks, for code that wraps them all.
#define TS_GL_ALL_FUNCTIONS(X) \
    TS_GL_REQUIRED_FUNCTIONS(X) TS_GL_OPTIONAL_FUNCTIONS(X) TS_GL_EXTRA_FUNCTIONS(X)

namespace GL {
// The parentheses around the star make the name a pointer to a function; without them the line
// would declare a function that returns a pointer. The glCreateShader row becomes extern
// GLuint(TS_GLAPI* glCreateShader) (GLenum type); and the semicolon here ends each declaration,
// since the rows carry none. The word name inside a row's own parameter list, as in glGetString,
// is left as it is, because the preprocessor does not replace macro parameters inside substituted
// arguments. With extern this is only a declaration, so one source must define each variable with
// exactly this type or linking fails for those in use.
#define TS_GL_DECLARE(name, result, params) extern result(TS_GLAPI* name) params;
// TS_GL_DECLARE is passed without an argument list, so it stays unexpanded until a table row puts
// parentheses after it. This line yields 160 declarations: 138 required, 19 optional and 3 extra.
// A row added to one of the three tables is therefore declared here with no further edit, while a
// name listed in two tables would merely be declared twice, which C++ accepts if the types match,
// though a definition made the same way would then clash. The helper macro is undefined straight
// afterwards so that it does not leak into the sources that include this header.
TS_GL_ALL_FUNCTIONS(TS_GL_DECLARE)
#undef TS_GL_DECLARE

// Rows of the required table.
constexpr int kRequiredCount = 0
#define TS_GL_COUNT(name, result, params) +1
    TS_GL_REQUIRED_FUNCTIONS(TS_GL_COUNT)
#undef TS_GL_COUNT
    ;
// The initializer above expands to 0 +1 +1 and so on, one +1 for each required row, with the lone
// semicolon closing the sum. Adding a row gives 139 and stops the build until the number here is
// changed with it; a row dropped by accident gives 137 and stops it too. Only the count is
// checked: swapping two rows, misspelling a name or replacing one row with another still passes,
// although the order matters to the loader and a name the driver lacks makes binding fail. The
// optional and extra tables are not counted.
static_assert(kRequiredCount == 138, "the required table has 138 rows");
}  // namespace GL
