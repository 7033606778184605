#pragma once

#include "Core/String.h"

// A file path kept normalised: '/' separators only, no "./" pieces, "/../" collapsed
// where a named segment precedes it, no trailing slash (except the one left when a
// trailing "/.." is resolved, which callers rely on to cut a directory off a pattern),
// surrounding blanks and one pair of enclosing quotes removed. The empty path is the
// empty String.
//
// Where paths have drives (Windows), a path that starts with a letter and a colon ("C:",
// "C:/x") is absolute, GetDrive gives its letter, and ".." never climbs above the drive's
// root ("C:/.." is "C:/"). Elsewhere such a prefix is an ordinary name.
class Path {
public:
    Path() = default;
    explicit Path(const String& text) { Assign(text); }

    static Path FromString(const String& text) { return Path(text); }
    void Assign(const String& text);
    void Normalize();
    void Clear() { m_text.Clear(); }

    const String& GetString() const { return m_text; }
    const char* CStr() const { return m_text.CStr(); }
    i32 Length() const { return m_text.Length(); }
    bool IsEmpty() const { return m_text.IsEmpty(); }

    // Whether paths of this system start with drive letters ("C:/"): set by the system's
    // file-system body (Platform/<OS>/FileSystem<OS>.cpp).
    static const bool kDriveLetters;

    bool IsAbsolute() const { return IsAbsoluteText(m_text, kDriveLetters); }
    bool IsRelative() const { return !IsAbsolute(); }
    // The drive's letter in upper case ('C'), or -1 where paths have no drives or this one
    // names none.
    i32 GetDrive() const { return DriveOf(m_text, kDriveLetters); }

    // Appends other with one '/' between and normalises; an empty path becomes other.
    void Join(const String& other);
    void JoinCString(const char* other);
    // A relative path is put behind base; always true.
    bool MakeAbsolute(const String& base);
    // Expressed relative to base, with "../" for each directory of base left; always true.
    bool MakeRelative(const String& base);

    // The index of the extension's dot in the last component, or -1; a name that starts
    // with a dot has no extension.
    i32 FindExtension() const;
    // The text after that dot, or empty.
    String GetExtension() const;
    // The last component.
    Path GetFileName() const;
    // A leading '.' of ext is skipped; an empty ext removes the extension.
    void SetExtension(const String& ext);

    // The normalised form of text, with the drive rules where this system has drives.
    static String NormalizeText(const String& text) { return NormalizeText(text, kDriveLetters); }
    // The rules for either kind of system (the tests check both everywhere).
    static String NormalizeText(const String& text, bool driveLetters);
    static bool IsAbsoluteText(const String& text, bool driveLetters);
    static i32 DriveOf(const String& text, bool driveLetters);

private:
    String m_text;
};

// The String of a path: its normalised text, shared.
inline String FromNativePath(const Path& path) { return path.GetString(); }
