// File bytes decoded to text and encoded back in the encoding found: UTF-8 comes back
// byte for byte and 16-bit text unit for unit (less a last odd byte), and the line writer
// gives the same bytes as the whole-text encoder.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Core/Array.h"
#include "Core/Core.h"
#include "Core/String.h"
#include "Text/TextEncoding.h"
#include "IO/MemoryStream.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    i32 n = i32(size);
    String text;
    bool tooLong = true;
    u32 encoding = TextEncoding::Decode(data, n, text, &tooLong);
    Check(!tooLong && encoding < TextEncoding::kEncodingCount);

    Array<u8> back;
    TextEncoding::EncodeText(text, encoding, back);
    i32 mark = 0;
    Check(TextEncoding::Detect(data, n, &mark) == encoding);
    i32 expected = TextEncoding::IsUtf16(encoding) ? mark + ((n - mark) & ~1) : n;
    Check(back.Count() == expected);
    Check(expected == 0 || memcmp(back.Data(), data, size_t(expected)) == 0);

    // The same text as LF lines through the stream writer.
    Array<String> lines;
    const char* p = text.CStr();
    const char* end = p + text.Length();
    for (;;) {
        const char* lf = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        lines.PushBack(String::FromRange(p, lf ? lf : end));
        if (!lf)
            break;
        p = lf + 1;
    }
    MemoryStream written;
    Check(TextEncoding::WriteLines(written, lines, encoding, TextEncoding::kLineEndLf));
    Check(written.GetSize() == back.Count());
    Check(back.Count() == 0 || memcmp(written.GetData(), back.Data(), size_t(back.Count())) == 0);
    return 0;
}
