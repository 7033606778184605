#pragma once

#include "Core/String.h"
#include "Core/Types.h"
#include "Tessaro/App/RecoveryStore.h"

class ProtectedString;
class TextDocument;
struct RecoveryJob;

// Keeps the recovery copy of the editor's text: while a password is held and the text has
// unsaved changes, an encrypted copy of the whole text, written as a save writes a document
// (own salts and IVs, a temporary synced and renamed into place) into the store's folder.
//
// When (Schedule): once the user has paused kPauseMs without an edit, and at the latest
// kMostMs after the first edit that no copy holds yet, but never sooner than kSpacing times
// the last copy's cost after it ended, so that copies take at most a tenth of the time.
//
// A copy does not make typing wait: a thread of its own takes a snapshot of the text under
// the text lock (the lines share their blocks, no byte is copied; an edit then copies the
// one line it changes), lets the lock go, and compresses (on that one thread, then at a
// lower priority), encrypts and writes the snapshot under a copy of the password. Only an edit
// made while the snapshot is taken waits for it; frames never do. One copy runs at a time;
// the document must outlive it (Stop waits for it). WriteNow writes the newest text on the calling thread, for the
// ends that cannot wait (a signal, the display lost, the session ending, the fatal path).
class RecoveryCopy {
public:
    static constexpr i64 kPauseMs = 2000;
    static constexpr i64 kMostMs = 5000;
    static constexpr i64 kSpacing = 9;

    // The time a copy is due at (ms on the clock the times are given in), or -1 when no edit
    // waits for one. firstEdit and lastEdit: the first and the last edit no copy holds
    // (firstEdit < 0: none); lastEnd and lastCost: when the last copy ended and how long it
    // took (0 and 0 before the first).
    static i64 Schedule(i64 firstEdit, i64 lastEdit, i64 lastEnd, i64 lastCost);

    RecoveryCopy();
    // Waits for a running copy.
    ~RecoveryCopy();
    RecoveryCopy(const RecoveryCopy&) = delete;
    RecoveryCopy& operator=(const RecoveryCopy&) = delete;

    // Opens the store in folder; false (copies off) when it cannot be used.
    bool Start(const String& folder);
    bool IsOn() const { return m_store.IsOpen(); }
    RecoveryStore& GetStore() { return m_store; }

    // The editing thread, once a frame: notes edits and starts a copy when one is due and a
    // password is held; collects a copy that ended. nowMs is Clock::GetMilliseconds.
    void Update(i64 nowMs, TextDocument& document, const String& documentPath, bool modified,
                const ProtectedString* password);
    // Milliseconds until Update has work (a copy due or running), -1 when none.
    i64 MsUntilDue(i64 nowMs) const;
    // Whether the text as it is now is in this run's copy on disk.
    bool IsCurrent(const TextDocument& document) const;

    // Writes the newest text on the calling thread, after a running copy ended; false when
    // nothing was written (copies off, no password, no change, or a failure).
    // waitForRunning false (the fatal path, possibly on the copy's own thread): written
    // beside a running copy, whose rename may come before or after.
    bool WriteNow(TextDocument& document, const String& documentPath, bool modified, const ProtectedString* password,
                  bool waitForRunning = true);
    // The copy on disk was written under another password: a new one falls due.
    void PasswordChanged() { m_onDisk = ~u64(0); }

    // The text's changes were saved or dropped: this run's copy goes, with the copies
    // adopted from an earlier run (Adopt).
    void Forget();
    // Copies of an earlier run whose text the editor now holds (recovered): they stay until
    // Forget.
    void Adopt(const RecoveryStore::Found& found);
    // The store's lock goes; the copies stay. At a clean exit Forget runs first.
    void Stop();

    // Copies written and failed so far (the log says each).
    u32 GetWritten() const { return m_written; }

private:
    // Waits for the running copy and takes its result.
    void Finish(i64 nowMs);
    bool Collect(i64 nowMs);
    void RemoveOwn();
    // The store's copy path for a document path: its hash is taken once per path, not once
    // a frame.
    const String& CopyPathOf(const String& documentPath);

    RecoveryStore m_store;
    RecoveryJob* m_job = nullptr;
    // The text's change count as the copy on disk holds it (when there is one).
    u64 m_onDisk = 0;
    u8 m_hasCopy = 0;
    // Forget ran while a copy was being made: its file goes when it ends.
    u8 m_dropRunning = 0;
    u64 m_seenChanges = 0;
    i64 m_firstEdit = -1;
    i64 m_lastEdit = -1;
    i64 m_lastEnd = 0;
    i64 m_lastCost = 0;
    String m_copyPath;
    String m_pathOfDocument;  // the path CopyPathOf last answered for
    String m_pathOfCopy;      // its answer; empty: none yet
    Array<String> m_adopted;
    u32 m_written = 0;
    u32 m_failed = 0;
};
