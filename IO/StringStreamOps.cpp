// The stream operations of String: declared with Core's String, defined here so that
// Core does not depend on streams.
#include <string.h>

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Wipe.h"
#include "IO/Path.h"
#include "IO/Stream.h"

namespace {

constexpr u32 kStackBytes = 4096;
constexpr u32 kFirstChunk = 64 * 1024;

}  // namespace

bool String::Write(Stream& stream) const {
    u32 length = u32(Length());
    if (!WriteExact(stream, &length, 4))
        return false;
    return length == 0 || WriteExact(stream, CStr(), length);
}

bool String::Read(Stream& stream) {
    u32 stored;
    if (!Stream::ReadFully(stream, &stored, 4))
        return false;
    // The length comes from outside: it must fit a String and, when the stream knows its
    // size, what is left of the stream.
    u64 length = stored;
    if (length == 0) {
        Clear();
        return true;
    }
    if (length > u64(kMaxLength))
        return false;
    if (length < kStackBytes) {
        char buffer[kStackBytes];
        bool ok = Stream::ReadFully(stream, buffer, u32(length));
        if (ok) {
            buffer[length] = 0;
            AssignRange(buffer, buffer + strlen(buffer));
        }
        // The text may be secret: the stack keeps none of it.
        WipeMemory(buffer, length + 1);
        return ok;
    }
    if (stream.GetFlags() & Stream::kSeekable) {
        i64 position = stream.Tell();
        i64 size = stream.GetSize();
        if (position >= 0 && size >= 0 && i64(length) > size - position)
            return false;
    }
    // Grown as the bytes arrive, so a forged length costs no more memory than the data
    // that really follow it.
    Array<char> buffer;
    u64 got = 0;
    while (got < length) {
        u64 chunk = got < kFirstChunk ? kFirstChunk : got;
        if (chunk > length - got)
            chunk = length - got;
        buffer.Resize(i32(got + chunk));
        if (!Stream::ReadFully(stream, buffer.Data() + got, u32(chunk)))
            return false;
        got += chunk;
    }
    const char* text = buffer.Data();
    const void* nul = memchr(text, 0, length);
    AssignRange(text, nul ? static_cast<const char*>(nul) : text + length);
    return true;
}

bool String::Serialize(Stream& stream) {
    if (stream.GetFlags() & Stream::kWritable)
        return Write(stream);
    return Read(stream);
}

bool String::WriteQuoted(Stream& stream) const {
    String escaped = Escape();
    bool ok = WriteExact(stream, "\"", 1);
    ok = ok && (escaped.IsEmpty() || WriteExact(stream, escaped.CStr(), u32(escaped.Length())));
    return ok && WriteExact(stream, "\"", 1);
}

bool String::ReadQuoted(Stream& stream) {
    if (stream.ReadChar() != '"')
        return false;
    StackArray<char, 256> text;
    for (;;) {
        i32 c = stream.ReadChar();
        if (c < 0)
            return false;
        if (c == '"')
            break;
        if (c == '\\') {
            text.PushBack('\\');
            c = stream.ReadChar();
            if (c < 0)
                return false;
        }
        // Bytes are kept as they are, so UTF-8 text stays UTF-8; only a pushed-back code
        // point above a byte is encoded.
        if (c < 256) {
            text.PushBack(char(c));
        } else {
            String one;
            one.AppendChar(c);
            for (i32 i = 0; i < one.Length(); ++i)
                text.PushBack(one.ByteAt(i));
        }
    }
    AssignRange(text.Data(), text.Data() + text.Count());
    return true;
}

String String::FromNativePath(const Path& path) { return path.GetString(); }
