#pragma once

#include "IO/ChecksumStream.h"

// A checksum filter (see ChecksumStream) that keeps the standard CRC-32.
class Crc32Stream : public ChecksumStream {
public:
    Crc32Stream() = default;
    explicit Crc32Stream(Stream* inner) { Attach(inner); }

    u32 GetCrc() const { return m_crc; }
    void SetCrc(u32 crc) { m_crc = crc; }

protected:
    void Sum(const u8* p, u32 n) override;
    void Restart() override { m_crc = 0; }

private:
    u32 m_crc = 0;
};
