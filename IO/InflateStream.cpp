#include "IO/InflateStream.h"

#include "Core/StaticInit.h"

TS_DEFINE_POOL_AT(InflateStream, "InflateStream", 16, StaticInit::kInflateStreamPool)

InflateStream::InflateStream(u32 container) { m_inflate.SetContainer(container); }

InflateStream::InflateStream(Stream* source, u32 container, bool own) {
    m_inflate.SetContainer(container);
    SetSource(source, own);
}

InflateStream::~InflateStream() {
    m_inflate.DetachInput();
    DropSource();
}

InflateStream* InflateStream::FromStream(Stream* source, u32 container, bool own) {
    return new InflateStream(source, container, own);
}

void InflateStream::DropSource() {
    Stream* source = m_source;
    bool owned = m_ownsSource;
    m_source = nullptr;
    m_ownsSource = false;
    if (owned && source)
        delete source;
}

bool InflateStream::SetSource(Stream* source, bool own) {
    if (m_source != source)
        DropSource();
    m_source = source;
    m_ownsSource = own && source;
    m_inflate.SetInput(source, true);
    return source != nullptr;
}

bool InflateStream::Read(void* buffer, u32 count, u32* done) {
    u8* out = static_cast<u8*>(buffer);
    u32 got = 0;
    for (;;) {
        got += m_inflate.TakePending(out + got, count - got);
        if (got == count)
            break;
        if (!m_inflate.Step()) {
            // The bytes decoded before the failure are delivered with it.
            got += m_inflate.TakePending(out + got, count - got);
            *done = got;
            return false;
        }
        if (m_inflate.Pending() == 0)
            break;
    }
    *done = got;
    return !m_inflate.HasFailed();
}

bool InflateStream::Close() {
    m_inflate.DetachInput();
    DropSource();
    return true;
}

bool InflateStream::Rewind() { return m_inflate.Reset(); }

i64 InflateStream::GetSize() {
    u32 known = m_inflate.GetKnownLength();
    return known ? i64(known) : -1;
}

bool InflateStream::IsAtEnd() { return m_inflate.IsDone() && m_inflate.Pending() == 0; }

i32 InflateStream::ReadChar() {
    i32 c;
    if (PopUnget(&c))
        return c;
    c = m_inflate.ReadByte();
    if (c >= 0)
        ++m_charCount;
    return c;
}
