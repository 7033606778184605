#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "CodeEditTestUtil.h"
#include "Core/Heap.h"
#include "FocusedCodeEdit.h"
#include "Gui/Edit.h"
#include "Text/LineColumns.h"
#include "tests/HeapScan.h"

// Long lines in the code editor: columns, the caret, hit testing, selections, words and the
// horizontal scroll agree with a walk of the whole line, though the editor reads only the
// part of the line it needs; a pasted line is kept once.

namespace {

// Cells of 8 x 8 pixels: nothing draws here, so the cell size stays as set.
class CodeEditLongLineTest : public FocusedCodeEditTest {
protected:
    // The column before every character of a line and after its last, as a walk finds them.
    std::vector<i64> WalkColumns(i32 line, i32 tab) {
        std::vector<i64> columns;
        i64 column = 0;
        for (Utf8Iterator it = edit->GetLine(line).CharsBegin(); !it.IsEnd(); it.Next()) {
            columns.push_back(column);
            column = it.CodePoint() == '\t' ? (column / tab + 1) * tab : column + 1;
        }
        columns.push_back(column);
        return columns;
    }
    void Caret(i32 line, i32 ch) {
        edit->SetCaret(Pos(line, ch));
        edit->ClampCaret();
    }
    // A key pressed and released with modifiers held.
    void Chord(std::initializer_list<i32> modifiers, i32 key) {
        for (i32 m : modifiers)
            Key(m, true);
        Key(key, true);
        Key(key, false);
        for (i32 m : modifiers)
            Key(m, false);
    }
};

std::string LongSourceLine(std::mt19937& rng, size_t bytes) {
    static const char* const kPieces[] = {"call(x) ", "\t", "caf\xc3\xa9 ", "\xe2\x82\xac", "  ", "value_name", "["};
    std::string line;
    while (line.size() < bytes)
        line += kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))];
    return line;
}

// Columns, the character at a column and the character under the pointer, on a line of 200 KB
// scrolled to wherever the caret goes, before and after edits in its middle.
TEST_F(CodeEditLongLineTest, ColumnsCaretAndHitTestingAgreeWithAWalkOfTheLine) {
    std::mt19937 rng(4);
    std::string text = "short\n" + LongSourceLine(rng, 200000) + "\nend";
    edit->SetText(text.c_str(), i32(text.size()));
    const Rect area = edit->GetTextArea();
    for (i32 round = 0; round < 3; ++round) {
        std::vector<i64> columns = WalkColumns(1, 4);
        const i32 chars = i32(columns.size()) - 1;
        for (i32 q = 0; q < 40; ++q) {
            i32 ch = i32(rng() % u32(chars + 1));
            ASSERT_EQ(edit->CharToColumn(1, ch), columns[size_t(ch)]) << ch;
            // The character whose cells hold a column: a tab's every column gives the tab.
            i32 column = i32(rng() % u64(columns.back() + 1));
            i32 expected = i32(std::upper_bound(columns.begin(), columns.end(), i64(column)) - columns.begin()) - 1;
            ASSERT_EQ(edit->ColumnToChar(1, column), expected < chars ? expected : chars) << column;
            // The caret scrolled into view; a click on its cell's left half puts it back.
            Caret(1, ch);
            i64 x = columns[size_t(ch)] * edit->GetCharWidth() - edit->GetScrollX();
            ASSERT_GE(x, 0);
            ASSERT_LT(x, area.w);
            TextPos hit = edit->PositionFromPoint(area.x + i32(x) + 1, area.y + 8 + 4 - edit->GetScrollY());
            ASSERT_EQ(hit.line, 1);
            ASSERT_EQ(hit.ch, ch);
        }
        // Typing and deleting in the middle, then the same again.
        Caret(1, chars / 2);
        for (u32 c : {u32('a'), u32('\t'), 0xe9u, u32('b')})
            edit->InsertChar(c);
        edit->DeleteChar(-1);
        edit->DeleteChar(1);
    }
    // A selection within the line gives its text; Delete removes exactly it.
    edit->SetSelection(Pos(1, 1000), Pos(1, 150000));
    String line = edit->GetLine(1);
    i32 a = line.ByteOffsetOfChar(1000);
    i32 b = line.ByteOffsetOfChar(150000);
    EXPECT_EQ(SelectedText(*edit), Str(line.Substring(a, b - a)));
    edit->DeleteSelection();
    EXPECT_EQ(Str(edit->GetLine(1)), Str(line.Left(a)) + Str(line.Substring(b)));
    EXPECT_EQ(edit->CharCount(1), 1000 + (line.CharCount() - 150000));
}

// A line of about `bytes` bytes for the word keys: ASCII words, blanks and punctuation, in
// runs of one class up to 40 bytes long with now and then any other ASCII byte among them;
// characters of two to six bytes, overlong forms of a blank and of punctuation among them;
// and bytes that do not decode: stray continuation bytes, cut sequences, 0xFE and 0xFF. No
// line break.
std::string MixedBytesLine(std::mt19937& rng, size_t bytes) {
    static const char* const kPieces[] = {
        "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80",
        "\xc0\xa0", "\xc0\xab", "\xc1\x81",                      // overlong ' ', '+' and 'A'
        "\x80", "\xbf\x80", "\xc3", "\xe2\x82", "\xf0\x9f\x98",  // stray and cut
        "\xfe", "\xff", "\xc3\xa9\x80\x80",
    };
    std::string classes[3];
    for (i32 c = 0; c < 128; ++c) {
        if (c != '\n' && c != '\r')
            classes[WordRule::GetCharClass(c)] += char(c);
    }
    std::string line;
    while (line.size() < bytes) {
        if (rng() % 2) {
            line += kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))];
            continue;
        }
        const std::string& run = classes[rng() % 3];
        for (u32 n = 1 + rng() % 40; n > 0; --n) {
            const std::string& from = rng() % 10 ? run : classes[rng() % 3];
            line += from[rng() % from.size()];
        }
    }
    return line;
}

// Ctrl+Left and Ctrl+Right and a double click find the word boundaries the rule finds on the
// whole line, on words and runs of blanks longer than the part read first; and they do so
// from every character of lines of mixed bytes, the longest of them several index pieces long.
TEST_F(CodeEditLongLineTest, WordsAndTheirBoundariesAsOnTheWholeLine) {
    auto ctrlArrow = [this](i32 ch, i32 dir) {
        Caret(0, ch);
        Chord({Input::kKeyControl}, dir < 0 ? Input::kKeyLeft : Input::kKeyRight);
        return edit->GetCaret().ch;
    };
    std::string line = "start " + std::string(3000, 'w') + std::string(700, ' ') + "+-*" + std::string(5000, 'v') + " end";
    edit->SetText(line.c_str(), i32(line.size()));
    const String whole = edit->GetLine(0);
    const i32 chars = whole.CharCount();
    for (i32 ch : {0, 3, 6, 7, 1500, 3005, 3006, 3500, 3705, 3706, 3709, 6000, chars - 2, chars}) {
        for (i32 dir : {-1, 1}) {
            const i32 expected = ch == 0 && dir < 0     ? 0
                                 : ch == chars && dir > 0 ? chars
                                                          : Edit::FindWordBoundary(whole, ch, dir);
            EXPECT_EQ(ctrlArrow(ch, dir), expected) << ch << " " << dir;
        }
        // A double click selects the run of one class around the character.
        if (ch < chars) {
            Caret(0, ch);
            edit->SelectWordAtCaret();
            i32 from = ch, to = ch + 1;
            auto cls = [&](i32 i) { return WordRule::GetCharClass(u8(whole.ByteAt(i))); };
            while (from > 0 && cls(from - 1) == cls(ch))
                --from;
            while (to < chars && cls(to) == cls(ch))
                ++to;
            EXPECT_EQ(edit->GetSelStart().ch, from) << ch;
            EXPECT_EQ(edit->GetSelEnd().ch, to) << ch;
        }
    }

    std::mt19937 rng(60);
    const std::string mixed[] = {
        MixedBytesLine(rng, 6 * LineColumns::kPieceBytes),
        MixedBytesLine(rng, 300),
        "\x80\x80\xbf" "ab",       // continuation bytes first
        "ab \xe2\x82",             // a cut sequence last
        "\xc0\xa0\xc0\xa0x",       // overlong blanks
        "\xfe\xff",
        "a",
        "x+ \t ",                  // blanks last
        "",
    };
    for (const std::string& text : mixed) {
        edit->SetText(text.data(), i32(text.size()));
        const String bytes = edit->GetLine(0);
        ASSERT_TRUE(Str(bytes) == text);
        // The double click's run on the whole line: the class of each character as String
        // walks them; the run around the character at the caret, or around the last one at
        // the line's end; nothing on an empty line.
        std::vector<WordRule::CharClass> classes;
        for (Utf8Iterator it = bytes.CharsBegin(); !it.IsEnd(); it.Next())
            classes.push_back(WordRule::GetCharClass(it.CodePoint()));
        const i32 chars = i32(classes.size());
        ASSERT_EQ(chars, bytes.CharCount());
        for (i32 ch = 0; ch <= chars; ++ch) {
            for (i32 dir : {-1, 1})
                ASSERT_EQ(ctrlArrow(ch, dir), Edit::FindWordBoundary(bytes, ch, dir))
                    << "at " << ch << " of " << chars << ", direction " << dir;
            const i32 at = ch < chars ? ch : chars - 1;
            i32 from = at < 0 ? 0 : at;
            i32 to = at < 0 ? 0 : at + 1;
            while (from > 0 && classes[size_t(from - 1)] == classes[size_t(at)])
                --from;
            while (to < chars && classes[size_t(to)] == classes[size_t(at)])
                ++to;
            Caret(0, ch);
            edit->SelectWordAtCaret();
            ASSERT_EQ(edit->GetSelStart().ch, from) << "at " << ch << " of " << chars;
            ASSERT_EQ(edit->GetSelEnd().ch, to) << "at " << ch << " of " << chars;
            ASSERT_EQ(edit->GetCaret().ch, to) << "at " << ch << " of " << chars;
        }
    }
}

// Ctrl+Left, Ctrl+Right, Ctrl+Backspace and Ctrl+Delete over one word of 3 MB (ASCII and
// two-byte characters) read the line where it lies: a move raises the heap by less than a few
// pages, a deletion by the removed text's copy that undo keeps and a few pages more. (The
// benchmark BM_CodeEditWordKeyOverALongWord weighs a word of 100 MB.)
TEST_F(CodeEditLongLineTest, WordKeysOverALongWordReadItInPlace) {
    std::string word;
    while (word.size() < 3000000)
        word += "ab\xc3\xa9_9";
    const std::string line = "head " + word + " tail";
    const i32 start = 5;
    const i32 end = start + i32(word.size() / 6 * 5);
    const struct {
        const char* what;
        i32 key;
        i32 from, to;
        size_t removed;
    } cases[] = {
        {"Ctrl+Left", Input::kKeyLeft, end, start, 0},
        {"Ctrl+Right", Input::kKeyRight, start, end + 1, 0},
        {"Ctrl+Backspace", Input::kKeyBackspace, end, start, word.size()},
        {"Ctrl+Delete", Input::kKeyDelete, start, start, word.size() + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        edit->SetText(line.data(), i32(line.size()));
        Caret(0, c.from);
        const u64 peak = HeapScan::PeakOf([&] { Chord({Input::kKeyControl}, c.key); });
        EXPECT_EQ(edit->GetCaret().ch, c.to);
        EXPECT_EQ(size_t(edit->GetLine(0).Length()), line.size() - c.removed);
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        EXPECT_LT(peak, c.removed + 64 * 1024);
#else
        (void)peak;
#endif
        if (c.removed) {
            edit->Undo();
            EXPECT_TRUE(Str(edit->GetLine(0)) == line);
        }
    }
}

// A double click on a word of 3 MB (ASCII and two-byte characters) reads the line where it
// lies, on the word's first, a middle or its last character, on the blank after it and past
// the end of a line it ends: the two clicks raise the heap by less than a few pages.
TEST_F(CodeEditLongLineTest, DoubleClickOnALongWordReadsItInPlace) {
    std::string word;
    while (word.size() < 3000000)
        word += "ab\xc3\xa9_9";
    const std::string line = "head " + word + " tail";
    const std::string ended = "head " + word;
    const i32 start = 5;
    const i32 end = start + i32(word.size() / 6 * 5);
    const struct {
        const char* what;
        const std::string& text;
        i32 at, from, to;
    } cases[] = {
        {"its first character", line, start, start, end},
        {"a middle character", line, (start + end) / 2, start, end},
        {"its last character", line, end - 1, start, end},
        {"the blank after it", line, end, end, end + 1},
        {"past the end of the line", ended, end, start, end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        edit->SetText(c.text.data(), i32(c.text.size()));
        // Scrolled to the character, which the clicks hit on its cell's left half.
        Caret(0, c.at);
        const Rect area = edit->GetTextArea();
        const f64 x = area.x + f64(i64(edit->CharToColumn(0, c.at)) * edit->GetCharWidth() - edit->GetScrollX()) + 1;
        const f64 y = area.y + 4;
        const u64 peak = HeapScan::PeakOf([&] {
            Click(x, y);
            Click(x, y);
        });
        EXPECT_EQ(edit->GetSelStart().ch, c.from);
        EXPECT_EQ(edit->GetSelEnd().ch, c.to);
        EXPECT_EQ(edit->GetCaret().ch, c.to);
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        EXPECT_LT(peak, 64 * 1024);
#else
        (void)peak;
#endif
    }
}

// A line wider than 32-bit pixels: the view scrolls to a caret beyond 2^31 pixels and a click
// there finds its character (cells of 100,000 pixels, in a view 20 cells wide, make a short
// line that wide).
TEST_F(CodeEditLongLineTest, TheViewScrollsPastWhatThirtyTwoBitPixelsReach) {
    edit->SetText(String(std::string(30000, 'x').c_str()));
    edit->SetCellSize(100000, 8);
    edit->SetSize(2000000, 80);
    const Rect area = edit->GetTextArea();
    Caret(0, 30000);
    const i64 caretX = i64(30000) * 100000;
    EXPECT_EQ(edit->GetScrollX(), caretX + 100000 - area.w);
    // The caret's cell is the last shown; the one before it starts a cell further left.
    EXPECT_EQ(edit->PositionFromPoint(area.x + area.w - 200000 + 10, area.y + 4).ch, 29999);
    Key(Input::kKeyShift, true);
    edit->OnMouseWheel(1.0f);
    Key(Input::kKeyShift, false);
    EXPECT_EQ(edit->GetScrollX(), caretX + 100000 - area.w - 600000);
}

// A paste of one line into an empty line keeps the clipboard's text as it is: the line, the
// undo step and the clipboard share one copy, in a fresh line and in one emptied by typing.
TEST_F(CodeEditLongLineTest, APastedLineIsKeptOnce) {
    String clip(std::string(100000, 'p').c_str());
    app.SetClipboardText(clip);
    for (bool emptied : {false, true}) {
        if (emptied) {
            edit->InsertChar('a');
            edit->DeleteChar(-1);
            ASSERT_TRUE(edit->IsEmpty());
        }
        Key(Input::kKeyControl, true);
        Key(Input::kKeyV, true);
        Key(Input::kKeyV, false);
        Key(Input::kKeyControl, false);
        ASSERT_EQ(edit->GetLine(0).Length(), 100000) << emptied;
        EXPECT_EQ(edit->GetLine(0).CStr(), clip.CStr()) << emptied;
        EXPECT_EQ(edit->GetCaret().ch, 100000) << emptied;
        edit->Undo();
        EXPECT_TRUE(edit->IsEmpty()) << emptied;
    }
}

// The undo history keeps what an edit removes or inserts, never the whole line it touches:
// on one line of 2 MB, 200 edits of each kind raise the heap by less than five copies of the
// line in all (each edit kept the line before, 400 MB in all), and undo and redo give every
// text back byte for byte. (The benchmark BM_CodeEditEditsOnALongLine weighs a line of 20 MB.)
TEST_F(CodeEditLongLineTest, EditsOnALongLineKeepOnlyWhatTheyChange) {
#if defined(TESSARO_SYSTEM_ALLOCATOR)
    const i32 words = 100000;  // the heap is not weighed: a shorter line keeps the test quick
#else
    const i32 words = 500000;
#endif
    std::string line;
    line.reserve(size_t(words) * 4);
    for (i32 i = 0; i < words; ++i)
        line += "abc ";
    const u64 bound = 5 * u64(line.size());
    const struct {
        const char* what;
        std::function<void()> edit;
        bool find = false;
    } cases[] = {
        {"a word selected and deleted", [this] {
             Chord({Input::kKeyControl, Input::kKeyShift}, Input::kKeyRight);
             Chord({}, Input::kKeyDelete);
         }},
        {"a word typed over", [this] {
             Chord({Input::kKeyControl, Input::kKeyShift}, Input::kKeyRight);
             Char('z');
             Chord({}, Input::kKeyRight);
         }},
        {"Ctrl+Delete", [this] { Chord({Input::kKeyControl}, Input::kKeyDelete); }},
        {"a cut", [this] {
             Chord({Input::kKeyControl, Input::kKeyShift}, Input::kKeyRight);
             Chord({Input::kKeyControl}, Input::kKeyX);
         }},
        {"a replace of the find panel", [this] { Chord({}, Input::kKeyF3); }, true},
        {"Enter after the first character", [this] {
             Chord({}, Input::kKeyRight);
             Char('\r');
         }},
        {"a paste of two lines after the first character", [this] {
             Chord({}, Input::kKeyRight);
             app.SetClipboardText(String("x\ny"));
             Chord({Input::kKeyControl}, Input::kKeyV);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        edit->SetText(line.data(), i32(line.size()));
        if (c.find) {
            FindRequest r;
            r.findText = String("abc");
            r.replaceText = String("xy");
            r.replace = 1;
            edit->Find(r);  // selects the first match; F3 replaces it and selects the next
        }
        const std::string original = Str(edit->GetText());
        // In use now, beside the bound: a heap that passed it needs no more edits to fail.
        auto inUse = [] {
            const HeapStats now = Heap::Global().GetStats(false);
            return now.allocBlocks * 16 + now.allocSize;
        };
        const u64 before = inUse();
        i32 done = 0;
        const u64 peak = HeapScan::PeakOf([&] {
            for (; done < 200 && inUse() <= before + bound; ++done)
                c.edit();
        });
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        EXPECT_LT(peak, bound) << "after " << done << " edits";
#else
        (void)peak;
#endif
        if (done < 200)
            continue;
        const std::string after = Str(edit->GetText());
        ASSERT_NE(after, original);
        i32 steps = 0;
        while (edit->Undo())
            ++steps;
        EXPECT_GE(steps, 200);
        EXPECT_TRUE(Str(edit->GetText()) == original);
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        // What the edits removed is back in the text and no longer in the history.
        EXPECT_LT(inUse(), before + bound) << "undone";
#endif
        while (edit->Redo()) {
        }
        EXPECT_TRUE(Str(edit->GetText()) == after);
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        EXPECT_LT(inUse(), before + bound) << "redone";
#endif
    }
}

}  // namespace
