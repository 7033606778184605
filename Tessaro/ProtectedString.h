#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Crypto/Aes.h"

// Holds a text (the master password) in memory only in AES-256 encrypted form. Every
// Store draws a new key, kept only inside the cipher's key schedule, and a new IV, so the
// same text never leaves the same bytes twice. The stored form is the text, one 0 byte
// and random filler up to a whole number of 16-byte blocks (always at least one block,
// also for the empty text), chained-block encrypted. A text is stored up to its first 0
// byte. Main thread only; not copyable.
class ProtectedString {
public:
    static constexpr i32 kBlockBytes = 16;

    ProtectedString();
    // Clears the ciphertext and the IV (the cipher clears its own schedule).
    ~ProtectedString();
    ProtectedString(const ProtectedString&) = delete;
    ProtectedString& operator=(const ProtectedString&) = delete;

    // A new store key from a freshly seeded generator; the stored text becomes unreadable.
    void Rekey();
    // True at construction and after storing an empty text.
    bool IsEmpty() const { return m_empty != 0; }
    // Replaces the stored text; the empty text clears it (one block is still stored).
    void Store(const String& text);
    // The stored text. The caller clears it as soon as it is done with it.
    String Load() const;
    // The stored text's bytes (no terminator) in place of out's contents. out is sized
    // once for the whole ciphertext and every temporary is cleared; the caller clears out.
    void LoadBytes(Array<u8>& out) const;

    // Blocks of ciphertext held (0 before the first Store).
    i32 GetBlockCount() const { return m_ciphertext.Count() / kBlockBytes; }
    const u8* GetCiphertext() const { return m_ciphertext.Data(); }

private:
    u8 m_iv[kBlockBytes] = {};
    mutable Aes m_cipher;
    Array<u8> m_ciphertext;
    u8 m_empty = 1;
};
