#pragma once

#include "Core/String.h"
#include "Core/Types.h"
#include "Tessaro/App/JournalKeeper.h"
#include "Tessaro/App/RecoveryStore.h"

class ProtectedString;
class TextDocument;
struct RecoveryJob;
struct TextStepEdits;

// Keeps the recovery copy of the editor's text: while a password is held and the text has
// unsaved changes, an encrypted copy of the whole text (the base), written as a save writes a
// document (own salts and IVs, a temporary synced and renamed into place) into the store's
// folder, and beside it the journal of every step made since (JournalKeeper), on disk within
// a quarter second of each step.
//
// When a base is written (Schedule): while no base of the text is on disk or its journal's
// chain broke, once the user has paused kPauseMs without an edit and at the latest kMostMs
// after the first edit that no copy holds yet; while the journal keeps the text, once it has
// grown past JournalBound or kBaseAgeMs have passed since the base. Never sooner than
// kSpacing times the last base's cost after it ended, so that bases take at most a tenth of
// the time; a base thrown away (the text was saved meanwhile) sets no spacing.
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
    static constexpr i64 kBaseAgeMs = 10 * 60 * 1000;
    static constexpr i64 kJournalMinBound = 1 << 20;
    static constexpr i64 kJournalMaxBound = 64 << 20;
    // The cost a failed copy counts at least, so that the next try waits kSpacing times it:
    // about a second.
    static constexpr i64 kFailedSpacingCost = (1000 + kSpacing - 1) / kSpacing;

    // The journal's size past which a new base is due for a text of textBytes: half the
    // text, within kJournalMinBound .. kJournalMaxBound.
    static i64 JournalBound(i64 textBytes);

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

    // Opens the store in folder and starts the journal's thread; false (copies off) when
    // either cannot be had.
    bool Start(const String& folder);
    bool IsOn() const { return m_store.IsOpen(); }
    RecoveryStore& GetStore() { return m_store; }

    // The editing thread, once a frame: notes edits and starts a copy when one is due and a
    // password is held; collects a copy that ended. nowMs is Clock::GetMilliseconds.
    void Update(i64 nowMs, TextDocument& document, const String& documentPath, bool modified,
                const ProtectedString* password);
    // The document's every step (TextDocument::onStepEdits), under its text lock.
    void OnStep(const TextStepEdits* step) { m_keeper.OnStep(step); }
    JournalKeeper& GetJournal() { return m_keeper; }

    // Milliseconds until Update has work (a copy due or running), -1 when none.
    i64 MsUntilDue(i64 nowMs) const;
    // Whether the text as it is now is in this run's copy on disk.
    bool IsCurrent(const TextDocument& document) const;
    // Whether the text is kept with no password held: its copy on disk holds it, or that
    // copy's journal (under keys of its own) follows its steps.
    bool KeepsWithoutPassword(const TextDocument& document) const {
        return IsCurrent(document) || (m_hasCopy && !m_passwordChanged && m_keeper.Covers(document.GetTextChangeCount()));
    }

    // Puts the newest text on disk from the calling thread, for the ends that cannot wait:
    // while the journal keeps the text, by flushing it (within a second whatever the text's
    // size); otherwise by writing the whole text, a running base being cancelled first.
    // False when nothing could be kept (copies off, no password, no change, or a failure).
    // waitForRunning false (the fatal path, possibly on the copy's own thread): a whole copy
    // is written beside a running base, whose rename may come before or after.
    bool WriteNow(TextDocument& document, const String& documentPath, bool modified, const ProtectedString* password,
                  bool waitForRunning = true);
    // The copy on disk was written under another password: a new one falls due (and a
    // document file no longer serves as a base).
    void PasswordChanged() {
        m_onDisk = ~u64(0);
        m_passwordChanged = 1;
        ++m_passwordEpoch;
        m_docFile = String();
    }
    // The document file at path (just opened or saved) holds the text at change count
    // `changes` under the password held: the first base of the changes that follow is a copy
    // of its bytes, made at once, rather than a whole text compressed and encrypted again,
    // while the file is as it was now (same header and size) and the steps since chain from
    // `changes`. A version 3 document only.
    void NoteDocumentFile(const String& path, u64 changes);

    // The text's changes were saved or dropped: this run's copy goes, with the copies
    // adopted from an earlier run (Adopt).
    void Forget();
    // Copies of an earlier run whose text the editor now holds (recovered, their runs
    // claimed): they stay until Forget. A recovered untitled text's copies go on under its
    // group, so that a crash leaves one document's copies in one group.
    void Adopt(const RecoveryStore::Found& found);
    // The store's lock goes; the copies stay. At a clean exit Forget runs first.
    void Stop();

    // What replaying a base's journal gave: the records and steps applied, whether it stopped
    // at a bad record (torn, altered, out of order, of another base or password, or steps
    // the document refused), and the time of the last record applied (of the base's file when
    // none; milliseconds since 1970).
    struct Replay {
        i64 records = 0;
        i64 steps = 0;
        bool damaged = false;
        i64 lastTimeMs = 0;
    };
    // Applies the journal beside the base at copyPath to document, which holds the base's
    // text, step by step through the document's step path (its caps and memory refusals
    // hold); the caret ends where the last step left it. A base without a journal replays
    // nothing.
    static Replay ReplayJournal(const String& copyPath, TextDocument& document, const ProtectedString& password);

    // Tests: the journal's bound (-1: JournalBound), the age for a new base, and the lines a
    // base's snapshot shares in one hold of the text lock (0: the usual).
    void SetBaseLimitsForTesting(i64 journalBound, i64 ageMs, i32 snapshotPiece = 0) {
        m_journalBound = journalBound;
        m_baseAgeMs = ageMs;
        m_snapshotPiece = snapshotPiece;
    }

    // Whether a base is being written (until the frame that takes its result).
    bool IsBaseRunning() const { return m_job != nullptr; }

    // Copies written and failed so far (the log says each).
    u32 GetWritten() const { return m_written; }
    // Whether the last try to put the text on disk failed (a copy that could not be
    // written, the folder gone and not to be made again); cleared by the next copy written.
    bool IsFailing() const { return m_failing != 0; }
    // How often, at most, Update checks that the folder is still there while text waits.
    static constexpr i64 kFolderCheckMs = 1000;

private:
    // Cancels the running base (its write stops at its next piece), waits for it and takes
    // its result.
    void Finish(i64 nowMs);
    void StartBase(i64 nowMs, TextDocument& document, const String& documentPath, const String& copyPath,
                   const ProtectedString* password);
    bool Collect(i64 nowMs);
    // The folder removed while the editor runs is made again; what was on disk is gone
    // with it, so the text's base falls due at once. False while it cannot be had.
    // waitForRunning false (the fatal path): a running base is cancelled, not waited for.
    bool KeepFolder(bool waitForRunning = true);
    // Whether this run's base, and the journal that follows it, are still files at their
    // names.
    bool CopyStands() const;
    void RemoveOwn();
    // The store's copy path for a document path: its hash is taken once per path, not once
    // a frame.
    const String& CopyPathOf(const String& documentPath);
    String GroupOf(const String& documentPath) const;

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
    i64 m_baseTime = 0;  // when this run's base last committed
    i64 m_journalBound = -1;
    i32 m_snapshotPiece = 0;
    // The base and journal on disk are under an earlier password: they keep the text for
    // it until a base under the new one commits, but no longer stand for the text.
    u8 m_passwordChanged = 0;
    u32 m_passwordEpoch = 0;
    // The document file that may serve as the first base, with the text's change count it
    // holds, its header and size (empty path: none).
    String m_docFile;
    u64 m_docChanges = 0;
    u8 m_docHeader[85] = {};
    i64 m_docSize = 0;
    i64 m_baseAgeMs = kBaseAgeMs;
    String m_copyPath;
    String m_pathOfDocument;  // the path CopyPathOf last answered for
    String m_pathOfCopy;      // its answer; empty: none yet
    Array<String> m_adopted;
    // The group of the untitled text recovered (empty: the run's own).
    String m_untitledGroup;
    JournalKeeper m_keeper;
    u32 m_written = 0;
    u32 m_failed = 0;
    u8 m_failing = 0;
    u8 m_folderLost = 0;
    i64 m_folderChecked = 0;
};
