#pragma once

#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

// A shared image: pixels and per-row spans behind two leading counts {strong, weak}.
// The strong references own the pixel data; the block itself lives while the weak count
// (one weak reference held by the strong ones together) is not 0, so a weak holder can
// still ask whether the bitmap is alive. Hold it through RefPtr<Bitmap> (BitmapRef).
class Bitmap {
public:
    // A width x height bitmap with no strong reference yet: the first RefPtr takes it.
    static Bitmap* Create(i32 width, i32 height);

    u32 AddRef() { return m_counts.AddRef(); }
    // Drops a strong reference and returns the new count; at 0 the pixel and row-span
    // arrays are freed and the strong references' weak reference is dropped.
    u32 Release();
    u32 AddWeakRef() { return m_counts.AddWeakRef(); }
    // Returns the new weak count; the block is freed when it reaches 0.
    u32 ReleaseWeak();

    bool IsAlive() const { return m_counts.IsAlive(); }
    u32 StrongCount() const { return __atomic_load_n(&m_counts.strong, __ATOMIC_SEQ_CST); }
    u32 WeakCount() const { return __atomic_load_n(&m_counts.weak, __ATOMIC_SEQ_CST); }

    i32 Width() const { return m_width; }
    i32 Height() const { return m_height; }
    // 32-bit pixels, row by row.
    Array<u32>& Pixels() { return m_pixels; }
    const Array<u32>& Pixels() const { return m_pixels; }
    Array<i32>& RowSpans() { return m_rowSpans; }
    const Array<i32>& RowSpans() const { return m_rowSpans; }

private:
    Bitmap(i32 width, i32 height);
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    RefCounts m_counts;
    i32 m_width;
    i32 m_height;
    Array<u32> m_pixels;
    Array<i32> m_rowSpans;
};

using BitmapRef = RefPtr<Bitmap>;
