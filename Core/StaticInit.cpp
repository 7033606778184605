#include "Core/StaticInit.h"

namespace StaticInit {
namespace {
// Initialisers run on one thread before main; a slot marks at most once per object.
constinit u8 s_trace[64] = {};
constinit i32 s_count = 0;
}  // namespace

void Mark(Slot slot) {
    if (s_count < i32(sizeof(s_trace)))
        s_trace[s_count++] = u8(slot);
}

i32 Trace(u8* out, i32 capacity) {
    i32 n = s_count < capacity ? s_count : capacity;
    for (i32 i = 0; i < n; ++i)
        out[i] = s_trace[i];
    return n;
}
}  // namespace StaticInit
