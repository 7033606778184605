#include "Text/TextDocument.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/Clock.h"
#include "Core/Heap.h"
#include "Core/MemoryReserve.h"
#include "Core/Thread.h"
#include "IO/MemoryStream.h"
#include "Text/TextCommands.h"
#include "Text/TextEncoding.h"
#include "Text/TextLineOps.h"
#include "Text/TextSearch.h"
#include "tests/AddressSpace.h"
#include "tests/HeapScan.h"
#include "tests/Text/StdString.h"

namespace {

TEST(TextDocument, SplittingPicksTheMostFrequentLineEndAndJoinsWithIt) {
    struct Case {
        const char* text;
        i32 lines;
        u32 mode;
        const char* joined;
    } cases[] = {
        {"", 1, TextDocument::kLineEndLf, ""},
        {"a\nb\r\nc\r\n", 4, TextDocument::kLineEndCrLf, "a\r\nb\r\nc\r\n"},
        {"a\rb\rc\n", 4, TextDocument::kLineEndCr, "a\rb\rc\r"},
        {"a\r\nb\n", 3, TextDocument::kLineEndLf, "a\nb\n"},  // a tie goes to LF
        {"\r\r\n\n", 4, TextDocument::kLineEndLf, "\n\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextDocument doc;
        doc.SetText(c.text, i32(strlen(c.text)));
        EXPECT_EQ(doc.GetLineCount(), c.lines);
        EXPECT_EQ(doc.GetLineEndMode(), c.mode);
        EXPECT_EQ(Str(doc.GetText()), c.joined);
        EXPECT_EQ(doc.GetTextBytes(), i64(strlen(c.joined)));
        EXPECT_FALSE(doc.IsModified());
    }
}

TEST(TextDocument, EditsAreUndoStepsThatFollowTheSavedMark) {
    TextDocument doc;
    doc.SetText(String("one\ntwo"));
    doc.Insert(TextPos::At(0, 3), String(" and\nhalf"));
    EXPECT_EQ(Str(doc.GetText()), "one and\nhalf\ntwo");
    EXPECT_TRUE(doc.IsModified());
    doc.MarkSaved();
    doc.Delete(TextPos::At(1, 4), TextPos::At(0, 3));  // ends in either order
    EXPECT_EQ(Str(doc.GetText()), "one\ntwo");
    doc.SplitLine(TextPos::At(1, 1));
    EXPECT_EQ(Str(doc.GetText()), "one\nt\nwo");
    doc.MoveLines(0, 1, +1);
    EXPECT_EQ(Str(doc.GetText()), "t\none\nwo");
    doc.SortLines(0, 2, u32(SortMode::kDescending), 1);
    EXPECT_EQ(Str(doc.GetText()), "wo\nt\none");
    for (const char* expected : {"t\none\nwo", "one\nt\nwo", "one\ntwo", "one and\nhalf\ntwo"}) {
        ASSERT_TRUE(doc.Undo());
        EXPECT_EQ(Str(doc.GetText()), expected);
    }
    EXPECT_FALSE(doc.IsModified());
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(Str(doc.GetText()), "one\ntwo");
    EXPECT_FALSE(doc.Undo());
    while (doc.Redo()) {
    }
    EXPECT_EQ(Str(doc.GetText()), "wo\nt\none");
    EXPECT_TRUE(doc.IsModified());
    doc.SetModified(true);
    doc.MarkSaved();
    EXPECT_FALSE(doc.IsModified());
}

// A shared text is the other's as it stood: an edit of either afterwards copies only the
// line it changes and leaves the other alone. Every change of the text counts, a caret's
// move does not.
TEST(TextDocument, ASharedTextStaysAsItWasSharedAndChangesAreCounted) {
    TextDocument doc;
    doc.SetText(String("one\r\ntwo\r\nthree"));
    TextDocument copy;
    ASSERT_TRUE(copy.ShareText(doc));
    EXPECT_EQ(Str(copy.GetText()), "one\r\ntwo\r\nthree");
    EXPECT_EQ(copy.GetTextBytes(), doc.GetTextBytes());
    EXPECT_EQ(copy.GetLine(1).CStr(), doc.GetLine(1).CStr());  // the same block, not a copy
    u64 changes = doc.GetTextChangeCount();
    doc.Caret() = TextPos::At(1, 2);
    doc.PlaceCaret(true);
    EXPECT_EQ(doc.GetTextChangeCount(), changes);
    doc.Insert(TextPos::At(1, 3), String("-2"));
    doc.Delete(TextPos::At(0, 0), TextPos::At(0, 1));
    EXPECT_GE(doc.GetTextChangeCount(), changes + 2);
    EXPECT_EQ(Str(doc.GetText()), "ne\r\ntwo-2\r\nthree");
    EXPECT_EQ(Str(copy.GetText()), "one\r\ntwo\r\nthree");
    EXPECT_EQ(copy.GetLine(2).CStr(), doc.GetLine(2).CStr());
    changes = copy.GetTextChangeCount();
    copy.Insert(TextPos::At(2, 0), String(">"));
    EXPECT_GT(copy.GetTextChangeCount(), changes);
    EXPECT_EQ(Str(doc.GetText()), "ne\r\ntwo-2\r\nthree");
    EXPECT_EQ(Str(copy.GetText()), "one\r\ntwo\r\n>three");
}

TEST(TextDocument, TheTypingGroupIsOneStepAndCountsAsModified) {
    TextDocument doc;
    doc.OpenTypingGroup();
    for (char c : std::string("abc")) {
        doc.Execute(new InsertCharCommand(doc.GetCaret(), u32(c)));
        ASSERT_TRUE(doc.RunStep());
    }
    EXPECT_TRUE(doc.IsTypingGroupOpen());
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetCaret().ch, 3);
    ASSERT_TRUE(doc.Undo());  // closes the group first
    EXPECT_EQ(Str(doc.GetText()), "");
    EXPECT_FALSE(doc.IsModified());
}

TEST(TextDocument, InsertingPastTheCapChangesNothing) {
    TextDocument doc;
    doc.SetText(String("ab\ncd"));
    doc.SetMaxTextBytes(8);
    EXPECT_TRUE(doc.Insert(TextPos::At(0, 1), String("x\r\ny")));  // 5 + 3 bytes with the document's LF
    EXPECT_EQ(doc.GetTextBytes(), 8);
    EXPECT_FALSE(doc.Insert(TextPos::At(0, 0), String("z")));
    EXPECT_EQ(Str(doc.GetText()), "ax\nyb\ncd");
    doc.SetMaxTextBytes(-5);
    EXPECT_EQ(doc.GetMaxTextBytes(), 0);
}

// unit repeated count times.
String Repeated(const char* unit, i64 count) {
    const i64 n = i64(strlen(unit));
    String text;
    const i64 total = n * count;
    char* out = text.AssignForWriting(i32(total));
    if (!out)
        return text;
    memcpy(out, unit, u64(n < total ? n : total));
    for (i64 done = n; done < total; done *= 2)
        memcpy(out + done, out, u64(done < total - done ? done : total - done));
    return text;
}

// The line cap counts lines as the split makes them (a CR LF is one line end) and a
// replaced range gives its lines back; an insert past the cap changes nothing.
TEST(TextDocument, InsertingPastTheLineCapChangesNothing) {
    const i64 cap = TextDocument::kMaxLines;
    TextDocument doc;
    doc.SetText(String("ab\ncd\nef"));
    const struct {
        const char* what;
        TextPos from, to;
        const char* unit;
        i64 count;
        bool fits;
    } cases[] = {
        {"LF up to the cap", TextPos::At(0, 1), TextPos::At(0, 1), "\n", cap - 3, true},
        {"LF one past", TextPos::At(0, 1), TextPos::At(0, 1), "\n", cap - 2, false},
        {"CR LF up to the cap", TextPos::At(1, 0), TextPos::At(1, 0), "\r\n", cap - 3, true},
        {"CR one past", TextPos::At(2, 2), TextPos::At(2, 2), "\r", cap - 2, false},
        {"over two line ends", TextPos::At(0, 1), TextPos::At(2, 1), "\n", cap - 1, true},
        {"over two line ends, one past", TextPos::At(0, 1), TextPos::At(2, 1), "\n", cap, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc.CanReplace(c.from, c.to, Repeated(c.unit, c.count)), c.fits) << c.what;
    EXPECT_FALSE(doc.Insert(TextPos::At(0, 1), Repeated("\n", cap - 2)));
    EXPECT_EQ(Str(doc.GetText()), "ab\ncd\nef");
    EXPECT_FALSE(doc.IsModified());
    EXPECT_TRUE(doc.Insert(TextPos::At(0, 1), String("\r\n")));
    EXPECT_EQ(doc.GetLineCount(), 4);
}

// A whole text past the caps is refused before anything is built or forgotten: the text, its
// history and its encoding stay. The reason names the cap as set, its digits grouped.
TEST(TextDocument, AWholeTextPastTheCapsChangesNothing) {
    using Refusal = TextDocument::Refusal;
    TextDocument doc;
    doc.SetMaxLines(3);
    ASSERT_TRUE(doc.SetText(String("ab\r\ncd")));
    ASSERT_TRUE(doc.Insert(TextPos::At(0, 1), String("x")));
    Array<String> four;
    four.Resize(4);
    const u8 fourLines[] = {0xEF, 0xBB, 0xBF, '1', '\n', '2', '\n', '3', '\n', '4'};
    Refusal why = Refusal::kNone;
    EXPECT_FALSE(doc.SetText(String("1\n2\n3\n4"), &why));
    EXPECT_EQ(why, Refusal::kLines);
    why = Refusal::kNone;
    EXPECT_FALSE(doc.SetLines(four, &why));
    EXPECT_EQ(why, Refusal::kLines);
    EXPECT_FALSE(doc.FromBytes(fourLines, i32(sizeof fourLines)));
    // Bytes as the text would be joined, with the line end the split picks.
    doc.SetMaxTextBytes(6);
    why = Refusal::kNone;
    EXPECT_FALSE(doc.SetText(String("1\r\n2\r\n3"), &why));
    EXPECT_EQ(why, Refusal::kBytes);
    EXPECT_EQ(Str(doc.GetText()), "axb\r\ncd");
    EXPECT_EQ(doc.GetEncoding(), 0u);
    EXPECT_TRUE(doc.IsModified());
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(Str(doc.GetText()), "ab\r\ncd");
    EXPECT_TRUE(doc.SetText(String("1\n2\n3")));
    // Lines given whole take the line end of the text they replace: past the cap by it alone.
    TextDocument crlf;
    ASSERT_TRUE(crlf.SetText(String("x\r\ny")));
    crlf.SetMaxTextBytes(4);
    Array<String> abc;
    abc.PushBack(String("ab"));
    abc.PushBack(String("c"));
    why = Refusal::kNone;
    EXPECT_FALSE(crlf.SetLines(abc, &why));
    EXPECT_EQ(why, Refusal::kBytes);
    EXPECT_EQ(Str(crlf.GetText()), "x\r\ny");
    crlf.SetMaxTextBytes(5);
    EXPECT_TRUE(crlf.SetLines(abc));

    EXPECT_EQ(Str(doc.RefusalMessage(Refusal::kLines, "load")),
              "Cannot load: a document holds at most 3 lines");
    EXPECT_EQ(Str(doc.RefusalMessage(Refusal::kMemory, "paste")), "Not enough memory to paste");
    const struct {
        i64 lines, bytes;
        const char* lineText;
        const char* byteText;
    } caps[] = {
        {1234567, 12345, "a document holds at most 1,234,567 lines", "a document holds at most 12,345 bytes"},
        {i64(1) << 40, i64(1) << 30, "a document holds at most 67,108,864 lines", "a document holds at most 1 GiB"},
        {999, 3 << 20, "a document holds at most 999 lines", "a document holds at most 3 MiB"},
    };
    for (const auto& c : caps) {
        doc.SetMaxLines(c.lines);
        doc.SetMaxTextBytes(c.bytes);
        EXPECT_EQ(Str(doc.RefusalText(Refusal::kLines)), c.lineText);
        EXPECT_EQ(Str(doc.RefusalText(Refusal::kBytes)), c.byteText);
    }
}

// Commands queued and left when the typing group closes or the history moves run first, as a
// step of their own: never inside the next, unrelated step on positions of an older text.
TEST(TextDocument, CommandsLeftQueuedRunBeforeTheHistoryMoves) {
    const struct {
        const char* what;
        std::function<void(TextDocument&)> move;
        const char* after;        // the text once the move is made
        std::vector<std::string> undone;  // then undone step by step
    } rows[] = {
        {"the typing group closed", [](TextDocument& d) { d.CloseTypingGroup(); }, "aXbc\ndef", {"abc\ndef"}},
        {"an undo", [](TextDocument& d) { d.Undo(); }, "abc\ndef", {}},
        {"a redo", [](TextDocument& d) { d.Redo(); }, "aXbc\ndef", {"abc\ndef"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TextDocument doc;
        doc.SetText(String("abc\ndef"));
        doc.Execute(new InsertCharCommand(TextPos::At(0, 1), 'X'));
        row.move(doc);
        EXPECT_EQ(Str(doc.GetText()), row.after);
        for (const std::string& text : row.undone) {
            ASSERT_TRUE(doc.Undo());
            EXPECT_EQ(Str(doc.GetText()), text);
        }
        // The next step is its own: one undo takes it back alone.
        const std::string before = Str(doc.GetText());
        ASSERT_TRUE(doc.Insert(TextPos::At(1, 0), String("Y")));
        ASSERT_TRUE(doc.Undo());
        EXPECT_EQ(Str(doc.GetText()), before);
    }
    // Into the typing group that is open: one undo takes the typing and the queued command.
    TextDocument doc;
    doc.SetText(String("abc"));
    doc.Execute(new InsertCharCommand(TextPos::At(0, 3), 'q'));
    ASSERT_TRUE(doc.RunTypingStep(nullptr, false));
    doc.Execute(new InsertCharCommand(TextPos::At(0, 0), 'X'));
    doc.CloseTypingGroup();
    EXPECT_EQ(Str(doc.GetText()), "Xabcq");
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(Str(doc.GetText()), "abc");
}

TEST(TextDocument, OneNotificationReportsEveryStepInOrder) {
    TextDocument doc;
    doc.SetText(String("a\nb\nc"));
    std::vector<std::string> seen;
    doc.onChange = [&seen, &doc](const TextChange& c) {
        static const char* const kNames[] = {"touched", "inserted", "removed", "changed", "moved",
                                             "caret", "cleared", "reset", "swapped", "settings", "spliced"};
        std::string s = std::string(kNames[c.kind]) + " " + std::to_string(c.line) + " " + std::to_string(c.count);
        if (c.kind == TextChange::kCaretPlaced)
            s += " at " + std::to_string(doc.GetCaret().line) + ":" + std::to_string(doc.GetCaret().ch);
        if (c.kind == TextChange::kLineSpliced)
            s += " bytes " + std::to_string(c.byte) + "+" + std::to_string(c.removed) + ">" + std::to_string(c.inserted);
        seen.push_back(s);
    };
    doc.Delete(TextPos::At(0, 1), TextPos::At(2, 0));
    // The joined line is spliced in its own block: a view keeps what it knows of it.
    std::vector<std::string> expected = {"touched 0 0", "spliced 0 0 bytes 1+0>1", "removed 1 2", "touched 0 0",
                                         "changed 0 0", "caret 0 0 at 0:1"};
    EXPECT_EQ(seen, expected);
    seen.clear();
    doc.Undo();
    expected = {"touched 0 0", "spliced 0 0 bytes 1+1>0", "inserted 1 2", "touched 1 0", "changed 0 0",
                "caret 0 0 at 0:1"};
    EXPECT_EQ(seen, expected);
    seen.clear();
    // Lines pasted near the start of a line: its tail keeps the block, and the first line, built
    // anew, is reported as the line spliced after the records for the others come in.
    doc.SetText(String("abcdef"));
    seen.clear();
    doc.Insert(TextPos::At(0, 1), String("x\ny"));
    expected = {"inserted 1 1", "touched 1 0", "touched 0 0", "spliced 0 0 bytes 1+5>1", "changed 0 0",
                "caret 1 0 at 1:1"};
    EXPECT_EQ(seen, expected);
    seen.clear();
    doc.SetLineEndModeRaw(TextDocument::kLineEndCr);
    doc.SetText(String("x"));
    expected = {"settings 0 0", "reset 0 0"};
    EXPECT_EQ(seen, expected);
}

TEST(TextDocument, RecordsDropTheirStateWhenTheirTextChanges) {
    TextDocument doc;
    doc.SetText(String("a\nb\nc"));
    for (i32 i = 0; i < 3; ++i)
        doc.LineState(i).scanState = 7;
    doc.Insert(TextPos::At(1, 1), String("!"));
    EXPECT_EQ(doc.GetLineRecord(0).scanState, 7u);
    EXPECT_EQ(doc.GetLineRecord(1).scanState, TextLine::kNoState);
    EXPECT_EQ(doc.GetLineRecord(2).scanState, 7u);
}

TEST(TextDocument, AppendLineReplacesOnlyAPristineEmptyLine) {
    TextDocument doc;
    doc.AppendLine(String("first"));
    doc.AppendLine(String("second"));
    EXPECT_EQ(Str(doc.GetText()), "first\nsecond");
    EXPECT_EQ(doc.GetCaret().line, 1);
    TextDocument touched;
    touched.SetModified(true);
    touched.AppendLine(String("x"));
    EXPECT_EQ(Str(touched.GetText()), "\nx");
    // The pristine line gives way: a new document at a cap of one line takes one.
    TextDocument one;
    one.SetMaxLines(1);
    EXPECT_TRUE(one.AppendLine(String("x")));
    EXPECT_FALSE(one.AppendLine(String("y")));
    EXPECT_EQ(Str(one.GetText()), "x");
}

TEST(TextDocument, SwapExchangesTextsAndSettingsAndForgetsBothHistories) {
    TextDocument a;
    TextDocument b;
    a.SetText(String("a\r\nb"));
    b.SetText(String("c"));
    b.SetEncodingRaw(TextEncoding::kUtf16Le);
    a.Insert(TextPos::At(0, 0), String("x"));
    a.Swap(b);
    EXPECT_EQ(Str(a.GetText()), "c");
    EXPECT_EQ(a.GetEncoding(), TextEncoding::kUtf16Le);
    EXPECT_EQ(Str(b.GetText()), "xa\r\nb");
    EXPECT_EQ(b.GetLineEndMode(), TextDocument::kLineEndCrLf);
    EXPECT_FALSE(a.IsModified());
    EXPECT_FALSE(b.IsModified());
    EXPECT_FALSE(b.Undo());
}

TEST(TextDocument, BytesRoundTripInEveryEncodingAndStreamLineByLine) {
    for (u32 encoding = 0; encoding < TextEncoding::kEncodingCount; ++encoding) {
        SCOPED_TRACE(encoding);
        TextDocument doc;
        doc.SetText(String("\xc3\xa9t\xc3\xa9\r\n\xf0\x9f\x98\x80"));
        doc.SetEncodingRaw(encoding);
        MemoryStream stream;
        ASSERT_TRUE(doc.WriteTo(stream));
        Array<u8> bytes = doc.ToBytes();
        ASSERT_EQ(i64(bytes.Count()), i64(stream.Size()));
        EXPECT_EQ(memcmp(bytes.Data(), stream.GetData(), size_t(bytes.Count())), 0);
        TextDocument back;
        ASSERT_TRUE(back.FromBytes(bytes.Data(), bytes.Count(), &bytes));
        EXPECT_EQ(bytes.Count(), 0);
        EXPECT_EQ(Str(back.GetText()), Str(doc.GetText()));
        EXPECT_EQ(back.GetLineEndMode(), TextDocument::kLineEndCrLf);
        if (encoding == TextEncoding::kUtf8Bom || encoding == TextEncoding::kUtf16LeBom ||
            encoding == TextEncoding::kUtf16BeBom) {
            EXPECT_EQ(back.GetEncoding(), encoding);
        }
    }
    TextDocument doc;
    doc.SetText(String("ab\ncd\n"));
    std::string pieces;
    EXPECT_TRUE(doc.ForEachPiece([&pieces](const char* p, i32 n) {
        pieces.append(p, size_t(n));
        pieces += '|';
        return true;
    }));
    EXPECT_EQ(pieces, "ab|\n|cd|\n|");
    i32 calls = 0;
    EXPECT_FALSE(doc.ForEachPiece([&calls](const char*, i32) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

// The reader gives any range of the text exactly as GetText joins it: in every line-end
// mode, for lines longer than an index step, for a line end cut by an index step, and for
// ranges that start or end inside a CR LF. Ranges that leave the text copy nothing.
TEST(TextDocument, ReaderCopiesAnyRangeAsGetTextJoinsIt) {
    constexpr i64 kStep = 65536;  // the reader's index step
    auto lines = [](std::initializer_list<std::pair<i64, char>> runs, const char* eol) {
        std::string text;
        for (const auto& run : runs) {
            text.append(size_t(run.first), run.second);
            text += eol;
        }
        return text;
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"one line", "one line \xc3\xa4\xe2\x82\xac"},
        {"LF", lines({{10, 'a'}, {0, 'b'}, {kStep, 'c'}, {3, 'd'}}, "\n")},
        {"CR", lines({{kStep - 1, 'a'}, {0, 'b'}, {5, 'c'}}, "\r")},
        {"CR LF cut by the step", lines({{kStep - 1, 'a'}, {kStep - 2, 'b'}, {1, 'c'}}, "\r\n") + "tail"},
        {"a line of three steps", std::string(size_t(3 * kStep + 7), 'x') + "\r\n\r\n"},
        {"many short lines", lines({{40, 'a'}, {41, 'b'}, {42, 'c'}, {1, 'd'}}, "\r\n") +
                                 lines({{2000, 'e'}}, "\r\n") + std::string(30000, 'f') + "\r\n" +
                                 std::string(70000, 'g')},
    };
    std::mt19937 rng(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextDocument doc;
        doc.SetText(c.text.data(), i32(c.text.size()));
        const std::string joined = Str(doc.GetText());
        TextDocument::Reader reader(doc);
        ASSERT_EQ(reader.Size(), i64(joined.size()));
        const i64 size = reader.Size();
        std::vector<std::pair<i64, i64>> ranges = {{0, size}, {0, 0}, {size, 0}};
        for (i64 at : {kStep - 2, kStep - 1, kStep, kStep + 1, 2 * kStep - 1, 2 * kStep, 3 * kStep + 1})
            for (i64 n : {i64(1), i64(2), i64(3), i64(100), 2 * kStep})
                if (at + n <= size)
                    ranges.push_back({at, n});
        for (i32 i = 0; i < 200 && size > 0; ++i) {
            i64 at = i64(rng() % u64(size));
            ranges.push_back({at, i64(rng() % u64(size - at + 1))});
        }
        std::vector<char> out;
        for (const auto& r : ranges) {
            out.assign(size_t(r.second) + 1, '#');
            ASSERT_TRUE(reader.Copy(r.first, r.second, out.data())) << r.first << "+" << r.second;
            EXPECT_EQ(std::string(out.data(), size_t(r.second)), joined.substr(size_t(r.first), size_t(r.second)))
                << r.first << "+" << r.second;
            EXPECT_EQ(out.back(), '#');
        }
        char guard[4] = {'#', '#', '#', '#'};
        for (const auto& bad : std::vector<std::pair<i64, i64>>{{-1, 1}, {size, 1}, {size + 1, 0}, {0, -1}, {1, size}})
            EXPECT_FALSE(reader.Copy(bad.first, bad.second, guard)) << bad.first << "+" << bad.second;
        EXPECT_EQ(std::string(guard, 4), "####");
    }
}

// What a save writes: the kept byte count and a Reader's copy both equal the joined text.
void ExpectCountedAndReadAsJoined(TextDocument& doc) {
    const std::string joined = Str(doc.GetText());
    EXPECT_EQ(doc.GetTextBytes(), i64(joined.size()));
    TextDocument::Reader reader(doc);
    ASSERT_EQ(reader.Size(), i64(joined.size()));
    std::string copy(joined.size(), '\0');
    ASSERT_TRUE(reader.Copy(0, reader.Size(), copy.data()));
    EXPECT_EQ(copy, joined);
}

// Every primitive that changes many lines or the whole text keeps the count a save would
// otherwise trust: a replace all and its undo and redo, whole texts given as lines, appended
// or exchanged, a builder's text, a line-end mode and a sort, each undone.
TEST(TextDocument, WholeTextAndManyLineEditsKeepTheCountASaveMeasures) {
    TextDocument doc;
    TextDocument other;
    TextSearch search(doc);
    auto replaceAll = [&](const char* find, const char* replace) {
        FindRequest request;
        request.findText = String(find);
        request.replaceText = String(replace);
        request.matchCase = 1;
        String error;
        ASSERT_TRUE(search.SetRequest(request, &error));
        TextDocument::Refusal refused = TextDocument::Refusal::kNone;
        doc.BeginEdit();
        EXPECT_GT(search.ReplaceAll(TextPos::At(0, 0), &refused), 0);
        doc.EndEdit();
    };
    const struct {
        const char* what;
        std::function<void()> step;
        const char* text;  // of doc after the step
    } steps[] = {
        {"start", [&] { doc.SetText(String("ab\nab\nb")); }, "ab\nab\nb"},
        {"replace all adding lines", [&] { replaceAll("a", "x\ny"); }, "x\nyb\nx\nyb\nb"},
        {"its undo", [&] { ASSERT_TRUE(doc.Undo()); }, "ab\nab\nb"},
        {"its redo", [&] { ASSERT_TRUE(doc.Redo()); }, "x\nyb\nx\nyb\nb"},
        {"replace all joining nothing, shrinking", [&] { replaceAll("yb", ""); }, "x\n\nx\n\nb"},
        {"its undo", [&] { ASSERT_TRUE(doc.Undo()); }, "x\nyb\nx\nyb\nb"},
        {"line ends to CR LF", [&] { ASSERT_TRUE(TextLineOps::SetLineEndMode(doc, TextDocument::kLineEndCrLf)); },
         "x\r\nyb\r\nx\r\nyb\r\nb"},
        {"its undo", [&] { ASSERT_TRUE(doc.Undo()); }, "x\nyb\nx\nyb\nb"},
        {"its redo", [&] { ASSERT_TRUE(doc.Redo()); }, "x\r\nyb\r\nx\r\nyb\r\nb"},
        {"a sort", [&] { doc.SortLines(0, doc.GetLineCount() - 1, u32(SortMode::kDescending), 1); },
         "yb\r\nyb\r\nx\r\nx\r\nb"},
        {"its undo", [&] { ASSERT_TRUE(doc.Undo()); }, "x\r\nyb\r\nx\r\nyb\r\nb"},
        {"lines given whole", [&] {
             Array<String> lines;
             for (const char* line : {"ab", "c", ""})
                 lines.PushBack(String(line));
             ASSERT_TRUE(doc.SetLines(lines));
         },
         "ab\r\nc\r\n"},
        {"a line appended", [&] { ASSERT_TRUE(doc.AppendLine(String("tail"))); }, "ab\r\nc\r\n\r\ntail"},
        {"an exchange", [&] {
             other.SetText(String("o\ro\ro"));
             ASSERT_TRUE(doc.Swap(other));
             ExpectCountedAndReadAsJoined(other);
         }, "o\ro\ro"},
        {"a builder's text", [&] {
             TextDocument::LineBuilder builder;
             ASSERT_TRUE(builder.Append("p\r", 2));
             ASSERT_TRUE(builder.Append("\nq\n\r\n", 5));
             ASSERT_TRUE(builder.Finish(doc));
         }, "p\r\nq\r\n\r\n"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        EXPECT_EQ(Str(doc.GetText()), s.text);
        ExpectCountedAndReadAsJoined(doc);
    }
}

// While a reader lives the text lock is held: another thread cannot change the lines.
TEST(TextDocument, ReaderHoldsTheTextLock) {
    TextDocument doc;
    doc.SetText(String("a\nb"));
    auto tryLock = [&doc] {
        bool locked = false;
        std::thread other([&] {
            locked = doc.GetTextMutex()->TryLock();
            if (locked)
                doc.GetTextMutex()->Unlock();
        });
        other.join();
        return locked;
    };
    {
        TextDocument::Reader reader(doc);
        EXPECT_FALSE(tryLock());
    }
    EXPECT_TRUE(tryLock());
}

#if !defined(TESSARO_SYSTEM_ALLOCATOR)  // sanitizer builds allocate from the C library
// A large text replaced by another of its size leaves its memory resident for the next
// replacement for a minute of the heap's idle clock, then it goes back; an edit of the
// new text ends that at once; replaced by a small text, it goes back after the heap's
// usual short delay.
TEST(TextDocument, AReplacedLargeTextLeavesItsMemoryForTheNextForAWhile) {
    Heap& heap = Heap::Global();
    std::string text;
    for (i32 i = 0; text.size() < (24u << 20); ++i)
        text += "line " + std::to_string(i) + " of a text that takes some room\n";
    const u64 textBytes = text.size();
    // Only this test's memory is weighed: what earlier tests left free, and any reserve they
    // asked for, goes first.
    const u32 start = Clock::GetMilliseconds();
    heap.KeepForReuse(0, 0);
    heap.ReturnIdlePages(start);
    heap.ReturnIdlePages(start + 300);
    const u32 base = start + 1000;
    heap.ReturnIdlePages(base);
    TextDocument doc;
    doc.SetText(text.data(), i32(text.size()));
    text[0] = 'L';
    doc.SetText(text.data(), i32(text.size()));
    doc.FinishRelease();
    heap.ReturnIdlePages(base + 50);
    EXPECT_LT(heap.ReturnIdlePages(base + 500), textBytes / 4) << "kept past the short delay";
    const u32 kept = TextDocument::kReplacedTextKeptMs;
    EXPECT_LT(heap.ReturnIdlePages(base + kept - 500), textBytes / 4) << "kept until just before the time";
    EXPECT_GE(heap.ReturnIdlePages(base + kept + 600), textBytes) << "the reserve lapsed";
    const u32 later = base + kept + 600;
    text[0] = 'l';
    doc.SetText(text.data(), i32(text.size()));
    doc.FinishRelease();
    heap.ReturnIdlePages(later + 50);
    EXPECT_LT(heap.ReturnIdlePages(later + 400), textBytes / 4);
    ASSERT_TRUE(doc.Insert(TextPos::At(0, 0), String("x")));
    // What the edit took from the kept pages counts as freed anew: all of it goes once that
    // is past the delay too.
    const u64 ended = heap.ReturnIdlePages(later + 500) + heap.ReturnIdlePages(later + 700);
    EXPECT_GE(ended, textBytes) << "an edit ended the reserve";
    doc.SetText(String("small"));
    doc.FinishRelease();
    heap.ReturnIdlePages(later + 800);
    EXPECT_GE(heap.ReturnIdlePages(later + 1000), textBytes) << "replaced by a small text";
}
#endif

// Text arriving in pieces of any size splits into the lines and the line-end mode SetText
// gives the joined text: a CR LF cut between pieces is one line end, a CR ending the last
// piece is one too.
TEST(TextDocument, LineBuilderSplitsPiecesAsSetTextSplitsTheWhole) {
    const char* const texts[] = {
        "", "a", "\r", "\n", "\r\n", "a\rb", "a\r\nb\r\n", "\r\r\n\n", "x\r\ny\rz\r\n\r", "one\ntwo\r\nthree\rfour",
        "\xc3\xa4\xe2\x82\xac\r\n\xf0\x9f\x98\x80\r\n", "mostly\rcr\rends\r\nand\n",
    };
    for (const char* text : texts) {
        const i64 n = i64(strlen(text));
        TextDocument whole;
        whole.SetText(text, i32(n));
        for (i64 piece = 1; piece <= n + 1; ++piece) {
            SCOPED_TRACE(testing::Message() << '"' << text << "\" in pieces of " << piece);
            TextDocument doc;
            doc.SetText(String("old\r\ntext"));
            TextDocument::LineBuilder builder;
            for (i64 at = 0; at < n; at += piece)
                ASSERT_TRUE(builder.Append(text + at, n - at < piece ? n - at : piece));
            EXPECT_EQ(builder.Size(), n);
            ASSERT_TRUE(builder.Finish(doc));
            ASSERT_EQ(doc.GetLineCount(), whole.GetLineCount());
            for (i32 i = 0; i < doc.GetLineCount(); ++i)
                EXPECT_EQ(Str(doc.GetLine(i)), Str(whole.GetLine(i))) << i;
            EXPECT_EQ(doc.GetLineEndMode(), whole.GetLineEndMode());
            EXPECT_FALSE(doc.IsModified());
        }
    }
    // Lines longer than many pieces: one, several in a row (the second reusing what the first
    // collected in), and between short lines; pieces small and large.
    auto lines = [](const std::vector<size_t>& lengths, const char* eol) {
        std::string text;
        char fill = 'a';
        for (size_t n : lengths) {
            if (!text.empty())
                text += eol;
            for (size_t i = 0; i < n; ++i)
                text += char(fill + i % 7);
            ++fill;
        }
        return text;
    };
    std::vector<size_t> shortThenLong(40000, 3), longThenShort{3 << 20};
    shortThenLong.insert(shortThenLong.end(), {1 << 20, 1 << 20});
    longThenShort.insert(longThenShort.end(), 200000, 2);
    const struct {
        const char* what;
        std::string text;
        size_t piece;
    } longCases[] = {
        {"one line", lines({200000}, "\r\n") + "\r\nend", 4096},
        {"long lines in a row", lines({5 << 20, 3 << 20, 5 << 20}, "\n"), 65543},
        {"long lines between short ones", lines({10, 0, 3 << 20, 1, 4097, 2 << 20, 0}, "\r"), 4093},
        {"short lines, then long ones", lines(shortThenLong, "\n"), 32768},
        {"a long line, then short ones", lines(longThenShort, "\r\n"), 100000},
    };
    // Each with the size not known, known, and told too large (the records sized by it).
    for (const auto& c : longCases) {
        TextDocument whole;
        whole.SetText(c.text.data(), i32(c.text.size()));
        const i64 size = i64(c.text.size());
        for (i64 expect : {i64(0), size, 2 * size}) {
            SCOPED_TRACE(testing::Message() << c.what << ", size told " << expect);
            TextDocument doc;
            TextDocument::LineBuilder builder(String::kMaxLength, expect);
            for (size_t at = 0; at < c.text.size(); at += c.piece)
                ASSERT_TRUE(builder.Append(c.text.data() + at, i64(std::min(c.piece, c.text.size() - at))));
            ASSERT_TRUE(builder.Finish(doc));
            ASSERT_EQ(doc.GetLineCount(), whole.GetLineCount());
            for (i32 i = 0; i < doc.GetLineCount(); ++i)
                ASSERT_TRUE(doc.GetLine(i) == whole.GetLine(i)) << i;
            EXPECT_EQ(doc.GetLineEndMode(), whole.GetLineEndMode());
        }
    }
}

// The memory the builder's lines take, as an open brings it in ahead of them: near what
// they take for text in lines of any length, never far past it where lines are blank.
TEST(TextDocument, LineBuilderForetellsTheMemoryItsLinesTake) {
#if defined(TESSARO_SYSTEM_ALLOCATOR)
    GTEST_SKIP() << "the heap's figures are the engine heap's; this build uses the C library's";
#endif
    auto repeat = [](const std::string& unit, size_t times) {
        std::string s;
        s.reserve(unit.size() * times);
        for (size_t i = 0; i < times; ++i)
            s += unit;
        return s;
    };
    const struct {
        const char* what;
        std::string text;
        double least, most;  // the foretold memory over what the lines take
    } cases[] = {
        {"lines of 58 bytes", repeat(std::string(58, 'w') + "\n", 60000), 0.8, 1.01},
        {"lines of 2 bytes", repeat("ab\n", 300000), 0.8, 1.01},
        {"lines of 40 bytes, CR LF", repeat(std::string(40, 'c') + "\r\n", 60000), 0.8, 1.01},
        {"long lines", repeat(std::string(1 << 20, 'l') + "\n", 4), 0.95, 1.01},
        {"line ends alone", repeat("\n", 500000), 0.8, 1.01},
        {"every other line blank", repeat("abcd\n\n", 200000), 0.8, 1.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextDocument doc;
        const HeapStats held = Heap::Global().GetStats(false);
        {
            TextDocument::LineBuilder builder(String::kMaxLength, i64(c.text.size()));
            for (size_t at = 0; at < c.text.size(); at += 65536)
                ASSERT_TRUE(builder.Append(c.text.data() + at, i64(std::min<size_t>(65536, c.text.size() - at))));
            ASSERT_TRUE(builder.Finish(doc));
        }
        const HeapStats now = Heap::Global().GetStats(false);
        const double taken = double((now.allocBlocks - held.allocBlocks) * 16 + (now.allocSize - held.allocSize));
        const double told = double(TextDocument::LineBuilder::HeapBytesFor(i64(c.text.size()), doc.GetLineCount()));
        EXPECT_GE(told, c.least * taken) << told << " of " << taken;
        EXPECT_LE(told, c.most * taken) << told << " of " << taken;
    }
    EXPECT_EQ(TextDocument::LineBuilder::HeapBytesFor(0, 1), 0);
}

// A tally of a text's line blocks, fed the pieces a builder is fed, equals what the built
// lines' blocks take, however the pieces cut the lines and their CR LF ends.
TEST(TextDocument, BlockTallyEqualsWhatTheBuiltLinesTake) {
    auto repeat = [](const std::string& unit, size_t times) {
        std::string s;
        for (size_t i = 0; i < times; ++i)
            s += unit;
        return s;
    };
    std::string mixed;
    for (i32 i = 0; i < 3000; ++i)
        mixed += std::string(size_t((i * 37) % 301), char('a' + i % 26)) + (i % 5 == 0 ? "\r\n" : i % 7 == 0 ? "\r" : "\n");
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"lines of 92 bytes", repeat(std::string(92, 'n') + "\n", 5000)},
        {"lines of one byte", repeat("x\n", 5000)},
        {"CR LF ends", repeat(std::string(40, 'c') + "\r\n", 3000)},
        {"lone CRs and blank lines", repeat("abc\r\r\n\n", 3000)},
        {"lengths of 0 to 300, every kind of end", mixed},
        {"a line longer than a piece", std::string(200000, 'l') + "\nend\n"},
    };
    const size_t pieces[] = {1, 7, 4096, 65536};
    for (const auto& c : cases) {
        for (size_t piece : pieces) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            TextDocument::LineBuilder builder(String::kMaxLength, i64(c.text.size()));
            TextDocument::LineBuilder::BlockTally tally;
            for (size_t at = 0; at < c.text.size(); at += piece) {
                const i64 n = i64(std::min(piece, c.text.size() - at));
                ASSERT_TRUE(builder.Append(c.text.data() + at, n));
                tally.Add(c.text.data() + at, n);
            }
            TextDocument doc;
            ASSERT_TRUE(builder.Finish(doc));
            i64 taken = 0;
            for (const TextLine& line : doc.GetLines())
                taken += String::HeapBytesOf(line.text.Length());
            EXPECT_EQ(tally.Bytes(), taken);
        }
    }
}

// Replacing the text through a builder is SetText's replacement: the history goes, the
// result is unmodified, one kReset. A builder past its limit keeps nothing, refuses every
// later piece and leaves the document as it was; discarded, it starts afresh.
TEST(TextDocument, LineBuilderReplacesLikeSetTextAndLeavesTheDocumentOnFailure) {
    TextDocument doc;
    doc.SetText(String("kept"));
    ASSERT_TRUE(doc.Insert(TextPos::At(0, 4), String(" edited")));
    std::vector<TextChange::Kind> kinds;
    doc.onChange = [&kinds](const TextChange& change) { kinds.push_back(change.kind); };

    TextDocument::LineBuilder limited(10);
    EXPECT_TRUE(limited.Append("0123456\n", 8));
    EXPECT_FALSE(limited.Append("89a", 3));
    EXPECT_EQ(limited.Size(), 0);
    EXPECT_FALSE(limited.Append("", 0));
    EXPECT_FALSE(limited.Finish(doc));
    EXPECT_EQ(Str(doc.GetText()), "kept edited");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(kinds.empty());

    limited.Discard();
    EXPECT_TRUE(limited.Append("0123456789", 10));
    ASSERT_TRUE(limited.Finish(doc));
    EXPECT_EQ(Str(doc.GetText()), "0123456789");
    EXPECT_FALSE(doc.IsModified());
    EXPECT_FALSE(doc.Undo());
    EXPECT_EQ(kinds, std::vector<TextChange::Kind>{TextChange::kReset});
}

// A builder keeps no more lines than its cap, however few bytes they take: a text of
// exactly the cap's lines (a CR LF cut between pieces being one line end) replaces the
// document, one line more is refused with the document as it was. A piece that passes the
// cap is refused as it is counted: one piece of the default cap's line ends costs no line
// record.
TEST(TextDocument, LineBuilderTakesAtMostItsCapOfLines) {
    constexpr i64 kCap = 6;
    const struct {
        const char* what;
        const char* text;  // kCap lines
        i64 piece;
    } cases[] = {
        {"LF", "a\nb\n\n\ne\nf", 2},
        {"CR LF cut between pieces", "a\r\nb\r\nc\r\nd\r\ne\r\n", 2},
        {"CR, ending in one", "\r\r\r\rz\r", 1},
    };
    for (const auto& c : cases) {
        for (const char* more : {"", "x\n", "\r"}) {
            const std::string text = std::string(c.text) + more;
            const bool fits = !*more;
            SCOPED_TRACE(testing::Message() << c.what << (fits ? "" : ", one line more"));
            TextDocument doc;
            doc.SetText(String("kept"));
            TextDocument::LineBuilder builder(String::kMaxLength, 0, kCap);
            bool ok = true;
            for (size_t at = 0; ok && at < text.size(); at += size_t(c.piece))
                ok = builder.Append(text.data() + at, i64(std::min(size_t(c.piece), text.size() - at)));
            ok = ok && builder.Finish(doc);
            EXPECT_EQ(ok, fits);
            EXPECT_EQ(doc.GetLineCount(), fits ? kCap : 1);
            EXPECT_EQ(Str(doc.GetText()), fits ? text : std::string("kept"));
        }
    }
    const String ends = Repeated("\n", TextDocument::kMaxLines);
    TextDocument doc;
    doc.SetText(String("kept"));
    TextDocument::LineBuilder builder;
    const HeapStats held = Heap::Global().GetStats(false);
    const u64 before = held.allocBlocks * 16 + held.allocSize;
    Heap::Global().ResetStats();
    EXPECT_FALSE(builder.Append(ends.CStr(), ends.Length()));
    const u64 peak = Heap::Global().GetStats(false).peakAllocSize - before;
    EXPECT_FALSE(builder.Finish(doc));
    EXPECT_EQ(Str(doc.GetText()), "kept");
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
    EXPECT_LT(peak, u64(1) << 20) << "heap peak " << peak;
#else
    (void)peak;
#endif
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Exit statuses of the child below that no fatal path uses.
constexpr int kRefusedSoftly = 20;
constexpr int kTaken = 21;

// Ends the process: kRefusedSoftly when a builder given a line that ends within its piece
// cannot have the line's block, with the address space capped a little above what is in
// use, and refuses the piece with the document as it was; kTaken when it took the line.
[[noreturn]] void BuildALineWithoutRoomForIt() {
    // A line of 256 MiB and its LF, mapped before the cap and never written but for the LF.
    const size_t n = size_t(256) << 20;
    void* mapped = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        _exit(3);
    char* piece = static_cast<char*>(mapped);
    piece[n - 1] = '\n';
    TextDocument doc;
    doc.SetText(String("kept"));
    TextDocument::LineBuilder builder;
    // The line records have room for the long line: only its own block is wanted.
    if (!builder.Append("short\n", 6))
        _exit(4);
    if (!AddressSpace::CapAbove(u64(64) << 20))
        _exit(3);
    const bool appended = builder.Append(piece, i64(n));
    const bool finished = builder.Finish(doc);
    if (appended || finished) {
        fprintf(stderr, "line taken\n");
        _exit(kTaken);
    }
    fprintf(stderr, "line refused\n");
    _exit(doc.GetLineCount() == 1 && Str(doc.GetText()) == "kept" ? kRefusedSoftly : 5);
}
#endif

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Ends the child with kRefusedSoftly when the whole text is had with nothing free but the
// memory reserve, which it spends: a reader of the text (a save, a copy) must not end the
// program while the reserve can meet it.
[[noreturn]] void GetTextOnTheReserve() {
    const i32 bytes = 8 << 20;
    TextDocument doc;
    if (!doc.SetText(String(std::string(size_t(bytes), 'r').c_str())) || !MemoryReserve::Take())
        _exit(3);
    const u32 spent = MemoryReserve::TimesSpent();
    if (!AddressSpace::LeaveOnly(0, 0))
        _exit(3);
    const String text = doc.GetText();
    const bool whole = text.Length() == bytes && text.CStr()[bytes - 1] == 'r';
    fprintf(stderr, "%s, reserve %s\n", whole ? "whole" : "short", MemoryReserve::TimesSpent() == spent + 1 ? "spent" : "kept");
    _exit(whole && MemoryReserve::TimesSpent() == spent + 1 ? kRefusedSoftly : 5);
}
#endif

TEST(TextDocumentDeathTest, TheWholeTextIsHadOnTheMemoryReserve) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds reserve more address space than the cap leaves";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(GetTextOnTheReserve(), testing::ExitedWithCode(kRefusedSoftly), "whole, reserve spent");
#endif
}

// A line whose block cannot be had is refused, not the end of the process: the builder
// keeps nothing and the document its text. (In a process of its own, under an address-space
// cap; sanitizer builds reserve more address space than such a cap leaves.)
TEST(TextDocumentDeathTest, LineBuilderRefusesALineItHasNoRoomFor) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds reserve more address space than the cap leaves";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(BuildALineWithoutRoomForIt(), testing::ExitedWithCode(kRefusedSoftly), "line refused");
#endif
}

// A text of many short lines (enough that a replacement frees them on a thread of its
// own), marker on its middle line.
std::string ManyShortLines(i32 count, const char* marker) {
    std::string text;
    for (i32 i = 0; i < count; ++i) {
        text += i == count / 2 ? marker : "line " + std::to_string(i);
        text += '\n';
    }
    return text;
}


// Whatever way a large text is replaced, its lines are freed and wiped once the release
// ends, while blocks that stay live between them keep their bytes, the heap's used memory
// is back where it was, and the document meanwhile reads as its new text only: to a reader
// on another thread (a save) and after an open that fails. A release on a thread of its
// own wakes the main loop when it ends, so that the loop gives the freed pages back.
TEST(TextDocument, ReplacedLinesAreFreedAndWipedAroundLiveBlocks) {
    static const char kOldMarker[] = "replaced-marker-4d1e";
    const std::string fresh = "the new\ntext";
    enum Way { kSetText, kSetLines, kBuilder, kBuilderNoThread };
    const struct {
        const char* what;
        Way way;
    } ways[] = {
        {"SetText", kSetText},
        {"SetLines", kSetLines},
        {"a builder", kBuilder},
        {"a builder, no thread to be had", kBuilderNoThread},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.what);
        TextDocument doc;
        const u64 usedBefore = Heap::Global().GetStats(false).allocSize;
        // The old text line by line, with a live block after every thousandth line.
        std::vector<u8*> live;
        {
            const std::string old = ManyShortLines(100000, kOldMarker);
            TextDocument::LineBuilder builder;
            i32 line = 0;
            for (size_t at = 0, end; at < old.size(); at = end + 1, ++line) {
                end = old.find('\n', at);
                ASSERT_TRUE(builder.Append(old.data() + at, i64(end - at + 1)));
                if (line % 1000 == 0) {
                    u8* block = static_cast<u8*>(MemAlloc(40, 8));
                    memset(block, 0x5A, 40);
                    live.push_back(block);
                }
            }
            ASSERT_TRUE(builder.Finish(doc));
        }
        ASSERT_EQ(doc.GetLineCount(), 100001);

        i32 wakes = 0;
        Threading::Hook(Threading::kWakeMainLoopHook) = [&wakes] { __atomic_add_fetch(&wakes, 1, __ATOMIC_RELAXED); };
        if (w.way == kBuilderNoThread)
            Thread::FailNextStartsForTesting(1);
        if (w.way == kSetText) {
            doc.SetText(String(fresh.c_str()));
        } else if (w.way == kSetLines) {
            Array<String> lines;
            TextDocument::SplitLines(String(fresh.c_str()), lines);
            doc.SetLines(lines);
        } else {
            TextDocument::LineBuilder builder;
            ASSERT_TRUE(builder.Append(fresh.data(), i64(fresh.size())));
            ASSERT_TRUE(builder.Finish(doc));
        }
        Thread::FailNextStartsForTesting(0);
        // While the old lines may still be going.
        std::string saved;
        std::thread save([&doc, &saved] { saved = Str(doc.GetText()); });
        TextDocument::LineBuilder failing(4);
        EXPECT_FALSE(failing.Append("too long", 8));
        EXPECT_FALSE(failing.Finish(doc));
        save.join();
        EXPECT_EQ(saved, fresh);
        EXPECT_EQ(Str(doc.GetText()), fresh);

        doc.FinishRelease();
        Threading::Hook(Threading::kWakeMainLoopHook).Reset();
        EXPECT_EQ(wakes, w.way == kBuilderNoThread ? 0 : 1);
        for (u8* block : live) {
            EXPECT_TRUE(std::all_of(block, block + 40, [](u8 b) { return b == 0x5A; }));
            MemFree(block);
        }
        EXPECT_TRUE(Heap::Global().Validate());
        const u64 usedAfter = Heap::Global().GetStats(false).allocSize;
        // The old lines held megabytes; a first thread's records may stay.
        EXPECT_LT(usedAfter, usedBefore + (64 << 10)) << "held before " << usedBefore;
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        EXPECT_FALSE(HeapScan::Holds(kOldMarker, strlen(kOldMarker)));
#endif
    }
}

// Replacements in a row, each of a large text, and the document's end while the last
// release runs: a reader under the text lock sees each whole text, never freed lines, and
// no replaced line is left unwiped. One release thread runs at a time, and once the
// document is gone no thread of its is left and the heap holds the blocks it held before.
TEST(TextDocument, ReleasesInARowEndWithTheDocument) {
    const char* const markers[] = {"first-marker-81c2", "second-marker-0b9e", "third-marker-f47a"};
    std::vector<std::string> texts;
    for (const char* marker : markers)
        texts.push_back(ManyShortLines(70000 + 1000 * i32(texts.size()), marker));
    // A release before counting, so that what a first thread leaves for good is in place.
    {
        TextDocument first;
        first.SetText(texts[0].data(), i32(texts[0].size()));
        first.SetText(String());
    }
    const i32 threadsBefore = Thread::GetRegisteredCount();
    const u64 blocksBefore = Heap::Global().GetStats(false).allocBlocks;
    {
        TextDocument doc;
        bool done = false;
        std::string bad;
        // Each look reads every line's length and the middle line's text.
        std::thread reader([&] {
            while (!__atomic_load_n(&done, __ATOMIC_ACQUIRE)) {
                {
                    MutexLock lock(doc.GetTextMutex());
                    const i32 lines = doc.GetLineCount();
                    if (lines > 1) {
                        const size_t k = size_t(lines - 70000) / 1000;
                        const bool whole = k < texts.size() && doc.GetTextBytes() + 1 == i64(texts[k].size()) &&
                                           Str(doc.GetLine(lines / 2)) == markers[k];
                        if (!whole)
                            bad = std::to_string(lines) + " lines, not a whole text";
                    }
                }
                std::this_thread::yield();
            }
        });
        for (const std::string& text : texts) {
            doc.SetText(text.data(), i32(text.size()) - 1);
            EXPECT_LE(Thread::GetRegisteredCount(), threadsBefore + 1);
        }
        __atomic_store_n(&done, true, __ATOMIC_RELEASE);
        reader.join();
        EXPECT_EQ(bad, "");
        EXPECT_EQ(doc.GetLineCount(), 72000);
    }
    EXPECT_EQ(Thread::GetRegisteredCount(), threadsBefore);
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
    EXPECT_EQ(Heap::Global().GetStats(false).allocBlocks, blocksBefore);
#else
    (void)blocksBefore;
#endif
    texts.clear();
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
    for (const char* marker : markers)
        EXPECT_FALSE(HeapScan::Holds(marker, strlen(marker))) << marker;
#endif
}

TEST(TextDocument, KeepInTextClampsPositionsAndSpans) {
    TextDocument doc;
    doc.SetText(String("abc\nd"));
    struct Case {
        TextPos in;
        i32 line, ch, lineOffset;
    } cases[] = {
        {TextPos::At(5, 2), 1, 0, 0},
        {TextPos::At(-1, 2), 1, 0, 0},
        {TextPos::At(0, 9), 0, 3, 0},
        {TextPos::At(0, -3), 0, 0, 0},
        {TextPos{1, 0, -1, 4}, 0, 1, 1},
        {TextPos{1, 1, -1, -4}, 1, 1, -1},
    };
    for (const Case& c : cases) {
        TextPos p = c.in;
        doc.KeepInText(p);
        EXPECT_EQ(p.line, c.line);
        EXPECT_EQ(p.ch, c.ch);
        EXPECT_EQ(p.lineOffset, c.lineOffset);
    }
}

// The heap's use now: blocks with their headers.
u64 HeapInUse() {
    const HeapStats now = Heap::Global().GetStats(false);
    return now.allocBlocks * 16 + now.allocSize;
}

// A line cut short gives its long block back, whether cut by an edit or by an undo (the block
// is fitted once the step has ended), when it keeps less than a quarter of it or, in a block
// over 64 KiB, more spare room than an eighth of its length; otherwise it keeps the block.
TEST(TextDocument, ALineCutShortGivesItsLongBlockBack) {
    const struct {
        i32 bytes;  // the line before the cut
        i32 kept;   // and after it
    } cases[] = {
        {1 << 20, 10},
        {1 << 20, 1000},
        {1 << 20, 300000},
        {1 << 20, 400000},
        {1 << 20, 932068},  // spare an eighth of the length: kept
        {1 << 20, 932067},  // a byte more spare: fitted
        {1 << 20, (1 << 20) - 1},
        {65536, 20000},  // a small block, a quarter and more of it kept
        {65536, 16383},
        {65537, 20000},
    };
    for (const auto& c : cases) {
        for (bool byUndo : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.bytes << " to " << c.kept
                                            << (byUndo ? " by an undone paste" : " by a deletion"));
            TextDocument doc;
            i32 block = 0;
            const char* where = nullptr;
            if (byUndo) {
                doc.SetText(String(std::string(size_t(c.kept), 'k').c_str()));
                ASSERT_TRUE(doc.Insert(TextPos::At(0, c.kept / 2),
                                       String(std::string(size_t(c.bytes - c.kept), 'p').c_str())));
                block = doc.GetLine(0).Capacity();
                ASSERT_GE(block, c.bytes);
                where = doc.GetLine(0).CStr();
                ASSERT_TRUE(doc.Undo());
            } else {
                doc.SetText(String(std::string(size_t(c.bytes), 'k').c_str()));
                block = doc.GetLine(0).Capacity();
                where = doc.GetLine(0).CStr();
                doc.Delete(TextPos::At(0, c.kept / 2), TextPos::At(0, c.bytes - (c.kept - c.kept / 2)));
            }
            ASSERT_EQ(doc.GetLine(0).Length(), c.kept);
            const bool fitted = c.kept < block / 4 || (block > 65536 && block - c.kept > c.kept / 8);
            EXPECT_EQ(doc.GetLine(0).Capacity(), fitted ? c.kept : block);
#if !TESSARO_SYSTEM_ALLOCATOR
            // A text of a quarter of its block or more is cut where it stands, not copied.
            EXPECT_EQ(doc.GetLine(0).CStr() == where, c.kept >= block / 4);
#else
            (void)where;
#endif
        }
    }
}

// What a deletion removes is held once: by its undo step while it is out of the text (the
// line cut in its own block), by the text once undone, and by the step again once redone.
TEST(TextDocument, ADeletionIsHeldOnceWhetherDoneUndoneOrRedone) {
    const i32 half = 4 << 20;
    const struct {
        const char* what;
        TextPos from, to;
        u64 removed;
    } cases[] = {
        {"within a line", TextPos::At(0, 1 << 20), TextPos::At(0, 3 << 20), 2 << 20},
        {"across lines", TextPos::At(0, 1 << 20), TextPos::At(1, 3 << 20), 6 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextDocument doc;
        const std::string text = std::string(size_t(half), 'a') + "\n" + std::string(size_t(half), 'b');
        doc.SetText(String(text.c_str()));
        const u64 base = HeapInUse();
        const u64 slack = 256 << 10;
        doc.Delete(c.from, c.to);
        const u64 deleted = HeapInUse();
        ASSERT_TRUE(doc.Undo());
        const u64 undone = HeapInUse();
        ASSERT_TRUE(doc.Redo());
        const u64 redone = HeapInUse();
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        EXPECT_LE(deleted, base + c.removed + slack) << "deleted";
        EXPECT_LE(undone, base + slack) << "undone";
        EXPECT_LE(redone, base + c.removed + slack) << "redone";
#else
        (void)base, (void)slack, (void)deleted, (void)undone, (void)redone;
#endif
    }
}

namespace {

// The document's column index answers, at a few characters of every line, as a walk of the
// line does.
void ExpectColumnsAsWalked(TextDocument& doc) {
    LineColumnsCache& columns = doc.GetColumns();
    for (i32 l = 0; l < doc.GetLineCount(); ++l) {
        const String& text = doc.GetLine(l);
        for (i32 ch : {0, 7, text.Length() / 3, text.Length() - 1, text.Length()}) {
            const LineColumns::Position walked = LineColumns::WalkToChar(
                text.CStr(), text.Length(), columns.GetTabSize(), LineColumns::Position(), ch);
            const LineColumns::Position found = columns.AtChar(l, ch);
            EXPECT_EQ(found.byte, walked.byte) << "line " << l << ", char " << ch;
            EXPECT_EQ(found.column, walked.column) << "line " << l << ", char " << ch;
        }
    }
}

}  // namespace

// Enter near either end of a long line, its undo and its redo each cost the heap about the
// short piece, never the line: the longer piece keeps the line's block on the split and takes
// the shorter back into it on the join. Each leaves the text it should.
TEST(TextDocument, EnterNearEitherEndOfALongLineAndItsUndoAndRedoCostTheShortPiece) {
    const i32 words = 1 << 20;  // a line of 4 MiB
    const struct {
        const char* what;
        const char* indent;  // the line's leading blanks, which the new line starts with
        i32 ch;              // where Enter is pressed
        i32 shortBytes;      // the shorter piece
    } cases[] = {
        {"after the 10th character", "", 10, 10},
        {"10 characters before the end", "", 4 * words - 10, 10},
        {"after 100,000 characters", "", 100000, 100000},
        {"after the 12th character of a line indented by two tabs", "\t\t", 12, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line = c.indent;
        for (i32 i = 0; i < words; ++i)
            line += "abc ";
        const i32 at = c.ch;
        const std::string head = line.substr(0, size_t(at));
        const std::string tail = std::string(c.indent) + line.substr(size_t(at));
        TextDocument doc;
        ASSERT_TRUE(doc.SetText(String(line.c_str())));
        doc.ByteOfChar(0, at);  // the line's column index, built once
        u64 peaks[3] = {};  // the heap's peak above what it held before: Enter, undo, redo
        for (i32 phase = 0; phase < 3; ++phase) {
            const u64 before = HeapInUse();
            Heap::Global().ResetStats();
            if (phase == 0)
                ASSERT_TRUE(doc.SplitLine(TextPos::At(0, at)));
            else if (phase == 1)
                ASSERT_TRUE(doc.Undo());
            else
                ASSERT_TRUE(doc.Redo());
            peaks[phase] = Heap::Global().GetStats(false).peakAllocSize - before;
            if (phase == 1) {
                ASSERT_EQ(doc.GetLineCount(), 1);
                EXPECT_TRUE(Str(doc.GetLine(0)) == line);
            } else {
                ASSERT_EQ(doc.GetLineCount(), 2);
                EXPECT_TRUE(Str(doc.GetLine(0)) == head);
                EXPECT_TRUE(Str(doc.GetLine(1)) == tail);
            }
        }
        // The column index that went with the blocks answers as a walk of the lines does.
        ExpectColumnsAsWalked(doc);
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        // The short piece twice at most, and the step's own records: a copy of the line, or its
        // column index walked again (a 24th of it), is far more.
        const u64 most = 2 * u64(c.shortBytes) + (16 << 10);
        EXPECT_LE(peaks[0], most) << "Enter";
        EXPECT_LE(peaks[1], most) << "undo";
        EXPECT_LE(peaks[2], most) << "redo";
#else
        (void)peaks;
#endif
    }
}

// A deletion across lines joins in the head's block where that block holds the join, though the
// tail's piece is the longer: a line typed into keeps its room for the keys to come, and the
// join builds no block of its size.
TEST(TextDocument, AJoinStaysInTheHeadsBlockWhereThatBlockHoldsIt) {
    TextDocument doc;
    const i32 head = 1 << 20;
    const i32 tail = 400 << 10;
    const std::string text = std::string(size_t(head), 'a') + "\n" + std::string(size_t(tail), 'b');
    ASSERT_TRUE(doc.SetText(String(text.c_str())));
    // Typed at its end, the first line's block grows by half again.
    doc.Execute(new InsertCharCommand(TextPos::At(0, head), 'x'));
    ASSERT_TRUE(doc.RunTypingStep(nullptr, false));
    const i32 keep = 300 << 10;
    ASSERT_GE(doc.GetLine(0).Capacity(), keep + tail);
    const char* block = doc.GetLine(0).CStr();
    ASSERT_TRUE(doc.Delete(TextPos::At(0, keep), TextPos::At(1, 0)));
    ASSERT_EQ(doc.GetLineCount(), 1);
    EXPECT_TRUE(Str(doc.GetLine(0)) == std::string(size_t(keep), 'a') + std::string(size_t(tail), 'b'));
#if !TESSARO_SYSTEM_ALLOCATOR
    // Joined where it stands, then cut to fit where it stands.
    EXPECT_EQ(doc.GetLine(0).CStr(), block);
#else
    (void)block;
#endif
    ASSERT_TRUE(doc.Undo());
    EXPECT_TRUE(Str(doc.GetText()) == std::string(size_t(head), 'a') + "x\n" + std::string(size_t(tail), 'b'));
}

// A paste of several lines into a long line, its undo and its redo each leave exactly the lines
// they should and cost the heap no more than the line they build: the short head where the
// line's own block holds the last line (the longer piece keeps the block, and its column index
// goes with it); the line's tail as before where the head is as long, where the block cannot
// hold the pasted words before the line, or where another holder shares the block.
TEST(TextDocument, APasteOfLinesIntoALongLineAndItsUndoAndRedoBuildOnlyTheShortPiece) {
    const i32 words = 1 << 20;  // a line of 4 MiB
    const i32 bytes = 4 * words;
    const char* const kWords = "some\npasted\nwords ";
    const struct {
        const char* what;
        const char* indent;  // the line's leading blanks
        i32 ch;              // where the paste goes; -1: the end
        const char* paste;
        bool shared;         // another holder keeps a copy of the line
        bool keeps;          // the last line keeps the long line's block
        i64 built[3];        // the most bytes the paste, its undo and its redo build
    } cases[] = {
        {"ten characters in", "", 10, kWords, false, true, {14, 0, 14}},
        {"ten characters before the end", "", bytes - 10, kWords, false, false, {16, 0, 16}},
        // The head, fitted to its block after the paste, takes the tail back on the undo.
        {"the exact middle", "", bytes / 2, kWords, false, false, {bytes / 2 + 6, bytes, bytes / 2 + 6}},
        {"at the start, ending in a line break", "", 0, "some\npasted\n", false, true, {0, 0, 0}},
        // The block holds no more than the line: the words cannot go in front of it there.
        {"at the start", "", 0, kWords, false, false, {bytes + 6, 0, bytes + 6}},
        // The first line grows past its block: a copy, unless the heap grows it where it stands.
        {"at the end", "", -1, kWords, false, false, {bytes + 4, 0, bytes + 4}},
        {"the 12th character of a line indented by two tabs", "\t\t", 12, kWords, false, true, {16, 0, 16}},
        // The undo joins in the built tail's block, which the head's bytes do not fit.
        {"ten characters into a line shared with a copy", "", 10, kWords, true, false, {bytes, bytes, 14}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line = c.indent;
        for (i32 i = 0; i < words; ++i)
            line += "abc ";
        const i32 at = c.ch < 0 ? i32(line.size()) : c.ch;
        std::vector<std::string> pasted;
        for (const char *p = c.paste, *end = strchr(p, '\n');; p = end + 1, end = strchr(p, '\n')) {
            pasted.push_back(end ? std::string(p, end) : std::string(p));
            if (!end)
                break;
        }
        std::vector<std::string> expected = pasted;
        expected.front() = line.substr(0, size_t(at)) + expected.front();
        expected.back() += line.substr(size_t(at));
        TextDocument doc;
        ASSERT_TRUE(doc.SetText(String(line.c_str())));
        const String held = c.shared ? doc.GetLine(0) : String();
        doc.ByteOfChar(0, at);  // the line's column index, built once
        LineColumnsCache& columns = doc.GetColumns();
        for (i32 phase = 0; phase < 3; ++phase) {
            SCOPED_TRACE(phase == 0 ? "paste" : (phase == 1 ? "undo" : "redo"));
            const u64 before = HeapInUse();
            Heap::Global().ResetStats();
            if (phase == 0)
                ASSERT_TRUE(doc.Insert(TextPos::At(0, at), String(c.paste)));
            else if (phase == 1)
                ASSERT_TRUE(doc.Undo());
            else
                ASSERT_TRUE(doc.Redo());
            const u64 peak = Heap::Global().GetStats(false).peakAllocSize - before;
            const std::vector<std::string> want = phase == 1 ? std::vector<std::string>{line} : expected;
            ASSERT_EQ(doc.GetLineCount(), i32(want.size()));
            for (i32 l = 0; l < doc.GetLineCount(); ++l)
                EXPECT_TRUE(Str(doc.GetLine(l)) == want[size_t(l)]) << "line " << l;
            EXPECT_EQ(doc.GetTextBytes(), doc.GetText().Length());
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
            // The step's own records beside what it builds: a copy of the line is far more.
            EXPECT_LE(peak, u64(c.built[phase]) + (16 << 10));
#else
            (void)peak;
#endif
            // The column index answers as a walk of the lines does; one that went with the block
            // is not built again.
            columns.TakeBuildCount();
            ExpectColumnsAsWalked(doc);
            const i64 builds = columns.TakeBuildCount();
            EXPECT_TRUE(!c.keeps || builds == 0) << builds << " built";
        }
        EXPECT_TRUE(!c.shared || Str(held) == line);
    }
}

// Random edits against a plain model of lines; undoing all of them restores the start.
TEST(TextDocument, RandomEditsUndoAndRedoLikeAPlainModel) {
    std::mt19937 rng(7);
    TextDocument doc;
    doc.SetText(String("alpha\nbeta\n\ngamma delta\n\xc3\xa9"));
    std::string original = Str(doc.GetText());
    std::vector<std::string> states{original};
    for (i32 step = 0; step < 400; ++step) {
        i32 line = i32(rng() % u32(doc.GetLineCount()));
        TextPos at = TextPos::At(line, i32(rng() % u32(doc.CharCount(line) + 1)));
        switch (rng() % 5) {
        case 0:
            doc.Insert(at, String(rng() % 2 ? "x" : "y\nz"));
            break;
        case 1: {
            i32 l2 = i32(rng() % u32(doc.GetLineCount()));
            doc.Delete(at, TextPos::At(l2, i32(rng() % u32(doc.CharCount(l2) + 1))));
            break;
        }
        case 2:
            doc.SplitLine(at);
            break;
        case 3:
            if (line + 1 < doc.GetLineCount())
                doc.MoveLines(line, 1, +1);
            else
                continue;
            break;
        default:
            doc.SortLines(0, doc.GetLineCount() - 1, rng() % 6, rng());
            break;
        }
        states.push_back(Str(doc.GetText()));
    }
    for (size_t i = states.size() - 1; i > 0; --i) {
        // A step that changed nothing (moving the last line, sorting sorted lines) is a step still.
        ASSERT_TRUE(doc.Undo());
        ASSERT_EQ(Str(doc.GetText()), states[i - 1]) << "undo to " << i - 1;
    }
    EXPECT_FALSE(doc.IsModified());
    for (size_t i = 1; i < states.size(); ++i) {
        ASSERT_TRUE(doc.Redo());
        ASSERT_EQ(Str(doc.GetText()), states[i]) << "redo to " << i;
    }
}

// The text as plain lines of bytes, edited at the byte offsets the document gives its
// positions: the document must make the same bytes, count them as GetText joins them, refuse
// exactly the edits that would grow a count past its cap, and undo and redo byte for byte.
struct ByteModel {
    std::vector<std::string> lines;
    u32 mode = TextDocument::kLineEndLf;

    std::string Text() const {
        const std::string eol = mode == TextDocument::kLineEndCrLf ? "\r\n" : mode == TextDocument::kLineEndCr ? "\r" : "\n";
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i)
            out += (i ? eol : "") + lines[i];
        return out;
    }
    static std::vector<std::string> Split(const std::string& text) {
        std::vector<std::string> out(1);
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' || text[i] == '\n') {
                i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
                out.emplace_back();
            } else {
                out.back() += text[i];
            }
        }
        return out;
    }
    // text in place of the bytes from (line a, byte x) to (line b, byte y).
    void Replace(size_t a, size_t x, size_t b, size_t y, const std::string& text) {
        std::vector<std::string> parts = Split(text);
        const std::string tail = lines[b].substr(y);
        parts.front() = lines[a].substr(0, x) + parts.front();
        parts.back() += tail;
        lines.erase(lines.begin() + i64(a), lines.begin() + i64(b) + 1);
        lines.insert(lines.begin() + i64(a), parts.begin(), parts.end());
    }
};

TEST(TextDocument, EditsOnAnyBytesMatchAByteModelAndUndoExactlyWithinTheCaps) {
    using Refusal = TextDocument::Refusal;
    // Pieces typed and inserted: characters of one to three bytes, bytes that start or
    // continue no character, blanks, and every kind of line break.
    const char* const pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xff", "\xc3", "\x80", " ", "\t", "\r\n", "\n", "\r"};
    constexpr u32 kPieces = sizeof pieces / sizeof *pieces;
    constexpr u32 kBreaklessPieces = 8;
    // What replace all looks for: ASCII bytes, each always a character of its own.
    const char finds[] = {'a', 'e', ' ', 't'};
    const struct {
        const char* text;
        u32 seed;
    } starts[] = {
        {"alpha\n  beta\n\n\tgamma \xff\x80 delta\n\xc3\xa9", 7},
        {"one\r\n  two\xc3\r\n\r\nthree\r\n", 8},
        {"cr\r  only\rhere", 9},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.text);
        std::mt19937 rng(start.seed);
        TextDocument doc;
        doc.SetText(String(start.text));
        TextDocument other;
        ByteModel model;
        model.mode = doc.GetLineEndMode();
        model.lines = ByteModel::Split(start.text);
        ByteModel otherModel;
        otherModel.lines.resize(1);
        TextSearch search(doc);
        std::vector<std::string> states{model.Text()};
        auto randomPos = [&]() {
            const i32 line = i32(rng() % u32(doc.GetLineCount()));
            return TextPos::At(line, i32(rng() % u32(doc.CharCount(line) + 1)));
        };
        auto randomText = [&](u32 count, u32 kinds) {
            std::string text;
            for (; count > 0; --count)
                text += pieces[rng() % kinds];
            return text;
        };
        auto byteOf = [&](const TextPos& p) { return size_t(doc.ByteOfChar(p.line, p.ch)); };
        // Back to the oldest state and forward again, byte for byte, under caps that hold
        // every state; the caps are then put back.
        auto checkHistory = [&]() {
            const i64 maxBytes = doc.GetMaxTextBytes();
            const i64 maxLines = doc.GetMaxLines();
            doc.SetMaxTextBytes(String::kMaxLength);
            doc.SetMaxLines(TextDocument::kMaxLines);
            for (size_t i = states.size() - 1; i > 0; --i) {
                ASSERT_TRUE(doc.Undo());
                ASSERT_EQ(Str(doc.GetText()), states[i - 1]) << "undo to " << i - 1;
                ASSERT_EQ(doc.GetTextBytes(), i64(states[i - 1].size()));
            }
            EXPECT_FALSE(doc.Undo());
            for (size_t i = 1; i < states.size(); ++i) {
                ASSERT_TRUE(doc.Redo());
                ASSERT_EQ(Str(doc.GetText()), states[i]) << "redo to " << i;
            }
            doc.SetMaxTextBytes(maxBytes);
            doc.SetMaxLines(maxLines);
        };
        i32 refused = 0;
        i32 wholeTexts = 0;
        for (i32 step = 0; step < 1500; ++step) {
            // Now and then a cap a few bytes or lines above (or below) the text.
            if (rng() % 8 == 0) {
                doc.SetMaxTextBytes(doc.GetTextBytes() + i64(rng() % 8) - 2);
                doc.SetMaxLines(doc.GetLineCount() + i64(rng() % 4) - 1);
            }
            const i64 lines = doc.GetLineCount();
            const i64 bytes = doc.GetTextBytes();
            // An edit is held to a cap only where it grows that count; a whole text (given
            // as lines, or exchanged) is held to both caps whatever it was before.
            bool whole = false;
            auto expected = [&](const ByteModel& m) {
                const i64 l = i64(m.lines.size());
                const i64 b = i64(m.Text().size());
                if (l > doc.GetMaxLines() && (whole || l > lines))
                    return Refusal::kLines;
                return b > doc.GetMaxTextBytes() && (whole || b > bytes) ? Refusal::kBytes : Refusal::kNone;
            };
            ByteModel next = model;
            Refusal why = Refusal::kNone;
            bool done = true;
            bool forgets = false;  // the history is forgotten: the states start again
            const TextPos at = randomPos();
            const u32 kind = rng() % 20;
            if (kind < 4) {  // a paste of a few pieces
                const std::string text = randomText(1 + rng() % 4, kPieces);
                next.Replace(size_t(at.line), byteOf(at), size_t(at.line), byteOf(at), text);
                done = doc.Insert(at, String(text.c_str()), &why);
            } else if (kind < 8) {  // a deletion within or across lines
                TextPos a = at;
                TextPos b = randomPos();
                if (b.line < a.line || (b.line == a.line && b.ch < a.ch))
                    std::swap(a, b);
                next.Replace(size_t(a.line), byteOf(a), size_t(b.line), byteOf(b), "");
                doc.Delete(a, b);
            } else if (kind < 11) {  // Enter: the new line takes the blanks that start the head
                const size_t x = byteOf(at);
                const std::string& line = next.lines[size_t(at.line)];
                size_t indent = 0;
                while (at.ch > 0 && indent < x && u8(line[indent]) <= 32)
                    ++indent;
                next.Replace(size_t(at.line), x, size_t(at.line), x, "\n" + line.substr(0, indent));
                done = doc.SplitLine(at, &why);
            } else if (kind < 16) {  // a character typed, or one deleted either way
                if (rng() % 2) {
                    const char* typed = pieces[rng() % 8];
                    next.Replace(size_t(at.line), byteOf(at), size_t(at.line), byteOf(at), typed);
                    why = doc.CheckChange(0, i64(strlen(typed)));
                    done = why == Refusal::kNone;
                    if (done) {
                        doc.BeginEdit();
                        doc.Execute(new InsertTextCommand(at, String(typed)));
                        doc.EndEdit();
                    }
                } else {
                    const i32 forward = i32(rng() % 2);
                    const i32 ch = forward ? at.ch : at.ch - 1;
                    if (ch < 0 || ch >= doc.CharCount(at.line))
                        continue;
                    const size_t x = size_t(doc.ByteOfChar(at.line, ch));
                    const size_t size = size_t(doc.GetLine(at.line).CharSizeAtByte(i32(x)));
                    next.Replace(size_t(at.line), x, size_t(at.line), x + size, "");
                    doc.BeginEdit();
                    doc.Execute(new DeleteCharCommand(at, forward));
                    doc.EndEdit();
                }
            } else if (kind < 18) {  // replace all of one byte, by pieces that may break lines
                const char find = finds[rng() % sizeof finds];
                const std::string replacement = randomText(rng() % 3, kPieces);
                const std::vector<std::string> parts = ByteModel::Split(replacement);
                next.lines.clear();
                i32 matches = 0;
                for (const std::string& line : model.lines) {
                    next.lines.emplace_back();
                    for (char c : line) {
                        if (c != find) {
                            next.lines.back() += c;
                            continue;
                        }
                        ++matches;
                        next.lines.back() += parts.front();
                        next.lines.insert(next.lines.end(), parts.begin() + 1, parts.end());
                    }
                }
                if (matches == 0)
                    continue;
                FindRequest request;
                request.findText = String(std::string(1, find).c_str());
                request.replaceText = String(replacement.c_str());
                request.matchCase = 1;
                String error;
                ASSERT_TRUE(search.SetRequest(request, &error));
                doc.BeginEdit();
                const i32 replaced = search.ReplaceAll(TextPos::At(0, 0), &why);
                doc.EndEdit();
                done = why == Refusal::kNone;
                ASSERT_EQ(replaced, done ? matches : 0) << "step " << step;
            } else if (kind == 18) {  // another line end
                next.mode = rng() % 3;
                if (next.mode == model.mode)
                    continue;
                done = TextLineOps::SetLineEndMode(doc, next.mode, &why);
            } else {  // a whole text: lines given, a line appended, or an exchange
                forgets = true;
                ++wholeTexts;
                checkHistory();
                switch (rng() % 3) {
                case 0: {
                    whole = true;
                    next.lines.clear();
                    Array<String> given;
                    for (u32 n = 1 + rng() % 3; n > 0; --n) {
                        next.lines.push_back(randomText(rng() % 3, kBreaklessPieces));
                        given.PushBack(String(next.lines.back().c_str()));
                    }
                    done = doc.SetLines(given, &why);
                    break;
                }
                case 1: {
                    const std::string line = randomText(rng() % 3, kBreaklessPieces);
                    if (!doc.IsModified() && doc.IsEmpty())
                        next.lines[0] = line;  // a pristine empty line gives way
                    else
                        next.lines.push_back(line);
                    done = doc.AppendLine(String(line.c_str()), &why);
                    break;
                }
                default: {
                    whole = true;
                    const std::string text = randomText(rng() % 6, kPieces);
                    other.SetText(String(text.c_str()));
                    otherModel.lines = ByteModel::Split(text);
                    otherModel.mode = other.GetLineEndMode();
                    next = otherModel;
                    done = doc.Swap(other, &why);
                    if (done) {
                        otherModel = model;
                        ASSERT_EQ(Str(other.GetText()), otherModel.Text()) << "step " << step;
                        ExpectCountedAndReadAsJoined(other);
                    }
                    break;
                }
                }
            }
            ASSERT_EQ(why, done ? Refusal::kNone : expected(next)) << "step " << step;
            ASSERT_EQ(done, expected(next) == Refusal::kNone) << "step " << step;
            if (done) {
                model = next;
                if (forgets)
                    states.clear();
                states.push_back(model.Text());
            } else {
                ++refused;
            }
            ASSERT_EQ(Str(doc.GetText()), model.Text()) << "step " << step;
            ASSERT_EQ(doc.GetTextBytes(), i64(model.Text().size())) << "step " << step;
            ExpectCountedAndReadAsJoined(doc);
        }
        EXPECT_GT(refused, 20);
        EXPECT_GT(wholeTexts, 20);
        checkHistory();
    }
}

}  // namespace
