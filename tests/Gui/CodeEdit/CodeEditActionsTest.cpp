#include <stdio.h>
#include <string.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "CodeEditTestUtil.h"
#include "FocusedCodeEdit.h"
#include "Core/Heap.h"
#include "Text/TextCommands.h"
#if !defined(_WIN32)
#include "tests/AddressSpace.h"
#endif

namespace {

void Type(CodeEdit& edit, const char* text) {
    for (const char* p = text; *p; ++p)
        edit.InsertChar(u32(u8(*p)));
}

TEST(CodeEditUndo, TypedCharactersMergeUntilAnythingElseIsRecorded) {
    RefPtr<CodeEdit> edit = MakeEdit("");
    Type(*edit, "abc");
    EXPECT_TRUE(edit->IsModified());
    ASSERT_TRUE(edit->Undo());
    EXPECT_EQ(Lines(*edit), "");
    EXPECT_FALSE(edit->IsModified());
    ASSERT_TRUE(edit->Redo());
    EXPECT_EQ(Lines(*edit), "abc");
    EXPECT_EQ(edit->GetCaret().ch, 3);

    RefPtr<CodeEdit> lines = MakeEdit("\nsecond");
    Type(*lines, "ab");
    lines->MoveLines(+1);
    EXPECT_EQ(Lines(*lines), "second\nab");
    Type(*lines, "c");
    EXPECT_EQ(Lines(*lines), "second\nabc");
    lines->Undo();
    EXPECT_EQ(Lines(*lines), "second\nab");
    lines->Undo();
    EXPECT_EQ(Lines(*lines), "ab\nsecond");
    lines->Undo();
    EXPECT_EQ(Lines(*lines), "\nsecond");
    EXPECT_FALSE(lines->GetUndoStack()->CanUndo());
    // Typing over a selection starts a group of its own: the typing before it stays one step.
    RefPtr<CodeEdit> over = MakeEdit("");
    Type(*over, "ab");
    over->SetSelection(Pos(0, 1), Pos(0, 2));
    Type(*over, "xy");
    EXPECT_EQ(Lines(*over), "axy");
    over->Undo();
    EXPECT_EQ(Lines(*over), "ab");
    over->Undo();
    EXPECT_EQ(Lines(*over), "");
}

TEST(CodeEditUndo, BackspaceOfMultiByteCharactersRestoresTheExactBytes) {
    // é (2 bytes), € (3), an emoji (4), and a lone continuation byte that is not UTF-8.
    const char* text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80z";
    RefPtr<CodeEdit> edit = MakeEdit(text);
    i32 chars = edit->CharCount(0);
    ASSERT_EQ(chars, 6);
    for (i32 ch = chars - 1; ch >= 1; --ch) {
        SCOPED_TRACE(ch);
        edit->SetCaret(Pos(0, ch));
        edit->DeleteChar(-1);
        EXPECT_EQ(edit->GetCaret().ch, ch - 1);
        EXPECT_EQ(edit->CharCount(0), chars - 1);
        edit->Undo();
        EXPECT_EQ(Str(edit->GetText()), text);
        EXPECT_EQ(edit->GetCaret().ch, ch);
        edit->SetCaret(Pos(0, ch));
        edit->DeleteChar(+1);
        EXPECT_EQ(edit->GetCaret().ch, ch);
        edit->Undo();
        EXPECT_EQ(Str(edit->GetText()), text);
    }
    EXPECT_FALSE(edit->IsModified());
}

TEST(CodeEditUndo, UndoIsExactWhereAnEditMergesBytesThatAreNotUtf8) {
    // Deleting the '*' lets the truncated sequence F0 80 98 absorb the 9F after it, and a
    // pasted line can do the same: undo must bring the bytes back where they were.
    const char* text = "\xf0\x80\x98*\x9f\t;";
    RefPtr<CodeEdit> edit = MakeEdit(text);
    edit->SetCaret(Pos(0, 1));
    edit->DeleteChar(+1);
    EXPECT_EQ(Str(edit->GetText()), "\xf0\x80\x98\x9f\t;");
    edit->Undo();
    EXPECT_EQ(Str(edit->GetText()), text);
    edit->SetCaret(Pos(0, 1));
    edit->InsertText(String("\x9f\nx"));
    edit->Undo();
    EXPECT_EQ(Str(edit->GetText()), text);
    EXPECT_FALSE(edit->IsModified());
}

TEST(CodeEditUndo, DeletionAcrossLinesRestoresTheLinesAndTheCaret) {
    RefPtr<CodeEdit> edit = MakeEdit("alpha\nbeta\ngamma\ndelta");
    edit->SetCaret(Pos(3, 1));
    edit->SetSelection(Pos(0, 2), Pos(2, 3));
    edit->DeleteSelection();
    EXPECT_EQ(Lines(*edit), "alma\ndelta");
    EXPECT_EQ(edit->GetCaret().line, 0);
    EXPECT_EQ(edit->GetCaret().ch, 2);
    edit->Undo();
    EXPECT_EQ(Lines(*edit), "alpha\nbeta\ngamma\ndelta");
    EXPECT_EQ(edit->GetCaret().line, 3);
    EXPECT_EQ(edit->GetCaret().ch, 1);
    edit->Redo();
    EXPECT_EQ(Lines(*edit), "alma\ndelta");
}

TEST(CodeEditUndo, BackspaceAndDeleteJoinLinesAtTheirEnds) {
    struct Case {
        TextPos caret;
        i32 direction;
        const char* result;
        i32 line, ch;
    };
    const Case cases[] = {
        {Pos(1, 0), -1,
         "ab\xc3\xa9"
         "cd\nef",
         0, 3},
        {Pos(0, 3), +1,
         "ab\xc3\xa9"
         "cd\nef",
         0, 3},
        {Pos(0, 0), -1, "ab\xc3\xa9\ncd\nef", 0, 0},  // nothing to delete
        {Pos(2, 2), +1, "ab\xc3\xa9\ncd\nef", 2, 2},
    };
    for (const Case& c : cases) {
        RefPtr<CodeEdit> edit = MakeEdit("ab\xc3\xa9\ncd\nef");
        edit->SetCaret(c.caret);
        edit->DeleteChar(c.direction);
        EXPECT_EQ(Lines(*edit), c.result);
        EXPECT_EQ(edit->GetCaret().line, c.line);
        EXPECT_EQ(edit->GetCaret().ch, c.ch);
        edit->Undo();
        EXPECT_EQ(Lines(*edit), "ab\xc3\xa9\ncd\nef");
        EXPECT_FALSE(edit->IsModified());
    }
}

TEST(CodeEditUndo, InsertTextWithLineBreaksIsOneStep) {
    RefPtr<CodeEdit> edit = MakeEdit("head tail");
    edit->SetCaret(Pos(0, 5));
    edit->InsertText(String("one\r\ntwo\nthree "));
    EXPECT_EQ(Lines(*edit), "head one\ntwo\nthree tail");
    EXPECT_EQ(edit->GetCaret().line, 2);
    EXPECT_EQ(edit->GetCaret().ch, 6);
    edit->SetSelection(Pos(0, 0), Pos(2, 6));
    edit->InsertText(String("x"));
    EXPECT_EQ(Lines(*edit), "xtail");
    edit->Undo();
    EXPECT_EQ(Lines(*edit), "head one\ntwo\nthree tail");
    edit->Undo();
    EXPECT_EQ(Lines(*edit), "head tail");
    EXPECT_EQ(edit->GetCaret().ch, 5);
}

// An insertion is measured as GetText would hold it afterwards (its line breaks in the
// document's line end, the replaced selection gone): up to the cap it goes in, one byte past
// it is refused whole with a message, leaving text, history and caret as they were.
TEST(CodeEditUndo, InsertTextRefusesToTakeTheTextPastTheCap) {
    struct Case {
        const char* text;
        TextPos selStart, selEnd;  // equal: no selection, the caret there
        std::string inserted;
        i64 cap;
        bool accepted;
    };
    const Case cases[] = {
        {"abc\ndef", Pos(1, 3), Pos(1, 3), std::string(13, 'x'), 20, true},
        {"abc\ndef", Pos(1, 3), Pos(1, 3), std::string(14, 'x'), 20, false},
        // A CR LF document of 6 bytes: "1\r\n2" stays 4 bytes, "1\n2\n3" becomes 7 and
        // "1\r2\n" 6, though their own lengths would fit.
        {"ab\r\ncd", Pos(0, 1), Pos(0, 1), "1\r\n2", 10, true},
        {"ab\r\ncd", Pos(0, 1), Pos(0, 1), "1\n2\n3", 12, false},
        {"ab\r\ncd", Pos(0, 1), Pos(0, 1), "1\r2\n", 11, false},
        // The selection's bytes (line ends included) make room.
        {"abcdefghij", Pos(0, 2), Pos(0, 7), "12345", 10, true},
        {"abcdefghij", Pos(0, 2), Pos(0, 7), "123456", 10, false},
        {"abc\ndef\nghi", Pos(0, 1), Pos(2, 1), "12345678", 11, true},
        {"abc\ndef\nghi", Pos(0, 1), Pos(2, 1), "123456789", 11, false},
        {"\xc3\xa9t\xc3\xa9", Pos(0, 1), Pos(0, 2), "\xe2\x82\xac", 7, true},
        {"\xc3\xa9t\xc3\xa9", Pos(0, 1), Pos(0, 2), "\xe2\x82\xac\xe2\x82\xac", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " + " + c.inserted);
        RefPtr<CodeEdit> edit = MakeEdit(c.text);
        edit->SetMaxTextBytes(c.cap);
        EXPECT_EQ(edit->GetTextBytes(), edit->GetText().Length());
        std::vector<std::string> messages;
        edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
        edit->SetCaret(c.selEnd);
        if (c.selStart.ch != c.selEnd.ch || c.selStart.line != c.selEnd.line)
            edit->SetSelection(c.selStart, c.selEnd);
        std::string before = Str(edit->GetText());
        EXPECT_EQ(edit->InsertText(String::FromChars(c.inserted.data(), i32(c.inserted.size()))), c.accepted);
        EXPECT_EQ(edit->GetTextBytes(), edit->GetText().Length());
        if (c.accepted) {
            EXPECT_LE(edit->GetTextBytes(), c.cap);
            EXPECT_TRUE(messages.empty());
            continue;
        }
        EXPECT_EQ(Str(edit->GetText()), before);
        EXPECT_FALSE(edit->IsModified());
        EXPECT_FALSE(edit->GetUndoStack()->CanUndo());
        EXPECT_EQ(edit->GetCaret().line, c.selEnd.line);
        EXPECT_EQ(edit->GetCaret().ch, c.selEnd.ch);
        EXPECT_EQ(messages, std::vector<std::string>{"Text too large to paste: a document holds at most " +
                                                     std::to_string(c.cap) + " bytes"});
    }
}

// Two large pastes under a cap of 1 MiB: the first goes in, the second, which would pass the
// cap, is refused (before, it reached the String's assertion past 2 GiB).
TEST(CodeEditUndo, ASecondLargePastePastTheCapIsRefused) {
    RefPtr<CodeEdit> edit = MakeEdit("");
    edit->SetMaxTextBytes(1 << 20);
    std::string block;
    while (block.size() < 600000)
        block += "a line of pasted text\n";
    String paste = String::FromChars(block.data(), i32(block.size()));
    std::vector<std::string> messages;
    edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    ASSERT_TRUE(edit->InsertText(paste));
    i64 after = edit->GetTextBytes();
    EXPECT_EQ(after, i64(block.size()));
    EXPECT_FALSE(edit->InsertText(paste));
    EXPECT_EQ(edit->GetTextBytes(), after);
    EXPECT_EQ(messages, std::vector<std::string>{"Text too large to paste: a document holds at most 1 MiB"});
    edit->SelectAll();
    EXPECT_TRUE(edit->InsertText(paste)) << "replacing the whole text makes room";
    edit->SetMaxTextBytes(i64(1) << 40);
    EXPECT_EQ(edit->GetMaxTextBytes(), String::kMaxLength);
}

// Ctrl+V and Shift+Insert under a cap of 8 bytes: the clipboard's text goes in when it fits;
// one that would pass the cap, and another program's text dropped on arrival as too long,
// are refused alike, with the document as it was and the cap named; an empty clipboard, and
// a read-only view, say nothing.
class CodeEditPasteKeyTest : public FocusedCodeEditTest {};

TEST_F(CodeEditPasteKeyTest, AClipboardTextTooLargeIsRefusedWithTheCapNamed) {
    struct Case {
        const char* what;
        const char* clipboard;
        bool dropped;  // the owner's text was dropped as too long
        bool readOnly;
        const char* text;  // after the paste
        bool refused;
    } cases[] = {
        {"fits to the byte", "123", false, false, "ab123\ncd", false},
        {"one byte past the cap", "1234", false, false, "ab\ncd", true},
        {"dropped as too long", "", true, false, "ab\ncd", true},
        {"empty", "", false, false, "ab\ncd", false},
        {"dropped, in a read-only view", "", true, true, "ab\ncd", false},
    };
    const i32 keys[][2] = {{Input::kKeyControl, Input::kKeyV}, {Input::kKeyShift, Input::kKeyInsert}};
    for (const Case& c : cases) {
        for (const auto& key : keys) {
            SCOPED_TRACE(std::string(c.what) + (key[1] == Input::kKeyV ? ", Ctrl+V" : ", Shift+Insert"));
            edit->SetText(String("ab\ncd"));
            edit->SetMaxTextBytes(8);
            if (c.readOnly)
                edit->AddFlags(Widget::kReadOnly);
            else
                edit->RemoveFlags(Widget::kReadOnly);
            edit->SetCaret(Pos(0, 2));
            std::vector<std::string> messages;
            edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
            app.SetClipboardText(String(c.clipboard));
            app.clipboardTooLarge = c.dropped;
            Key(key[0], true);
            Key(key[1], true);
            Key(key[1], false);
            Key(key[0], false);
            app.clipboardTooLarge = false;
            EXPECT_EQ(Lines(*edit), c.text);
            EXPECT_EQ(edit->IsModified(), !c.refused && c.clipboard[0] != 0);
            if (c.refused) {
                EXPECT_FALSE(edit->GetUndoStack()->CanUndo());
                EXPECT_EQ(edit->GetCaret().ch, 2);
                EXPECT_EQ(messages, std::vector<std::string>{"Text too large to paste: a document holds at most 8 bytes"});
            } else {
                EXPECT_TRUE(messages.empty());
            }
        }
    }
}

// A paste of line ends alone, far within the byte cap but one line past the line cap, is
// refused before it is split, with the text and history as they were and a message that
// names the lines the document may hold (not the byte cap it is far from).
TEST(CodeEditUndo, APastePastTheLineCapIsRefused) {
    RefPtr<CodeEdit> edit = MakeEdit("ab\ncd");
    edit->SetMaxTextBytes(i64(1) << 30);
    std::vector<std::string> messages;
    edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    String paste;
    char* out = paste.AssignForWriting(TextDocument::kMaxLines - 1);
    ASSERT_NE(out, nullptr);
    memset(out, '\n', u64(paste.Length()));
    EXPECT_FALSE(edit->InsertText(paste));
    EXPECT_EQ(Str(edit->GetText()), "ab\ncd");
    EXPECT_FALSE(edit->GetUndoStack()->CanUndo());
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot paste: a document holds at most 67,108,864 lines"});
}

// The text of a document at a line cap of its own, and its edit point.
RefPtr<CodeEdit> AtTheLineCap(std::vector<std::string>* messages) {
    RefPtr<CodeEdit> edit = MakeEdit("ab\ncd\nef");
    edit->SetMaxLines(3);
    edit->OnEditRefused = [messages](const String& m) { messages->push_back(Str(m)); };
    edit->SetCaret(Pos(1, 1));
    return edit;
}

FindRequest Replacing(const char* find, const char* replace, bool all) {
    FindRequest r;
    r.findText = String(find);
    r.replaceText = String(replace);
    r.replace = 1;
    r.replaceAll = all ? 1 : 0;
    return r;
}

// At the cap every edit that would add a line is refused, whichever way it comes, with the
// text and its history as they were and a message that names the lines; edits that add
// none still go through.
TEST(CodeEditUndo, EditsPastTheLineCapAreRefusedAndSaySo) {
    const std::string lines = " a document holds at most 3 lines";
    const struct {
        const char* what;
        void (*edit)(CodeEdit&);
        std::string message;
    } cases[] = {
        {"Enter", [](CodeEdit& e) { e.OnChar('\r'); }, "Cannot add a line:" + lines},
        {"Enter on a caret over two lines",
         [](CodeEdit& e) {
             e.Caret().lineOffset = 1;
             e.OnChar('\r');
         },
         "Cannot add a line:" + lines},
        {"Enter over a selection within a line",
         [](CodeEdit& e) {
             e.SetSelection(Pos(1, 0), Pos(1, 1));
             e.OnChar('\r');
         },
         "Cannot add a line:" + lines},
        {"a separator line", [](CodeEdit& e) { e.InsertSeparator('-'); }, "Cannot add a line:" + lines},
        {"duplicating the line", [](CodeEdit& e) { e.Duplicate(); }, "Cannot duplicate:" + lines},
        {"a paste of a line end", [](CodeEdit& e) { e.InsertText(String("x\ny")); }, "Cannot paste:" + lines},
        {"a replace all that adds line ends", [](CodeEdit& e) { e.Find(Replacing("c", "1\n2", true)); },
         "Cannot replace all:" + lines},
        {"a replace step that adds a line end",
         [](CodeEdit& e) {
             e.SetCaret(Pos(0, 0));
             e.Find(Replacing("c", "1\n2", false));
             e.FindNext(false, false);
         },
         "Cannot replace:" + lines},
        {"a text of more lines", [](CodeEdit& e) { e.SetText(String("1\n2\n3\n4")); }, "Cannot load:" + lines},
        {"more lines",
         [](CodeEdit& e) {
             Array<String> four;
             four.Resize(4);
             e.SetLines(four);
         },
         "Cannot load:" + lines},
        {"a line appended", [](CodeEdit& e) { e.AppendLine(String("gh")); }, "Cannot add a line:" + lines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> messages;
        RefPtr<CodeEdit> edit = AtTheLineCap(&messages);
        c.edit(*edit);
        EXPECT_EQ(Lines(*edit), "ab\ncd\nef");
        EXPECT_FALSE(edit->GetUndoStack()->CanUndo());
        EXPECT_FALSE(edit->IsModified());
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
    // What adds no line, or gives one back first, is done.
    std::vector<std::string> messages;
    RefPtr<CodeEdit> edit = AtTheLineCap(&messages);
    edit->SetSelection(Pos(0, 1), Pos(1, 1));
    edit->OnChar('\r');
    EXPECT_EQ(Lines(*edit), "a\nd\nef");
    edit->Find(Replacing("d", "x", true));
    EXPECT_EQ(Lines(*edit), "a\nx\nef");
    EXPECT_TRUE(edit->InsertText(String("yz")));
    EXPECT_TRUE(messages.empty());
}

// A replace all may bring the text to the cap exactly, and its undo and redo go back and
// forth there; a redo the cap no longer allows (it was lowered since) is refused with the
// text as it is. A refused replace all in a selection leaves the selection and the caret.
TEST(CodeEditUndo, UndoAndRedoOfAReplaceAllKeepToTheLineCap) {
    RefPtr<CodeEdit> edit = MakeEdit("a b c\nd");
    edit->SetMaxLines(4);
    std::vector<std::string> messages;
    edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    edit->Find(Replacing(" ", "\n", true));
    EXPECT_EQ(Lines(*edit), "a\nb\nc\nd");
    ASSERT_TRUE(edit->Undo());
    EXPECT_EQ(Lines(*edit), "a b c\nd");
    ASSERT_TRUE(edit->Redo());
    EXPECT_EQ(Lines(*edit), "a\nb\nc\nd");
    ASSERT_TRUE(edit->Undo());
    edit->SetMaxLines(3);
    EXPECT_FALSE(edit->Redo());
    EXPECT_EQ(Lines(*edit), "a b c\nd");
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot redo: a document holds at most 3 lines"});
    EXPECT_TRUE(edit->GetUndoStack()->CanRedo());

    messages.clear();
    edit->SetSelection(Pos(0, 1), Pos(0, 5));
    edit->SetCaret(Pos(0, 5));
    FindRequest r = Replacing(" ", "\n", true);
    r.inSelection = 1;
    edit->Find(r);
    EXPECT_EQ(Lines(*edit), "a b c\nd");
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot replace all: a document holds at most 3 lines"});
    EXPECT_EQ(edit->GetSelStart().ch, 1);
    EXPECT_EQ(edit->GetSelEnd().ch, 5);
    EXPECT_EQ(edit->GetCaret().ch, 5);
    edit->SetMaxLines(4);
    ASSERT_TRUE(edit->Redo());
    EXPECT_EQ(Lines(*edit), "a\nb\nc\nd");
}

// Every edit that grows the text is held to the byte cap, the text counted as GetText joins
// it: at exactly the cap it goes through, one byte past it is refused with the text, its
// history and the caret as they were and a message that names the bytes.
TEST(CodeEditUndo, EditsPastTheByteCapAreRefusedOneBytePastIt) {
    using Edit = void (*)(CodeEdit&);
    const struct {
        const char* what;
        const char* text;
        Edit setup;
        Edit edit;
        i64 grows;  // bytes
        const char* action;
    } cases[] = {
        {"Enter, with the indentation it copies", "  ab\ncd", [](CodeEdit& e) { e.SetCaret(Pos(0, 3)); },
         [](CodeEdit& e) { e.OnChar('\r'); }, 1 + 2, "add a line"},
        // Only the blanks before the split go to the new line: one, not four.
        {"Enter inside the indentation", "    x", [](CodeEdit& e) { e.SetCaret(Pos(0, 1)); },
         [](CodeEdit& e) { e.OnChar('\r'); }, 1 + 1, "add a line"},
        {"Enter in a CR LF text", "  ab\r\ncd", [](CodeEdit& e) { e.SetCaret(Pos(0, 3)); },
         [](CodeEdit& e) { e.OnChar('\r'); }, 2 + 2, "add a line"},
        {"Enter over a selection", "  abc\ncd", [](CodeEdit& e) { e.SetSelection(Pos(0, 3), Pos(0, 4)); },
         [](CodeEdit& e) { e.OnChar('\r'); }, -1 + 1 + 2, "add a line"},
        {"a separator line", "  ab",
         [](CodeEdit& e) {
             e.SetMarginColumn(6);
             e.SetCaret(Pos(0, 2));
         },
         [](CodeEdit& e) { e.InsertSeparator('-'); }, 6 + 1 + 2, "add a line"},
        {"typing", "ab", [](CodeEdit& e) { e.SetCaret(Pos(0, 1)); }, [](CodeEdit& e) { e.OnChar(0xE9); }, 2, "type"},
        {"typing on a caret over three lines", "ab\ncd\nef",
         [](CodeEdit& e) {
             e.SetCaret(Pos(0, 1));
             e.Caret().lineOffset = 2;
         },
         [](CodeEdit& e) { e.OnChar('x'); }, 3, "type"},
        {"typing over a selection", "abc", [](CodeEdit& e) { e.SetSelection(Pos(0, 1), Pos(0, 2)); },
         [](CodeEdit& e) { e.OnChar(0x20AC); }, 3 - 1, "type"},
        // The caret's span goes with the selection (made from the spanning caret, as
        // Alt+Shift+Down then Shift+Right make it): nothing is typed on the other line.
        {"typing over a selection on a caret over two lines", "abc\ndef",
         [](CodeEdit& e) {
             TextPos caret = Pos(0, 1);
             caret.lineOffset = 1;
             e.SetSelection(caret, Pos(0, 2));
             e.SetCaret(Pos(0, 2));
         },
         [](CodeEdit& e) { e.OnChar(0x20AC); }, 3 - 1, "type"},
        {"typing over a selection in overwrite mode", "abcd",
         [](CodeEdit& e) {
             e.SetSelection(Pos(0, 1), Pos(0, 2));
             e.SetOverwrite(true);
         },
         [](CodeEdit& e) { e.OnChar(0x20AC); }, 3 - 1 - 1, "type"},
        {"typing in overwrite mode", "abc",
         [](CodeEdit& e) {
             e.SetCaret(Pos(0, 1));
             e.SetOverwrite(true);
         },
         [](CodeEdit& e) { e.OnChar(0x20AC); }, 3 - 1, "type"},
        {"Tab as blanks", "ab",
         [](CodeEdit& e) {
             e.SetTabMode(1);
             e.SetCaret(Pos(0, 1));
         },
         [](CodeEdit& e) { e.OnChar('\t'); }, 3, "type"},
        {"Tab as blanks over a selection", "abcd",
         [](CodeEdit& e) {
             e.SetTabMode(1);
             e.SetSelection(Pos(0, 1), Pos(0, 2));
         },
         [](CodeEdit& e) { e.OnChar('\t'); }, 3 - 1, "type"},
        {"Tab as blanks over a selection on a caret over two lines", "abcd\nefgh",
         [](CodeEdit& e) {
             e.SetTabMode(1);
             TextPos caret = Pos(0, 1);
             caret.lineOffset = 1;
             e.SetSelection(caret, Pos(0, 2));
             e.SetCaret(Pos(0, 2));
         },
         [](CodeEdit& e) { e.OnChar('\t'); }, 3 - 1, "type"},
        {"Tab on a block", "ab\n\ncd\nef", [](CodeEdit& e) { e.SetSelection(Pos(0, 1), Pos(2, 1)); },
         [](CodeEdit& e) { e.OnChar('\t'); }, 2, "indent"},
        {"CR LF line ends", "ab\ncd\nef", [](CodeEdit&) {},
         [](CodeEdit& e) { e.SetLineEndMode(CodeEdit::kLineEndCrLf); }, 2, "change the line ends"},
        {"CR LF line ends as a line operation", "ab\ncd\nef", [](CodeEdit&) {},
         [](CodeEdit& e) { e.SetLineEndModeUndoable(CodeEdit::kLineEndCrLf); }, 2, "change the line ends"},
        {"a paste", "ab", [](CodeEdit& e) { e.SetCaret(Pos(0, 1)); },
         [](CodeEdit& e) { e.InsertText(String("x\ny")); }, 3, "paste"},
        {"a duplicated line", "ab\ncd", [](CodeEdit& e) { e.SetCaret(Pos(0, 1)); }, [](CodeEdit& e) { e.Duplicate(); },
         3, "duplicate"},
        {"a replace step", "abc", [](CodeEdit& e) { e.Find(Replacing("b", "xyz", false)); },
         [](CodeEdit& e) { e.FindNext(false, false); }, 2, "replace"},
        {"a replace all", "abab", [](CodeEdit&) {}, [](CodeEdit& e) { e.Find(Replacing("b", "xy", true)); }, 2,
         "replace all"},
        {"a line appended", "ab", [](CodeEdit&) {}, [](CodeEdit& e) { e.AppendLine(String("gh")); }, 3, "add a line"},
    };
    for (const auto& c : cases) {
        for (i64 past : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (past ? ", one byte past" : ", at the cap"));
            RefPtr<CodeEdit> edit = MakeEdit(c.text);
            std::vector<std::string> messages;
            edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
            c.setup(*edit);
            const std::string before = Str(edit->GetText());
            const TextPos caret = edit->GetCaret();
            const i64 cap = i64(before.size()) + c.grows - past;
            edit->SetMaxTextBytes(cap);
            c.edit(*edit);
            EXPECT_EQ(edit->GetTextBytes(), edit->GetText().Length());
            if (!past) {
                EXPECT_EQ(edit->GetTextBytes(), cap);
                EXPECT_TRUE(messages.empty());
                continue;
            }
            EXPECT_EQ(Str(edit->GetText()), before);
            EXPECT_FALSE(edit->GetUndoStack()->CanUndo());
            EXPECT_FALSE(edit->IsModified());
            EXPECT_EQ(edit->GetCaret().line, caret.line);
            EXPECT_EQ(edit->GetCaret().ch, caret.ch);
            EXPECT_EQ(messages, std::vector<std::string>{"Text too large to " + std::string(c.action) +
                                                         ": a document holds at most " + std::to_string(cap) +
                                                         " bytes"});
        }
    }
}

// A text over its cap (the cap was lowered after the text was made) may still shrink, and an
// edit that keeps its size does not grow it; only growth is refused. Undo and redo are held
// to the cap the same way.
TEST(CodeEditUndo, OnlyGrowthIsRefusedAboveTheByteCap) {
    using Edit = void (*)(CodeEdit&);
    const struct {
        const char* what;
        Edit edit;
        bool done;
    } cases[] = {
        {"a shorter paste over a selection",
         [](CodeEdit& e) {
             e.SetSelection(Pos(0, 1), Pos(1, 1));
             e.InsertText(String("x\ny"));
         },
         true},
        {"a paste as long as the selection",
         [](CodeEdit& e) {
             e.SetSelection(Pos(0, 1), Pos(0, 2));
             e.InsertText(String("x"));
         },
         true},
        {"a shorter replace", [](CodeEdit& e) { e.Find(Replacing("bc", "x", false)), e.FindNext(false, false); },
         true},
        {"a shorter replace all", [](CodeEdit& e) { e.Find(Replacing("b", "", true)); }, true},
        {"Enter over a longer selection",
         [](CodeEdit& e) {
             e.SetSelection(Pos(0, 1), Pos(0, 3));
             e.OnChar('\r');
         },
         true},
        {"typing over a longer selection",
         [](CodeEdit& e) {
             e.SetSelection(Pos(0, 1), Pos(0, 3));
             e.OnChar('x');
         },
         true},
        {"Backspace", [](CodeEdit& e) { e.OnChar(8); }, true},
        {"typing", [](CodeEdit& e) { e.OnChar('x'); }, false},
        {"a longer paste over a selection",
         [](CodeEdit& e) {
             e.SetSelection(Pos(0, 1), Pos(0, 2));
             e.InsertText(String("xy"));
         },
         false},
        {"a longer replace all", [](CodeEdit& e) { e.Find(Replacing("b", "xy", true)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefPtr<CodeEdit> edit = MakeEdit("abcd\nbcd");
        edit->SetCaret(Pos(0, 2));
        edit->SetMaxTextBytes(6);
        std::vector<std::string> messages;
        edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
        c.edit(*edit);
        EXPECT_EQ(edit->IsModified(), c.done);
        EXPECT_EQ(messages.empty(), c.done);
        EXPECT_EQ(edit->GetTextBytes(), edit->GetText().Length());
        EXPECT_TRUE(c.done ? edit->GetTextBytes() <= 9 : Str(edit->GetText()) == "abcd\nbcd");
    }

    // More bytes than the cap stand before the match: the text shrinks all the same.
    RefPtr<CodeEdit> shrinking = MakeEdit("bcdefgha");
    shrinking->SetMaxTextBytes(6);
    shrinking->Find(Replacing("a", "", true));
    EXPECT_EQ(Lines(*shrinking), "bcdefgh");

    RefPtr<CodeEdit> edit = MakeEdit("abcdef");
    std::vector<std::string> messages;
    edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    edit->SetSelection(Pos(0, 1), Pos(0, 5));
    edit->DeleteSelection();
    edit->SetMaxTextBytes(5);
    EXPECT_FALSE(edit->Undo());
    EXPECT_EQ(Lines(*edit), "af");
    edit->SetMaxTextBytes(6);
    ASSERT_TRUE(edit->Undo());
    EXPECT_EQ(Lines(*edit), "abcdef");
    edit->SetMaxTextBytes(5);
    ASSERT_TRUE(edit->Redo());  // it shrinks the text
    EXPECT_EQ(Lines(*edit), "af");
    EXPECT_FALSE(edit->Undo());
    EXPECT_EQ(Lines(*edit), "af");
    EXPECT_EQ(messages, (std::vector<std::string>{"Text too large to undo: a document holds at most 5 bytes",
                                                  "Text too large to undo: a document holds at most 5 bytes"}));
    EXPECT_TRUE(edit->GetUndoStack()->CanUndo());
}

// Whole texts keep to each widget's caps: an exchange that would put a text past either
// widget's cap changes neither, and lines given whole may not hold a line break (the text
// could not be read back as the same lines).
TEST(CodeEditUndo, WholeTextsKeepToEachWidgetsCapsAndLinesHoldNoBreak) {
    RefPtr<CodeEdit> a = MakeEdit("x\ny");      // 3 bytes with LF
    RefPtr<CodeEdit> b = MakeEdit("p\r\nq\r\nr");  // 7 bytes with CR LF, 3 lines
    std::vector<std::string> messages;
    a->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    b->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    a->SetMaxTextBytes(6);
    EXPECT_FALSE(a->SwapText(*b));
    a->SetMaxTextBytes(7);
    a->SetMaxLines(2);
    EXPECT_FALSE(a->SwapText(*b));
    a->SetMaxLines(3);
    b->SetMaxTextBytes(2);
    EXPECT_FALSE(b->SwapText(*a));
    EXPECT_EQ(Str(a->GetText()), "x\ny");
    EXPECT_EQ(Str(b->GetText()), "p\r\nq\r\nr");
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Text too large to exchange the texts: a document holds at most 6 bytes",
                            "Cannot exchange the texts: a document holds at most 2 lines",
                            "Text too large to exchange the texts: a document holds at most 2 bytes"}));
    // Refused by the other widget's caps, which the message names.
    b->SetMaxTextBytes(2);
    messages.clear();
    EXPECT_FALSE(a->SwapText(*b));
    b->SetMaxTextBytes(3);
    b->SetMaxLines(1);
    EXPECT_FALSE(a->SwapText(*b));
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Text too large to exchange the texts: a document holds at most 2 bytes",
                            "Cannot exchange the texts: a document holds at most 1 lines"}));
    b->SetMaxLines(2);
    EXPECT_TRUE(a->SwapText(*b));
    EXPECT_EQ(Str(a->GetText()), "p\r\nq\r\nr");
    EXPECT_EQ(a->GetTextBytes(), 7);
    EXPECT_EQ(b->GetTextBytes(), 3);
    EXPECT_EQ(a->GetMaxTextBytes(), 7);
    EXPECT_EQ(b->GetMaxTextBytes(), 3);

    messages.clear();
    for (const char* line : {"a\nb", "a\rb", "\r\n"}) {
        Array<String> lines;
        lines.PushBack(String("first"));
        lines.PushBack(String(line));
        EXPECT_FALSE(a->SetLines(lines)) << line;
        EXPECT_FALSE(a->AppendLine(String(line))) << line;
    }
    EXPECT_EQ(Str(a->GetText()), "p\r\nq\r\nr");
    EXPECT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0], "Cannot load: a line holds a line break");
    EXPECT_EQ(messages[1], "Cannot add a line: a line holds a line break");
}

// A replace all that turns each "x" of a CR LF text into a line end keeps its byte count
// but not its size: each new line end takes two bytes, so the result (six bytes) passes
// a cap of four, and the text stays as it was.
TEST(CodeEditUndo, AReplaceAllCountsTheLineEndsItAdds) {
    RefPtr<CodeEdit> edit = MakeEdit("x\r\nx");
    edit->SetMaxTextBytes(4);
    std::vector<std::string> messages;
    edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    edit->Find(Replacing("x", "\n", true));
    EXPECT_EQ(Str(edit->GetText()), "x\r\nx");
    EXPECT_FALSE(edit->GetUndoStack()->CanUndo());
    EXPECT_EQ(messages, std::vector<std::string>{"Text too large to replace all: a document holds at most 4 bytes"});
    edit->SetMaxTextBytes(6);
    edit->Find(Replacing("x", "\n", true));
    EXPECT_EQ(Str(edit->GetText()), "\r\n\r\n\r\n");
}

// A paste over a selection of two lines removes a line and adds one: at a cap of three
// lines its undo and redo both fit, the redo counting the line the deletion gives back.
TEST(CodeEditUndo, ARedoCountsTheLinesItsDeletionRemoves) {
    RefPtr<CodeEdit> edit = MakeEdit("ab\ncd\nef");
    edit->SetMaxLines(3);
    std::vector<std::string> messages;
    edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    edit->SetSelection(Pos(0, 1), Pos(1, 1));
    ASSERT_TRUE(edit->InsertText(String("x\ny")));
    EXPECT_EQ(Lines(*edit), "ax\nyd\nef");
    ASSERT_TRUE(edit->Undo());
    EXPECT_EQ(Lines(*edit), "ab\ncd\nef");
    EXPECT_TRUE(edit->Redo());
    EXPECT_EQ(Lines(*edit), "ax\nyd\nef");
    EXPECT_TRUE(messages.empty());
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Ends the process: 40 when, with the address space capped a little above what the process
// uses, every edit that needs the line records of a text of 8 million lines to grow (Enter,
// a paste, a replace all, a new text) was refused with the text as it was and the memory
// message; 41 when one was not; 42 when the cap could not be set.
[[noreturn]] void EditPastTheMemoryForLines() {
    const i32 lines = 8 << 20;
    std::string text = "a" + std::string(size_t(lines) - 1, '\n');
    RefPtr<CodeEdit> edit = MakeEdit(text.c_str());
    text += '\n';
    const String more(text.c_str());
    text.clear();
    text.shrink_to_fit();
    std::vector<std::string> messages;
    messages.reserve(8);
    edit->OnEditRefused = [&messages](const String& m) { messages.push_back(Str(m)); };
    // The records take 128 MiB: growing them needs a block larger than the room left.
    if (!AddressSpace::CapAbove(u64(32) << 20))
        _exit(42);
    edit->SetCaret(Pos(0, 1));
    edit->OnChar('\r');
    edit->InsertText(String("x\ny"));
    edit->Find(Replacing("a", "\n", true));
    edit->SetText(more);
    const bool kept = edit->GetLineCount() == lines && Str(edit->GetLine(0)) == "a" && !edit->IsModified();
    const std::vector<std::string> refusals = {"Not enough memory to add a line", "Not enough memory to paste",
                                               "Not enough memory to replace all", "Not enough memory to load"};
    const bool told = messages == refusals;
    fprintf(stderr, kept && told ? "every edit refused\n" : "an edit was not refused\n");
    _exit(kept && told ? 40 : 41);
}
#endif

// Line records that cannot grow for want of memory refuse the edit, as the caps do, instead
// of ending the editor (and losing the text) on the records' fatal growth.
TEST(CodeEditDeathTest, EditsWhoseLinesOutgrowMemoryAreRefused) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds reserve far more than it allows";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(EditPastTheMemoryForLines(), testing::ExitedWithCode(40), "every edit refused");
#endif
}

TEST(CodeEditUndo, MovingLinesStopsAtTheEdgesOfTheText) {
    RefPtr<CodeEdit> edit = MakeEdit("a\nb\nc");
    edit->SetCaret(Pos(0, 1));
    edit->MoveLines(-1);
    EXPECT_EQ(Lines(*edit), "a\nb\nc");
    EXPECT_EQ(edit->GetCaret().line, 0);
    EXPECT_EQ(edit->GetCaret().ch, 1);
    EXPECT_FALSE(edit->GetUndoStack()->CanUndo());
    edit->SetCaret(Pos(2, 0));
    edit->MoveLines(+1);
    EXPECT_EQ(Lines(*edit), "a\nb\nc");
    EXPECT_EQ(edit->GetCaret().line, 2);
    // A selection moves as a block; a selection ending at char 0 leaves that line out.
    edit->SetSelection(Pos(0, 0), Pos(2, 0));
    edit->SetCaret(Pos(2, 0));
    edit->MoveLines(+1);
    EXPECT_EQ(Lines(*edit), "c\na\nb");
    EXPECT_EQ(edit->GetSelStart().line, 1);
    EXPECT_EQ(edit->GetSelEnd().line, 3);
    edit->Undo();
    EXPECT_EQ(Lines(*edit), "a\nb\nc");
    // Never below a trailing empty line.
    RefPtr<CodeEdit> trailing = MakeEdit("a\nb\n");
    trailing->SetCaret(Pos(1, 0));
    trailing->MoveLines(+1);
    EXPECT_EQ(Lines(*trailing), "a\nb\n");
}

TEST(CodeEditUndo, SortModesAndTheirUndo) {
    struct Case {
        u32 mode;
        const char* result;
    };
    const Case cases[] = {
        {1, "B\na\nb"},
        {2, "b\na\nB"},
        {5, "a\nB\nb"},
    };
    for (const Case& c : cases) {
        RefPtr<CodeEdit> edit = MakeEdit("b\nB\na");
        edit->SortLines(c.mode);
        EXPECT_EQ(Lines(*edit), c.result) << c.mode;
        edit->Undo();
        EXPECT_EQ(Lines(*edit), "b\nB\na");
    }
    // Case folded: b and B compare equal, a comes first or last.
    RefPtr<CodeEdit> folded = MakeEdit("b\nB\na");
    folded->SortLines(3);
    EXPECT_EQ(Str(folded->GetLine(0)), "a");
    folded->SortLines(4);
    EXPECT_EQ(Str(folded->GetLine(2)), "a");
}

TEST(CodeEditUndo, SortLargeRangesAgreeWithAReferenceSort) {
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 500; ++i) {
        std::string line;
        int n = int(rng() % 4);
        for (int k = 0; k < n; ++k)
            line += char("aAbB~ "[rng() % 6]);
        lines.push_back(line);
        text += (i ? "\n" : "") + line;
    }
    RefPtr<CodeEdit> edit = MakeEdit(text.c_str());
    edit->SortLines(1);
    std::vector<std::string> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(Str(edit->GetLine(i)), sorted[size_t(i)]) << i;
    edit->SortLines(2);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(Str(edit->GetLine(i)), sorted[size_t(499 - i)]) << i;
    edit->Undo();
    edit->Undo();
    EXPECT_EQ(Lines(*edit), text);
}

TEST(CodeEditUndo, ShuffleRedoRepeatsTheSameOrder) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += (i ? "\n" : "") + std::to_string(i);
    RefPtr<CodeEdit> edit = MakeEdit(text.c_str());
    edit->SortLines(0);
    std::string shuffled = Lines(*edit);
    EXPECT_NE(shuffled, text);
    std::vector<std::string> a, b;
    for (int i = 0; i < 40; ++i)
        a.push_back(Str(edit->GetLine(i)));
    edit->Undo();
    EXPECT_EQ(Lines(*edit), text);
    edit->Redo();
    EXPECT_EQ(Lines(*edit), shuffled);
    for (int i = 0; i < 40; ++i)
        b.push_back(Str(edit->GetLine(i)));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

TEST(CodeEditUndo, SortingASelectionEndingAtCharZeroLeavesThatLineOut) {
    RefPtr<CodeEdit> edit = MakeEdit("z\ny\nx\na");
    edit->SetSelection(Pos(0, 0), Pos(2, 0));
    edit->SortLines(1);
    EXPECT_EQ(Lines(*edit), "y\nz\nx\na");
}

TEST(CodeEditUndo, SettingsChangesAreUndoableModifications) {
    RefPtr<CodeEdit> edit = MakeEdit("a\nb");
    edit->SetLineEndMode(CodeEdit::kLineEndCrLf);
    EXPECT_EQ(Str(edit->GetText()), "a\r\nb");
    EXPECT_TRUE(edit->IsModified());
    edit->Undo();
    EXPECT_EQ(edit->GetLineEndMode(), u32(CodeEdit::kLineEndLf));
    EXPECT_EQ(Lines(*edit), "a\nb");
    EXPECT_FALSE(edit->IsModified());
    edit->SetEncoding(2);
    EXPECT_EQ(edit->GetEncoding(), 2u);
    EXPECT_TRUE(edit->IsModified());
    edit->Undo();
    EXPECT_EQ(edit->GetEncoding(), 0u);
    edit->Redo();
    EXPECT_EQ(edit->GetEncoding(), 2u);
}

TEST(CodeEditUndo, SavedMarkSurvivesUndoRedoAndTrimming) {
    RefPtr<CodeEdit> edit = MakeEdit("");
    EXPECT_EQ(edit->GetUndoStack()->GetMaxGroups(), CodeEdit::kMaxUndoGroups);
    Type(*edit, "ab");
    edit->MarkSaved();
    EXPECT_FALSE(edit->IsModified());
    edit->NewLine();
    EXPECT_TRUE(edit->IsModified());
    edit->Undo();
    EXPECT_FALSE(edit->IsModified());
    edit->Undo();
    EXPECT_TRUE(edit->IsModified());
    edit->Redo();
    EXPECT_FALSE(edit->IsModified());
    // A new change after undo discards the saved state's redo path for good.
    edit->Undo();
    Type(*edit, "x");
    edit->CloseTypingGroup();
    edit->DeleteChar(-1);
    EXPECT_EQ(Lines(*edit), "");
    EXPECT_TRUE(edit->IsModified());
    // More groups than the limit: the oldest fall out, the newest still undo and redo, and
    // a saved state that fell out reads as modified until the next save.
    edit->MarkSaved();
    for (i32 i = 0; i < CodeEdit::kMaxUndoGroups + 5; ++i)
        edit->SetLineEndMode(u32(i % 3));
    EXPECT_EQ(edit->GetUndoStack()->GetCount(), CodeEdit::kMaxUndoGroups);
    for (i32 i = 0; i < CodeEdit::kMaxUndoGroups; ++i)
        ASSERT_TRUE(edit->Undo());
    EXPECT_FALSE(edit->Undo());
    EXPECT_TRUE(edit->IsModified());
    edit->MarkSaved();
    EXPECT_FALSE(edit->IsModified());
    edit->SetModified(true);
    EXPECT_TRUE(edit->IsModified());
    edit->MarkSaved();
    EXPECT_FALSE(edit->IsModified());
}

TEST(CodeEditUndo, OverwriteAndMultiLineCaretUndoAsOneStep) {
    RefPtr<CodeEdit> edit = MakeEdit("abc\nde\nfgh");
    edit->SetOverwrite(true);
    edit->SetCaret(Pos(0, 1));
    Type(*edit, "XYZ");
    EXPECT_EQ(Lines(*edit), "aXYZ\nde\nfgh");
    edit->Undo();
    EXPECT_EQ(Lines(*edit), "abc\nde\nfgh");
    edit->SetOverwrite(false);
    TextPos span = Pos(0, 2);
    span.lineOffset = 2;
    edit->SetCaret(span);
    Type(*edit, "|-");
    EXPECT_EQ(Lines(*edit), "ab|-c\nde|-\nfg|-h");
    EXPECT_EQ(edit->GetCaret().line, 0);
    EXPECT_EQ(edit->GetCaret().ch, 4);
    EXPECT_EQ(edit->GetCaret().lineOffset, 2);
    edit->Undo();
    EXPECT_EQ(Lines(*edit), "abc\nde\nfgh");
}

// ---- Randomized edits against a plain model ----

// The model: lines of code points, and the history of whole texts the undo steps lead to.
struct Model {
    std::vector<std::u32string> lines{U""};

    static std::u32string Decode(const String& s) {
        std::u32string out;
        for (Utf8Iterator it = s.CharsBegin(); !it.IsEnd(); it.Next())
            out += char32_t(it.CodePoint());
        return out;
    }
    std::string Text() const {
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i)
                out += '\n';
            String s = String::FromUtf32(reinterpret_cast<const u32*>(lines[i].data()), i32(lines[i].size()));
            out += Str(s);
        }
        return out;
    }
};

TEST(CodeEditUndo, RandomEditsUndosAndRedosMatchAPlainModel) {
    std::mt19937 rng(12345);
    RefPtr<CodeEdit> edit = MakeEdit("");
    Model model;
    std::vector<std::string> history{model.Text()};
    size_t current = 0;
    size_t saved = 0;
    bool typing = false;
    const char32_t alphabet[] = {U'a', U'b', U' ', U'\t', U'\u00e9', U'\u20ac', U'\U0001F600', U'{'};

    auto commit = [&](bool typed) {
        std::string text = model.Text();
        if (typed && typing) {
            history[current] = text;  // merged into the open typing step
        } else {
            history.resize(current + 1);
            if (saved > current)
                saved = size_t(-1);
            history.push_back(text);
            ++current;
        }
        typing = typed;
    };

    for (int step = 0; step < 4000; ++step) {
        i32 line = i32(rng() % model.lines.size());
        i32 ch = i32(rng() % (model.lines[size_t(line)].size() + 1));
        edit->ClearSelection();
        edit->SetCaret(Pos(line, ch));
        std::u32string& text = model.lines[size_t(line)];
        int op = int(rng() % 100);
        if (op < 35) {
            char32_t c = alphabet[rng() % 8];
            edit->InsertChar(u32(c));
            text.insert(size_t(ch), 1, c);
            commit(true);
        } else if (op < 45) {
            edit->DeleteChar(-1);
            if (ch > 0) {
                text.erase(size_t(ch - 1), 1);
                commit(false);
            } else if (line > 0) {
                model.lines[size_t(line - 1)] += text;
                model.lines.erase(model.lines.begin() + line);
                commit(false);
            }
        } else if (op < 52) {
            edit->DeleteChar(+1);
            if (size_t(ch) < text.size()) {
                text.erase(size_t(ch), 1);
                commit(false);
            } else if (size_t(line) + 1 < model.lines.size()) {
                text += model.lines[size_t(line + 1)];
                model.lines.erase(model.lines.begin() + line + 1);
                commit(false);
            }
        } else if (op < 60) {
            edit->NewLine();
            std::u32string indent;
            if (ch > 0) {
                for (char32_t c : text) {
                    if (c > 32 || indent.size() >= size_t(ch))
                        break;
                    indent += c;
                }
            }
            std::u32string rest = indent + text.substr(size_t(ch));
            text.erase(size_t(ch));
            model.lines.insert(model.lines.begin() + line + 1, rest);
            commit(false);
        } else if (op < 65) {
            i32 line2 = i32(rng() % model.lines.size());
            i32 ch2 = i32(rng() % (model.lines[size_t(line2)].size() + 1));
            TextPos a = Pos(line, ch), b = Pos(line2, ch2);
            if (line2 < line || (line2 == line && ch2 < ch))
                std::swap(a, b);
            edit->SetSelection(a, b);
            edit->DeleteSelection();
            if (a.line != b.line || a.ch != b.ch) {
                std::u32string joined = model.lines[size_t(a.line)].substr(0, size_t(a.ch)) +
                                        model.lines[size_t(b.line)].substr(size_t(b.ch));
                model.lines.erase(model.lines.begin() + a.line + 1, model.lines.begin() + b.line + 1);
                model.lines[size_t(a.line)] = joined;
                commit(false);
            }
        } else if (op < 70) {
            edit->InsertText(String("x\ny\xc3\xa9"));
            std::u32string rest = text.substr(size_t(ch));
            text = text.substr(0, size_t(ch)) + U"x";
            model.lines.insert(model.lines.begin() + line + 1, U"y\u00e9" + rest);
            commit(false);
        } else if (op < 76) {
            i32 dir = (rng() & 1) ? 1 : -1;
            edit->MoveLines(dir);
            i32 n = i32(model.lines.size());
            i32 limit = n - 1 - (model.lines.back().empty() ? 1 : 0);
            if (dir < 0 && line >= 1) {
                std::swap(model.lines[size_t(line)], model.lines[size_t(line - 1)]);
                commit(false);
            } else if (dir > 0 && line + 1 <= limit) {
                std::swap(model.lines[size_t(line)], model.lines[size_t(line + 1)]);
                commit(false);
            }
        } else if (op < 78) {
            edit->SortLines(1);
            std::sort(model.lines.begin(), model.lines.end(), [](const std::u32string& x, const std::u32string& y) {
                Model mx, my;
                mx.lines = {x};
                my.lines = {y};
                return mx.Text() < my.Text();
            });
            commit(false);
        } else if (op < 90) {
            bool done = edit->Undo();
            typing = false;
            EXPECT_EQ(done, current > 0);
            if (current > 0)
                --current;
        } else if (op < 97) {
            bool done = edit->Redo();
            typing = false;
            EXPECT_EQ(done, current + 1 < history.size());
            if (current + 1 < history.size())
                ++current;
        } else {
            edit->MarkSaved();
            typing = false;
            saved = current;
        }
        if (op >= 78) {
            // After undo, redo or save the model follows the history.
            model.lines.clear();
            const std::string& t = history[current];
            RefPtr<CodeEdit> split = MakeEdit(t.c_str());
            for (i32 i = 0; i < split->GetLineCount(); ++i)
                model.lines.push_back(Model::Decode(split->GetLine(i)));
        }
        ASSERT_EQ(Lines(*edit), history[current]) << "step " << step << " op " << op;
        bool atSaved = current == saved && !typing;
        ASSERT_EQ(edit->IsModified(), !atSaved) << "step " << step;
        if (saved != size_t(-1) && history[current] != history[saved]) {
            ASSERT_TRUE(edit->IsModified());
        }
    }
    // Undo to the start and redo to the end, checking every step.
    while (current > 0) {
        ASSERT_TRUE(edit->Undo());
        --current;
        ASSERT_EQ(Lines(*edit), history[current]);
    }
    EXPECT_FALSE(edit->Undo());
    while (current + 1 < history.size()) {
        ASSERT_TRUE(edit->Redo());
        ++current;
        ASSERT_EQ(Lines(*edit), history[current]);
    }
}

}  // namespace
