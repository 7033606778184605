#pragma once

#include "Core/Locks.h"
#include "Core/String.h"
#include "Core/Types.h"

// The run-time OpenGL loader. So far only its process-wide statics exist: two records, the
// name of the library it opened and the lock word that guards loading. A static
// initialiser in its slot of the start-up order (Core/StaticInit.h) constructs them
// zeroed; they are released at exit.
class OpenGLWrapper {
public:
    struct Record {
        u64 words[2];
    };
    static_assert(sizeof(Record) == 16, "a loader record is 16 bytes");

    struct Statics {
        Record first{};
        Record second{};
        String libraryName;
        SpinLock lock;
    };

    static Statics& GetStatics();
};
