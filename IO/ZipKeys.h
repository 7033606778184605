#pragma once

#include "Core/RefCounted.h"
#include "Core/Types.h"

// The three 32-bit keys of the traditional ZIP encryption. A new record holds the
// published initial values; AddPassword advances them over a password, after which the
// record opens the entries encrypted with it. Records are handed around by pointer and
// copied by whoever keeps them (the Vfs per mount, InflateStream per entry).
class ZipKeys : public RefCounted {
public:
    static constexpr u32 kInitial0 = 0x12345678u;
    static constexpr u32 kInitial1 = 0x23456789u;
    static constexpr u32 kInitial2 = 0x34567890u;

    ZipKeys() = default;
    ZipKeys(const ZipKeys& o) : RefCounted(), key0(o.key0), key1(o.key1), key2(o.key2) {}
    ZipKeys& operator=(const ZipKeys& o) {
        key0 = o.key0;
        key1 = o.key1;
        key2 = o.key2;
        return *this;
    }

    // Back to the initial values.
    void Reset() { *this = ZipKeys(); }
    void AddPassword(const char* password, i32 length);
    // One step over a plain byte.
    void Update(u8 plain);
    // The byte that the keys mix into the next cipher byte.
    u8 StreamByte() const {
        u32 t = (key2 | 2) & 0xFFFF;
        return u8((t * (t ^ 1)) >> 8);
    }
    // Decrypts in place, advancing the keys (ZipCrypto::Decrypt as a method, so that a
    // delegate can be bound to a record).
    void Decrypt(u8* data, u32 count);

    u32 key0 = kInitial0;
    u32 key1 = kInitial1;
    u32 key2 = kInitial2;
};

namespace ZipCrypto {
// Decrypts count bytes in place with the keys, which advance over the plain bytes.
void Decrypt(ZipKeys& keys, u8* data, u32 count);
}  // namespace ZipCrypto
