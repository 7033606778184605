#pragma once

#include "Core/Pool.h"
#include "IO/Inflate.h"
#include "IO/Stream.h"
#include "IO/TransformStream.h"
#include "IO/ZipKeys.h"

// Decompresses a source stream as it is read. Objects made with new come from the
// "InflateStream" pool. The source is either borrowed (kept alive by the creator) or
// owned, in which case it is destroyed when this stream is closed or destroyed.
//
// With keys the source is read through the traditional ZIP decryption: the keys given are
// the state after the password and the entry's encryption header, and Rewind restores
// them along with the source position, so a second read decrypts the same bytes again.
class InflateStream : public Stream {
    TS_POOLED_REFCOUNTED(InflateStream, alignof(Stream))

public:
    // No source yet.
    explicit InflateStream(u32 container);
    // Reads source from its current position; Rewind comes back there.
    InflateStream(Stream* source, u32 container, bool own);
    ~InflateStream() override;

    // A new pooled stream over source.
    static InflateStream* FromStream(Stream* source, u32 container, bool own);

    // Replaces the source (destroying an owned one) and starts reading it from its
    // current position, decrypting with a copy of keys when they are given.
    bool SetSource(Stream* source, const ZipKeys* keys, bool own);
    // The decoder, for the known length, the expected checksum and the output limit.
    Inflate& GetInflate() { return m_inflate; }

    // A short count means the data ended; false on a decoding error (which stays until a
    // rewind) or when decoding would pass the output limit.
    bool Read(void* buffer, u32 count, u32* done) override;
    // Detaches the source and destroys an owned one.
    bool Close() override;
    u32 GetFlags() const override { return kOpen | kReadable | kSelfBuffered; }
    // Decodes (and decrypts) again from where the source was attached.
    bool Rewind() override;
    // The known length when set, else -1.
    i64 GetSize() override;
    // Decoding has finished with a valid trailer and every decoded byte has been read.
    bool IsAtEnd() override;
    i32 ReadChar() override;

private:
    void DropSource();

    Stream* m_source = nullptr;
    bool m_ownsSource = false;
    Inflate m_inflate;
    TransformStream m_decrypting;
    ZipKeys m_workingKeys;
    ZipKeys m_savedKeys;
};
