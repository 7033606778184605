/*
 * Pulls decompressed bytes from a decoder whose input is either the source itself or a decrypting
 * filter wrapped around it. SetSource builds that chain, Read and ReadChar drain it, and Rewind
 * starts it over. The source is dropped last on every path, after the decoder has been detached
 * from its input.
 */
#include "IO/InflateStream.h"

#include "Core/StaticInit.h"

TS_DEFINE_POOL_AT(InflateStream, "InflateStream", 16, StaticInit::kInflateStreamPool)

InflateStream::InflateStream(u32 container) { m_inflate.SetContainer(container); }

InflateStream::InflateStream(Stream* source, u32 container, bool own) {
    m_inflate.SetContainer(container);
    SetSource(source, nullptr, own);
}

InflateStream::~InflateStream() {
    m_decrypting.Close();
    m_inflate.DetachInput();
    DropSource();
}

InflateStream* InflateStream::FromStream(Stream* source, u32 container, bool own) {
    return new InflateStream(source, container, own);
}

void InflateStream::DropSource() {
    Stream* source = m_source;
    bool owned = m_ownsSource;
    // Both fields are cleared before the delete, so the stream never holds a pointer to a
    // destroyed source.
    m_source = nullptr;
    m_ownsSource = false;
    if (owned && source)
        delete source;
}

bool InflateStream::SetSource(Stream* source, const ZipKeys* keys, bool own) {
    // The decoder lets go of the old input before an owned one is destroyed.
    m_inflate.DetachInput();
    m_decrypting.SetInner(nullptr);
    // Attaching the same source again must not destroy it; only the ownership flag is then
    // renewed.
    if (m_source != source)
        DropSource();
    m_source = source;
    m_ownsSource = own && source;
    m_decrypting.SetTransform(TransformStream::Transform());
    if (!keys || !source) {
        m_inflate.SetInput(source, true);
        return source != nullptr;
    }
    // Decryption advances the working keys as bytes pass, while the saved copy stays at the start
    // state for Rewind.
    m_workingKeys = *keys;
    m_savedKeys = *keys;
    m_decrypting.SetInner(source);
    m_decrypting.SetTransform(TransformStream::Transform(&m_workingKeys, &ZipKeys::Decrypt));
    m_inflate.SetInput(&m_decrypting, true);
    return true;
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
        // A successful step that leaves nothing pending means the data ended, so the count stays
        // short.
        if (m_inflate.Pending() == 0)
            break;
    }
    *done = got;
    return !m_inflate.HasFailed();
}

bool InflateStream::Close() {
    m_decrypting.Close();
    m_decrypting.SetInner(nullptr);
    m_inflate.DetachInput();
    DropSource();
    return true;
}

bool InflateStream::Rewind() {
    // The keys must be back at their start state before the decoder reads the source again.
    m_workingKeys = m_savedKeys;
    return m_inflate.Reset();
}

i64 InflateStream::GetSize() {
    u64 known = m_inflate.GetKnownLength();
    // A known length of 0 counts as unknown, and one too large for i64 also gives -1.
    return known && known <= u64(INT64_MAX) ? i64(known) : -1;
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
