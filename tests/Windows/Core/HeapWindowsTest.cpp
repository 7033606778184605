// The Windows heap's refusals, run under wine: a failed growth is the caller's to report.
// Seeing that no box is shown needs windows: without a display the case is skipped, and
// CoreHeapWindowTests runs it on a virtual X server.
#include <gtest/gtest.h>

#include <windows.h>

#include "Core/Heap.h"

namespace {

// Watches for a top-level window titled "Fatal error:" until told to stop, closing any it
// finds (a box would otherwise hold the thread that showed it).
struct FatalBoxWatch {
    LONG stop = 0;
    LONG seen = 0;

    static DWORD WINAPI Run(void* self) {
        FatalBoxWatch* w = static_cast<FatalBoxWatch*>(self);
        while (!InterlockedCompareExchange(&w->stop, 0, 0)) {
            if (HWND box = FindWindowA(nullptr, "Fatal error:")) {
                InterlockedExchange(&w->seen, 1);
                PostMessageA(box, WM_CLOSE, 0, 0);
            }
            Sleep(5);
        }
        return 0;
    }
};

}  // namespace

// Growth the system refuses (32 TiB cannot be committed) gives null or false and shows the
// user nothing: the caller may refuse the edit with a message of its own, or spend the memory
// reserve and live on. Only the end of the process shows "Fatal error:".
TEST(HeapWindows, AGrowthTheSystemRefusesShowsNoBox) {
    HWND probe = CreateWindowExA(0, "STATIC", "probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!probe)
        GTEST_SKIP() << "no window can be made here, so neither could a box be seen";
    DestroyWindow(probe);
    FatalBoxWatch watch;
    HANDLE thread = CreateThread(nullptr, 0, &FatalBoxWatch::Run, &watch, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const u64 huge = u64(1) << 45;
    EXPECT_EQ(MemAlloc(huge, 16), nullptr);
    EXPECT_FALSE(Heap::Global().Prealloc(huge, 16));
    void* small = MemAlloc(64, 16);
    EXPECT_EQ(MemRealloc(small, huge, 16), nullptr);
    MemFree(small);
    Sleep(100);
    InterlockedExchange(&watch.stop, 1);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(watch.seen, 0);
}
