#pragma once

#include "Core/Types.h"

// The clock state that the platform's Clock::Init sets (Platform/<OS>/Clock<OS>.cpp)
// and the portable timers read.
namespace ClockPlatform {
// Written once by Clock::Init before any other thread runs.
extern u64 (*s_tickSource)();
extern u64 s_tickFrequency;
extern u32 s_highResolution;
// The fall-back tick source: milliseconds.
u64 MillisecondTicks();
}  // namespace ClockPlatform
