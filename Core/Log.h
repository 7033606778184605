#pragma once

#include <stdarg.h>

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/Locks.h"
#include "Core/String.h"
#include "Core/Types.h"

// A log callback receives (level, message).
using LogCallback = Delegate<void(u32, const String&)>;

// The process-wide list of log callbacks. A message is formatted once and handed, with
// its level, to every callback in registration order; the log itself writes nowhere.
// Deliveries are serialised by the list's mutex, so callbacks see whole messages one at a
// time. Callbacks run under that mutex: a message they log themselves, and callbacks
// they add or remove, are refused rather than deadlocking. Messages written while no log
// exists (before Init, after Shutdown) are dropped.
class Log {
public:
    // Formatted messages are cut to kMessageBufferSize - 1 bytes.
    static constexpr i32 kMessageBufferSize = 16000;
    // Levels: 0 plain (every Printf), 4 warning, 5 error; the log attaches no meaning to them.
    static constexpr u32 kLevelMessage = 0;
    static constexpr u32 kLevelWarning = 4;
    static constexpr u32 kLevelError = 5;

    Log() = default;
    ~Log() { ClearCallbacks(); }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Core start-up and shut-down of the process-wide log.
    static void Init();
    static void Shutdown();
    static bool Exists() { return Get() != nullptr; }
    static Log* Get() { return __atomic_load_n(&s_log, __ATOMIC_ACQUIRE); }

    // Through the process-wide log.
    static void Printf(const char* format, ...) TS_PRINTF_FORMAT(1, 2);
    static void PrintfLevel(u32 level, const char* format, ...) TS_PRINTF_FORMAT(2, 3);
    // Prefixed with the local time "hh:mm:ss.mmm  ".
    static void PrintfTimestamped(const char* format, ...) TS_PRINTF_FORMAT(1, 2);
    static void PrintfTimestampedLevel(u32 level, const char* format, ...) TS_PRINTF_FORMAT(2, 3);
    static void VPrintfLevel(u32 level, bool timestamped, const char* format, va_list args)
        TS_PRINTF_FORMAT(3, 0);

    // Deliver a ready message.
    void Write(const char* message, u32 level);
    void WriteString(const String& message, u32 level);
    // Time-stamp prefix, then as much of the message as fits kMessageBufferSize - 1 bytes.
    void WriteTimestamped(const char* message, u32 level);
    void WriteTimestampedString(const String& message, u32 level);

    // False when an equal callback (same method, adjustment and target) is registered.
    bool AddCallback(const LogCallback& callback);
    // Removes the first equal callback, keeping the order of the others; when none
    // matches, logs "failed to remove log callback!" and returns false.
    bool RemoveCallback(const LogCallback& callback);
    void ClearCallbacks();
    i32 CallbackCount();

    // Where assertion and fatal-error messages go when there is no log: nowhere on this
    // platform.
    static void DebugOutput(const char* text);

private:
    void Deliver(const String* ready, const char* message, u32 level);

    Array<LogCallback> m_callbacks;
    Mutex m_mutex;

    static inline Log* s_log = nullptr;
};
