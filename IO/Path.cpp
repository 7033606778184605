/*
 * Rewrites path text into one normal form and builds joining, relative paths and extension edits
 * on top of it. NormalizeText copies the text into a PathBuffer, NormalizeBuffer edits that copy
 * in place, and the result becomes a String again. Join, MakeRelative and SetExtension put their
 * new text together by plain cutting and appending and hand it to Assign, which normalises it. The
 * file system is not asked: ".." is resolved from the text alone, whatever symbolic links the path
 * goes through.
 */
#include "IO/Path.h"

#include <string.h>

#include "Core/Array.h"

namespace {

// The text being normalised; no NUL is kept.
class PathBuffer {
public:
    explicit PathBuffer(const String& text) {
        m_bytes.Resize(text.Length());
        if (text.Length())
            memcpy(m_bytes.Data(), text.CStr(), u64(text.Length()));
    }

    i32 Count() const { return m_bytes.Count(); }
    char* Data() { return m_bytes.Data(); }
    char At(i32 i) const { return m_bytes[i]; }

    // Needs at + n <= Count(). The tail slides down over itself, hence memmove.
    void Erase(i32 at, i32 n) {
        i32 count = m_bytes.Count();
        memmove(m_bytes.Data() + at, m_bytes.Data() + at + n, u64(count - at - n));
        m_bytes.Resize(count - n);
    }
    void Truncate(i32 n) { m_bytes.Resize(n); }

    bool StartsWith(const char* s) const {
        i32 n = i32(strlen(s));
        return Count() >= n && memcmp(m_bytes.Data(), s, u64(n)) == 0;
    }
    bool EndsWith(const char* s) const {
        i32 n = i32(strlen(s));
        return Count() >= n && memcmp(m_bytes.Data() + Count() - n, s, u64(n)) == 0;
    }
    i32 Find(const char* s, i32 start) const {
        i32 n = i32(strlen(s));
        for (i32 i = start; i + n <= Count(); ++i) {
            if (memcmp(m_bytes.Data() + i, s, u64(n)) == 0)
                return i;
        }
        return -1;
    }
    // The last '/' before index end, or -1.
    i32 LastSlashBefore(i32 end) const {
        for (i32 i = end - 1; i >= 0; --i) {
            if (m_bytes[i] == '/')
                return i;
        }
        return -1;
    }

private:
    StackArray<char, 256> m_bytes;
};

bool IsTrimmed(char c) { return c == 8 || c == 9 || c == 10 || c == 11 || c == 13 || c == 32; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// 2 when the text starts with a drive ("C:" alone or followed by '/'), else 0.
i32 DriveLength(const char* text, i32 n) {
    // "C:x" gives 0, and so does a backslash after the colon: the separators must already be '/'.
    if (n < 2 || text[1] != ':' || (n > 2 && text[2] != '/'))
        return 0;
    char c = char(text[0] | 0x20);
    return c >= 'a' && c <= 'z' ? 2 : 0;
}

// The order of the steps matters: all after the first look only for '/', and the ".." steps count
// on slash runs being folded and on blanks and quotes being off the ends.
void NormalizeBuffer(PathBuffer& b, bool driveLetters) {
    char* d = b.Data();
    for (i32 i = 0; i < b.Count(); ++i) {
        if (d[i] == '\\')
            d[i] = '/';
    }

    // "/./" becomes "/".
    for (i32 i = 0; i + 2 < b.Count();) {
        // After an erase i stays, so the same slash is tested again: "/././a" goes to "/./a" and
        // then to "/a".
        if (b.At(i) == '/' && b.At(i + 1) == '.' && b.At(i + 2) == '/')
            b.Erase(i + 1, 2);
        else
            ++i;
    }
    while (b.StartsWith("./"))
        b.Erase(0, 2);

    // The first run of slashes keeps up to two (a network name), later runs one.
    {
        d = b.Data();
        // Compacts in place: out never passes i, so only bytes already read are overwritten.
        // "//srv///a//b" becomes "//srv/a/b".
        i32 out = 0;
        bool firstRunDone = false;
        for (i32 i = 0; i < b.Count();) {
            if (d[i] != '/') {
                d[out++] = d[i++];
                continue;
            }
            i32 run = 0;
            while (i < b.Count() && d[i] == '/') {
                ++run;
                ++i;
            }
            i32 keep = firstRunDone ? 1 : (run < 2 ? run : 2);
            firstRunDone = true;
            for (i32 k = 0; k < keep; ++k)
                d[out++] = '/';
        }
        b.Truncate(out);
    }

    // Repeats until a pass changes nothing, since one removal can expose the next: a quoted "a/ "
    // loses its quotes, then the blank, then the slash.
    for (bool changed = true; changed;) {
        changed = false;
        i32 begin = 0, end = b.Count();
        while (end > 0 && IsTrimmed(b.At(end - 1)))
            --end;
        while (begin < end && IsTrimmed(b.At(begin)))
            ++begin;
        if (end - begin != b.Count()) {
            // The tail goes first: end is an index into the text before its front is erased.
            b.Truncate(end);
            b.Erase(0, begin);
            changed = true;
        }
        if (b.Count() == 0)
            return;
        i32 n = b.Count();
        char q = b.At(0);
        if (n >= 2 && (q == '"' || q == '\'') && b.At(n - 1) == q) {
            b.Truncate(n - 1);
            b.Erase(0, 1);
            changed = true;
            n -= 2;
        }
        // The length test keeps a lone "/", so the root does not turn into the empty path.
        if (n >= 2 && b.At(n - 1) == '/') {
            b.Truncate(n - 1);
            changed = true;
        }
    }

    // "segment/../" goes; a "/../" at the very start, or after "." or "/", stays. A drive
    // is no segment: "C:/../x" is "C:/x".
    i32 drive = driveLetters ? DriveLength(b.Data(), b.Count()) : 0;
    for (i32 at = b.Find("/../", 1); at >= 0;) {
        char before = b.At(at - 1);
        if (before == '.' || before == '/') {
            at = b.Find("/../", at + 1);
            continue;
        }
        i32 segment = b.LastSlashBefore(at) + 1;
        if (drive && segment == 0) {
            b.Erase(at, 3);
            at = b.Find("/../", 1);
            continue;
        }
        // In "a/b/../c" at is 3 and segment is 2, so 5 bytes go and "a/c" remains. The search then
        // starts over, since the next "/../" may now follow an earlier segment: "a/b/../../c" ends
        // as "c".
        b.Erase(segment, at + 4 - segment);
        at = b.Find("/../", 1);
    }

    while (b.EndsWith("/."))
        b.Truncate(b.Count() - 2);

    // A trailing "segment/.." leaves the directory with its slash; at a drive, its root.
    while (b.EndsWith("/..")) {
        i32 n = b.Count();
        // In "../.." there is no named segment to cancel, so the text stays.
        if (n < 4 || b.At(n - 4) == '.' || b.At(n - 4) == '/')
            break;
        i32 segment = b.LastSlashBefore(n - 3) + 1;
        if (drive && segment == 0) {
            b.Truncate(drive + 1);
            break;
        }
        b.Truncate(segment);
    }
}

}  // namespace

String Path::NormalizeText(const String& text, bool driveLetters) {
    PathBuffer b(text);
    NormalizeBuffer(b, driveLetters);
    // Text that was already normal comes back as the given String, with no new one built.
    if (b.Count() == text.Length() && memcmp(b.Data(), text.CStr(), u64(b.Count())) == 0)
        return text;
    return String::FromChars(b.Data(), b.Count());
}

bool Path::IsAbsoluteText(const String& text, bool driveLetters) {
    if (text.Length() > 0 && text.ByteAt(0) == '/')
        return true;
    return driveLetters && DriveLength(text.CStr(), text.Length()) != 0;
}

i32 Path::DriveOf(const String& text, bool driveLetters) {
    if (!driveLetters || !DriveLength(text.CStr(), text.Length()))
        return -1;
    return i32(u8(text.ByteAt(0)) & ~0x20);
}

void Path::Assign(const String& text) { m_text = NormalizeText(text); }

void Path::Normalize() { m_text = NormalizeText(m_text); }

// An absolute other does not replace the path: "a" joined with "/x" is "a/x". A ".." in other
// climbs into this path through the final Assign: "a/b" with "../c" gives "a/c".
void Path::Join(const String& other) {
    if (m_text.IsEmpty()) {
        Assign(other);
        return;
    }
    // Normalised on its own first, because blanks and quotes come off only at the ends of a text
    // and would sit in the middle after joining.
    String t = NormalizeText(other);
    if (t.IsEmpty())
        return;
    String joined = m_text;
    if (joined.ByteAt(joined.Length() - 1) != '/' && t.ByteAt(0) != '/')
        joined.AppendChar('/');
    joined.Append(t);
    Assign(joined);
}

void Path::JoinCString(const char* other) { Join(String::FromCString(other)); }

// A relative base gives a path that is still relative.
bool Path::MakeAbsolute(const String& base) {
    if (IsAbsolute())
        return true;
    Path p(base);
    p.Join(m_text);
    m_text = p.m_text;
    return true;
}

bool Path::MakeRelative(const String& base) {
    String b = NormalizeText(base);
    const char* pb = b.CStr();
    const char* pt = m_text.CStr();
    i32 lb = b.Length(), lt = m_text.Length();
    i32 n = 0;
    while (n < lb && n < lt && pb[n] == pt[n])
        ++n;
    i32 cut;
    // The shared prefix is the whole base only when a '/' follows it in the path: "a/b/c" against
    // "a/b" gives "c". Otherwise it is cut back to the last shared slash, so that no name is
    // split: "a/bc" against "a/b" gives "../bc".
    if (n == lb && n < lt && pt[n] == '/') {
        cut = n + 1;
    } else {
        i32 slash = -1;
        for (i32 i = n - 1; i >= 0; --i) {
            if (pb[i] == '/') {
                slash = i;
                break;
            }
        }
        n = slash + 1;
        cut = n;
    }
    // One step up for the base's last name and one for each slash left in it: base "a/x/y" and
    // path "a/b" share "a/", "x/y" is left, and the result is "../../b".
    i32 ups = lb > n ? 1 : 0;
    for (i32 i = n; i < lb; ++i) {
        if (pb[i] == '/')
            ++ups;
    }
    String result;
    for (i32 i = 0; i < ups; ++i)
        result.AppendCString("../");
    if (cut < lt)
        result.AppendRange(pt + cut, pt + lt);
    Assign(result);
    return true;
}

i32 Path::FindExtension() const {
    const char* t = m_text.CStr();
    for (i32 i = m_text.Length() - 1; i >= 0; --i) {
        if (IsSeparator(t[i]))
            return -1;
        if (t[i] == '.' && i > 0 && !IsSeparator(t[i - 1]))
            return i;
    }
    return -1;
}

String Path::GetExtension() const {
    i32 dot = FindExtension();
    return dot < 0 ? String() : m_text.Substring(dot + 1);
}

// Expresses the path relative to its own parent: "a/b/c" joined with ".." is "a/b/", which
// MakeRelative normalises to "a/b", leaving "c".
Path Path::GetFileName() const {
    Path dir = *this;
    dir.JoinCString("..");
    Path name = *this;
    name.MakeRelative(dir.m_text);
    return name;
}

void Path::SetExtension(const String& ext) {
    const char* e = ext.CStr();
    if (*e == '.')
        ++e;
    i32 dot = FindExtension();
    String result = m_text;
    // An ext of just "." is empty by now and removes the extension too.
    if (*e) {
        if (dot < 0) {
            result.AppendChar('.');
        } else {
            result = m_text.Left(dot + 1);
        }
        result.AppendCString(e);
    } else if (dot >= 0) {
        result = m_text.Left(dot);
    }
    Assign(result);
}
