#pragma once

#include "Core/Array.h"
#include "Core/String.h"

// Local paths from a dropped "text/uri-list" (or plain text holding such a list): one URI
// a line, lines ended by CR LF (a bare LF is taken too), lines starting with "#" are
// comments. Only "file:" URIs of this machine are kept: "file:///path", "file:/path" and
// "file://host/path" where the host is empty, "localhost" or hostName (ASCII case
// ignored). %XX escapes are decoded; an entry that decodes to a NUL byte or has no
// absolute path is dropped. Paths are appended to out in list order.
namespace UriList {
void ParseLocalFiles(const char* text, i32 length, const char* hostName, Array<String>& out);
// The path of one "file:" URI as above; false when the URI is not a local file.
bool LocalFilePath(const char* begin, const char* end, const char* hostName, String& path);
}  // namespace UriList
