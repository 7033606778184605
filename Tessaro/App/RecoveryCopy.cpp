#include "Tessaro/App/RecoveryCopy.h"

#include "Core/Clock.h"
#include "Core/Log.h"
#include "Core/Thread.h"
#include "Gui/Edit.h"
#include "Core/Wipe.h"
#include "IO/File.h"
#include "IO/FileSystem.h"
#include "Text/TextEdit.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Tessaro/RecoveryJournal.h"
#include "Tessaro/StackWipe.h"
#include "Text/TextDocument.h"

// One copy on its way to disk: the snapshot of the text, a password of its own (the
// editor's may change meanwhile) and the result, read once done is set.
struct RecoveryJob {
    Thread thread;
    // The editor's document, shared into text under its lock on the job's thread.
    TextDocument* source = nullptr;
    TextDocument text;
    // The password as loaded on the editing thread, stored and wiped on the job's.
    String plain;
    ProtectedString password;
    const RecoveryStore* store = nullptr;
    JournalKeeper* keeper = nullptr;
    String copyPath;
    String documentPath;
    u64 changes = 0;
    // The change count the snapshot holds, read under the text lock as it was taken.
    u64 snapshot = 0;
    // Set by the editing thread: the write stops at its next piece and nothing commits.
    u8 cancel = 0;
    u32 passwordEpoch = 0;
    i32 snapshotPiece = 0;
    // A document file to copy as the base instead of the text (NoteDocumentFile): its
    // header and size as they were when it held the text at `snapshot`.
    String sourceFile;
    u8 sourceHeader[DocumentFormat::kHeaderBytes] = {};
    i64 sourceSize = 0;
    i64 start = 0;
    i64 cost = 0;
    // Set once the snapshot is taken: the editing thread then lowers the job's priority.
    u8 shared = 0;
    u8 lowered = 0;
    u8 done = 0;
    u8 ok = 0;
};

namespace {

// The base's file as DocumentFormat writes it, its header kept for the journal's keys; a
// cancelled job's next write fails, which ends the document's write.
class BaseStream : public Stream {
public:
    BaseStream(File& file, const u8* cancel) : m_file(file), m_cancel(cancel) {}
    bool Write(const void* buffer, u32 count, u32* done) override {
        if (done)
            *done = 0;
        if (__atomic_load_n(m_cancel, __ATOMIC_ACQUIRE))
            return false;
        const u8* bytes = static_cast<const u8*>(buffer);
        for (u32 i = 0; i < count && m_seen < DocumentFormat::kHeaderBytes; ++i)
            m_header[m_seen++] = bytes[i];
        return m_file.Write(buffer, count, done);
    }
    u32 GetFlags() const override { return kOpen | kWritable; }
    bool HasHeader() const { return m_seen == DocumentFormat::kHeaderBytes; }
    const u8* Header() const { return m_header; }

private:
    File& m_file;
    const u8* m_cancel;
    u8 m_header[DocumentFormat::kHeaderBytes] = {};
    i32 m_seen = 0;
};

// The base and, once it is whole in its temporary, its journal's keys; the keeper puts both
// in place (JournalKeeper::Commit).
bool WriteBase(RecoveryJob& job) {
    if (!job.store->WriteName(job.copyPath, job.documentPath))
        return false;
    File file;
    if (!file.Open(job.copyPath, RecoveryStore::kCreateMode, File::kDefaultShare))
        return false;
    BaseStream out(file, &job.cancel);
    // On one core, beside the editor, which keeps the others for drawing.
    if (!DocumentFormat::Write(out, job.text, job.password, DocumentFormat::kMaxFileBytes,
                               DocumentFormat::Compression::kOneThread) ||
        !out.HasHeader() || __atomic_load_n(&job.cancel, __ATOMIC_ACQUIRE)) {
        file.Discard();
        return false;
    }
    RecoveryJournal::Keys* keys = new RecoveryJournal::Keys();
    if (!keys->Derive(job.password, out.Header())) {
        delete keys;
        file.Discard();
        return false;
    }
    const String journalPath = RecoveryStore::JournalPathOf(job.copyPath, keys->GetIdentity());
    return job.keeper->Commit(file, journalPath, keys, job.snapshot);
}

// The base as a copy of the document file that holds the text (a version 3 document under
// the same password), read and written a piece at a time; refused when the file is no
// longer as it was.
bool CopyBase(RecoveryJob& job) {
    if (!job.store->WriteName(job.copyPath, job.documentPath))
        return false;
    File source;
    if (!source.Open(job.sourceFile, File::kModeRead, File::kDefaultShare) || source.GetSize() != job.sourceSize)
        return false;
    File file;
    if (!file.Open(job.copyPath, RecoveryStore::kCreateMode, File::kDefaultShare))
        return false;
    BaseStream out(file, &job.cancel);
    Array<u8> piece;
    piece.Resize(1 << 20);
    i64 copied = 0;
    bool ok = true;
    while (ok && copied < job.sourceSize) {
        u32 got = 0;
        ok = source.Read(piece.Data(), u32(piece.Count()), &got) && got > 0;
        u32 done = 0;
        ok = ok && out.Write(piece.Data(), got, &done) && done == got;
        copied += got;
    }
    ok = ok && copied == job.sourceSize && out.HasHeader() &&
         memcmp(out.Header(), job.sourceHeader, DocumentFormat::kHeaderBytes) == 0;
    RecoveryJournal::Keys* keys = ok ? new RecoveryJournal::Keys() : nullptr;
    if (!ok || !keys->Derive(job.password, out.Header()) || __atomic_load_n(&job.cancel, __ATOMIC_ACQUIRE)) {
        delete keys;
        file.Discard();
        return false;
    }
    const String journalPath = RecoveryStore::JournalPathOf(job.copyPath, keys->GetIdentity());
    return job.keeper->Commit(file, journalPath, keys, job.snapshot);
}

// Lines shared a piece at a time under the text lock, kSnapshotPiece lines a piece, so that an
// edit waits at most for one piece, whatever the text's size.
constexpr i32 kSnapshotPiece = 16384;
// Pieces taken again (lines moved in what was taken, a whole text replaced, steps that cannot
// be told) after which the rest is taken in one hold of the lock, so that edits that go on
// moving lines cannot keep the snapshot from ending.
constexpr i32 kSnapshotRestarts = 8;

// The text of the job's source as it stands at one change count, into job.text, shared a
// piece at a time: between pieces edits go on, and what they changed in the lines already
// taken is taken again (from the journal's account of the steps, JournalKeeper::Summarize).
// job.snapshot gets the change count. False when the memory for the lines cannot be had.
bool TakeSnapshot(RecoveryJob& job) {
    TextDocument& source = *job.source;
    const i32 piece = job.snapshotPiece > 0 ? job.snapshotPiece : kSnapshotPiece;
    Array<String> lines;
    Array<i32> changed;
    i32 taken = 0;
    i32 restarts = 0;
    u64 seen = 0;
    u32 lineEndMode = 0, encoding = 0;
    i32 total = 0;
    i32 need = 0;
    for (;;) {
        // A lock let go is taken again at once unless the waiting edit gets a moment to run.
        if (taken > 0)
            Thread::Sleep(1);
        // The list of lines is made outside the lock (its memory brought in there too), for
        // the count last seen and a slack for the lines edits add meanwhile.
        if (need > lines.Count()) {
            const i32 slack = need / 8 + 16 < INT32_MAX - need ? need / 8 + 16 : INT32_MAX - need;
            if (!lines.TryReserve(need + slack))
                return false;
            lines.Resize(need + slack);
        }
        MutexLock lock(source.GetTextMutex());
        const u64 changes = source.GetTextChangeCount();
        const i32 count = source.GetLineCount();
        if (count > lines.Count()) {
            need = count;
            continue;
        }
        if (taken > 0 && changes != seen) {
            i32 shiftFrom = INT32_MAX;
            if (!job.keeper->Summarize(seen, changes, &shiftFrom, changed)) {
                taken = 0;
                ++restarts;
            } else {
                // Lines moved from shiftFrom on: what was taken from there is taken again.
                if (shiftFrom < taken) {
                    taken = shiftFrom;
                    ++restarts;
                }
                // Lines changed where they stand: those already taken, again, unless they are
                // more than a piece, which is taken again from the first of them.
                i64 again = 0;
                for (i32 k = 0; k + 1 < changed.Count(); k += 2) {
                    const i32 last = changed[k + 1] < taken ? changed[k + 1] : taken - 1;
                    again += last >= changed[k] ? last - changed[k] + 1 : 0;
                }
                if (again > piece) {
                    for (i32 k = 0; k < changed.Count(); k += 2)
                        taken = changed[k] < taken ? changed[k] : taken;
                    ++restarts;
                } else {
                    for (i32 k = 0; k + 1 < changed.Count(); k += 2)
                        for (i32 i = changed[k]; i <= changed[k + 1] && i < taken; ++i)
                            lines[i] = source.GetLine(i);
                }
            }
        }
        seen = changes;
        i32 end = restarts >= kSnapshotRestarts ? count : taken + piece;
        end = end < count ? end : count;
        for (i32 i = taken; i < end; ++i)
            lines[i] = source.GetLine(i);
        taken = end;
        if (taken == count) {
            lineEndMode = source.GetLineEndMode();
            encoding = source.GetEncoding();
            job.snapshot = changes;
            total = count;
            break;
        }
    }
    // The lines past the text's end, if it shrank meanwhile, go outside the lock.
    lines.Resize(total);
    const bool ok = job.text.SetLines(lines);
    job.text.SetLineEndModeRaw(lineEndMode);
    job.text.SetEncodingRaw(encoding);
    return ok;
}

bool WriteCopy(const RecoveryStore& store, const String& copyPath, const String& documentPath, TextDocument& text,
               const ProtectedString& password, DocumentFormat::Compression compression) {
    // The name first: a copy on disk always tells whose it is.
    File file;
    if (!store.WriteName(copyPath, documentPath) || !file.Open(copyPath, RecoveryStore::kCreateMode, File::kDefaultShare))
        return false;
    if (DocumentFormat::Write(file, text, password, DocumentFormat::kMaxFileBytes, compression))
        return file.Close();
    file.Discard();
    return false;
}

}  // namespace

i64 RecoveryCopy::Schedule(i64 firstEdit, i64 lastEdit, i64 lastEnd, i64 lastCost) {
    if (firstEdit < 0)
        return -1;
    const i64 paused = lastEdit + kPauseMs;
    const i64 latest = firstEdit + kMostMs;
    const i64 due = paused < latest ? paused : latest;
    const i64 spaced = lastEnd + kSpacing * lastCost;
    return due > spaced ? due : spaced;
}

i64 RecoveryCopy::JournalBound(i64 textBytes) {
    const i64 half = textBytes / 2;
    return half < kJournalMinBound ? kJournalMinBound : half > kJournalMaxBound ? kJournalMaxBound : half;
}

RecoveryCopy::RecoveryCopy() = default;

RecoveryCopy::~RecoveryCopy() { Stop(); }

bool RecoveryCopy::Start(const String& folder) {
    if (!m_store.Open(folder)) {
        Log::Printf("Recovery copies off: the folder %s cannot be used", folder.CStr());
        return false;
    }
    if (!m_keeper.Start()) {
        m_store.Close();
        Log::Printf("Recovery copies off: no thread for the journal");
        return false;
    }
    Log::Printf("Recovery copies in %s", folder.CStr());
    m_pathOfCopy = String();
    return true;
}

const String& RecoveryCopy::CopyPathOf(const String& documentPath) {
    if (m_pathOfCopy.IsEmpty() || documentPath != m_pathOfDocument) {
        m_pathOfCopy = m_store.CopyPath(GroupOf(documentPath));
        m_pathOfDocument = documentPath;
    }
    return m_pathOfCopy;
}

String RecoveryCopy::GroupOf(const String& documentPath) const {
    return documentPath.IsEmpty() && !m_untitledGroup.IsEmpty() ? m_untitledGroup : m_store.GroupOf(documentPath);
}

void RecoveryCopy::Stop() {
    Finish(Clock::GetMilliseconds());
    m_keeper.Stop();
    m_store.Close();
}

void RecoveryCopy::Finish(i64 nowMs) {
    if (!m_job)
        return;
    __atomic_store_n(&m_job->cancel, u8(1), __ATOMIC_RELEASE);
    m_job->thread.Join();
    Collect(nowMs);
}

bool RecoveryCopy::Collect(i64 nowMs) {
    if (!m_job)
        return false;
    // Below the editor's threads once the snapshot is taken: the copy waits for the frames,
    // never the reverse (while it holds the text lock, an edit waits for it).
    if (!m_job->lowered && __atomic_load_n(&m_job->shared, __ATOMIC_ACQUIRE)) {
        m_job->thread.SetPriority(10);
        m_job->lowered = 1;
    }
    if (!__atomic_load_n(&m_job->done, __ATOMIC_ACQUIRE))
        return false;
    RecoveryJob* job = m_job;
    m_job = nullptr;
    job->thread.Join();
    if (!job->ok) {
        m_keeper.NoteBaseAbandoned();
        // What a base that never went in place left (its name file first of all) goes, but
        // for the files of a base of this run already there.
        if (m_dropRunning || !m_hasCopy || m_copyPath != job->copyPath)
            m_store.Remove(job->copyPath);
    }
    if (job->ok && m_dropRunning) {
        // The text was saved or dropped while this base was made: it goes with its journal,
        // and sets no spacing for the next text's.
        m_store.Remove(job->copyPath);
    } else if (job->ok) {
        m_lastEnd = nowMs;
        m_lastCost = job->cost;
        // A copy under another document's name (the text was saved under a new one) goes.
        if (m_hasCopy && m_copyPath != job->copyPath)
            m_store.Remove(m_copyPath);
        m_copyPath = job->copyPath;
        m_onDisk = job->snapshot;
        m_hasCopy = 1;
        m_baseTime = nowMs;
        // Under the password of the job's start; a change since leaves the flag for the next.
        if (job->passwordEpoch == m_passwordEpoch)
            m_passwordChanged = 0;
        ++m_written;
        m_failing = 0;
        Log::Printf("Recovery copy written (%lld ms)", static_cast<long long>(job->cost));
    } else if (job->cancel) {
        Log::Printf("Recovery copy cancelled");
    } else {
        m_lastEnd = nowMs;
        // A failure that lasts (a link at the name, a full disk) is tried again once a
        // second, not at every frame.
        m_lastCost = job->cost > kFailedSpacingCost ? job->cost : kFailedSpacingCost;
        ++m_failed;
        m_failing = 1;
        Log::Printf("Recovery copy failed");
    }
    m_dropRunning = 0;
    delete job;
    return true;
}

void RecoveryCopy::Update(i64 nowMs, TextDocument& document, const String& documentPath, bool modified,
                          const ProtectedString* password) {
    const u64 changes = document.GetTextChangeCount();
    if (changes != m_seenChanges) {
        m_seenChanges = changes;
        if (m_firstEdit < 0)
            m_firstEdit = nowMs;
        m_lastEdit = nowMs;
    }
    Collect(nowMs);
    if (!IsOn())
        return;
    if (!modified) {
        // Saved, or undone to the saved text: nothing to recover.
        if (m_hasCopy && !m_job)
            RemoveOwn();
        m_firstEdit = -1;
        return;
    }
    const bool hasPassword = password && !password->IsEmpty();
    // Without a password nothing is written, so nothing is checked.
    if (hasPassword && (nowMs - m_folderChecked >= kFolderCheckMs || nowMs < m_folderChecked)) {
        m_folderChecked = nowMs;
        KeepFolder();
    }
    // Nothing is tried in a folder out of reach until a check finds it again.
    if (m_folderLost)
        return;
    const String copyPath = CopyPathOf(documentPath);
    if (m_hasCopy && copyPath == m_copyPath && !m_passwordChanged &&
        (m_onDisk == changes || m_keeper.Covers(changes))) {
        // The base and its journal keep the text: a new base only for a journal grown long
        // or old.
        m_firstEdit = -1;
        const i64 bound = m_journalBound >= 0 ? m_journalBound : JournalBound(document.GetTextBytes());
        const bool grown = m_keeper.GetJournalBytes() > bound;
        const bool old = m_keeper.GetRecordCount() > 0 && nowMs - m_baseTime >= m_baseAgeMs;
        if (m_job || !hasPassword || !(grown || old) || nowMs < m_lastEnd + kSpacing * m_lastCost)
            return;
        StartBase(nowMs, document, documentPath, copyPath, password);
        return;
    }
    // No base holds the text (or its journal's chain broke): one is due at once, the steps
    // meanwhile kept for its journal, but never sooner than the spacing after the last.
    // Without a password nothing falls due: the text gets its base once one is set.
    if (!hasPassword) {
        m_firstEdit = -1;
        return;
    }
    if (m_firstEdit < 0)
        m_firstEdit = m_lastEdit = nowMs;
    if (m_job || nowMs < m_lastEnd + kSpacing * m_lastCost)
        return;
    StartBase(nowMs, document, documentPath, copyPath, password);
}

void RecoveryCopy::StartBase(i64 nowMs, TextDocument& document, const String& documentPath, const String& copyPath,
                             const ProtectedString* password) {
    const u64 handOver = Clock::GetTicks();
    RecoveryJob* job = new RecoveryJob;
    job->source = &document;
    job->plain = password->Load();
    job->store = &m_store;
    job->keeper = &m_keeper;
    job->copyPath = copyPath;
    job->documentPath = documentPath;
    job->changes = document.GetTextChangeCount();
    job->start = nowMs;
    job->passwordEpoch = m_passwordEpoch;
    job->snapshotPiece = m_snapshotPiece;
    // The document file holds the text the steps since started from, when nothing but steps
    // changed it since.
    bool fromFile = !m_docFile.IsEmpty() && m_docFile == documentPath && !m_hasCopy;
    if (fromFile) {
        i32 shiftFrom = 0;
        Array<i32> changed;
        fromFile = m_keeper.Summarize(m_docChanges, document.GetTextChangeCount(), &shiftFrom, changed);
    }
    if (fromFile) {
        job->sourceFile = m_docFile;
        job->snapshot = m_docChanges;
        job->sourceSize = m_docSize;
        memcpy(job->sourceHeader, m_docHeader, sizeof(m_docHeader));
    }
    m_docFile = String();
    job->thread.SetName(String("recovery copy"));
    job->thread.SetEntry([job](Thread*) {
        const i64 start = Clock::GetMilliseconds();
        if (!job->sourceFile.IsEmpty()) {
            job->password.Store(job->plain);
            WipeString(job->plain);
            __atomic_store_n(&job->shared, u8(1), __ATOMIC_RELEASE);
            job->ok = CopyBase(*job) ? 1 : 0;
            job->cost = Clock::GetMilliseconds() - start;
            WipeStackArea();
            __atomic_store_n(&job->done, u8(1), __ATOMIC_RELEASE);
            Threading::Hook(Threading::kWakeMainLoopHook).Invoke();
            return;
        }
        // The snapshot touches every line's block (a large text's take a while): a piece at
        // a time under the text lock, so that an edit waits for one piece at most, never a
        // frame. The steps after it go to the base's journal.
        const bool shared = TakeSnapshot(*job);
        if (shared)
            job->keeper->NoteSnapshot(job->snapshot);
        __atomic_store_n(&job->shared, u8(1), __ATOMIC_RELEASE);
        Threading::Hook(Threading::kWakeMainLoopHook).Invoke();
        job->password.Store(job->plain);
        WipeString(job->plain);
        job->ok = shared && WriteBase(*job) ? 1 : 0;
        job->cost = Clock::GetMilliseconds() - start;
        // The snapshot's lines go here, not on the editing thread.
        job->text.SetText(String());
        job->text.FinishRelease();
        WipeStackArea();
        __atomic_store_n(&job->done, u8(1), __ATOMIC_RELEASE);
        Threading::Hook(Threading::kWakeMainLoopHook).Invoke();
    });
    // The steps from here on are kept until the snapshot tells which the base holds (a
    // document file's are kept since it was noted).
    if (!fromFile)
        m_keeper.NoteBaseStarted();
    if (!job->thread.Start()) {
        m_keeper.NoteBaseAbandoned();
        WipeString(job->plain);
        delete job;
        return;
    }
    m_job = job;
    m_firstEdit = -1;
    Log::Printf("Recovery copy started (%.1f ms on the editing thread)", f64(Clock::GetTicks() - handOver) / 1e6);
}

i64 RecoveryCopy::MsUntilDue(i64 nowMs) const {
    if (m_job)
        return -1;  // its end wakes the loop
    i64 due = m_firstEdit < 0 ? -1 : m_lastEnd + kSpacing * m_lastCost;
    if (due < 0 && m_hasCopy && m_keeper.IsLive() && m_keeper.GetRecordCount() > 0)
        due = m_baseTime + m_baseAgeMs;
    if (due < 0)
        return -1;
    return due > nowMs ? due - nowMs : 0;
}

bool RecoveryCopy::IsCurrent(const TextDocument& document) const {
    const u64 changes = document.GetTextChangeCount();
    return m_hasCopy && !m_passwordChanged &&
           (m_onDisk == changes || (m_keeper.IsLive() && m_keeper.GetDurableChanges() == changes));
}

bool RecoveryCopy::WriteNow(TextDocument& document, const String& documentPath, bool modified,
                            const ProtectedString* password, bool waitForRunning) {
    if (!IsOn() || !modified)
        return false;
    // A journal flushed into a folder that was removed keeps nothing.
    if (!KeepFolder(waitForRunning))
        return false;
    // Not the cache: the fatal path may come here from another thread.
    const String copyPath = m_store.CopyPath(GroupOf(documentPath));
    const u64 changes = document.GetTextChangeCount();
    if (m_hasCopy && copyPath == m_copyPath && !m_passwordChanged) {
        if (m_onDisk == changes)
            return true;
        // The journal holds every step: what is queued goes to disk, whatever the text's size.
        if (m_keeper.Covers(changes) && m_keeper.Flush(1000) && m_keeper.GetDurableChanges() == changes) {
            if (waitForRunning)
                Finish(Clock::GetMilliseconds());
            Log::Printf("Recovery journal flushed");
            return true;
        }
    }
    // A running base holds an older text: it must not commit over this one.
    if (m_job)
        __atomic_store_n(&m_job->cancel, u8(1), __ATOMIC_RELEASE);
    if (waitForRunning)
        Finish(Clock::GetMilliseconds());
    if (!password || password->IsEmpty())
        return false;
    const i64 start = Clock::GetMilliseconds();
    // A whole copy replaces base and journal.
    m_keeper.Drop();
    // Nothing waits beside it: all the cores.
    const bool ok = WriteCopy(m_store, copyPath, documentPath, document, *password,
                              DocumentFormat::Compression::kParallel);
    WipeStackArea();
    if (!ok) {
        m_failing = 1;
        // Its name file goes, unless this run's copy there stands.
        if (!m_hasCopy || m_copyPath != copyPath)
            m_store.Remove(copyPath);
        Log::Printf("Recovery copy failed");
        return false;
    }
    m_failing = 0;
    if (m_hasCopy && m_copyPath != copyPath)
        m_store.Remove(m_copyPath);
    m_copyPath = copyPath;
    m_onDisk = changes;
    m_hasCopy = 1;
    m_passwordChanged = 0;
    ++m_written;
    Log::Printf("Recovery copy written at once (%lld ms)", static_cast<long long>(Clock::GetMilliseconds() - start));
    return true;
}

bool RecoveryCopy::KeepFolder(bool waitForRunning) {
    bool remade = false;
    const bool ok = m_store.KeepFolder(&remade);
    if (remade) {
        // A base on its way commits into a folder that lost what it stood on: it goes, and
        // with the journal and the copies the folder held, the text has no base on disk.
        if (m_job) {
            __atomic_store_n(&m_job->cancel, u8(1), __ATOMIC_RELEASE);
            if (waitForRunning)
                Finish(Clock::GetMilliseconds());
        }
        m_keeper.Drop();
        m_hasCopy = 0;
        m_copyPath = String();
        m_pathOfCopy = String();
        if (ok) {
            // What failed in the missing folder is no measure of the next copy: it starts
            // at once.
            m_failing = 0;
            m_lastEnd = 0;
            m_lastCost = 0;
            Log::Printf("Recovery folder made again: %s", m_store.GetFolder().CStr());
        }
    }
    // This run's base or its journal taken away (removed, or a link put at its name): a start
    // could not read the text back, so a new base falls due.
    if (ok && !remade && m_hasCopy && !m_job && !CopyStands()) {
        Log::Printf("Recovery copy gone: %s", m_copyPath.CStr());
        m_keeper.Drop();
        m_hasCopy = 0;
        m_lastEnd = 0;
        m_lastCost = 0;
    }
    // Said once while the folder stays out of reach.
    if (!ok && !m_folderLost)
        Log::Printf("Recovery copies failing: the folder %s cannot be made again", m_store.GetFolder().CStr());
    m_folderLost = ok ? 0 : 1;
    if (!ok)
        m_failing = 1;
    return ok;
}

bool RecoveryCopy::CopyStands() const {
    if (!FileSystem::Exists(m_copyPath) || FileSystem::IsLink(m_copyPath))
        return false;
    if (!m_keeper.IsLive())
        return true;
    const String journal = m_keeper.GetJournalPath();
    return journal.IsEmpty() || (FileSystem::Exists(journal) && !FileSystem::IsLink(journal));
}

void RecoveryCopy::RemoveOwn() {
    m_keeper.Drop();
    if (m_hasCopy) {
        m_store.Remove(m_copyPath);
        Log::Printf("Recovery copy removed");
    }
    m_hasCopy = 0;
    m_copyPath = String();
}

void RecoveryCopy::Forget() {
    // A running copy is not waited for: its file goes when it ends.
    if (m_job)
        m_dropRunning = 1;
    RemoveOwn();
    for (const String& path : m_adopted)
        m_store.Remove(path);
    if (m_adopted.Count() > 0)
        Log::Printf("Recovered copies removed");
    m_adopted.Clear();
    m_untitledGroup = String();
    m_pathOfCopy = String();
    m_firstEdit = -1;
}

void RecoveryCopy::NoteDocumentFile(const String& path, u64 changes) {
    static_assert(sizeof(m_docHeader) == DocumentFormat::kHeaderBytes, "a document's header");
    m_docFile = String();
    if (!IsOn())
        return;
    File file;
    u32 done = 0;
    if (!file.Open(path, File::kModeRead, File::kDefaultShare) || !file.Read(m_docHeader, sizeof(m_docHeader), &done) ||
        done != sizeof(m_docHeader) || memcmp(m_docHeader, DocumentFormat::kMagic, 4) != 0 ||
        m_docHeader[4] != DocumentFormat::kVersion)
        return;
    m_docSize = file.GetSize();
    m_docFile = path;
    m_docChanges = changes;
    // The steps from here on are the journal's of that base.
    m_keeper.NoteBaseStarted();
    m_keeper.NoteSnapshot(changes);
}

RecoveryCopy::Replay RecoveryCopy::ReplayJournal(const String& copyPath, TextDocument& document,
                                                 const ProtectedString& password) {
    Replay replay;
    i64 baseTime = 0;
    File::GetModifiedTime(copyPath, &baseTime);
    replay.lastTimeMs = baseTime * 1000;
    u8 header[DocumentFormat::kHeaderBytes];
    {
        File base;
        u32 done = 0;
        if (!base.Open(copyPath, RecoveryStore::kReadMode, File::kDefaultShare) || !base.Read(header, sizeof(header), &done) ||
            done != sizeof(header))
            return replay;
    }
    RecoveryJournal::Keys keys;
    if (!keys.Derive(password, header))
        return replay;
    const String journalPath = RecoveryStore::JournalPathOf(copyPath, keys.GetIdentity());
    if (!FileSystem::Exists(journalPath))
        return replay;
    RecoveryJournal::Reader reader;
    if (!reader.Open(journalPath, keys)) {
        replay.damaged = true;
        return replay;
    }
    Array<TextStepEdits> steps;
    i64 timeMs = 0;
    while (reader.Next(&timeMs, steps)) {
        bool ok = true;
        // Step by step: a refused one (memory) stops the replay at the text the steps before
        // it gave.
        for (i32 i = 0; ok && i < steps.Count(); ++i) {
            ok = document.ApplyEdits(steps[i]);
            if (ok)
                ++replay.steps;
        }
        if (!ok) {
            replay.damaged = true;
            return replay;
        }
        ++replay.records;
        replay.lastTimeMs = timeMs;
    }
    replay.damaged = reader.GetStop() != RecoveryJournal::Stop::kCleanEnd;
    return replay;
}

void RecoveryCopy::Adopt(const RecoveryStore::Found& found) {
    for (const String& path : found.copies)
        m_adopted.PushBack(path);
    if (found.documentPath.IsEmpty()) {
        m_untitledGroup = found.group;
        m_pathOfCopy = String();
    }
}
