/*
 * Keeps a text encrypted between uses by chaining blocks by hand over the cipher's single-block
 * calls. Storing draws a key, pads the text, encrypts it in place and keeps the IV beside it;
 * loading undoes the chain with that same key and IV. Both directions share the cipher's one block
 * state, also in the const loads, and overwrite it with zeros when done. The working arrays of
 * plaintext are wiped before their storage is released.
 */
#include "Tessaro/ProtectedString.h"

#include <string.h>

#include "Core/Wipe.h"
#include "Crypto/Isaac.h"

namespace {

// Clears an array's bytes before its storage goes back to the heap.
void WipeArray(Array<u8>& a) {
    // The capacity bounds the wipe because bytes of a longer earlier content may lie past the
    // count.
    if (a.Capacity() > 0)
        WipeMemory(a.Data(), u64(a.Capacity()));
    a.Resize(0);
}

}  // namespace

ProtectedString::ProtectedString() {
    m_cipher.Init(256);
    Rekey();
}

ProtectedString::~ProtectedString() {
    WipeArray(m_ciphertext);
    WipeMemory(m_iv, sizeof(m_iv));
}

void ProtectedString::Rekey() {
    Isaac isaac;
    isaac.Init();
    isaac.Seed();
    u8 key[32];
    for (i32 i = 0; i < 32; ++i)
        key[i] = u8(isaac.Next());
    m_cipher.SetKey(key);
    WipeMemory(key, sizeof(key));
}

void ProtectedString::Store(const String& text) {
    Rekey();
    const char* bytes = text.CStr();
    i32 length = i32(strlen(bytes));
    m_empty = length == 0 ? 1 : 0;
    if (m_ciphertext.Count() > 0)
        WipeMemory(m_ciphertext.Data(), u64(m_ciphertext.Count()));
    m_ciphertext.Resize(0);

    // The smallest multiple of the block size above the length: room for the 0 byte.
    i32 total = (length + kBlockBytes) & ~(kBlockBytes - 1);
    Array<u8> plain;
    plain.Resize(total);
    memcpy(plain.Data(), bytes, u64(length));
    plain[length] = 0;
    Isaac filler;
    filler.Init();
    filler.Seed();
    for (i32 i = length + 1; i < total; ++i)
        plain[i] = u8(filler.Next());
    for (i32 i = 0; i < kBlockBytes; ++i)
        m_iv[i] = u8(filler.Next());

    m_ciphertext.Reserve(total);
    m_ciphertext.Resize(total);
    memcpy(m_ciphertext.Data(), plain.Data(), u64(total));
    WipeArray(plain);

    u8* p = m_ciphertext.Data();
    m_cipher.SetBlock(m_iv);
    for (i32 at = 0; at < total; at += kBlockBytes) {
        // The state still holds the IV or the previous ciphertext block, so this XOR is what
        // chains the blocks.
        m_cipher.XorBlock(p + at);
        m_cipher.EncryptState();
        m_cipher.GetBlock(p + at);
    }
    static const u8 kZero[kBlockBytes] = {};
    m_cipher.SetBlock(kZero);
}

void ProtectedString::LoadBytes(Array<u8>& out) const {
    WipeArray(out);
    i32 total = m_ciphertext.Count();
    out.Reserve(total + 1);
    out.Resize(total);
    const u8* c = m_ciphertext.Data();
    u8* p = out.Data();
    u8 previous[kBlockBytes];
    memcpy(previous, m_iv, sizeof(previous));
    for (i32 at = 0; at + kBlockBytes <= total; at += kBlockBytes) {
        m_cipher.SetBlock(c + at);
        m_cipher.DecryptState();
        m_cipher.GetBlock(p + at);
        for (i32 i = 0; i < kBlockBytes; ++i)
            p[at + i] ^= previous[i];
        // Copied from the ciphertext and not from the output: the next block was chained to the
        // encrypted form.
        memcpy(previous, c + at, sizeof(previous));
    }
    static const u8 kZero[kBlockBytes] = {};
    m_cipher.SetBlock(kZero);
    // The text ends at its first 0 byte; the filler behind it is cleared.
    i32 length = 0;
    while (length < total && p[length] != 0)
        ++length;
    WipeMemory(p + length, u64(total - length));
    out.Resize(length);
}

String ProtectedString::Load() const {
    Array<u8> bytes;
    LoadBytes(bytes);
    String text;
    if (bytes.Count() > 0)
        text.AssignRange(reinterpret_cast<const char*>(bytes.Data()), reinterpret_cast<const char*>(bytes.Data()) + bytes.Count());
    WipeArray(bytes);
    return text;
}
