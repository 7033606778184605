/*
 * Forwards sound loading and playing to the engine; without one, loading returns false and playing
 * does nothing.
 */
#include "Gui/HighLevelGuiAudio.h"

#include "Audio/Sample.h"

bool HighLevelGuiAudio::LoadSound(const String& path) {
    return m_engine && m_engine->LoadSound(path).Get() != nullptr;
}

void HighLevelGuiAudio::PlaySound(const char* name, f32 volume, f32 pan, f32 pitch) {
    if (m_engine && name)
        m_engine->PlaySound(String(name), volume, pan, pitch);
}
