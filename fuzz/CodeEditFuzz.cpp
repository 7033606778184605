// The code editor's text model on arbitrary bytes: a document (up to the first 0 byte)
// and then a script of edits, one op byte and one argument byte each. The text reads back
// with its line ends normalised; undoing every step restores it exactly, redoing every
// step returns to the edited text, and the modified flag follows the undo position.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Core/Core.h"
#include "Core/RefCounted.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = memchr(data, 0, size);
    size_t textSize = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(text, i32(textSize));
    Check(edit->GetLineCount() >= 1);
    Check(!edit->IsModified());
    String original = edit->GetText();
    // Written text reads back to the same lines.
    RefPtr<CodeEdit> again(new CodeEdit(nullptr));
    again->SetText(original);
    Check(again->GetText().Equals(original));
    Check(again->GetLineCount() == edit->GetLineCount());

    static const char* const kInsert[] = {"x", "\t", "\xc3\xa9", "a\nb", "\r\n", "\xff", "{}"};
    for (size_t i = textSize + 1; i + 1 < size; i += 2) {
        u8 op = data[i];
        u8 arg = data[i + 1];
        TextPos at;
        at.line = arg % edit->GetLineCount();
        at.ch = (arg * 7) % (edit->CharCount(at.line) + 1);
        edit->ClearSelection();
        edit->SetCaret(at);
        switch (op % 10) {
        case 0:
            edit->InsertChar(u32(arg) < 32 ? 'q' : u32(arg));
            break;
        case 1:
            edit->DeleteChar(-1);
            break;
        case 2:
            edit->DeleteChar(1);
            break;
        case 3:
            edit->NewLine();
            break;
        case 4:
            edit->InsertText(String(kInsert[arg % 7]));
            break;
        case 5:
            edit->MoveLines(arg & 1 ? 1 : -1);
            break;
        case 6: {
            TextPos to;
            to.line = (arg / 3) % edit->GetLineCount();
            to.ch = arg % (edit->CharCount(to.line) + 1);
            edit->SetSelection(at, to);
            edit->DeleteSelection();
            break;
        }
        case 7:
            edit->SortLines(1 + arg % 5);
            break;
        case 8:
            edit->Undo();
            break;
        default:
            edit->Redo();
            break;
        }
    }
    edit->CloseTypingGroup();
    String edited = edit->GetText();
    i32 steps = 0;
    while (edit->Undo())
        ++steps;
    Check(edit->GetText().Equals(original));
    Check(!edit->IsModified());
    for (i32 i = 0; i < steps; ++i)
        Check(edit->Redo());
    Check(edit->GetText().Equals(edited));
    return 0;
}
