/*
 * Formats log messages and hands them to the callbacks registered with a log. The static print
 * functions funnel into VPrintfLevel, which formats on the stack and continues through Write or,
 * for a time prefix, WriteTimestamped; both end in Deliver. Deliver runs the callbacks under the
 * list's mutex and notes the log in a thread-local pointer. The methods that change or count the
 * list test that pointer first, so a callback can call them without locking the same mutex twice.
 */
#include "Core/Log.h"

#include <stdio.h>
#include <string.h>

#include "Core/Clock.h"
#include "Core/Wipe.h"

namespace {

// The log whose callbacks this thread is running, i.e. whose mutex it holds.
thread_local const Log* t_delivering = nullptr;

// "hh:mm:ss.mmm  " into out; returns its length.
i32 TimestampPrefix(char* out, i32 size) {
    DateTime now = DateTime::Now();
    i32 n = snprintf(out, size_t(size), "%02d:%02d:%02d.%03d  ", now.hour, now.minute, now.second, now.millisecond);
    // snprintf returns the length it wanted, not what it stored, so a cut prefix counts as size -
    // 1; an error counts as no prefix.
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

}  // namespace

void Log::Init() {
    if (Exists())
        return;
    __atomic_store_n(&s_log, new Log, __ATOMIC_RELEASE);
}

void Log::Shutdown() {
    // The exchange gives the pointer to one caller only; a second Shutdown gets null, and deleting
    // null does nothing.
    Log* log = __atomic_exchange_n(&s_log, nullptr, __ATOMIC_ACQ_REL);
    delete log;
}

void Log::DebugOutput(const char*) {}

void Log::VPrintfLevel(u32 level, bool timestamped, const char* format, va_list args) {
    Log* log = Get();
    if (!log)
        return;
    char buffer[kMessageBufferSize];
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    if (timestamped)
        log->WriteTimestamped(buffer, level);
    else
        log->Write(buffer, level);
    // A message may quote secret text: the stack keeps none of it.
    WipeMemory(buffer, FormattedBytes(n, sizeof(buffer)));
}

void Log::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintfLevel(kLevelMessage, false, format, args);
    va_end(args);
}

void Log::PrintfLevel(u32 level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintfLevel(level, false, format, args);
    va_end(args);
}

void Log::PrintfTimestamped(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintfLevel(kLevelMessage, true, format, args);
    va_end(args);
}

void Log::PrintfTimestampedLevel(u32 level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintfLevel(level, true, format, args);
    va_end(args);
}

void Log::Deliver(const String* ready, const char* message, u32 level) {
    if (t_delivering == this)
        return;  // a callback logging: the mutex is ours already
    MutexLock lock(&m_mutex);
    i32 count = m_callbacks.Count();
    if (count == 0)
        return;
    // A callback of this log may write to another Log, whose Deliver sets the marker to itself.
    // Restoring the previous value on the way out keeps this log marked for the rest of its own
    // loop.
    const Log* outer = t_delivering;
    t_delivering = this;
    String built;
    if (!ready) {
        built = String::FromCString(message);
        ready = &built;
    }
    for (i32 i = 0; i < count; ++i)
        m_callbacks[i].Invoke(level, *ready);
    t_delivering = outer;
}

void Log::Write(const char* message, u32 level) { Deliver(nullptr, message ? message : "", level); }

void Log::WriteString(const String& message, u32 level) { Deliver(&message, nullptr, level); }

void Log::WriteTimestamped(const char* message, u32 level) {
    if (!message)
        message = "";
    char buffer[kMessageBufferSize];
    i32 prefix = TimestampPrefix(buffer, kMessageBufferSize);
    // With the usual 14-byte prefix, 16000 - 1 - 14 leaves 15985 bytes. strnlen reads no further
    // than that, and the NUL lands at index 15999 at the latest.
    u64 room = u64(kMessageBufferSize - 1 - prefix);
    u64 n = strnlen(message, room);
    memcpy(buffer + prefix, message, n);
    buffer[u64(prefix) + n] = 0;
    Write(buffer, level);
    WipeMemory(buffer, u64(prefix) + n + 1);
}

void Log::WriteTimestampedString(const String& message, u32 level) { WriteTimestamped(message.CStr(), level); }

bool Log::AddCallback(const LogCallback& callback) {
    if (t_delivering == this)
        return false;
    MutexLock lock(&m_mutex);
    for (const LogCallback& c : m_callbacks) {
        if (c == callback)
            return false;
    }
    m_callbacks.PushBack(callback);
    return true;
}

bool Log::RemoveCallback(const LogCallback& callback) {
    if (t_delivering == this)
        return false;
    bool removed = false;
    {
        MutexLock lock(&m_mutex);
        i32 count = m_callbacks.Count();
        for (i32 i = 0; i < count; ++i) {
            if (m_callbacks[i] == callback) {
                // Swaps the entry step by step to the end, where Resize drops it: removing B from
                // A B C D gives A C D B, then A C D.
                for (i32 k = i; k + 1 < count; ++k)
                    swap(m_callbacks[k], m_callbacks[k + 1]);
                m_callbacks.Resize(count - 1);
                removed = true;
                break;
            }
        }
    }
    // Reported only after the block above has released the mutex, because Write takes it again.
    if (!removed)
        Write("failed to remove log callback!", kLevelMessage);
    return removed;
}

void Log::ClearCallbacks() {
    if (t_delivering == this)
        return;
    MutexLock lock(&m_mutex);
    m_callbacks.Destroy();
}

i32 Log::CallbackCount() {
    // Inside a callback this thread already holds the mutex, so the guard is told to skip it.
    MutexLock lock(&m_mutex, t_delivering == this);
    return m_callbacks.Count();
}
