/*
 * Lets a Deflate encoder be used as a Stream, with the container set at construction.
 */
#include "IO/DeflateStream.h"

DeflateStream::DeflateStream(u32 container, i32 level) : DeflateStream(nullptr, container, level) {}

DeflateStream::DeflateStream(Stream* output, u32 container, i32 level) : m_deflate(nullptr, output, level) {
    m_deflate.SetContainer(container);
}

DeflateStream::~DeflateStream() {
    // The result is lost here, so a caller who needs it closes first.
    m_deflate.Close();
    m_deflate.Destroy();
}

bool DeflateStream::Write(const void* buffer, u32 count, u32* done) {
    i64 written = 0;
    bool ok = m_deflate.Write(buffer, count, &written);
    *done = u32(written);
    return ok;
}
