#include "IO/StringStream.h"

#include <string.h>

#include "Core/Array.h"
#include "Core/Wipe.h"
#include "IO/Stream.h"

namespace {

constexpr u32 kStackBytes = 4096;
constexpr u32 kFirstChunk = 64 * 1024;

}  // namespace

namespace StringStream {

bool Write(const String& text, Stream& stream) {
    u32 length = u32(text.Length());
    if (!WriteExact(stream, &length, 4))
        return false;
    return length == 0 || WriteExact(stream, text.CStr(), length);
}

bool Read(String& text, Stream& stream) {
    u32 stored;
    if (!Stream::ReadFully(stream, &stored, 4))
        return false;
    // The length comes from outside: it must fit a String and, when the stream knows its
    // size, what is left of the stream.
    u64 length = stored;
    if (length == 0) {
        text.Clear();
        return true;
    }
    if (length > u64(String::kMaxLength))
        return false;
    if (length < kStackBytes) {
        char buffer[kStackBytes];
        bool ok = Stream::ReadFully(stream, buffer, u32(length));
        if (ok) {
            buffer[length] = 0;
            text.AssignRange(buffer, buffer + strlen(buffer));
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
    const char* bytes = buffer.Data();
    const void* nul = memchr(bytes, 0, length);
    text.AssignRange(bytes, nul ? static_cast<const char*>(nul) : bytes + length);
    return true;
}

bool Serialize(String& text, Stream& stream) {
    if (stream.GetFlags() & Stream::kWritable)
        return Write(text, stream);
    return Read(text, stream);
}

bool WriteQuoted(const String& text, Stream& stream) {
    String escaped = text.Escape();
    bool ok = WriteExact(stream, "\"", 1);
    ok = ok && (escaped.IsEmpty() || WriteExact(stream, escaped.CStr(), u32(escaped.Length())));
    return ok && WriteExact(stream, "\"", 1);
}

bool ReadQuoted(String& text, Stream& stream) {
    if (stream.ReadChar() != '"')
        return false;
    StackArray<char, 256> read;
    for (;;) {
        i32 c = stream.ReadChar();
        if (c < 0)
            return false;
        if (c == '"')
            break;
        if (c == '\\') {
            read.PushBack('\\');
            c = stream.ReadChar();
            if (c < 0)
                return false;
        }
        // Bytes are kept as they are, so UTF-8 text stays UTF-8; only a pushed-back code
        // point above a byte is encoded.
        if (c < 256) {
            read.PushBack(char(c));
        } else {
            String one;
            one.AppendChar(c);
            for (i32 i = 0; i < one.Length(); ++i)
                read.PushBack(one.ByteAt(i));
        }
    }
    text.AssignRange(read.Data(), read.Data() + read.Count());
    return true;
}

}  // namespace StringStream
