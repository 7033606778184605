#include "Audio/Platform/PlaybackPlatform.h"

// The Windows program carries no sound output device: playback is the silent device.
PlaybackDevice* PlaybackPlatform::CreateSystemDevice() { return nullptr; }
