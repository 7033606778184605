#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/HashMap.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "IO/MemoryStream.h"
#include "IO/Stream.h"
#include "IO/ZipKeys.h"

// The fixed parts of the ZIP format (all fields little-endian).
namespace ZipFormat {
constexpr u32 kLocalSignature = 0x04034b50u;
constexpr u32 kCentralSignature = 0x02014b50u;
constexpr u32 kEndSignature = 0x06054b50u;
constexpr u32 kZip64LocatorSignature = 0x07064b50u;
constexpr u32 kZip64EndSignature = 0x06064b50u;
// The central directory's digital signature: its last record, a u16 size and the data.
constexpr u32 kDigitalSignatureSignature = 0x05054b50u;
constexpr u16 kZip64ExtraId = 0x0001;

// Record sizes with their signatures, without the variable parts.
constexpr u32 kLocalHeaderSize = 30;
constexpr u32 kCentralHeaderSize = 46;
constexpr u32 kEndSize = 22;
constexpr u32 kZip64LocatorSize = 20;
constexpr u32 kZip64EndSize = 56;
constexpr u32 kMaxCommentLength = 65535;
constexpr u32 kEncryptionHeaderSize = 12;

// General-purpose flags.
constexpr u16 kFlagEncrypted = 1;
constexpr u16 kFlagDataDescriptor = 8;
constexpr u16 kFlagStrongEncryption = 64;
constexpr u16 kFlagUtf8 = 0x800;

constexpr u16 kMethodStored = 0;
constexpr u16 kMethodDeflated = 8;
}  // namespace ZipFormat

// One central-directory record as read (or written). Sizes and the offset are the 64-bit
// values after the ZIP64 extra block was applied.
struct ZipEntry {
    // The name that lookups use: the stored name, behind the archive's prefix when it has one.
    String nameKey;
    u64 localHeaderOffset = 0;
    u64 compressedSize = 0;
    u64 uncompressedSize = 0;
    String storedName;
    u32 crc32 = 0;
    u32 externalAttributes = 0;
    u16 versionMadeBy = 0;
    u16 versionNeeded = 0;
    u16 flags = 0;
    u16 method = 0;
    u16 time = 0;
    u16 date = 0;
    u16 nameLength = 0;
    u16 extraLength = 0;
    u16 commentLength = 0;
    u16 diskStart = 0;
    u16 internalAttributes = 0;
};

// A ZIP or ZIP64 archive, read from any seekable stream or written to a file. Nothing
// here logs: failures are false or null results, and the entry openers can name the
// reason through an optional out-pointer to a static text.
//
// Reading: Open reads the central directory whole and keeps it; a directory that is
// malformed, or whose records point outside the archive, fails the open as a whole. The
// stated directory bytes must hold exactly the stated number of records, no fewer, no more.
// Every offset counts from the source's position at Open (the archive start), so an
// archive embedded in a larger stream opens when the stream stands at its first byte.
//
// Entries: OpenEntry gives a stream over a clone of the source, confined to the entry's
// compressed bytes; it delivers at most the stated size and fails when the data end early,
// decode to more or fewer bytes than stated, or miss the CRC-32. Entry streams hold their
// own clone, so they outlive Close and may be read from several threads at once. Stored
// and deflated entries are read, with or without the traditional encryption; other
// methods and strong encryption are refused.
//
// Writing: Create, then AddFile for each entry, then Close, which appends the central
// directory (and the ZIP64 end records when a size, an offset or the entry count needs
// them). The file is written through a safe write, so the target appears only complete.
class ZipArchive : public RefCounted {
public:
    using ProgressCallback = Delegate<void(i32 percent)>;

    // States.
    static constexpr i32 kClosed = -1;
    static constexpr i32 kReading = 0;
    static constexpr i32 kWriting = 2;

    // Writing options: entry names left out of the local headers; with the second,
    // identical data (equal CRC-32 and sizes) is also stored once.
    static constexpr u32 kOptionNoLocalNames = 1;
    static constexpr u32 kOptionShareIdenticalData = 2;
    // The level that stores entries uncompressed.
    static constexpr i32 kLevelStore = -1;
    // Sizes and offsets from here on take the ZIP64 form when writing.
    static constexpr u64 kZip64Threshold = 0x7FFFFFFF;

    ZipArchive();
    // Closes (finishing an archive being written).
    ~ZipArchive() override;

    // Only while closed; entries are then listed under prefix joined with their names.
    bool SetPrefix(const String& prefix);

    // Mode 0 reads; any other mode fails. The source must be seekable. On failure *error,
    // when given, names the first fault found.
    bool Open(RefPtr<Stream> source, i32 mode, const char** error = nullptr);
    // Finishes an archive being written (its result is the result) and empties the tables.
    bool Close();

    i32 GetEntryCount() const { return m_entries.Count(); }
    // Null outside 0..count-1.
    const ZipEntry* GetEntry(i32 index) const;
    // Exact, case-sensitive, by the name key.
    const ZipEntry* FindEntry(const String& name) const;
    // The first entry in directory order whose stored name matches the wildcard pattern.
    const ZipEntry* FindFirstMatch(const String& pattern) const;

    // A new stream (reference count 0) over the entry, read through a clone of the
    // source; null when there is no such entry, the source cannot be cloned or the entry
    // cannot be read (*error then names why, when error is given). Without keys an
    // encrypted entry is tried with the initial keys, which fails its check byte.
    Stream* OpenEntry(const String& name, const ZipKeys* keys, const char** error = nullptr);
    // The same through the archive's own source: one such entry at a time, read from the
    // thread that opened the archive.
    Stream* OpenEntryInPlace(const String& name, const ZipKeys* keys, const char** error = nullptr);

    // MD5 and byte count of everything from the central directory to the end of the
    // source; the source's position is restored. False when not reading.
    bool GetDirectoryHash(u8 digest[16], i64* size);

    // Writing.
    bool Create(const String& path);
    // -1 stores, 0..11 deflates; default 9.
    void SetLevel(i32 level) { m_level = level < kLevelStore ? kLevelStore : level; }
    void SetOptions(u32 options) { m_options = options; }
    // Names ending in this extension are stored; a '.' is put in front of one without.
    void AddStoredExtension(const String& extension);
    // Called with the percentage done while an entry of known size is written.
    void SetProgressCallback(const ProgressCallback& callback) { m_progress = callback; }
    // Adds the rest of data (from its position to its end) as the entry name. Names of more
    // than 65,535 bytes are refused. The flag argument is accepted for compatibility and
    // not used: the writer does not encrypt, so it never marks an entry encrypted. After
    // a failure the archive can only be closed, which then fails and leaves no file.
    bool AddFile(const String& name, i64 unixTime, Stream& data, i64 flagArgument);
    // Lowers the ZIP64 threshold, so that tests reach the ZIP64 forms with small data.
    void SetZip64Threshold(u64 threshold) { m_zip64Threshold = threshold; }

private:
    bool ReadDirectory(const char** reason);
    bool ReadCentralRecord(class ZipDirectoryReader& reader, const char** reason);
    Stream* OpenEntryFrom(const ZipEntry& entry, Stream* source, bool own, const ZipKeys* keys, const char** error);
    bool Finish();
    bool WriteEntryData(Stream& data, i32 level, u32* crc, u64* compressed, u64* uncompressed);
    void ReportProgress(u64 done, i64 total, i32* last);

    ProgressCallback m_progress;
    Array<ZipEntry> m_entries;
    HashMap<String, i32> m_index;
    MemoryStream m_directory;
    i32 m_writtenCount = 0;
    u32 m_needsZip64 = 0;
    Array<String> m_storedExtensions;
    String m_prefix;
    Stream* m_source = nullptr;
    RefPtr<Stream> m_sourceRef;
    i64 m_start = -1;
    // The end of the source when it was opened: no record may point past it.
    i64 m_end = -1;
    i64 m_directoryPosition = -1;
    i32 m_state = kClosed;
    i32 m_level = 9;
    u32 m_options = 0;
    // Written data by (CRC-32, sizes): the index of the first entry holding them.
    HashMap<u64, i32> m_identical;
    u64 m_zip64Threshold = kZip64Threshold;
    bool m_writeFailed = false;
};
