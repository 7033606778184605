#pragma once

#include "Core/Types.h"

// The process's static initialisers run in one pinned order, whatever the order in which
// the linker meets the files that hold them: each one is declared with the priority of its
// slot below (TS_STATIC_INIT), so the C++ runtime runs them by slot before any
// initialiser without a priority. Every object of a slot carries the slot's priority and
// the last one calls Mark, so the order is observable. Slots whose owner module is not
// linked into a program are simply absent from its trace. Slot 1 is a compile-time
// constant (Skin::kPageFillColor) with nothing to run, so it never shows; slots 8 to 10
// come with the audio mixer and output.
namespace StaticInit {
enum Slot : u32 {
    kPackedColour = 1,        // GUI: the skin's default colour
    kHalfColour = 2,          // images: half-float (0, 0, 1, 1)
    kEditorVariables = 3,     // editor: its variables, the junk seed, the wipe switch
    kGlLoader = 4,            // rendering: GL context variables and the loader's statics
    kRenderAssume = 5,        // rendering: texture-format variables
    kRenderFlush = 6,         // rendering: flush-after-update variable
    kRenderString = 7,        // rendering: an empty String
    kMixSourcePool = 8,       // audio
    kAudioLagVariable = 9,    // audio
    kAlsaDeviceVariable = 10, // audio
    kAtlasNodePool = 11,      // images: atlas packer
    kGamepadVariables = 12,   // input
    kSineTable = 13,          // math
    kVfsFilePool = 14,        // streams
    kLogFileDelegate = 15,    // Core start-up
    kInflateStreamPool = 16,  // compression
    kThreading = 17,          // threads
    kJobPool = 18,            // job system
    kBufferedStreamPool = 19, // streams
    kHeap = 20,               // heap (constant-initialised; the slot only marks it)
    kParallelForPool = 21,    // parallel for
    kFilePool = 22,           // files
    kProfiler = 23,           // profiler
    kSlotCount = 24,
};

// Priorities 0-100 belong to the C++ runtime.
constexpr u32 kPriorityBase = 200;

// Records that the slot's initialiser ran. Usable before any other initialiser: the
// record is constant-initialised and takes no memory.
void Mark(Slot slot);
// The slots in the order their initialisers ran; returns the count.
i32 Trace(u8* out, i32 capacity);
}  // namespace StaticInit

#define TS_STATIC_INIT(slot) __attribute__((init_priority(StaticInit::kPriorityBase + (slot))))
