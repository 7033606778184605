// The Windows body of the foreign threads' scratch-storage key: a fiber-local slot whose
// callback frees the storage when the thread ends.
#include <windows.h>

#include "Core/Platform/TempStoragePlatform.h"

namespace {
INIT_ONCE s_once = INIT_ONCE_STATIC_INIT;
DWORD s_slot = FLS_OUT_OF_INDEXES;

void WINAPI FreeAtThreadExit(void* storage) {
    if (storage)
        TempStoragePlatform::DestroyForeign(storage);
}

BOOL CALLBACK MakeSlot(INIT_ONCE*, void*, void**) {
    s_slot = FlsAlloc(&FreeAtThreadExit);
    return TRUE;
}

DWORD Slot() {
    InitOnceExecuteOnce(&s_once, &MakeSlot, nullptr, nullptr);
    return s_slot;
}
}  // namespace

namespace TempStoragePlatform {
TempStorage* GetForeign() {
    DWORD slot = Slot();
    return slot == FLS_OUT_OF_INDEXES ? nullptr : static_cast<TempStorage*>(FlsGetValue(slot));
}

void SetForeign(TempStorage* storage) {
    DWORD slot = Slot();
    if (slot != FLS_OUT_OF_INDEXES)
        FlsSetValue(slot, storage);
}
}  // namespace TempStoragePlatform
