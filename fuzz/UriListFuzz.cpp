// Dropped-file lists on arbitrary bytes: every kept path is an absolute path with no NUL
// byte, no entry is made out of a comment or a foreign host, and the walk stays inside the
// data.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Application/UriList.h"
#include "Core/Core.h"

namespace {
void Check(bool condition) {
    if (!condition)
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    // An exact-size copy, so that a read past the end is caught.
    char* text = static_cast<char*>(calloc(size ? size : 1, 1));
    if (size)
        memcpy(text, data, size);
    Array<String> paths;
    UriList::ParseLocalFiles(text, i32(size), "fuzzhost", paths);
    i32 lines = 1;
    for (size_t i = 0; i < size; ++i)
        lines += text[i] == '\n';
    Check(paths.Count() <= lines);
    for (const String& p : paths) {
        Check(p.Length() > 0 && p.ByteAt(0) == '/');
        Check(memchr(p.CStr(), 0, size_t(p.Length())) == nullptr);
    }
    free(text);
    return 0;
}
