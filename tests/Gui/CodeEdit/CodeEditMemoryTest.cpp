// Edits with memory short, for real: each runs in a child whose address space is capped a
// little above what it uses, with hardly any memory left or with room for one block the size
// of the long line, and must go through whole or be refused whole with the memory message,
// the text, the caret's line and the history as they were; the child never ends.
#include <stdio.h>
#include <string.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <functional>
#include <string>
#include <vector>

#include "CodeEditTestUtil.h"
#include "Core/Hash.h"
#include "FocusedCodeEdit.h"
#include "Core/Heap.h"
#if !defined(_WIN32)
#include "tests/AddressSpace.h"
#endif

namespace {

constexpr i32 kLongBytes = 16 << 20;

enum class Memory { kLittle, kOneLongBlock };

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Exit statuses of the child that no fatal path uses.
constexpr int kNoCap = 53;
constexpr int kRefused = 60;
constexpr int kTaken = 61;
constexpr int kWrong = 62;

// Hardly any memory left, or room for one block the size of the long line (20 MiB).
bool LeaveMemory(Memory memory) {
    return AddressSpace::LeaveOnly(memory == Memory::kOneLongBlock ? u64(20) << 20 : 0);
}
#endif

// Lines around a long one (line 1, in a block it fills), and an empty last line.
Array<String> FixtureLines(i32 longBytes) {
    Array<String> lines;
    lines.PushBack(String("  ab"));
    lines.PushBack(String());
    char* out = lines[1].AssignForWriting(longBytes);
    memset(out, 'a', size_t(longBytes));
    memset(out, ' ', 8);
    out[longBytes / 2] = 'b';
    lines.PushBack(String("\tcd b"));
    lines.PushBack(String("tail"));
    lines.PushBack(String());
    return lines;
}

RefPtr<CodeEdit> MakeFixture(i32 longBytes = kLongBytes) {
    RefPtr<CodeEdit> edit(new CodeEdit(nullptr));
    edit->SetLines(FixtureLines(longBytes));
    return edit;
}

void TypeKeys(CodeEdit& e, const char* text) {
    for (const char* p = text; *p; ++p)
        e.InsertChar(u32(u8(*p)));
}

// Texts made before memory runs short: a paste of 2 MiB, one of 2 MiB in two lines, a long
// one for the empty line, and a copy that another holder keeps of the long line.
String g_paste;
String g_pasteLines;
String g_longPaste;
String g_held;

void MakeTexts() {
    if (g_paste.IsEmpty()) {
        g_paste = String(std::string(size_t(2) << 20, 'p').c_str());
        g_pasteLines = String((std::string(size_t(1) << 20, 'q') + "\n" + std::string(size_t(1) << 20, 'r')).c_str());
        g_longPaste = String(std::string(size_t(kLongBytes), 'l').c_str());
    }
}

FindRequest ReplacingAll(const char* find, const char* replace) {
    FindRequest r;
    r.findText = String(find);
    r.replaceText = String(replace);
    r.replace = 1;
    r.replaceAll = 1;
    r.matchCase = 1;
    return r;
}

using EditFn = void (*)(CodeEdit&);
using Edit = std::function<void(CodeEdit&)>;

// Edits of every kind of undo step: their undo and their redo, each with memory short.
struct StepRow {
    const char* what;
    EditFn edit;
    // At each memory level, whether the undo and the redo go through.
    bool undoLittle, undoOneLong, redoLittle, redoOneLong;
};

const StepRow kStepRows[] = {
    // The longer piece keeps the line's block: the undo joins in it, the redo builds one byte.
    {"Enter in the long line", [](CodeEdit& e) { e.SetCaret(Pos(1, 1)); e.NewLine(); }, true, true, true, true},
    {"Enter over a selection across lines",
     [](CodeEdit& e) { e.SetSelection(Pos(1, 1), Pos(2, 1)); e.SetCaret(Pos(2, 1)); e.NewLine(); }, false, true, false,
     true},
    // Line 0's head joins the long line in its block, which the paste's last line then keeps:
    // only the short head is built, and the undo gives the block back the same way.
    {"a paste of lines over a selection across lines",
     [](CodeEdit& e) { e.SetSelection(Pos(0, 1), Pos(1, 3)); e.InsertText(String("p\nq")); }, true, true, true,
     true},
    {"a paste over a selection in the long line",
     [](CodeEdit& e) { e.SetSelection(Pos(1, 1), Pos(1, 5)); e.InsertText(String("z")); }, true, true, true, true},
    // The long line's block moves up to line 0 before the paste grows it; on the undo it goes
    // back to the long line, line 0 taking its old text.
    {"a paste over a selection from a line's start across lines",
     [](CodeEdit& e) { e.SetSelection(Pos(0, 0), Pos(1, 3)); e.InsertText(String("z")); }, true, true, true, true},
    // The pasted line's tail keeps the long line's block, so that the redo builds the short
    // head; the undo joins the head in that block.
    {"a paste of lines in the long line", [](CodeEdit& e) { e.SetCaret(Pos(1, 1)); e.InsertText(String("p\nq")); },
     true, true, true, true},
    // The first paste builds "q" and the line in a block of their size, which the undo leaves
    // to the line: the redo puts "q" back in front where it stands.
    {"a paste of lines at the start of the long line",
     [](CodeEdit& e) { e.SetCaret(Pos(1, 0)); e.InsertText(String("p\nq")); }, true, true, true, true},
    {"typing over characters", [](CodeEdit& e) {
         e.SetCaret(Pos(1, 1));
         e.SetOverwrite(true);
         TypeKeys(e, "xy");
     }, true, true, true, true},
    {"typing on a caret over two lines", [](CodeEdit& e) {
         TextPos caret = Pos(0, 1);
         caret.lineOffset = 1;
         e.SetCaret(caret);
         TypeKeys(e, "xy");
         e.CloseTypingGroup();
     }, true, true, true, true},
    // The redo joins line 0 in the long line's block, grown where it stands; the undo leaves
    // that block to the long line's bytes and builds line 0's.
    {"Backspace at the start of the long line", [](CodeEdit& e) { e.SetCaret(Pos(1, 0)); e.DeleteChar(-1); }, true,
     true, true, true},
    {"Delete at the end of the long line", [](CodeEdit& e) {
         e.SetCaret(Pos(1, e.CharCount(1)));
         e.DeleteChar(1);
     }, true, true, true, true},
    {"the long line's text selected and deleted",
     [](CodeEdit& e) { e.SetSelection(Pos(1, 0), Pos(1, e.CharCount(1))); e.DeleteSelection(); }, true, true, true,
     true},
    {"a deletion of the long line whole", [](CodeEdit& e) { e.SetSelection(Pos(1, 0), Pos(2, 0)); e.DeleteSelection(); },
     true, true, true, true},
    {"7/8 of the long line deleted",
     [](CodeEdit& e) { e.SetSelection(Pos(1, 1), Pos(1, 1 + kLongBytes / 8 * 7)); e.DeleteSelection(); }, false, true,
     false, true},
    {"a separator line over a selection across lines",
     [](CodeEdit& e) { e.SetSelection(Pos(1, 1), Pos(2, 1)); e.InsertSeparator('-'); }, false, true, false, true},
    {"moving the long line", [](CodeEdit& e) { e.SetCaret(Pos(1, 0)); e.MoveLines(1); }, true, true, true, true},
    {"a block indented", [](CodeEdit& e) { e.SetSelection(Pos(0, 0), Pos(2, 1)); e.IndentBlock(false); }, true, true,
     true, true},
    {"a block outdented", [](CodeEdit& e) { e.SetSelection(Pos(0, 0), Pos(2, 1)); e.IndentBlock(true); }, true, true,
     true, true},
    {"the long line duplicated", [](CodeEdit& e) { e.SetCaret(Pos(1, 2)); e.Duplicate(); }, true, true, true, true},
    {"tabs for blanks", [](CodeEdit& e) { e.Tabify(); }, true, true, true, true},
    {"a replace all", [](CodeEdit& e) { e.Find(ReplacingAll("b", "\n")); }, true, true, true, true},
    {"a sort", [](CodeEdit& e) { e.SortLines(SortMode::kDescending); }, true, true, true, true},
    {"a 16 MiB paste of lines at the end of a short line",
     [](CodeEdit& e) { e.SetCaret(Pos(0, 4)); e.InsertText(String("x\n") + g_longPaste); }, true, true, true, true},
};

// First edits, after a history made with memory to spare: each is its own step.
struct EditRow {
    const char* what;
    EditFn setup;
    EditFn edit;
    const char* action;  // the refusal's "Not enough memory to <action>"
    bool little, oneLong;
};

void Nothing(CodeEdit&) {}

// The long paste into the empty last line, then an edit in that line; both undone, the paste
// redone.
void PastedThen(CodeEdit& e, EditFn edit) {
    e.SetCaret(Pos(4, 0));
    e.InsertText(g_longPaste);
    edit(e);
    e.Undo();
    e.Undo();
    e.Redo();
}

const EditRow kEditRows[] = {
    // The new line keeps the long line's block; its one-byte head is built.
    {"Enter at character 1 of the long line", Nothing, [](CodeEdit& e) { e.SetCaret(Pos(1, 1)); e.NewLine(); },
     "add a line", true, true},
    {"typing at the end of the long line's full block", Nothing,
     [](CodeEdit& e) { e.SetCaret(Pos(1, e.CharCount(1))); TypeKeys(e, "x"); }, "type", false, true},
    {"a paste of 2 MiB into the long line", Nothing,
     [](CodeEdit& e) { e.SetCaret(Pos(1, 3)); e.InsertText(g_paste); }, "paste", false, true},
    {"a paste of 2 MiB in two lines into the long line", Nothing,
     [](CodeEdit& e) { e.SetCaret(Pos(1, 3)); e.InsertText(g_pasteLines); }, "paste", false, true},
    {"Backspace in the long line shared with a copy", [](CodeEdit& e) { g_held = e.GetLine(1); },
     [](CodeEdit& e) { e.SetCaret(Pos(1, 9)); e.DeleteChar(-1); }, "delete", false, true},
    {"7/8 of the long line deleted", Nothing,
     [](CodeEdit& e) { e.SetSelection(Pos(1, 1), Pos(1, 1 + kLongBytes / 8 * 7)); e.DeleteSelection(); }, "delete",
     false, true},
    // The long line's own block grows where it stands: no block of its size is needed.
    {"a block indented over the long line", Nothing,
     [](CodeEdit& e) { e.SetSelection(Pos(0, 0), Pos(2, 1)); e.IndentBlock(false); }, "indent", true, true},
    // Each half of the long line is built while the next is open: more than one long block.
    {"a replace all splitting the long line", Nothing, [](CodeEdit& e) { e.Find(ReplacingAll("b", "\n")); },
     "replace all", false, false},
    // In place of the character it replaces, in the full block.
    {"typing over a selection of one character in the long line", Nothing,
     [](CodeEdit& e) { e.SetSelection(Pos(1, 1), Pos(1, 2)); TypeKeys(e, "x"); }, "type", true, true},
    // A line that a long paste filled shares the paste's text: typing, a paste, Backspace
    // or a deletion in it copies the line first. Made, undone and the paste redone with
    // memory to spare; then the step redone.
    {"a long paste into the empty line, typing in it, both undone, the paste redone: the typing redone",
     [](CodeEdit& e) { PastedThen(e, [](CodeEdit& x) { TypeKeys(x, "x"); }); }, [](CodeEdit& e) { e.Redo(); },
     "redo", false, true},
    {"the same with a paste in it",
     [](CodeEdit& e) { PastedThen(e, [](CodeEdit& x) { x.SetCaret(Pos(4, 3)); x.InsertText(String("pq")); }); },
     [](CodeEdit& e) { e.Redo(); }, "redo", false, true},
    {"the same with Backspace in it",
     [](CodeEdit& e) { PastedThen(e, [](CodeEdit& x) { x.SetCaret(Pos(4, 3)); x.DeleteChar(-1); }); },
     [](CodeEdit& e) { e.Redo(); }, "redo", false, true},
    {"the same with a deletion in it",
     [](CodeEdit& e) {
         PastedThen(e, [](CodeEdit& x) { x.SetSelection(Pos(4, 3), Pos(4, 9)); x.DeleteSelection(); });
     },
     [](CodeEdit& e) { e.Redo(); }, "redo", false, true},
};

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The lines' lengths and bytes, read in place (nothing allocated).
u64 Fingerprint(const CodeEdit& edit) {
    u64 h = 1469598103934665603ull;
    auto mix = [&h](u64 v) { h = (h ^ v) * 1099511628211ull; };
    mix(u64(edit.GetLineCount()));
    for (i32 i = 0; i < edit.GetLineCount(); ++i) {
        const String& line = edit.GetLine(i);
        mix(u64(line.Length()));
        mix(Hash::Data(line.CStr(), u64(line.Length())));
    }
    return h;
}

u64 FingerprintAfter(const Edit& setup, const Edit& step);

// Ends the child with kTaken or kRefused when the step, with memory short, left the text as
// it leaves it with memory to spare (saying nothing) or as it was (with the memory message
// and the history as it was); kWrong otherwise.
[[noreturn]] void StepWithMemoryShort(const Edit& setup, const Edit& step, const char* action, Memory memory) {
    const u64 after = FingerprintAfter(setup, step);
    RefPtr<CodeEdit> edit = MakeFixture();
    MakeTexts();
    std::vector<std::string> messages;
    messages.reserve(4);
    edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    setup(*edit);
    if (!messages.empty())
        _exit(kWrong);
    const u64 before = Fingerprint(*edit);
    const bool canUndo = edit->GetUndoStack()->CanUndo();
    const bool canRedo = edit->GetUndoStack()->CanRedo();
    const bool modified = edit->IsModified();
    char told[96];
    snprintf(told, sizeof told, "Not enough memory to %s", action);
    if (!LeaveMemory(memory))
        _exit(kNoCap);
    step(*edit);
    const u64 now = Fingerprint(*edit);
    if (now == after && now != before && messages.empty())
        _exit(kTaken);
    const bool history = edit->GetUndoStack()->CanUndo() == canUndo && edit->GetUndoStack()->CanRedo() == canRedo &&
                         edit->IsModified() == modified;
    if (now == before && history && messages.size() == 1 && messages[0] == told)
        _exit(kRefused);
    fprintf(stderr, "text %s, history %s, %d messages: %s\n",
            now == before ? "as before" : (now == after ? "as after" : "neither"), history ? "kept" : "changed",
            i32(messages.size()), messages.empty() ? "" : messages[0].c_str());
    _exit(kWrong);
}

// What the step leaves with memory to spare.
u64 FingerprintAfter(const Edit& setup, const Edit& step) {
    RefPtr<CodeEdit> edit = MakeFixture();
    MakeTexts();
    setup(*edit);
    step(*edit);
    const u64 h = Fingerprint(*edit);
    g_held = String();
    return h;
}
#endif

// The steps the editor makes build every line block in the rooms their plan made: the first
// run of each kind of edit, its undo and its redo.
TEST(CodeEditMemory, TheEditorsStepsBuildNoBlockOutsideTheirRooms) {
    MakeTexts();
    auto check = [](const char* what, EditFn setup, EditFn edit) {
        SCOPED_TRACE(what);
        RefPtr<CodeEdit> e = MakeFixture(1 << 16);
        setup(*e);
        edit(*e);
        EXPECT_EQ(e->GetDocument().GetUnplannedBlocks(), 0);
        EXPECT_EQ(e->GetDocument().GetUnplannedAllocations(), 0);
        while (e->Undo()) {
            EXPECT_EQ(e->GetDocument().GetUnplannedBlocks(), 0);
            EXPECT_EQ(e->GetDocument().GetUnplannedAllocations(), 0);
        }
        while (e->Redo()) {
            EXPECT_EQ(e->GetDocument().GetUnplannedBlocks(), 0);
            EXPECT_EQ(e->GetDocument().GetUnplannedAllocations(), 0);
        }
    };
    for (const StepRow& row : kStepRows)
        check(row.what, Nothing, row.edit);
    for (const EditRow& row : kEditRows)
        check(row.what, row.setup, row.edit);
    g_held = String();
}

// An undo or redo, and a first edit, whose blocks cannot be had are refused before they change
// anything, with the memory message, the text and the history as they were, instead of
// ending the editor (and losing the text) half way through; with one block the size of the
// long line free, each that needs one such block goes through.
TEST(CodeEditDeathTest, EveryStepWithMemoryShortGoesThroughWholeOrIsRefusedWhole) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds reserve far more than it allows";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const StepRow& row : kStepRows) {
        for (bool redo : {false, true}) {
            // The row's edit made, and for a redo undone, with memory to spare.
            const EditFn made = row.edit;
            const Edit setup = [made, redo](CodeEdit& e) {
                made(e);
                if (redo)
                    e.Undo();
            };
            const Edit step = [redo](CodeEdit& e) { redo ? e.Redo() : e.Undo(); };
            for (Memory memory : {Memory::kLittle, Memory::kOneLongBlock}) {
                SCOPED_TRACE(testing::Message() << row.what << (redo ? ", redo" : ", undo")
                                                << (memory == Memory::kLittle ? ", little memory" : ", one long block"));
                const bool taken = memory == Memory::kLittle ? (redo ? row.redoLittle : row.undoLittle)
                                                             : (redo ? row.redoOneLong : row.undoOneLong);
                EXPECT_EXIT(StepWithMemoryShort(setup, step, redo ? "redo" : "undo", memory),
                            testing::ExitedWithCode(taken ? kTaken : kRefused), "");
            }
        }
    }
    for (const EditRow& row : kEditRows) {
        for (Memory memory : {Memory::kLittle, Memory::kOneLongBlock}) {
            SCOPED_TRACE(testing::Message() << row.what
                                            << (memory == Memory::kLittle ? ", little memory" : ", one long block"));
            const bool taken = memory == Memory::kLittle ? row.little : row.oneLong;
            EXPECT_EXIT(StepWithMemoryShort(row.setup, row.edit, row.action, memory),
                        testing::ExitedWithCode(taken ? kTaken : kRefused), "");
        }
    }
#endif
}

// ---- Copy, cut and duplicate with memory short ----

// The selection's text is built in one block of its size on its way to the clipboard.
struct ClipboardRow {
    const char* what;
    i32 key;  // pressed with Ctrl, the whole text selected
    Memory memory;
    const char* action;  // the refusal's "Not enough memory to <action>"; null: the copy is taken
};

const ClipboardRow kClipboardRows[] = {
    {"a copy with hardly any memory", Input::kKeyC, Memory::kLittle, "copy"},
    {"a cut with hardly any memory", Input::kKeyX, Memory::kLittle, "cut"},
    {"a duplicate with hardly any memory", Input::kKeyD, Memory::kLittle, "duplicate"},
    {"a copy with room for one block of the text", Input::kKeyC, Memory::kOneLongBlock, nullptr},
};

class CodeEditClipboardDeathTest : public FocusedCodeEditTest {
protected:
    void Ctrl(i32 key) {
        Key(Input::kKeyControl, true);
        Key(key, true);
        Key(key, false);
        Key(Input::kKeyControl, false);
    }
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Ends the child with kRefused when the key, the whole text selected and memory short,
    // was refused with the row's message, the text, selection, caret, history and clipboard as
    // they were; kTaken when the clipboard got the whole text and nothing else changed;
    // kWrong otherwise.
    [[noreturn]] void PressWithMemoryShort(const ClipboardRow& row) {
        edit->SetLines(FixtureLines(kLongBytes));
        std::vector<std::string> messages;
        messages.reserve(4);
        edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
        i32 changes = 0;
        edit->OnTextChanged = [&changes](Widget*) { ++changes; };
        Ctrl(Input::kKeyA);
        const String before("held before");
        app.SetClipboardText(before);
        String whole;
        if (!edit->GetSelectedText(&whole) || whole.Length() != edit->GetTextBytes())
            _exit(kWrong);
        const u64 wholeHash = Hash::Data(whole.CStr(), u64(whole.Length()));
        const i32 wholeBytes = whole.Length();
        whole = String();
        const u64 text = Fingerprint(*edit);
        const TextPos start = edit->GetSelStart(), end = edit->GetSelEnd(), caret = edit->GetCaret();
        const bool canUndo = edit->GetUndoStack()->CanUndo();
        char told[96];
        snprintf(told, sizeof told, "Not enough memory to %s", row.action ? row.action : "");
        if (!LeaveMemory(row.memory))
            _exit(kNoCap);
        Ctrl(row.key);
        const String clip = app.GetClipboardText();
        auto same = [](const TextPos& a, const TextPos& b) { return a.line == b.line && a.ch == b.ch; };
        const bool kept = Fingerprint(*edit) == text && same(edit->GetSelStart(), start) &&
                          same(edit->GetSelEnd(), end) && same(edit->GetCaret(), caret) &&
                          edit->GetUndoStack()->CanUndo() == canUndo && changes == 0;
        if (kept && !row.action && messages.empty() && clip.Length() == wholeBytes &&
            Hash::Data(clip.CStr(), u64(clip.Length())) == wholeHash)
            _exit(kTaken);
        if (kept && row.action && messages.size() == 1 && messages[0] == told && clip.CStr() == before.CStr())
            _exit(kRefused);
        fprintf(stderr, "text and view %s, clipboard of %d bytes, %d messages: %s\n", kept ? "kept" : "changed",
                clip.Length(), i32(messages.size()), messages.empty() ? "" : messages[0].c_str());
        _exit(kWrong);
    }
#endif
};

// A copy, a cut or a duplicate of a text whose copy cannot be had is refused with the memory
// message, the text, the selection, the history and the clipboard as they were (a cut deletes
// nothing), instead of ending the editor; with room for one block of the text a copy goes
// through whole.
TEST_F(CodeEditClipboardDeathTest, ACopyWithoutRoomForTheTextIsRefusedWhole) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds reserve far more than it allows";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const ClipboardRow& row : kClipboardRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EXIT(PressWithMemoryShort(row), testing::ExitedWithCode(row.action ? kRefused : kTaken), "");
    }
#endif
}

}  // namespace
