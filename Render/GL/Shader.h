#pragma once

#include "Core/Array.h"
#include "Core/Types.h"
#include "Render/RenderResource.h"

class Program;

// One GL shader object of a stage (0 vertex, 1 fragment), made by the render device, with
// the programs it is attached to (each once). Destroying it detaches it from each of them.
class Shader : public RenderResource {
public:
    static constexpr u32 kStageVertex = 0;
    static constexpr u32 kStageFragment = 1;

    Shader(u32 stage, u32 name) : RenderResource("shader"), m_stage(stage), m_name(name) {}
    ~Shader() override;

    // The text [begin, end) (a null end means up to the NUL); always true.
    virtual bool SetSource(const char* begin, const char* end);
    // False, with "shader compile error: %s" and the driver's log at error level, when
    // the text does not compile.
    virtual bool Compile();

    void ReleaseGpuObject() override;

    u32 GetStage() const { return m_stage; }
    u32 GetName() const { return m_name; }
    const Array<Program*>& GetPrograms() const { return m_programs; }

private:
    friend class Program;
    friend class RenderDeviceGLES20;

    Array<Program*> m_programs;
    u32 m_stage;
    u32 m_name;
};
