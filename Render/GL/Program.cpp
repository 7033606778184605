/*
 * Turns shader text into linked GL programs and answers questions about their attribute and
 * uniform locations. Files are read whole, a combined file is split into its two stages, and both
 * routes end in BuildFromSource, which compiles, attaches, links and only then takes ownership of
 * the shaders. An attachment is recorded on both sides, in the program's slot and in the shader's
 * list of programs, and the two must change together. Link reads the locations back into two maps,
 * and later lookups use those maps without asking GL.
 */
#include "Render/GL/Program.h"

#include "Core/Array.h"
#include "Core/Log.h"
#include "Core/TempStorage.h"
#include "IO/Stream.h"
#include "IO/Vfs.h"
#include "Render/GL/GLFunctions.h"
#include "Render/GL/OpenGLWrapper.h"
#include "Render/GL/Shader.h"
#include "Render/RenderDevice.h"
#include "Render/ShaderSource.h"

using namespace GL;

namespace {

// Destroys a resource that nobody holds yet.
void DestroyUnheld(RenderResource* resource) {
    // A new resource has no references, so taking one and dropping it brings the count back to
    // zero and triggers the normal destruction. Null is accepted, which lets failure paths pass a
    // shader that was not made.
    if (resource) {
        resource->AddRef();
        resource->Release();
    }
}

// Moves the last entry into the gap, so the order of the list is not kept. The flag is only ever
// set to true here; the caller must start it at false.
void RemoveProgram(Array<Program*>& programs, Program* program, bool* found) {
    for (i32 i = 0; i < programs.Count(); ++i) {
        if (programs[i] == program) {
            programs[i] = programs[programs.Count() - 1];
            programs.Resize(programs.Count() - 1);
            *found = true;
            return;
        }
    }
}

// The whole file as NUL-terminated text, through the Vfs ("*gen:" names included).
bool ReadText(const char* path, Array<u8>& out) {
    RefPtr<VfsFile> file = new VfsFile();
    if (!file->Open(String(path), File::kModeRead | VfsFile::kModeGenerated, 7))
        return false;
    if (!Stream::ReadAll(*file, out, 1, 64 << 20))
        return false;
    out.PushBack(0);
    return true;
}

}  // namespace

Program::~Program() {
    ReleaseResource();
    // Takes this program out of each shader's list, which would otherwise keep a pointer to a
    // destroyed program.
    for (Shader* shader : m_shaders) {
        if (shader)
            DetachShader(shader);
    }
    // ReleaseGpuObject sets the name to 0, so a program whose GL object has gone already is not
    // deleted twice.
    if (m_name != 0)
        glDeleteProgram(m_name);
    m_attributes.DestroyEntries();
    m_uniforms.DestroyEntries();
}

// Gives up the GL object while the Program itself lives on. The shaders are detached first, while
// the name is still valid for glDetachShader; afterwards 0 marks that there is no GL object.
void Program::ReleaseGpuObject() {
    for (Shader* shader : m_shaders) {
        if (shader)
            DetachShader(shader);
    }
    if (m_name != 0)
        glDeleteProgram(m_name);
    m_name = 0;
}

bool Program::AttachShader(Shader* shader) {
    if (!shader)
        return false;
    // The vertex stage takes slot 0 and any other stage slot 1, the same rule as in DetachShader.
    u32 slot = shader->GetStage() == Shader::kStageVertex ? 0 : 1;
    if (m_shaders[slot] == shader)
        return true;
    // If the old shader cannot be detached the new one is not attached, so a slot never stands for
    // two shaders.
    if (m_shaders[slot] && !DetachShader(m_shaders[slot]))
        return false;
    glAttachShader(m_name, shader->GetName());
    m_shaders[slot] = shader;
    shader->m_programs.PushBack(this);
    return true;
}

bool Program::DetachShader(Shader* shader) {
    if (!shader)
        return false;
    u32 slot = shader->GetStage() == Shader::kStageVertex ? 0 : 1;
    if (m_shaders[slot] != shader)
        return false;
    // The GL call is skipped when either object has lost its name, but the bookkeeping below is
    // still done.
    if (m_name != 0 && shader->GetName() != 0)
        glDetachShader(m_name, shader->GetName());
    bool found = false;
    RemoveProgram(shader->m_programs, this, &found);
    if (found)
        m_shaders[slot] = nullptr;
    return found;
}

// The slot is emptied before the base class lets the child go, so it does not point at a shader
// that may no longer exist. One match is enough, because the stage fixes a shader's slot.
bool Program::DetachChild(RenderResource* child) {
    for (Shader* shader : m_shaders) {
        if (shader && shader == child) {
            DetachShader(shader);
            break;
        }
    }
    return RenderResource::DetachChild(child);
}

bool Program::Link() {
    m_attributes.Clear();
    m_uniforms.Clear();
    // Output bindings take effect at the next link, so they have to be made before glLinkProgram.
    // Colour output 0 is fragColor, outputs 1 to 3 are fragData1 to fragData3.
    if (OpenGLWrapper::IsGL32() && glBindFragDataLocation) {
        static const char* const kOutputs[4] = {"fragColor", "fragData1", "fragData2", "fragData3"};
        for (GLuint i = 0; i < 4; ++i)
            glBindFragDataLocation(m_name, i, kOutputs[i]);
    }
    glLinkProgram(m_name);
    GLint linked = 0;
    glGetProgramiv(m_name, GLConst::kLinkStatus, &linked);
    if (!linked) {
        const GLsizei size = 65536;
        char* log = static_cast<char*>(TempAlloc(size, 1));
        // Terminated at both ends, so the log prints as a valid string even if the driver writes
        // nothing into it.
        log[0] = 0;
        glGetProgramInfoLog(m_name, size, nullptr, log);
        log[size - 1] = 0;
        Log::PrintfLevel(Log::kLevelError, "program link error:");
        Log::PrintfLevel(Log::kLevelError, "%s", log);
        TempFree(log);
        return false;
    }
    glValidateProgram(m_name);
    char name[4096];
    GLint count = 0;
    glGetProgramiv(m_name, GLConst::kActiveAttributes, &count);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(m_name, GLuint(i), GLsizei(sizeof(name)), &length, &size, &type, name);
        name[length > 0 && length < GLsizei(sizeof(name)) ? length : 0] = 0;  // also when GL wrote nothing
        // A built-in input may be reported as active but has no location that could be bound.
        if (strcmp(name, "gl_InstanceID") == 0)
            continue;
        m_attributes.ValueAt(m_attributes.FindOrInsert(String(name)).index) = glGetAttribLocation(m_name, name);
    }
    count = 0;
    glGetProgramiv(m_name, GLConst::kActiveUniforms, &count);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(m_name, GLuint(i), GLsizei(sizeof(name)), &length, &size, &type, name);
        name[length > 0 && length < GLsizei(sizeof(name)) ? length : 0] = 0;  // also when GL wrote nothing
        // GL reports an array as "bones[0]"; cut to "bones" it still yields the location of the
        // first element, and callers look it up by that bare name.
        if (char* bracket = strchr(name, '['))
            *bracket = 0;
        // A uniform inside a uniform block has location -1 and is stored so, which a caller cannot
        // tell from an unknown name.
        m_uniforms.ValueAt(m_uniforms.FindOrInsert(String(name)).index) = glGetUniformLocation(m_name, name);
    }
    return true;
}

i32 Program::GetAttributeLocation(const String& name) const {
    i32 i = m_attributes.Find(name);
    return i >= 0 ? m_attributes.ValueAt(i) : -1;
}

i32 Program::GetUniformLocation(const String& name) const {
    i32 i = m_uniforms.Find(name);
    return i >= 0 ? m_uniforms.ValueAt(i) : -1;
}

i32 Program::FindUniformLocation(const StringView& name) const {
    StringView view = name;
    i32 i = m_uniforms.FindByView(view);
    return i >= 0 ? m_uniforms.ValueAt(i) : -1;
}

bool Program::BuildFromSource(Program* program, RenderDevice* device, const char* vertexText,
                              const char* fragmentText) {
    if (!program || !device)
        return false;
    Shader* vertex = device->CreateShader(Shader::kStageVertex);
    if (!vertex)
        return false;
    if (!vertex->SetSource(vertexText, nullptr) || !vertex->Compile()) {
        DestroyUnheld(vertex);
        return false;
    }
    Shader* fragment = device->CreateShader(Shader::kStageFragment);
    // The chain stops at the first step that fails, and neither shader has an owner yet at that
    // point, so both are destroyed by hand.
    if (!fragment || !fragment->SetSource(fragmentText, nullptr) || !fragment->Compile() ||
        !program->AttachShader(vertex) || !program->AttachShader(fragment) || !program->Link()) {
        DestroyUnheld(vertex);
        DestroyUnheld(fragment);
        return false;
    }
    // Ownership passes only after a successful link; from here on the shaders live as children of
    // the program.
    program->AttachChild(vertex, true);
    program->AttachChild(fragment, true);
    return true;
}

bool Program::LoadFromFiles(Program* program, RenderDevice* device, const char* vertexPath,
                            const char* fragmentPath) {
    Array<u8> vertex;
    Array<u8> fragment;
    // Both files are read before a shader is made, so an unreadable one costs no GL object.
    if (!ReadText(vertexPath, vertex) || !ReadText(fragmentPath, fragment))
        return false;
    return BuildFromSource(program, device, reinterpret_cast<const char*>(vertex.Data()),
                           reinterpret_cast<const char*>(fragment.Data()));
}

bool Program::LoadFromFile(Program* program, RenderDevice* device, const char* path) {
    Array<u8> text;
    if (!ReadText(path, text))
        return false;
    return BuildFromCombinedSource(program, device, reinterpret_cast<const char*>(text.Data()));
}

bool Program::BuildFromCombinedSource(Program* program, RenderDevice* device, const char* text) {
    String vertex;
    String fragment;
    // The two strings own the split text and have to live until BuildFromSource returns.
    ShaderSource::Split(text, vertex, fragment);
    return BuildFromSource(program, device, vertex.CStr(), fragment.CStr());
}
