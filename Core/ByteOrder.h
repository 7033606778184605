#pragma once

#include "Core/Types.h"

// Little-endian fields of file formats, read and written a byte at a time: any alignment,
// any host byte order.
TS_FORCEINLINE u16 Le16(const u8* p) { return u16(p[0] | p[1] << 8); }
TS_FORCEINLINE u32 Le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
TS_FORCEINLINE u64 Le64(const u8* p) { return u64(Le32(p)) | u64(Le32(p + 4)) << 32; }

TS_FORCEINLINE void PutLe16(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
TS_FORCEINLINE void PutLe32(u8* p, u32 v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}
