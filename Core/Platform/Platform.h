#pragma once

#include "Core/Types.h"

// Small operating-system services of Core that portable files call; the bodies live in
// Platform/<OS>/ (one folder per target).
namespace Platform {
// The fatal-exit path: shows or writes the message where the user or developer sees it
// (standard error; on Windows also the debugger and a message box), then ends the process
// at once without running exit handlers.
void WriteFatalMessage(const char* text);
[[noreturn]] void ExitNow(u32 exitCode);
}  // namespace Platform
