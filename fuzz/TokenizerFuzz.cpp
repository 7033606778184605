// The tokenizer in the modes its readers use (plain, skin and configuration, conditions),
// and the number parser's data readers, on arbitrary bytes. Every token but the end must
// consume input, lines only grow, Peek and Next agree, and texts stay terminated.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "Text/NumberParser.h"
#include "Text/Tokenizer.h"
#include "fuzz/FuzzCheck.h"

namespace {

bool SameToken(const Token& a, const Token& b) {
    return a.Type() == b.Type() && a.Line() == b.Line() && a.Column() == b.Column() && a.Value() == b.Value() &&
           a.TextLength() == b.TextLength() && memcmp(a.Text(), b.Text(), a.TextLength()) == 0;
}

void Tokens(const uint8_t* data, size_t size, u32 mode) {
    u32 lineEnds = 0;
    for (size_t i = 0; i < size; ++i)
        lineEnds += data[i] == '\n' || data[i] == '\r';
    MemoryStream stream(data, i32(size));
    Tokenizer tokenizer(mode);
    tokenizer.SetSource(&stream, String("fuzz"));
    Token peeked, t;
    u32 line = 1;
    size_t count = 0;
    for (;;) {
        Check(++count <= size + 1);
        i32 type = tokenizer.Peek(peeked);
        Check(tokenizer.Next(t) == type && SameToken(peeked, t));
        Check(t.Line() >= line && t.Line() <= lineEnds + 1);
        line = t.Line();
        Check(t.Text()[t.TextLength()] == 0);
        Check(tokenizer.GetError() == (type == TokenType::kError ? t.Message() : nullptr));
        if (type == TokenType::kEnd) {
            // A NUL byte ends the input too: go on after it.
            i32 c = stream.ReadChar();
            if (c < 0)
                break;
            stream.UngetChar(c);
        }
    }
}

// Lines read whole between tokens, as the reflection text reader does.
void Lines(const uint8_t* data, size_t size) {
    MemoryStream stream(data, i32(size));
    Tokenizer tokenizer(Tokenizer::kModeModel);
    tokenizer.SetSource(&stream, String());
    Token t;
    for (size_t count = 0; count <= size; ++count) {
        tokenizer.ReadLine(t, u32(count & 3));
        Check(t.TextLength() <= size && t.Text()[t.TextLength()] == 0);
        if (tokenizer.Next(t) == TokenType::kEnd && stream.ReadChar() < 0)
            return;
    }
    abort();
}

void Numbers(const uint8_t* data, size_t size) {
    MemoryStream stream(data, i32(size));
    for (size_t count = 0; count <= size; ++count) {
        i32 c = stream.ReadChar();
        if (c < 0)
            return;
        stream.UngetChar(c);
        i32 before = stream.Position() - stream.GetUngetCount();
        const char* error = nullptr;
        switch (c % 5) {
        case 0:
            NumberParser::ReadDouble(stream, &error);
            break;
        case 1:
            NumberParser::ReadFloat(stream, &error);
            break;
        case 2:
            NumberParser::ReadInt(stream, &error);
            break;
        case 3:
            NumberParser::ReadUInt32(stream, &error);
            break;
        default: {
            bool isFloat;
            NumberParser::LexNumber(isFloat, stream, &error);
            break;
        }
        }
        // Nothing consumed (an error that pushed everything back): step over a byte.
        if (stream.Position() - stream.GetUngetCount() == before)
            stream.ReadChar();
    }
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    for (u32 mode : {Tokenizer::kModePlain, Tokenizer::kModeSkin, Tokenizer::kModeCondition})
        Tokens(data, size, mode);
    Lines(data, size);
    Numbers(data, size);
    return 0;
}
