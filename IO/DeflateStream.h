#pragma once

#include "IO/Deflate.h"
#include "IO/Stream.h"

// Compresses everything written to it into an output stream, which is not owned: the
// creator keeps it alive until this stream is closed. Closing (or destroying an unclosed
// stream) sends the last block and the trailer.
class DeflateStream : public Stream {
public:
    // The output is given later through GetDeflate().SetOutput.
    DeflateStream(u32 container, i32 level);
    DeflateStream(Stream* output, u32 container, i32 level);
    ~DeflateStream() override;

    bool Write(const void* buffer, u32 count, u32* done) override;
    // The result of finishing; true when already finished.
    bool Close() override { return m_deflate.Close(); }
    u32 GetFlags() const override { return kOpen | kWritable; }

    Deflate& GetDeflate() { return m_deflate; }

private:
    Deflate m_deflate;
};
