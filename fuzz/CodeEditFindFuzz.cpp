// The code editor's search and line operations on arbitrary bytes: a flag byte, a
// pattern and a replacement (each ended by a 0 byte), then a document. Count, replace all
// and filter run on the document; replace all of a plain case-sensitive text equals a
// simple replacement done line by line; every operation leaves lines without line-end
// bytes, one undo restores the text exactly and redo returns to the changed text.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "Core/Core.h"
#include "Core/RefCounted.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/FindReplacePanel.h"
#include "fuzz/FuzzCheck.h"

namespace {

// The document as one string with LF between lines, whatever line ends it was set with, so that
// two states can be compared directly. Also checks that no line holds a line-end byte. Works by
// length, so a 0 byte in a line would not cut it short.
std::string Lines(CodeEdit& e) {
    std::string out;
    for (i32 i = 0; i < e.GetLineCount(); ++i) {
        const String& line = e.GetLine(i);
        Check(memchr(line.CStr(), '\n', size_t(line.Length())) == nullptr);
        Check(memchr(line.CStr(), '\r', size_t(line.Length())) == nullptr);
        if (i)
            out += '\n';
        out.append(line.CStr(), size_t(line.Length()));
    }
    return out;
}

// One undo step takes the text back to before, redo to after.
void CheckUndoRedo(CodeEdit& e, const std::string& before) {
    std::string after = Lines(e);
    // An operation that changed nothing need not have left an undo step, so Undo is not asked to
    // succeed.
    if (after == before)
        return;
    Check(e.Undo());
    Check(Lines(e) == before);
    Check(e.Redo());
    Check(Lines(e) == after);
    // Leaves the document as it was before the operation; the caller goes on from that state.
    Check(e.Undo());
}

// The model that the editor's replace all is compared with. The find text must not be empty: it
// would match at every position, and with an empty replacement the inner loop would never end.
std::string ReplaceLines(const std::string& text, const std::string& find, const std::string& with) {
    std::string out;
    size_t pos = 0;
    // Equality is let through so that an empty last line is handled: for "a\n" the second round
    // starts at 2, the size, and adds nothing after the LF.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t at = 0;
        while ((at = line.find(find, at)) != std::string::npos) {
            line.replace(at, find.size(), with);
            // Goes on behind the inserted text, which is not searched again: "aaa" with "aa"
            // replaced by "a" gives "aa", not "a".
            at += with.size();
        }
        out += line;
        if (end < text.size())
            out += '\n';
        pos = end + 1;
    }
    return out;
}

// Shortest-form UTF-8 without surrogates: byte matches then fall on character bounds.
bool IsUtf8(const char* text, size_t n) {
    const u8* p = reinterpret_cast<const u8*>(text);
    for (size_t i = 0; i < n;) {
        u8 b = p[i];
        // The lead byte gives the length. 0xC0 and 0xC1 could only start overlong forms, and 0xF5
        // upwards would pass U+10FFFF, so they count as invalid, as do stray continuation bytes.
        size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3 : (b >= 0xF0 && b < 0xF5) ? 4 : 0;
        if (len == 0 || i + len > n)
            return false;
        u32 cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 2 to 130 to 8364, which is
            // U+20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms, surrogates and values above U+10FFFF. Two-byte forms need no
        // test, since a lead of 0xC2 or more already gives at least 0x80.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// Takes the bytes up to the next 0 byte and moves p behind it. Without a 0 byte the part is all
// that remains, and later parts come out empty. The result points into the input and may lack a
// terminator, so use it with its length.
const char* Part(const uint8_t*& p, const uint8_t* end, size_t* length) {
    const char* start = reinterpret_cast<const char*>(p);
    const void* zero = memchr(p, 0, size_t(end - p));
    const uint8_t* stop = zero ? static_cast<const uint8_t*>(zero) : end;
    *length = size_t(stop - p);
    p = stop < end ? stop + 1 : end;
    return start;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    // Bits 0 to 3 set match case, whole word, regex and inverted filter; bit 6 unescapes the
    // replacement; the upper four bits also pick the sort order. So 0x45 means match case, regex,
    // unescaping and order 4.
    u8 flags = data[0];
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    size_t findLength = 0;
    size_t replaceLength = 0;
    size_t textLength = 0;
    const char* find = Part(p, end, &findLength);
    const char* replace = Part(p, end, &replaceLength);
    const char* text = Part(p, end, &textLength);

    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetText(text, i32(textLength));
    // The reference is what the editor holds after SetText, not the raw input, whose line ends may
    // differ.
    std::string original = Lines(*edit);

    FindRequest r;
    r.findText = String::FromChars(find, i32(findLength));
    r.replaceText = String::FromChars(replace, i32(replaceLength));
    if (flags & 0x40)
        r.replaceText = FindReplacePanel::Unescape(r.replaceText);
    r.matchCase = flags & 1;
    r.wholeWord = (flags >> 1) & 1;
    r.regex = (flags >> 2) & 1;
    r.invertFilter = (flags >> 3) & 1;
    r.replace = 1;

    // Counting and filtering must leave the text alone, even though the request they copy has
    // replace set.
    FindRequest count = r;
    count.count = 1;
    edit->Find(count);
    Check(Lines(*edit) == original);
    FindRequest filter = r;
    filter.filter = 1;
    edit->Find(filter);
    Check(Lines(*edit) == original);

    // Stepping through the matches ends: every step moves on.
    edit->ClearSelection();
    edit->SetCaret(TextPos());
    FindRequest step = r;
    step.replace = 0;
    edit->Find(step);
    // The cap turns a search that never finishes into a failed check below instead of a hang.
    for (i32 i = 0; i < 10000 && edit->HasSelection(); ++i)
        edit->FindNext(false, false);
    Check(!edit->HasSelection());

    FindRequest all = r;
    all.replaceAll = 1;
    edit->Find(all);
    std::string replaced = Lines(*edit);
    // The model holds only for a plain, case-sensitive search that gave no error. Valid UTF-8
    // keeps byte matches on character bounds, and line ends are excluded because the model
    // searches within single lines and a replacement holding one would split them.
    if (!r.regex && r.matchCase && !r.wholeWord && findLength > 0 && edit->GetFindError().IsEmpty() &&
        IsUtf8(find, findLength) && IsUtf8(text, textLength) &&
        memchr(find, '\n', findLength) == nullptr && memchr(find, '\r', findLength) == nullptr &&
        memchr(r.replaceText.CStr(), '\n', size_t(r.replaceText.Length())) == nullptr &&
        memchr(r.replaceText.CStr(), '\r', size_t(r.replaceText.Length())) == nullptr)
        Check(replaced == ReplaceLines(original, std::string(find, findLength),
                                       std::string(r.replaceText.CStr(), size_t(r.replaceText.Length()))));
    CheckUndoRedo(*edit, original);
    Check(Lines(*edit) == original);

    // The line operations over the whole text.
    TextPos last;
    // Computed once for all five operations, as each is undone before the next starts.
    last.line = edit->GetLineCount() - 1;
    last.ch = edit->CharCount(last.line);
    for (i32 op = 0; op < 5; ++op) {
        // Set anew each round, since the operation and its undo may have moved the selection.
        edit->SetSelection(TextPos(), last);
        switch (op) {
        case 0: edit->RemoveBlankLines(); break;
        case 1: edit->Tabify(); break;
        case 2: edit->TrimTrailingBlanks(); break;
        case 3: edit->TightenBrackets(); break;
        default: edit->SortLines(u32(flags >> 4) % 6); break;
        }
        CheckUndoRedo(*edit, original);
        Check(Lines(*edit) == original);
    }
    return 0;
}
