#include "IO/FileSystem.h"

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

DirectoryRecord* Record() {
    if (!s_record)
        s_record = new DirectoryRecord();
    return s_record;
}

}  // namespace

void FileSystem::Init() {
    DirectoryRecord* r = Record();
    String exe;
    if (!FileSystemPlatform::ExecutablePath(&exe))
        return;
    Path dir(exe);
    dir.JoinCString("..");
    r->dataDir = dir;
    r->userDir = dir;
    r->thirdDir = dir;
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
