// The POSIX body of the foreign threads' scratch-storage key: a pthread key with a destructor.
#include "Core/Platform/TempStoragePlatform.h"

#include <pthread.h>

namespace {
pthread_key_t s_key;
pthread_once_t s_keyOnce = PTHREAD_ONCE_INIT;

void MakeKey() { pthread_key_create(&s_key, &TempStoragePlatform::DestroyForeign); }
}  // namespace

namespace TempStoragePlatform {
TempStorage* GetForeign() {
    pthread_once(&s_keyOnce, &MakeKey);
    return static_cast<TempStorage*>(pthread_getspecific(s_key));
}

void SetForeign(TempStorage* storage) {
    pthread_once(&s_keyOnce, &MakeKey);
    pthread_setspecific(s_key, storage);
}
}  // namespace TempStoragePlatform
