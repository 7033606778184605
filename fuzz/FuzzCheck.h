#pragma once

#include <stdlib.h>

// The fuzz targets' assertion: a property that does not hold ends the process, so that the
// fuzzer keeps the input (and the corpus replay fails on it).
inline void Check(bool condition) {
    if (!condition)
        abort();
}
