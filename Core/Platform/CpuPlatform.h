#pragma once

#include "Core/Types.h"

// The counts that the platform's Cpu::DetectCores sets (Platform/<OS>/Cpu<OS>.cpp).
namespace CpuPlatform {
extern i32 s_physical;
extern i32 s_logical;
}  // namespace CpuPlatform
