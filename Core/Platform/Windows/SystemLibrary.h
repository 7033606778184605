#pragma once

#include <windows.h>

#include "Core/String.h"

// Loading a library of the system by its bare name ("opengl32.dll") from the system folder
// alone, on every system the program runs on. Windows sources only.
namespace SystemLibrary {
// Through the loader's system-folder search; where the loader refuses that flag (Vista, 7
// without its update), the library's full path in the system folder. Null on failure.
HMODULE Load(const String& name);
// The full path in the system folder, whatever the loader supports.
HMODULE LoadFromSystemFolder(const String& name);
}  // namespace SystemLibrary
