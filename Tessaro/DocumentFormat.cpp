// The encrypted document format.
//
// Sections: shared helpers (secret buffers, the body's pieces, hashing, layers, inflating,
// the parallel deflate and the body writer); keys and the header cipher; writing; reading.

#include "Tessaro/DocumentFormat.h"

#include <string.h>

#include "Core/Event.h"
#include "Core/Heap.h"
#include "Core/PageWarmer.h"
#include "Core/ParallelFor.h"
#include "Core/Thread.h"
#include "Core/Wipe.h"
#include "Crypto/Aes.h"
#include "Crypto/DigestFraming.h"
#include "Crypto/Sha512.h"
#include "IO/Inflate.h"
#include "IO/InflateBuffer.h"
#include "IO/MemoryStream.h"
#include "IO/File.h"
#include "IO/ParallelDeflate.h"
#include "Tessaro/ProtectedString.h"
#include "Tessaro/SecureRandom.h"
#include "Tessaro/StackWipe.h"
#include "Text/LineBreaks.h"
#include "Text/TextDocument.h"

const u8 DocumentFormat::kHeaderKey[32] = {
    0xb4, 0x51, 0x86, 0x8e, 0xed, 0x09, 0x78, 0x92, 0x46, 0xd1, 0x1d, 0xd7, 0x61, 0x89, 0x03, 0x64,
    0xfc, 0xab, 0xa7, 0xf9, 0xbf, 0x29, 0x28, 0xe7, 0xc6, 0x46, 0x93, 0xf1, 0x34, 0x19, 0xcc, 0xe5,
};
const u8 DocumentFormat::kHeaderCounter[16] = {
    0x9a, 0x61, 0x5f, 0xe7, 0xc0, 0x52, 0x95, 0x2a, 0x1d, 0x17, 0x29, 0xfc, 0xdc, 0x25, 0xcb, 0xc5,
};

namespace {

constexpr i32 kBlock = DocumentFormat::kBlockBytes;
constexpr i32 kSalt = DocumentFormat::kSaltBytes;
// Body offsets of version 2 and later: R[0..15], salt2, IV2, then the inner layer.
constexpr i64 kSalt2At = 16;
constexpr i64 kIv2At = kSalt2At + kSalt;
constexpr i64 kInnerAt = kIv2At + kBlock;

// Work on fewer bytes than this stays on the calling thread: helper threads (bringing pages
// in, building lines) would cost more than they save.
constexpr i64 kHelpersFrom = 16 << 20;

// The largest piece of a body read into lines (DocumentFormat::SetBodyPieceBytes).
i64 s_bodyPieceBytes = DocumentFormat::kBodyPieceBytes;
i64 BodyPieceBytes() { return s_bodyPieceBytes; }

// Memory about to be written whole (a file read into it), a run of blocks or one block
// (MemPrepareRun): its pages come in at once, on helper threads beside this one, before it
// is carved.
void BringInRun(u64 bytes, bool oneBlock) {
    void* pages = nullptr;
    u64 n = 0;
    if (MemPrepareRun(bytes, oneBlock, &pages, &n)) {
        PageWarmer warmer;
        warmer.Start(pages, n, PageWarmer::DefaultHelpers());
        warmer.BringInAll();
    }
}

// A growable byte buffer for plaintext and key material, one heap block: growth copies into
// a new block and clears the old one, and release clears the whole block.
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { Release(); }

    u8* Data() { return m_data; }
    i64 Size() const { return m_size; }
    i64 Capacity() const { return m_capacity; }

    bool Reserve(i64 capacity) {
        if (capacity <= m_capacity)
            return true;
        if (capacity > 0x7FFFFFFFll)
            return false;
        if (capacity >= kHelpersFrom)
            BringInRun(u64(capacity) + 16, true);
        u8* data = static_cast<u8*>(MemAlloc(u64(capacity), 16));
        if (!data)
            return false;
        PreparePages(data, u64(capacity));
        if (m_data) {
            memcpy(data, m_data, u64(m_size));
            Free();
        }
        m_data = data;
        m_capacity = capacity;
        return true;
    }
    // Room for n more bytes, growing by half again at least.
    bool MakeRoom(i64 n, i64 limit) {
        if (m_size + n <= m_capacity)
            return true;
        i64 want = m_capacity + m_capacity / 2;
        if (want < m_size + n)
            want = m_size + n;
        if (want > limit)
            want = limit;
        return want >= m_size + n && Reserve(want);
    }
    bool Append(const void* bytes, i64 n, i64 limit = 0x7FFFFFFFll) {
        if (!MakeRoom(n, limit))
            return false;
        memcpy(m_data + m_size, bytes, u64(n));
        m_size += n;
        return true;
    }
    void SetSize(i64 size) { m_size = size; }
    void Release() {
        Free();
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

private:
    void Free() {
        if (!m_data)
            return;
        WipeMemory(m_data, u64(m_capacity));
        MemFree(m_data);
    }

    u8* m_data = nullptr;
    i64 m_size = 0;
    i64 m_capacity = 0;
};

// A file's body as read and decrypted: pieces of at most a set size, each its own heap
// block, so that a large body takes the free room the heap keeps instead of one block of
// its whole size (a hole a few hundred kilobytes short of it would leave the body to fresh
// pages). Every piece but the last holds whole cipher blocks, so the layers run piece by
// piece. Pieces are cleared when freed; a reader gives back each piece it has read past
// (ReleaseFront), so that the body's memory serves the lines decoded from it.
class BodyPieces {
public:
    // Pieces of this size hold the body in one block (the whole-text decoder reads it so).
    static constexpr i64 kWhole = 0x7FFFFFF0ll;

    explicit BodyPieces(i64 pieceBytes) : m_pieceBytes(pieceBytes) {}
    BodyPieces(const BodyPieces&) = delete;
    BodyPieces& operator=(const BodyPieces&) = delete;
    ~BodyPieces() { Release(); }

    i64 Size() const { return m_size; }
    i64 PieceBytes() const { return m_pieceBytes; }
    bool IsWhole() const { return m_pieceBytes == kWhole; }
    i32 Count() const { return m_pieces.Count(); }
    u8* Data(i32 i) { return m_pieces[i]->Data(); }
    i64 Start(i32 i) const { return m_starts[i]; }
    i64 End(i32 i) const { return i + 1 < m_starts.Count() ? m_starts[i + 1] : m_size; }

    // Room for one byte more at the end: the last piece's, or a new piece of whole blocks
    // sized for the bytes expected from here and one more to find the end (-1: not known,
    // 64 KiB). A whole body grows its one block as SecretBytes does, to one byte past limit
    // at most.
    bool MakeRoom(i64 expected, i64 limit) {
        const i32 last = Count() - 1;
        if (last >= 0 && End(last) - Start(last) < m_pieces[last]->Capacity())
            return true;
        if (last >= 0 && IsWhole())
            return m_pieces[last]->MakeRoom(1, limit + 1);
        i64 want = expected >= m_size ? expected - m_size + 1 : 65536;
        if (want > m_pieceBytes)
            want = m_pieceBytes;
        SecretBytes* piece = new SecretBytes;
        m_pieces.PushBack(piece);
        m_starts.PushBack(m_size);
        return piece->Reserve((want + kBlock - 1) / kBlock * kBlock);
    }
    // The free room at the end, which Grow then counts as read.
    u8* Room(i64* n) {
        SecretBytes& last = *m_pieces[Count() - 1];
        *n = last.Capacity() - last.Size();
        return last.Data() + last.Size();
    }
    void Grow(i64 n) {
        SecretBytes& last = *m_pieces[Count() - 1];
        last.SetSize(last.Size() + n);
        m_size += n;
    }

    // Copies the n bytes at offset at, within the body, to dst, looking for them from piece
    // `from` on (at lies in it or after it); the piece the copy ended in.
    i32 Copy(i64 at, u8* dst, i64 n, i32 from = 0) {
        i32 i = from;
        for (; n > 0; ++i) {
            if (End(i) <= at)
                continue;
            const i64 take = End(i) - at < n ? End(i) - at : n;
            memcpy(dst, Data(i) + (at - Start(i)), u64(take));
            dst += take;
            at += take;
            n -= take;
            if (n == 0)
                break;
        }
        return i;
    }

    // Clears and gives back the pieces that end at offset end or before.
    void ReleaseFront(i64 end) {
        for (; m_released < Count() && End(m_released) <= end; ++m_released)
            m_pieces[m_released]->Release();
    }
    void Release() {
        for (SecretBytes* piece : m_pieces)
            delete piece;
        m_pieces.Clear();
        m_starts.Clear();
        m_size = 0;
        m_released = 0;
    }

private:
    const i64 m_pieceBytes;
    Array<SecretBytes*> m_pieces;
    Array<i64> m_starts;  // each piece's offset in the body
    i64 m_size = 0;
    i32 m_released = 0;  // pieces before this one are freed
};

// The body's bytes [from, to) as a stream, piece after piece; with release, what has been
// read is cleared and given back as it goes (BodyPieces::ReleaseFront). to is at most the
// body's size.
class BodyStream : public Stream {
public:
    BodyStream(BodyPieces& body, i64 from, i64 to, bool release)
        : m_body(body), m_at(from), m_to(to), m_release(release) {}
    bool Read(void* buffer, u32 count, u32* done) override {
        const u32 n = m_to - m_at < i64(count) ? u32(m_to - m_at) : count;
        m_piece = m_body.Copy(m_at, static_cast<u8*>(buffer), n, m_piece);
        m_at += n;
        *done = n;
        if (m_release)
            m_body.ReleaseFront(m_at);
        return true;
    }
    u32 GetFlags() const override { return kOpen | kReadable; }

private:
    BodyPieces& m_body;
    i64 m_at;
    const i64 m_to;
    i32 m_piece = 0;  // the piece m_at was last found in
    const bool m_release;
};

// The program's SHA-512 of n bytes in one message.
TS_NOINLINE void HashBytes(const u8* p, i64 n, u8 digest[DocumentFormat::kKeyBytes]) {
    Sha512 sha;
    sha.Init();
    i64 whole = n - n % Sha512::kBlockSize;
    while (whole > 0) {
        i64 piece = whole > 0x40000000ll ? 0x40000000ll : whole;
        sha.Update(p, i32(piece));
        p += piece;
        n -= piece;
        whole -= piece;
    }
    // A length that is not a positive multiple of the block size ends the message.
    sha.Update(p, i32(n));
    sha.GetDigest(digest);
    WipeMemory(&sha, sizeof(sha));
}

void XorBlock(u8* dst, const u8* src) {
    for (i32 i = 0; i < kBlock; ++i)
        dst[i] ^= src[i];
}

// Counter mode in place over the body's whole blocks from offset from (a multiple of the
// block) on, piece after piece: the counter starts as iv and grows as one 128-bit big-endian
// number, carried from piece to piece in the context's working block.
TS_NOINLINE void ApplyCounterLayer(const u8* key, const u8 iv[kBlock], BodyPieces& body, i64 from) {
    Aes aes;
    aes.Init(256);
    aes.SetKey(key);
    aes.SetBlock(iv);
    for (i32 i = 0; i < body.Count(); ++i) {
        const i64 skip = from > body.Start(i) ? from - body.Start(i) : 0;
        const i64 n = body.End(i) - body.Start(i) - skip;
        if (n > 0)
            aes.ApplyCounterKeystream(body.Data(i) + skip, n / kBlock);
    }
}

// Chained-block decryption in place over the body's whole blocks, the chaining block carried
// from piece to piece in the context's working block.
TS_NOINLINE void DecryptChained(const u8* key, const u8 iv[kBlock], BodyPieces& body) {
    Aes aes;
    aes.Init(256);
    aes.SetKey(key);
    aes.SetBlock(iv);
    for (i32 i = 0; i < body.Count(); ++i)
        aes.DecryptChain(body.Data(i), (body.End(i) - body.Start(i)) / kBlock);
}

// The bytes left in source when it can tell (a seekable stream), -1 otherwise.
i64 ExpectedRest(Stream& source) {
    if (!(source.GetFlags() & Stream::kSeekable))
        return -1;
    const i64 size = source.GetSize(), at = source.Tell();
    return size >= 0 && at >= 0 ? size - at : -1;
}

// The rest of source, at most limit bytes, expected bytes long (ExpectedRest); false on a
// read error or more data.
TS_NOINLINE bool ReadRest(Stream& source, BodyPieces& out, i64 limit, i64 expected) {
    if (expected > limit)
        return false;
    // A large body's pieces, with their headers, are brought in before they are carved (a
    // whole body's block does this itself).
    if (!out.IsWhole() && expected >= kHelpersFrom)
        BringInRun(u64(expected + (expected / out.PieceBytes() + 2) * i64(Heap::kHeaderSize)), false);
    for (;;) {
        if (!out.MakeRoom(expected, limit))
            return false;
        i64 room = 0;
        u8* at = out.Room(&room);
        if (room > 0x40000000ll)
            room = 0x40000000ll;
        u32 done = 0;
        if (!source.Read(at, u32(room), &done))
            return false;
        if (done == 0)
            return true;
        out.Grow(done);
        if (out.Size() > limit)
            return false;
    }
}

// The text of the Deflate stream (container kAdler) at data, in two passes of the
// whole-buffer decoder: the first checks the stream and counts its text without keeping
// it, so that a damaged stream or a text over the limit costs no memory; the second
// decodes straight into the result's own block, sized exactly. The peak is the text
// itself. False, with text unchanged, on any failure (the checksum included).
TS_NOINLINE bool InflateText(const u8* data, i64 n, i64 limit, String& text) {
    InflateBuffer inflater;
    u64 length = 0;
    if (limit > String::kMaxLength)
        limit = String::kMaxLength;
    if (inflater.Measure(data, u64(n), u64(limit), DeflateContainer::kAdler, &length) != InflateBuffer::kDecoded)
        return false;
    String result;
    if (length == 0) {
        // No text to keep, but the checksum must still match: Measure does not check it.
        u8 none[16];
        u64 written = 0;
        if (inflater.Decode(data, u64(n), none, 0, DeflateContainer::kAdler, &written) != InflateBuffer::kDecoded)
            return false;
    } else {
        char* bytes = result.AssignForWriting(i32(length));
        if (!bytes)
            return false;
        u64 written = 0;
        if (inflater.Decode(data, u64(n), bytes, length, DeflateContainer::kAdler, &written) !=
                InflateBuffer::kDecoded ||
            written != length) {
            WipeMemory(bytes, length);
            return false;
        }
    }
    text = result;
    return true;
}

// Text compressed per job: about 10 pieces, in whole 64 KiB, from 128 KiB to 1 MiB. Each
// piece costs a block header and an empty stored block: on text, 128 KiB pieces stay
// within 0.1% of a single stream's size, and 1 MiB pieces within 0.03%. The size depends
// on the text alone, so the same text gives the same stream on any machine.
i32 DeflatePieceBytes(i64 textBytes) {
    constexpr i64 kUnit = 65536, kLeast = 2 * kUnit, kMost = 16 * kUnit;
    i64 piece = (textBytes / 10 + kUnit - 1) / kUnit * kUnit;
    return i32(piece < kLeast ? kLeast : piece > kMost ? kMost : piece);
}

// The text to write: one buffer, or a document read through its Reader.
struct TextInput {
    const char* bytes = nullptr;
    const TextDocument::Reader* reader = nullptr;
    i64 size = 0;
    // Pieces compressed side by side on the job system, or one after another here.
    bool parallel = true;
};

// Appends the Deflate stream (container kAdler, level 9) of the text to out, made of pieces
// compressed side by side on the job system and handed to out in order as they are done;
// a document's pieces are copied out of its lines by each job, so the whole text is never
// assembled.
TS_NOINLINE bool DeflateText(const TextInput& text, Stream& out) {
    ParallelDeflate::Options options;
    options.level = 9;
    options.container = DeflateContainer::kAdler;
    options.pieceBytes = DeflatePieceBytes(text.size);
    options.primed = true;
    ParallelFor* runner = text.parallel ? ParallelFor::Global() : nullptr;
    if (!text.reader)
        return ParallelDeflate::Compress(text.bytes, text.size, out, options, runner);
    const TextDocument::Reader* reader = text.reader;
    ParallelDeflate::Source source = [reader](i64 offset, i64 n, u8* dst) {
        return reader->Copy(offset, n, reinterpret_cast<char*>(dst));
    };
    return ParallelDeflate::Compress(source, text.size, out, options, runner);
}

// The body on its way to out: its fields and then the Deflate stream arrive in order, and
// each run of whole blocks is encrypted in place, the inner counter layer from body offset
// kInnerAt on and then the outer chained layer, and written out. It holds one staging
// block of plaintext, cleared before release; a body past limit bytes fails the write.
class BodyWriter : public Stream {
public:
    static constexpr i64 kStagingBytes = 65536;

    BodyWriter(Stream& out, const u8* key1, const u8 iv1[kBlock], const u8* key2, const u8 iv2[kBlock], i64 limit)
        : m_out(out), m_limit(limit) {
        m_outer.Init(256);
        m_outer.SetKey(key1);
        m_outer.SetBlock(iv1);
        m_inner.Init(256);
        m_inner.SetKey(key2);
        m_inner.SetBlock(iv2);
    }
    ~BodyWriter() override { m_staging.Release(); }

    bool Write(const void* buffer, u32 count, u32* done) override {
        *done = 0;
        if (m_failed || m_bodyBytes + count > m_limit || !m_staging.Reserve(kStagingBytes))
            return false;
        const u8* p = static_cast<const u8*>(buffer);
        for (u32 left = count; left > 0;) {
            i64 room = kStagingBytes - m_staging.Size();
            u32 n = left < room ? left : u32(room);
            memcpy(m_staging.Data() + m_staging.Size(), p, n);
            m_staging.SetSize(m_staging.Size() + n);
            m_bodyBytes += n;
            p += n;
            left -= n;
            if (m_staging.Size() == kStagingBytes && !Flush())
                return false;
        }
        *done = count;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kWritable; }

    // Pads the body to whole blocks with padding[0..14] and writes what is left.
    bool Finish(const u8* padding) {
        for (i32 i = 0; m_bodyBytes % kBlock != 0; ++i) {
            u32 done = 0;
            if (!Write(&padding[i], 1, &done))
                return false;
        }
        return Flush();
    }

private:
    // Also the stream's Flush, which the encoder calls as it finishes: it writes whole
    // blocks only, the rest waiting for Finish's padding.
    bool Flush() override {
        const i64 whole = m_staging.Size() / kBlock * kBlock;
        u8* data = m_staging.Data();
        // The staging block's offset in the body decides where the counter layer starts.
        const i64 at = m_bodyBytes - m_staging.Size();
        const i64 innerFrom = at >= kInnerAt ? 0 : kInnerAt - at;
        if (whole > innerFrom)
            m_inner.ApplyCounterKeystream(data + innerFrom, (whole - innerFrom) / kBlock);
        m_outer.EncryptChain(data, whole / kBlock);
        u32 done = 0;
        m_failed = whole > 0 && !(m_out.Write(data, u32(whole), &done) && done == u32(whole));
        const i64 tail = m_staging.Size() - whole;
        memmove(data, data + whole, u64(tail));
        WipeMemory(data + tail, u64(whole));
        m_staging.SetSize(tail);
        return !m_failed;
    }

    Stream& m_out;
    Aes m_outer;
    Aes m_inner;
    SecretBytes m_staging;
    i64 m_bodyBytes = 0;
    const i64 m_limit;
    bool m_failed = false;
};

// Releases every sensitive buffer of a read or write and wipes the stack below.
struct SensitiveScope {
    ~SensitiveScope() { WipeStackArea(); }
};

}  // namespace

// ---- Keys and the header cipher ----

void DocumentFormat::SaltedPasswordHash(const u8* password, i32 passwordBytes, const u8 salt[kSaltBytes],
                                        u8 key[kKeyBytes]) {
    SecretBytes input;
    input.Reserve(i64(passwordBytes) + 2 * kSaltBytes);
    input.Append(password, passwordBytes);
    u8* p = input.Data() + passwordBytes;
    for (i32 i = 0; i < kSaltBytes; ++i) {
        u8 b = salt[i];
        if (b < 0x80) {
            *p++ = b;
        } else {
            *p++ = u8(0xC0 | (b >> 6));
            *p++ = u8(0x80 | (b & 0x3F));
        }
    }
    HashBytes(input.Data(), p - input.Data(), key);
}

namespace {

// A derivation round's end, given its digest d: K = d XOR prev, prev = d.
TS_FORCEINLINE void EndDerivationRound(u8* key, u8* prev, const u8* digest) {
    for (i32 i = 0; i < DocumentFormat::kKeyBytes; ++i) {
        key[i] = u8(digest[i] ^ prev[i]);
        prev[i] = digest[i];
    }
}

}  // namespace

void DocumentFormat::DeriveDocumentKey(const u8* password, i32 passwordBytes, u8 key[kKeyBytes]) {
    // buffer = P || prev; each round hashes it, K = d XOR prev, prev = d.
    if (passwordBytes >= 0 && passwordBytes <= Sha512::kOneBlockBytes - kKeyBytes) {
        // One block holds the message: framed once, with prev rewritten in place, and the
        // block, the digest and the stack cleared once at the end.
        u8 block[Sha512::kBlockSize];
        memcpy(block, password, u64(passwordBytes));
        memcpy(block + passwordBytes, key, kKeyBytes);
        Sha512::PadOneBlock(block, passwordBytes + kKeyBytes);
        u8* prev = block + passwordBytes;
        u8 digest[kKeyBytes];
        for (i32 round = 0; round < kDerivationRounds; ++round) {
            Sha512::DigestOneBlock(block, digest);
            EndDerivationRound(key, prev, digest);
        }
        WipeMemory(block, sizeof(block));
        WipeMemory(digest, sizeof(digest));
        WipeStackBelow<DigestFraming::kStackBytes>();
        return;
    }
    SecretBytes buffer;
    buffer.Reserve(i64(passwordBytes) + kKeyBytes);
    buffer.Append(password, passwordBytes);
    buffer.Append(key, kKeyBytes);
    u8* prev = buffer.Data() + passwordBytes;
    u8 digest[kKeyBytes];
    for (i32 round = 0; round < kDerivationRounds; ++round) {
        HashBytes(buffer.Data(), buffer.Size(), digest);
        EndDerivationRound(key, prev, digest);
    }
    WipeMemory(digest, sizeof(digest));
}

void DocumentFormat::DeriveDocumentKey(const String& password, Array<u8>& key) {
    if (key.Count() != kKeyBytes)
        return;
    DeriveDocumentKey(reinterpret_cast<const u8*>(password.CStr()), password.Length(), key.Data());
}

void DocumentFormat::DeriveDocumentKeyAndWipe(const u8* password, i32 passwordBytes, u8 key[kKeyBytes]) {
    DeriveDocumentKey(password, passwordBytes, key);
    WipeStackArea();
}

void DocumentFormat::SetBodyPieceBytes(i64 bytes) {
    s_bodyPieceBytes = bytes < kBlockBytes ? kBodyPieceBytes : bytes;
}

void DocumentFormat::InitHeaderCipher(Aes& cipher) {
    cipher.Init(256);
    cipher.SetKey(kHeaderKey);
    cipher.SetBlock(kHeaderCounter);
}

void DocumentFormat::ApplyHeaderKeystream(Aes& cipher, u8* data, i32 blocks) {
    u8 counter[kBlock], stream[kBlock];
    for (i32 b = 0; b < blocks; ++b) {
        cipher.GetBlock(counter);
        cipher.EncryptState();
        cipher.GetBlock(stream);
        XorBlock(data + b * kBlock, stream);
        // Only the first four bytes count, little-endian, wrapping without carry.
        u32 low = u32(counter[0]) | u32(counter[1]) << 8 | u32(counter[2]) << 16 | u32(counter[3]) << 24;
        ++low;
        for (i32 i = 0; i < 4; ++i)
            counter[i] = u8(low >> (8 * i));
        cipher.SetBlock(counter);
    }
    WipeMemory(stream, kBlock);
}

// ---- Writing ----

namespace {

using DF = DocumentFormat;

// The file limit as given, kMaxFileBytes outside 1..kMaxFileBytes.
i64 FileLimit(i64 maxFileBytes) {
    return maxFileBytes < 1 || maxFileBytes > DF::kMaxFileBytes ? DF::kMaxFileBytes : maxFileBytes;
}

// A version 3 document of text under password, written to out from where it stands, the
// whole file at most maxFileBytes.
bool WriteText(Stream& out, const TextInput& text, const ProtectedString& password, i64 maxFileBytes) {
    constexpr i32 kHeaderBytes = DF::kHeaderBytes;
    constexpr i32 kKeyBytes = DF::kKeyBytes;
    if (password.IsEmpty() || text.size > DF::kMaxTextBytes)
        return false;

    // One draw for every random field: each draw seeds a generator from fresh entropy,
    // whose gathering hashes the whole heap, and the heap holds the document.
    u8 random[2 * kSalt + 4 * kBlock];
    SecureRandom::GetBytes(random, sizeof(random));
    u8 salt1[kSalt], iv1[kBlock], salt2[kSalt], iv2[kBlock], r[2 * kBlock];
    memcpy(salt1, random, kSalt);
    memcpy(iv2, random + kSalt, kBlock);
    memcpy(iv1, random + kSalt + kBlock, kBlock);
    memcpy(salt2, random + kSalt + 2 * kBlock, kSalt);
    memcpy(r, random + 2 * kSalt + 2 * kBlock, sizeof(r));
    WipeMemory(random, sizeof(random));

    Array<u8> pw;
    password.LoadBytes(pw);
    u8 key1[kKeyBytes], key2[kKeyBytes];
    DF::SaltedPasswordHash(pw.Data(), pw.Count(), salt1, key1);
    DF::SaltedPasswordHash(pw.Data(), pw.Count(), salt2, key2);

    u8 header[kHeaderBytes];
    memcpy(header, DF::kMagic, 4);
    header[4] = DF::kVersion;
    memcpy(header + 5, salt1, kSalt);
    memcpy(header + 5 + kSalt, iv1, kBlock);
    u8 maskedSalt2[kSalt], maskedIv2[kBlock];
    memcpy(maskedSalt2, salt2, kSalt);
    memcpy(maskedIv2, iv2, kBlock);
    Aes headerCipher;
    DF::InitHeaderCipher(headerCipher);
    DF::ApplyHeaderKeystream(headerCipher, header + 5, 4);
    DF::ApplyHeaderKeystream(headerCipher, header + 5 + kSalt, 1);
    DF::ApplyHeaderKeystream(headerCipher, maskedSalt2, 4);
    DF::ApplyHeaderKeystream(headerCipher, maskedIv2, 1);

    DF::DeriveDocumentKeyAndWipe(pw.Data(), pw.Count(), key1);
    DF::DeriveDocumentKeyAndWipe(pw.Data(), pw.Count(), key2);
    WipeMemory(pw.Data(), u64(pw.Capacity()));
    pw.Resize(0);

    // Body: R[0..15], masked salt2, masked IV2, the Deflate stream, padding from R[16..],
    // encrypted and written out a staging block at a time as the stream is made.
    DF::ApplyHeaderKeystream(headerCipher, r, 2);
    u8 fields[kInnerAt];
    memcpy(fields, r, kBlock);
    memcpy(fields + kSalt2At, maskedSalt2, kSalt);
    memcpy(fields + kIv2At, maskedIv2, kBlock);
    u32 done = 0;
    bool ok = WriteExact(out, header, kHeaderBytes);
    {
        BodyWriter body(out, key1, iv1, key2, iv2, FileLimit(maxFileBytes) - kHeaderBytes);
        ok = ok && body.Write(fields, kInnerAt, &done) && DeflateText(text, body) && body.Finish(r + kBlock);
    }
    WipeMemory(key1, sizeof(key1));
    WipeMemory(key2, sizeof(key2));
    WipeMemory(salt1, sizeof(salt1));
    WipeMemory(salt2, sizeof(salt2));
    WipeMemory(iv1, sizeof(iv1));
    WipeMemory(iv2, sizeof(iv2));
    WipeMemory(r, sizeof(r));
    WipeMemory(fields, sizeof(fields));
    return ok;
}

}  // namespace

namespace {

// Empties and rewinds out, then writes the document into it; out is empty again on failure.
template <class Writer>
bool WriteInto(MemoryStream& out, const Writer& write) {
    if (out.IsView())
        return false;
    out.Clear();
    out.Rewind();
    if (write())
        return true;
    out.Clear();
    return false;
}

}  // namespace

bool DocumentFormat::Write(MemoryStream& out, const String& text, const ProtectedString& password,
                           i64 maxFileBytes, i64 maxLines) {
    SensitiveScope wipeAtEnd;
    TextInput input;
    input.bytes = text.CStr();
    input.size = text.Length();
    return WriteInto(out, [&] {
        return CountLineBreaks(text.CStr(), text.CStr() + text.Length()).lines <= maxLines &&
               WriteText(out, input, password, maxFileBytes);
    });
}

bool DocumentFormat::Write(MemoryStream& out, TextDocument& document, const ProtectedString& password,
                           i64 maxFileBytes) {
    return WriteInto(out, [&] { return Write(static_cast<Stream&>(out), document, password, maxFileBytes); });
}

bool DocumentFormat::Write(Stream& out, TextDocument& document, const ProtectedString& password, i64 maxFileBytes,
                           Compression compression) {
    SensitiveScope wipeAtEnd;
    // The lines stay as they are until the stream is out.
    TextDocument::Reader reader(document);
    if (document.GetLineCount() > document.GetMaxLines())
        return false;
    TextInput input;
    input.reader = &reader;
    input.size = reader.Size();
    input.parallel = compression == Compression::kParallel;
    return WriteText(out, input, password, maxFileBytes);
}

bool DocumentFormat::WriteFile(const String& path, TextDocument& document, const ProtectedString& password,
                               i64 maxFileBytes, Compression compression) {
    // Straight into the temporary as it is encrypted: the file is never whole in memory.
    // Closing renames the temporary over the target: its result is the write's.
    File file;
    if (!file.Create(path))
        return false;
    if (Write(file, document, password, maxFileBytes, compression))
        return file.Close();
    file.Discard();
    return false;
}

// ---- Reading ----

namespace {


// A body this large takes longer to read than a thread takes to start.
constexpr i64 kDerivationBesideFrom = 1 << 20;

// DeriveDocumentKeyAndWipe on a thread of its own when `beside` (the caller has a long read
// to do meanwhile) and a second processor would run it; otherwise Finish derives on the
// caller's thread, when the key is wanted. The password and the key stay where they are
// until Finish; leaving the scope finishes, wanting nothing.
class DerivationBeside {
public:
    DerivationBeside(const u8* password, i32 passwordBytes, u8* key, bool beside)
        : m_password(password), m_passwordBytes(passwordBytes), m_key(key) {
        if (!beside || Thread::GetUsableCoreCount() < 2)
            return;
        m_thread.SetName(String("Key derivation"));
        // The caller reads meanwhile: left to the system, the thread may wait for its
        // processor until the read is done.
        m_thread.KeepOffStarter(true);
        m_thread.SetEntry([this](Thread*) { DF::DeriveDocumentKeyAndWipe(m_password, m_passwordBytes, m_key); });
        m_threaded = m_thread.Start();
    }
    ~DerivationBeside() { Finish(false); }
    DerivationBeside(const DerivationBeside&) = delete;
    DerivationBeside& operator=(const DerivationBeside&) = delete;

    void Finish(bool wanted) {
        if (m_done)
            return;
        m_done = true;
        if (m_threaded) {
            // This thread only waits from here on: the key may take its processor.
            m_thread.LetOntoStarter();
            m_thread.Join();
        }
        else if (wanted)
            DF::DeriveDocumentKeyAndWipe(m_password, m_passwordBytes, m_key);
    }

private:
    const u8* m_password;
    i32 m_passwordBytes;
    u8* m_key;
    Thread m_thread;
    bool m_threaded = false;
    bool m_done = false;
};

// Reads a document's header and body from source and decrypts the body in place; *start is
// where its Deflate stream begins. False on a short or foreign header, a version outside
// 0..3, a file over maxFileBytes, a trailing partial block, a body too short for its
// fields, or no password.
bool ReadBody(Stream& source, const ProtectedString& password, i64 maxFileBytes, BodyPieces& body, i64* start) {
    constexpr i32 kHeaderBytes = DF::kHeaderBytes;
    constexpr i32 kKeyBytes = DF::kKeyBytes;
    if (password.IsEmpty())
        return false;
    if ((source.GetFlags() & Stream::kSeekable) && !source.Rewind())
        return false;

    u8 header[kHeaderBytes];
    if (!Stream::ReadFully(source, header, 5))
        return false;
    u8 version = header[4];
    if (memcmp(header, DF::kMagic, 4) != 0 || version > 3)
        return false;
    if (!Stream::ReadFully(source, header + 5, kHeaderBytes - 5))
        return false;
    u8* salt1 = header + 5;
    u8* iv1 = header + 5 + kSalt;
    Aes headerCipher;
    if (version >= 1) {
        DF::InitHeaderCipher(headerCipher);
        DF::ApplyHeaderKeystream(headerCipher, salt1, 4);
        DF::ApplyHeaderKeystream(headerCipher, iv1, 1);
    }

    Array<u8> pw;
    password.LoadBytes(pw);
    u8 key[kKeyBytes];
    DF::SaltedPasswordHash(pw.Data(), pw.Count(), salt1, key);
    // The first key needs only the header: it is derived while a large body is read.
    const bool derive = version == 3;
    const i64 expected = ExpectedRest(source);
    DerivationBeside derivation(pw.Data(), pw.Count(), key, derive && expected >= kDerivationBesideFrom);
    bool ok = ReadRest(source, body, FileLimit(maxFileBytes) - kHeaderBytes, expected) && body.Size() % kBlock == 0;
    derivation.Finish(derive && ok);
    if (ok)
        DecryptChained(key, iv1, body);

    *start = kBlock;  // R[0..15] is ignored
    if (version >= 2) {
        ok = ok && body.Size() >= kInnerAt;
        if (ok) {
            // Salt2 and IV2 may lie across pieces: they are unmasked in a copy.
            u8 inner[kInnerAt - kSalt2At];
            u8* salt2 = inner;
            u8* iv2 = inner + (kIv2At - kSalt2At);
            body.Copy(kSalt2At, inner, sizeof(inner));
            DF::ApplyHeaderKeystream(headerCipher, salt2, 4);
            DF::ApplyHeaderKeystream(headerCipher, iv2, 1);
            DF::SaltedPasswordHash(pw.Data(), pw.Count(), salt2, key);
            if (version == 3)
                DF::DeriveDocumentKeyAndWipe(pw.Data(), pw.Count(), key);
            ApplyCounterLayer(key, iv2, body, kInnerAt);
            *start = kInnerAt;
        }
    }
    WipeMemory(key, sizeof(key));
    WipeMemory(pw.Data(), u64(pw.Capacity()));
    pw.Resize(0);

    return ok && body.Size() >= *start;
}

// Counts the decoded text's bytes, line breaks and the heap memory its lines' blocks will
// take as the decoder delivers it, refusing it once it passes limit bytes or maxLines lines.
class TextCounter : public Stream {
public:
    TextCounter(i64 limit, i64 maxLines) : m_limit(limit), m_maxLines(maxLines) {}
    bool Write(const void* buffer, u32 count, u32* done) override {
        *done = 0;
        if (i64(count) > m_limit - m_bytes)
            return Refuse(TextDocument::Refusal::kBytes);
        const char* p = static_cast<const char*>(buffer);
        m_breaks.Add(p, count);
        if (m_breaks.Lines() > m_maxLines)
            return Refuse(TextDocument::Refusal::kLines);
        m_blocks.Add(p, count);
        m_bytes += count;
        *done = count;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kWritable; }
    i64 Bytes() const { return m_bytes; }
    i64 Lines() const { return m_breaks.Lines(); }
    // Within limit, so within a String: the count by kind holds.
    LineBreakCount Breaks() const { return m_breaks.Count(); }
    TextDocument::Refusal Refused() const { return m_refused; }
    // The heap memory of the blocks of the lines ended so far.
    i64 BlockBytes() const { return m_blocks.Bytes(); }

private:
    bool Refuse(TextDocument::Refusal why) {
        m_refused = why;
        return false;
    }

    LineBreakCounter m_breaks;
    const i64 m_limit;
    const i64 m_maxLines;
    i64 m_bytes = 0;
    TextDocument::LineBuilder::BlockTally m_blocks;
    TextDocument::Refusal m_refused = TextDocument::Refusal::kNone;
};

// The text of the Deflate stream (container kAdler) at data decoded once and kept nowhere:
// the stream is checked whole, its trailer included, and its text's bytes, lines and lines'
// blocks are counted as the decoder delivers it, by the text model's own count of line
// breaks. False on any failure, or once the text passes limit bytes or maxLines lines
// (decoding stops there), so that a damaged stream or a text over a limit costs no memory; a
// text of line ends alone is refused before a single line record is allocated. A text within limit as
// decoded is then held to it as its lines will be saved, every line end the majority's (one
// of exactly limit bytes whose lone LF become CR LF passes it). why gets kBytes or kLines
// for a text over a cap, and is left alone otherwise.
TS_NOINLINE bool CountText(BodyPieces& body, i64 start, i64 limit, i64 maxLines, i64* length, i64* lines,
                           i64* blockBytes, TextDocument::Refusal* why) {
    TextCounter counter(limit, maxLines);
    BodyStream in(body, start, body.Size(), false);
    Inflate inflate(&in, &counter);
    bool ok = inflate.SetContainer(DeflateContainer::kAdler);
    // One byte past the limit reaches the counter, which tells a text over it from a
    // stream that fails.
    inflate.SetOutputLimit(limit + 1);
    ok = ok && inflate.Process() && inflate.IsDone();
    inflate.WipeBuffers();
    *length = counter.Bytes();
    *lines = counter.Lines();
    *blockBytes = counter.BlockBytes();
    TextDocument::Refusal refused = counter.Refused();
    if (ok && TextDocument::JoinedTextBytes(counter.Bytes(), counter.Breaks()) > limit)
        refused = TextDocument::Refusal::kBytes;
    if (refused != TextDocument::Refusal::kNone) {
        *why = refused;
        return false;
    }
    return ok;
}

// What the first kProbeBytes of a stream longer than that foretell of its text, decoded and
// kept nowhere: its bytes, lines and the heap memory of the lines' blocks, in the proportion
// of the whole stream. False, with why set, when that first part passes limit or maxLines
// already.
constexpr i64 kProbeBytes = 256 << 10;
TS_NOINLINE bool ForetellText(BodyPieces& body, i64 start, i64 limit, i64 maxLines, i64* length, i64* lines,
                              i64* blockBytes, TextDocument::Refusal* why) {
    const i64 n = body.Size() - start;
    TextCounter counter(limit, maxLines);
    BodyStream in(body, start, start + kProbeBytes, false);
    Inflate inflate(&in, &counter);
    if (inflate.SetContainer(DeflateContainer::kAdler)) {
        inflate.SetOutputLimit(limit + 1);
        inflate.Process();  // ends where the sample does
    }
    inflate.WipeBuffers();
    if (counter.Refused() != TextDocument::Refusal::kNone) {
        *why = counter.Refused();
        return false;
    }
    auto whole = [n](i64 sample) { return sample * (n / kProbeBytes) + sample * (n % kProbeBytes) / kProbeBytes; };
    *length = whole(counter.Bytes());
    *lines = whole(counter.Lines());
    *blockBytes = whole(counter.BlockBytes());
    return true;
}

// The decoder's output, piece by piece, into a line builder that runs on a thread of its
// own, so that the lines are built while the next pieces are decoded: the pieces are
// copied into a ring of kSlots buffers, which the builder empties in order. A builder that
// fails refuses the next piece; without the thread the pieces go straight into the builder.
// Finish hands over the last piece, waits for the builder and wipes the ring.
class LinePipe : public Stream {
public:
    // threaded: false for a text too small to be worth a thread.
    LinePipe(TextDocument::LineBuilder& lines, bool threaded) : m_lines(lines) {
        m_filled.Init(true);
        m_freed.Init(true);
        if (!threaded)
            return;
        m_ring = static_cast<u8*>(MemAlloc(kSlots * kSlotBytes, 16));
        if (!m_ring)
            return;
        m_thread.SetName(String("Line builder"));
        m_thread.SetEntry([this](Thread*) { Build(); });
        m_threaded = m_thread.Start();
    }
    ~LinePipe() override {
        Finish();
        m_filled.Destroy();
        m_freed.Destroy();
    }

    bool Write(const void* buffer, u32 count, u32* done) override {
        *done = 0;
        if (!m_threaded) {
            if (!m_lines.Append(static_cast<const char*>(buffer), count))
                return false;
            *done = count;
            return true;
        }
        const u8* from = static_cast<const u8*>(buffer);
        for (u32 left = count; left > 0;) {
            if (__atomic_load_n(&m_failed, __ATOMIC_ACQUIRE))
                return false;
            if (m_fill == kSlotBytes && !Hand())
                return false;
            const u32 n = left < kSlotBytes - m_fill ? left : kSlotBytes - m_fill;
            memcpy(Slot(m_produced) + m_fill, from, n);
            m_fill += n;
            from += n;
            left -= n;
        }
        *done = count;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kWritable; }

    // False when the builder refused a piece. Idempotent.
    bool Finish() {
        if (m_threaded) {
            if (m_fill > 0)
                Hand();
            __atomic_store_n(&m_ended, 1u, __ATOMIC_RELEASE);
            m_filled.Signal();
            m_thread.Join();
            m_threaded = false;
        }
        if (m_ring) {
            WipeMemory(m_ring, kSlots * kSlotBytes);
            MemFree(m_ring);
            m_ring = nullptr;
        }
        return !__atomic_load_n(&m_failed, __ATOMIC_ACQUIRE);
    }

private:
    static constexpr u32 kSlots = 4;
    static constexpr u32 kSlotBytes = 64 << 10;

    u8* Slot(u64 index) { return m_ring + (index % kSlots) * kSlotBytes; }

    // Hands the slot being filled to the builder and waits for a free one; false once the
    // builder has failed.
    bool Hand() {
        m_sizes[m_produced % kSlots] = m_fill;
        __atomic_store_n(&m_produced, m_produced + 1, __ATOMIC_RELEASE);
        m_filled.Signal();
        m_fill = 0;
        while (m_produced - __atomic_load_n(&m_consumed, __ATOMIC_ACQUIRE) == kSlots) {
            if (__atomic_load_n(&m_failed, __ATOMIC_ACQUIRE))
                return false;
            m_freed.Wait(-1);
        }
        return !__atomic_load_n(&m_failed, __ATOMIC_ACQUIRE);
    }

    void Build() {
        u64 next = 0;
        for (;;) {
            const u64 produced = __atomic_load_n(&m_produced, __ATOMIC_ACQUIRE);
            if (next == produced) {
                if (__atomic_load_n(&m_ended, __ATOMIC_ACQUIRE) &&
                    next == __atomic_load_n(&m_produced, __ATOMIC_ACQUIRE))
                    break;
                m_filled.Wait(-1);
                continue;
            }
            if (!__atomic_load_n(&m_failed, __ATOMIC_RELAXED) &&
                !m_lines.Append(reinterpret_cast<const char*>(Slot(next)), m_sizes[next % kSlots]))
                __atomic_store_n(&m_failed, 1u, __ATOMIC_RELEASE);
            __atomic_store_n(&m_consumed, ++next, __ATOMIC_RELEASE);
            m_freed.Signal();
        }
        WipeStackArea();
    }

    TextDocument::LineBuilder& m_lines;
    Thread m_thread;
    Event m_filled;  // a slot was handed over, or the decoding ended
    Event m_freed;   // the builder emptied a slot
    u8* m_ring = nullptr;
    u32 m_sizes[kSlots] = {};
    u32 m_fill = 0;       // bytes in the slot being filled
    u64 m_produced = 0;   // slots handed over
    u64 m_consumed = 0;   // slots the builder has emptied
    u32 m_ended = 0;
    u32 m_failed = 0;
    bool m_threaded = false;
};

// The text of the Deflate stream (container kAdler) at data straight into a document's
// lines, as the streaming decoder delivers it: the text is never held joined. False, with
// the document untouched and what was decoded wiped, on any failure (the checksum
// included), a text over the limit (as decoded or as its lines will be saved) or a text of
// more lines than the document's GetMaxLines; why gets kBytes or kLines for the last two.
//
// A stream whose first part foretells a text well within both caps (ForetellText) is
// decoded once, into the lines, and one that passes a cap after all is refused as it does
// (what it cost then is bounded by the caps, as any text within them). Any other stream is
// counted first (CountText), so that a text over a cap is refused before any of it is
// kept: that open decodes the stream twice.
TS_NOINLINE bool InflateLines(BodyPieces& body, i64 start, i64 limit, TextDocument& document,
                              TextDocument::Refusal* why) {
    const i64 n = body.Size() - start;
    limit = limit < 0 ? 0 : (limit > String::kMaxLength ? String::kMaxLength : limit);
    if (n > 0x7FFFFFFFll)
        return false;
    const i64 maxLines = document.GetMaxLines();
    // The lines of a text this document replaced earlier may still be going: their memory
    // is what these lines are to take, not pages beside it.
    document.FinishRelease();
    i64 length = 0, lineCount = 0, blockBytes = 0;
    bool once = false;
    if (n > kProbeBytes) {
        if (!ForetellText(body, start, limit, maxLines, &length, &lineCount, &blockBytes, why))
            return false;
        once = length <= limit / 2 && lineCount <= maxLines / 2;
    }
    if (!once && !CountText(body, start, limit, maxLines, &length, &lineCount, &blockBytes, why))
        return false;
    TextDocument::LineBuilder lines{limit, length, maxLines};
    // The memory the lines will take is brought in beside the decoding: their blocks and
    // their records, less what the decode frees on the way and the last lines take again.
    // That is the body, given back as the decoder goes, and about half the records again
    // (their earlier arrays and the decoder's and the builder's buffers). Pages brought in
    // for that too would stay unused beside it and raise the open's peak.
    PageWarmer warmer;
    const i64 room = blockBytes + lineCount * i64(sizeof(TextLine)) / 2 - body.Size();
    void* pages = nullptr;
    u64 pageBytes = 0;
    if (room >= kHelpersFrom && MemPrepareRun(u64(room), false, &pages, &pageBytes))
        warmer.Start(pages, pageBytes, PageWarmer::DefaultHelpers());
    // On one processor the builder would only take turns with the decoder.
    LinePipe sink(lines, length >= kHelpersFrom && Thread::GetUsableCoreCount() > 1);
    // The body as the decoder takes it in: what it has taken is cleared and given back as
    // it goes, so that the body's memory serves the lines.
    BodyStream in(body, start, body.Size(), true);
    Inflate inflate(&in, &sink);
    bool ok = inflate.SetContainer(DeflateContainer::kAdler);
    // Counted, the text is known to fit; foretold, one byte past the limit reaches the
    // builder, which refuses it.
    inflate.SetOutputLimit(once ? limit + 1 : length);
    ok = ok && inflate.Process() && inflate.IsDone();
    inflate.WipeBuffers();
    ok = sink.Finish() && ok;
    warmer.Stop();
    TextDocument::Refusal refused = lines.Refused();
    if (ok && once && TextDocument::JoinedTextBytes(lines.Size(), lines.Breaks()) > limit)
        refused = TextDocument::Refusal::kBytes;
    if (!ok || refused != TextDocument::Refusal::kNone) {
        if (refused != TextDocument::Refusal::kNone)
            *why = refused;
        lines.Discard();
        return false;
    }
    return lines.Finish(document);
}

}  // namespace

bool DocumentFormat::Read(Stream& source, const ProtectedString& password, String& text, i64 maxTextBytes,
                          i64 maxFileBytes) {
    SensitiveScope wipeAtEnd;
    // The whole-text decoder reads contiguous data: the body is one block.
    BodyPieces body(BodyPieces::kWhole);
    i64 start = 0;
    bool ok = ReadBody(source, password, maxFileBytes, body, &start) &&
              InflateText(body.Count() > 0 ? body.Data(0) + start : nullptr, body.Size() - start, maxTextBytes, text);
    body.Release();
    return ok;
}

bool DocumentFormat::Read(Stream& source, const ProtectedString& password, TextDocument& document,
                          i64 maxTextBytes, i64 maxFileBytes, TextDocument::Refusal* why) {
    SensitiveScope wipeAtEnd;
    BodyPieces body(BodyPieceBytes());
    i64 start = 0;
    TextDocument::Refusal refused = TextDocument::Refusal::kNone;
    bool ok = ReadBody(source, password, maxFileBytes, body, &start) &&
              InflateLines(body, start, maxTextBytes, document, &refused);
    if (refused != TextDocument::Refusal::kNone && why)
        *why = refused;
    body.Release();
    return ok;
}
