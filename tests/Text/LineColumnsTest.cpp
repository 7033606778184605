#include "Text/LineColumns.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Core/MemoryReserve.h"
#include "Core/String.h"
#include "Text/TextCommands.h"
#include "Text/TextDocument.h"
#if !defined(_WIN32)
#include "tests/AddressSpace.h"
#endif

namespace {

// Every character start of a text and the end, as Utf8Iterator walks it, with its column.
std::vector<LineColumns::Position> ColumnModel(const std::string& text, i32 tab) {
    std::vector<LineColumns::Position> out;
    String s = String::FromChars(text.data(), i32(text.size()));
    i64 column = 0;
    i32 ch = 0;
    for (Utf8Iterator it = s.CharsBegin(); !it.IsEnd(); it.Next(), ++ch) {
        out.push_back(LineColumns::Position{it.ByteOffset(), ch, column});
        column = it.CodePoint() == '\t' ? (column / tab + 1) * tab : column + 1;
    }
    out.push_back(LineColumns::Position{i32(text.size()), ch, column});
    return out;
}

// What the lookups must answer, from the model.
LineColumns::Position ModelAtChar(const std::vector<LineColumns::Position>& m, i32 ch) {
    return m[size_t(ch < 0 ? 0 : (ch < i32(m.size()) ? ch : i32(m.size()) - 1))];
}

LineColumns::Position ModelAtByte(const std::vector<LineColumns::Position>& m, i32 byte) {
    auto after = std::upper_bound(m.begin(), m.end(), byte, [](i32 b, const LineColumns::Position& p) { return b < p.byte; });
    return after == m.begin() ? m.front() : *(after - 1);
}

LineColumns::Position ModelAtColumn(const std::vector<LineColumns::Position>& m, i64 column) {
    auto after = std::upper_bound(m.begin(), m.end(), column,
                                  [](i64 c, const LineColumns::Position& p) { return c < p.column; });
    return after == m.begin() ? m.front() : *(after - 1);
}

LineColumns::Position ModelBlanks(const std::string& text, const std::vector<LineColumns::Position>& m) {
    size_t i = 0;
    while (i + 1 < m.size() && (text[size_t(m[i].byte)] == ' ' || text[size_t(m[i].byte)] == '\t'))
        ++i;
    return m[i];
}

::testing::AssertionResult Same(const LineColumns::Position& a, const LineColumns::Position& b) {
    if (a.byte == b.byte && a.ch == b.ch && a.column == b.column)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.byte << ", " << a.ch << ", " << a.column << ") against ("
                                         << b.byte << ", " << b.ch << ", " << b.column << ")";
}

// Pieces of text as an editor meets them: words, blanks, tabs, two- to four-byte characters,
// and bytes that do not decode (a sequence cut short, stray continuation bytes).
const char* const kColumnPieces[] = {"a", "word ", "  ", "\t", "x\ty", "\xC3\xA9", "\xE2\x82\xAC",
                                     "\xF0\x9F\x98\x80", "\xE2\x82", "\x82\xAC", "\x80", "\xFF"};

std::string RandomColumnText(std::mt19937& rng, size_t bytes) {
    std::string text;
    while (text.size() < bytes)
        text += kColumnPieces[rng() % (sizeof(kColumnPieces) / sizeof(kColumnPieces[0]))];
    return text;
}

TEST(LineColumns, WalksCountTabsToTheNextStopAndEveryOtherCharacterAsOneColumn) {
    struct Case {
        const char* text;
        i32 tab;
        std::vector<i64> columns;  // at each character start, then at the end
    } cases[] = {
        {"\tab\t", 4, {0, 4, 5, 6, 8}},
        {"ab\tc", 8, {0, 1, 2, 8, 9}},
        {"a\xC3\xA9\t", 2, {0, 1, 2, 4}},
        {"\xE2\x82" "a", 4, {0, 1, 2}},  // a sequence cut short is one character
        {"", 4, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const i32 length = i32(strlen(c.text));
        std::vector<LineColumns::Position> m = ColumnModel(c.text, c.tab);
        ASSERT_EQ(m.size(), c.columns.size());
        for (size_t i = 0; i < m.size(); ++i) {
            EXPECT_EQ(m[i].column, c.columns[i]);
            LineColumns::Position at = LineColumns::WalkToChar(c.text, length, c.tab, {}, i32(i));
            EXPECT_TRUE(Same(at, m[i]));
            EXPECT_TRUE(Same(LineColumns::WalkToByte(c.text, length, c.tab, {}, m[i].byte), m[i]));
            EXPECT_TRUE(Same(LineColumns::WalkToColumn(c.text, length, c.tab, {}, m[i].column), m[i]));
        }
        // Past the end every lookup gives the end.
        EXPECT_TRUE(Same(LineColumns::WalkToChar(c.text, length, c.tab, {}, 99), m.back()));
        EXPECT_TRUE(Same(LineColumns::WalkToColumn(c.text, length, c.tab, {}, 999), m.back()));
    }
    // A column inside a tab belongs to the tab; a byte inside a sequence to its character.
    EXPECT_EQ(LineColumns::WalkToColumn("a\tb", 3, 8, {}, 5).ch, 1);
    EXPECT_EQ(LineColumns::WalkToByte("a\xE2\x82\xAC" "b", 5, 4, {}, 3).ch, 1);
}

// An index built once and then spliced answers as a walk of the text as it is, through
// thousands of random edits of every kind of byte, near piece starts and across them.
TEST(LineColumns, AfterEverySpliceTheIndexAnswersAsAWalk) {
    std::mt19937 rng(5);
    for (i32 tab : {4, 3}) {
        std::string text = RandomColumnText(rng, 6 * size_t(LineColumns::kPieceBytes));
        LineColumns index;
        index.Build(text.data(), i32(text.size()), tab);
        for (i32 step = 0; step < 1200; ++step) {
            i32 length = i32(text.size());
            i32 at = i32(rng() % u32(length + 1));
            // Every other edit lands just before or after a piece start, where a sequence
            // may join the piece before.
            if (step % 2 == 0 && index.GetPieceCount() > 1) {
                at = index.GetPieceStart(1 + i32(rng() % u32(index.GetPieceCount() - 1))).byte + i32(rng() % 9) - 4;
                at = at < 0 ? 0 : (at > length ? length : at);
            }
            i32 removed = rng() % 4 == 0 ? i32(rng() % 3000) : i32(rng() % 4);
            if (removed > length - at)
                removed = length - at;
            std::string inserted = rng() % 8 == 0 ? RandomColumnText(rng, rng() % 3000) : RandomColumnText(rng, 1);
            if (rng() % 5 == 0)
                inserted.clear();
            text.replace(size_t(at), size_t(removed), inserted);
            index.Splice(text.data(), i32(text.size()), at, removed, i32(inserted.size()));

            std::vector<LineColumns::Position> m = ColumnModel(text, tab);
            ASSERT_TRUE(Same(index.End(), m.back())) << "step " << step;
            for (i32 q = 0; q < 8; ++q) {
                i32 ch = i32(rng() % u32(m.size() + 2));
                ASSERT_TRUE(Same(index.AtChar(text.data(), ch), ModelAtChar(m, ch))) << "step " << step;
                i32 byte = i32(rng() % u32(text.size() + 2));
                ASSERT_TRUE(Same(index.AtByte(text.data(), byte), ModelAtByte(m, byte))) << "step " << step;
                i64 column = i64(rng() % u64(m.back().column + 3));
                ASSERT_TRUE(Same(index.AtColumn(text.data(), column), ModelAtColumn(m, column))) << "step " << step;
            }
            ASSERT_TRUE(Same(index.LeadingBlanks(text.data()), ModelBlanks(text, m))) << "step " << step;
            // Pieces stay near their size: edits neither leave them huge nor split them thin.
            ASSERT_LE(index.GetPieceCount(), 2 * i32(text.size()) / LineColumns::kPieceBytes + 40) << "step " << step;
        }
    }
}

// A piece ends on a sequence cut short ("\xE2\x82" before "b"): bytes that complete it, put
// at the next piece's start or uncovered there, change the piece before.
TEST(LineColumns, SplicesThatJoinASequenceAcrossAPieceStart) {
    const i32 k = LineColumns::kPieceBytes;
    const std::string head = std::string(size_t(k - 2), 'a') + "\xE2\x82";
    struct Case {
        std::string before;
        i32 at;
        i32 removed;
        std::string inserted;
    } cases[] = {
        {head + "b" + std::string(3000, 'c'), k, 0, "\xAC"},                // completes the euro sign
        {head + "b\xAC" + std::string(3000, 'c'), k, 1, ""},                // the b goes, the \xAC joins
        {head + "b" + std::string(3000, 'c'), k - 1, 1, "\x82\xAC"},       // replaces its last byte
    };
    for (const Case& c : cases) {
        LineColumns index;
        index.Build(c.before.data(), i32(c.before.size()), 4);
        ASSERT_EQ(index.GetPieceStart(1).byte, k);
        std::string after = c.before;
        after.replace(size_t(c.at), size_t(c.removed), c.inserted);
        index.Splice(after.data(), i32(after.size()), c.at, c.removed, i32(c.inserted.size()));
        std::vector<LineColumns::Position> m = ColumnModel(after, 4);
        EXPECT_TRUE(Same(index.End(), m.back()));
        EXPECT_TRUE(Same(index.AtByte(after.data(), k), ModelAtByte(m, k)));
    }
}

TEST(LineColumns, LeadingBlanksOfALongLineOfBlanksAndOfAnEmptyOne) {
    std::string text(5000, ' ');
    text[3] = '\t';
    LineColumns index;
    index.Build(text.data(), i32(text.size()), 4);
    EXPECT_EQ(index.LeadingBlanks(text.data()).byte, 5000);
    text += "x";
    index.Splice(text.data(), i32(text.size()), 5000, 0, 1);
    EXPECT_TRUE(Same(index.LeadingBlanks(text.data()), LineColumns::Position{5000, 5000, 5000}));
    index.Splice("", 0, 0, 5001, 0);
    EXPECT_TRUE(Same(index.End(), LineColumns::Position{}));
    EXPECT_TRUE(Same(index.LeadingBlanks(""), LineColumns::Position{}));
    EXPECT_TRUE(Same(index.AtColumn("", 7), LineColumns::Position{}));
}

// The document's cache: typing, deleting and pasting into a long line keep its index
// (no second build), undo and redo too; lines inserted and removed above it move it along; any
// other change of the line makes it build again. Every answer is a walk's.
TEST(LineColumnsCache, FollowsTheDocumentAndKeepsAnIndexThroughSplices) {
    TextDocument doc;
    LineColumnsCache& cache = doc.GetColumns();
    std::mt19937 rng(3);
    std::string longLine = RandomColumnText(rng, 20000);
    std::string text = "short\n" + longLine + "\nend";
    doc.SetText(text.data(), i32(text.size()));
    auto check = [&](i32 line) {
        const String& t = doc.GetLine(line);
        std::vector<LineColumns::Position> m = ColumnModel(std::string(t.CStr(), size_t(t.Length())), 4);
        EXPECT_TRUE(Same(cache.End(line), m.back()));
        for (i32 q = 0; q < 20; ++q) {
            i32 ch = i32(rng() % u32(m.size() + 1));
            EXPECT_TRUE(Same(cache.AtChar(line, ch), ModelAtChar(m, ch)));
            i64 column = i64(rng() % u64(m.back().column + 2));
            EXPECT_TRUE(Same(cache.AtColumn(line, column), ModelAtColumn(m, column)));
        }
    };
    check(1);
    EXPECT_EQ(cache.GetIndexedLineCount(), 1);
    EXPECT_EQ(cache.TakeBuildCount(), 1);

    // Typing, deleting characters and a paste of one line, their undo and redo, and a range
    // deleted within the line keep the index.
    doc.BeginEdit();
    for (i32 i = 0; i < 50; ++i)
        doc.Execute(new InsertCharCommand(TextPos::At(1, 700 + i), i % 7 == 0 ? 0x20AC : 'x'));
    doc.Execute(new DeleteCharCommand(TextPos::At(1, 9000), 0));
    doc.Execute(new DeleteCharCommand(TextPos::At(1, 12), 1));
    doc.Execute(new InsertTextCommand(TextPos::At(1, 15000), String("pasted\ttext \xC3\xA9")));
    doc.EndEdit();
    check(1);
    doc.Undo();
    check(1);
    doc.Redo();
    check(1);
    doc.Delete(TextPos::At(1, 100), TextPos::At(1, 5000));
    check(1);
    EXPECT_EQ(cache.TakeBuildCount(), 0);
    // Undoing the range splices its bytes back in: the index follows without a new read.
    doc.Undo();
    check(1);
    EXPECT_EQ(cache.TakeBuildCount(), 0);

    // A line inserted above moves the index along; removed, it moves back.
    doc.SplitLine(TextPos::At(0, 2));
    check(2);
    doc.Delete(TextPos::At(0, 2), TextPos::At(1, 0));
    check(1);
    EXPECT_EQ(cache.TakeBuildCount(), 0);

    // Lines that trade places are read again.
    doc.SortLines(1, 2, u32(SortMode::kReverse), 1);
    check(2);
    check(1);
    EXPECT_EQ(cache.TakeBuildCount(), 1);
    // A new tab size answers for it.
    cache.SetTabSize(8);
    EXPECT_TRUE(Same(cache.End(2), ColumnModel(std::string(doc.GetLine(2).CStr(), size_t(doc.GetLine(2).Length())), 8).back()));
    cache.SetTabSize(4);
    // Split near its start, the long line leaves a head of one piece: the head's index,
    // sized for the long line, goes, and the rest's is built.
    check(2);
    doc.SplitLine(TextPos::At(2, 1));
    check(2);
    check(3);
    EXPECT_EQ(cache.GetIndexedLineCount(), 1);
    // A new text drops every index.
    doc.SetText("a", 1);
    EXPECT_EQ(cache.GetIndexedLineCount(), 0);
    EXPECT_TRUE(Same(cache.AtColumn(0, 5), LineColumns::Position{1, 1, 1}));
}


// With no memory to be had and the reserve gone, a long line's index is not made, or is
// dropped when a splice cannot follow: the line is walked, with the same answers, and
// nothing ends the process.
TEST(LineColumnsDeathTest, WithNoMemoryTheLongLineIsWalked) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds reserve far more than it allows";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    std::mt19937 rng(11);
    const std::string line = RandomColumnText(rng, 2 << 20);
    const std::vector<LineColumns::Position> m = ColumnModel(line, 4);
    const i32 chars = i32(m.size()) - 1;
    const i64 columns = m.back().column;
    const struct {
        i32 ch;
        i64 column;
    } queries[] = {{0, 0}, {1, 1}, {chars / 3, columns / 2}, {chars - 1, columns - 1}, {chars, columns}, {chars + 5, columns + 9}};
    // A paste of 1 MiB in the middle: its pieces need more records than the index holds, and
    // more than a small piece of memory holds.
    const i32 at = i32(line.size() / 2);
    const std::string pasted = RandomColumnText(rng, 1 << 20);
    std::string after = line;
    after.insert(size_t(at), pasted);
    EXPECT_EXIT(
        {
            TextDocument doc;
            doc.SetText(line.data(), i32(line.size()));
            // With memory, an index takes its two arrays whole, grown by no record, also
            // where every piece is a whole kPieceBytes and one more is left.
            LineColumns whole;
            const std::string ascii(size_t(LineColumns::kPieceBytes) * 64 + 5, 'a');
            u64 made = MemAllocationsMade();
            if (!whole.Build(ascii.data(), i32(ascii.size()), 4) || whole.GetPieceCount() != 65 ||
                MemAllocationsMade() - made != 2)
                _exit(3);
            LineColumns index;
            made = MemAllocationsMade();
            const bool built = index.Build(line.data(), i32(line.size()), 4);
            if (MemAllocationsMade() - made != 2)
                _exit(3);
            MemoryReserve::Release();
            if (!built || !AddressSpace::LeaveOnly(0, 0))
                _exit(2);
            LineColumnsCache& cache = doc.GetColumns();
            bool same = true;
            for (const auto& q : queries) {
                same = same && Same(cache.AtChar(0, q.ch), ModelAtChar(m, q.ch));
                same = same && Same(cache.AtColumn(0, q.column), ModelAtColumn(m, q.column));
                same = same && Same(cache.AtByte(0, m[size_t(q.ch < chars ? q.ch : chars)].byte),
                                    ModelAtChar(m, q.ch));
            }
            same = same && Same(cache.End(0), m.back()) && Same(cache.LeadingBlanks(0), ModelBlanks(line, m));
            const bool walked = cache.GetIndexedLineCount() == 0;
            const bool spliced = index.Splice(after.data(), i32(after.size()), at, 0, i32(pasted.size()));
            fprintf(stderr, "%s, %s, %s\n", same ? "same" : "different", walked ? "walked" : "indexed",
                    spliced ? "spliced" : (index.IsBuilt() ? "kept" : "dropped"));
            _exit(same && walked && !spliced && !index.IsBuilt() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "same, walked, dropped");
#endif
}

}  // namespace
