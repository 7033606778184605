#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "IO/File.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Text/TextEdit.h"

class Aes;
class HmacSha512;
class Stream;

// The recovery journal beside a recovery copy (the *base*, a version 3 document): every step
// made since the base was written, in records that are appended, each encrypted and
// authenticated on its own (docs/FORMAT.md, "Recovery journal", describes every byte).
//
// A journal is "tesj", version 1, the base's identity (the first 32 bytes of H over the
// base's 85 header bytes), a nonce of its own (16 random bytes drawn when it is created) and
// a check value that tells a journal of another password (or a damaged header) from damaged
// records. A record is its ciphertext length n and ~n (u32 little-endian each), n bytes
// of AES-256 counter-mode ciphertext (record s's block k under the counter s * 2^64 + k) and
// the first 32 bytes of an HMAC-SHA-512 tag over the identity, s, n and the ciphertext.
// Its plaintext is a time (ms since 1970, UTC) and one or more steps (TextStepEdits: caret
// and edits; the change counts are not kept).
//
// The base's key comes from the password and the base's header through the base's own
// derivation (50,000 rounds, once per Keys::Derive) and is held only encrypted (Keys). A
// journal's keys come from it and the journal's nonce: they are derived in plain form only
// while a record is sealed or opened, or the check value made, and cleared right after.
// Every public operation that handles key material or plaintext clears its buffers and ends
// with a stack wipe (WipeStackArea).
//
// Reading stops at the first record that is torn (the file ends inside it, or is zero bytes
// from the record's start to its end, as a crash can leave a file whose size reached the
// device before its data), damaged (its length check, tag or plaintext fails: altered,
// reordered, of another base) or cannot be held; every record before it is delivered, none
// after. A record's buffer never grows past what the file holds (from a source that cannot
// tell its size, past twice what came).
//
// Every journal counts its records from 0, and its nonce keeps its keys its own: journals of
// one base (several runs opening the same document, which start from a copy of its file and
// so from the same header) never share a key, and Keys serve any number of them. A
// journal's file is always made new.
//
// Each Keys, Writer and Reader is used by one thread at a time; Writers and Readers that
// share Keys share that thread.
class RecoveryJournal {
public:
    static constexpr u8 kMagic[4] = {'t', 'e', 's', 'j'};
    static constexpr u8 kVersion = 1;
    static constexpr i32 kIdentityBytes = 32;
    static constexpr i32 kNonceBytes = 16;
    static constexpr i32 kCheckBytes = 32;
    // Magic, version, identity, nonce, check value.
    static constexpr i32 kHeaderBytes = 4 + 1 + kIdentityBytes + kNonceBytes + kCheckBytes;
    // A record's length and its complement before the ciphertext; the tag after it.
    static constexpr i32 kLengthBytes = 8;
    static constexpr i32 kTagBytes = 32;
    static constexpr i32 kEncryptionKeyBytes = 32;
    static constexpr i32 kAuthenticationKeyBytes = 64;
    // The longest record (ciphertext, so plaintext) written or read.
    static constexpr i32 kMaxRecordBytes = 0x7FFFFFFF - kLengthBytes - kTagBytes;
    // A record's plaintext starts with its time (i64); the shortest step is 12 bytes.
    static constexpr i32 kTimeBytes = 8;
    static constexpr i32 kMinStepBytes = 12;

    // ---- Keys ----

    // The key of one base that its journals' keys come from (the base's key1), held
    // encrypted (a ProtectedString of its hexadecimal digits), with the base's identity.
    class Keys {
    public:
        Keys() = default;
        // The held form clears itself; the identity is cleared here.
        ~Keys();
        Keys(const Keys&) = delete;
        Keys& operator=(const Keys&) = delete;

        // Derives the key of the base whose first DocumentFormat::kHeaderBytes bytes are
        // baseHeader (the 50,000 rounds). False, the keys cleared, when the header is not
        // "tess" version 3, no password is stored, or memory runs out.
        bool Derive(const ProtectedString& password, const u8* baseHeader);
        // The same from the base document's file; false also when its header cannot be read.
        bool DeriveFromFile(const ProtectedString& password, const String& basePath);
        void Clear();

        bool IsSet() const { return m_set; }
        // kIdentityBytes bytes (zeros while unset).
        const u8* GetIdentity() const { return m_identity; }
        // Writes the kCheckBytes check value that the journal of these keys whose nonce is
        // nonce (kNonceBytes) holds. False, check untouched, while unset.
        bool ComputeCheck(const u8* nonce, u8* check) const;

    private:
        friend class RecoveryJournal;
        // The base's key in plain form; false while unset. The caller clears it.
        bool LoadBaseKey(u8 key[DocumentFormat::kKeyBytes]) const;

        ProtectedString m_held;
        u8 m_identity[kIdentityBytes] = {};
        bool m_set = false;
    };

    // ---- Record plaintext ----

    // Appends a record's time (ms since 1970, UTC). False, out as it was, when memory
    // cannot be had.
    static bool AppendTime(Array<u8>& out, i64 time);
    // Appends one step's encoding. False, out as it was, when memory cannot be had or the
    // step breaks a rule of TextEdit that decoding holds it to (IsWellFormed): a step
    // written must read back.
    static bool AppendStep(Array<u8>& out, const TextStepEdits& step);
    // The rules of TextEdit that hold whatever the text: a known kind, no negative line,
    // byte or count, a kReplace range in order and texts without CR or LF, a kMoveLines of
    // one line or more by +1 or -1, a kPermute order that is a permutation, kExpand and
    // kCollapse splits of one line or more in order (ascending lines; a kCollapse's groups
    // apart) with as many texts as their lines (kExpand) or as the splits (kCollapse), a
    // line-end mode and an encoding that exist. A caret off the text is not checked.
    static bool IsWellFormed(const TextEdit& edit);
    // Decodes a record's plaintext: its time and steps in place of steps' contents. False,
    // steps empty, on anything malformed (a step cut short, an edit that is not well formed,
    // no step) or when memory runs out; memory grows only with what the bytes hold.
    static bool DecodeRecord(const u8* data, i32 n, i64* time, Array<TextStepEdits>& steps);

    // ---- Writer ----

    // Appends records to a new journal. Each record goes out in one write, so only a crash
    // during it leaves it torn. A failed write leaves the writer broken: the file may end in
    // part of a record, every later append is refused, and the caller starts a new base.
    class Writer {
    public:
        Writer() = default;
        ~Writer() { Close(); }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        // Creates the journal at path (owner-only; refused when something is there) for the
        // base of keys, which must outlive the writer, under a nonce drawn for it, writes its
        // header and syncs it, data and name. False, nothing left at path, when the keys are
        // unset or the file cannot be made or written.
        bool Create(const String& path, const Keys& keys);
        // Seals plaintext (AppendTime, then AppendStep for each step; kTimeBytes +
        // kMinStepBytes to kMaxRecordBytes bytes) as the next record and writes it. The
        // plaintext is cleared and emptied (its capacity kept) whether or not it was written.
        // False when the writer is not open or broken, for a plaintext length out of range,
        // when memory cannot be had (the writer stays usable) or the write fails (broken).
        bool Append(Array<u8>& plaintext);
        // The records so far through to the device (fdatasync). False when not open or the
        // sync fails (broken).
        bool Sync();
        // Closes the file; false when closing reports an error.
        bool Close();

        bool IsOpen() const { return m_file.IsOpen(); }
        bool IsBroken() const { return m_broken; }
        // Bytes in the file (header included) and records written.
        i64 GetBytes() const { return m_bytes; }
        u64 GetRecords() const { return m_sequence; }

    private:
        File m_file;
        const Keys* m_keys = nullptr;
        u8 m_nonce[kNonceBytes] = {};
        // Length, ciphertext and tag of the record being written: one write.
        Array<u8> m_record;
        u64 m_sequence = 0;
        i64 m_bytes = 0;
        bool m_broken = false;
    };

private:
    // Keys the cipher (when given) and the code of the journal whose nonce is nonce from
    // keys; false while they are unset.
    static bool LoadJournalKeys(const Keys& keys, const u8* nonce, Aes* cipher, HmacSha512& mac);

public:
    // ---- Reader ----

    // Why reading stopped.
    enum class Stop : u8 {
        kReading,        // not yet: records may follow
        kCleanEnd,       // the file ends after a whole record, or after the header
        kTornTail,       // the file ends inside a record, or in zero bytes from a record's
                         // start: a crash cut it
        kDamagedRecord,  // a record's length check, tag or plaintext fails
        kOtherBase,      // the journal belongs to another base (its identity differs)
        kOtherPassword,  // the identity is the base's, the check value is not the keys' for
                         // the nonce (another password, or a damaged nonce or check)
        kNoHeader,       // no file, or an empty one
        kShortHeader,    // the file ends inside the header
        kForeignHeader,  // not "tesj" version 1
        kReadError,      // the system failed a read
        kNoMemory,       // a record's memory could not be had
    };

    class Reader {
    public:
        Reader() = default;
        ~Reader() { Close(); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        // Opens the journal at path (or source, read from where it stands; it must outlive
        // the reader) for the base of keys, which must outlive the reader, and checks its
        // header. False, GetStop saying why, when records cannot follow (kNoHeader ...
        // kReadError, or unset keys: kOtherPassword).
        bool Open(const String& path, const Keys& keys);
        bool Open(Stream& source, const Keys& keys);
        // The next record: its time and steps in place of steps' contents. False at the
        // stop (steps empty), and on every call after it.
        bool Next(i64* time, Array<TextStepEdits>& steps);
        void Close();

        Stop GetStop() const { return m_stop; }
        // Records delivered, the time of the last one (0 before the first), and the bytes
        // of the file up to its end (the header's end before the first).
        u64 GetRecords() const { return m_sequence; }
        i64 GetLastTime() const { return m_lastTime; }
        i64 GetGoodBytes() const { return m_goodBytes; }

    private:
        bool Fail(Stop why);
        // Up to n bytes at out; *got says how many came before the end. False on a read error.
        bool ReadUpTo(u8* out, i64 n, i64* got);
        // The record's ciphertext and tag into m_record; the stop when they do not all come.
        Stop ReadRecordBytes(i64 need);
        // Whether the rest of the source is zero bytes; false on a read error.
        bool RestIsZero(bool* zero);

        File m_file;
        Stream* m_source = nullptr;
        const Keys* m_keys = nullptr;
        u8 m_nonce[kNonceBytes] = {};
        Array<u8> m_record;
        // Bytes the source holds from its start position, -1 when it cannot tell.
        i64 m_sourceBytes = -1;
        i64 m_goodBytes = 0;
        i64 m_lastTime = 0;
        u64 m_sequence = 0;
        Stop m_stop = Stop::kNoHeader;
    };
};
