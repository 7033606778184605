/*
 * Appends the text's edit steps to an encrypted journal on a thread of its own, so that a base (a
 * whole copy of the text) plus its journal can be brought up to the newest step. The editing
 * thread queues encoded steps through OnStep, and Run gathers them into records, writes and syncs
 * them. A base's thread announces itself, names the change count of its snapshot and then calls
 * Commit, which makes the keeper's thread start a new journal for that base. The queue is shared
 * under m_mutex: entries below m_written are done with as far as the journal goes, and Trim drops
 * an entry once neither journal nor base needs it.
 */
#include "Tessaro/App/JournalKeeper.h"

#include "Core/Clock.h"
#include "Core/Wipe.h"
#include "Core/Log.h"
#include "IO/File.h"
#include "IO/FileSystem.h"
#include "Tessaro/App/RecoveryStore.h"
#include "Tessaro/RecoveryJournal.h"
#include "Tessaro/StackWipe.h"
#include "Text/TextEdit.h"

#include <utility>

// A base's commit, handed from the base's thread to the keeper's.
struct JournalKeeper::CommitRequest {
    File* base;
    String journalPath;
    // Owned by the request: a successful commit moves them to m_keys, every other outcome deletes
    // them.
    RecoveryJournal::Keys* keys;
    // The change count the base's text stands at; the new journal's first step has to start from
    // it.
    u64 changes;
    // Both are written and read under m_mutex, since the waiting thread polls them.
    u8 done = 0;
    u8 ok = 0;
};

namespace {

// Marks a step whose edits are unknown. No real change count is expected to equal it, so a chain
// comparison fails there and the step is never taken for one the snapshot contains.
constexpr u64 kNoChain = ~u64(0);

// Grows refusably: false, the array as it was, when the memory cannot be had.
bool AppendBytes(Array<u8>& out, const u8* bytes, i32 count) {
    const i32 at = out.Count();
    // Compared by subtraction, because at + count could overflow before it was checked.
    if (count > INT32_MAX - at || !out.TryReserve(at + count))
        return false;
    out.Resize(at + count);
    memcpy(out.Data() + at, bytes, u64(count));
    return true;
}

// The record's plaintext: its time (milliseconds since 1970, UTC), then the steps'
// encodings in order.
bool BeginRecord(Array<u8>& plain) {
    const DateTime now = DateTime::NowUtc();
    return RecoveryJournal::AppendTime(plain, now.ToUnixTime() * 1000 + now.millisecond);
}

// The lines a step's edits touch: first..last, and whether lines came, went or moved from
// first on.
void TouchedLines(const TextStepEdits& step, i32* first, i32* last, bool* shifted) {
    // 64-bit, so that line + count cannot overflow before the clamp at the end. With no line
    // touched the start values remain and last (-1) is below first, which Summarize reads as
    // nothing to report.
    i64 lo = INT32_MAX, hi = -1;
    bool moved = false;
    for (const TextEdit& edit : step.edits) {
        i64 from = edit.line, to = edit.line;
        switch (edit.kind) {
        case TextEdit::kReplace:
            to = edit.lastLine;
            // Only a replacement of one line by one line leaves the lines below where they were.
            moved = moved || edit.lastLine != edit.line || edit.texts.Count() > 1;
            break;
        case TextEdit::kMoveLines:
            from = edit.delta < 0 ? i64(edit.line) - 1 : edit.line;
            to = i64(edit.line) + edit.count - (edit.delta < 0 ? 1 : 0);
            break;
        case TextEdit::kPermute:
            to = i64(edit.line) + edit.order.Count() - 1;
            break;
        case TextEdit::kExpand:
        case TextEdit::kCollapse:
            if (edit.splits.Count() == 0)
                continue;
            // The first and last splits bound the range, which relies on the splits being in line
            // order.
            from = edit.splits[0].line;
            to = i64(edit.splits[edit.splits.Count() - 1].line) + edit.splits[edit.splits.Count() - 1].count - 1;
            for (const LineSplit& split : edit.splits)
                moved = moved || split.count != 1;
            break;
        default:
            continue;  // settings: no line
        }
        lo = from < lo ? from : lo;
        hi = to > hi ? to : hi;
    }
    *first = i32(lo < 0 ? 0 : lo);
    *last = i32(hi > INT32_MAX ? INT32_MAX : hi);
    *shifted = moved;
}

}  // namespace

JournalKeeper::JournalKeeper() {
    m_wake.Init(true);
    m_progress.Init(true);
}

JournalKeeper::~JournalKeeper() {
    // The thread has to be gone before the journal is closed, as it writes without the lock. The
    // journal's file stays on disk.
    Stop();
    CloseJournal(false);
    m_wake.Destroy();
    m_progress.Destroy();
}

bool JournalKeeper::Start() {
    if (m_started)
        return true;
    // Cleared so that a start after a Stop does not end the new thread at once.
    m_stop = 0;
    m_thread.SetName(String("recovery journal"));
    m_thread.SetEntry([this](Thread*) { Run(); });
    if (!m_thread.Start())
        return false;
    m_started = 1;
    return true;
}

// Does not cut work short: Run looks at m_stop only when no commit and no writable step is left,
// and skips the batch wait once it is set.
void JournalKeeper::Stop() {
    if (!m_started)
        return;
    {
        MutexLock lock(&m_mutex);
        m_stop = 1;
    }
    m_wake.Signal();
    m_thread.Join();
    m_started = 0;
}

// ---- The editing thread ----

void JournalKeeper::OnStep(const TextStepEdits* step) {
    {
        // A step matters to a working journal or to a base under way; with neither, the next base
        // will contain it.
        MutexLock lock(&m_mutex);
        if (!(m_journal && !m_broken) && !m_baseInFlight)
            return;
    }
    // Encoded outside the lock: the keeper's thread goes on writing meanwhile. A step no
    // longer wanted once queued is trimmed.
    Queued entry;
    entry.queuedMs = Clock::GetMilliseconds();
    if (step && RecoveryJournal::AppendStep(entry.bytes, *step)) {
        entry.before = step->changesBefore;
        entry.after = step->changesAfter;
        TouchedLines(*step, &entry.first, &entry.last, &entry.shifted);
    } else {
        // Unknown edits, or no memory for the record: nothing can chain past them.
        entry.before = kNoChain;
        entry.after = kNoChain;
    }
    MutexLock lock(&m_mutex);
    if (!m_queue.TryReserve(m_queue.Count() + 1)) {
        // Not even the list can grow: whatever the journal and the base need from here on is
        // lost, so both stop taking steps.
        m_broken = 1;
        m_queue.Clear();
        m_written = 0;
        m_baseInFlight = 0;
        return;
    }
    m_queue.PushBack(std::move(entry));
    Trim();
    m_wake.Signal();
}

// Comes before the snapshot is taken: from here Trim holds every step back, since it is not yet
// known which ones the snapshot will contain.
void JournalKeeper::NoteBaseStarted() {
    MutexLock lock(&m_mutex);
    m_baseInFlight = 1;
    m_snapshotKnown = 0;
}

void JournalKeeper::NoteSnapshot(u64 changes) {
    MutexLock lock(&m_mutex);
    m_snapshot = changes;
    m_snapshotKnown = 1;
    Trim();
}

void JournalKeeper::NoteBaseAbandoned() {
    MutexLock lock(&m_mutex);
    m_baseInFlight = 0;
    m_snapshotKnown = 0;
    Trim();
}

// Drops entries from the front only, stopping at the first one still needed, so the rest stay in
// order. Needs m_mutex held. Example: with m_written 3, a snapshot at 12 and steps ending at 11,
// 12 and 13, the first two go and m_written becomes 1.
void JournalKeeper::Trim() {
    i32 drop = 0;
    while (drop < m_queue.Count()) {
        const Queued& q = m_queue[drop];
        const bool journalDone = drop < m_written || !m_journal || m_broken;
        // A step past the snapshot, or one with unknown edits, stays until the base is committed
        // or abandoned.
        const bool baseDone = !m_baseInFlight || (m_snapshotKnown && q.after != kNoChain && q.after <= m_snapshot);
        if (!journalDone || !baseDone)
            break;
        ++drop;
    }
    if (drop == 0)
        return;
    for (i32 i = drop; i < m_queue.Count(); ++i)
        m_queue[i - drop] = std::move(m_queue[i]);
    m_queue.Resize(m_queue.Count() - drop);
    m_written = m_written > drop ? m_written - drop : 0;
}

// True once every queued step is on disk; false without a working journal or when the time runs
// out. A timeout of 0 still checks once and wakes the thread.
bool JournalKeeper::Flush(i32 timeoutMs) {
    const i64 end = Clock::GetMilliseconds() + timeoutMs;
    for (;;) {
        {
            MutexLock lock(&m_mutex);
            if (!m_journal || m_broken)
                return false;
            if (m_written == m_queue.Count())
                return true;
            // Set again on each pass, because Run clears it whenever it starts a record.
            m_flushWanted = 1;
        }
        m_wake.Signal();
        const i64 left = end - Clock::GetMilliseconds();
        if (left <= 0 || !m_started)
            return false;
        // Waits in short slices, so a signal taken by another waiter costs 10 ms at most.
        m_progress.Wait(left < 10 ? i32(left) : 10);
    }
}

void JournalKeeper::Drop() {
    MutexLock lock(&m_mutex);
    // Not under a write on the keeper's thread; a commit under way finds the drop and
    // removes what it made.
    while (m_writing) {
        m_mutex.Unlock();
        m_progress.Wait(10);
        m_mutex.Lock();
    }
    // A commit that is writing without the lock compares this count afterwards and so learns of
    // the drop.
    ++m_drops;
    CloseJournal(true);
    m_queue.Clear();
    m_written = 0;
    m_broken = 0;
}

bool JournalKeeper::IsLive() const {
    MutexLock lock(&m_mutex);
    return m_journal && !m_broken;
}

// Counts steps still waiting to be written, unlike GetDurableChanges: with the journal at 7 and
// steps 7 to 8 and 8 to 9 queued, Covers(9) is true while the durable count is 7.
bool JournalKeeper::Covers(u64 changes) const {
    MutexLock lock(&m_mutex);
    if (!m_journal || m_broken)
        return false;
    const u64 last = m_queue.Count() > m_written ? m_queue[m_queue.Count() - 1].after : m_journalAfter;
    return last == changes;
}

u64 JournalKeeper::GetDurableChanges() const {
    MutexLock lock(&m_mutex);
    return m_journalAfter;
}

i64 JournalKeeper::GetJournalBytes() const {
    MutexLock lock(&m_mutex);
    return m_journalBytes;
}

u64 JournalKeeper::GetRecordCount() const {
    MutexLock lock(&m_mutex);
    return m_records;
}

String JournalKeeper::GetJournalPath() const {
    MutexLock lock(&m_mutex);
    return m_journalPath;
}

// ---- The base's thread ----

bool JournalKeeper::Summarize(u64 from, u64 to, i32* shiftFrom, Array<i32>& inPlace) const {
    // Follows the queued steps from one change count to another. On success inPlace holds first,
    // last pairs, unsorted and possibly overlapping, and shiftFrom the lowest line from which
    // lines moved, or INT32_MAX when none did. On false shiftFrom is not set and inPlace may be
    // partly filled.
    MutexLock lock(&m_mutex);
    inPlace.Resize(0);
    // Without a base in flight Trim may already have dropped the steps asked about.
    if (!m_baseInFlight)
        return false;
    i32 shift = INT32_MAX;
    u64 at = from;
    for (const Queued& q : m_queue) {
        if (at == to)
            break;
        // Already contained in the starting text: from 5 to 7, a step from 4 to 5 is passed over,
        // then 5 to 6 and 6 to 7 are followed.
        if (q.after != kNoChain && q.after <= at)
            continue;
        // A gap or a step with unknown edits: the changed lines cannot be told.
        if (q.before != at)
            return false;
        if (q.shifted) {
            shift = q.first < shift ? q.first : shift;
        } else if (q.last >= q.first) {
            if (!inPlace.TryReserve(inPlace.Count() + 2))
                return false;
            inPlace.PushBack(q.first);
            inPlace.PushBack(q.last);
        }
        at = q.after;
    }
    if (at != to)
        return false;
    *shiftFrom = shift;
    return true;
}

// Blocks until the keeper's thread has put the base in place or given it up. Takes over keys in
// every case; on false the base has been discarded.
bool JournalKeeper::Commit(File& base, const String& journalPath, RecoveryJournal::Keys* keys, u64 changes) {
    CommitRequest request;
    request.base = &base;
    request.journalPath = journalPath;
    request.keys = keys;
    request.changes = changes;
    {
        MutexLock lock(&m_mutex);
        // Without the thread nobody would ever set done and the wait below would not end; a second
        // request would overwrite the one still waiting.
        if (!m_started || m_commit) {
            base.Discard();
            delete keys;
            return false;
        }
        // The request lives on this stack frame, so this method must not return before done is
        // set.
        m_commit = &request;
    }
    m_wake.Signal();
    for (;;) {
        {
            MutexLock lock(&m_mutex);
            if (request.done)
                return request.ok != 0;
        }
        m_progress.Wait(10);
    }
}

// ---- The keeper's thread ----

void JournalKeeper::CloseJournal(bool remove) {
    // Callers hold m_mutex, except the destructor, which runs after the thread has ended.
    if (!m_journal)
        return;
    m_journal->Close();
    delete m_journal;
    m_journal = nullptr;
    delete m_keys;
    m_keys = nullptr;
    if (remove)
        RecoveryStore::RemoveFile(m_journalPath);
    m_journalPath = String();
    m_journalAfter = 0;
    m_journalBytes = 0;
    m_records = 0;
}

// Puts the time and then each step that continues from *reached into plain, moving *reached and
// *taken along. A step that does not continue ends the record and clears *chained; false means
// that memory ran out.
bool JournalKeeper::GatherRecord(i32 first, Array<u8>& plain, u64* reached, i32* taken, bool* chained) const {
    bool ok = BeginRecord(plain);
    for (i32 i = first; ok && i < m_queue.Count(); ++i) {
        const Queued& q = m_queue[i];
        if (q.before != *reached) {
            *chained = false;
            break;
        }
        ok = AppendBytes(plain, q.bytes.Data(), q.bytes.Count());
        *reached = q.after;
        ++*taken;
    }
    return ok;
}

// Synced before it returns, so the caller may count the steps as durable.
bool JournalKeeper::WriteSteps(RecoveryJournal::Writer& writer, Array<u8>& plain) {
    return writer.Append(plain) && writer.Sync();
}

void JournalKeeper::DoCommit(CommitRequest& request) {
    // With m_mutex held on entry and exit; let go while files are written.
    RecoveryJournal::Writer* fresh = new RecoveryJournal::Writer();
    Array<u8> plain;
    u64 reached = request.changes;
    i32 taken = 0;
    bool chained = true;
    // The steps since the snapshot that chain from it; a break ends what the journal takes.
    i32 first = 0;
    // Example: for a snapshot at 10 and steps 8 to 9, 9 to 10, 10 to 11 and 11 to 12, first
    // becomes 2, two steps are taken and reached ends at 12.
    while (first < m_queue.Count() && m_queue[first].before != request.changes &&
           (m_queue[first].after == kNoChain || m_queue[first].after <= request.changes))
        ++first;
    const u32 drops = m_drops;
    bool ok = GatherRecord(first, plain, &reached, &taken, &chained);
    m_mutex.Unlock();
    ok = ok && fresh->Create(request.journalPath, *request.keys);
    if (ok && taken > 0)
        ok = WriteSteps(*fresh, plain);
    // The buffer holds the text's edits unencrypted, so it is wiped whether or not the write
    // succeeded.
    WipeMemory(plain.Data(), u64(plain.Count()));
    // The base goes in place only once its journal is whole on disk.
    ok = ok && request.base->Close();
    if (!ok) {
        request.base->Discard();
        fresh->Close();
        RecoveryStore::RemoveFile(request.journalPath);
        delete fresh;
        delete request.keys;
    }
    m_mutex.Lock();
    if (ok && drops != m_drops) {
        // The text was saved or dropped meanwhile: the journal goes (its base goes with the
        // base's own drop).
        fresh->Close();
        RecoveryStore::RemoveFile(request.journalPath);
        delete fresh;
        delete request.keys;
        ok = false;
    } else if (ok) {
        // Copied because CloseJournal clears m_journalPath. The old file is removed only under a
        // different name; under the same one the removal would hit the journal just written.
        const String old = m_journalPath;
        CloseJournal(old != request.journalPath);
        m_journal = fresh;
        m_keys = request.keys;
        m_journalPath = request.journalPath;
        m_journalAfter = reached;
        m_journalBytes = fresh->GetBytes();
        m_records = fresh->GetRecords();
        m_broken = chained ? 0 : 1;
        // Steps queued during the write lie beyond this index and go into the next record.
        m_written = first + taken;
        // Steps after a break are of no use to this journal.
        if (!chained)
            m_written = m_queue.Count();
    }
    // Done on failure as well: no base needs the steps any more, and Trim can release those the
    // journal does not need either.
    m_baseInFlight = 0;
    m_snapshotKnown = 0;
    Trim();
    request.ok = ok ? 1 : 0;
    // Once the lock is released after this, Commit may return and the request is gone, so nothing
    // may touch it from here on.
    request.done = 1;
}

void JournalKeeper::Run() {
    Array<u8> plain;
    m_mutex.Lock();
    for (;;) {
        // Served before pending steps and before m_stop, so a thread waiting in Commit gets its
        // answer.
        if (m_commit) {
            CommitRequest* request = m_commit;
            m_commit = nullptr;
            DoCommit(*request);
            m_progress.Signal();
            continue;
        }
        const bool pending = m_journal && !m_broken && m_written < m_queue.Count();
        if (!pending) {
            if (m_stop)
                break;
            m_mutex.Unlock();
            m_wake.Wait(-1);
            m_mutex.Lock();
            continue;
        }
        // Typing comes a key at a time: what comes within the batch time shares a record.
        const i64 wait = m_queue[m_written].queuedMs + kBatchMs - Clock::GetMilliseconds();
        if (wait > 0 && !m_stop && !m_flushWanted) {
            m_mutex.Unlock();
            m_wake.Wait(i32(wait));
            m_mutex.Lock();
            continue;
        }
        m_flushWanted = 0;
        plain.Resize(0);
        u64 reached = m_journalAfter;
        i32 taken = 0;
        bool chained = true;
        bool ok = GatherRecord(m_written, plain, &reached, &taken, &chained);
        RecoveryJournal::Writer* journal = m_journal;
        // Keeps Drop from deleting the journal while it is used without the lock. A commit cannot
        // replace it either, as it runs on this same thread.
        m_writing = 1;
        m_mutex.Unlock();
        if (ok && taken > 0)
            ok = WriteSteps(*journal, plain);
        WipeMemory(plain.Data(), u64(plain.Count()));
        m_mutex.Lock();
        m_writing = 0;
        if (!ok || !chained) {
            if (!ok)
                Log::Printf("Recovery journal: a write failed; a whole copy follows");
            m_broken = 1;
        } else {
            // Added rather than set to an index, because Trim may have removed entries and lowered
            // m_written during the write.
            m_written += taken;
            m_journalAfter = reached;
            m_journalBytes = journal->GetBytes();
            m_records = journal->GetRecords();
        }
        Trim();
        m_progress.Signal();
    }
    m_mutex.Unlock();
    plain = Array<u8>();
    WipeStackArea();
}
