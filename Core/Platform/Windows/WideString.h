#pragma once

#include <windows.h>

#include "Core/String.h"

// Text across the Win32 boundary: UTF-8 Strings (or bytes of another code page) become
// NUL-terminated UTF-16 for the wide calls (on the stack up to 2,048 units, on the heap
// beyond) and come back as UTF-8 Strings. Invalid UTF-8 bytes become U+FFFD.
class WideString {
public:
    explicit WideString(const char* text) { Assign(text, -1); }
    explicit WideString(const String& text) { Assign(text.CStr(), text.Length()); }
    // The bytes of text in another code page (CP_ACP: the system's ANSI code page).
    WideString(const String& text, UINT codePage) { Assign(text.CStr(), text.Length(), codePage); }
    ~WideString() {
        if (m_text != m_local)
            delete[] m_text;
    }
    WideString(const WideString&) = delete;
    WideString& operator=(const WideString&) = delete;

    const wchar_t* Get() const { return m_text; }
    operator const wchar_t*() const { return m_text; }

    // UTF-16 (length units, or up to the NUL when negative) as UTF-8.
    static String ToUtf8(const wchar_t* text, i32 length = -1) {
        if (!text)
            return String();
        int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
        if (n <= 0)
            return String();
        char local[1024];
        char* out = n <= int(sizeof(local)) ? local : new char[size_t(n)];
        WideCharToMultiByte(CP_UTF8, 0, text, length, out, n, nullptr, nullptr);
        String s = String::FromChars(out, length < 0 ? n - 1 : n);
        if (out != local)
            delete[] out;
        return s;
    }

private:
    void Assign(const char* text, i32 length, UINT codePage = CP_UTF8) {
        m_text = m_local;
        m_local[0] = 0;
        if (!text || length == 0 || !*text)
            return;
        int n = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
        if (n <= 0)
            return;
        int units = length < 0 ? n : n + 1;
        if (units > kLocal)
            m_text = new wchar_t[size_t(units)];
        MultiByteToWideChar(codePage, 0, text, length, m_text, n);
        m_text[units - 1] = 0;
    }

    static constexpr int kLocal = 2048;
    wchar_t* m_text;
    wchar_t m_local[kLocal];
};
