#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "IO/Path.h"

// A named place of the file system: a root or a shortcut of the file dialog.
struct FileSystemPlace {
    String name;
    String path;
};

// The operating system's file functions and the record of the program's directories.
// Every operation reports failure by its result and logs nothing, except start-up on
// Windows, which logs "Failed to get application path!" when the system does not tell the
// executable's path (once the log exists: Core starts it after the file system).
class FileSystem {
public:
    // Sets the data, user and third directory to the executable's directory (with a
    // trailing '/'); they stay empty when it cannot be found.
    static void Init();
    // The same from an executable path the system gave, or null when it gave none.
    static void InitFrom(const String* executablePath);
    // Core start-up, once the log exists: logs a missing path that Init could not log yet.
    static void LogStartProblems();
    static void Shutdown();

    // Normalised; empty when it cannot be read.
    static Path GetCurrentDir();
    static bool SetCurrentDir(const String& path);
    // Permission bits 0775 (less the umask).
    static bool CreateDir(const String& path);
    static bool RemoveDir(const String& path);
    static bool DeleteFile(const String& path);
    // Replaces an existing target.
    static bool MoveFile(const String& from, const String& to);
    // The path can be examined (file, directory or anything else).
    static bool Exists(const String& path);
    static bool DirectoryExists(const String& path);
    // The path's last name is a symbolic link (on Windows a reparse point), wherever it
    // leads.
    static bool IsLink(const String& path);
    // A regular file (not a directory, pipe or device) that opens for reading.
    static bool IsReadableFile(const String& path);
    // st_mode; 0xFFFFFFFF when the path cannot be examined.
    static u32 GetMode(const String& path);
    static bool SetMode(const String& path, u32 mode);
    // The owner-write bit is clear.
    static bool IsReadOnly(const String& path);
    // Clears or sets the owner-write bit, keeping the other bits.
    static bool SetReadOnly(const String& path, bool readOnly);
    static Array<FileSystemPlace> GetRoots();
    static Array<FileSystemPlace> GetPlaces();

    static Path GetDataDir();
    static Path GetUserDir();
    static Path GetThirdDir();
    static void SetDataDir(const String& path);
    static void SetUserDir(const String& path);
    static void SetThirdDir(const String& path);
};
