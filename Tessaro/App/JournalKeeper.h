#pragma once

#include "Core/Array.h"
#include "Core/Event.h"
#include "Core/Locks.h"
#include "Core/String.h"
#include "Core/Thread.h"
#include "Core/Types.h"

#include "Tessaro/RecoveryJournal.h"

class File;
struct TextStepEdits;

// Keeps the journal of the steps made since the recovery copy on disk (the base), so that a
// crash loses at most the last kBatchMs and a write: every step the document runs is encoded
// on the editing thread as it ends (OnStep, its cost that of what the step changed) and
// queued; a thread of its own seals what is queued into one record, appends it and syncs it
// to the device at most kBatchMs after the first of it was queued.
//
// A journal belongs to one base and follows the text's change count from the base's snapshot
// on, step by step: a step whose edits are unknown, or a change of the text made outside any
// step, breaks the chain, and the journal then takes nothing more (IsLive false) until the
// next base.
//
// A new base is put in place by Commit, on the keeper's thread, so that the base on disk
// always has its whole journal beside it: the new base's journal, holding every step since
// its snapshot, is written and synced first, then the base's temporary is renamed into place,
// and only then does the old journal go. Until a base commits, the steps since its snapshot
// stay queued (NoteBaseStarted, NoteSnapshot).
class JournalKeeper {
public:
    static constexpr i32 kBatchMs = 100;

    JournalKeeper();
    // Stops the thread (what is queued is written first).
    ~JournalKeeper();
    JournalKeeper(const JournalKeeper&) = delete;
    JournalKeeper& operator=(const JournalKeeper&) = delete;

    bool Start();
    // Writes what is queued, then ends the thread; the journal file stays.
    void Stop();

    // Editing thread, under the text lock, after every step (null: its edits are unknown).
    // Nothing is queued while no journal and no base can take it.
    void OnStep(const TextStepEdits* step);
    // Editing thread: a base is being made; the steps from now on are kept for it until its
    // snapshot is known.
    void NoteBaseStarted();
    // Any thread: the base's snapshot holds the text at change count `changes`.
    void NoteSnapshot(u64 changes);
    // Base's thread, between the pieces of a snapshot taken a piece at a time: what the steps
    // that took the text from change count `from` to `to` changed. *shiftFrom gets the lowest
    // line from which lines came, went or moved (every line from there on may stand
    // elsewhere; INT32_MAX when none did), and inPlace the ranges of lines the other steps
    // changed where they stand, as pairs first, last. False when it cannot be told: a step's
    // edits unknown, a change made outside any step, steps no longer kept (only those since
    // NoteBaseStarted are), or no memory for the ranges.
    bool Summarize(u64 from, u64 to, i32* shiftFrom, Array<i32>& inPlace) const;
    // Base's thread: puts the base in place (base: its safe write, written whole and not yet
    // closed) with a new journal at journalPath holding the steps since `changes`, sealed
    // with keys (the keeper's from here on, whatever the result); the old journal goes.
    // Waits until done. False, the base's write discarded and the old base and journal left
    // as they were, when any of it fails.
    bool Commit(File& base, const String& journalPath, RecoveryJournal::Keys* keys, u64 changes);
    // Editing thread: the base being made will not commit.
    void NoteBaseAbandoned();

    // Waits until every queued step is on disk or timeoutMs passes; true when the journal
    // then holds the text as its last step left it.
    bool Flush(i32 timeoutMs);
    // Closes and removes the journal and drops what is queued (the text was saved or
    // dropped, or a whole copy replaces base and journal).
    void Drop();

    // Whether a journal is open and its chain unbroken.
    bool IsLive() const;
    // Whether the journal, once what is queued is written, gives the text at change count
    // `changes`: live, and the last step it took left the text there (a change made outside
    // any step since is not in it).
    bool Covers(u64 changes) const;
    // The change count of the text that the base and journal on disk give (meaningful while
    // live).
    u64 GetDurableChanges() const;
    // Bytes of the journal on disk, and records written to it.
    i64 GetJournalBytes() const;
    u64 GetRecordCount() const;
    // The journal's path (empty: none).
    String GetJournalPath() const;

private:
    struct Queued {
        u64 before = 0;
        u64 after = 0;
        i64 queuedMs = 0;
        // The lines the step touched, and whether lines came, went or moved from first on.
        i32 first = 0;
        i32 last = -1;
        bool shifted = false;
        Array<u8> bytes;
    };
    struct CommitRequest;

    void Run();
    // With m_mutex held: drops the queued steps nothing needs any more.
    void Trim();
    // With m_mutex held: a record's plaintext (its time, then the queued steps from index
    // `first` on that chain from *reached, up to the first break), *reached and *taken
    // advanced past them, *chained false at a break; false when its memory cannot be had.
    bool GatherRecord(i32 first, Array<u8>& plain, u64* reached, i32* taken, bool* chained) const;
    // Seals plain as one record of writer and syncs it; false when either fails. Called
    // without m_mutex.
    bool WriteSteps(RecoveryJournal::Writer& writer, Array<u8>& plain);
    void DoCommit(CommitRequest& request);
    void CloseJournal(bool remove);

    mutable Mutex m_mutex;
    Event m_wake;
    Event m_progress;
    Thread m_thread;
    u8 m_started = 0;
    u8 m_stop = 0;
    u8 m_flushWanted = 0;
    u8 m_writing = 0;   // the keeper's thread writes to m_journal without the lock
    u32 m_drops = 0;

    // The steps queued, by change count; m_written of them are in the current journal.
    Array<Queued> m_queue;
    i32 m_written = 0;
    u8 m_baseInFlight = 0;
    u8 m_snapshotKnown = 0;
    u64 m_snapshot = 0;

    RecoveryJournal::Writer* m_journal = nullptr;
    RecoveryJournal::Keys* m_keys = nullptr;  // the journal's
    String m_journalPath;
    u8 m_broken = 0;
    u64 m_journalAfter = 0;   // the change count the journal reaches
    i64 m_journalBytes = 0;
    u64 m_records = 0;

    CommitRequest* m_commit = nullptr;
};
