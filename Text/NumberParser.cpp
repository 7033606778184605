#include "Text/NumberParser.h"

#include <math.h>
#include <string.h>

#include "Core/Ascii.h"
#include "IO/Stream.h"

namespace {

constexpr const char* kExpectedDigit = "expected digit";
constexpr const char* kTooLarge = "number too large";
constexpr const char* kUnexpectedCharacterOrEof = "unexpected character/EOF";
constexpr const char* kUnexpectedCharacter = "unexpected character";
constexpr const char* kIntegerOverflow = "integer overflow";

// Exponent digits stop counting here: 10 to this power is already 0 or infinite, and
// the count cannot overflow however many digits follow.
constexpr i32 kExponentLimit = 100000;

TS_FORCEINLINE void SetError(const char** error, const char* message) {
    if (error)
        *error = message;
}

TS_FORCEINLINE i32 DigitValue(i32 c, u32 base) {
    i32 d = Ascii::HexValue(c);
    return d < i32(base) ? d : -1;
}

// The next digit of the base, stepping over one "'" that stands between two digits;
// otherwise -1 with everything it read pushed back.
i32 NextDigit(Stream& s, u32 base) {
    i32 c = s.ReadChar();
    i32 d = DigitValue(c, base);
    if (d >= 0)
        return d;
    if (c == '\'') {
        i32 n = s.ReadChar();
        d = DigitValue(n, base);
        if (d >= 0)
            return d;
        s.UngetChar(n);
    }
    s.UngetChar(c);
    return -1;
}

// Fraction digits stop adding precision here (they are then only counted while zeros
// lead), so the collected digits stay exact in a double.
constexpr double kSignificantLimit = 1e17;

// Digits after a decimal point, d1 d2 ... dn as d1/10 + d2/100 + ...: collected as one
// number and divided once by its power of ten.
double ReadFraction(Stream& s) {
    double digits = 0.0;
    i32 count = 0;
    for (i32 d; (d = NextDigit(s, 10)) >= 0;) {
        if (digits < kSignificantLimit && count < kExponentLimit) {
            digits = digits * 10.0 + d;
            ++count;
        }
    }
    if (digits == 0.0)
        return 0.0;
    // Powers of ten up to 22 are exact.
    return count <= 22 ? digits / pow(10.0, count) : digits * pow(10.0, -count);
}

// Called after the "e" (or "E") e: a signed decimal exponent. Without a digit the "e"
// and the sign are pushed back and the result is false.
bool ReadExponent(Stream& s, i32 e, i32* exponent) {
    i32 c = s.ReadChar();
    i32 signChar = -1;
    if (c == '+' || c == '-') {
        signChar = c;
        c = s.ReadChar();
    }
    if (!Ascii::IsDigit(c)) {
        s.UngetChar(c);
        s.UngetChar(signChar);
        s.UngetChar(e);
        return false;
    }
    i32 value = c - '0';
    for (i32 d; (d = NextDigit(s, 10)) >= 0;) {
        if (value < kExponentLimit)
            value = value * 10 + d;
    }
    *exponent = signChar == '-' ? -value : value;
    return true;
}

// An exponent when the next character is "e" or "E"; 0 otherwise.
i32 ReadOptionalExponent(Stream& s) {
    i32 c = s.ReadChar();
    i32 exponent = 0;
    if (c == 'e' || c == 'E')
        ReadExponent(s, c, &exponent);
    else
        s.UngetChar(c);
    return exponent;
}

// What may follow the integer digits of a decimal number: a "." with optional fraction
// digits and an optional exponent, or an exponent alone. True when either made the number
// a float; otherwise the character read is pushed back and nothing is set.
bool ReadFloatTail(Stream& s, double* fraction, i32* exponent) {
    i32 c = s.ReadChar();
    if (c == '.') {
        i32 n = s.ReadChar();
        s.UngetChar(n);
        if (Ascii::IsDigit(n))
            *fraction = ReadFraction(s);
        *exponent = ReadOptionalExponent(s);
        return true;
    }
    if (c == 'e' || c == 'E')
        return ReadExponent(s, c, exponent);
    s.UngetChar(c);
    return false;
}

// sign * (integer + fraction) * 10^exponent, the power from pow: not correctly rounded,
// but within 2 units in the last place for up to 16 significant digits.
double Compose(double sign, double integer, double fraction, i32 exponent) {
    double mantissa = integer + fraction;
    double value;
    // A zero mantissa stays zero under any exponent (0 * inf would be NaN).
    if (mantissa == 0.0)
        value = 0.0;
    else if (exponent < 0 && exponent >= -22)
        value = mantissa / pow(10.0, -exponent);
    else
        value = mantissa * pow(10.0, exponent);
    value *= sign;
    if (fabs(value) <= 1e-307)
        value = copysign(0.0, value);
    return value;
}

u64 DoubleBits(double d) {
    u64 bits;
    memcpy(&bits, &d, sizeof(bits));
    return bits;
}

// Digits of the base after the first one, with the first already in value.
u64 AccumulateUnsigned(Stream& s, u32 base, u64 value, const char** error) {
    for (i32 c;;) {
        c = s.ReadChar();
        i32 d = DigitValue(c, base);
        if (d < 0) {
            s.UngetChar(c);
            return value;
        }
        if (value > (~0ull - u64(d)) / base) {
            SetError(error, kTooLarge);
            return 0;
        }
        value = value * base + u64(d);
    }
}

// A signed reader: sign, magnitude, then the range down to -limit - 1 and up to limit.
i64 ReadSigned(Stream& s, u64 limit, const char** error) {
    NumberParser::SkipBlanks(s, false);
    i32 c = s.ReadChar();
    bool negative = false;
    if (c == '-') {
        negative = true;
    } else if (c != '+') {
        s.UngetChar(c);
        if (!Ascii::IsDigit(c)) {
            SetError(error, kUnexpectedCharacterOrEof);
            return 0;
        }
    }
    const char* failure = nullptr;
    u64 magnitude = NumberParser::ReadUInt64(s, &failure);
    if (failure) {
        SetError(error, failure);
        return 0;
    }
    if (magnitude > limit + (negative ? 1 : 0)) {
        SetError(error, kTooLarge);
        return 0;
    }
    SetError(error, nullptr);
    return negative ? i64(0 - magnitude) : i64(magnitude);
}

}  // namespace

namespace NumberParser {

void SkipBlanks(Stream& stream, bool acrossLines) {
    for (;;) {
        i32 c = stream.ReadChar();
        if (c < 0)
            return;
        if (c > 32 || (!acrossLines && (c == '\n' || c == '\r'))) {
            stream.UngetChar(c);
            return;
        }
    }
}

u64 ReadUInt64(Stream& stream, const char** error) {
    SetError(error, nullptr);
    SkipBlanks(stream, false);
    i32 c = stream.ReadChar();
    if (c == '+')
        c = stream.ReadChar();
    if (!Ascii::IsDigit(c)) {
        SetError(error, kExpectedDigit);
        return 0;
    }
    if (c != '0')
        return AccumulateUnsigned(stream, 10, u64(c - '0'), error);
    i32 n = stream.ReadChar();
    if (n == 'x' || n == 'X' || n == 'b' || n == 'B') {
        u32 base = n == 'x' || n == 'X' ? 16 : 2;
        i32 m = stream.ReadChar();
        i32 d = DigitValue(m, base);
        if (d >= 0)
            return AccumulateUnsigned(stream, base, u64(d), error);
        stream.UngetChar(m);
        stream.UngetChar(n);
        return 0;
    }
    if (n >= '0' && n <= '7')
        return AccumulateUnsigned(stream, 8, u64(n - '0'), error);
    stream.UngetChar(n);
    return 0;
}

u32 ReadUInt32(Stream& stream, const char** error) {
    const char* failure = nullptr;
    u64 value = ReadUInt64(stream, &failure);
    if (!failure && value > 0xFFFFFFFFull)
        failure = kTooLarge;
    SetError(error, failure);
    return failure ? 0 : u32(value);
}

i32 ReadInt(Stream& stream, const char** error) { return i32(ReadSigned(stream, 0x7FFFFFFFull, error)); }

i64 ReadInt64(Stream& stream, const char** error) { return ReadSigned(stream, 0x7FFFFFFFFFFFFFFFull, error); }

double ReadDouble(Stream& stream, const char** error) {
    SetError(error, nullptr);
    SkipBlanks(stream, false);
    i32 c = stream.ReadChar();
    i32 signChar = -1;
    if (c == '+' || c == '-') {
        signChar = c;
        c = stream.ReadChar();
    }
    double sign = signChar == '-' ? -1.0 : 1.0;
    double integer = 0.0;
    double fraction = 0.0;
    i32 exponent = 0;
    if (c == '.') {
        i32 n = stream.ReadChar();
        stream.UngetChar(n);
        if (!Ascii::IsDigit(n)) {
            stream.UngetChar(c);
            stream.UngetChar(signChar);
            SetError(error, kExpectedDigit);
            return 0.0;
        }
        fraction = ReadFraction(stream);
        exponent = ReadOptionalExponent(stream);
        return Compose(sign, integer, fraction, exponent);
    }
    if (!Ascii::IsDigit(c)) {
        stream.UngetChar(c);
        stream.UngetChar(signChar);
        SetError(error, kExpectedDigit);
        return 0.0;
    }
    integer = c - '0';
    for (i32 d; (d = NextDigit(stream, 10)) >= 0;)
        integer = integer * 10.0 + d;
    ReadFloatTail(stream, &fraction, &exponent);
    return Compose(sign, integer, fraction, exponent);
}

float ReadFloat(Stream& stream, const char** error) {
    const char* failure = nullptr;
    double d = ReadDouble(stream, &failure);
    SetError(error, failure);
    if (failure)
        return 0.0f;
    float f = float(d);
    if (fabsf(f) <= 1e-37f)
        f = copysignf(0.0f, f);
    return f;
}

u64 LexNumber(bool& isFloat, Stream& stream, const char** error) {
    isFloat = false;
    SetError(error, nullptr);
    i32 c = stream.ReadChar();
    if (c == '.') {
        stream.UngetChar(c);
        const char* failure = nullptr;
        double d = ReadDouble(stream, &failure);
        if (failure) {
            SetError(error, failure);
            return 0;
        }
        isFloat = true;
        return DoubleBits(d);
    }
    if (!Ascii::IsDigit(c)) {
        stream.UngetChar(c);
        SetError(error, kUnexpectedCharacter);
        return 0;
    }

    u32 base = 10;
    u64 value = u64(c - '0');
    // The digits read as decimal, for an octal or binary number that turns decimal and for
    // the integer part of a float.
    u64 decimal = value;
    double decimalDouble = double(value);
    bool overflow = false;
    bool decimalOverflow = false;
    if (c == '0') {
        i32 n = stream.ReadChar();
        if (n == 'x' || n == 'X' || n == 'b' || n == 'B') {
            u32 prefixBase = n == 'x' || n == 'X' ? 16 : 2;
            i32 m = stream.ReadChar();
            i32 d = DigitValue(m, prefixBase);
            if (d < 0) {
                stream.UngetChar(m);
                stream.UngetChar(n);
                return 0;
            }
            base = prefixBase;
            value = u64(d);
            decimal = value;
            decimalDouble = double(d);
        } else if (n >= '0' && n <= '7') {
            base = 8;
            value = u64(n - '0');
            decimal = value;
            decimalDouble = double(value);
        } else if (n != '.') {
            stream.UngetChar(n);
            return 0;
        } else {
            stream.UngetChar(n);
        }
    }

    for (;;) {
        i32 d = NextDigit(stream, base);
        if (d < 0) {
            if (base != 2 && base != 8)
                break;
            i32 next = stream.ReadChar();
            if (!Ascii::IsDigit(next)) {
                stream.UngetChar(next);
                break;
            }
            // A digit beyond the base: the number was decimal all along.
            base = 10;
            value = decimal;
            overflow = decimalOverflow;
            d = next - '0';
        }
        if (value > (~0ull - u64(d)) / base)
            overflow = true;
        value = value * base + u64(d);
        if (base != 16) {
            if (decimal > (~0ull - u64(d)) / 10)
                decimalOverflow = true;
            decimal = decimal * 10 + u64(d);
            decimalDouble = decimalDouble * 10.0 + d;
        }
    }

    if (base == 10) {
        double fraction = 0.0;
        i32 exponent = 0;
        if (ReadFloatTail(stream, &fraction, &exponent)) {
            isFloat = true;
            return DoubleBits(Compose(1.0, decimalDouble, fraction, exponent));
        }
    }
    if (overflow) {
        SetError(error, kIntegerOverflow);
        return 0;
    }
    return value;
}

}  // namespace NumberParser
