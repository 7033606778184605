#pragma once

#include "IO/Stream.h"

// A read-only view of the bytes [start, start + length) of an inner seekable stream, with
// positions counted from start: reads end at the range's end whatever follows in the
// inner stream. An owned inner stream is destroyed with the view; a borrowed one is sought
// to the view's position before every read, so others may move it in between.
class RangeStream : public Stream {
public:
    // start and length must be non-negative and their sum must not overflow.
    RangeStream(Stream* inner, i64 start, i64 length, bool own);
    ~RangeStream() override;

    bool Read(void* buffer, u32 count, u32* done) override;
    u32 GetFlags() const override { return m_inner ? kOpen | kReadable | kSeekable : 0; }
    // Targets are clamped to the range.
    bool Seek(i64 offset, u32 whence) override;
    i64 Tell() override { return m_position; }
    i64 GetSize() override { return m_length; }
    bool IsAtEnd() override { return m_position >= m_length; }

private:
    Stream* m_inner;
    i64 m_start;
    i64 m_length;
    i64 m_position = 0;
    bool m_owned;
    // The inner stream stands at m_start + m_position.
    bool m_inPlace = false;
};
