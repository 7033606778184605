#pragma once

#include <memory>

#include "Core/Heap.h"
#include "Core/Types.h"

// A private heap with small segments so that growth and joining happen often.
inline std::unique_ptr<Heap> MakeHeap(u64 segmentSize = 64 * 1024) {
    auto heap = std::make_unique<Heap>();
    heap->SetDefaultSegmentSize(segmentSize);
    return heap;
}

inline bool AllBytes(const void* p, u64 n, u8 value) {
    const u8* b = static_cast<const u8*>(p);
    for (u64 i = 0; i < n; ++i)
        if (b[i] != value)
            return false;
    return true;
}
