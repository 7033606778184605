#include "Tessaro/App/RecoveryStore.h"

#include "Core/Thread.h"
#include "Core/Wipe.h"
#include "Crypto/Aes.h"
#include "Crypto/Sha512.h"
#include "IO/DirectoryListing.h"
#include "IO/File.h"
#include "IO/FileSystem.h"
#include "Tessaro/App/RecoveryPlatform.h"
#include "Tessaro/SecureRandom.h"

namespace {

constexpr i32 kBlock = 16;
constexpr const char* kCopySuffix = ".tess";
constexpr const char* kNameSuffix = ".name";
constexpr const char* kJournalSuffix = ".tesj";

bool IsHexRun(const String& s, i32 from, i32 count) {
    for (i32 i = from; i < from + count; ++i) {
        const char c = s.CStr()[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

String Hex(const u8* bytes, i32 count) {
    static const char kDigits[] = "0123456789abcdef";
    char text[2 * 64 + 1];
    for (i32 i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return String::FromChars(text, 2 * count);
}

bool ReadWhole(const String& path, Array<u8>& out, i32 limit) {
    File file;
    if (!file.Open(path, File::kModeRead, File::kDefaultShare))
        return false;
    return Stream::ReadAll(file, out, 0, limit);
}

bool WriteWhole(const String& path, const u8* bytes, i32 count, bool exclusive) {
    File file;
    if (!file.Open(path, exclusive ? File::kModeWrite | File::kModeCreate : File::kModeWrite | File::kModeCreate |
                                                                                  File::kModeTruncate | File::kModeSafeWrite,
                   File::kDefaultShare))
        return false;
    u32 done = 0;
    if (!file.Write(bytes, u32(count), &done) || done != u32(count) || !file.Flush()) {
        file.Discard();
        if (exclusive)
            FileSystem::DeleteFile(path);
        return false;
    }
    return file.Close();
}

bool Contains(const Array<String>& list, const String& s) {
    for (const String& item : list)
        if (item == s)
            return true;
    return false;
}

}  // namespace

bool RecoveryStore::Open(const String& folder) {
    Close();
    if (!RecoveryPlatform::MakePrivateFolder(folder))
        return false;
    m_folder = folder;
    if (!LoadKey()) {
        m_folder = String();
        return false;
    }
    u8 run[kRunChars / 2];
    SecureRandom::GetBytes(run, sizeof(run));
    m_run = Hex(run, sizeof(run));
    m_lock = RecoveryPlatform::TakeLock(LockPathOf(m_run));
    if (m_lock == 0) {
        WipeMemory(m_key, sizeof(m_key));
        m_folder = String();
        m_run = String();
        return false;
    }
    return true;
}

void RecoveryStore::Close() {
    if (m_lock != 0)
        RecoveryPlatform::ReleaseLock(m_lock, LockPathOf(m_run));
    m_lock = 0;
    WipeMemory(m_key, sizeof(m_key));
}

bool RecoveryStore::KeepFolder(bool* remade) {
    *remade = false;
    if (!IsOpen())
        return false;
    const String lock = LockPathOf(m_run);
    if (FileSystem::DirectoryExists(m_folder) && FileSystem::Exists(m_folder + "/key") && FileSystem::Exists(lock))
        return true;
    *remade = true;
    if (!RecoveryPlatform::MakePrivateFolder(m_folder))
        return false;
    // Another editor may have made the folder again first: its key then serves both.
    if (!LoadKey())
        return false;
    if (!FileSystem::Exists(lock)) {
        // The old lock's file is gone with the folder: its handle goes without removing
        // anything, and the run holds a new one under the same name.
        RecoveryPlatform::ReleaseLock(m_lock, String());
        m_lock = RecoveryPlatform::TakeLock(lock);
        if (m_lock == 0) {
            WipeMemory(m_key, sizeof(m_key));
            return false;
        }
    }
    return true;
}

bool RecoveryStore::LoadKey() {
    const String path = m_folder + "/key";
    // Two editors starting at once: the one that makes the key writes it whole before the
    // other reads it, which retries a short while.
    for (i32 attempt = 0; attempt < 50; ++attempt) {
        Array<u8> bytes;
        if (ReadWhole(path, bytes, kKeyBytes + 1) && bytes.Count() == kKeyBytes) {
            memcpy(m_key, bytes.Data(), kKeyBytes);
            WipeMemory(bytes.Data(), kKeyBytes);
            return true;
        }
        if (!FileSystem::Exists(path)) {
            u8 key[kKeyBytes];
            SecureRandom::GetBytes(key, kKeyBytes);
            const bool made = WriteWhole(path, key, kKeyBytes, true);
            if (made)
                memcpy(m_key, key, kKeyBytes);
            WipeMemory(key, sizeof(key));
            if (made)
                return true;
        }
        Thread::Sleep(10);
    }
    return false;
}

String RecoveryStore::LockPathOf(const String& run) const { return m_folder + "/" + run + ".lock"; }

String RecoveryStore::GroupOf(const String& documentPath) const {
    Sha512 hash;
    hash.Init();
    hash.Update(m_key, kKeyBytes);
    if (documentPath.IsEmpty()) {
        hash.Update("u", 1);
        hash.Update(m_run.CStr(), m_run.Length());
    } else {
        hash.Update("d", 1);
        hash.Update(documentPath.CStr(), documentPath.Length());
    }
    hash.Final();
    u8 digest[Sha512::kDigestSize];
    hash.GetDigest(digest);
    return Hex(digest, kGroupChars / 2);
}

String RecoveryStore::CopyPath(const String& group) const { return m_folder + "/" + group + "-" + m_run + kCopySuffix; }

String RecoveryStore::NamePathOf(const String& copyPath) {
    return copyPath.Left(copyPath.Length() - i32(strlen(kCopySuffix))) + kNameSuffix;
}

String RecoveryStore::JournalPathOf(const String& copyPath, const u8* identity) {
    return copyPath.Left(copyPath.Length() - i32(strlen(kCopySuffix))) + "." + Hex(identity, kJournalIdBytes) +
           kJournalSuffix;
}

bool RecoveryStore::ParseJournalName(const String& name, String* copyName) {
    const i32 stem = kGroupChars + 1 + kRunChars;
    const i32 length = stem + 1 + 2 * kJournalIdBytes + i32(strlen(kJournalSuffix));
    if (name.Length() != length || !name.EndsWithCString(kJournalSuffix) || name.CStr()[stem] != '.' ||
        !IsHexRun(name, stem + 1, 2 * kJournalIdBytes))
        return false;
    const String copy = name.Left(stem) + kCopySuffix;
    if (!ParseCopyName(copy, nullptr, nullptr))
        return false;
    if (copyName)
        *copyName = copy;
    return true;
}

bool RecoveryStore::ParseCopyName(const String& name, String* group, String* run) {
    const i32 length = kGroupChars + 1 + kRunChars + i32(strlen(kCopySuffix));
    if (name.Length() != length || !name.EndsWithCString(kCopySuffix) || name.CStr()[kGroupChars] != '-' ||
        !IsHexRun(name, 0, kGroupChars) || !IsHexRun(name, kGroupChars + 1, kRunChars))
        return false;
    if (group)
        *group = name.Left(kGroupChars);
    if (run)
        *run = name.Substring(kGroupChars + 1, kRunChars);
    return true;
}

// Name file: a 16-byte IV, then under AES-256 in counter mode (the key, that IV) the path's
// length as 4 little-endian bytes, the path and zeros to a whole block.
bool RecoveryStore::WriteName(const String& copyPath, const String& documentPath) const {
    const i32 plain = 4 + documentPath.Length();
    const i32 blocks = (plain + kBlock - 1) / kBlock;
    Array<u8> bytes;
    bytes.Resize(kBlock + blocks * kBlock);
    memset(bytes.Data(), 0, u64(bytes.Count()));
    SecureRandom::GetBytes(bytes.Data(), kBlock);
    u8* body = bytes.Data() + kBlock;
    const u32 n = u32(documentPath.Length());
    body[0] = u8(n), body[1] = u8(n >> 8), body[2] = u8(n >> 16), body[3] = u8(n >> 24);
    memcpy(body + 4, documentPath.CStr(), n);
    Aes aes;
    aes.Init(256);
    aes.SetKey(m_key);
    aes.SetBlock(bytes.Data());
    aes.ApplyCounterKeystream(body, blocks);
    return WriteWhole(NamePathOf(copyPath), bytes.Data(), bytes.Count(), false);
}

bool RecoveryStore::ReadName(const String& copyPath, String& documentPath) const {
    Array<u8> bytes;
    if (!ReadWhole(NamePathOf(copyPath), bytes, 1 << 16) || bytes.Count() < 2 * kBlock || bytes.Count() % kBlock)
        return false;
    u8* body = bytes.Data() + kBlock;
    const i32 blocks = bytes.Count() / kBlock - 1;
    Aes aes;
    aes.Init(256);
    aes.SetKey(m_key);
    aes.SetBlock(bytes.Data());
    aes.ApplyCounterKeystream(body, blocks);
    const u32 n = u32(body[0]) | u32(body[1]) << 8 | u32(body[2]) << 16 | u32(body[3]) << 24;
    // Another key's file decodes to noise: a length that does not fit its blocks, or zeros
    // missing after the path.
    bool ok = n + 4 <= u32(blocks * kBlock) && n + 4 + kBlock > u32(blocks * kBlock);
    for (u32 i = n + 4; ok && i < u32(blocks * kBlock); ++i)
        ok = body[i] == 0;
    if (ok)
        documentPath = String::FromChars(reinterpret_cast<const char*>(body + 4), i32(n));
    WipeMemory(bytes.Data(), u64(bytes.Count()));
    return ok;
}

bool RecoveryStore::Remove(const String& copyPath) const {
    bool removed = FileSystem::DeleteFile(copyPath) || !FileSystem::Exists(copyPath);
    FileSystem::DeleteFile(NamePathOf(copyPath));
    i32 slash = copyPath.FindLastChar('/');
    {
        const String copyName = copyPath.Substring(slash + 1);
        Array<String> journals;
        DirectoryListing listing;
        if (listing.Open(m_folder, 0)) {
            DirectoryEntry entry;
            String of;
            while (listing.Next(entry))
                if (!entry.isDirectory && ParseJournalName(entry.name, &of) && of == copyName)
                    journals.PushBack(m_folder + "/" + entry.name);
        }
        for (const String& journal : journals)
            FileSystem::DeleteFile(journal);
    }
    // A dead run's lock file goes with its last copy (this run's stays while it runs).
    String run;
    if (ParseCopyName(copyPath.Substring(slash + 1), nullptr, &run) && run != m_run) {
        bool more = false;
        DirectoryListing listing;
        if (listing.Open(m_folder, 0)) {
            DirectoryEntry entry;
            String other;
            while (!more && listing.Next(entry))
                more = ParseCopyName(entry.name, nullptr, &other) && other == run;
        }
        const String lock = LockPathOf(run);
        if (!more && !RecoveryPlatform::IsLockHeld(lock))
            FileSystem::DeleteFile(lock);
    }
    return removed;
}

Array<RecoveryStore::Found> RecoveryStore::FindOrphans() const {
    Array<Found> found;
    DirectoryListing listing;
    if (m_folder.IsEmpty() || !listing.Open(m_folder, 0))
        return found;
    DirectoryEntry entry;
    Array<String> held;
    Array<String> free;
    Array<DirectoryEntry> entries;
    // A copy was last written when its journal was: the journals' times first.
    Array<String> journalOf;
    Array<i64> journalTimes;
    while (listing.Next(entry)) {
        String copyName;
        if (!entry.isDirectory && ParseJournalName(entry.name, &copyName)) {
            i64 time = entry.modifiedTime;
            File::GetModifiedTime(m_folder + "/" + entry.name, &time);
            journalOf.PushBack(copyName);
            journalTimes.PushBack(time);
        } else {
            entries.PushBack(entry);
        }
    }
    for (const DirectoryEntry& entry : entries) {
        String group, run;
        // This run's copies too are held by its lock.
        if (entry.isDirectory || !ParseCopyName(entry.name, &group, &run))
            continue;
        bool isHeld = Contains(held, run);
        if (!isHeld && !Contains(free, run)) {
            isHeld = RecoveryPlatform::IsLockHeld(LockPathOf(run));
            (isHeld ? held : free).PushBack(run);
        }
        if (isHeld)
            continue;
        const String path = m_folder + "/" + entry.name;
        i64 time = entry.modifiedTime;
        File::GetModifiedTime(path, &time);
        for (i32 j = 0; j < journalOf.Count(); ++j)
            if (journalOf[j] == entry.name && journalTimes[j] > time)
                time = journalTimes[j];
        i32 at = -1;
        for (i32 i = 0; i < found.Count() && at < 0; ++i)
            if (found[i].group == group)
                at = i;
        if (at < 0) {
            at = found.Count();
            found.PushBack(Found());
            found[at].group = group;
        }
        // Kept newest first.
        Found& f = found[at];
        f.copies.PushBack(path);
        f.times.PushBack(time);
        for (i32 j = f.times.Count() - 1; j > 0 && f.times[j] > f.times[j - 1]; --j) {
            std::swap(f.times[j], f.times[j - 1]);
            std::swap(f.copies[j], f.copies[j - 1]);
        }
    }
    for (Found& f : found) {
        for (i32 i = 0; i < f.copies.Count() && !f.nameKnown; ++i)
            f.nameKnown = ReadName(f.copies[i], f.documentPath);
    }
    // The document with the newest copy first.
    for (i32 i = 1; i < found.Count(); ++i)
        for (i32 j = i; j > 0 && found[j].times[0] > found[j - 1].times[0]; --j)
            std::swap(found[j], found[j - 1]);
    return found;
}
