/*
 * Checks the number readers and the number lexer against tables of hand-picked texts, then against
 * outside judges on random ones. A table row usually gets a fresh MemoryStream, and the value, the
 * error text and often what is left in the stream are compared, because how much a reader consumes
 * is part of its contract. Integers are judged by strtoull and strtoll, doubles by Python's
 * float() run as a child process. Small helpers turn a null error into "", drain a stream and
 * measure the distance between doubles through their bits. The random generators have fixed seeds,
 * so a failing text comes up again in the next run.
 */
#include "Text/NumberParser.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "IO/MemoryStream.h"

namespace {

// What is left of the stream, pushed-back characters first.
std::string Rest(Stream& s) {
    std::string out;
    // The result stays in an i32 until its sign is tested, because a negative value marks the end
    // and a char could confuse that with a byte. The loop drains the stream, so this has to be the
    // last check made on it.
    for (i32 c; (c = s.ReadChar()) >= 0;)
        out += char(c);
    return out;
}

// Turns the null that means success into "", so a table can state both outcomes as text. The
// result is a std::string, which makes the comparison one of content and not of pointers.
std::string Error(const char* e) { return e ? e : ""; }

// LexNumber returns integers and doubles through the same u64, and for a double that u64 holds its
// bits. Copying the bytes keeps the pattern, where a cast would convert the number.
double FromBits(u64 bits) {
    double d;
    memcpy(&d, &bits, sizeof(d));
    return d;
}

// Distance in units in the last place between two finite doubles of the same sign.
i64 UlpDistance(double a, double b) {
    // Seen as integers, the bit patterns of same-signed doubles are in order of magnitude and
    // neighbours differ by 1: 1.0 is 0x3FF0000000000000 and the next double ends in 1, giving
    // distance 1. With mixed signs the subtraction could overflow.
    i64 x, y;
    memcpy(&x, &a, sizeof(x));
    memcpy(&y, &b, sizeof(y));
    return x > y ? x - y : y - x;
}

// The rest column shows where each reader stops. In "019" the 0 selects octal, so 9 ends the
// number and stays. In "0x " no hex digit follows, so the x is put back and the value is 0.
// Overflow still consumes the digits, and a wrong first character, as in "-1", is consumed too.
TEST(NumberParserTest, UnsignedReaders) {
    struct Case {
        const char* text;
        u64 value;
        const char* error;
        const char* rest;
    } cases[] = {
        {"0x1F", 31, "", ""},
        {"0b101", 5, "", ""},
        {"017", 15, "", ""},
        {"019", 1, "", "9"},
        {"0x ", 0, "", "x "},
        {"0b2", 0, "", "b2"},
        {"0", 0, "", ""},
        {"  +42;", 42, "", ";"},
        {"\t7\n8", 7, "", "\n8"},
        {"18446744073709551615", 18446744073709551615ull, "", ""},
        {"18446744073709551616", 0, "number too large", ""},
        {"0xFFFFFFFFFFFFFFFF", 18446744073709551615ull, "", ""},
        {"0x10000000000000000", 0, "number too large", ""},
        {"1'000", 1, "", "'000"},
        {"-1", 0, "expected digit", "1"},
        {"\n5", 0, "expected digit", "5"},
        {"", 0, "expected digit", ""},
    };
    for (const Case& c : cases) {
        MemoryStream s(c.text);
        // Starting from a text that is no valid outcome proves that success writes null to the
        // error; a reader that left it alone would fail the comparison with "".
        const char* error = "unset";
        EXPECT_EQ(NumberParser::ReadUInt64(s, &error), c.value) << c.text;
        EXPECT_EQ(Error(error), c.error) << c.text;
        EXPECT_EQ(Rest(s), c.rest) << c.text;
    }
    // 4294967296 is 2^32, one more than a u32 holds, so the value must be 0 with an error and not
    // a wrapped number.
    MemoryStream big("4294967296");
    const char* error = nullptr;
    EXPECT_EQ(NumberParser::ReadUInt32(big, &error), 0u);
    EXPECT_EQ(Error(error), "number too large");
    // The error variable still holds the message of the call before, so the null check below shows
    // that a success clears it.
    MemoryStream max("4294967295");
    EXPECT_EQ(NumberParser::ReadUInt32(max, &error), 0xFFFFFFFFu);
    EXPECT_EQ(error, nullptr);
    // A null error pointer is allowed, and the failure then shows as the value 0 alone.
    MemoryStream quiet("x");
    EXPECT_EQ(NumberParser::ReadUInt64(quiet, nullptr), 0u);
}

TEST(NumberParserTest, SignedReaders) {
    // Both readers share a row because their ranges differ: 2147483648 is 2^31, which fails in 32
    // bits and reads in 64. The minus sign buys one more magnitude, so -9223372036854775808 reads
    // while the same digits without a sign do not. After the sign, blanks and a plus are accepted,
    // and a missing digit there has a different message from a wrong first character.
    struct Case {
        const char* text;
        i64 value32;
        const char* error32;
        i64 value64;
        const char* error64;
    } cases[] = {
        {"-2147483648", -2147483648ll, "", -2147483648ll, ""},
        {"2147483647", 2147483647, "", 2147483647, ""},
        {"2147483648", 0, "number too large", 2147483648ll, ""},
        {"-2147483649", 0, "number too large", -2147483649ll, ""},
        {"-9223372036854775808", 0, "number too large", INT64_MIN, ""},
        {"9223372036854775808", 0, "number too large", 0, "number too large"},
        {"- 5", -5, "", -5, ""},
        {"-+5", -5, "", -5, ""},
        {"+0x10", 16, "", 16, ""},
        {"x", 0, "unexpected character/EOF", 0, "unexpected character/EOF"},
        {"", 0, "unexpected character/EOF", 0, "unexpected character/EOF"},
        {"-", 0, "expected digit", 0, "expected digit"},
    };
    for (const Case& c : cases) {
        // Two streams over the same text, since the first reader uses up its own. The error is
        // shared, so the second call must overwrite what the first one left.
        MemoryStream a(c.text), b(c.text);
        const char* error = nullptr;
        EXPECT_EQ(NumberParser::ReadInt(a, &error), c.value32) << c.text;
        EXPECT_EQ(Error(error), c.error32) << c.text;
        EXPECT_EQ(NumberParser::ReadInt64(b, &error), c.value64) << c.text;
        EXPECT_EQ(Error(error), c.error64) << c.text;
    }
    // The signed reader leaves a character it cannot start with in the stream, unlike the unsigned
    // reader in the table above.
    MemoryStream bad("?1");
    const char* error = nullptr;
    NumberParser::ReadInt(bad, &error);
    EXPECT_EQ(Rest(bad), "?1");
}

TEST(NumberParserTest, SkipBlanksStopsAtLineEndsUnlessAskedToCross) {
    // Carriage return counts as a line end here, not as a blank, so with false the skipping stops
    // before "\r\n" and not between the two.
    MemoryStream a(" \t\r\n x");
    NumberParser::SkipBlanks(a, false);
    EXPECT_EQ(Rest(a), "\r\n x");
    MemoryStream b(" \t\r\n x");
    NumberParser::SkipBlanks(b, true);
    EXPECT_EQ(Rest(b), "x");
}

TEST(NumberParserTest, DoubleReader) {
    // An exponent counts only with a digit in it: "2e+x" reads 2 and puts back both the e and the
    // sign. A separator without a digit after it is put back as well. On failure the sign and the
    // point return to the stream, but leading blanks do not, as "  e" shows. Too large a number is
    // infinity without an error, and 0e400 stays 0.
    struct Case {
        const char* text;
        double value;
        const char* error;
        const char* rest;
    } cases[] = {
        {"1'000.5", 1000.5, "", ""},
        {".5e1", 5.0, "", ""},
        {"2e", 2.0, "", "e"},
        {"2e+x", 2.0, "", "e+x"},
        {"2E-1", 0.2, "", ""},
        {"5.x", 5.0, "", "x"},
        {"5.e2", 500.0, "", ""},
        {"-1.25;", -1.25, "", ";"},
        {"+3", 3.0, "", ""},
        {"1'x", 1.0, "", "'x"},
        {"0.1'2'5", 0.125, "", ""},
        {"1e1'0", 1e10, "", ""},
        {"0e400", 0.0, "", ""},
        {"1e400", HUGE_VAL, "", ""},
        {"-.x", 0.0, "expected digit", "-.x"},
        {"-x", 0.0, "expected digit", "-x"},
        {"  e", 0.0, "expected digit", "e"},
    };
    for (const Case& c : cases) {
        MemoryStream s(c.text);
        const char* error = nullptr;
        // Equality is exact here, so these short numbers have no rounding slack, unlike the random
        // ones further down.
        EXPECT_EQ(NumberParser::ReadDouble(s, &error), c.value) << c.text;
        EXPECT_EQ(Error(error), c.error) << c.text;
        EXPECT_EQ(Rest(s), c.rest) << c.text;
    }
}

// Magnitudes at or below 1e-307 (1e-37 for floats) read as zero of the same sign, where
// the correctly rounded reading would give a small or subnormal number.
TEST(NumberParserTest, TinyMagnitudesReadAsSignedZero) {
    // The limit applies to the finished value, not to the written exponent: -0.0000001e-301 is
    // -1e-308 and reads as zero although its exponent is above -307.
    struct Case {
        const char* text;
        bool negative;
    } zeros[] = {{"-1e-400", true}, {"1e-310", false}, {"1e-307", false}, {"-0.0000001e-301", true}};
    for (const Case& c : zeros) {
        MemoryStream s(c.text);
        double d = NumberParser::ReadDouble(s, nullptr);
        EXPECT_EQ(d, 0.0) << c.text;
        // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
        EXPECT_EQ(signbit(d) != 0, c.negative) << c.text;
    }
    MemoryStream above("2e-307");
    EXPECT_GT(NumberParser::ReadDouble(above, nullptr), 1e-307);

    // As a double, -1e-38 is well above the 1e-307 limit, so this passes only if ReadFloat applies
    // its own, larger limit.
    MemoryStream f("-1e-38");
    float v = NumberParser::ReadFloat(f, nullptr);
    EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(signbit(v));
    MemoryStream g("2e-37");
    EXPECT_FLOAT_EQ(NumberParser::ReadFloat(g, nullptr), 2e-37f);
    MemoryStream h("x");
    const char* error = nullptr;
    EXPECT_EQ(NumberParser::ReadFloat(h, &error), 0.0f);
    EXPECT_EQ(Error(error), "expected digit");
}

TEST(NumberParserTest, LexerForms) {
    // A digit too large for the base can turn the number decimal: "018" is 18 and "0b1012" is
    // 1012, but "0b1'2" stops at the separator with 1. "08" is 0 with the 8 left over. Numbers
    // starting with 0x, 0b or an octal digit take no fraction. Integer overflow is an error only
    // if no fraction follows, so 18446744073709551616.0 is a valid double.
    struct Case {
        const char* text;
        bool isFloat;
        double floating;  // when isFloat
        u64 integer;      // otherwise
        const char* error;
        const char* rest;
    } cases[] = {
        {"08", false, 0, 0, "", "8"},
        {"018", false, 0, 18, "", ""},
        {"0129", false, 0, 129, "", ""},
        {"017", false, 0, 15, "", ""},
        {"017.5", false, 0, 15, "", ".5"},
        {"0b1012", false, 0, 1012, "", ""},
        {"0b101", false, 0, 5, "", ""},
        {"0b1'0", false, 0, 2, "", ""},
        {"0b1'2", false, 0, 1, "", "'2"},
        {"0x1F.5", false, 0, 31, "", ".5"},
        {"0xff'FF", false, 0, 0xFFFF, "", ""},
        {"0xg", false, 0, 0, "", "xg"},
        {"0e5", false, 0, 0, "", "e5"},
        {"0.5", true, 0.5, 0, "", ""},
        {"1e5", true, 100000.0, 0, "", ""},
        {"1ex", false, 0, 1, "", "ex"},
        {"1e-x", false, 0, 1, "", "e-x"},
        {"7.", true, 7.0, 0, "", ""},
        {"7.e1", true, 70.0, 0, "", ""},
        {"1'000'000", false, 0, 1000000, "", ""},
        {"1''0", false, 0, 1, "", "''0"},
        {".25", true, 0.25, 0, "", ""},
        {"3.5f", true, 3.5, 0, "", "f"},
        {"18446744073709551615", false, 0, 18446744073709551615ull, "", ""},
        {"18446744073709551616", false, 0, 0, "integer overflow", ""},
        {"18446744073709551616.0", true, 18446744073709551616.0, 0, "", ""},
        {"0b" "11111111111111111111111111111111111111111111111111111111111111111", false, 0, 0, "integer overflow",
         ""},
        {"07777777777777777777777", false, 0, 0, "integer overflow", ""},
        {"01777777777777777777779", false, 0, 0, "integer overflow", ""},
        {"x", false, 0, 0, "unexpected character", "x"},
    };
    for (const Case& c : cases) {
        MemoryStream s(c.text);
        // Preset to the wrong answer, so a lexer that forgets to write the flag fails the row.
        bool isFloat = !c.isFloat;
        const char* error = nullptr;
        u64 v = NumberParser::LexNumber(isFloat, s, &error);
        EXPECT_EQ(Error(error), c.error) << c.text;
        EXPECT_EQ(Rest(s), c.rest) << c.text;
        // After an error neither the flag nor the value is checked; the error text and the rest
        // are.
        if (*c.error)
            continue;
        EXPECT_EQ(isFloat, c.isFloat) << c.text;
        if (c.isFloat) {
            EXPECT_EQ(FromBits(v), c.floating) << c.text;
        } else {
            EXPECT_EQ(v, c.integer) << c.text;
        }
    }
}

// Random numbers in every base, written with and without separators and with prefixes in
// either case, against the C library's readers on the same digits.
TEST(NumberParserTest, IntegersAgreeWithTheCLibrary) {
    std::mt19937_64 rng(11);
    struct Base {
        u32 base;
        const char* prefix;
    } bases[] = {{10, ""}, {16, "0x"}, {16, "0X"}, {8, "0"}, {2, "0b"}, {2, "0B"}};
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 20000; ++i) {
        // Taking the bases in turn gives each prefix about 3333 of the 20000 rounds. The longest
        // texts pass 64 bits in every base: 16 hex digits fit, for example, and up to 18 are made.
        const Base& b = bases[i % 6];
        // Lengths from one digit to past 64 bits.
        u32 length = 1 + u32(rng() % (b.base == 2 ? 68 : b.base == 8 ? 24 : b.base == 16 ? 18 : 22));
        std::string plain;
        for (u32 k = 0; k < length; ++k) {
            u32 d = u32(rng() % b.base);
            if (k == 0 && b.base != 16 && b.base != 2 && d == 0)
                d = 1;  // a leading zero would change the base
            char ch = digits[d];
            if (b.base == 16 && (rng() & 1))
                ch = char(toupper(ch));
            plain += ch;
        }
        std::string written = std::string(b.prefix) + plain;
        std::string separated = std::string(b.prefix);
        // A separator goes in front of a digit but not the first one, and at most once, because
        // the lexer stops at a doubled one.
        for (size_t k = 0; k < plain.size(); ++k) {
            if (k > 0 && rng() % 3 == 0)
                separated += '\'';
            separated += plain[k];
        }

        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // be taken for a new one.
        errno = 0;
        // The library gets the digits without the prefix and the base as an argument, so its own
        // handling of prefixes plays no part.
        u64 expected = strtoull(plain.c_str(), nullptr, int(b.base));
        bool tooLarge = errno == ERANGE;

        MemoryStream reader(written.c_str());
        const char* error = nullptr;
        u64 got = NumberParser::ReadUInt64(reader, &error);
        ASSERT_EQ(Error(error), tooLarge ? "number too large" : "") << written;
        if (!tooLarge) {
            ASSERT_EQ(got, expected) << written;
            ASSERT_EQ(Rest(reader), "") << written;
        }

        MemoryStream lexer(separated.c_str());
        // Starts as true so that the check for an integer depends on the lexer writing the flag.
        bool isFloat = true;
        got = NumberParser::LexNumber(isFloat, lexer, &error);
        ASSERT_EQ(Error(error), tooLarge ? "integer overflow" : "") << separated;
        if (!tooLarge) {
            ASSERT_FALSE(isFloat) << separated;
            ASSERT_EQ(got, expected) << separated;
            ASSERT_EQ(Rest(lexer), "") << separated;
        }

        // The signed readers against strtoll, with either sign.
        const char* sign = rng() & 1 ? "-" : (rng() & 1 ? "+" : "");
        std::string signedText = sign + written;
        std::string cText = sign + plain;
        errno = 0;
        i64 expectedSigned = strtoll(cText.c_str(), nullptr, int(b.base));
        bool signedRange = errno != ERANGE;
        MemoryStream wide(signedText.c_str());
        i64 got64 = NumberParser::ReadInt64(wide, &error);
        ASSERT_EQ(Error(error), signedRange ? "" : "number too large") << signedText;
        if (signedRange) {
            ASSERT_EQ(got64, expectedSigned) << signedText;
        }
        MemoryStream narrow(signedText.c_str());
        i32 got32 = NumberParser::ReadInt(narrow, &error);
        // A value can fit 64 bits and still be too large for ReadInt, so the expected error of the
        // narrow reader is worked out separately.
        bool fits32 = signedRange && expectedSigned >= INT32_MIN && expectedSigned <= INT32_MAX;
        ASSERT_EQ(Error(error), fits32 ? "" : "number too large") << signedText;
        if (fits32) {
            ASSERT_EQ(got32, expectedSigned) << signedText;
        }
    }
}

// Writes the texts to a file and reads back Python's float() of each, as the bits.
std::vector<double> PythonFloats(const std::vector<std::string>& texts) {
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/tessaro-numbers-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "cannot make a temporary file";
        // The empty result makes the caller's size check fail, so the test stops there and does
        // not compare against nothing.
        return {};
    }
    FILE* f = fdopen(fd, "w");
    for (const std::string& t : texts)
        fprintf(f, "%s\n", t.c_str());
    // Closing flushes the buffered lines, which must happen before Python opens the file, and also
    // closes the descriptor that fdopen took over.
    fclose(f);
    // The script stands in single quotes for the shell, so the separator it removes is spelled
    // \x27. The line break after the import is real, because Python does not allow a for statement
    // after a semicolon. hex() prints the double exactly and strtod reads it back without
    // rounding.
    std::string cmd = std::string("python3 -c 'import sys\nfor line in open(sys.argv[1]): "
                                  "print(float(line.replace(\"\\x27\", \"\")).hex())' ") +
                      path;
    std::vector<double> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
        char line[128];
        while (fgets(line, sizeof(line), p))
            out.push_back(strtod(line, nullptr));
        EXPECT_EQ(pclose(p), 0) << "python3 missing? Install it with make deps";
    }
    unlink(path);
    EXPECT_EQ(out.size(), texts.size());
    return out;
}

// Numbers of up to 16 significant digits with exponents across the normal range, in all
// the written forms, against Python's correctly rounded float(): the digit accumulation
// stays within 2 units in the last place.
TEST(NumberParserTest, DoublesAgreeWithPythonWithinTwoUlp) {
    std::mt19937_64 rng(5);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
        // The two counts add up to at most 16: with 11 integer digits the fraction has 0 to 5. If
        // both are 0 one digit is forced, since a lone point is no number.
        u32 intDigits = u32(rng() % 12);
        u32 fracDigits = u32(rng() % (17 - intDigits));
        if (intDigits == 0 && fracDigits == 0)
            intDigits = 1;
        std::string t;
        for (u32 k = 0; k < intDigits; ++k) {
            t += char('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
            if (k + 1 < intDigits && rng() % 8 == 0)
                t += '\'';
        }
        if (fracDigits > 0 || rng() % 4 == 0)
            t += '.';
        for (u32 k = 0; k < fracDigits; ++k)
            t += char('0' + rng() % 10);
        int form = int(rng() % 3);
        if (form > 0) {
            // Exponents run from -300 to 300, so digits can push a value over either end.
            // 99999999999e300 is infinity on both sides, with distance 0.
            int exponent = int(rng() % 601) - 300;
            t += rng() & 1 ? 'e' : 'E';
            if (exponent >= 0 && rng() & 1)
                t += '+';
            t += std::to_string(exponent);
        }
        texts.push_back(t);
    }
    std::vector<double> expected = PythonFloats(texts);
    ASSERT_EQ(expected.size(), texts.size());
    i64 worst = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        double want = expected[i];
        // Brings Python's value in line with the reader, which gives zero at or below this limit;
        // otherwise the distance would be huge.
        if (fabs(want) <= 1e-307)
            want = 0.0;
        MemoryStream reader(texts[i].c_str());
        const char* error = nullptr;
        double got = NumberParser::ReadDouble(reader, &error);
        ASSERT_EQ(error, nullptr) << texts[i];
        i64 d = UlpDistance(got, want);
        ASSERT_LE(d, 2) << texts[i] << " read as " << got << ", Python " << want;
        worst = d > worst ? d : worst;

        bool isFloat = false;
        MemoryStream lexer(texts[i].c_str());
        double lexed = FromBits(NumberParser::LexNumber(isFloat, lexer, &error));
        // A text without point or exponent is lexed as an integer, and its bits mean nothing as a
        // double. For the others the lexer must match ReadDouble exactly, not just within 2 units.
        if (isFloat) {
            ASSERT_EQ(lexed, got) << texts[i];
        }
    }
    // Stores the largest distance seen in the test report, so a slow loss of accuracy shows before
    // the limit of 2 is reached.
    RecordProperty("worst_ulp", int(worst));
}

}  // namespace
