#pragma once

#include "Core/String.h"

// What the portable FileSystem needs of the system beyond its own operations; the bodies
// live in Platform/<OS>/FileSystem<OS>.cpp.
namespace FileSystemPlatform {
// The running program's full path; false when the system does not tell.
bool ExecutablePath(String* out);
// Whether start-up logs a missing executable path (Windows) or leaves it silent.
extern const bool kLogsMissingExecutablePath;
}  // namespace FileSystemPlatform
