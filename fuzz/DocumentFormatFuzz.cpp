// The encrypted document reader on arbitrary files, under the password "fuzz". Reading must
// end in success or failure without touching memory it does not own; a failure leaves the
// caller's text as it was, a success stays within the text limit, and a source that can
// only be read forward in small pieces gives the same verdict and text. Read into a
// document's lines, the verdict is the same, the lines are those of the text, and a
// failure leaves the document as it was.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Core/Core.h"
#include "Core/String.h"
#include "IO/MemoryStream.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Text/TextDocument.h"
#include "fuzz/FuzzCheck.h"

namespace {

constexpr i64 kTextLimit = 1 << 20;

class ForwardStream : public Stream {
public:
    ForwardStream(const u8* data, u32 size) : m_data(data), m_size(size) {}
    bool Read(void* buffer, u32 count, u32* done) override {
        u32 n = m_size - m_pos;
        if (n > count)
            n = count;
        if (n > 13)
            n = 13;
        if (n > 0)
            memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        *done = n;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kReadable; }

private:
    const u8* m_data;
    u32 m_size;
    u32 m_pos = 0;
};

ProtectedString* s_password;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    s_password = new ProtectedString;
    s_password->Store(String("fuzz"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    MemoryStream in(data, i32(size));
    String text("unchanged");
    bool ok = DocumentFormat::Read(in, *s_password, text, kTextLimit);
    if (!ok)
        Check(text == "unchanged");
    else
        Check(text.Length() <= kTextLimit);

    ForwardStream forward(data, u32(size));
    String again("unchanged");
    bool okAgain = DocumentFormat::Read(forward, *s_password, again, kTextLimit);
    Check(okAgain == ok);
    Check(again == text);

    MemoryStream inLines(data, i32(size));
    TextDocument document;
    document.SetText(String("unchanged\rlines"));
    bool okLines = DocumentFormat::Read(inLines, *s_password, document, kTextLimit);
    Check(okLines == ok);
    if (!okLines) {
        Check(document.GetText() == "unchanged\rlines");
    } else {
        TextDocument expected;
        expected.SetText(text);
        Check(document.GetLineCount() == expected.GetLineCount());
        Check(document.GetLineEndMode() == expected.GetLineEndMode());
        Check(document.GetText() == expected.GetText());
    }
    return 0;
}
