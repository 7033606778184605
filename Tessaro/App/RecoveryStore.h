#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "IO/File.h"

// The folder of recovery copies: encrypted copies of unsaved text, each a document exactly
// as a save writes it, that a later start offers back.
//
// A copy's file is "<group>-<run>.tess": the group is a keyed hash of the document's path
// (so the name tells which document a copy belongs to without showing the path; an
// untitled text's group is its run's own), the run is the editor run that wrote it. Beside
// each copy, "<group>-<run>.name" holds the document's path masked under the folder's key
// (file "key", 32 random bytes made once), so that the start can say whose text it is
// before any password is given. Each run holds "<run>.lock" while it lives: copies of a run
// whose lock is held belong to a running editor and are never offered to another. A copy
// is the base of a journal of the steps made since it, "<group>-<run>.<id>.tesj", where id
// is the first kJournalIdBytes of the base's identity in hexadecimal (RecoveryJournal), so
// that a base names its own journal and a journal of an earlier base is told apart by name.
//
// A copy that a running editor recovered stays that run's until it saves, discards or ends:
// it holds the lock of every run whose copies it took (Claim), so that every other editor
// sees them held, and a recovered untitled text goes on under its group (RecoveryCopy).
//
// At Open, what belongs to no live run and holds nothing to offer goes (Sweep); a copy goes
// only when it has been recovered and saved, or discarded.
//
// Nothing in the folder is opened, renamed or removed through a symbolic link: a link found
// at a name is logged and left alone, and whatever it names stays as it is.
//
// The folder is made owner-only, every file in it owner-only (File's 0600). Main thread.
class RecoveryStore {
public:
    static constexpr i32 kKeyBytes = 32;
    static constexpr i32 kGroupChars = 32;
    static constexpr i32 kRunChars = 16;
    static constexpr i32 kJournalIdBytes = 8;
    // How the folder's files open: never through a link at the name.
    static constexpr u32 kReadMode = File::kModeRead | File::kModeNoFollow;
    // A safe write of the file itself.
    static constexpr u32 kCreateMode = File::kModeWrite | File::kModeCreate | File::kModeTruncate |
                                       File::kModeSafeWrite | File::kModeNoFollow;

    // One document's copies that no running editor holds.
    struct Found {
        String group;
        // The document's path as its name file gives it; empty for an untitled text.
        String documentPath;
        // False when no name file of the group could be read (the path is then unknown).
        bool nameKnown = false;
        // The copies' paths and the times they were last written (seconds since 1970: a
        // copy's or its journals', the later), the newest first.
        Array<String> copies;
        Array<i64> times;
    };

    RecoveryStore() = default;
    ~RecoveryStore() { Close(); }
    RecoveryStore(const RecoveryStore&) = delete;
    RecoveryStore& operator=(const RecoveryStore&) = delete;

    // Makes the folder private, reads its key (made when missing) and takes a new run's
    // lock. False, the store closed, when any of it fails: no copy is then written.
    bool Open(const String& folder);
    // Lets the run's lock go (its copies stay for the next start).
    void Close();
    bool IsOpen() const { return m_lock != 0; }
    // Checks that the folder, its key and this run's lock are still on disk, and makes again
    // whatever is gone (the folder removed while the editor runs): the folder owner-only,
    // the key read or made anew, the run's lock taken again. *remade tells whether anything
    // was made again (every copy written before is then gone). False when they cannot be had.
    bool KeepFolder(bool* remade);
    const String& GetFolder() const { return m_folder; }
    const String& GetRun() const { return m_run; }

    // The group of the document at path; an empty path (an untitled text) gives this run's.
    String GroupOf(const String& documentPath) const;
    // This run's copy of a group.
    String CopyPath(const String& group) const;
    // The name file beside a copy.
    static String NamePathOf(const String& copyPath);
    // Writes the name file of a copy: the document's path masked under the key with an IV
    // of its own, through a safe write.
    bool WriteName(const String& copyPath, const String& documentPath) const;
    // The path a copy's name file holds; false when it is missing or not this key's.
    bool ReadName(const String& copyPath, String& documentPath) const;
    // The journal beside a copy for the base identity given.
    static String JournalPathOf(const String& copyPath, const u8* identity);
    // Splits "<group>-<run>.<id>.tesj" into the name of the copy it belongs to; false for
    // any other name.
    static bool ParseJournalName(const String& name, String* copyName);
    // Removes a copy, its name file, its journals and, once a dead run has no copy left, its
    // lock file; the copy's claim goes with it. A link is left alone.
    bool Remove(const String& copyPath);
    // Takes the locks of the dead runs whose copies found lists, for this run until their
    // copies are removed (Remove), Unclaim or Close; false, nothing taken, when another
    // editor holds one (it recovered them meanwhile).
    bool Claim(const Found& found);
    // Lets found's claims go (copies kept).
    void Unclaim(const Found& found);
    // Removes what belongs to no live run and holds nothing to offer: temporaries of dead
    // runs, their name files without a copy and journals without a base, and lock files no
    // process holds. Never a copy; a link is logged and left alone.
    void Sweep() const;
    // Removes a file of the folder, never a link (logged, left alone); true when nothing is
    // left at the name.
    static bool RemoveFile(const String& path);
    // The documents whose copies no running editor holds (this one's are held by its lock
    // too), the one with the newest copy first.
    Array<Found> FindOrphans() const;

    // Splits "<group>-<run>.tess" (hexadecimal digits of the lengths above); false for any
    // other name (a temporary, a name file, a lock).
    static bool ParseCopyName(const String& name, String* group, String* run);
    // "<folder>/<run>.lock".
    String LockPathOf(const String& run) const;

private:
    bool LoadKey();
    bool IsClaimed(const String& run) const;
    // A run that no running editor holds: not this one, its lock free.
    bool IsDead(const String& run) const;
    void DropClaim(const String& copyPath);

    // The copies claimed, and per run claimed its lock.
    struct Claimed {
        String run;
        i64 lock = 0;
    };
    Array<String> m_claimedCopies;
    Array<Claimed> m_claims;

    String m_folder;
    String m_run;
    i64 m_lock = 0;
    u8 m_key[kKeyBytes] = {};
};
