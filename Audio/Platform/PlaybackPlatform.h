#pragma once

class PlaybackDevice;

// The system's own sound output, for CreatePlaybackDevice (Audio/Playback/PlaybackDevice.cpp).
// The bodies live in Platform/<System>/.
namespace PlaybackPlatform {
// A new device of the system (reference count 0; IsOk tells whether it opened), or null
// where the program carries none.
PlaybackDevice* CreateSystemDevice();
}  // namespace PlaybackPlatform
