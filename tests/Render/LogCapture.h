/*
 * Records the messages and levels that reach the global log, so that a test can count them
 * afterwards: construction registers a bound callback, each message adds one entry to both arrays,
 * and destruction takes the callback out again.
 */
#pragma once

#include "Core/Array.h"
#include "Core/Log.h"
#include "Core/String.h"

// Collects the log's messages while it lives.
class LogCapture {
public:
    LogCapture() {
        m_callback.Bind(this, &LogCapture::OnMessage);
        Log::Get()->AddCallback(m_callback);
    }
    ~LogCapture() { Log::Get()->RemoveCallback(m_callback); }
    // The callback is bound to this object's address, so a copy would carry a callback that still
    // points at the original.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Messages containing the text.
    i32 Count(const char* text) const {
        i32 n = 0;
        for (const String& line : m_lines)
            n += line.FindCString(text) >= 0 ? 1 : 0;
        return n;
    }
    bool Contains(const char* text) const { return Count(text) > 0; }
    // Messages at the level.
    i32 CountLevel(u32 level) const {
        i32 n = 0;
        for (u32 l : m_levels)
            n += l == level ? 1 : 0;
        return n;
    }
    const Array<String>& Lines() const { return m_lines; }

private:
    void OnMessage(u32 level, const String& message) {
        m_lines.PushBack(message);
        m_levels.PushBack(level);
    }

    Array<String> m_lines;
    Array<u32> m_levels;
    LogCallback m_callback;
};
