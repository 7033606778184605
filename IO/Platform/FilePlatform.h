#pragma once

#include "Core/String.h"
#include "Core/Types.h"

// What the portable File (IO/File.cpp) needs of the system: opening, the safe write's
// temporary, the replace and the handles. The bodies live in Platform/<OS>/File<OS>.cpp.
// A handle is the system's descriptor as an int, -1 for none; error texts are short
// static texts.
namespace FilePlatform {

// The path as the system calls below take it (UTF-8): on Windows the bytes of a path
// opened with File::kModeAnsiPath are read in the system's ANSI code page; elsewhere, and
// without that bit, the path as it is.
String SystemPath(const String& path, u32 mode);

// The file that symbolic links at the end of path lead to, which may not exist (writing
// creates it); path itself when it is no link. False with the reason when a link cannot be
// read or the chain does not end.
bool ResolveLinks(const String& path, String* target, const char** error);

enum class Kind { kMissing, kRegular, kDirectory, kOther };
// What path names, links followed: a pipe, a device or a socket is kOther.
Kind Examine(const String& path);

// Opens path by the File mode bits (read, write, create, truncate; no-follow: never through
// a link at the last name); only a regular file. -1 with the reason on failure.
int OpenRegular(const String& path, u32 mode, u32 share, const char** error);

enum class Created { kCreated, kExists, kFailed };
// Creates a safe write's temporary for writing, exclusively and never through a link,
// and marks it held by this writer until the handle is released (RemoveAbandoned leaves
// it alone until then). kExists when something is at the name.
Created CreateTemporary(const String& path, u32 share, int* handle, const char** error);
// Removes what a safe write left at path when its process ended before closing: only a
// regular file of this user, with no second name, that no writer holds. False (nothing
// touched) for anything else, or when nothing is there.
bool RemoveAbandoned(const String& path);

bool IsSeekable(int handle);
// Writes the file's data through to the device.
bool Sync(int handle);
// The same for the data and only the metadata that reading them back needs (the size).
bool SyncData(int handle);
// Closes the handle; false when the system reports an error.
bool Release(int handle);
// Replaces target by from in one step (never a copy); false leaves both as they were.
bool Rename(const String& from, const String& target);
// Makes a finished rename to target durable (the directory entry written through).
bool SyncRename(const String& target);
bool Delete(const String& path);

}  // namespace FilePlatform
