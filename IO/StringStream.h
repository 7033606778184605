#pragma once

#include "Core/String.h"
#include "Core/Types.h"

class Stream;

// A String's stored forms in a stream. The length-prefixed form is the byte length as a
// little-endian u32 followed by the bytes; the quoted form is a double quote, the escaped
// text (String::Escape) and a double quote. Each is true only when every byte was
// transferred; a failed read leaves the String as it was.
namespace StringStream {

bool Write(const String& text, Stream& stream);
// An embedded NUL cuts the text. False on a short read or a length the stream cannot hold.
bool Read(String& text, Stream& stream);
// Writes when the stream is writable, reads otherwise.
bool Serialize(String& text, Stream& stream);
bool WriteQuoted(const String& text, Stream& stream);
// Reads characters from an opening double quote up to the next unescaped one; escapes stay
// as they are (a backslash and the character after it are both kept).
bool ReadQuoted(String& text, Stream& stream);

}  // namespace StringStream
