/*
 * Turns a dropped list of URIs into paths on this machine. ParseLocalFiles finds the bounds of
 * each line and hands them on as a [begin, end) range; LocalFilePath checks scheme and host, then
 * undoes the percent escapes. A refused line adds nothing to the output and does not stop the
 * lines after it.
 */
#include "Application/UriList.h"

#include <string.h>

#include "Core/Ascii.h"

namespace UriList {
namespace {

// [begin, end) against the whole of text, ignoring ASCII case.
bool EqualsNoCase(const char* begin, const char* end, const char* text) {
    // The range has no terminator of its own, so the lengths must agree before n bytes of text are
    // compared.
    u64 n = u64(end - begin);
    return strlen(text) == n && Ascii::EqualsNoCase(begin, text, n);
}

}  // namespace

bool LocalFilePath(const char* begin, const char* end, const char* hostName, String& path) {
    if (end - begin < 6 || !EqualsNoCase(begin, begin + 5, "file:"))
        return false;
    const char* p = begin + 5;
    if (end - p >= 2 && p[0] == '/' && p[1] == '/') {
        const char* host = p + 2;
        const char* slash = host;
        while (slash < end && *slash != '/')
            ++slash;
        bool local = host == slash || EqualsNoCase(host, slash, "localhost") ||
                     (hostName && *hostName && EqualsNoCase(host, slash, hostName));
        if (!local)
            return false;
        p = slash;
    }
    if (p >= end || *p != '/')
        return false;
    String decoded;
    // Bytes from run up to q are plain and not yet copied. "/a%20b" appends "/a", then a space,
    // and the append after the loop adds "b".
    const char* run = p;
    for (const char* q = p; q < end; ++q) {
        if (*q != '%' || end - q < 3)
            continue;
        i32 hi = Ascii::HexValue(q[1]);
        i32 lo = Ascii::HexValue(q[2]);
        if (hi < 0 || lo < 0)
            continue;  // a lone "%" stands for itself
        i32 byte = hi * 16 + lo;
        if (byte == 0)
            return false;
        decoded.AppendRange(run, q);
        char c = char(byte);
        decoded.AppendRange(&c, &c + 1);
        // With the loop's own step this passes both digits, so decoded output is not decoded
        // again: "%2541" gives "%41".
        q += 2;
        run = q + 1;
    }
    decoded.AppendRange(run, end);
    path = decoded;
    return true;
}

void ParseLocalFiles(const char* text, i32 length, const char* hostName, Array<String>& out) {
    const char* end = text + length;
    const char* line = text;
    while (line < end) {
        const char* eol = line;
        while (eol < end && *eol != '\n')
            ++eol;
        const char* last = eol;
        if (last > line && last[-1] == '\r')
            --last;
        // A NUL ends the data (some sources terminate the list with one).
        for (const char* q = line; q < last; ++q) {
            if (*q == 0) {
                // Moving eol to end as well makes this the last line parsed.
                last = q;
                eol = end;
                break;
            }
        }
        if (last > line && *line != '#') {
            String path;
            if (LocalFilePath(line, last, hostName, path))
                out.PushBack(path);
        }
        line = eol + 1;
    }
}

}  // namespace UriList
