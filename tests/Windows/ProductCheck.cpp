// Built as the program is, with the product's runtime (the win32 thread model), in the x86
// build and in the x86-64 twin's product build, never in the test build (the posix model):
// `make test` checks both to be PE programs importing system libraries only with no
// winpthreads inside, and runs the twin's under wine64. It exercises the platform bodies of
// Core, Crypto and IO once: start-up (with the runtime's locks behind thread-local
// variables), a thread with an event, the system's entropy, writing and deleting a file, a
// listing, shut-down. Exit code 0 = all worked; otherwise the number of the step that failed.
#include "Core/Core.h"
#include "Core/Event.h"
#include "Core/Heap.h"
#include "Core/Thread.h"
#include "Crypto/Entropy.h"
#include "IO/DirectoryListing.h"
#include "IO/File.h"
#include "IO/FileSystem.h"

namespace {
int Run() {
    Event done;
    done.Init(true);
    Thread worker;
    worker.SetEntry([&done](Thread*) { done.Signal(); });
    if (!worker.Start())
        return 1;
    if (!done.Wait(5000))
        return 2;
    worker.Join();
    done.Destroy();

    u8 record[Entropy::kRecordSize];
    if (!Entropy::GatherRecord(record))
        return 3;

    String path = FileSystem::GetCurrentDir().GetString() + String("/tessaro-product-check.tmp");
    File f;
    u32 written = 0;
    if (!f.Create(path) || !f.Write("check", 5, &written) || written != 5 || !f.Close())
        return 4;
    if (!FileSystem::IsReadableFile(path) || !FileSystem::DeleteFile(path))
        return 5;
    DirectoryListing list;
    if (!list.Open(FileSystem::GetCurrentDir().GetString(), 0))
        return 6;
    return 0;
}
}  // namespace

int main() {
    Heap::EnableWipe();
    Core::Init(nullptr);
    int rc = Run();
    Core::Shutdown();
    return rc;
}
