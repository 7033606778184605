#pragma once

#include "Core/String.h"

// The optional log file of Core start-up: every log message followed by "\n", in a file
// of the file system's user directory. A file that cannot be created is dropped silently
// and start-up goes on without one.
namespace LogFile {
// Null or empty: no log file.
void Open(const char* name);
void Close();
bool IsOpen();
}  // namespace LogFile
