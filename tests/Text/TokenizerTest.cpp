/*
 * Feeds short texts from memory through a Tokenizer and compares what comes out with expected
 * tokens, positions, errors and leftover input. A test gives the tokenizer a stream with
 * SetSource, then pulls tokens into a Token until kEnd. Lex flattens such a run into one string,
 * so the big table can state types, values and flags on one line. The remaining tests call Next,
 * Peek, Consume, Rewind and ReadLine directly, because they check state held between calls: the
 * lookahead token, the last error and the stream position.
 */
#include "Text/Tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/StringBuffer.h"
#include "IO/MemoryStream.h"
#include "IO/Vfs.h"

namespace {

// Each token as "type" or "type:text" (words, literals, errors) or "type=value"
// (numbers), up to and including the end.
std::string Lex(const std::string& text, u32 mode = Tokenizer::kModePlain) {
    // The explicit length lets a NUL inside the text reach the tokenizer instead of cutting the
    // stream short.
    MemoryStream stream(text.data(), i32(text.size()));
    Tokenizer tokenizer(mode);
    tokenizer.SetSource(&stream, String("test"));
    std::string out;
    Token t;
    // One token per byte plus the end is the most a text can need, so a tokenizer that never
    // reports the end fails the comparison instead of hanging the test.
    for (int guard = 0; guard <= int(text.size()) + 1; ++guard) {
        i32 type = tokenizer.Next(t);
        if (!out.empty())
            out += ' ';
        out += std::to_string(type);
        if (type == TokenType::kInteger || type == TokenType::kUnicodeChar) {
            out += "=" + std::to_string(t.Value());
        } else if (type == TokenType::kFloat) {
            StringBuffer b;
            t.AppendText(b);
            out += "=" + std::string(b.CStr());
        } else if (type == TokenType::kError) {
            // An error token may carry no message, as for the '#' in "a#" under mode 0; streaming
            // a null pointer into std::string is undefined, hence the placeholder.
            out += ":" + std::string(t.Message() ? t.Message() : "(none)");
        } else if (t.TextLength() > 0 || type == TokenType::kString || type == TokenType::kChar) {
            // Empty strings and character literals still print their colon, so "" shows as "5:"
            // and differs from a token without text.
            out += ":" + std::string(t.Text(), t.TextLength());
        }
        // Number suffixes show up here: in mode 2, 7ul gives 2=7/3 and 7ll gives 2=7/2.
        if (t.Flags())
            out += "/" + std::to_string(t.Flags());
        if (type == TokenType::kEnd)
            break;
    }
    return out;
}

TEST(TokenizerTest, Tokens) {
    struct Case {
        const char* text;
        // The mode decides how the same characters lex: '#' is an error in mode 0, token 64 in
        // mode 1 and starts a comment in mode 5.
        u32 mode;
        // Characters that do not complete a longer token go back to the input: "1ex" is 1 then ex,
        // "<-1" is 58, 25 and 1, and "08" is 0 then 8. Lexing continues after an error, so a
        // quoted string broken by a newline gives the error, then b, then an empty string from the
        // last quote, which is left open.
        const char* tokens;
    } cases[] = {
        {"a/=b", 0, "4:a 33 4:b 0"},
        {"a//b", 0, "4:a 0"},
        {"a/*x\ny*/b", 0, "4:a 4:b 0"},
        {"a/*", 0, "4:a 0"},
        {"x >>>= 1", 0, "4:x 41 2=1 0"},
        {"true yes True no false", 4, "172:true 172:yes 4:True 173:no 173:false 0"},
        {"if iff", 6, "77:if 4:iff 0"},
        {"default class string null", 6, "4:default 4:class 4:string 4:null 0"},
        {"default class string null", 1, "70:default 72:class 104:string 109:null 0"},
        {"if", 0, "4:if 0"},
        {"and xor_eq while", 1, "44:and 49:xor_eq 86:while 0"},
        {"v f usemtl x", 5, "187:v 191:f 197:usemtl 4:x 0"},
        {"\"\"", 0, "5: 0"},
        {"\"\"\"a\"b\"\"\"", 0, "5:a\"b 0"},
        {"\"\"\"a\r\nb\"\"c\"\"\"", 0, "5:a\nb\"\"c 0"},
        {"'ab'", 0, "6:ab 0"},
        {"u'\xc3\xa9'", 0, "1=233 0"},
        {"u'ab'", 0, "-2:invalid character literal 0"},
        {"u''", 0, "-2:invalid character literal 0"},
        {"ux u", 0, "4:ux 4:u 0"},
        {"\"a\nb\"", 0, "-2:newline in string constant 4:b 5: 0"},
        {"\"a\nb\"", 3, "5:a\nb 0"},
        {"\"unterminated", 0, "5:unterminated 0"},
        {"1.5 1.5f 7ul 7lu 7uu 7ll 2.5lf 2.5l", 2, "3=1.5/8 3=1.5/4 2=7/3 2=7/3 2=7/1 4:u 2=7/2 4:l 3=2.5/8 3=2.5/8 4:l 0"},
        {"1.5 2d", 1, "3=1.5/4 2=2 4:d 0"},
        {"1.5f 7ul", 4, "3=1.5 4:f 2=7 4:ul 0"},
        {"0x1F.5 08 1ex .5", 0, "2=31 3=0.5 2=0 2=8 2=1 4:ex 3=0.5 0"},
        {"99999999999999999999", 0, "-2:integer overflow 0"},
        {". .. ... .* : :: := ; { } [ ] ( ) ,", 0, "7 8 10 9 11 12 65 13 14 15 16 17 18 19 21 0"},
        {"+ += ++ - -= -- -> ->* * *= / /= % %=", 0, "22 23 24 25 26 27 28 29 30 31 32 33 34 35 0"},
        {"<< <<= >> >>= >>> >>>= & &= && | |= || ^ ^=", 0, "36 37 38 39 40 41 42 43 44 45 46 47 48 49 0"},
        {"! ~ ? = == != === !== < <= > >= <=> <-> => <-1", 0,
         "50 51 52 53 54 55 56 57 58 59 60 61 62 63 66 58 25 2=1 0"},
        {"#", 1, "64 0"},
        {"# x\ny", 5, "4:y 0"},
        {"a/b", 5, "4:a 32 4:b 0"},
        {"a#", 0, "4:a -2:(none) 0"},
        {"@\x0c\x80", 0, "-2:invalid character -2:invalid character -2:invalid character 0"},
    };
    // Converting c.text to std::string stops at the first NUL, so the NUL case needs its own call
    // with a length.
    for (const Case& c : cases)
        EXPECT_EQ(Lex(c.text, c.mode), c.tokens) << c.text << " in mode " << c.mode;
    // A NUL byte ends the input.
    EXPECT_EQ(Lex(std::string("a\0b", 3)), "4:a 0");
}

TEST(TokenizerTest, Escapes) {
    struct Case {
        const char* text;
        std::string value;
    } cases[] = {
        {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
        {R"("\101\1012\0")", std::string("AA2\0", 4)},
        {R"("\777")", "\xff"},
        {R"("\x41\x4142\xg")", "AA42xg"},
        {R"("\u00e9\U0001F600")", "\xc3\xa9\xf0\x9f\x98\x80"},
        {R"("\u\u0000z")", "\\\\z"},
        {R"("\"\'\\\q")", "\"'\\q"},
        {"\"a\\\r\nb\"", "ab"},
        {R"('\'')", "'"},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.text);
        Tokenizer tokenizer;
        tokenizer.SetSource(&stream, String());
        Token t;
        tokenizer.Next(t);
        EXPECT_EQ(std::string(t.Text(), t.TextLength()), c.value) << c.text;
    }
}

// Lines and columns count from 1; CR LF, CR and LF files agree, also through comments,
// continued strings and raw strings.
TEST(TokenizerTest, LinesAndColumns) {
    const char* lf = "a = 1\n  b\n/* x\n y */ c // d\n\"e\\\nf\" g\n\"\"\"h\ni\"\"\" j";
    std::vector<std::pair<u32, u32>> expected = {{1, 1}, {1, 3}, {1, 5}, {2, 3}, {4, 7}, {5, 1}, {6, 4}, {7, 1}, {8, 6}, {8, 7}};
    for (const char* ending : {"\n", "\r\n", "\r"}) {
        std::string text;
        for (const char* p = lf; *p; ++p)
            text += *p == '\n' ? std::string(ending) : std::string(1, *p);
        // Data files arrive through a VfsFile, which wraps the stream that counts.
        MemoryStream memory(text.data(), i32(text.size()));
        VfsFile vfs(String(("*gen:" + text).c_str()), 1 | VfsFile::kModeGenerated, 0);
        ASSERT_NE(vfs.GetFlags(), 0u);
        // The casts give both pointers one type, which the initializer list needs to be deduced.
        for (Stream* stream : {static_cast<Stream*>(&memory), static_cast<Stream*>(&vfs)}) {
            Tokenizer tokenizer;
            tokenizer.SetSource(stream, String("x.cfg"));
            Token t;
            std::vector<std::pair<u32, u32>> got;
            while (tokenizer.Next(t) != TokenType::kEnd)
                got.emplace_back(t.Line(), t.Column());
            // The loop stops with the end token still in t, so its position is added here.
            got.emplace_back(t.Line(), t.Column());
            // For a one-character ending the second number is the terminating zero: LF prints 10
            // 0, CR LF prints 13 10.
            EXPECT_EQ(got, expected) << "line end " << int(ending[0]) << " " << int(ending[1]) << (stream == &vfs ? " vfs" : "");
            EXPECT_TRUE(t.Source() == "x.cfg");
        }
    }
}

TEST(TokenizerTest, PeekHoldsTheTokenUntilConsumed) {
    MemoryStream stream("a b");
    Tokenizer tokenizer;
    tokenizer.SetSource(&stream, String());
    Token t, u;
    EXPECT_EQ(tokenizer.Peek(t), TokenType::kIdentifier);
    EXPECT_EQ(tokenizer.Peek(u), TokenType::kIdentifier);
    EXPECT_STREQ(u.Text(), "a");
    tokenizer.Next(u);
    EXPECT_STREQ(u.Text(), "a");
    tokenizer.Peek(u);
    EXPECT_STREQ(u.Text(), "b");
    // Drops the peeked "b", so the following Next finds the end.
    tokenizer.Consume();
    EXPECT_EQ(tokenizer.Next(u), TokenType::kEnd);

    // Errors are kept until the next token is lexed.
    MemoryStream bad("@ x");
    tokenizer.SetSource(&bad, String());
    EXPECT_EQ(tokenizer.Peek(t), TokenType::kError);
    EXPECT_STREQ(tokenizer.GetError(), "invalid character");
    // Hands over the error token already lexed by Peek, so the message stays; the next call lexes
    // x and clears it.
    tokenizer.Next(t);
    EXPECT_STREQ(tokenizer.GetError(), "invalid character");
    tokenizer.Next(t);
    EXPECT_EQ(tokenizer.GetError(), nullptr);
}

TEST(TokenizerTest, RewindForgetsPushedBackCharactersAndTheLookahead) {
    MemoryStream stream("ab\ncd");
    Tokenizer tokenizer;
    tokenizer.SetSource(&stream, String());
    Token t;
    tokenizer.Next(t);
    tokenizer.Peek(t);  // "cd", with the end pushed back
    // Both the lookahead and the pushed-back end must go, otherwise Next would return "cd" or stop
    // early. The line and column restart at 1 too.
    ASSERT_TRUE(tokenizer.Rewind());
    EXPECT_EQ(tokenizer.Next(t), TokenType::kIdentifier);
    EXPECT_STREQ(t.Text(), "ab");
    EXPECT_EQ(t.Line(), 1u);
    EXPECT_EQ(t.Column(), 1u);
    // Without a source there is nothing to rewind, and Next reports the end.
    Tokenizer none;
    EXPECT_FALSE(none.Rewind());
    EXPECT_EQ(none.Next(t), TokenType::kEnd);
}

TEST(TokenizerTest, LongTextsMoveToTheHeapAndCopiesKeepThem) {
    std::string word(1000, 'w');
    std::string text = word + " \"" + word + "\"";
    MemoryStream stream(text.data(), i32(text.size()));
    Tokenizer tokenizer;
    tokenizer.SetSource(&stream, String());
    Token a, b;
    tokenizer.Next(a);
    tokenizer.Peek(b);
    // Copied before a is overwritten: if the two shared a buffer, the assignment below could
    // change or free the text of copy.
    Token copy = a;
    a = b;
    EXPECT_EQ(std::string(copy.Text()), word);
    EXPECT_EQ(a.Type(), TokenType::kString);
    EXPECT_EQ(std::string(a.Text()), word);
    // Compares addresses, not characters: after the assignment each token has its own buffer.
    EXPECT_NE(a.Text(), b.Text());
}

TEST(TokenizerTest, ReadLine) {
    struct Case {
        // The line break stays in the stream, and so does a '#' that ends the line in mode 5. A
        // control character gives an error and is consumed, leaving "b". Empty input yields an
        // empty line of type 4, not the end.
        const char* text;
        u32 mode;
        u32 flags;
        i32 type;
        const char* line;
        const char* rest;
    } cases[] = {
        {" a b \t\nx", 0, 0, 4, " a b \t", "\nx"},
        {" a b \t\nx", 0, Tokenizer::kLineDropBlanks, 4, "ab", "\nx"},
        {"a # b\n", 5, 0, 4, "a ", "# b\n"},
        {"a # b\n", 5, Tokenizer::kLineKeepHash, 4, "a # b", "\n"},
        {"a # b", 0, 0, 4, "a # b", ""},
        {"a\x01" "b", 0, 0, -2, "", "b"},
        {"", 0, 0, 4, "", ""},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.text);
        Tokenizer tokenizer(c.mode);
        tokenizer.SetSource(&stream, String());
        Token t;
        tokenizer.ReadLine(t, c.flags);
        EXPECT_EQ(t.Type(), c.type) << c.text;
        if (c.type == TokenType::kIdentifier) {
            EXPECT_STREQ(t.Text(), c.line) << c.text;
        }
        std::string rest;
        // Reads the stream directly, past the tokenizer, to see exactly what ReadLine left unread.
        for (i32 ch; (ch = stream.ReadChar()) >= 0;)
            rest += char(ch);
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

TEST(TokenizerTest, TokenOperations) {
    Token s = Token::FromCString("hi");
    EXPECT_EQ(s.Type(), TokenType::kString);
    EXPECT_STREQ(s.Text(), "hi");
    EXPECT_TRUE(s.IsWordOrLiteral());
    EXPECT_FALSE(s.IsIdentifierOrKeyword());
    StringBuffer b;
    // A string token refuses to append and leaves the buffer empty.
    EXPECT_FALSE(s.AppendText(b));
    EXPECT_EQ(b.Length(), 0);
    s.KeywordOrLiteralToIdentifier();
    EXPECT_EQ(s.Type(), TokenType::kIdentifier);

    // The largest unsigned 64-bit value would print as -1 if it were formatted as signed.
    Token n = Token::FromInteger(18446744073709551615ull);
    EXPECT_TRUE(n.AppendText(b));
    EXPECT_STREQ(b.CStr(), "18446744073709551615");

    MemoryStream stream("yes >>>= <->");
    Tokenizer tokenizer(Tokenizer::kModeSkin);
    tokenizer.SetSource(&stream, String());
    Token t;
    StringBuffer written;
    while (tokenizer.Next(t) != TokenType::kEnd) {
        // Keywords and operators append their source spelling, so the loop rebuilds the input with
        // a space after each token.
        EXPECT_TRUE(t.AppendText(written));
        written.Append(" ");
    }
    EXPECT_STREQ(written.CStr(), "yes >>>= <-> ");
    Token k;
    MemoryStream word("atlas");
    tokenizer.SetSource(&word, String());
    tokenizer.Next(k);
    EXPECT_TRUE(k.IsKeyword());
    // Changes the type in place and keeps the text.
    k.KeywordToIdentifier();
    EXPECT_EQ(k.Type(), TokenType::kIdentifier);
    EXPECT_STREQ(k.Text(), "atlas");
}

}  // namespace
