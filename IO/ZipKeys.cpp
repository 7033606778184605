/*
 * Steps the three keys one plain byte at a time, for a password or for data being decrypted, so
 * bytes must come in stream order.
 */
#include "IO/ZipKeys.h"

#include "Core/Hash.h"

namespace {

TS_FORCEINLINE u32 CrcStep(const u32* table, u32 c, u8 b) { return (c >> 8) ^ table[(c ^ b) & 0xFF]; }

}  // namespace

void ZipKeys::Update(u8 plain) {
    const u32* table = Crc32::Table();
    // Order matters: key1 takes in the new key0, and key2 the top byte of the new key1.
    key0 = CrcStep(table, key0, plain);
    key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
    key2 = CrcStep(table, key2, u8(key1 >> 24));
}

void ZipKeys::AddPassword(const char* password, i32 length) {
    for (i32 i = 0; i < length; ++i)
        Update(u8(password[i]));
}

void ZipKeys::Decrypt(u8* data, u32 count) { ZipCrypto::Decrypt(*this, data, count); }

namespace ZipCrypto {

void Decrypt(ZipKeys& keys, u8* data, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        u8 plain = data[i] ^ keys.StreamByte();
        data[i] = plain;
        keys.Update(plain);
    }
}

}  // namespace ZipCrypto
