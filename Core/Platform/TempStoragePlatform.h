#pragma once

class TempStorage;

// The scratch storage of threads not started through Thread hangs off a thread key whose
// exit callback frees it; the bodies live in Platform/<OS>/TempStorage<OS>.cpp.
namespace TempStoragePlatform {
// The calling thread's storage under the key; null when none was set.
TempStorage* GetForeign();
void SetForeign(TempStorage* storage);
// The key's exit callback (portable, in TempStorage.cpp): destroys and frees the storage.
void DestroyForeign(void* storage);
}  // namespace TempStoragePlatform
