#pragma once

#include <stdio.h>
#include <string.h>

#include "Core/String.h"
#include "Core/Types.h"

// The pure rules of the Windows file bodies, kept free of the system headers so that the
// Linux suite tests them as tables. Constants are the values of the Win32 headers.
namespace WindowsRules {

// Creation dispositions.
constexpr u32 kCreateNew = 1;
constexpr u32 kCreateAlways = 2;
constexpr u32 kOpenExisting = 3;
constexpr u32 kTruncateExisting = 5;

// The open-mode bits (File::kModeCreate 4, File::kModeTruncate 8) as a disposition:
// neither opens what exists, create alone creates a new file only, truncate alone empties
// an existing file, both create or empty.
constexpr u32 Disposition(u32 mode) {
    bool create = (mode & 4) != 0, truncate = (mode & 8) != 0;
    return create ? (truncate ? kCreateAlways : kCreateNew) : (truncate ? kTruncateExisting : kOpenExisting);
}

// A drive's entry among the roots: "D:" alone, or "D: [label]" when the volume has a
// label; its path is "D:/".
inline String DriveDisplayName(char letter, const char* label) {
    char text[300];
    if (label && *label) {
        snprintf(text, sizeof(text), "%c: [%s]", letter, label);
        return String::FromCString(text);
    }
    return String::FromChars(text, snprintf(text, sizeof(text), "%c:", letter));
}
inline String DriveRootPath(char letter) {
    char text[4] = {letter, ':', '/', 0};
    return String::FromCString(text);
}

// Reparse points: the tags of junctions (mount points) and symbolic links, the only ones
// that listings hide (others, such as cloud placeholders, are ordinary files there).
constexpr u32 kTagMountPoint = 0xA0000003u;
constexpr u32 kTagSymlink = 0xA000000Cu;
constexpr bool IsLinkTag(u32 tag) { return tag == kTagMountPoint || tag == kTagSymlink; }

// Where a reparse buffer of n bytes (as the system returns it) keeps its substitute name:
// the byte offset and byte length of the UTF-16 text. False for another tag, a buffer too
// short for its header, or an offset or length that leaves the bytes returned.
struct NameSpan {
    u32 offset;
    u32 length;
};
inline bool FindSubstituteName(const u8* buffer, u32 n, NameSpan* out) {
    if (!buffer || n < 16)
        return false;
    u32 tag;
    u16 nameOffset, nameLength;
    memcpy(&tag, buffer, 4);
    memcpy(&nameOffset, buffer + 8, 2);
    memcpy(&nameLength, buffer + 10, 2);
    u32 pathStart;
    if (tag == kTagSymlink)
        pathStart = 20;
    else if (tag == kTagMountPoint)
        pathStart = 16;
    else
        return false;
    u64 begin = u64(pathStart) + nameOffset, end = begin + nameLength;
    if (pathStart > n || end > n || (nameOffset & 1) || (nameLength & 1))
        return false;
    out->offset = u32(begin);
    out->length = nameLength;
    return true;
}

// The substitute name's UTF-16 units (count of them) without the "\??\" prefix of NT
// paths: the index of the first unit kept.
inline u32 SkipNtPrefix(const u16* units, u32 count) {
    return count >= 4 && units[0] == '\\' && units[1] == '?' && units[2] == '?' && units[3] == '\\' ? 4 : 0;
}

// A root of a drive ("C:", "C:/"): ".." is not listed there and never climbs above it.
inline bool IsDriveRoot(const String& path) {
    i32 n = path.Length();
    if (n != 2 && n != 3)
        return false;
    char c = char(path.ByteAt(0) | 0x20);
    return c >= 'a' && c <= 'z' && path.ByteAt(1) == ':' && (n == 2 || path.ByteAt(2) == '/');
}

// The most folders one watcher waits on: the system waits on at most 64 objects, one of
// them the stop event.
constexpr i32 kMaxWatchedDirectories = 63;

}  // namespace WindowsRules
