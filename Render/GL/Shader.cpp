/*
 * Carries a GL shader from source text to deletion: SetSource hands the text to GL, Compile builds
 * it and logs a failure, and destruction unhooks it from its programs before the GL name goes.
 */
#include "Render/GL/Shader.h"

#include "Core/Core.h"
#include "Core/Log.h"
#include "Core/TempStorage.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/Program.h"

using namespace GL;

Shader::~Shader() {
    ReleaseResource();
    // Each detach removes the program from the list.
    while (m_programs.Count() > 0) {
        i32 before = m_programs.Count();
        m_programs[before - 1]->DetachShader(this);
        // A detach that left the count unchanged would make this loop endless, so the entry is
        // then dropped here.
        if (m_programs.Count() == before)
            m_programs.Resize(before - 1);
    }
    m_programs.Destroy();
    if (m_name != 0)
        glDeleteShader(m_name);
}

void Shader::ReleaseGpuObject() {
    if (m_name != 0)
        glDeleteShader(m_name);
    m_name = 0;
}

bool Shader::SetSource(const char* begin, const char* end) {
    if (!begin)
        begin = "";
    // An explicit length lets the text be a slice without a closing NUL.
    GLint length = GLint(end ? end - begin : GLint(StrLen(begin)));
    glShaderSource(m_name, 1, &begin, &length);
    return true;
}

bool Shader::Compile() {
    glCompileShader(m_name);
    GLint status = 0;
    glGetShaderiv(m_name, GLConst::kCompileStatus, &status);
    if (status == 1)
        return true;
    char log[4096];
    // Terminating both ends keeps the log printable even if the driver writes nothing.
    log[0] = 0;
    GLsizei length = 0;
    glGetShaderInfoLog(m_name, GLsizei(sizeof(log)), &length, log);
    log[sizeof(log) - 1] = 0;
    Log::PrintfLevel(Log::kLevelError, "shader compile error: %s", log);
    return false;
}
