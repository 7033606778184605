#include "Render/RenderDevice.h"

RenderDevice::RenderDevice() : m_registry(new ResourceRegistry()) {
    m_listener.Bind(this, &RenderDevice::UnbindResource);
    m_registry->AddListener(m_listener);
}

RenderDevice::~RenderDevice() {
    RemoveListener();
    m_registry.Reset();
}

void RenderDevice::RemoveListener() {
    if (m_registry)
        m_registry->RemoveListener(m_listener);
}

void RenderDevice::SetRegistry(ResourceRegistry* registry) {
    if (registry == m_registry.Get())
        return;
    RemoveListener();
    m_registry = registry;
    if (m_registry)
        m_registry->AddListener(m_listener);
}

void RenderDevice::SetDefaultAnisotropy(f32 anisotropy) {
    m_defaultAnisotropy = anisotropy;
    if (++m_anisotropyStamp == 0)
        m_anisotropyStamp = 1;
}
