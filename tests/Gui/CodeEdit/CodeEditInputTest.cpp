#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CodeEditTestUtil.h"
#include "FocusedCodeEdit.h"
#include "Gui/ScrollBar.h"

namespace {

// Driven by key and character events.
class CodeEditInputTest : public FocusedCodeEditTest {
protected:
    void SetUp() override {
        FocusedCodeEditTest::SetUp();
        edit->OnTextChanged = [this](Widget*) {
            if (recording)
                Snapshot();
        };
    }
    // One frame of the GUI's per-frame update.
    void Frame(f32 dt = 1.0f / 60.0f) { gui->Update(dt); }

    // Tokens separated by blanks: "t:text" types characters ("\t" and "\n" as escapes are
    // not needed: Tab and Enter have tokens); other tokens are a key name with optional
    // modifier prefixes C- (Control), S- (Shift), A- (Alt), e.g. "C-S-Left".
    void Run(const std::string& keys) {
        std::istringstream in(keys);
        std::string token;
        while (in >> token) {
            if (token.rfind("t:", 0) == 0) {
                String s(token.substr(2).c_str());
                for (Utf8Iterator it = s.CharsBegin(); !it.IsEnd(); it.Next())
                    Char(u32(it.CodePoint()));
            } else {
                Press(token);
            }
            Snapshot();
        }
    }
    void Press(std::string token) {
        std::vector<i32> mods;
        for (;;) {
            if (token.rfind("C-", 0) == 0)
                mods.push_back(Input::kKeyControl);
            else if (token.rfind("S-", 0) == 0)
                mods.push_back(Input::kKeyShift);
            else if (token.rfind("A-", 0) == 0)
                mods.push_back(Input::kKeyAlt);
            else
                break;
            token = token.substr(2);
        }
        for (i32 m : mods)
            Key(m, true);
        struct Named {
            const char* name;
            i32 key;
            u32 ch;  // the character event the key also produces, or 0
        };
        static const Named names[] = {
            {"Up", Input::kKeyUp, 0},         {"Down", Input::kKeyDown, 0},   {"Left", Input::kKeyLeft, 0},
            {"Right", Input::kKeyRight, 0},   {"Home", Input::kKeyHome, 0},   {"End", Input::kKeyEnd, 0},
            {"Ins", Input::kKeyInsert, 0},    {"Del", Input::kKeyDelete, 0},  {"PgUp", Input::kKeyPageUp, 0},
            {"PgDn", Input::kKeyPageDown, 0}, {"Tab", Input::kKeyTab, 9},     {"Enter", Input::kKeyEnter, 13},
            {"BS", Input::kKeyBackspace, 8},  {"Esc", Input::kKeyEscape, 27}, {"Minus", Input::kKeyMinus, '-'},
            {"Eq", Input::kKeyEquals, '='},   {"F12", Input::kKeyF12, 0},
        };
        i32 key = 0;
        u32 ch = 0;
        for (const Named& n : names) {
            if (token == n.name) {
                key = n.key;
                ch = n.ch;
            }
        }
        if (!key && token.size() == 1) {
            key = i32(u8(token[0]));
            ch = u32(u8(token[0]));
        }
        ASSERT_NE(key, 0) << token;
        Key(key, true);
        // The platform follows a key with its character; the editor suppresses the ones of
        // its Control commands.
        bool ctrl = std::find(mods.begin(), mods.end(), i32(Input::kKeyControl)) != mods.end();
        if (ch && !(ctrl && ch >= 32))
            Char(ch);
        Key(key, false);
        for (i32 m : mods)
            Key(m, false);
    }
    void Snapshot() {
        std::string text = Lines(*edit);
        if (snapshots.empty() || snapshots.back() != text)
            snapshots.push_back(text);
    }

    std::vector<std::string> snapshots;  // every text the edits went through
    bool recording = false;
};

struct KeyCase {
    const char* name;
    const char* text;
    i32 line, ch;  // caret before
    const char* keys;
    const char* result;
    i32 caretLine, caretCh;
    i32 selFromLine, selFromCh, selToLine, selToCh;  // -1: no selection
};

const KeyCase kKeyCases[] = {
    {"typing merges", "", 0, 0, "t:abc", "abc", 0, 3, -1, 0, 0, 0},
    {"smart home", "    x", 0, 5, "Home", "    x", 0, 4, -1, 0, 0, 0},
    {"smart home twice", "    x", 0, 5, "Home Home", "    x", 0, 0, -1, 0, 0, 0},
    {"smart home from the start", "\t x", 0, 0, "Home", "\t x", 0, 2, -1, 0, 0, 0},
    {"end and ctrl home", "ab\ncd", 0, 0, "End C-End C-Home", "ab\ncd", 0, 0, -1, 0, 0, 0},
    {"shift select words", "one two three", 0, 0, "C-S-Right C-S-Right", "one two three", 0, 8, 0, 0, 0, 8},
    {"left wraps to the line above", "ab\ncd", 1, 0, "Left t:X", "abX\ncd", 0, 3, -1, 0, 0, 0},
    {"right wraps to the line below", "ab\ncd", 0, 2, "Right t:X", "ab\nXcd", 1, 1, -1, 0, 0, 0},
    {"up keeps the column", "abcdef\nx\nabcdef", 0, 4, "Down Down t:Y", "abcdef\nx\nabcdYef", 2, 5, -1, 0, 0, 0},
    {"tab indents a block", "a\nb\nc\nd", 1, 2, "S-Down S-Down S-Home Tab", "a\n\tb\n\tc\nd", 3, 0, 1, 2, 3, 0},
    {"shift tab outdents a block", "\ta\n b\nc", 0, 0, "S-Down S-Down S-End S-Tab", "a\nb\nc", 2, 1, 0, 0, 2, 1},
    {"tab with a selection on one line replaces it", "abc", 0, 0, "S-Right Tab", "\tbc", 0, 1, -1, 0, 0, 0},
    {"alt up moves the line", "a\nb\nc", 2, 1, "A-Up A-Up A-Up", "c\na\nb", 0, 1, -1, 0, 0, 0},
    {"alt down stops above a trailing empty line", "a\nb\n", 0, 0, "A-Down A-Down", "b\na\n", 1, 0, -1, 0, 0, 0},
    {"multi-line caret types on every line", "ab\ncd\nef", 0, 1, "A-S-Down A-S-Down t:-", "a-b\nc-d\ne-f", 0, 2, -1, 0,
     0, 0},
    {"typing over a selection drops the caret's span", "abc\ndef", 0, 1, "A-S-Down S-Right t:x", "axc\ndef", 0, 2,
     -1, 0, 0, 0},
    {"tab over a selection drops the caret's span", "abc\ndef", 0, 1, "A-S-Down S-Right Tab t:x", "a\txc\ndef", 0, 3,
     -1, 0, 0, 0},
    {"separator line", "", 0, 0, "C-Minus", nullptr, 1, 0, -1, 0, 0, 0},
    {"overwrite mode", "abcd", 0, 1, "Ins t:XY Ins t:Z", "aXYZd", 0, 4, -1, 0, 0, 0},
    {"select all and type", "ab\ncd", 1, 1, "C-A t:x", "x", 0, 1, -1, 0, 0, 0},
    {"copy and paste", "ab\ncd", 0, 0, "S-Down C-C C-End C-V", "ab\ncdab\n", 2, 0, -1, 0, 0, 0},
    {"cut", "ab\ncd", 0, 1, "S-Down C-X", "ad", 0, 1, -1, 0, 0, 0},
    {"duplicate the line", "ab\ncd", 0, 1, "C-D", "ab\nab\ncd", 1, 1, -1, 0, 0, 0},
    {"duplicate the last line", "ab\ncd", 1, 2, "C-D", "ab\ncd\ncd", 2, 2, -1, 0, 0, 0},
    {"duplicate a selection", "abc", 0, 0, "S-Right S-Right C-D", "ababc", 0, 2, 0, 0, 0, 2},
    {"enter keeps the indentation", "  ab", 0, 3, "Enter t:x", "  a\n  xb", 1, 3, -1, 0, 0, 0},
    {"backspace joins lines", "ab\ncd", 1, 0, "BS BS", "acd", 0, 1, -1, 0, 0, 0},
    {"backspace at the start does nothing", "ab", 0, 0, "BS", "ab", 0, 0, -1, 0, 0, 0},
    {"ctrl backspace deletes a word", "one two", 0, 7, "C-BS", "one ", 0, 4, -1, 0, 0, 0},
    {"delete joins lines", "ab\ncd", 0, 2, "Del", "abcd", 0, 2, -1, 0, 0, 0},
    {"ctrl delete deletes a word", "one two", 0, 0, "C-Del", "two", 0, 0, -1, 0, 0, 0},
    {"escape clears the selection", "abc", 0, 0, "S-End Esc", "abc", 0, 3, -1, 0, 0, 0},
    {"multi-byte characters count once", "\xc3\xa9\xe2\x82\xac", 0, 0, "Right Right BS t:\xf0\x9f\x98\x80",
     "\xc3\xa9\xf0\x9f\x98\x80", 0, 2, -1, 0, 0, 0},
    {"undo and redo keys", "", 0, 0, "t:ab Enter t:c C-Z C-Z C-Y", "ab\n", 1, 0, -1, 0, 0, 0},
};

TEST_F(CodeEditInputTest, KeySequencesGiveTextCaretAndSelectionAndUndoBackAndForth) {
    std::string separator = "//" + std::string(77, '-') + "\n";
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        edit->SetText(String(c.text));
        edit->SetCaret(Pos(c.line, c.ch));
        snapshots.clear();
        Snapshot();
        recording = true;
        Run(c.keys);
        recording = false;
        std::string expected = c.result ? c.result : separator;
        EXPECT_EQ(Lines(*edit), expected);
        EXPECT_EQ(edit->GetCaret().line, c.caretLine);
        EXPECT_EQ(edit->GetCaret().ch, c.caretCh);
        if (c.selFromLine < 0) {
            EXPECT_FALSE(edit->HasSelection());
        } else {
            EXPECT_TRUE(edit->HasSelection());
            EXPECT_EQ(edit->GetSelStart().line, c.selFromLine);
            EXPECT_EQ(edit->GetSelStart().ch, c.selFromCh);
            EXPECT_EQ(edit->GetSelEnd().line, c.selToLine);
            EXPECT_EQ(edit->GetSelEnd().ch, c.selToCh);
        }
        // Undo walks back through texts seen on the way, to the start; redo walks forward
        // through the same texts to the end.
        std::vector<std::string> undone{Lines(*edit)};
        while (edit->Undo())
            undone.push_back(Lines(*edit));
        EXPECT_EQ(undone.back(), c.text);
        size_t at = snapshots.size();
        for (const std::string& t : undone) {
            while (at > 0 && snapshots[at - 1] != t)
                --at;
            ASSERT_GT(at, 0u) << "undo reached a text never seen: " << t;
        }
        for (size_t i = undone.size() - 1; i > 0; --i) {
            ASSERT_TRUE(edit->Redo());
            EXPECT_EQ(Lines(*edit), undone[i - 1]);
        }
    }
}

TEST_F(CodeEditInputTest, TabModesInsertTabsOrBlanksToTheNextStop) {
    struct Case {
        i32 mode;
        const char* text;
        i32 ch;
        const char* result;
    };
    const Case cases[] = {
        {0, "ab", 1, "a\tb"},     {1, "ab", 1, "a   b"}, {1, "abcd", 4, "abcd    "},
        {2, "# \t", 3, "# \t\t"}, {2, "x", 1, "x   "},
    };
    for (const Case& c : cases) {
        edit->SetText(String(c.text));
        edit->SetTabMode(c.mode);
        edit->SetCaret(Pos(0, c.ch));
        Run("Tab");
        EXPECT_EQ(Lines(*edit), c.result) << c.mode << " " << c.text;
        edit->Undo();
        EXPECT_EQ(Lines(*edit), c.text);
    }
}

// A text with its caret and selection marked, over the lines "one", "two", "three" and
// "four": '|' is the caret, '{' and '}' the selection's ends, '~' an indentation, and '^'
// that indentation with one level taken off.
struct MarkedText {
    std::string text;
    TextPos caret;
    TextPos selStart, selEnd;
    bool selected = false;

    MarkedText(const char* marked, const std::string& indent, const std::string& outdented) {
        TextPos at;
        for (const char* p = marked; *p; ++p) {
            const std::string piece = *p == '~' ? indent : *p == '^' ? outdented : std::string(1, *p);
            if (*p == '|') {
                caret = at;
            } else if (*p == '{') {
                selStart = at;
                selected = true;
            } else if (*p == '}') {
                selEnd = at;
            } else if (*p == '\n') {
                text += '\n';
                at = Pos(at.line + 1, 0);
            } else {
                text += piece;
                at.ch += i32(piece.size());
            }
        }
    }
};

// Shift+Tab takes one indentation level off every line the caret or the selection touches,
// never types, keeps the caret and the selection on their characters and is one undo step.
TEST_F(CodeEditInputTest, ShiftTabTakesOneIndentationLevelOffTheLinesItTouches) {
    struct Placement {
        const char* name;
        const char* before;
        const char* after;
        const char* keys;  // after the marks are placed, before Shift+Tab
    };
    const Placement placements[] = {
        {"caret at the line start", "~one\n|~two\n~three\n~four", "~one\n|^two\n~three\n~four", ""},
        {"caret at the line end", "~one\n~two|\n~three\n~four", "~one\n^two|\n~three\n~four", ""},
        {"a selection within a line", "~one\n{~tw}|o\n~three\n~four", "~one\n{^tw}|o\n~three\n~four", ""},
        {"a block", "{~one\n~two\n~thr}|ee\n~four", "{^one\n^two\n^thr}|ee\n~four", ""},
        {"a block selected upwards", "~one{|\n~two\n~three}\n~four", "^one{|\n^two\n^three}\n~four", ""},
        {"a caret over three lines", "~|one\n~two\n~three\n~four", "^|one\n^two\n^three\n~four",
         "A-S-Down A-S-Down"},
    };
    struct Indentation {
        const char* name;
        const char* indent;
        const char* outdented;
    };
    const Indentation indentations[] = {
        {"a tab", "\t", ""},         {"4 blanks", "    ", ""},       {"2 blanks", "  ", ""},
        {"6 blanks", "      ", "  "}, {"a blank then a tab", " \t", ""}, {"4 blanks then a tab", "    \t", "\t"},
        {"none", "", ""},
    };
    for (const Placement& p : placements) {
        for (const Indentation& in : indentations) {
            SCOPED_TRACE(std::string(p.name) + ", " + in.name);
            const MarkedText before(p.before, in.indent, in.outdented);
            const MarkedText after(p.after, in.indent, in.outdented);
            edit->SetText(String(before.text.c_str()));
            edit->SetCaret(before.caret);
            if (before.selected)
                edit->SetSelection(before.selStart, before.selEnd);
            Run(p.keys);
            const i32 span = edit->GetCaret().lineOffset;
            Run("S-Tab");
            EXPECT_EQ(Lines(*edit), after.text);
            EXPECT_EQ(edit->GetCaret().line, after.caret.line);
            EXPECT_EQ(edit->GetCaret().ch, after.caret.ch);
            EXPECT_EQ(edit->GetCaret().lineOffset, span);
            EXPECT_EQ(edit->HasSelection(), after.selected);
            if (after.selected && edit->HasSelection()) {
                EXPECT_EQ(edit->GetSelStart().line, after.selStart.line);
                EXPECT_EQ(edit->GetSelStart().ch, after.selStart.ch);
                EXPECT_EQ(edit->GetSelEnd().line, after.selEnd.line);
                EXPECT_EQ(edit->GetSelEnd().ch, after.selEnd.ch);
            }
            // One step when anything went, none otherwise; its undo puts back the text and the
            // caret.
            Run("C-Z");
            EXPECT_EQ(Lines(*edit), before.text);
            EXPECT_EQ(edit->GetCaret().line, before.caret.line);
            EXPECT_EQ(edit->GetCaret().ch, before.caret.ch);
            EXPECT_FALSE(edit->GetUndoStack()->CanUndo());
            EXPECT_EQ(edit->GetUndoStack()->CanRedo(), before.text != after.text);
        }
    }
    // With nothing to take it changes nothing: not even the run of typing it came in.
    edit->SetText(String("ab"));
    edit->SetCaret(Pos(0, 2));
    Run("t:cd S-Tab t:ef C-Z");
    EXPECT_EQ(Lines(*edit), "ab");
    // A level is as wide as the tab size says.
    edit->SetTabSize(2);
    edit->SetText(String("    one\n \tone"));
    Run("C-A S-Tab");
    EXPECT_EQ(Lines(*edit), "  one\none");
    edit->SetTabSize(8);
    edit->SetText(String("          one\n      \tone"));
    Run("C-A S-Tab");
    EXPECT_EQ(Lines(*edit), "  one\none");
}

TEST_F(CodeEditInputTest, ReadOnlyBlocksEditingButNotMoving) {
    edit->SetText(String("abc"));
    edit->AddFlags(Widget::kReadOnly);
    Run("t:x BS Del Enter C-D C-Minus End C-BS");
    EXPECT_EQ(Lines(*edit), "abc");
    EXPECT_EQ(edit->GetCaret().ch, 3);
    EXPECT_FALSE(edit->IsModified());
}

TEST_F(CodeEditInputTest, PositionAndCloseRequestsReachTheOwner) {
    edit->SetText(String("ab\ncde"));
    edit->SetCaret(Pos(1, 2));
    i32 column = 0, line = 0, closes = 0;
    edit->OnPosition = [&](i32 c, i32 l) {
        column = c;
        line = l;
    };
    edit->OnCloseRequest = [&](Widget*) { ++closes; };
    Run("F12 C-W");
    EXPECT_EQ(column, 3);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(closes, 1);
}

// Ctrl+Backspace as the key press alone (no character comes under Control on X11, and
// Windows drops its 127 then), and followed by the character 8 or 127 as a platform that
// sends both would: the same single edit either way.
class CtrlBackspaceTest : public CodeEditInputTest {
protected:
    static constexpr u32 kFollowers[] = {0, 8, 127};  // 0: no character

    void CtrlBackspace(u32 follower) {
        Key(Input::kKeyControl, true);
        Key(Input::kKeyBackspace, true);
        if (follower)
            Char(follower);
        Key(Input::kKeyBackspace, false);
        Key(Input::kKeyControl, false);
    }
};

TEST_F(CtrlBackspaceTest, DeletesTheTypedWordBeforeTheCaretAsOneUndoStep) {
    for (u32 follower : kFollowers) {
        SCOPED_TRACE(follower);
        edit->SetText(String(""));
        for (char c : std::string("abc def ghi"))
            Char(u32(c));
        ASSERT_EQ(Lines(*edit), "abc def ghi");
        CtrlBackspace(follower);
        EXPECT_EQ(Lines(*edit), "abc def ");
        EXPECT_EQ(edit->GetCaret().ch, 8);
        Run("C-Z");
        EXPECT_EQ(Lines(*edit), "abc def ghi");
    }
}

TEST_F(CtrlBackspaceTest, DeletesBackToTheWordBoundaryTheSelectionOrTheLineBreak) {
    struct Case {
        const char* name;
        const char* text;
        i32 line, ch;
        i32 anchorLine, anchorCh;  // the selection's other end; -1: none
        const char* result;
        i32 caretLine, caretCh;
    };
    const Case cases[] = {
        {"mid-word", "abc def ghi", 0, 6, -1, 0, "abc f ghi", 0, 4},
        {"after blanks", "abc def   ghi", 0, 10, -1, 0, "abc ghi", 0, 4},
        {"after punctuation", "f(x);", 0, 5, -1, 0, "f(x", 0, 3},
        {"char 0 joins the line above", "abc\ndef", 1, 0, -1, 0, "abcdef", 0, 3},
        {"char 0 of the text", "abc", 0, 0, -1, 0, "abc", 0, 0},
        {"a selection is deleted instead", "abc def ghi", 0, 9, 0, 2, "abhi", 0, 2},
        {"a selection across lines", "abc\ndef", 1, 1, 0, 1, "aef", 0, 1},
    };
    for (u32 follower : kFollowers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " followed by " + std::to_string(follower));
            edit->SetText(String(c.text));
            edit->SetCaret(Pos(c.line, c.ch));
            if (c.anchorLine >= 0)
                edit->SetSelection(Pos(c.anchorLine, c.anchorCh), Pos(c.line, c.ch));
            CtrlBackspace(follower);
            EXPECT_EQ(Lines(*edit), c.result);
            EXPECT_EQ(edit->GetCaret().line, c.caretLine);
            EXPECT_EQ(edit->GetCaret().ch, c.caretCh);
            EXPECT_FALSE(edit->HasSelection());
            Run("C-Z");
            EXPECT_EQ(Lines(*edit), c.text);
        }
    }
}

// Types Backspace into the focused widget as the on-screen keyboard's Back does: a character
// with no key event, sent from inside its click (which leaves the focus where it is).
class BackKey : public Widget {
public:
    using Widget::Widget;
    void OnMouseButton(u32 button, bool pressed) override {
        if (button != 1 || !pressed)
            return;
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyboardKind = InputEvent::kChar;
        e.codePoint = 8;
        GetContext()->OnInputEvent(e);
    }
};

// Only the character the platform sends for the Ctrl+Backspace press itself is dropped: a
// Backspace that comes after anything else deletes, a word with Control held.
TEST_F(CtrlBackspaceTest, ABackspaceAfterAnyOtherEventIsNotThePresssOwn) {
    Place(new BackKey(nullptr), 0, 200, 40, 40)->AddFlags(Widget::kKeepFocus);
    RefPtr<CodeEdit> other(Place(new CodeEdit(gui.Get()), 100, 200, 100, 40));
    const struct {
        const char* what;
        std::function<void()> after;  // the Ctrl+Backspace press, before its keys come up
        std::function<void()> then;   // once they are up
        const char* result;
    } cases[] = {
        {"the on-screen Back clicked while the keys are held", [this] { Click(20, 220); }, [] {}, "abc "},
        {"the focus away while the keys come up, then back", [&other] { other->SetFocus(); },
         [this] {
             edit->SetFocus();
             Char(8);
         },
         "abc def"},
        {"a plain Backspace after a press that sent no character", [] {},
         [this] {
             Key(Input::kKeyBackspace, true);
             Char(8);
             Key(Input::kKeyBackspace, false);
         },
         "abc def"},
        {"the on-screen Back with Control held", [] {},
         [this] {
             Key(Input::kKeyControl, true);
             Char(8);
             Key(Input::kKeyControl, false);
         },
         "abc "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        edit->SetText(String("abc def ghi"));
        edit->SetCaret(Pos(0, 11));
        edit->SetFocus();
        Key(Input::kKeyControl, true);
        Key(Input::kKeyBackspace, true);
        c.after();
        Key(Input::kKeyBackspace, false);
        Key(Input::kKeyControl, false);
        c.then();
        EXPECT_EQ(Lines(*edit), c.result);
    }
}

// A widget beside the editor that counts the arrangements of the tree.
class ArrangeCounter : public Widget {
public:
    using Widget::Widget;
    void Arrange() override {
        ++arranged;
        Widget::Arrange();
    }
    i32 arranged = 0;
};

TEST_F(CodeEditInputTest, EditsRedrawWithoutArrangingTheTreeAndTheScrollBarFollowsTheText) {
    ArrangeCounter* counter = Place(new ArrangeCounter(nullptr), 0, 100, 10, 10);
    i32 redraws = 0;
    gui->onRedrawRequested = [&redraws] { ++redraws; };
    Frame();
    counter->arranged = 0;
    for (const char* p = "typed"; *p; ++p) {
        redraws = 0;
        Char(u32(u8(*p)));
        Frame();
        EXPECT_GT(redraws, 0) << *p;
    }
    EXPECT_EQ(counter->arranged, 0) << "arrangements for 5 typed characters, a frame each";
    Run("Enter BS Left S-Right Del C-Z C-Y");
    Frame();
    EXPECT_EQ(counter->arranged, 0) << "arrangements for 7 edits and caret moves";
    // Nine lines fit the text area (76 pixels high); the tenth shows the scroll bar, with
    // the range of the text, which it follows from there on.
    Run("Enter Enter Enter Enter Enter Enter Enter Enter");
    EXPECT_FALSE(edit->GetScrollBar()->IsVisible());
    Run("Enter");
    ASSERT_TRUE(edit->GetScrollBar()->IsVisible());
    EXPECT_EQ(edit->GetScrollBar()->GetMax(), 8.0 * 9);
    Run("Enter");
    EXPECT_EQ(edit->GetScrollBar()->GetMax(), 8.0 * 10);
}

TEST_F(CodeEditInputTest, UpdateDelayIsTheNextBlinkOrNoneWhileHighlighting) {
    edit->SetText(String("int x;\nint y;"));
    EXPECT_EQ(edit->GetUpdateDelay(), 0.0f) << "highlighting in the background";
    Frame(0.25f);
    EXPECT_FLOAT_EQ(edit->GetUpdateDelay(), 0.5f) << "the caret's next blink";
    Frame(0.6f);
    EXPECT_FLOAT_EQ(edit->GetUpdateDelay(), 0.65f);
    edit->ClearFocus();
    EXPECT_EQ(edit->GetUpdateDelay(), Widget::kNoUpdateDue);
    EXPECT_EQ(gui->GetUpdateDelay(), Widget::kNoUpdateDue);
}

TEST_F(CodeEditInputTest, TheCaretIsTheDocumentsEditPointWhateverMovesIt) {
    edit->SetText(String("b\nc\na"));
    TextDocument& doc = edit->GetDocument();
    auto same = [&] { return doc.GetCaret().line == edit->GetCaret().line && doc.GetCaret().ch == edit->GetCaret().ch; };
    Run("Down Down Right");
    EXPECT_TRUE(same());
    Click(2 + 40 + 2, 2 + 8 + 4);  // the start of line 1
    EXPECT_TRUE(same());
    // An edit made on the document itself records the caret where the user left it, so its
    // undo brings the caret back there.
    Run("Down End");
    doc.SortLines(0, 2, u32(SortMode::kAscending), 1);
    EXPECT_EQ(Lines(*edit), "a\nb\nc");
    edit->Undo();
    EXPECT_EQ(Lines(*edit), "b\nc\na");
    EXPECT_EQ(edit->GetCaret().line, 2);
    EXPECT_EQ(edit->GetCaret().ch, 1);
    EXPECT_TRUE(same());
}

// ---- Mouse ----

// Widget-local pixel of the middle of a character cell: frame margin 2, a gutter of five
// cells of 8 pixels, lines of 8 pixels.
f64 CellX(i32 ch) {
    return 2 + 40 + ch * 8 + 2;
}
f64 CellY(i32 line) {
    return 2 + line * 8 + 4;
}

TEST_F(CodeEditInputTest, DoubleClickSelectsTheWordOnlyOnTheSameCharacterInTime) {
    edit->SetText(String("alpha beta+gamma"));
    Click(CellX(7), CellY(0));
    Click(CellX(7), CellY(0));
    ASSERT_TRUE(edit->HasSelection());
    EXPECT_EQ(SelectedText(*edit), "beta");
    // A second click elsewhere only places the caret and resets the timer.
    Frame(0.6f);
    Click(CellX(1), CellY(0));
    Click(CellX(12), CellY(0));
    EXPECT_FALSE(edit->HasSelection());
    EXPECT_EQ(edit->GetCaret().ch, 12);
    Click(CellX(12), CellY(0));
    EXPECT_FALSE(edit->HasSelection());  // the timer was reset by the click elsewhere
    Click(CellX(12), CellY(0));
    EXPECT_EQ(SelectedText(*edit), "gamma");
    // Too slow: no word.
    Frame(0.6f);
    Click(CellX(2), CellY(0));
    Frame(0.6f);
    Click(CellX(2), CellY(0));
    EXPECT_FALSE(edit->HasSelection());
}

TEST_F(CodeEditInputTest, DraggingSelectsFromTheAnchorInEitherDirectionAndTypingReplacesIt) {
    edit->SetText(String("first line\nsecond line\nthird line"));
    Drag(CellX(3), CellY(2), CellX(1), CellY(0));
    EXPECT_EQ(edit->GetSelStart().line, 0);
    EXPECT_EQ(edit->GetSelStart().ch, 1);
    EXPECT_EQ(edit->GetSelEnd().line, 2);
    EXPECT_EQ(edit->GetSelEnd().ch, 3);
    EXPECT_EQ(edit->GetCaret().line, 0);
    EXPECT_EQ(edit->GetCaret().ch, 1);
    Drag(CellX(2), CellY(0), CellX(4), CellY(1));
    EXPECT_EQ(SelectedText(*edit), "rst line\nseco");
    Run("t:X");
    EXPECT_EQ(Lines(*edit), "fiXnd line\nthird line");
    // The selection and the typing that replaced it go back in one step.
    edit->Undo();
    EXPECT_EQ(Lines(*edit), "first line\nsecond line\nthird line");
    edit->Redo();
    EXPECT_EQ(Lines(*edit), "fiXnd line\nthird line");
    // Clicks beyond the text land inside it.
    Click(380, 70);
    EXPECT_EQ(edit->GetCaret().line, 1);
    EXPECT_EQ(edit->GetCaret().ch, 10);
}

TEST_F(CodeEditInputTest, SelectingCapturesThePointerPlainlyNotInRelativeMode) {
    // The application grabs the pointer with the flag the capture carries; a relative grab
    // would hold the pointer at the window's centre during the drag.
    std::vector<bool> grabs;
    gui->onCaptureChanged = [&grabs](bool relative) { grabs.push_back(relative); };
    edit->SetText(String("first line\nsecond line"));
    Drag(CellX(1), CellY(0), CellX(2), CellY(1));
    EXPECT_EQ(grabs, std::vector<bool>{false});
    EXPECT_EQ(gui->GetCapture(), 0u);
}

TEST_F(CodeEditInputTest, ShiftClickExtendsTheSelectionFromItsFarEnd) {
    edit->SetText(String("first line\nsecond line\nthird line"));
    Click(CellX(1), CellY(0));
    struct Step {
        i32 line, ch;  // shift+click here
        const char* selected;
    };
    const Step steps[] = {
        {2, 3, "irst line\nsecond line\nthi"},
        {1, 2, "irst line\nse"},  // the anchor stays at (0, 1)
        {0, 0, "f"},              // before the anchor
        {0, 1, ""},
    };
    for (const Step& s : steps) {
        Key(Input::kKeyShift, true);
        Click(CellX(s.ch), CellY(s.line));
        Key(Input::kKeyShift, false);
        EXPECT_EQ(SelectedText(*edit), s.selected) << s.line << ":" << s.ch;
        EXPECT_EQ(edit->GetCaret().line, s.line);
        EXPECT_EQ(edit->GetCaret().ch, s.ch);
    }
    // Shift with a drag goes on from the anchor; a plain click then drops the selection.
    Key(Input::kKeyShift, true);
    Drag(CellX(4), CellY(0), CellX(6), CellY(1));
    Key(Input::kKeyShift, false);
    EXPECT_EQ(SelectedText(*edit), "irst line\nsecond");
    Click(CellX(3), CellY(2));
    EXPECT_FALSE(edit->HasSelection());
}

TEST_F(CodeEditInputTest, WheelScrollsThreeLinesOrSixColumnsWithinTheText) {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "line\n";
    edit->SetText(String(text.c_str()));  // 101 lines
    struct Step {
        f32 delta;
        bool shift;
        i32 scrollY, scrollX;
    };
    const Step steps[] = {
        {1.0f, false, 0, 0},   {-1.0f, false, 24, 0},  {-0.5f, false, 36, 0}, {-100.0f, false, 800, 0},
        {2.0f, false, 752, 0}, {-1.0f, true, 752, 48}, {0.5f, true, 752, 24}, {5.0f, true, 752, 0},
    };
    for (const Step& s : steps) {
        if (s.shift)
            Key(Input::kKeyShift, true);
        edit->OnMouseWheel(s.delta);
        if (s.shift)
            Key(Input::kKeyShift, false);
        EXPECT_EQ(edit->GetScrollY(), s.scrollY) << s.delta;
        EXPECT_EQ(edit->GetScrollX(), s.scrollX) << s.delta;
        EXPECT_EQ(edit->GetScrollBar()->GetValue(), f64(edit->GetScrollY()));
    }
}

TEST_F(CodeEditInputTest, ScrollBarShowsOnlyForTextTallerThanTheView) {
    edit->SetText(String("a\nb"));
    EXPECT_FALSE(edit->GetScrollBar()->IsVisible());
    std::string text(40, '\n');
    edit->SetText(String(text.c_str()));
    ASSERT_TRUE(edit->GetScrollBar()->IsVisible());
    EXPECT_EQ(edit->GetScrollBar()->GetMax(), 40.0 * 8);
    EXPECT_EQ(edit->GetScrollBar()->GetWidth(), 16);
    // Moving the bar scrolls the text.
    edit->GetScrollBar()->SetValue(80.4);
    edit->GetScrollBar()->onChange(edit->GetScrollBar());
    EXPECT_EQ(edit->GetScrollY(), 80);
}

// Typing past the right of the view at the end of the text scrolls the caret and the last
// character typed into sight: left of the scroll bar where the text is taller than the view.
TEST_F(CodeEditInputTest, TypingKeepsTheCaretLeftOfTheScrollBar) {
    for (i32 lines : {3, 300}) {
        edit->SetText(String(std::string(size_t(lines - 1), '\n').c_str()));
        Run("C-End t:" + std::string(120, 'x'));
        const Rect area = edit->GetTextArea();
        ScrollBar* bar = edit->GetScrollBar();
        ASSERT_EQ(bar->IsVisible(), lines > 10) << lines;
        const i32 right = bar->IsVisible() ? bar->GetX() : area.x + area.w;
        const i32 cw = edit->GetCharWidth();
        const i64 caretX = area.x + edit->CharToColumn(lines - 1, 120) * cw - edit->GetScrollX();
        EXPECT_GE(caretX - cw, area.x) << lines << ": the last character typed is left of the view";
        EXPECT_LE(caretX + cw, right) << lines << ": the caret is under the scroll bar or right of the view";
    }
}

TEST_F(CodeEditInputTest, BackgroundHighlightingRunsOnlyWithTheFocus) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "int x = 1; /* c */\n";
    edit->SetText(String(text.c_str()));
    edit->ClearFocus();
    Frame();
    EXPECT_EQ(edit->GetHighlightedLines(), 0);
    edit->SetFocus();
    for (int i = 0; i < 1000 && edit->GetHighlightedLines() < edit->GetLineCount(); ++i)
        Frame();
    EXPECT_EQ(edit->GetHighlightedLines(), edit->GetLineCount());
}

}  // namespace
