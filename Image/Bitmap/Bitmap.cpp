#include "Image/Bitmap/Bitmap.h"

Bitmap::Bitmap(i32 width, i32 height) : m_width(width < 0 ? 0 : width), m_height(height < 0 ? 0 : height) {
    m_pixels.Resize(i32(i64(m_width) * m_height));
    m_rowSpans.Resize(m_height);
}

Bitmap* Bitmap::Create(i32 width, i32 height) { return new Bitmap(width, height); }

u32 Bitmap::Release() {
    u32 n = AtomicDecrement(&m_counts.strong);
    if (n == 0) {
        m_pixels.Free();
        m_rowSpans.Free();
        ReleaseWeak();
    }
    return n;
}

u32 Bitmap::ReleaseWeak() {
    u32 n;
    if (RefCounts::ReleaseWeak(&m_counts, &n))
        delete this;
    return n;
}
