// The recovery journal: keys, the record plaintext's codec, the writer and the reader.
//
// Sections: shared helpers (byte order, wiping, the record's cipher and tag); keys; record
// plaintext; writer; reader.

#include "Tessaro/RecoveryJournal.h"

#include <string.h>

#include "Core/Wipe.h"
#include "Crypto/Aes.h"
#include "Crypto/HmacSha512.h"
#include "Crypto/Sha512.h"
#include "IO/FileSystem.h"
#include "IO/Stream.h"
#include "Tessaro/SecureRandom.h"
#include "Tessaro/StackWipe.h"
#include "Text/TextDocument.h"
#include "Text/TextEncoding.h"

using RJ = RecoveryJournal;
using DF = DocumentFormat;

// ---- Shared helpers ----

namespace {

// Each label gives a different hash input from the same base key and nonce, so the two keys and
// the check stay independent. Changing a label makes journals already written unreadable.
constexpr char kEncryptionLabel[] = "tessaro journal encryption";
constexpr char kAuthenticationLabel[] = "tessaro journal authentication";
constexpr char kCheckLabel[] = "tessaro journal check";
// The base's key held as hexadecimal digits: ProtectedString holds text up to a 0 byte.
constexpr i32 kHeldDigits = 2 * DF::kKeyBytes;
// A record's bytes without a known source size are read in pieces that grow with what came.
constexpr i64 kFirstPiece = 65536;

// Shifts fix the byte order whatever the machine's own is: 0x01020304 is stored as 04 03 02 01.
void StoreLe32(u8* p, u32 v) {
    for (i32 i = 0; i < 4; ++i)
        p[i] = u8(v >> (8 * i));
}

void StoreLe64(u8* p, u64 v) {
    for (i32 i = 0; i < 8; ++i)
        p[i] = u8(v >> (8 * i));
}

u32 LoadLe32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

u64 LoadLe64(const u8* p) { return u64(LoadLe32(p)) | u64(LoadLe32(p + 4)) << 32; }

// Clears an array's whole block and empties it, keeping the block.
void WipeArray(Array<u8>& a) {
    // Wiping by capacity also reaches bytes that an earlier, longer content left behind the count.
    if (a.Capacity() > 0)
        WipeMemory(a.Data(), u64(a.Capacity()));
    a.Resize(0);
}

// Comparison whose time does not depend on where the bytes differ.
bool SameBytes(const u8* a, const u8* b, i32 n) {
    u8 diff = 0;
    for (i32 i = 0; i < n; ++i)
        diff |= u8(a[i] ^ b[i]);
    return diff == 0;
}

// The program's SHA-512 of n bytes in one message.
void HashBytes(const u8* p, i32 n, u8 digest[Sha512::kDigestSize]) {
    Sha512 sha;
    sha.Init();
    // The input goes in as its whole blocks first and then the remainder: with 128-byte blocks,
    // 200 bytes are passed as 128 and 72. The second call is made even when the remainder is 0.
    const i32 whole = n - n % Sha512::kBlockSize;
    if (whole > 0)
        sha.Update(p, whole);
    sha.Update(p + whole, n - whole);
    sha.GetDigest(digest);
    WipeMemory(&sha, sizeof(sha));
}

// The first kOut bytes of H(K || label || nonce).
template <i32 kOut, size_t kLabel>
void DeriveJournalKey(const u8 baseKey[DF::kKeyBytes], const char (&label)[kLabel], const u8* nonce, u8* out) {
    // kLabel counts the literal's terminating 0, which is not hashed: the encryption label is an
    // array of 27 and adds 26 bytes. The three parts are laid end to end, and the two fixed
    // lengths around the label keep the split unambiguous.
    constexpr i32 kInput = DF::kKeyBytes + i32(kLabel - 1) + RJ::kNonceBytes;
    u8 input[kInput];
    memcpy(input, baseKey, DF::kKeyBytes);
    memcpy(input + DF::kKeyBytes, label, kLabel - 1);
    memcpy(input + DF::kKeyBytes + kLabel - 1, nonce, RJ::kNonceBytes);
    u8 digest[Sha512::kDigestSize];
    HashBytes(input, kInput, digest);
    memcpy(out, digest, kOut);
    WipeMemory(input, sizeof(input));
    WipeMemory(digest, sizeof(digest));
}

// The keys of one record of a journal, in the forms that use them: the cipher's masked
// schedule and the code's keyed states, both cleared by their destructors.
struct RecordKeys {
    Aes cipher;
    HmacSha512 mac;
};

// Counter mode in place over n bytes of record sequence: block k under the counter
// sequence * 2^64 + k (a 128-bit big-endian number).
void ApplyRecordCipher(Aes& cipher, u64 sequence, u8* data, i64 n) {
    // The sequence fills the upper eight bytes, highest byte first, and the lower eight start at
    // 0. Record 1 thus begins at 2^64 and record 2 at 2 * 2^64, so no two records of one journal
    // share a counter block. Applying the cipher twice with the same sequence restores the data,
    // which is how the reader decrypts.
    u8 counter[16] = {};
    for (i32 i = 0; i < 8; ++i)
        counter[i] = u8(sequence >> (56 - 8 * i));
    cipher.SetBlock(counter);
    const i64 whole = n / 16;
    cipher.ApplyCounterKeystream(data, whole);
    // The last partial block goes through a full-size buffer, since the cipher works on 16 bytes
    // at a time. For n = 37, two blocks are done in place and the remaining 5 bytes use the third
    // counter value; the other 11 bytes of the buffer are dropped.
    const i64 rest = n - whole * 16;
    if (rest > 0) {
        u8 tail[16] = {};
        memcpy(tail, data + whole * 16, size_t(rest));
        cipher.ApplyCounterKeystream(tail, 1);
        memcpy(data + whole * 16, tail, size_t(rest));
        WipeMemory(tail, sizeof(tail));
    }
}

// The first kTagBytes of HMAC(authentication key, identity || sequence (u64 LE) || n (u32
// LE) || ciphertext); the code's record is used up.
void RecordTag(HmacSha512& mac, const u8* identity, u64 sequence, const u8* ciphertext, i32 n, u8 tag[RJ::kTagBytes]) {
    // The identity ties the tag to one base and the sequence to one place in the journal, so a
    // record that is moved, repeated or preceded by a removed one no longer matches. The reader
    // must count records exactly as the writer did.
    u8 head[RJ::kIdentityBytes + 12];
    memcpy(head, identity, RJ::kIdentityBytes);
    StoreLe64(head + RJ::kIdentityBytes, sequence);
    StoreLe32(head + RJ::kIdentityBytes + 8, u32(n));
    mac.Update(head, i32(sizeof(head)));
    mac.Update(ciphertext, n);
    u8 code[HmacSha512::kDigestSize];
    mac.Final(code);
    memcpy(tag, code, RJ::kTagBytes);
    WipeMemory(code, sizeof(code));
}

// Calls WipeStackArea from its destructor, so every return path is covered. Declare it before the
// other locals: destructors run in reverse order, and this one then runs after those of the
// ciphers and arrays.
struct StackWipeAtEnd {
    ~StackWipeAtEnd() { WipeStackArea(); }
};

}  // namespace

// ---- Keys ----

bool RJ::Keys::Derive(const ProtectedString& password, const u8* baseHeader) {
    StackWipeAtEnd wipeAtEnd;
    // Cleared before any check, so a failed call leaves the keys unset and not those of the
    // previous base.
    Clear();
    if (!baseHeader || memcmp(baseHeader, DF::kMagic, 4) != 0 || baseHeader[4] != DF::kVersion || password.IsEmpty())
        return false;
    String held;
    char* digits = held.AssignForWriting(kHeldDigits);
    if (!digits)
        return false;

    // K = Derive(P, H(S(P, salt1))): the base's own first key.
    u8 salt[DF::kSaltBytes];
    // The salt follows the four magic bytes and the version byte. It is stored masked, so the
    // header keystream is applied to this copy to get the real salt; the caller's header stays
    // unchanged for the identity hash below.
    memcpy(salt, baseHeader + 5, sizeof(salt));
    {
        Aes headerCipher;
        DF::InitHeaderCipher(headerCipher);
        DF::ApplyHeaderKeystream(headerCipher, salt, DF::kSaltBytes / DF::kBlockBytes);
    }
    Array<u8> pw;
    password.LoadBytes(pw);
    u8 baseKey[DF::kKeyBytes];
    DF::SaltedPasswordHash(pw.Data(), pw.Count(), salt, baseKey);
    DF::DeriveDocumentKeyAndWipe(pw.Data(), pw.Count(), baseKey);
    WipeArray(pw);

    static const char kDigits[] = "0123456789abcdef";
    for (i32 i = 0; i < DF::kKeyBytes; ++i) {
        // Two digits for each byte keep a 0 byte of the key storable: 0x00 becomes "00" and 0x3f
        // becomes "3f". LoadBaseKey reverses this and relies on the letters being lower case.
        digits[2 * i] = kDigits[baseKey[i] >> 4];
        digits[2 * i + 1] = kDigits[baseKey[i] & 15];
    }
    WipeMemory(baseKey, sizeof(baseKey));

    u8 digest[Sha512::kDigestSize];
    // The identity is taken over the whole header as it stands in the base, so a base whose header
    // is rewritten counts as another base.
    HashBytes(baseHeader, DF::kHeaderBytes, digest);
    memcpy(m_identity, digest, kIdentityBytes);
    m_held.Store(held);
    // digits points into held, so the wipe has to come before Clear, while the pointer is still
    // good. m_set follows last because LoadBaseKey refuses to work until it is true.
    WipeMemory(digits, kHeldDigits);
    held.Clear();
    m_set = true;
    return true;
}

// Clears first as well, because a file that cannot be opened or is shorter than a header returns
// before Derive is reached.
bool RJ::Keys::DeriveFromFile(const ProtectedString& password, const String& basePath) {
    Clear();
    File file;
    u8 header[DF::kHeaderBytes];
    if (!file.Open(basePath, File::kModeRead | File::kModeNoFollow, File::kDefaultShare) || !Stream::ReadFully(file, header, DF::kHeaderBytes))
        return false;
    file.Close();
    return Derive(password, header);
}

RJ::Keys::~Keys() { WipeMemory(m_identity, sizeof(m_identity)); }

void RJ::Keys::Clear() {
    // With nothing held there is nothing to replace, and Store would only draw a new key and
    // encrypt an empty block.
    if (m_set)
        m_held.Store(String());
    WipeMemory(m_identity, sizeof(m_identity));
    m_set = false;
}

// Writes key only when exactly kHeldDigits digits come back; on failure it is left as the caller
// passed it. The caller wipes it after use.
bool RJ::Keys::LoadBaseKey(u8 key[DF::kKeyBytes]) const {
    if (!m_set)
        return false;
    Array<u8> digits;
    m_held.LoadBytes(digits);
    bool ok = digits.Count() == kHeldDigits;
    for (i32 i = 0; ok && i < DF::kKeyBytes; ++i) {
        u8 byte = 0;
        for (i32 half = 0; half < 2; ++half) {
            const u8 c = digits[2 * i + half];
            // Each digit moves the earlier one up four bits: for "3f" the byte is 0x03 and then
            // 0x30 | 0x0f = 0x3f. The digits sort before the letters, so one comparison tells them
            // apart.
            byte = u8(byte << 4 | (c <= '9' ? c - '0' : c - 'a' + 10));
        }
        key[i] = byte;
    }
    WipeArray(digits);
    return ok;
}

bool RJ::Keys::ComputeCheck(const u8* nonce, u8* check) const {
    StackWipeAtEnd wipeAtEnd;
    HmacSha512 mac;
    // Only the authentication key is needed here, so no cipher is passed and no encryption key is
    // derived.
    if (!nonce || !check || !LoadJournalKeys(*this, nonce, nullptr, mac))
        return false;
    // HMAC(A, label || identity || nonce): binds the check to the base and to this journal.
    mac.Update(kCheckLabel, i32(sizeof(kCheckLabel) - 1));
    mac.Update(m_identity, kIdentityBytes);
    mac.Update(nonce, kNonceBytes);
    u8 code[HmacSha512::kDigestSize];
    mac.Final(code);
    memcpy(check, code, kCheckBytes);
    WipeMemory(code, sizeof(code));
    return true;
}

// Rebuilds the journal's keys from the held base key for each use, so they exist only as long as
// the caller's objects. Fails only when no base key can be loaded, and then neither cipher nor mac
// has been set up. A null cipher skips the encryption key.
bool RJ::LoadJournalKeys(const Keys& keys, const u8* nonce, Aes* cipher, HmacSha512& mac) {
    u8 baseKey[DF::kKeyBytes];
    if (!keys.LoadBaseKey(baseKey)) {
        WipeMemory(baseKey, sizeof(baseKey));
        return false;
    }
    u8 authentication[kAuthenticationKeyBytes];
    DeriveJournalKey<kAuthenticationKeyBytes>(baseKey, kAuthenticationLabel, nonce, authentication);
    mac.Init(authentication, kAuthenticationKeyBytes);
    WipeMemory(authentication, sizeof(authentication));
    if (cipher) {
        u8 encryption[kEncryptionKeyBytes];
        DeriveJournalKey<kEncryptionKeyBytes>(baseKey, kEncryptionLabel, nonce, encryption);
        cipher->Init(256);
        cipher->SetKey(encryption);
        WipeMemory(encryption, sizeof(encryption));
    }
    WipeMemory(baseKey, sizeof(baseKey));
    return true;
}

// ---- Record plaintext ----

namespace {

// The smallest encoding of an edit: a kind and one u32.
constexpr i64 kMinEditBytes = 5;

// Searches by length and not by terminator, so a break behind an embedded 0 byte is found too.
bool HoldsLineBreak(const String& text) {
    return memchr(text.CStr(), '\n', size_t(text.Length())) || memchr(text.CStr(), '\r', size_t(text.Length()));
}

bool TextsWithoutBreaks(const Array<String>& texts) {
    for (const String& text : texts) {
        if (HoldsLineBreak(text))
            return false;
    }
    return true;
}

// Must match what AppendStep's putTexts writes: a u32 count, then a u32 length and the bytes of
// each text. The texts "ab" and "" take 4 + 6 + 4 = 14 bytes.
i64 TextsBytes(const Array<String>& texts) {
    i64 n = 4;
    for (const String& text : texts)
        n += 4 + i64(text.Length());
    return n;
}

// AppendStep reserves by this sum and then writes without bounds checks, so each case has to equal
// the bytes written there. The leading 1 is the kind byte; a kReplace with the single text "ab"
// takes 1 + 16 + 10 = 27. Change both functions and DecodeEdit together.
i64 EncodedBytes(const TextEdit& edit) {
    switch (edit.kind) {
    case TextEdit::kReplace:
        return 1 + 16 + TextsBytes(edit.texts);
    case TextEdit::kMoveLines:
        return 1 + 12;
    case TextEdit::kPermute:
        return 1 + 8 + 4 * i64(edit.order.Count());
    case TextEdit::kExpand:
    case TextEdit::kCollapse:
        return 1 + 4 + 8 * i64(edit.splits.Count()) + TextsBytes(edit.texts);
    default:
        return 1 + 4;
    }
}

// Whether order holds each of 0 .. n-1 once; false also when its check's memory cannot be had.
bool IsPermutation(const Array<i32>& order) {
    // One bit marks each value seen. Since n values in 0 .. n-1 without a repeat must cover the
    // whole range, rejecting out-of-range values and repeats is enough: 2, 0, 1 passes, while 0,
    // 2, 2 fails at the second 2.
    const i32 n = order.Count();
    Array<u8> seen;
    if (!seen.TrySetCapacity(n / 8 + 1))
        return false;
    seen.Resize(n / 8 + 1);
    memset(seen.Data(), 0, size_t(seen.Count()));
    for (i32 v : order) {
        if (v < 0 || v >= n || (seen[v / 8] & (1 << (v % 8))))
            return false;
        seen[v / 8] = u8(seen[v / 8] | (1 << (v % 8)));
    }
    return true;
}

// Splits of one line or more, each starting past the previous one (kExpand) or past the
// previous one's lines (kCollapse); the lines they hold in all.
bool SplitsInOrder(const Array<LineSplit>& splits, bool apart, i64* lines) {
    i64 next = 0;
    *lines = 0;
    for (const LineSplit& split : splits) {
        if (split.line < next || split.count < 1)
            return false;
        next = i64(split.line) + (apart ? split.count : 1);
        *lines += split.count;
    }
    return splits.Count() > 0;
}

// Walks forward over bytes it does not own, which must outlive it. The fixed-size reads check the
// room left first and consume nothing when it is too small, so decoding stops at the end of the
// record and not past it.
class Cursor {
public:
    Cursor(const u8* p, i64 n) : m_p(p), m_left(n) {}
    i64 Left() const { return m_left; }
    bool U8(u8* v) {
        if (m_left < 1)
            return false;
        *v = *m_p++;
        --m_left;
        return true;
    }
    bool U32(u32* v) {
        if (m_left < 4)
            return false;
        *v = LoadLe32(m_p);
        m_p += 4;
        m_left -= 4;
        return true;
    }
    bool I32(i32* v) {
        u32 u;
        if (!U32(&u))
            return false;
        *v = i32(u);
        return true;
    }
    bool I64(i64* v) {
        if (m_left < 8)
            return false;
        *v = i64(LoadLe64(m_p));
        m_p += 8;
        m_left -= 8;
        return true;
    }
    // A count of items of at least itemBytes each that the bytes left can hold.
    bool Count(i64 itemBytes, i32* count) {
        u32 n;
        // Dividing the bytes left avoids an overflowing product. With 20 bytes left and items of
        // 8, a count of 2 passes and 3 fails. Callers size their arrays by this count, so a false
        // one cannot claim more items than the record has room for.
        if (!U32(&n) || i64(n) > m_left / itemBytes)
            return false;
        *count = i32(n);
        return true;
    }
    // Does no check of its own: the caller must have compared n with Left() first, as DecodeTexts
    // does.
    const u8* Take(i64 n) {
        const u8* at = m_p;
        m_p += n;
        m_left -= n;
        return at;
    }

private:
    const u8* m_p;
    i64 m_left;
};

enum class Decoded { kOk, kMalformed, kNoMemory };

Decoded DecodeTexts(Cursor& in, Array<String>& texts) {
    i32 count;
    if (!in.Count(4, &count))
        return Decoded::kMalformed;
    // Room for all texts is taken at once, so the PushBack calls below stay within it and a
    // shortage of memory shows here as kNoMemory.
    if (!texts.TrySetCapacity(count))
        return Decoded::kNoMemory;
    for (i32 i = 0; i < count; ++i) {
        u32 length;
        if (!in.U32(&length) || i64(length) > in.Left())
            return Decoded::kMalformed;
        String text;
        if (length > u32(String::kMaxLength))
            return Decoded::kMalformed;
        if (length > 0) {
            char* bytes = text.AssignForWriting(i32(length));
            if (!bytes)
                return Decoded::kNoMemory;
            memcpy(bytes, in.Take(length), length);
        }
        texts.PushBack(static_cast<String&&>(text));
    }
    return Decoded::kOk;
}

Decoded DecodeSplits(Cursor& in, Array<LineSplit>& splits) {
    i32 count;
    if (!in.Count(8, &count))
        return Decoded::kMalformed;
    if (!splits.TrySetCapacity(count))
        return Decoded::kNoMemory;
    splits.Resize(count);
    // The count was held to the bytes left: every read succeeds.
    for (LineSplit& split : splits) {
        in.I32(&split.line);
        in.I32(&split.count);
    }
    return Decoded::kOk;
}

// Expects a fresh edit and fills only the fields its kind uses. Reading establishes just that the
// bytes are there; negative positions, wrong split orders and the like are left to IsWellFormed at
// the end.
Decoded DecodeEdit(Cursor& in, TextEdit& edit) {
    u8 kind;
    if (!in.U8(&kind))
        return Decoded::kMalformed;
    // The cast may give a value outside the enumeration's names, so the switch works on the raw
    // byte and its default refuses it.
    edit.kind = TextEdit::Kind(kind);
    Decoded result = Decoded::kOk;
    switch (kind) {
    case TextEdit::kReplace:
        if (!in.I32(&edit.line) || !in.I32(&edit.byte) || !in.I32(&edit.lastLine) || !in.I32(&edit.lastByte))
            return Decoded::kMalformed;
        result = DecodeTexts(in, edit.texts);
        break;
    case TextEdit::kMoveLines:
        if (!in.I32(&edit.line) || !in.I32(&edit.count) || !in.I32(&edit.delta))
            return Decoded::kMalformed;
        break;
    case TextEdit::kPermute: {
        i32 n;
        if (!in.I32(&edit.line) || !in.Count(4, &n))
            return Decoded::kMalformed;
        if (!edit.order.TrySetCapacity(n))
            return Decoded::kNoMemory;
        edit.order.Resize(n);
        // The count was held to the bytes left: every read succeeds.
        for (i32& v : edit.order)
            in.I32(&v);
        break;
    }
    case TextEdit::kExpand:
    case TextEdit::kCollapse:
        result = DecodeSplits(in, edit.splits);
        if (result == Decoded::kOk)
            result = DecodeTexts(in, edit.texts);
        break;
    case TextEdit::kLineEndMode:
    case TextEdit::kEncoding:
        if (!in.U32(&edit.value))
            return Decoded::kMalformed;
        break;
    default:
        return Decoded::kMalformed;
    }
    if (result != Decoded::kOk)
        return result;
    // The same rule AppendStep applies before writing, so what the writer accepts and the reader
    // accepts cannot drift apart.
    return RJ::IsWellFormed(edit) ? Decoded::kOk : Decoded::kMalformed;
}

Decoded DecodeStep(Cursor& in, TextStepEdits& step) {
    i32 count;
    if (!in.I32(&step.caretLine) || !in.I32(&step.caretCh) || !in.Count(kMinEditBytes, &count) ||
        step.caretLine < 0 || step.caretCh < 0)
        return Decoded::kMalformed;
    for (i32 i = 0; i < count; ++i) {
        // Grown with the edits that come, not with the count the bytes claim.
        if (!step.edits.TryReserve(i + 1))
            return Decoded::kNoMemory;
        step.edits.PushBack(TextEdit());
        Decoded result = DecodeEdit(in, step.edits[i]);
        if (result != Decoded::kOk)
            return result;
    }
    return Decoded::kOk;
}

// Reads the time and then steps until no byte is left; there is no step count, so leftover bytes
// are taken as a further step and must decode as one. The result is all or nothing: after a
// failure steps is empty, even if earlier steps were good.
Decoded Decode(const u8* data, i32 n, i64* time, Array<TextStepEdits>& steps) {
    steps.Resize(0);
    Cursor in(data, n);
    Decoded result = n >= RJ::kTimeBytes + RJ::kMinStepBytes && in.I64(time) ? Decoded::kOk : Decoded::kMalformed;
    while (result == Decoded::kOk && in.Left() > 0) {
        if (!steps.TryReserve(steps.Count() + 1)) {
            result = Decoded::kNoMemory;
            break;
        }
        steps.PushBack(TextStepEdits());
        result = DecodeStep(in, steps[steps.Count() - 1]);
    }
    if (result != Decoded::kOk)
        steps.Resize(0);
    return result;
}

}  // namespace

// Checks what an edit can show by itself, without the document: signs, order, ranges and counts
// that must agree. Whether the lines exist in the text is not tested here.
bool RJ::IsWellFormed(const TextEdit& edit) {
    i64 lines = 0;
    switch (edit.kind) {
    case TextEdit::kReplace:
        return edit.line >= 0 && edit.byte >= 0 && edit.lastLine >= 0 && edit.lastByte >= 0 &&
               (edit.line < edit.lastLine || (edit.line == edit.lastLine && edit.byte <= edit.lastByte)) &&
               TextsWithoutBreaks(edit.texts);
    case TextEdit::kMoveLines:
        return edit.line >= (edit.delta < 0 ? 1 : 0) && edit.count >= 1 && (edit.delta == 1 || edit.delta == -1) &&
               i64(edit.line) + edit.count + 1 <= 0x7FFFFFFF;
    case TextEdit::kPermute:
        return edit.line >= 0 && edit.order.Count() > 0 && i64(edit.line) + edit.order.Count() <= 0x7FFFFFFF &&
               IsPermutation(edit.order);
    case TextEdit::kExpand:
        // Expanding needs one text for every line the splits hold in all: counts 3 and 2 call for
        // 5 texts.
        return SplitsInOrder(edit.splits, false, &lines) && lines == edit.texts.Count() && TextsWithoutBreaks(edit.texts);
    case TextEdit::kCollapse:
        // Collapsing needs one text for each split, whatever its count: counts 3 and 2 call for 2
        // texts.
        return SplitsInOrder(edit.splits, true, &lines) && edit.texts.Count() == edit.splits.Count() &&
               TextsWithoutBreaks(edit.texts);
    case TextEdit::kLineEndMode:
        return edit.value <= TextEncoding::kLineEndCr;
    case TextEdit::kEncoding:
        return edit.value < TextEncoding::kEncodingCount;
    default:
        return false;
    }
}

// Begins a record's plaintext: call it once on an empty array and then AppendStep one or more
// times, as Decode reads the time first. On failure out keeps its contents.
bool RJ::AppendTime(Array<u8>& out, i64 time) {
    const i32 at = out.Count();
    if (at > 0x7FFFFFFF - kTimeBytes || !out.TryReserve(at + kTimeBytes))
        return false;
    out.Resize(at + kTimeBytes);
    StoreLe64(out.Data() + at, u64(time));
    return true;
}

// Works in two passes: the first checks every edit and adds up the size, the second writes.
// Nothing is appended until the whole step has passed, so a refused step leaves the earlier ones
// in out intact.
bool RJ::AppendStep(Array<u8>& out, const TextStepEdits& step) {
    if (step.caretLine < 0 || step.caretCh < 0)
        return false;
    i64 bytes = kMinStepBytes;
    for (const TextEdit& edit : step.edits) {
        if (!IsWellFormed(edit))
            return false;
        bytes += EncodedBytes(edit);
    }
    const i32 at = out.Count();
    // Compared by subtraction in 64 bits, so the sum of old and new size cannot overflow before
    // the narrowing to i32.
    if (bytes > 0x7FFFFFFF - i64(at) || !out.TryReserve(at + i32(bytes)))
        return false;
    out.Resize(at + i32(bytes));
    // Taken after TryReserve and Resize, which may move the block. From here on p only advances,
    // and ends at the array's new end.
    u8* p = out.Data() + at;
    auto put32 = [&p](u32 v) {
        StoreLe32(p, v);
        p += 4;
    };
    auto putTexts = [&](const Array<String>& texts) {
        put32(u32(texts.Count()));
        for (const String& text : texts) {
            put32(u32(text.Length()));
            memcpy(p, text.CStr(), size_t(text.Length()));
            p += text.Length();
        }
    };
    put32(u32(step.caretLine));
    put32(u32(step.caretCh));
    put32(u32(step.edits.Count()));
    for (const TextEdit& edit : step.edits) {
        *p++ = u8(edit.kind);
        switch (edit.kind) {
        case TextEdit::kReplace:
            put32(u32(edit.line));
            put32(u32(edit.byte));
            put32(u32(edit.lastLine));
            put32(u32(edit.lastByte));
            putTexts(edit.texts);
            break;
        case TextEdit::kMoveLines:
            put32(u32(edit.line));
            put32(u32(edit.count));
            put32(u32(edit.delta));
            break;
        case TextEdit::kPermute:
            put32(u32(edit.line));
            put32(u32(edit.order.Count()));
            for (i32 v : edit.order)
                put32(u32(v));
            break;
        case TextEdit::kExpand:
        case TextEdit::kCollapse:
            put32(u32(edit.splits.Count()));
            for (const LineSplit& split : edit.splits) {
                put32(u32(split.line));
                put32(u32(split.count));
            }
            putTexts(edit.texts);
            break;
        default:
            // Reached only by the two kinds that carry a single value, kLineEndMode and kEncoding,
            // because IsWellFormed has already refused unknown kinds.
            put32(edit.value);
            break;
        }
    }
    return true;
}

// The entry to Decode for callers outside this file's reader; it reports lack of memory and
// malformed bytes alike as false.
bool RJ::DecodeRecord(const u8* data, i32 n, i64* time, Array<TextStepEdits>& steps) {
    if (!data || n < 0) {
        steps.Resize(0);
        return false;
    }
    return Decode(data, n, time, steps) == Decoded::kOk;
}

// ---- Writer ----

bool RJ::Writer::Create(const String& path, const Keys& keys) {
    Close();
    u8 header[kHeaderBytes];
    // Header layout: four magic bytes, the version byte, the identity, the nonce and the check.
    // ComputeCheck writes its result straight behind the nonce, and Reader::Open reads the same
    // offsets.
    u8* nonce = header + 5 + kIdentityBytes;
    memcpy(header, kMagic, 4);
    header[4] = kVersion;
    memcpy(header + 5, keys.GetIdentity(), kIdentityBytes);
    // Drawn for this journal alone: its keys are no other journal's, whatever its base.
    SecureRandom::GetBytes(nonce, kNonceBytes);
    if (!keys.ComputeCheck(nonce, nonce + kNonceBytes))
        return false;
    // Exclusive: never another journal's file, nor one a second writer is making.
    if (!m_file.Open(path, File::kModeWrite | File::kModeCreate | File::kModeNoFollow, File::kDefaultShare))
        return false;
    u32 done = 0;
    // The writer counts as created only once the header is written and both syncs have succeeded.
    // Otherwise the file is deleted; that is in order here because the open above succeeded, so
    // the file is this call's own.
    if (!m_file.Write(header, kHeaderBytes, &done) || done != u32(kHeaderBytes) || !m_file.SyncData() ||
        !m_file.SyncName()) {
        m_file.Close();
        FileSystem::DeleteFile(path);
        return false;
    }
    memcpy(m_nonce, nonce, kNonceBytes);
    // Only the address is kept: the keys must outlive the writer or its Close, and must stay those
    // of the same base while records are appended.
    m_keys = &keys;
    m_sequence = 0;
    m_bytes = kHeaderBytes;
    m_broken = false;
    return true;
}

// Seals one record and writes it with a single call: length prefix, ciphertext, tag. The caller's
// plaintext is emptied on every path, also on refusal, so a caller who wants to try again has to
// build it anew. True means written, not yet synced; that is Sync's part.
bool RJ::Writer::Append(Array<u8>& plaintext) {
    StackWipeAtEnd wipeAtEnd;
    const i32 n = plaintext.Count();
    if (!IsOpen() || m_broken || n < kTimeBytes + kMinStepBytes || n > kMaxRecordBytes ||
        !m_record.TrySetCapacity(kLengthBytes + n + kTagBytes)) {
        WipeArray(plaintext);
        return false;
    }
    m_record.Resize(kLengthBytes + n + kTagBytes);
    u8* record = m_record.Data();
    StoreLe32(record, u32(n));
    // The complement lets the reader tell a damaged length before using it: n = 100 is stored as
    // 0x00000064 and 0xFFFFFF9B. An all-zero prefix can never match.
    StoreLe32(record + 4, ~u32(n));
    u8* ciphertext = record + kLengthBytes;
    memcpy(ciphertext, plaintext.Data(), size_t(n));
    WipeArray(plaintext);
    {
        // The inner block ends the keys' life before the file is written.
        RecordKeys keys;
        // Keys cleared under an open writer seal nothing.
        if (!LoadJournalKeys(*m_keys, m_nonce, &keys.cipher, keys.mac)) {
            WipeArray(m_record);
            return false;
        }
        ApplyRecordCipher(keys.cipher, m_sequence, ciphertext, n);
        // The tag covers the ciphertext, so it must follow the encryption; the reader can then
        // check it before decrypting anything.
        RecordTag(keys.mac, m_keys->GetIdentity(), m_sequence, ciphertext, n, ciphertext + n);
    }
    u32 done = 0;
    if (!m_file.Write(record, u32(m_record.Count()), &done) || done != u32(m_record.Count())) {
        // Part of the record may be in the file, and the reader stops at such a torn piece, so
        // nothing may follow it. Refusing further records also keeps this sequence number, which
        // is not advanced, from encrypting a second plaintext with the same keystream.
        m_broken = true;
        return false;
    }
    m_bytes += m_record.Count();
    ++m_sequence;
    return true;
}

// A failed sync is final: the writer is marked broken and both Append and Sync refuse from then
// on, until Create starts a new journal.
bool RJ::Writer::Sync() {
    if (!IsOpen() || m_broken)
        return false;
    if (m_file.SyncData())
        return true;
    m_broken = true;
    return false;
}

// Makes no call to Sync, so a caller who needs the last records on the device syncs first.
bool RJ::Writer::Close() {
    m_keys = nullptr;
    WipeArray(m_record);
    return m_file.Close();
}

// ---- Reader ----

bool RJ::Reader::Open(const String& path, const Keys& keys) {
    Close();
    if (!m_file.Open(path, File::kModeRead | File::kModeNoFollow, File::kDefaultShare)) {
        // A file that exists but cannot be opened is an error; one that is not there is reported
        // like an empty journal.
        m_stop = FileSystem::Exists(path) ? Stop::kReadError : Stop::kNoHeader;
        return false;
    }
    return Open(m_file, keys);
}

// Checks the header from the cheapest question to the dearest, so that each failure gets its own
// stop reason. The source and the keys are kept by address and must outlive the reading.
bool RJ::Reader::Open(Stream& source, const Keys& keys) {
    // The overload that takes a path has already closed the old state and opened m_file; closing
    // here would shut the file about to be read.
    if (&source != &m_file)
        Close();
    m_source = &source;
    m_keys = &keys;
    m_stop = Stop::kReading;
    m_sourceBytes = -1;
    // Counted from the current position, so a journal may begin inside a larger stream: size 1000
    // at position 200 gives 800. Without a known size the value stays -1, and ReadRecordBytes
    // grows its buffer step by step.
    if (source.GetFlags() & Stream::kSeekable) {
        const i64 size = source.GetSize(), at = source.Tell();
        if (size >= 0 && at >= 0 && at <= size)
            m_sourceBytes = size - at;
    }
    u8 header[kHeaderBytes];
    i64 got = 0;
    if (!ReadUpTo(header, kHeaderBytes, &got))
        return Fail(Stop::kReadError);
    if (got == 0)
        return Fail(Stop::kNoHeader);
    u8 expected[5] = {kMagic[0], kMagic[1], kMagic[2], kMagic[3], kVersion};
    // Compares only the bytes that came: a file cut after three correct magic bytes is a short
    // header, not a foreign one.
    if (memcmp(header, expected, size_t(got < 5 ? got : 5)) != 0)
        return Fail(Stop::kForeignHeader);
    if (got < kHeaderBytes)
        return Fail(Stop::kShortHeader);
    // Asked before the identity is compared: cleared keys have a zeroed identity and would
    // otherwise be reported as another base.
    if (!keys.IsSet())
        return Fail(Stop::kOtherPassword);
    if (!SameBytes(header + 5, keys.GetIdentity(), kIdentityBytes))
        return Fail(Stop::kOtherBase);
    // The nonce's keys give the check value only under the base's password: another one, or
    // a nonce or check that changed, stops here and not at the first record.
    const u8* nonce = header + 5 + kIdentityBytes;
    u8 check[kCheckBytes];
    if (!keys.ComputeCheck(nonce, check) || !SameBytes(nonce + kNonceBytes, check, kCheckBytes))
        return Fail(Stop::kOtherPassword);
    memcpy(m_nonce, nonce, kNonceBytes);
    m_goodBytes = kHeaderBytes;
    return true;
}

// Returns one record per call, in the order written. Any failure, the normal end included, sets
// m_stop, and later calls return false at once; the caller reads the reason from there. steps is
// emptied first, so it never shows an earlier record's edits.
bool RJ::Reader::Next(i64* time, Array<TextStepEdits>& steps) {
    StackWipeAtEnd wipeAtEnd;
    steps.Resize(0);
    if (m_stop != Stop::kReading)
        return false;
    u8 prefix[kLengthBytes];
    i64 got = 0;
    if (!ReadUpTo(prefix, kLengthBytes, &got))
        return Fail(Stop::kReadError);
    // No byte at a record's start is the regular end; one to kLengthBytes - 1 bytes are the start
    // of a record whose writing broke off.
    if (got < kLengthBytes)
        return Fail(got == 0 ? Stop::kCleanEnd : Stop::kTornTail);
    const u32 n = LoadLe32(prefix);
    // Both the complement and the range are checked before n sizes any memory or read.
    if (LoadLe32(prefix + 4) != ~n || n < u32(kTimeBytes + kMinStepBytes) || n > u32(kMaxRecordBytes)) {
        // Zero bytes from a record's start to the end are a crash's too: the file's new size
        // reached the device before its data.
        const u8 zeros[kLengthBytes] = {};
        // Stays false unless the prefix itself is all zeros, because the rest is read only then.
        // Zeros to the end give kTornTail; any other bad prefix, or a later non-zero byte, gives
        // kDamagedRecord.
        bool zero = false;
        if (memcmp(prefix, zeros, kLengthBytes) == 0 && !RestIsZero(&zero))
            return Fail(Stop::kReadError);
        return Fail(zero ? Stop::kTornTail : Stop::kDamagedRecord);
    }
    const Stop read = ReadRecordBytes(i64(n) + kTagBytes);
    if (read != Stop::kReading)
        return Fail(read);

    u8* ciphertext = m_record.Data();
    Decoded decoded = Decoded::kMalformed;
    i64 recordTime = 0;
    {
        RecordKeys keys;
        if (!LoadJournalKeys(*m_keys, m_nonce, &keys.cipher, keys.mac))
            return Fail(Stop::kOtherPassword);
        u8 tag[kTagBytes];
        RecordTag(keys.mac, m_keys->GetIdentity(), m_sequence, ciphertext, i32(n), tag);
        // Nothing is decrypted or parsed before the tag matches. On a mismatch decoded keeps
        // kMalformed, which becomes kDamagedRecord below.
        if (SameBytes(tag, ciphertext + n, kTagBytes)) {
            ApplyRecordCipher(keys.cipher, m_sequence, ciphertext, n);
            decoded = Decode(ciphertext, i32(n), &recordTime, steps);
        }
    }
    // The record was decrypted in place, so the buffer now holds plaintext; the decoded steps have
    // their own copies of the texts.
    WipeArray(m_record);
    if (decoded != Decoded::kOk)
        return Fail(decoded == Decoded::kNoMemory ? Stop::kNoMemory : Stop::kDamagedRecord);
    ++m_sequence;
    // Moves only after a complete record, so after a stop it gives the length of the readable
    // part, header included.
    m_goodBytes += kLengthBytes + i64(n) + kTagBytes;
    m_lastTime = recordTime;
    *time = recordTime;
    return true;
}

void RJ::Reader::Close() {
    WipeArray(m_record);
    m_file.Close();
    m_source = nullptr;
    m_keys = nullptr;
    m_sourceBytes = -1;
    m_goodBytes = 0;
    m_lastTime = 0;
    m_sequence = 0;
    m_stop = Stop::kNoHeader;
}

// Returns false so that callers can set the reason and leave in one statement.
bool RJ::Reader::Fail(Stop why) {
    m_stop = why;
    WipeArray(m_record);
    return false;
}

// Gathers short reads until n bytes are there or the source ends. Reaching the end is a success
// with *got below n; false means a read error only, and callers tell the two apart by that.
bool RJ::Reader::ReadUpTo(u8* out, i64 n, i64* got) {
    *got = 0;
    while (*got < n) {
        // Requests are held to 0x40000000 bytes, so a 64-bit remainder always fits the u32 that
        // Read takes.
        const i64 want = n - *got < 0x40000000 ? n - *got : 0x40000000;
        u32 done = 0;
        if (!m_source->Read(out + *got, u32(want), &done))
            return false;
        if (done == 0)
            return true;
        *got += done;
    }
    return true;
}

// Uses up the source, so no record can be read after it; Next stops in every case. Returns false
// only for a read error and gives its answer through zero, which is also true when nothing is
// left.
bool RJ::Reader::RestIsZero(bool* zero) {
    u8 chunk[4096];
    *zero = true;
    for (;;) {
        i64 got = 0;
        if (!ReadUpTo(chunk, sizeof(chunk), &got))
            return false;
        for (i64 i = 0; i < got && *zero; ++i)
            *zero = chunk[i] == 0;
        if (!*zero || got < i64(sizeof(chunk)))
            return true;
    }
}

RJ::Stop RJ::Reader::ReadRecordBytes(i64 need) {
    // Where the source tells its size, a record longer than what is left is torn before any
    // memory is taken; elsewhere the buffer grows with the bytes that come, at most doubling.
    const i64 consumed = m_goodBytes + kLengthBytes;
    // consumed counts the header, the good records and this record's prefix, so the difference is
    // what the source still holds for ciphertext and tag.
    if (m_sourceBytes >= 0 && need > m_sourceBytes - consumed)
        return Stop::kTornTail;
    WipeArray(m_record);
    i64 have = 0;
    while (have < need) {
        i64 target = need;
        // For a need of 300000 bytes from a source of unknown size, the targets are 65536, 131072,
        // 262144 and 300000. A false length therefore costs memory only in proportion to the bytes
        // that really arrive.
        if (m_sourceBytes < 0 && target > have + (have > kFirstPiece ? have : kFirstPiece))
            target = have + (have > kFirstPiece ? have : kFirstPiece);
        if (!m_record.TrySetCapacity(i32(target)))
            return Stop::kNoMemory;
        m_record.Resize(i32(target));
        i64 got = 0;
        if (!ReadUpTo(m_record.Data() + have, target - have, &got))
            return Stop::kReadError;
        have += got;
        // ReadUpTo comes back short only at the end of the source, so the record is cut off.
        if (have < target)
            return Stop::kTornTail;
    }
    return Stop::kReading;
}
