#pragma once

#include "Audio/HighLevelAudio.h"
#include "Core/RefCounted.h"
#include "Gui/GuiContext.h"

// The GUI's sound hook on the audio engine: skin sounds load into the engine's registry
// by path and play there by that name. Holds the engine; an engine of null plays nothing.
class HighLevelGuiAudio : public GuiAudio {
public:
    explicit HighLevelGuiAudio(HighLevelAudio* engine) : m_engine(engine) {}

    // True when the sound is registered (its file may still be loading).
    bool LoadSound(const String& path) override;
    void PlaySound(const char* name, f32 volume, f32 pan, f32 pitch) override;

private:
    RefPtr<HighLevelAudio> m_engine;
};
