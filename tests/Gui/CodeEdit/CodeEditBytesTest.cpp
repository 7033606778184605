#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IO/MemoryStream.h"
#include "tests/Gui/CodeEdit/CodeEditTestUtil.h"
#include "tests/Text/TestStreams.h"

namespace {

using Bytes = std::vector<u8>;

Bytes ToVector(const Array<u8>& a) {
    return Bytes(a.Data(), a.Data() + a.Count());
}

// A widget that has been edited, scrolled, marked modified and set to another encoding and
// line end, so that loading has something to reset.
RefPtr<CodeEdit> UsedEdit() {
    RefPtr<CodeEdit> edit = MakeEdit("one\ntwo\nthree");
    edit->SetEncoding(5);
    edit->SetLineEndMode(CodeEdit::kLineEndCr);
    edit->SetCaret(Pos(2, 3));
    edit->InsertChar('x');
    edit->SetSelection(Pos(0, 1), Pos(1, 2));
    edit->SetModified(true);
    return edit;
}

// File bytes in each encoding and line end: loading gives the lines, the encoding and the
// line end, with the caret at the start and nothing to undo or save; writing gives the same
// bytes back, through both ToBytes and WriteTo.
TEST(CodeEditBytes, LoadThenWriteGivesTheSameBytes) {
    struct Case {
        const char* name;
        Bytes in;
        u32 encoding;
        u32 lineEnd;
        const char* lines;  // joined by LF
        Bytes out;          // empty: the same as in
    };
    const Case cases[] = {
        {"utf8 lf", {'a', '\n', 'b', '\n'}, 0, CodeEdit::kLineEndLf, "a\nb\n", {}},
        {"utf8 mark crlf", {0xEF, 0xBB, 0xBF, 'x', '\r', '\n', 0xC3, 0xA9}, 1, CodeEdit::kLineEndCrLf, "x\n\xC3\xA9", {}},
        {"le cr", {'A', 0, 'B', 0, '\r', 0, 'C', 0}, 2, CodeEdit::kLineEndCr, "AB\nC", {}},
        {"le mark crlf",
         {0xFF, 0xFE, 0xE9, 0, '\r', 0, '\n', 0, 0xAC, 0x20},
         3,
         CodeEdit::kLineEndCrLf,
         "\xC3\xA9\n\xE2\x82\xAC",
         {}},
        {"be lf", {0, 'A', 0, 'B', 0, '\n', 0, 'C'}, 4, CodeEdit::kLineEndLf, "AB\nC", {}},
        // A surrogate pair becomes one character, a lone surrogate stays; both go back unit
        // for unit.
        {"be mark pair and lone half",
         {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00, 0, '\n', 0xD8, 0x00, 0, 'A'},
         5,
         CodeEdit::kLineEndLf,
         "\xF0\x9F\x98\x80\n\xED\xA0\x80"
         "A",
         {}},
        {"mark only utf8", {0xEF, 0xBB, 0xBF}, 1, CodeEdit::kLineEndLf, "", {}},
        {"mark only be", {0xFE, 0xFF}, 5, CodeEdit::kLineEndLf, "", {}},
        {"empty", {}, 0, CodeEdit::kLineEndLf, "", {}},
        // A last odd byte of 16-bit text is dropped.
        {"le odd byte", {'A', 0, 'B'}, 2, CodeEdit::kLineEndLf, "A", {'A', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& expected = c.out.empty() ? c.in : c.out;
        for (int borrowed = 0; borrowed < 2; ++borrowed) {
            SCOPED_TRACE(borrowed ? "borrowed bytes" : "owned bytes");
            RefPtr<CodeEdit> edit = UsedEdit();
            Array<u8> bytes;
            for (u8 b : c.in)
                bytes.PushBack(b);
            if (borrowed) {
                ASSERT_TRUE(edit->FromBytes(bytes.Data(), bytes.Count()));
                EXPECT_EQ(bytes.Count(), i32(c.in.size()));
            } else {
                ASSERT_TRUE(edit->FromBytes(bytes));
                EXPECT_EQ(bytes.Count(), 0);
                EXPECT_EQ(bytes.Capacity(), 0);
            }
            EXPECT_EQ(Lines(*edit), c.lines);
            EXPECT_EQ(edit->GetEncoding(), c.encoding);
            EXPECT_EQ(edit->GetLineEndMode(), c.lineEnd);
            EXPECT_EQ(edit->GetCaret().line, 0);
            EXPECT_EQ(edit->GetCaret().ch, 0);
            EXPECT_FALSE(edit->HasSelection());
            EXPECT_FALSE(edit->IsModified());
            EXPECT_FALSE(edit->GetUndoStack()->CanUndo());

            EXPECT_EQ(ToVector(edit->ToBytes()), expected);
            MemoryStream stream;
            EXPECT_TRUE(edit->WriteTo(stream));
            EXPECT_EQ(Bytes(stream.GetData(), stream.GetData() + stream.GetSize()), expected);
        }
    }
}

// The loaded encoding and line end are kept through edits, and changing them is one undo
// step each that the written bytes follow.
TEST(CodeEditBytes, EditsKeepTheLoadedEncoding) {
    RefPtr<CodeEdit> edit = MakeEdit();
    const u8 in[] = {0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 'b', 0};
    ASSERT_TRUE(edit->FromBytes(in, i32(sizeof(in))));
    edit->SetCaret(Pos(1, 1));
    edit->InsertChar('c');
    EXPECT_TRUE(edit->IsModified());
    EXPECT_EQ(ToVector(edit->ToBytes()), (Bytes{0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 'b', 0, 'c', 0}));
    edit->SetEncoding(0);
    edit->SetLineEndMode(CodeEdit::kLineEndLf);
    EXPECT_EQ(ToVector(edit->ToBytes()), (Bytes{'a', '\n', 'b', 'c'}));
    edit->Undo();
    edit->Undo();
    EXPECT_EQ(ToVector(edit->ToBytes()), (Bytes{0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 'b', 0, 'c', 0}));
}

// A stream that takes only part of the file is reported, wherever the write stops.
TEST(CodeEditBytes, WriteToReportsAShortWrite) {
    RefPtr<CodeEdit> edit = MakeEdit();
    const u8 in[] = {0xEF, 0xBB, 0xBF, 'a', 'b', '\n', 'c'};
    ASSERT_TRUE(edit->FromBytes(in, i32(sizeof(in))));
    for (u32 room = 0; room < sizeof(in); ++room) {
        SCOPED_TRACE(room);
        LimitedSink sink(room);
        EXPECT_FALSE(edit->WriteTo(sink));
    }
    LimitedSink enough(u32(sizeof(in)));
    EXPECT_TRUE(edit->WriteTo(enough));
}

}  // namespace
