/*
 * Keeps a folder of recovery copies that several editor processes share, using lock files and file
 * names as the only common state. Open loads or makes the key, takes a lock for a new random run,
 * and only then sweeps leftovers of ended runs. FindOrphans groups the copies of runs whose lock
 * is free, and Claim takes those runs' locks so that other editors see them as held. Remove,
 * Unclaim and Close give the claims back. Every decision about a file starts from parsing its name
 * strictly, so foreign files in the folder are passed over.
 */
#include "Tessaro/App/RecoveryStore.h"

#include "Core/Log.h"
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

// The AES block size, which is also the length of the IV at the head of a name file.
constexpr i32 kBlock = 16;
constexpr const char* kCopySuffix = ".tess";
constexpr const char* kNameSuffix = ".name";
constexpr const char* kJournalSuffix = ".tesj";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kTempMark = "_#temp_";

// Takes lowercase digits only, as Hex writes them. It does not check the range against the string,
// so callers compare the whole length first.
bool IsHexRun(const String& s, i32 from, i32 count) {
    for (i32 i = from; i < from + count; ++i) {
        const char c = s.CStr()[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Two digits per byte, high half first: 0x3f gives "3f". The buffer holds 64 bytes' worth of
// digits, so count must not exceed 64; the callers here pass 8 or 16.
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
    if (!file.Open(path, RecoveryStore::kReadMode, File::kDefaultShare))
        return false;
    return Stream::ReadAll(file, out, 0, limit);
}

// Has two ways to write: exclusive puts the bytes straight under the final name and is used for
// the key; otherwise a safe write replaces the file, as for name files. A short write or a failed
// flush counts as failure.
bool WriteWhole(const String& path, const u8* bytes, i32 count, bool exclusive) {
    File file;
    const u32 mode = exclusive ? File::kModeWrite | File::kModeCreate | File::kModeNoFollow : RecoveryStore::kCreateMode;
    if (!file.Open(path, mode, File::kDefaultShare))
        return false;
    u32 done = 0;
    if (!file.Write(bytes, u32(count), &done) || done != u32(count) || !file.Flush()) {
        file.Discard();
        // A key file cut short must not stay behind: LoadKey makes a key only when nothing is at
        // the name, so a fragment would make its every attempt fail.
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

void LogLink(const String& path) { Log::Printf("Recovery folder: %s is a symbolic link, left alone", path.CStr()); }

}  // namespace

// A file that is already missing counts as removed, so callers may ask for files that were perhaps
// never written. The link test comes first so that deletion is not even tried on a link.
bool RecoveryStore::RemoveFile(const String& path) {
    if (FileSystem::IsLink(path)) {
        LogLink(path);
        return false;
    }
    return FileSystem::DeleteFile(path) || !FileSystem::Exists(path);
}

namespace {

// "<run>.lock": the run.
bool ParseLockName(const String& name, String* run) {
    // 16 digits and the 5 characters of ".lock" make 21; any other length is refused before the
    // digits are looked at.
    const i32 length = RecoveryStore::kRunChars + i32(strlen(kLockSuffix));
    if (name.Length() != length || !name.EndsWithCString(kLockSuffix) || !IsHexRun(name, 0, RecoveryStore::kRunChars))
        return false;
    *run = name.Left(RecoveryStore::kRunChars);
    return true;
}

// A safe write's temporary "<stem>_#temp_<counter>": the stem.
bool ParseTemporaryName(const String& name, String* stem) {
    // For "ab.name_#temp_12" the mark is at 7 and the length is 16, so 16 - 7 - 7 leaves 2 digits
    // and the stem is "ab.name". Without a mark, digits is 0 and the name is refused, as it is
    // with more than 9 digits.
    const i32 mark = name.FindLast(String(kTempMark));
    const i32 digits = mark < 0 ? 0 : name.Length() - mark - i32(strlen(kTempMark));
    if (digits < 1 || digits > 9)
        return false;
    for (i32 i = name.Length() - digits; i < name.Length(); ++i)
        if (name.CStr()[i] < '0' || name.CStr()[i] > '9')
            return false;
    *stem = name.Left(mark);
    return true;
}

}  // namespace

// Closing first releases the old run's lock and claims while m_folder still names the folder they
// lie in. After any failure m_lock is 0, so IsOpen tells the truth without a separate flag.
bool RecoveryStore::Open(const String& folder) {
    Close();
    if (!RecoveryPlatform::MakePrivateFolder(folder))
        return false;
    m_folder = folder;
    if (!LoadKey()) {
        m_folder = String();
        return false;
    }
    // Eight random bytes become the 16 digits of the run, a new one at each Open, so a reopened
    // store does not take its earlier copies for its own.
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
    // Runs last because it needs m_run to tell this run's files from the others', and by now the
    // lock shows this run as live to any other editor sweeping at the same time.
    Sweep();
    return true;
}

// May be called again without effect: the claims are then empty and m_lock is 0. The lock paths
// are built from m_folder and m_run, which must therefore still be set here.
void RecoveryStore::Close() {
    for (const Claimed& claim : m_claims)
        RecoveryPlatform::ReleaseLock(claim.lock, LockPathOf(claim.run));
    m_claims.Clear();
    m_claimedCopies.Clear();
    if (m_lock != 0)
        RecoveryPlatform::ReleaseLock(m_lock, LockPathOf(m_run));
    m_lock = 0;
    WipeMemory(m_key, sizeof(m_key));
}

// The remade flag is raised before the repair is tried, so it can be true even when the result is
// false. A lock file still in place keeps its handle; only a missing one is taken again.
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
            // With m_lock at 0 the store now counts as closed, and like a closed one it keeps no
            // key in memory.
            WipeMemory(m_key, sizeof(m_key));
            return false;
        }
    }
    return true;
}

// Reads first and makes a key only when nothing is at the name. A file of the wrong size is never
// overwritten: groups and name files depend on the key, so a new one would cut them off from their
// documents. After 50 attempts it gives up.
bool RecoveryStore::LoadKey() {
    const String path = m_folder + "/key";
    if (FileSystem::IsLink(path)) {
        LogLink(path);
        return false;
    }
    // Two editors starting at once: the one that makes the key writes it whole before the
    // other reads it, which retries a short while.
    for (i32 attempt = 0; attempt < 50; ++attempt) {
        Array<u8> bytes;
        // The limit is one byte above the key's size so that a longer file is not cut to 32 bytes
        // and taken for a key.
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

// The same path under the same key gives the same group in every run, which is how FindOrphans
// gathers copies of one document left by several runs. Only the first 16 digest bytes are used,
// giving 32 digits.
String RecoveryStore::GroupOf(const String& documentPath) const {
    Sha512 hash;
    hash.Init();
    hash.Update(m_key, kKeyBytes);
    if (documentPath.IsEmpty()) {
        // The leading "u" or "d" keeps the two kinds of input apart: a document whose path
        // happened to equal a run's digits would still get another group than that run's untitled
        // text.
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

// One path per group and run, so a later copy of the same document in this run has the same name
// as the earlier one.
String RecoveryStore::CopyPath(const String& group) const { return m_folder + "/" + group + "-" + m_run + kCopySuffix; }

// Expects a path ending in ".tess" and cuts those 5 characters unchecked: "f/g-r.tess" becomes
// "f/g-r.name".
String RecoveryStore::NamePathOf(const String& copyPath) {
    return copyPath.Left(copyPath.Length() - i32(strlen(kCopySuffix))) + kNameSuffix;
}

// Reads kJournalIdBytes bytes from identity, so the caller must supply at least 8; they become the
// 16 digits between the dots.
String RecoveryStore::JournalPathOf(const String& copyPath, const u8* identity) {
    return copyPath.Left(copyPath.Length() - i32(strlen(kCopySuffix))) + "." + Hex(identity, kJournalIdBytes) +
           kJournalSuffix;
}

// The parts add up to 49 + 1 + 16 + 5 = 71 characters, with the dot at index 49.
bool RecoveryStore::ParseJournalName(const String& name, String* copyName) {
    const i32 stem = kGroupChars + 1 + kRunChars;
    const i32 length = stem + 1 + 2 * kJournalIdBytes + i32(strlen(kJournalSuffix));
    if (name.Length() != length || !name.EndsWithCString(kJournalSuffix) || name.CStr()[stem] != '.' ||
        !IsHexRun(name, stem + 1, 2 * kJournalIdBytes))
        return false;
    // The first 49 characters are checked by rebuilding the copy's name from them, so that the
    // rules for group and run stand in ParseCopyName alone.
    const String copy = name.Left(stem) + kCopySuffix;
    if (!ParseCopyName(copy, nullptr, nullptr))
        return false;
    if (copyName)
        *copyName = copy;
    return true;
}

// The length is 32 + 1 + 16 + 5 = 54, with the dash at index 32. Either output may be null, and
// neither is touched when the name is refused.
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
    // A path of 20 bytes makes 24 plain bytes, rounded up to 2 blocks; with the IV the file has 48
    // bytes. An empty path still fills one block, so the smallest file is 32 bytes.
    const i32 plain = 4 + documentPath.Length();
    const i32 blocks = (plain + kBlock - 1) / kBlock;
    Array<u8> bytes;
    bytes.Resize(kBlock + blocks * kBlock);
    memset(bytes.Data(), 0, u64(bytes.Count()));
    // The key stays the same for the whole folder, so each write needs a fresh IV: a repeated one
    // would mask two paths with the same keystream.
    SecureRandom::GetBytes(bytes.Data(), kBlock);
    u8* body = bytes.Data() + kBlock;
    const u32 n = u32(documentPath.Length());
    body[0] = u8(n), body[1] = u8(n >> 8), body[2] = u8(n >> 16), body[3] = u8(n >> 24);
    memcpy(body + 4, documentPath.CStr(), n);
    Aes aes;
    aes.Init(256);
    aes.SetKey(m_key);
    aes.SetBlock(bytes.Data());
    // Masks the body in place, so the buffer no longer holds the plain path when it is written
    // out.
    aes.ApplyCounterKeystream(body, blocks);
    return WriteWhole(NamePathOf(copyPath), bytes.Data(), bytes.Count(), false);
}

// Counter mode undoes itself, so this applies the same keystream as WriteName and then judges the
// result by its layout. documentPath is set only on success.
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
    // With 2 blocks and n = 20, 24 fits in 32 and 24 + 16 exceeds it, so the length passes and the
    // last 8 bytes must be zero. A length near the top of the range, where n + 4 wraps to a small
    // number, fails as well: its own high byte 0xff then lies among the bytes that must be zero.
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

// The result speaks for the copy alone; its companions are removed as far as they can be.
bool RecoveryStore::Remove(const String& copyPath) {
    // The copy goes first: if the process ends right after, the rest is a name file and journals
    // without a copy, which Sweep clears. The other order could leave a copy whose document is
    // unknown.
    const bool removed = RemoveFile(copyPath);
    RemoveFile(NamePathOf(copyPath));
    i32 slash = copyPath.FindLastChar('/');
    {
        const String copyName = copyPath.Substring(slash + 1);
        // The journals' names are gathered first and the files removed after the listing is gone,
        // so the folder does not change while it is being read.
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
            RemoveFile(journal);
    }
    // Must come before the lock file is dealt with below: while this process still holds a claim
    // on the run, RemoveFreeLock would find the lock held.
    if (removed)
        DropClaim(copyPath);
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
        if (!more)
            RecoveryPlatform::RemoveFreeLock(LockPathOf(run));
    }
    return removed;
}

bool RecoveryStore::IsClaimed(const String& run) const {
    for (const Claimed& claim : m_claims)
        if (claim.run == run)
            return true;
    return false;
}

// A run claimed by this store does not count as dead, since IsLockHeld also reports a lock this
// process took. Sweep therefore leaves its files alone.
bool RecoveryStore::IsDead(const String& run) const {
    return run != m_run && !RecoveryPlatform::IsLockHeld(LockPathOf(run));
}

bool RecoveryStore::Claim(const Found& found) {
    // Marks where this call's claims begin. New ones are only appended, so on failure everything
    // from here on is released and earlier claims stay: with 2 before and one taken, index 2 is
    // released and the list shrinks back to 2.
    const i32 before = m_claims.Count();
    bool ok = found.copies.Count() > 0;
    for (i32 i = 0; ok && i < found.copies.Count(); ++i) {
        String run;
        const String& copy = found.copies[i];
        // A run claimed earlier, perhaps for another document, is already locked by this process;
        // taking its lock again would fail against our own hold.
        if (!ParseCopyName(copy.Substring(copy.FindLastChar('/') + 1), nullptr, &run) || run == m_run ||
            IsClaimed(run))
            continue;
        Claimed claim;
        claim.run = run;
        claim.lock = RecoveryPlatform::TakeLock(LockPathOf(run));
        ok = claim.lock != 0;
        if (ok)
            m_claims.PushBack(claim);
    }
    // Taken, the newest copy must still be there: another editor may have discarded it.
    ok = ok && FileSystem::Exists(found.copies[0]);
    if (!ok) {
        for (i32 i = before; i < m_claims.Count(); ++i)
            RecoveryPlatform::ReleaseLock(m_claims[i].lock, LockPathOf(m_claims[i].run));
        m_claims.Resize(before);
        return false;
    }
    for (const String& copy : found.copies)
        if (!Contains(m_claimedCopies, copy))
            m_claimedCopies.PushBack(copy);
    return true;
}

void RecoveryStore::Unclaim(const Found& found) {
    for (const String& copy : found.copies)
        DropClaim(copy);
}

// Unknown paths are harmless here: nothing is taken from the list, and the pass over the claims
// only releases locks that no claimed copy needs.
void RecoveryStore::DropClaim(const String& copyPath) {
    for (i32 i = 0; i < m_claimedCopies.Count(); ++i) {
        if (m_claimedCopies[i] == copyPath) {
            // The order of the claimed copies has no meaning, so the last one fills the gap.
            m_claimedCopies[i] = m_claimedCopies[m_claimedCopies.Count() - 1];
            m_claimedCopies.Resize(m_claimedCopies.Count() - 1);
            break;
        }
    }
    // A run's lock goes once none of its copies is claimed.
    for (i32 i = m_claims.Count() - 1; i >= 0; --i) {
        // One run may have left copies of several documents. Its lock stays while any of them is
        // still claimed, and goes with the last.
        bool used = false;
        for (const String& copy : m_claimedCopies) {
            String run;
            used = used || (ParseCopyName(copy.Substring(copy.FindLastChar('/') + 1), nullptr, &run) &&
                            run == m_claims[i].run);
        }
        if (used)
            continue;
        RecoveryPlatform::ReleaseLock(m_claims[i].lock, LockPathOf(m_claims[i].run));
        // The loop runs downwards, so the claim moved in from the end has already been examined
        // and none is skipped.
        m_claims[i] = m_claims[m_claims.Count() - 1];
        m_claims.Resize(m_claims.Count() - 1);
    }
}

// Works from a snapshot of the names, so removing files does not disturb the listing, and a name
// file or journal can be checked against copies listed after it.
void RecoveryStore::Sweep() const {
    DirectoryListing listing;
    if (m_folder.IsEmpty() || !listing.Open(m_folder, DirectoryListing::kLinks))
        return;
    Array<String> names;
    DirectoryEntry entry;
    while (listing.Next(entry)) {
        if (entry.isLink)
            LogLink(m_folder + "/" + entry.name);
        else if (!entry.isDirectory)
            names.PushBack(entry.name);
    }
    listing.Close();
    // Each run's liveness asked once.
    Array<String> dead;
    Array<String> live;
    // Asks about a lock only for a file that would otherwise be removed, and remembers the answer,
    // as one run may have many files.
    auto isDead = [&](const String& run) {
        if (Contains(dead, run))
            return true;
        if (Contains(live, run))
            return false;
        const bool gone = IsDead(run);
        (gone ? dead : live).PushBack(run);
        return gone;
    };
    const i32 nameSuffix = i32(strlen(kNameSuffix));
    Array<String> runsWithCopies;
    // Lock files are only noted in the loop and judged after it, because a lock may be listed
    // before the copies that require it to stay.
    Array<String> locks;
    i32 removed = 0;
    for (const String& name : names) {
        String stem, run, copyName;
        // For "<group>-<run>.name_#temp_3" the stem is the name file, whose copy is
        // "<group>-<run>.tess"; from that name the run is read. Names that lead to no valid copy
        // name are left alone.
        const bool temporary = ParseTemporaryName(name, &stem);
        if (!temporary)
            stem = name;
        // A name file's stem is its copy's.
        if (stem.EndsWithCString(kNameSuffix))
            copyName = stem.Left(stem.Length() - nameSuffix) + kCopySuffix;
        else if (stem.EndsWithCString(kCopySuffix))
            copyName = stem;
        else if (!temporary && ParseJournalName(name, &copyName))
            ;
        else {
            if (!temporary && ParseLockName(name, &run))
                locks.PushBack(run);
            continue;
        }
        if (!ParseCopyName(copyName, nullptr, &run))
            continue;
        if (!temporary && name == copyName) {
            // A copy is never a leftover.
            runsWithCopies.PushBack(run);
            continue;
        }
        // A temporary of a dead run never became its file; a name file or a journal of one
        // without its copy holds nothing.
        if ((temporary || !Contains(names, copyName)) && isDead(run) && RemoveFile(m_folder + "/" + name))
            ++removed;
    }
    // A run with copies keeps its lock file until its last copy goes (Remove).
    for (const String& run : locks)
        if (run != m_run && !Contains(runsWithCopies, run) &&
            RecoveryPlatform::RemoveFreeLock(LockPathOf(run)))
            ++removed;
    if (removed > 0)
        Log::Printf("Recovery folder: %d files of ended runs removed", removed);
}

// Works in two passes, since a journal may be listed after its copy: the first collects journal
// times, the second sorts free copies into groups. Name files are read last, once each group is
// complete.
Array<RecoveryStore::Found> RecoveryStore::FindOrphans() const {
    Array<Found> found;
    DirectoryListing listing;
    if (m_folder.IsEmpty() || !listing.Open(m_folder, 0))
        return found;
    DirectoryEntry entry;
    // Each run is filed as held or free at its first copy, so its lock is asked about once and all
    // its copies get the same answer.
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
            // A run whose copies this one claimed is held by this one's lock on it.
            isHeld = !IsClaimed(run) && RecoveryPlatform::IsLockHeld(LockPathOf(run));
            (isHeld ? held : free).PushBack(run);
        }
        const String path = m_folder + "/" + entry.name;
        // A claimed run is not treated as held here, so its copies are tested one by one: those
        // already claimed are left out, while its other documents are still offered.
        if (isHeld || Contains(m_claimedCopies, path))
            continue;
        i64 time = entry.modifiedTime;
        File::GetModifiedTime(path, &time);
        // The latest time wins: a copy of time 100 with journals of 130 and 160 counts as 160.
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
        // Moves the new entry forward past older ones, keeping times and copies in step: 70 added
        // to 90, 50 gives 90, 70, 50. Equal times stay in listing order. Claim relies on the
        // newest being at index 0.
        for (i32 j = f.times.Count() - 1; j > 0 && f.times[j] > f.times[j - 1]; --j) {
            std::swap(f.times[j], f.times[j - 1]);
            std::swap(f.copies[j], f.copies[j - 1]);
        }
    }
    // Every copy in a group belongs to the same document, so the first name file that can be read
    // settles the path and an unreadable one is made up for by an older copy's.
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
