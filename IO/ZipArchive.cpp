/*
 * Reads and writes ZIP archives through one object that is closed, reading or writing. Open finds
 * the end record and loads the central directory into m_entries, with m_index mapping names to
 * positions; opening an entry checks its local header and returns an InflateStream over its bytes.
 * For writing, Create comes first, then AddFile for each entry, then Close: AddFile appends to the
 * file while the central records gather in m_directory, which Finish writes out last. Offsets kept
 * in entries count from m_start, where the archive begins in its source.
 */
#include "IO/ZipArchive.h"

#include <string.h>

#include "Core/ByteOrder.h"
#include "Core/Clock.h"
#include "Core/Hash.h"
#include "IO/BufferedStream.h"
#include "IO/Crc32Stream.h"
#include "IO/DeflateStream.h"
#include "IO/File.h"
#include "IO/InflateStream.h"
#include "IO/Md5Stream.h"
#include "IO/Path.h"
#include "IO/RangeStream.h"
#include "IO/Wildcard.h"

using namespace ZipFormat;

namespace {

constexpr u32 kCopyChunk = 65536;
// In a 32-bit size or offset field this value means that the real one stands in the ZIP64 data.
constexpr u32 k32BitSaturated = 0xFFFFFFFFu;


// Little-endian record building.
class RecordWriter {
public:
    // Keeps the low 16 bits, low byte first: 0x1234 becomes 0x34, 0x12. The wider methods are
    // built on this one, so the byte order is settled here.
    void U16(u32 v) {
        Byte(v);
        Byte(v >> 8);
    }
    void U32(u32 v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void U64(u64 v) {
        U32(u32(v));
        U32(u32(v >> 32));
    }
    void Bytes(const void* p, i32 n) {
        i32 at = m_bytes.Count();
        m_bytes.Resize(at + n);
        if (n > 0)
            memcpy(m_bytes.Data() + at, p, u64(n));
    }
    bool WriteTo(Stream& s) const { return WriteExact(s, m_bytes.Data(), u32(m_bytes.Count())); }

private:
    void Byte(u32 v) { m_bytes.PushBack(u8(v)); }
    StackArray<u8, 256> m_bytes;
};

// Lets a check name its fault and fail in one return statement. reason must not be null, which
// Open ensures by passing its own local.
bool Refuse(const char** reason, const char* why) {
    *reason = why;
    return false;
}

// a + b <= limit without overflow (all non-negative).
TS_FORCEINLINE bool FitsWithin(u64 a, u64 b, u64 limit) { return a <= limit && b <= limit - a; }

}  // namespace

// Reads the central directory through a buffer, never past the directory's stated size.
class ZipDirectoryReader {
public:
    ZipDirectoryReader(Stream* source, u64 size) : m_buffered(source), m_left(size) {}

    bool Read(void* buffer, u32 count) {
        if (count > m_left)
            return false;
        m_left -= count;
        return Stream::ReadFully(m_buffered, buffer, count);
    }
    bool Skip(u64 count) {
        if (count > m_left)
            return false;
        m_left -= count;
        return Stream::Skip(m_buffered, i64(count));
    }
    u64 Left() const { return m_left; }

private:
    BufferedStream m_buffered;
    // Bytes of the stated directory not yet consumed. Read and Skip test it first, so a length
    // field inside a record cannot carry the reader past the directory, although the buffer may
    // have read further ahead.
    u64 m_left;
};

// Starts with a callback that does nothing, so ReportProgress can call it without a test.
ZipArchive::ZipArchive() : m_progress([](i32) {}) {}

ZipArchive::~ZipArchive() { Close(); }

// Entry names are built with the prefix while the directory is read, so it can change only while
// the archive is closed. Close keeps it for the next Open.
bool ZipArchive::SetPrefix(const String& prefix) {
    if (m_state != kClosed)
        return false;
    m_prefix = prefix;
    return true;
}

const ZipEntry* ZipArchive::GetEntry(i32 index) const {
    if (index < 0 || index >= m_entries.Count())
        return nullptr;
    return &m_entries[index];
}

// m_index gives a slot whose value is the position in m_entries. The pointer returned leads into
// that array, so it ends with the next Close.
const ZipEntry* ZipArchive::FindEntry(const String& name) const {
    i32 i = m_index.Find(name);
    return i < 0 ? nullptr : &m_entries[m_index.ValueAt(i)];
}

// Compares the name as stored in the archive, without the prefix, whereas FindEntry looks up the
// prefixed one. The first match in directory order wins.
const ZipEntry* ZipArchive::FindFirstMatch(const String& pattern) const {
    for (const ZipEntry& e : m_entries) {
        if (MatchWildcard(e.storedName.CStr(), pattern.CStr()))
            return &e;
    }
    return nullptr;
}

// ------------------------------------------------------------------------------------
// Reading
// ------------------------------------------------------------------------------------

bool ZipArchive::Open(RefPtr<Stream> source, i32 mode, const char** error) {
    const char* reason = "the archive cannot be read";
    if (m_state != kClosed && !Close()) {
        reason = "the archive being written cannot be finished";
    } else if (mode != 0 || !source || !(source->GetFlags() & Stream::kSeekable)) {
        reason = "the source is not a seekable stream to read";
    } else {
        m_sourceRef = source;
        m_source = source.Get();
        // The archive begins where the source stands now. If that is position 1000, an entry
        // offset of 200 means position 1200 in the source.
        m_start = m_source->Tell();
        m_state = kReading;
        if (m_start >= 0 && ReadDirectory(&reason))
            return true;
        // Drops entries read so far and the source reference, so the object can be opened again.
        Close();
    }
    if (error)
        *error = reason;
    return false;
}

// Finds the end record, widens its values from the ZIP64 record where needed, then walks the
// central records. Some plain read and seek failures return false without touching *reason, so the
// general text set by Open stands.
bool ZipArchive::ReadDirectory(const char** reason) {
    m_entries.Clear();
    m_index.Clear();
    Stream& s = *m_source;
    m_end = s.GetSize();
    if (m_end < m_start || m_end - m_start < i64(kEndSize))
        return Refuse(reason, "too short for an archive");
    const u64 available = u64(m_end - m_start);

    // The end record starts at most 22 + 65,536 bytes before the end (a longest comment
    // and one byte more, which the field's readers accept): read them once and search
    // backwards from the last place a whole record fits.
    const u32 kTailLimit = kEndSize + kMaxCommentLength + 1;
    u32 tailSize = u32(available < kTailLimit ? available : kTailLimit);
    Array<u8> tail;
    tail.Resize(i32(tailSize));
    i64 tailStart = m_end - i64(tailSize);
    if (!s.Seek(tailStart, Stream::kSeekSet) || !Stream::ReadFully(s, tail.Data(), tailSize))
        return false;
    i64 at = -1;
    // In a 100-byte archive without a comment the search starts at 100 - 22 = 78 and hits at once.
    // Going backwards makes the last signature win, and starting 22 bytes before the end keeps the
    // field reads below inside the buffer.
    for (i64 i = i64(tailSize) - kEndSize; i >= 0; --i) {
        if (tail[i32(i)] == 0x50 && Le32(tail.Data() + i) == kEndSignature) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return Refuse(reason, "no end-of-directory record");
    const u8* end = tail.Data() + at;
    u64 count = Le16(end + 10);
    u64 size = Le32(end + 12);
    u64 offset = Le32(end + 16);
    i64 endPosition = tailStart + at;

    // A saturated field sends the reader to the ZIP64 end record, when a locator precedes
    // the end record; without one the 32-bit values stand.
    if ((count == 0xFFFF || size == k32BitSaturated || offset == k32BitSaturated) &&
        endPosition - m_start >= i64(kZip64LocatorSize)) {
        u8 locator[kZip64LocatorSize];
        if (!s.Seek(endPosition - kZip64LocatorSize, Stream::kSeekSet) ||
            !Stream::ReadFully(s, locator, kZip64LocatorSize))
            return false;
        if (Le32(locator) == kZip64LocatorSignature) {
            // The locator's offset counts from the start of the archive, like the entry offsets,
            // hence the m_start added for the seek.
            u64 recordOffset = Le64(locator + 8);
            if (!FitsWithin(recordOffset, kZip64EndSize, available))
                return Refuse(reason, "the ZIP64 end record lies outside the archive");
            u8 record[kZip64EndSize];
            if (!s.Seek(m_start + i64(recordOffset), Stream::kSeekSet) ||
                !Stream::ReadFully(s, record, kZip64EndSize) || Le32(record) != kZip64EndSignature)
                return Refuse(reason, "the ZIP64 end record is missing");
            // The three 64-bit values replace the short ones together, including any that were not
            // saturated.
            count = Le64(record + 32);
            size = Le64(record + 40);
            offset = Le64(record + 48);
        }
    }
    // The directory lies inside the archive, and each record takes at least 46 bytes.
    if (!FitsWithin(offset, size, available))
        return Refuse(reason, "the central directory lies outside the archive");
    // A directory of 92 bytes has room for 92 / 46 = 2 records, so a count of 3 is refused.
    // Testing before Reserve keeps the allocation in proportion to the archive's real size, and
    // the second limit keeps the count within an i32.
    if (count > size / kCentralHeaderSize || count > 0x7FFFFFFF)
        return Refuse(reason, "more entries counted than the central directory holds");
    m_directoryPosition = m_start + i64(offset);
    if (!s.Seek(m_directoryPosition, Stream::kSeekSet))
        return false;

    m_entries.Reserve(i32(count));
    // The stated bytes must hold exactly the counted records: a record past the count is
    // refused like a missing one, as the two readings of the archive would differ.
    ZipDirectoryReader reader(m_source, size);
    // Counted apart from m_entries, which grows more slowly when a name occurs twice.
    u64 records = 0;
    bool signatureSeen = false;
    while (reader.Left() > 0) {
        u8 signature[4];
        if (!reader.Read(signature, 4))
            return Refuse(reason, "a central directory record runs past the directory's end");
        u32 sig = Le32(signature);
        if (signatureSeen && sig != kEndSignature && sig != kZip64EndSignature)
            return Refuse(reason, "a record after the central directory's digital signature");
        if (sig == kDigitalSignatureSignature) {
            // Nothing reads the signature; it only has to close the directory.
            u8 length[2];
            if (!reader.Read(length, 2) || !reader.Skip(Le16(length)))
                return Refuse(reason, "a central directory record runs past the directory's end");
            signatureSeen = true;
        } else if (sig == kCentralSignature) {
            if (records == count)
                return Refuse(reason, "more entries in the central directory than counted");
            if (!ReadCentralRecord(reader, reason))
                return false;
            ++records;
        } else if (sig == kLocalSignature) {
            // A stray local header is skipped with its data.
            u8 h[kLocalHeaderSize - 4];
            // The signature has been read already, so these places are 4 below the format's: name
            // length 26 - 4, extra length 28 - 4, compressed size 18 - 4. The sum is made in 64
            // bits so that it cannot wrap.
            if (!reader.Read(h, sizeof(h)) || !reader.Skip(u64(Le16(h + 22)) + Le16(h + 24) + Le32(h + 14)))
                return Refuse(reason, "a local header in the central directory runs past its end");
        } else if (sig == kEndSignature || sig == kZip64EndSignature) {
            break;  // a stated size that reaches the end records
        } else {
            return Refuse(reason, "an unknown record in the central directory");
        }
    }
    if (records < count)
        return Refuse(reason, "fewer entries in the central directory than counted");
    return true;
}

// Reads one record whose signature the caller has consumed, so each offset into h is 4 less than
// in the format: the method, at 10 there, is at h + 6. The entry is added only after its fields
// have passed the checks.
bool ZipArchive::ReadCentralRecord(ZipDirectoryReader& reader, const char** reason) {
    const char* kCut = "a central directory record runs past the directory's end";
    u8 h[kCentralHeaderSize - 4];
    if (!reader.Read(h, sizeof(h)))
        return Refuse(reason, kCut);
    ZipEntry e;
    e.versionMadeBy = Le16(h + 0);
    e.versionNeeded = Le16(h + 2);
    e.flags = Le16(h + 4);
    e.method = Le16(h + 6);
    e.time = Le16(h + 8);
    e.date = Le16(h + 10);
    e.crc32 = Le32(h + 12);
    e.compressedSize = Le32(h + 16);
    e.uncompressedSize = Le32(h + 20);
    e.nameLength = Le16(h + 24);
    e.extraLength = Le16(h + 26);
    e.commentLength = Le16(h + 28);
    e.diskStart = Le16(h + 30);
    e.internalAttributes = Le16(h + 32);
    e.externalAttributes = Le32(h + 34);
    e.localHeaderOffset = Le32(h + 38);

    // One buffer serves the name and then the extra field, so it takes the larger length, and
    // storedName has to be filled before the second read overwrites the bytes.
    StackArray<u8, 256> bytes;
    bytes.Resize(e.nameLength > e.extraLength ? e.nameLength : e.extraLength);
    if (!reader.Read(bytes.Data(), e.nameLength))
        return Refuse(reason, kCut);
    e.storedName = String::FromChars(reinterpret_cast<const char*>(bytes.Data()), e.nameLength);
    if (!reader.Read(bytes.Data(), e.extraLength))
        return Refuse(reason, kCut);

    // Extra blocks {id, size, data} fill the field exactly; the ZIP64 block holds, in
    // order, the values whose 32-bit fields are saturated.
    const u8* x = bytes.Data();
    u32 pos = 0;
    while (pos < e.extraLength) {
        if (e.extraLength - pos < 4)
            return Refuse(reason, "an extra block runs past its field");
        u32 id = Le16(x + pos);
        u32 blockSize = Le16(x + pos + 2);
        pos += 4;
        if (blockSize > e.extraLength - pos)
            return Refuse(reason, "an extra block runs past its field");
        if (id == kZip64ExtraId) {
            const u8* b = x + pos;
            u32 left = blockSize;
            u64* fields[3] = {&e.uncompressedSize, &e.compressedSize, &e.localHeaderOffset};
            // A field that is not saturated takes nothing from the block. If just the offset is
            // saturated, an 8-byte block goes whole to the offset, the third field. With fewer
            // than 8 bytes left the 32-bit value stays.
            for (u64* field : fields) {
                if (*field == k32BitSaturated && left >= 8) {
                    *field = Le64(b);
                    b += 8;
                    left -= 8;
                }
            }
        }
        pos += blockSize;
    }
    if (!reader.Skip(e.commentLength))
        return Refuse(reason, kCut);

    // The local header and the compressed data must lie inside the archive, and the
    // stated size must be one a stream can report.
    u64 available = u64(m_end - m_start);
    if (e.uncompressedSize > u64(INT64_MAX))
        return Refuse(reason, "an entry's stated size is too large");
    // The first test bounds the offset, so the sum in the second cannot overflow. The local name
    // and extra lengths are not known yet; OpenEntryFrom tests the range again with them.
    if (!FitsWithin(e.localHeaderOffset, kLocalHeaderSize, available) ||
        !FitsWithin(e.localHeaderOffset + kLocalHeaderSize, e.compressedSize, available))
        return Refuse(reason, "an entry lies outside the archive");

    // nameKey is what lookups use. storedName stays as the archive has it, because the local
    // header's name is compared with it when the entry is opened.
    if (m_prefix.IsEmpty()) {
        e.nameKey = e.storedName;
    } else {
        Path key(m_prefix);
        key.Join(e.storedName);
        e.nameKey = key.GetString();
    }
    HashInsertResult r = m_index.FindOrInsert(e.nameKey);
    if (r.inserted) {
        m_index.ValueAt(r.index) = m_entries.Count();
        m_entries.PushBack(static_cast<ZipEntry&&>(e));
    } else {
        // A repeated name takes over the earlier entry's place, so the last record wins and the
        // positions held in m_index stay right.
        m_entries[m_index.ValueAt(r.index)] = static_cast<ZipEntry&&>(e);
    }
    return true;
}

// Reads through a clone of the source, so the entry has a position of its own and several can be
// read side by side. A name the archive does not hold returns null with *error untouched, which
// tells it apart from an entry that failed to open.
Stream* ZipArchive::OpenEntry(const String& name, const ZipKeys* keys, const char** error) {
    const ZipEntry* entry = m_state == kReading ? FindEntry(name) : nullptr;
    if (!entry)
        return nullptr;
    Stream* clone = m_source->Clone();
    if (!clone) {
        if (error)
            *error = "the archive's source cannot be read twice";
        return nullptr;
    }
    return OpenEntryFrom(*entry, clone, true, keys, error);
}

// Reads through m_source itself, for sources that cannot be cloned. The entry shares its position
// with the archive, and the source must outlive the stream returned.
Stream* ZipArchive::OpenEntryInPlace(const String& name, const ZipKeys* keys, const char** error) {
    const ZipEntry* entry = m_state == kReading ? FindEntry(name) : nullptr;
    if (!entry)
        return nullptr;
    return OpenEntryFrom(*entry, m_source, false, keys, error);
}

// Each stage runs only while reason is null, and the one failure exit cleans up. With own set,
// source belongs to this call until the RangeStream takes it over; clearing own at that point
// keeps the failure exit from deleting it twice.
Stream* ZipArchive::OpenEntryFrom(const ZipEntry& entry, Stream* source, bool own, const ZipKeys* keys,
                                  const char** error) {
    const char* reason = nullptr;
    RangeStream* data = nullptr;
    u8 h[kLocalHeaderSize];
    u8 name[256];
    u32 nameLength = 0;
    u16 localFlags = 0;
    bool encrypted = false;
    ZipKeys entryKeys;
    u64 dataOffset = 0, dataLength = entry.compressedSize;
    u64 available = u64(m_end - m_start);

    if (entry.flags & kFlagStrongEncryption) {
        reason = "the entry uses strong encryption, which is not supported";
    } else if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
        reason = "the entry's compression method is not supported";
    } else if (!source->Seek(m_start + i64(entry.localHeaderOffset), Stream::kSeekSet) ||
               !Stream::ReadFully(*source, h, kLocalHeaderSize)) {
        reason = "the entry's local header cannot be read";
    } else if (Le32(h) != kLocalSignature) {
        reason = "the entry's local header is missing";
    } else {
        localFlags = Le16(h + 6);
        nameLength = Le16(h + 26);
        // Uses the local header's own lengths, as its extra field may differ from the central one.
        // A header at 100 with a 5-byte name and no extra field puts the data at 100 + 30 + 5 =
        // 135.
        dataOffset = entry.localHeaderOffset + kLocalHeaderSize + nameLength + Le16(h + 28);
        encrypted = (localFlags & kFlagEncrypted) != 0;
        // A writer may leave the name out of the local header; a name given must match.
        bool nameMatches = nameLength == 0;
        if (nameLength == entry.nameLength) {
            nameMatches = true;
            const u8* expected = reinterpret_cast<const u8*>(entry.storedName.CStr());
            for (u32 done = 0; done < nameLength && nameMatches;) {
                // Names can be longer than the buffer, so they are compared in pieces: 600 bytes
                // go as 256, 256 and 88.
                u32 n = nameLength - done < sizeof(name) ? nameLength - done : u32(sizeof(name));
                if (!Stream::ReadFully(*source, name, n) || memcmp(name, expected + done, n) != 0)
                    nameMatches = false;
                done += n;
            }
        }
        if (!nameMatches || Le16(h + 8) != entry.method ||
            (localFlags & kFlagEncrypted) != (entry.flags & kFlagEncrypted))
            reason = "the entry's local header disagrees with the central directory";
        else if (localFlags & kFlagStrongEncryption)
            reason = "the entry uses strong encryption, which is not supported";
        else if (!FitsWithin(dataOffset, entry.compressedSize, available))
            reason = "the entry's data run past the end of the archive";
        else if (encrypted && entry.compressedSize < kEncryptionHeaderSize)
            reason = "the entry's encryption header is missing";
    }
    if (!reason) {
        // The compressed size includes the 12-byte encryption header, so a stored entry of 100
        // bytes has 112 when encrypted. Without this step the size comparison below would refuse
        // it.
        if (encrypted)
            dataLength -= kEncryptionHeaderSize;
        if (entry.method == kMethodStored && dataLength != entry.uncompressedSize)
            reason = "the stored entry's sizes disagree";
    }
    if (!reason) {
        // The range starts at the encryption header, if there is one. Reading that header here
        // moves the range on, so that the inflater begins at the data proper.
        data = new RangeStream(source, m_start + i64(dataOffset), i64(entry.compressedSize), own);
        own = false;
        if (encrypted) {
            // Works on a copy, because decrypting advances the keys and the caller's must remain
            // usable for other entries. Without keys the default ones are tried and normally fail
            // the check below.
            if (keys)
                entryKeys = *keys;
            u8 header[kEncryptionHeaderSize];
            if (!Stream::ReadFully(*data, header, kEncryptionHeaderSize)) {
                reason = "the entry's encryption header cannot be read";
            } else {
                // Must run even though just the last byte is used: it brings entryKeys to the
                // state in which the data continue.
                ZipCrypto::Decrypt(entryKeys, header, kEncryptionHeaderSize);
                // The last header byte repeats the top byte of the CRC, 0xA1 for 0xA1B2C3D4, or of
                // the time when the CRC follows the data. One byte lets about 1 wrong password in
                // 256 through, which leaves the checksum to catch it.
                u8 check = (localFlags & kFlagDataDescriptor) ? u8(entry.time >> 8) : u8(entry.crc32 >> 24);
                if (header[kEncryptionHeaderSize - 1] != check)
                    reason = "wrong password";
            }
        }
    }
    if (reason) {
        if (error)
            *error = reason;
        if (data)
            delete data;
        if (own)
            delete source;
        return nullptr;
    }
    // Stored entries pass through the same stream as deflated ones, so both are given the expected
    // checksum, length and output limit.
    u32 container = entry.method == kMethodDeflated ? DeflateContainer::kRawCrc : DeflateContainer::kStored;
    InflateStream* stream = new InflateStream(container);
    Inflate& inflate = stream->GetInflate();
    inflate.SetExpectedChecksum(entry.crc32);
    inflate.SetKnownLength(entry.uncompressedSize);
    inflate.SetOutputLimit(i64(entry.uncompressedSize));
    stream->SetSource(data, encrypted ? &entryKeys : nullptr, true);
    return stream;
}

// Hashes from the first central record to the end of the source, end records and comment included.
// The source's position is put back afterwards, as entries opened in place share it.
bool ZipArchive::GetDirectoryHash(u8 digest[16], i64* size) {
    if (m_state != kReading || !digest)
        return false;
    i64 back = m_source->Tell();
    if (back < 0 || !m_source->Seek(m_directoryPosition, Stream::kSeekSet))
        return false;
    Md5Stream md5;
    i64 total = 0;
    bool ok = true;
    u8 chunk[Stream::kChunkSize];
    for (;;) {
        u32 done = 0;
        if (!m_source->Read(chunk, sizeof(chunk), &done)) {
            ok = false;
            break;
        }
        if (done == 0)
            break;
        md5.Update(chunk, i32(done));
        total += done;
    }
    // The seek stands first so that it runs after a failed read too.
    ok = m_source->Seek(back, Stream::kSeekSet) && ok;
    if (!ok)
        return false;
    md5.GetDigest().GetDigest(digest);
    if (size)
        *size = total;
    return true;
}

// ------------------------------------------------------------------------------------
// Closing and writing
// ------------------------------------------------------------------------------------

bool ZipArchive::Close() {
    // Finish needs the directory buffer and the file, so it runs before they are dropped. The
    // object ends up closed even when Finish fails. The destructor ignores the result, so a writer
    // calls Close itself to learn whether the archive was completed.
    bool ok = true;
    if (m_state == kWriting)
        ok = Finish();
    m_entries.Destroy();
    m_index.DestroyEntries();
    m_identical.DestroyEntries();
    m_directory.ClearAndFree();
    m_source = nullptr;
    m_sourceRef.Reset();
    m_state = kClosed;
    m_start = -1;
    m_end = -1;
    m_directoryPosition = -1;
    m_writtenCount = 0;
    m_needsZip64 = 0;
    m_writeFailed = false;
    return ok;
}

bool ZipArchive::Create(const String& path) {
    if (m_state != kClosed && !Close())
        return false;
    File* file = new File();
    // Takes the reference before Create, so that a file that cannot be created is released on
    // return.
    RefPtr<Stream> ref(file);
    if (!file->Create(path, 1))
        return false;
    m_sourceRef = ref;
    m_source = file;
    m_start = 0;
    m_state = kWriting;
    return true;
}

void ZipArchive::AddStoredExtension(const String& extension) {
    if (extension.IsEmpty())
        return;
    // Both png and .png are kept as .png, so a name such as xpng does not count as a match.
    m_storedExtensions.PushBack(extension.StartsWithChar('.') ? extension : "." + extension);
}

// Calls back only when the whole percentage changes: 65,536 of 262,144 bytes gives 25. A total
// that is unknown or zero reports nothing.
void ZipArchive::ReportProgress(u64 done, i64 total, i32* last) {
    if (total <= 0)
        return;
    i32 percent = i32(done * 100 / u64(total));
    if (percent != *last) {
        *last = percent;
        m_progress(percent);
    }
}

bool ZipArchive::WriteEntryData(Stream& data, i32 level, u32* crc, u64* compressed, u64* uncompressed) {
    i64 total = data.GetSize();
    i64 position = data.Tell();
    // The data are read from where they stand, so the progress total is what remains from there.
    if (total >= 0 && position >= 0)
        total -= position;
    Array<u8> chunk;
    chunk.Resize(i32(kCopyChunk));
    i32 lastPercent = -1;
    u64 done = 0;
    // Both paths write through a buffer, whose flush does not sync the file.
    BufferedStream buffered(m_source, BufferedStream::kDefaultBufferSize);
    // Everything the data hold, into the filter, with progress.
    auto copy = [&](auto& out) {
        for (;;) {
            u32 got = 0, put = 0;
            if (!data.Read(chunk.Data(), kCopyChunk, &got))
                return false;
            // A successful read of 0 bytes is the end of the data; a short write counts as
            // failure.
            if (got == 0)
                return true;
            if (!out.Write(chunk.Data(), got, &put) || put != got)
                return false;
            done += got;
            ReportProgress(done, total, &lastPercent);
        }
    };
    if (level == kLevelStore) {
        Crc32Stream out(&buffered);
        if (!copy(out))
            return false;
        *crc = out.GetCrc();
        *compressed = done;
        *uncompressed = done;
        return buffered.Flush();
    }
    DeflateStream deflate(&buffered, DeflateContainer::kRawCrc, level);
    if (!copy(deflate))
        return false;
    // Closing the deflater pushes its last output into the buffer, so the flush must come second.
    // The checksum and sizes are taken after that, when they are final.
    if (!deflate.Close() || !buffered.Flush())
        return false;
    *crc = deflate.GetDeflate().GetChecksum();
    *compressed = deflate.GetDeflate().GetCompressedSize();
    *uncompressed = deflate.GetDeflate().GetTotalInput();
    return true;
}

// Writes a local header with zeros, then the data, then the header again with the real checksum
// and sizes, and last adds the central record to m_directory. Names are limited to 65,535 bytes
// because their length is a 16-bit field.
bool ZipArchive::AddFile(const String& name, i64 unixTime, Stream& data, i64) {
    if (m_state != kWriting || m_writeFailed || name.Length() > 65535)
        return false;
    // Whatever fails from here on leaves a broken file: Close then discards it.
    m_writeFailed = true;
    i32 level = m_level;
    for (const String& extension : m_storedExtensions) {
        if (name.EndsWith(extension))
            level = kLevelStore;
    }
    u16 method = level == kLevelStore ? kMethodStored : kMethodDeflated;
    // With shared data one local header can serve several names, so it carries none; OpenEntryFrom
    // accepts an empty local name.
    String localName = (m_options & (kOptionNoLocalNames | kOptionShareIdenticalData)) ? String() : name;
    DateTime when;
    if (!when.FromUnixTime(unixTime < 0 ? 0 : unixTime))
        when = DateTime();
    u16 time = when.ToDosTime(), date = when.ToDosDate();
    u16 flags = kFlagUtf8 | 2;

    Stream& out = *m_source;
    if (!out.SeekToEnd())
        return false;
    i64 headerPosition = out.Tell();
    if (headerPosition < 0)
        return false;
    // The local header is written before the sizes are known: it takes the ZIP64 form
    // when the data's size is not known or may reach the threshold (deflating can add a
    // little).
    i64 size = data.GetSize(), position = data.Tell();
    if (size >= 0 && position >= 0)
        size -= position;
    // Known data of 1,048,576 bytes are taken as 1,048,576 + 1,024 + 1,024 = 1,050,624 when
    // compared with the threshold.
    bool localZip64 = size < 0 || u64(size) + u64(size) / 1024 + 1024 >= m_zip64Threshold;

    // Called twice for the same place, so both headers must have the same length. The form and the
    // name are fixed beforehand; just the checksum and sizes differ.
    auto localHeader = [&](u32 crc, u64 compressed, u64 uncompressed) {
        RecordWriter w;
        w.U32(kLocalSignature);
        w.U16(localZip64 ? 45 : 20);
        w.U16(flags);
        w.U16(method);
        w.U16(time);
        w.U16(date);
        w.U32(crc);
        w.U32(localZip64 ? k32BitSaturated : u32(compressed));
        w.U32(localZip64 ? k32BitSaturated : u32(uncompressed));
        w.U16(u32(localName.Length()));
        // Four bytes of block id and size plus two 8-byte values. The uncompressed size comes
        // first, the order in which ReadCentralRecord takes them too.
        w.U16(localZip64 ? 20 : 0);
        w.Bytes(localName.CStr(), localName.Length());
        if (localZip64) {
            w.U16(kZip64ExtraId);
            w.U16(16);
            w.U64(uncompressed);
            w.U64(compressed);
        }
        return w.WriteTo(out);
    };
    if (!localHeader(0, 0, 0))
        return false;
    u32 crc = 0;
    u64 compressed = 0, uncompressed = 0;
    if (!WriteEntryData(data, level, &crc, &compressed, &uncompressed))
        return false;
    // The short header has no room for 64-bit sizes, so data that outgrew the estimate fail the
    // add.
    if (!localZip64 && (compressed >= m_zip64Threshold || uncompressed >= m_zip64Threshold))
        return false;
    if (!out.Seek(headerPosition, Stream::kSeekSet) || !localHeader(crc, compressed, uncompressed) ||
        !out.SeekToEnd())
        return false;

    u64 offset = u64(headerPosition);
    if (m_options & kOptionShareIdenticalData) {
        // The key just finds a candidate, as different data may share one. The comparison of
        // checksum, both sizes and method below decides.
        u64 key = (u64(crc) << 32) ^ compressed ^ (uncompressed * 0x9E3779B97F4A7C15ull);
        HashInsertResult r = m_identical.FindOrInsert(key);
        if (r.inserted) {
            // The position this entry will have once it is pushed at the end of the method.
            m_identical.ValueAt(r.index) = m_entries.Count();
        } else {
            const ZipEntry& earlier = m_entries[m_identical.ValueAt(r.index)];
            if (earlier.crc32 == crc && earlier.compressedSize == compressed &&
                earlier.uncompressedSize == uncompressed && earlier.method == method) {
                // The record points to the earlier copy and the new one is cut off: with the
                // earlier header at 0 and the new one at 5000, the offset becomes 0 and the file
                // ends at 5000 again.
                offset = earlier.localHeaderOffset;
                if (!out.Seek(headerPosition, Stream::kSeekSet) || !out.Truncate())
                    return false;
            }
        }
    }

    // The central record flags exactly the values that need 64 bits and carries just
    // those, in the format's order.
    bool bigUncompressed = uncompressed >= m_zip64Threshold;
    bool bigCompressed = compressed >= m_zip64Threshold;
    bool bigOffset = offset >= m_zip64Threshold;
    // A large compressed size and a large offset give 2 * 8 = 16 bytes of values, and the extra
    // field is then 20 bytes with the block's id and size.
    u32 extra = (bigUncompressed + bigCompressed + bigOffset) * 8;
    bool zip64 = extra != 0;
    RecordWriter w;
    w.U32(kCentralSignature);
    w.U16(zip64 ? 45 : 20);
    w.U16(zip64 ? 45 : 20);
    w.U16(flags);
    w.U16(method);
    w.U16(time);
    w.U16(date);
    w.U32(crc);
    w.U32(bigCompressed ? k32BitSaturated : u32(compressed));
    w.U32(bigUncompressed ? k32BitSaturated : u32(uncompressed));
    w.U16(u32(name.Length()));
    w.U16(zip64 ? extra + 4 : 0);
    // No comment, first disk, and no internal or external attributes.
    w.U16(0);
    w.U16(0);
    w.U16(0);
    w.U32(0);
    w.U32(bigOffset ? k32BitSaturated : u32(offset));
    w.Bytes(name.CStr(), name.Length());
    if (zip64) {
        w.U16(kZip64ExtraId);
        w.U16(extra);
        // Same order as the fields array in ReadCentralRecord, which has nothing but the order to
        // tell the values apart.
        if (bigUncompressed)
            w.U64(uncompressed);
        if (bigCompressed)
            w.U64(compressed);
        if (bigOffset)
            w.U64(offset);
        m_needsZip64 = 1;
    }
    if (!w.WriteTo(m_directory))
        return false;

    ZipEntry entry;
    entry.nameKey = name;
    entry.storedName = name;
    entry.localHeaderOffset = offset;
    entry.compressedSize = compressed;
    entry.uncompressedSize = uncompressed;
    entry.crc32 = crc;
    entry.method = method;
    entry.flags = flags;
    entry.time = time;
    entry.date = date;
    entry.nameLength = u16(name.Length());
    m_entries.PushBack(static_cast<ZipEntry&&>(entry));
    // 65,535 is itself the saturated count, so the ZIP64 records are needed from that number on,
    // not one later.
    if (++m_writtenCount >= 65535)
        m_needsZip64 = 1;
    // Cleared last, when the file, m_directory and m_entries agree on the new entry.
    m_writeFailed = false;
    return true;
}

// Writes the gathered central records and the end records behind the last entry, then closes the
// file. The cast holds because Create, which makes a File, is what sets the writing state. A
// failed add or write discards the output instead of leaving a partial archive.
bool ZipArchive::Finish() {
    File* file = static_cast<File*>(m_source);
    if (m_writeFailed || !file->SeekToEnd()) {
        file->Discard();
        return false;
    }
    u64 position = u64(file->Tell());
    u64 size = u64(m_directory.Size());
    if (position >= m_zip64Threshold || size >= m_zip64Threshold)
        m_needsZip64 = 1;
    u32 done = 0;
    bool ok = file->Write(m_directory.GetData(), u32(size), &done) && done == size;
    u64 count = u64(m_writtenCount);
    RecordWriter w;
    if (m_needsZip64) {
        u64 recordPosition = position + size;
        w.U32(kZip64EndSignature);
        // The size field leaves out the signature and itself, 4 + 8 bytes, so a 56-byte record
        // states 44.
        w.U64(kZip64EndSize - 12);
        w.U16(45);
        w.U16(45);
        w.U32(0);
        w.U32(0);
        w.U64(count);
        w.U64(count);
        w.U64(size);
        w.U64(position);
        // The locator has to stand directly before the end record, where ReadDirectory looks for
        // it, and gives the position of the ZIP64 record just written.
        w.U32(kZip64LocatorSignature);
        w.U32(0);
        w.U64(recordPosition);
        w.U32(1);
    }
    w.U32(kEndSignature);
    w.U16(0);
    w.U16(0);
    w.U16(u32(count < 0xFFFF ? count : 0xFFFF));
    w.U16(u32(count < 0xFFFF ? count : 0xFFFF));
    w.U32(m_needsZip64 && size >= m_zip64Threshold ? k32BitSaturated : u32(size));
    // Saturated whenever ZIP64 is in use, even if the position is small. This sends a reader to
    // the locator when just the count or a single entry called for ZIP64.
    w.U32(m_needsZip64 ? k32BitSaturated : u32(position));
    w.U16(0);
    ok = ok && w.WriteTo(*file);
    if (!ok) {
        file->Discard();
        return false;
    }
    // The archive counts as finished only if closing the file succeeds as well.
    return file->Close();
}
