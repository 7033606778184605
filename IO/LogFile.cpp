/*
 * Mirrors log messages into one file through a callback registered with the log. Open publishes
 * the file before registering the callback, and Close unregisters it before releasing the file,
 * because Write uses s_file without a null check.
 */
#include "IO/LogFile.h"

#include "Core/Core.h"
#include "Core/Log.h"
#include "IO/File.h"
#include "IO/FileSystem.h"

namespace LogFile {
namespace {
File* s_file = nullptr;

void Write(u32, const String& message) {
    u32 done = 0;
    s_file->Write(message.CStr(), u32(message.Length()), &done);
    s_file->Write("\n", 1, &done);
}
}  // namespace

void Open(const char* name) {
    // While a file is open, another Open is ignored and the first file stays.
    if (!name || !*name || s_file)
        return;
    Path path = FileSystem::GetUserDir();
    path.JoinCString(name);
    File* file = new File();
    // This reference is given back by Release, on failure here or in Close.
    file->AddRef();
    if (!file->Open(path.GetString(), File::kModeWrite | File::kModeCreate | File::kModeTruncate, File::kDefaultShare)) {
        file->Release();
        return;
    }
    s_file = file;
    Core::LogFileDelegate() = &Write;
    if (Log* log = Log::Get())
        log->AddCallback(Core::LogFileDelegate());
}

void Close() {
    if (!s_file)
        return;
    if (Log* log = Log::Get())
        log->RemoveCallback(Core::LogFileDelegate());
    Core::LogFileDelegate().Reset();
    File* file = s_file;
    s_file = nullptr;
    file->Release();
}

bool IsOpen() { return s_file != nullptr; }
}  // namespace LogFile
