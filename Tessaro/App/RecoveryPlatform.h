#pragma once

#include "Core/String.h"
#include "Core/Types.h"

// What the recovery copies need of the system: their per-user folder, made private, and a
// lock file per running editor that the system lets go when the process ends, however it
// ends (so a killed editor's copies are offered, a running one's never). Bodies in
// Tessaro/App/Platform/<System>/RecoveryPlatform<System>.cpp.
namespace RecoveryPlatform {

// The folder of the recovery copies: on Linux $XDG_STATE_HOME/tessaro, or
// ~/.local/state/tessaro when that is unset or not absolute; on Windows
// %LOCALAPPDATA%\Tessaro. Empty when the system names no such place.
String DefaultFolder();
// Makes the folder, and the missing folders above it, for the owner alone (Linux: mode
// 0700; an existing folder of the user's is narrowed to it). False when it cannot be made
// or is not a folder the user owns.
bool MakePrivateFolder(const String& path);
// Takes the lock file at path (made when missing, owner-only) for this process until
// ReleaseLock or the process's end; 0 when it cannot be had (held by another, or a link).
// What is held is the file at the path when the call returns: a lock file removed while it
// was being taken is made again.
i64 TakeLock(const String& path);
// Lets the lock go and removes its file (nothing for an empty path: the file is gone).
void ReleaseLock(i64 lock, const String& path);
// True while another running process holds the lock at path (or this one, by another
// TakeLock).
bool IsLockHeld(const String& path);
// Removes the lock file at path when no process holds it, never a link; false when
// nothing was removed.
bool RemoveFreeLock(const String& path);

}  // namespace RecoveryPlatform
