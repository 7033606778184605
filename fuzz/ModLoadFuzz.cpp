// The MOD reader on arbitrary bytes: it fails cleanly or gives a module within every bound.

#include "Core/Core.h"
#include "fuzz/ModuleCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadAndCheck(data, size, Module::kMod);
    return 0;
}
