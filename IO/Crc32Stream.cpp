/*
 * Continues a running CRC-32 over each block passed to Sum.
 */
#include "IO/Crc32Stream.h"

#include "Core/Hash.h"

void Crc32Stream::Sum(const u8* p, u32 n) { m_crc = Crc32::Update(p, n, m_crc); }
