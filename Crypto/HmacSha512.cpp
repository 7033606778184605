/*
 * Computes HMAC over SHA-512 with two digest records, one for the inner hash and one for the
 * outer. Init feeds each a key block, Update passes message bytes to the inner one, and Final
 * hashes the inner digest through the outer. A digest call with a partial block ends its message,
 * so Update holds back the remainder until it fills a block or Final sends it. Final clears the
 * state, so each message needs its own Init.
 */
#include "Crypto/HmacSha512.h"

#include <string.h>

#include "Core/Wipe.h"

namespace {

// One whole message through a fresh record: whole blocks first, then the rest ends it.
void HashMessage(const u8* p, i32 n, u8 digest[Sha512::kDigestSize]) {
    Sha512 sha;
    sha.Init();
    // With 128-byte blocks, 300 bytes split into 256 and 44; for 256 the second call has length 0
    // and still ends the message.
    const i32 whole = n - n % Sha512::kBlockSize;
    if (whole > 0)
        sha.Update(p, whole);
    sha.Update(p + whole, n - whole);
    sha.GetDigest(digest);
    WipeMemory(&sha, sizeof(sha));
}

}  // namespace

bool HmacSha512::Init(const void* key, i32 keyBytes) {
    if (keyBytes < 0 || (!key && keyBytes != 0))
        return false;
    // Follows the argument check, so a rejected key leaves a message in progress untouched.
    Clear();
    // Zero-filled because a short key, or the 64-byte digest replacing a long one, must be padded
    // to a full block.
    u8 pad[kBlockSize] = {};
    if (keyBytes > kBlockSize)
        HashMessage(static_cast<const u8*>(key), keyBytes, pad);
    else if (keyBytes > 0)
        memcpy(pad, key, size_t(keyBytes));
    for (u8& b : pad)
        b ^= 0x36;
    m_inner.Init();
    m_inner.Update(pad, kBlockSize);
    // Cancels the inner pad and applies the outer one in a single pass, without another copy of
    // the key.
    for (u8& b : pad)
        b ^= 0x36 ^ 0x5c;
    m_outer.Init();
    m_outer.Update(pad, kBlockSize);
    WipeMemory(pad, sizeof(pad));
    m_started = true;
    return true;
}

bool HmacSha512::Update(const void* data, i32 length) {
    if (!m_started || length < 0 || (!data && length != 0))
        return false;
    const u8* p = static_cast<const u8*>(data);
    if (m_pendingBytes > 0) {
        // With 100 bytes pending and 50 arriving, 28 complete the block and 22 become the new
        // remainder.
        const i32 take = length < kBlockSize - m_pendingBytes ? length : kBlockSize - m_pendingBytes;
        memcpy(m_pending + m_pendingBytes, p, size_t(take));
        m_pendingBytes += take;
        p += take;
        length -= take;
        if (m_pendingBytes < kBlockSize)
            return true;
        m_inner.Update(m_pending, kBlockSize);
        m_pendingBytes = 0;
    }
    const i32 whole = length - length % kBlockSize;
    if (whole > 0)
        m_inner.Update(p, whole);
    m_pendingBytes = length - whole;
    if (m_pendingBytes > 0)
        memcpy(m_pending, p + whole, size_t(m_pendingBytes));
    return true;
}

bool HmacSha512::Final(u8* out) {
    if (!m_started || !out)
        return false;
    u8 inner[kDigestSize];
    // A call shorter than a block (none included) ends each message.
    m_inner.Update(m_pending, m_pendingBytes);
    m_inner.GetDigest(inner);
    m_outer.Update(inner, kDigestSize);
    m_outer.GetDigest(out);
    WipeMemory(inner, sizeof(inner));
    Clear();
    return true;
}

void HmacSha512::Clear() {
    WipeMemory(&m_inner, sizeof(m_inner));
    WipeMemory(&m_outer, sizeof(m_outer));
    WipeMemory(m_pending, sizeof(m_pending));
    m_pendingBytes = 0;
    m_started = false;
}

bool HmacSha512::Compute(const void* key, i32 keyBytes, const void* data, i32 length, u8* out) {
    HmacSha512 mac;
    return out && mac.Init(key, keyBytes) && mac.Update(data, length) && mac.Final(out);
}
