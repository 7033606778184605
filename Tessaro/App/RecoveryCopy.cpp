#include "Tessaro/App/RecoveryCopy.h"

#include "Core/Clock.h"
#include "Core/Log.h"
#include "Core/Thread.h"
#include "Gui/Edit.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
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
    String copyPath;
    String documentPath;
    u64 changes = 0;
    i64 start = 0;
    i64 cost = 0;
    // Set once the snapshot is taken: the editing thread then lowers the job's priority.
    u8 shared = 0;
    u8 lowered = 0;
    u8 done = 0;
    u8 ok = 0;
};

namespace {

bool WriteCopy(const RecoveryStore& store, const String& copyPath, const String& documentPath, TextDocument& text,
               const ProtectedString& password, DocumentFormat::Compression compression) {
    // The name first: a copy on disk always tells whose it is.
    return store.WriteName(copyPath, documentPath) &&
           DocumentFormat::WriteFile(copyPath, text, password, DocumentFormat::kMaxFileBytes, compression);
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

RecoveryCopy::RecoveryCopy() = default;

RecoveryCopy::~RecoveryCopy() { Stop(); }

bool RecoveryCopy::Start(const String& folder) {
    if (!m_store.Open(folder)) {
        Log::Printf("Recovery copies off: the folder %s cannot be used", folder.CStr());
        return false;
    }
    Log::Printf("Recovery copies in %s", folder.CStr());
    m_pathOfCopy = String();
    return true;
}

const String& RecoveryCopy::CopyPathOf(const String& documentPath) {
    if (m_pathOfCopy.IsEmpty() || documentPath != m_pathOfDocument) {
        m_pathOfCopy = m_store.CopyPath(m_store.GroupOf(documentPath));
        m_pathOfDocument = documentPath;
    }
    return m_pathOfCopy;
}

void RecoveryCopy::Stop() {
    Finish(Clock::GetMilliseconds());
    m_store.Close();
}

void RecoveryCopy::Finish(i64 nowMs) {
    if (!m_job)
        return;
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
    m_lastEnd = nowMs;
    m_lastCost = job->cost;
    if (job->ok && m_dropRunning) {
        // The text was saved or dropped while this copy was made.
        m_store.Remove(job->copyPath);
    } else if (job->ok) {
        // A copy under another document's name (the text was saved under a new one) goes.
        if (m_hasCopy && m_copyPath != job->copyPath)
            m_store.Remove(m_copyPath);
        m_copyPath = job->copyPath;
        m_onDisk = job->changes;
        m_hasCopy = 1;
        ++m_written;
        Log::Printf("Recovery copy written (%lld ms)", static_cast<long long>(job->cost));
    } else {
        ++m_failed;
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
    const String copyPath = CopyPathOf(documentPath);
    if (m_hasCopy && m_onDisk == changes && copyPath == m_copyPath) {
        m_firstEdit = -1;
        return;
    }
    // Modified with no edit seen (a recovered text, a new name): due as after an edit.
    if (m_firstEdit < 0)
        m_firstEdit = m_lastEdit = nowMs;
    if (m_job || !password || password->IsEmpty() || nowMs < Schedule(m_firstEdit, m_lastEdit, m_lastEnd, m_lastCost))
        return;
    const u64 handOver = Clock::GetTicks();
    RecoveryJob* job = new RecoveryJob;
    job->source = &document;
    job->plain = password->Load();
    job->store = &m_store;
    job->copyPath = copyPath;
    job->documentPath = documentPath;
    job->changes = changes;
    job->start = nowMs;
    job->thread.SetName(String("recovery copy"));
    job->thread.SetEntry([job](Thread*) {
        const i64 start = Clock::GetMilliseconds();
        // The snapshot touches every line's block (a large text's take a while): under the
        // text lock, so that only an edit made meanwhile waits, never a frame.
        bool shared;
        {
            MutexLock lock(job->source->GetTextMutex());
            shared = job->text.ShareText(*job->source);
        }
        __atomic_store_n(&job->shared, u8(1), __ATOMIC_RELEASE);
        Threading::Hook(Threading::kWakeMainLoopHook).Invoke();
        job->password.Store(job->plain);
        WipeString(job->plain);
        // On one core, beside the editor, which keeps the others for drawing.
        job->ok = shared && WriteCopy(*job->store, job->copyPath, job->documentPath, job->text, job->password,
                                      DocumentFormat::Compression::kOneThread)
                      ? 1
                      : 0;
        job->cost = Clock::GetMilliseconds() - start;
        // The snapshot's lines go here, not on the editing thread.
        job->text.SetText(String());
        job->text.FinishRelease();
        WipeStackArea();
        __atomic_store_n(&job->done, u8(1), __ATOMIC_RELEASE);
        Threading::Hook(Threading::kWakeMainLoopHook).Invoke();
    });
    if (!job->thread.Start()) {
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
    const i64 due = Schedule(m_firstEdit, m_lastEdit, m_lastEnd, m_lastCost);
    if (due < 0)
        return -1;
    return due > nowMs ? due - nowMs : 0;
}

bool RecoveryCopy::IsCurrent(const TextDocument& document) const {
    return m_hasCopy && m_onDisk == document.GetTextChangeCount();
}

bool RecoveryCopy::WriteNow(TextDocument& document, const String& documentPath, bool modified,
                            const ProtectedString* password, bool waitForRunning) {
    if (waitForRunning)
        Finish(Clock::GetMilliseconds());
    if (!IsOn() || !modified || !password || password->IsEmpty())
        return false;
    // Not the cache: the fatal path may come here from another thread.
    const String copyPath = m_store.CopyPath(m_store.GroupOf(documentPath));
    const u64 changes = document.GetTextChangeCount();
    if (m_hasCopy && m_onDisk == changes && copyPath == m_copyPath)
        return true;
    const i64 start = Clock::GetMilliseconds();
    // Nothing waits beside it: all the cores.
    const bool ok = WriteCopy(m_store, copyPath, documentPath, document, *password,
                              DocumentFormat::Compression::kParallel);
    WipeStackArea();
    if (!ok) {
        Log::Printf("Recovery copy failed");
        return false;
    }
    if (m_hasCopy && m_copyPath != copyPath)
        m_store.Remove(m_copyPath);
    m_copyPath = copyPath;
    m_onDisk = changes;
    m_hasCopy = 1;
    ++m_written;
    Log::Printf("Recovery copy written at once (%lld ms)", static_cast<long long>(Clock::GetMilliseconds() - start));
    return true;
}

void RecoveryCopy::RemoveOwn() {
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
    m_firstEdit = -1;
}

void RecoveryCopy::Adopt(const RecoveryStore::Found& found) {
    for (const String& path : found.copies)
        m_adopted.PushBack(path);
}
