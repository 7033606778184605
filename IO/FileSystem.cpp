/*
 * Holds the program's three directories in one heap record and tests paths by trying to open them.
 * InitFrom points all three at the executable's folder, and the setters may then change each one
 * separately. Setters create the record on demand, while getters return an empty Path when there
 * is none, as after Shutdown. A missing executable path is logged at once or, when no log exists
 * yet, flagged for LogStartProblems.
 */
#include "IO/FileSystem.h"

#include "Core/Log.h"
#include "IO/DirectoryListing.h"
#include "IO/File.h"
#include "IO/Platform/FileSystemPlatform.h"

namespace {

struct DirectoryRecord {
    Path dataDir;
    Path userDir;
    Path thirdDir;
};

DirectoryRecord* s_record = nullptr;
// The executable's path was missing before the log existed.
bool s_missingPathUnlogged = false;

void ReportMissingPath() {
    if (!FileSystemPlatform::kLogsMissingExecutablePath)
        return;
    if (Log::Get())
        Log::Printf("Failed to get application path!");
    else
        s_missingPathUnlogged = true;
}

DirectoryRecord* Record() {
    if (!s_record)
        s_record = new DirectoryRecord();
    return s_record;
}

}  // namespace

void FileSystem::Init() {
    String exe;
    bool found = FileSystemPlatform::ExecutablePath(&exe);
    InitFrom(found ? &exe : nullptr);
}

void FileSystem::InitFrom(const String* executablePath) {
    DirectoryRecord* r = Record();
    // Null also clears directories that a setter stored earlier, since the whole record is
    // overwritten.
    if (!executablePath) {
        *r = DirectoryRecord();
        ReportMissingPath();
        return;
    }
    Path dir(*executablePath);
    // Joining ".." drops the executable's name, so /opt/app/run gives /opt/app/.
    dir.JoinCString("..");
    r->dataDir = dir;
    r->userDir = dir;
    r->thirdDir = dir;
}

void FileSystem::LogStartProblems() {
    // Without a log the flag stays set, so a later call can still report; clearing it keeps the
    // message to one.
    if (s_missingPathUnlogged && Log::Get()) {
        s_missingPathUnlogged = false;
        Log::Printf("Failed to get application path!");
    }
}

void FileSystem::Shutdown() {
    delete s_record;
    s_record = nullptr;
}

bool FileSystem::DirectoryExists(const String& path) {
    DirectoryListing listing;
    return listing.Open(path, DirectoryListing::kParent);
}

bool FileSystem::IsReadableFile(const String& path) {
    // File refuses directories, pipes and devices without waiting on them.
    File file;
    return file.Open(path, File::kModeRead, File::kDefaultShare);
}

Path FileSystem::GetDataDir() { return s_record ? s_record->dataDir : Path(); }
Path FileSystem::GetUserDir() { return s_record ? s_record->userDir : Path(); }
Path FileSystem::GetThirdDir() { return s_record ? s_record->thirdDir : Path(); }
void FileSystem::SetDataDir(const String& path) { Record()->dataDir.Assign(path); }
void FileSystem::SetUserDir(const String& path) { Record()->userDir.Assign(path); }
void FileSystem::SetThirdDir(const String& path) { Record()->thirdDir.Assign(path); }
