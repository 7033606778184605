#pragma once

#include "Core/Types.h"

class Stream;

// Reads numbers from a character stream one character at a time (Stream::ReadChar) and
// pushes back the first character that does not belong to the number.
//
// Two faces: readers for blank-separated numbers in data files, and LexNumber, the
// tokenizer's number lexer, which also takes floating literals and digit separators.
// Every operation reports failure through an optional out-pointer to a static message
// (null on success; a null out-pointer means the caller does not care) and returns 0 on
// failure. After a failure the stream stands just after the offending character unless
// the operation says it pushes it back.
//
// Integer readers: an optional "+", then decimal, "0x"/"0X" hexadecimal, "0b"/"0B" binary
// or "0" octal digits; "0x" or "0b" without a digit of the base is the number 0 followed
// by the letter. A value outside the type is "number too large".
//
// Floating readers accumulate digits in double arithmetic: the integer part as
// value * 10 + digit, the fraction digits collected and divided by their power of ten,
// the sum scaled by 10^exponent from pow. Quick, and within 2 units in the last place for
// up to 16 significant digits at normal exponents, but not correctly rounded. A
// magnitude at or below 1e-307 reads as zero of the same sign (1e-37 for floats). "'"
// between two digits is a digit separator.
namespace NumberParser {
// Skips bytes up to 32. Without acrossLines it stops before a line end (LF or CR).
void SkipBlanks(Stream& stream, bool acrossLines);

u64 ReadUInt64(Stream& stream, const char** error);
u32 ReadUInt32(Stream& stream, const char** error);
// A sign ("+" or "-") may precede the digits; anything else before them is "unexpected
// character/EOF" and is pushed back.
i32 ReadInt(Stream& stream, const char** error);
i64 ReadInt64(Stream& stream, const char** error);

// On "expected digit" the characters read after the blanks are pushed back.
double ReadDouble(Stream& stream, const char** error);
float ReadFloat(Stream& stream, const char** error);

// The tokenizer's form, called on the number's first character (a digit, or a "." that
// is followed by a digit). Returns the integer value, or the bits of the double when
// isFloat is set. Only decimal numbers become floats ("1.", "1.5", "1e5", ".5"); an octal
// or binary number that meets the digits 8 or 9 (2-9 for binary) is read on as decimal
// ("0129" is 129). Errors: "unexpected character" (not a number; pushed back) and
// "integer overflow" (an integer beyond 64 bits).
u64 LexNumber(bool& isFloat, Stream& stream, const char** error);
}  // namespace NumberParser
