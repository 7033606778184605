/*
 * Holds the one pool behind plain-function delegates, built on first use.
 */
#include "Core/Delegate.h"

namespace DelegateDetail {

Pool& FuncWrapperPool() {
    // One block size fits every signature, as a wrapper adds just a function pointer.
    static Pool pool("FuncWrapper", sizeof(FuncWrapper<void()>), 16, 8, 0);
    return pool;
}

}  // namespace DelegateDetail
