// Text decoding on arbitrary bytes: the UTF-8 and code-page conversions, the character
// walk of a String, and String's stream readers (length-prefixed and quoted). Every sizing
// pass must agree with what the writing pass then produces, and nothing may read or write
// outside its buffers.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "Core/Array.h"
#include "Core/Core.h"
#include "Core/String.h"
#include "Core/Utf8.h"
#include "IO/MemoryStream.h"
#include "IO/StringStream.h"
#include "fuzz/FuzzCheck.h"

namespace {

void Conversions(const char* src, i64 n) {
    for (u32 page = 1; page <= 5; ++page) {
        i64 units = TextConvert::ToUtf32(src, n, nullptr, 0, page);
        Check(units >= 0 && units <= n);
        Array<u32> wide;
        wide.Resize(i32(units) + 1);
        Check(TextConvert::ToUtf32(src, n, wide.Data(), units, page) == units);

        // Back to UTF-8: the sizing pass and the writing pass agree.
        i64 bytes = TextConvert::FromUtf32(wide.Data(), units, nullptr, 0, 1);
        Array<char> utf8;
        utf8.Resize(i32(bytes) + 1);
        Check(TextConvert::FromUtf32(wide.Data(), units, utf8.Data(), bytes, 1) == bytes);

        if (page >= 2) {
            i64 need = TextConvert::CodePageToUtf8(src, n, nullptr, 0, page);
            Array<char> out;
            out.Resize(i32(need) + 1);
            Check(TextConvert::CodePageToUtf8(src, n, out.Data(), need, page) == need);
            // A single-byte text survives the trip through UTF-8 unless a byte has no
            // character.
            Array<char> back;
            back.Resize(i32(n) + 1);
            i64 written = TextConvert::Utf8ToCodePage(out.Data(), need, back.Data(), n, page);
            Check(written == n);
        }
        i64 bound = TextConvert::Utf8ToCodePage(src, n, nullptr, 0, page == 1 ? 2 : page);
        Check(bound == n);
    }
}

void Characters(const char* src, i32 n) {
    String s = String::FromChars(src, n);
    i32 count = 0;
    i32 bytes = 0;
    for (Utf8Iterator it = s.CharsBegin(); !it.IsEnd(); it.Next()) {
        Check(it.ByteLength() >= 1 && it.ByteOffset() == bytes);
        bytes += it.ByteLength();
        ++count;
    }
    Check(bytes == s.Length());
    Check(count == s.CharCount());
    String r = s;
    r.Reverse();
    String rr = r;
    rr.Reverse();
    Check(r.CharCount() == count && rr.CharCount() == count);
    String e = s.Escape();
    Check(e.Length() >= s.Length());
}

void Readers(const u8* data, i32 n) {
    MemoryStream plain(data, n);
    String s;
    if (StringStream::Read(s, plain))
        Check(s.Length() <= n);
    MemoryStream quoted(data, n);
    String q;
    if (StringStream::ReadQuoted(q, quoted))
        Check(q.Length() <= n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    Conversions(text, i64(size));
    // String stops at the first NUL of a C string, but not of a counted range.
    Characters(text, i32(size));
    Readers(data, i32(size));
    return 0;
}
