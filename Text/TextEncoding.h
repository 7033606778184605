#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"

class Stream;

// The bytes of a text file and back: six encodings (UTF-8 and 16-bit little- and
// big-endian, each with or without a byte-order mark) and three line-end modes. The text
// side is UTF-8 lines as the code editor keeps them.
//
// Encoding to 16 bits writes one unit per character of the Basic Multilingual Plane and a
// surrogate pair per character above it; a lone surrogate (as decoding keeps it) is written
// back as its one unit, so a 16-bit file that was read comes out unit for unit. A byte
// sequence that is not UTF-8, or a code point past U+10FFFF, is written as U+FFFD. The
// UTF-8 encodings write the text's bytes as they are.
//
// Decoding cannot fail on any bytes: a mark selects the encoding, otherwise Detect guesses
// from the zero bytes. 16-bit units are taken in pairs (a last odd byte is dropped); a
// surrogate pair becomes its character, a lone surrogate stays as its own (three-byte)
// sequence.
namespace TextEncoding {

constexpr u32 kUtf8 = 0;
constexpr u32 kUtf8Bom = 1;
constexpr u32 kUtf16Le = 2;
constexpr u32 kUtf16LeBom = 3;
constexpr u32 kUtf16Be = 4;
constexpr u32 kUtf16BeBom = 5;
constexpr u32 kEncodingCount = 6;

constexpr u32 kLineEndLf = 0;
constexpr u32 kLineEndCrLf = 1;
constexpr u32 kLineEndCr = 2;

// An encoding value outside 0-5 counts as UTF-8 without a mark.
inline bool IsUtf16(u32 encoding) { return encoding >= kUtf16Le && encoding <= kUtf16BeBom; }

// The mark an encoding writes (up to 3 bytes into out); its length.
i32 ByteOrderMark(u32 encoding, u8* out);
// The line end of a mode in an encoding (up to 4 bytes into out); its length, 0 for a mode
// outside 0-2.
i32 LineEndBytes(u32 lineEndMode, u32 encoding, u8* out);

// Appends the UTF-8 bytes [text, text + length) in the encoding, without a mark.
void AppendEncoded(Array<u8>& out, const char* text, i32 length, u32 encoding);
// The mark, then the whole text (line ends already in it): a widget's ToBytes.
void EncodeText(const String& text, u32 encoding, Array<u8>& out);

// Writes the mark, then the lines with the mode's line end between them (none after the
// last), through an 8,192-byte buffer; true when every write and the final flush succeeded.
// The line source hands out line i's UTF-8 text.
using LineTextFn = const String& (*)(const void* context, i32 index);
bool WriteLines(Stream& stream, i32 lineCount, LineTextFn lineText, const void* context, u32 encoding,
                u32 lineEndMode);
bool WriteLines(Stream& stream, const Array<String>& lines, u32 encoding, u32 lineEndMode);
// Over line records that hold their text in a String member `text`.
template <class Line>
bool WriteLineRecords(Stream& stream, const Array<Line>& lines, u32 encoding, u32 lineEndMode) {
    LineTextFn fn = [](const void* c, i32 i) -> const String& { return static_cast<const Line*>(c)[i].text; };
    return WriteLines(stream, lines.Count(), fn, lines.Data(), encoding, lineEndMode);
}

// The encoding of bytes: by their mark, else guessed from the zero bytes at even and odd
// offsets. *bodyOffset receives the mark's length.
u32 Detect(const u8* bytes, i32 count, i32* bodyOffset);
// Detects and decodes into text (UTF-8); returns the encoding. The text is left empty,
// and *tooLong set, only when it would exceed the longest String.
u32 Decode(const u8* bytes, i32 count, String& text, bool* tooLong = nullptr);

}  // namespace TextEncoding
