#pragma once

#include "Core/HashMap.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Render/RenderResource.h"

class RenderDevice;
class Shader;

// A GL program with one vertex and one fragment shader slot and, once linked, the
// locations of its active attributes and uniforms by name (an array uniform under its
// bare name). Made by the render device.
class Program : public RenderResource {
public:
    explicit Program(u32 name) : RenderResource("program"), m_name(name) {}
    ~Program() override;

    // Into the slot of the shader's stage, detaching the one there first; true when it
    // is attached already. False for null.
    virtual bool AttachShader(Shader* shader);
    // False for null or a shader that is not the one in its stage's slot.
    virtual bool DetachShader(Shader* shader);
    // False, with "program link error:" and the driver's log at error level, when the
    // program does not link; the location maps are then empty.
    virtual bool Link();
    // -1 when the name is not an active attribute (uniform).
    virtual i32 GetAttributeLocation(const String& name) const;
    virtual i32 GetUniformLocation(const String& name) const;
    // The same lookup by a view of the name, without making a String of it.
    i32 FindUniformLocation(const StringView& name) const;
    // An attached shader is detached from the program first.
    bool DetachChild(RenderResource* child) override;
    void ReleaseGpuObject() override;

    u32 GetName() const { return m_name; }
    Shader* GetVertexShader() const { return m_shaders[0]; }
    Shader* GetFragmentShader() const { return m_shaders[1]; }
    // The active attributes in link order.
    i32 GetAttributeCount() const { return m_attributes.Count(); }
    const String& GetAttributeName(i32 i) const { return m_attributes.KeyAt(i); }
    i32 GetAttributeLocationAt(i32 i) const { return m_attributes.ValueAt(i); }

    // Compiles both texts, attaches and links them; the shaders become owned children of
    // the program. On any failure the shaders made here are destroyed and false returned.
    static bool BuildFromSource(Program* program, RenderDevice* device, const char* vertexText,
                                const char* fragmentText);
    // Reads the file through the Vfs and builds it from its sections (Render/ShaderSource.h).
    static bool LoadFromFile(Program* program, RenderDevice* device, const char* path);
    static bool LoadFromFiles(Program* program, RenderDevice* device, const char* vertexPath, const char* fragmentPath);
    static bool BuildFromCombinedSource(Program* program, RenderDevice* device, const char* text);

private:
    friend class RenderDeviceGLES20;

    u32 m_name;
    Shader* m_shaders[2] = {nullptr, nullptr};
    HashMap<String, i32> m_attributes;
    HashMap<String, i32> m_uniforms;
};
