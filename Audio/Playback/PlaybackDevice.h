#pragma once

#include "Core/RefCounted.h"

// Base of the sound output devices that AudioGlobals holds. The devices and their factory
// live beside it in Audio/Playback/.
class PlaybackDevice : public RefCounted {
public:
    ~PlaybackDevice() override = default;
};
