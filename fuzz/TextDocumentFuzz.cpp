// The text model on its own, without a view, on arbitrary bytes: a document (up to the
// first 0 byte) and then a script of edits, one op byte and one argument byte each. The
// text reads back with its line ends normalised, the byte count matches the joined text,
// undoing every step restores it exactly, redoing every step returns to the edited text,
// and the modified flag follows the undo position. The bytes also decode as a file, and a
// file with a byte-order mark reads back from what the document writes.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Core/Core.h"
#include "Text/TextCommands.h"
#include "Text/TextDocument.h"
#include "Text/TextEncoding.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    {
        TextDocument bytes;
        Check(bytes.FromBytes(data, i32(size)));
        Check(bytes.GetLineCount() >= 1);
        // Written back in its encoding, the text reads back the same when the encoding
        // carries a mark (without one, reading guesses again).
        Array<u8> encoded = bytes.ToBytes();
        u32 encoding = bytes.GetEncoding();
        if (encoding == TextEncoding::kUtf8Bom || encoding == TextEncoding::kUtf16LeBom ||
            encoding == TextEncoding::kUtf16BeBom) {
            TextDocument again;
            Check(again.FromBytes(encoded.Data(), encoded.Count()));
            Check(again.GetEncoding() == encoding);
            Check(again.GetText().Equals(bytes.GetText()));
        }
    }
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = memchr(data, 0, size);
    size_t textSize = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
    TextDocument doc;
    doc.SetText(text, i32(textSize));
    Check(doc.GetLineCount() >= 1);
    Check(!doc.IsModified());
    String original = doc.GetText();
    Check(doc.GetTextBytes() == original.Length());
    TextDocument again;
    again.SetText(original);
    Check(again.GetText().Equals(original));
    Check(again.GetLineCount() == doc.GetLineCount());

    static const char* const kInsert[] = {"x", "\t", "\xc3\xa9", "a\nb", "\r\n", "\xff", "{}"};
    for (size_t i = textSize + 1; i + 1 < size; i += 2) {
        u8 op = data[i];
        u8 arg = data[i + 1];
        TextPos at;
        at.line = arg % doc.GetLineCount();
        at.ch = (arg * 7) % (doc.CharCount(at.line) + 1);
        if (op % 9 != 0)
            doc.CloseTypingGroup();
        switch (op % 9) {
        case 0:
            doc.Execute(new InsertCharCommand(at, u32(arg) < 32 ? 'q' : u32(arg)));
            Check(doc.RunTypingStep(nullptr, false));
            break;
        case 1:
            doc.BeginEdit();
            doc.Execute(new DeleteCharCommand(at, arg & 1));
            doc.EndEdit();
            break;
        case 2:
            doc.SplitLine(at);
            break;
        case 3:
            doc.Insert(at, String(kInsert[arg % 7]));
            break;
        case 4:
            doc.MoveLines(at.line, 1 + arg % 3, arg & 1 ? 1 : -1);
            break;
        case 5: {
            TextPos to;
            to.line = (arg / 3) % doc.GetLineCount();
            to.ch = arg % (doc.CharCount(to.line) + 1);
            doc.Delete(at, to);
            break;
        }
        case 6:
            doc.SortLines(arg % doc.GetLineCount(), doc.GetLineCount() - 1, arg % 6, arg);
            break;
        case 7:
            doc.Undo();
            break;
        default:
            doc.Redo();
            break;
        }
        Check(doc.GetTextBytes() == doc.GetText().Length());
    }
    doc.CloseTypingGroup();
    String edited = doc.GetText();
    i32 steps = 0;
    while (doc.Undo())
        ++steps;
    Check(doc.GetText().Equals(original));
    Check(!doc.IsModified());
    for (i32 i = 0; i < steps; ++i)
        Check(doc.Redo());
    Check(doc.GetText().Equals(edited));
    return 0;
}
