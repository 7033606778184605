#include "Gui/Edit.h"

#include <string.h>

#include <string>

#include "Core/Heap.h"
#include "Core/Utf8.h"
#include "tests/Gui/WidgetInput.h"
#include "tests/HeapScan.h"

namespace {

// ---- Word boundaries ----

TEST(EditWordBoundary, StepsOverRunsAndBlanks) {
    struct Case {
        const char* text;
        i32 position;
        i32 direction;
        i32 expected;
    } cases[] = {
        {"foo bar", 7, -1, 4},
        {"foo bar", 4, -1, 0},
        {"foo bar", 0, 1, 4},
        {"foo bar", 4, 1, 7},
        {"foo bar", 2, -1, 0},   // inside a word: its start
        {"foo bar", 3, 1, 4},    // on a blank: past the blanks
        {"a  b", 4, -1, 3},
        {"a  b", 3, -1, 0},      // blanks before the position are skipped first
        {"x = y+z", 0, 1, 2},    // the blank after the word, then '='
        {"x = y+z", 2, 1, 4},    // '=' is a run of its own
        {"x = y+z", 4, 1, 5},
        {"x = y+z", 7, -1, 6},
        {"x = y+z", 6, -1, 5},
        {"caf\xC3\xA9 au", 6, -1, 5},  // code points from 128 are word characters
        {"caf\xC3\xA9 au", 0, 1, 5},
        {"\xE2\x82\xAC\xE2\x82\xAC x", 0, 1, 3},
        {"", 0, 1, 0},
        {"", 0, -1, 0},
        {"abc", 3, 1, 3},
        {"abc", 0, -1, 0},
        {"abc", 99, -1, 0},  // positions outside the text are clamped
        {"abc", -5, 1, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Edit::FindWordBoundary(String(c.text), c.position, c.direction), c.expected)
            << '"' << c.text << "\" from " << c.position << " direction " << c.direction;
    }
}

// ---- Key sequences ----

class EditTest : public WidgetInputTest {
protected:
    void SetUp() override {
        WidgetInputTest::SetUp();
        edit = Place(new Edit(nullptr), 10, 10, 200, 24);
        edit->onChange = [this](Widget*) { events += "change "; };
        edit->onCommit = [this](Widget*) { events += "commit "; };
        edit->onEscape = [this](Widget*) { events += "escape "; };
        edit->onTab = [this](Widget*) { events += "tab "; };
    }

    // Plain characters are typed; <...> names a key, with modifiers before a '-'
    // (C Control, S Shift): <BS> <Enter> <Esc> <Tab> are characters, <Left> <Right> <Home>
    // <End> <Del> <Ins> and <C-Z> style letters are key presses.
    void Run(const char* script) {
        const char* p = script;
        while (*p) {
            if (*p != '<') {
                u32 cp = 0;
                i32 n = DecodeOne(p, &cp);
                Char(cp);
                p += n;
                continue;
            }
            const char* end = strchr(p, '>');
            ASSERT_NE(end, nullptr) << script;
            std::string token(p + 1, end);
            p = end + 1;
            std::string mods;
            size_t dash = token.find('-');
            if (dash != std::string::npos && dash > 0) {
                mods = token.substr(0, dash);
                token = token.substr(dash + 1);
            }
            if (token == "BS" || token == "Enter" || token == "Esc" || token == "Tab") {
                Char(token == "BS" ? 8 : token == "Enter" ? 13 : token == "Esc" ? 27 : 9);
                continue;
            }
            i32 code = token == "Left"    ? Input::kKeyLeft
                       : token == "Right" ? Input::kKeyRight
                       : token == "Home"  ? Input::kKeyHome
                       : token == "End"   ? Input::kKeyEnd
                       : token == "Del"   ? Input::kKeyDelete
                       : token == "Ins"   ? Input::kKeyInsert
                                          : i32(token[0]);
            bool control = mods.find('C') != std::string::npos;
            bool shift = mods.find('S') != std::string::npos;
            if (control)
                Key(Input::kKeyControl, true);
            if (shift)
                Key(Input::kKeyShift, true);
            Key(code, true);
            Key(code, false);
            if (shift)
                Key(Input::kKeyShift, false);
            if (control)
                Key(Input::kKeyControl, false);
        }
    }
    static i32 DecodeOne(const char* p, u32* cp) {
        Utf8Iterator it = Utf8Iterator::FromView(StringView(p));
        *cp = u32(it.CodePoint());
        return it.ByteLength();
    }

    Edit* edit = nullptr;
    std::string events;
};

struct SequenceCase {
    const char* what;
    const char* initial;  // set while focused: everything selected, caret at the end
    const char* script;
    const char* text;
    i32 caret;
    i32 selStart;
    i32 selEnd;
};

const SequenceCase kSequences[] = {
    {"typing", "", "abc", "abc", 3, 0, 0},
    {"typing replaces the selection", "hello", "x", "x", 1, 0, 0},
    {"a word run is one undo step", "", "ab cd<C-Z>", "ab ", 3, 0, 0},
    {"a blank run is one undo step", "", "ab cd<C-Z><C-Z>", "ab", 2, 0, 0},
    {"three steps for 'ab cd'", "", "ab cd<C-Z><C-Z><C-Z>", "", 0, 0, 0},
    {"redo", "", "ab cd<C-Z><C-Z><C-Y>", "ab ", 3, 0, 0},
    {"a caret move ends the step", "", "ab<Left>x<C-Z>", "ab", 1, 0, 0},
    {"backspace at the start records nothing", "", "ab<Home><BS><C-Z>", "", 0, 0, 0},
    {"delete at the end records nothing", "", "ab<Del><C-Z>", "", 0, 0, 0},
    {"backspace", "abc", "<End><Left><BS>", "ac", 1, 0, 0},
    {"delete", "abc", "<Home><Del>", "bc", 0, 0, 0},
    {"backspace is its own step", "", "abc<BS>d<C-Z>", "ab", 2, 0, 0},
    {"word left", "foo bar", "<End><C-Left>", "foo bar", 4, 0, 0},
    {"word left twice", "foo bar", "<End><C-Left><C-Left>", "foo bar", 0, 0, 0},
    {"word right", "foo bar", "<Home><C-Right>", "foo bar", 4, 0, 0},
    {"word right twice", "foo bar", "<Home><C-Right><C-Right>", "foo bar", 7, 0, 0},
    {"shift extends", "abcdef", "<Home><S-Right><S-Right>", "abcdef", 2, 0, 2},
    {"shift shrinks from the moving edge", "abcdef", "<Home><S-Right><S-Right><S-Left>", "abcdef", 1, 0, 1},
    {"shift across the anchor", "abcdef", "<Home><Right><Right><S-Right><S-Left><S-Left>", "abcdef", 1, 1, 2},
    {"control-shift selects a word", "foo bar", "<End><CS-Left>", "foo bar", 4, 4, 7},
    {"left collapses to the selection's start", "abcdef", "<Left>", "abcdef", 0, 0, 0},
    {"right collapses to the selection's end", "abcdef", "<Home><S-Right><S-Right><Right>", "abcdef", 2, 0, 0},
    {"right at the end collapses to the end", "abcdef", "<Right>", "abcdef", 6, 0, 0},
    {"home leaves no selection to be replaced", "abc", "<Home>x", "xabc", 1, 0, 0},
    {"shift-home selects to the start", "abc", "<End><Left><S-Home>", "abc", 0, 0, 2},
    {"backspace deletes a selection ending at the caret's start", "abcd", "<End><S-Home><BS>", "", 0, 0, 0},
    {"copy and paste", "abc", "<C-C><End><C-V>", "abcabc", 6, 0, 0},
    {"control-insert and shift-insert", "abc", "<C-Ins><End><S-Ins>", "abcabc", 6, 0, 0},
    {"cut", "abc", "<Right><S-Left><C-X>", "ab", 2, 0, 0},
    {"cut then paste twice", "abc", "<C-X><C-V><C-V>", "abcabc", 6, 0, 0},
    {"shift-delete cuts", "abc", "<S-Del><S-Ins>", "abc", 3, 0, 0},
    {"a paste is one step", "abc", "<C-C><End><C-V><C-Z>", "abc", 3, 0, 0},
    {"a cut is one step", "abc", "<C-X><C-Z>", "abc", 3, 0, 0},
    {"enter commits and selects all", "abc", "<End>de<Enter>", "abcde", 5, 0, 5},
    {"escape restores the committed text", "abc", "<End>de<Enter>x<Esc>", "abcde", 5, 0, 5},
    {"escape forgets the history", "abc", "<End>xy<Esc><C-Z>", "abc", 3, 0, 3},
    {"tab inserts nothing", "ab", "<End><Tab>", "ab", 2, 0, 0},
    {"multi-byte backspace", "a\xC3\xA9\xE2\x82\xAC" "b", "<End><Left><BS>", "a\xC3\xA9" "b", 2, 0, 0},
    {"selected two-byte character deleted", "a\xC3\xA9" "b", "<Home><Right><S-Right><Del>", "ab", 1, 0, 0},
    {"multi-byte typing", "", "\xC3\xA9\xE2\x82\xAC<Left>x", "\xC3\xA9x\xE2\x82\xAC", 2, 0, 0},
    {"multi-byte undo", "", "\xC3\xA9\xF0\x9F\x98\x80 z<C-Z><C-Z>", "\xC3\xA9\xF0\x9F\x98\x80", 2, 0, 0},
    {"undo clears a selection past the text", "", "abcd<S-Home><C-Z>", "", 0, 0, 0},
};

TEST_F(EditTest, KeySequences) {
    for (const SequenceCase& c : kSequences) {
        SCOPED_TRACE(c.what);
        edit->SetFocus();
        edit->SetText(String(c.initial));
        app.SetClipboardText(String("clip"));
        Run(c.script);
        EXPECT_EQ(std::string(edit->GetText().CStr()), c.text);
        EXPECT_EQ(edit->GetCaret(), c.caret);
        EXPECT_EQ(edit->GetSelectionStart(), c.selStart);
        EXPECT_EQ(edit->GetSelectionEnd(), c.selEnd);
    }
}

TEST_F(EditTest, CopyPutsTheSelectedBytesOnTheClipboard) {
    edit->SetFocus();
    edit->SetText(String("a\xC3\xA9\xE2\x82\xAC" "b"));
    Run("<Home><Right><S-Right><S-Right><C-C>");
    EXPECT_EQ(std::string(app.GetClipboardText().CStr()), "\xC3\xA9\xE2\x82\xAC");
}

TEST_F(EditTest, EnterAndEscapeNotifyInOrder) {
    edit->SetFocus();
    edit->SetText(String("abc"));
    events.clear();
    Run("<End>d<Enter>");
    EXPECT_EQ(events, "change commit ");
    events.clear();
    Run("x<Esc>");
    // The selection replaced by 'x' (two changes), then Escape's change and onEscape.
    EXPECT_EQ(events, "change change change escape ");
    EXPECT_EQ(edit->GetCommittedText(), "abcd");
    Run("<Tab>");
    EXPECT_EQ(events, "change change change escape tab ");
}

// An undo step runs under the history's lock: a change handler that edits the field
// again must neither wait on that lock nor delete the step while it runs.
TEST_F(EditTest, ChangeHandlerMayEditTheFieldDuringUndo) {
    edit->SetFocus();
    edit->SetText(String(""));
    Run("ab cd");
    i32 calls = 0;
    edit->onChange = [this, &calls](Widget*) {
        if (++calls == 1)
            edit->SetText(String("reset"));
    };
    Run("<C-Z>");
    EXPECT_EQ(calls, 2);  // the step's change, then SetText's
    EXPECT_EQ(edit->GetText(), "reset");
    Run("<C-Z><C-Y>");
    EXPECT_EQ(edit->GetText(), "reset");
}

TEST_F(EditTest, LeavingTheFieldCommitsOnlyChangedText) {
    Edit* other = Place(new Edit(nullptr), 10, 50, 200, 24);
    edit->SetFocus();
    edit->SetText(String("abc"));
    events.clear();
    other->SetFocus();
    EXPECT_EQ(events, "");
    edit->SetFocus();
    Run("<End>d");
    events.clear();
    other->SetFocus();
    EXPECT_EQ(events, "commit ");
    EXPECT_FALSE(edit->HasSelection());
    EXPECT_FALSE(edit->IsCaretVisible());

    edit->SetCommitOnFocusLoss(false);
    edit->SetFocus();
    Run("<End>e");
    events.clear();
    other->SetFocus();
    EXPECT_EQ(events, "");
}

TEST_F(EditTest, CodePointsWithoutAUtf8FormAreIgnored) {
    edit->SetFocus();
    edit->SetText(String("ab"));
    Run("<End>");
    for (u32 cp : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu})
        Char(cp);
    Run("c<C-Z>");
    EXPECT_EQ(edit->GetText(), "ab");
    EXPECT_EQ(edit->GetCaret(), 2);
}

TEST_F(EditTest, ReadOnlyFieldTakesNoEdits) {
    edit->SetText(String("abc"));
    edit->AddFlags(Widget::kReadOnly);
    edit->SetFocus();
    EXPECT_FALSE(edit->HasSelection());  // no select-all on focus
    app.SetClipboardText(String("clip"));
    Run("x<BS><Del><C-V><C-X><Home>");
    EXPECT_EQ(edit->GetText(), "abc");
    EXPECT_EQ(edit->GetCaret(), 3);
}

TEST_F(EditTest, PasswordModeMovesByCharactersAndRefusesTheClipboard) {
    edit->SetPasswordMode(true);
    edit->SetFocus();
    edit->SetText(String("foo bar"));
    app.SetClipboardText(String("clip"));
    Run("<C-C><C-X>");
    EXPECT_EQ(app.GetClipboardText(), "clip");
    EXPECT_EQ(edit->GetText(), "");  // cut deletes without copying
    Run("<C-Z>");
    EXPECT_EQ(edit->GetText(), "foo bar");
    Run("<C-V><S-Ins>");
    EXPECT_EQ(edit->GetText(), "foo bar");
    edit->Paste(String("x"));
    EXPECT_EQ(edit->GetText(), "foo bar");
    Run("<End><C-Left>");
    EXPECT_EQ(edit->GetCaret(), 6);
    Run("<CS-Right>");
    EXPECT_EQ(edit->GetSelectionStart(), 6);
    EXPECT_EQ(edit->GetSelectionEnd(), 7);
}

// A field holding 1 GiB (another program's clipboard, pasted once) and a second paste of it:
// together past the longest String, the paste changes nothing (it used to end the process
// in the String's length assertion).
TEST_F(EditTest, APastePastTheLongestStringChangesNothing) {
    String big("0123456789abcdef");
    while (big.Length() < (1 << 30))
        big.Append(big);
    edit->SetText(big);
    big.Clear();
    ASSERT_EQ(edit->GetText().Length(), 1 << 30);
    events.clear();
    edit->Paste(edit->GetText());
    EXPECT_EQ(edit->GetText().Length(), 1 << 30);
    EXPECT_EQ(events, "") << "no change was reported";
}

// ---- Mouse and focus ----

TEST_F(EditTest, FirstClickKeepsTheSelectAllAndTheNextPlacesTheCaret) {
    edit->SetText(String("abcdef"));
    Click(100, 20);
    EXPECT_TRUE(edit->HasFocus());
    EXPECT_EQ(edit->GetSelectionStart(), 0);
    EXPECT_EQ(edit->GetSelectionEnd(), 6);
    // The character edges a draw would leave: 10 pixels per character from x 14.
    edit->charX.Resize(0);
    for (i32 i = 0; i <= 6; ++i)
        edit->charX.PushBack(14 + 10 * i);
    Click(10 + 4 + 23, 20);  // in the right half of 'b'
    EXPECT_FALSE(edit->HasSelection());
    EXPECT_EQ(edit->GetCaret(), 2);
    // A drag selects from the anchor.
    Drag(10 + 4 + 12, 20, 10 + 4 + 41, 20);
    EXPECT_EQ(edit->GetSelectionStart(), 1);
    EXPECT_EQ(edit->GetSelectionEnd(), 4);
    EXPECT_EQ(edit->GetCaret(), 4);
}

TEST_F(EditTest, CaretFromXTakesTheNearestCharacterEdge) {
    edit->SetText(String("abc"));
    // Screen x of the field is 10; edges of a, b, c and the end.
    for (i32 x : {20, 30, 40, 50})
        edit->charX.PushBack(x);
    struct Case {
        i32 localX;
        i32 caret;
    } cases[] = {{-5, 0}, {0, 0}, {14, 0}, {15, 1}, {24, 1}, {25, 2}, {34, 2}, {35, 3}, {39, 3}, {40, 3}, {300, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(edit->CaretFromX(c.localX), c.caret) << "x " << c.localX;
    edit->charX.Resize(0);
    EXPECT_EQ(edit->CaretFromX(25), 0);
}

TEST_F(EditTest, DoubleClickSelectsTheAsciiWordAtTheCaret) {
    struct Case {
        const char* text;
        i32 caret;
        i32 selStart, selEnd;
    } cases[] = {
        {"foo bar", 5, 4, 7},                // inside a word
        {"foo  bar", 3, 0, 3},               // right after a word
        {"foo  bar", 4, 5, 8},               // in a gap: the next word
        {"foo ..", 5, 0, 3},                 // nothing follows: the last word
        {"h\xC3\xA9llo w\xC3\xB6rld", 3, 2, 5},  // code points from 128 split words here
    };
    for (const Case& c : cases) {
        edit->SetFocus();
        edit->SetText(String(c.text));
        Run("<Home>");
        for (i32 i = 0; i < c.caret; ++i)
            Run("<Right>");
        edit->SelectWord();
        EXPECT_EQ(edit->GetSelectionStart(), c.selStart) << c.text;
        EXPECT_EQ(edit->GetSelectionEnd(), c.selEnd) << c.text;
        EXPECT_EQ(edit->GetCaret(), c.selEnd) << c.text;
    }
}

TEST_F(EditTest, CaretBlinksOnlyWhileFocused) {
    edit->SetFocus();
    ASSERT_TRUE(edit->IsCaretVisible());
    edit->Update(0.5f);
    EXPECT_TRUE(edit->IsCaretVisible());
    edit->Update(0.3f);
    EXPECT_FALSE(edit->IsCaretVisible());
    edit->Update(0.75f);
    EXPECT_TRUE(edit->IsCaretVisible());
    edit->ClearFocus();
    edit->Update(5.0f);
    EXPECT_FALSE(edit->IsCaretVisible());
}

// ---- Password memory ----

// The secret reaches the field one character at a time, so the test itself never holds it
// in a String. Heap scans apply only where the engine's own heap serves the allocations.
class EditMemoryTest : public EditTest {
protected:
    bool Scannable() const {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return false;
#else
        return true;
#endif
    }
    // Types "Qz8vKw3Lp7Xr" and deletes its last five characters as a selection.
    void TypeAndCut(bool password) {
        edit->SetPasswordMode(password);
        edit->SetFocus();
        Run("Qz8vKw3Lp7Xr<S-Left><S-Left><S-Left><S-Left><S-Left><Del>");
        ASSERT_EQ(edit->GetText(), "Qz8vKw3");
    }
};

// Deleting the end of a text in place leaves the deleted bytes after the new end of the
// live text block ("3", NUL, then the rest of the deleted range). The undo record holds
// the deleted range too, but as a text of its own ("Lp7Xr", NUL).
const char kStaleTail[] = "3\0p7Xr";

TEST_F(EditMemoryTest, PasswordTextBlocksKeepNoDeletedBytes) {
    if (!Scannable())
        GTEST_SKIP() << "sanitizer builds allocate from the C library, whose memory cannot be scanned";
    TypeAndCut(true);
    EXPECT_FALSE(HeapScan::Holds(kStaleTail, sizeof(kStaleTail) - 1));
    // Forgetting the history and the field leaves nothing of the secret.
    Run("<Esc>");
    gui->GetRoot()->RemoveChild(edit);
    edit = nullptr;
    EXPECT_FALSE(HeapScan::Holds("Lp7Xr", 5));
    EXPECT_FALSE(HeapScan::Holds("Qz8vKw3", 7));
}

// Without password mode the stale bytes stay: the scan above can see them.
TEST_F(EditMemoryTest, PlainTextBlocksMayKeepDeletedBytes) {
    if (!Scannable())
        GTEST_SKIP() << "sanitizer builds allocate from the C library, whose memory cannot be scanned";
    TypeAndCut(false);
    EXPECT_TRUE(HeapScan::Holds(kStaleTail, sizeof(kStaleTail) - 1));
}

}  // namespace
