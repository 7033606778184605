// Steps of several commands, planned whole before they run: the text each gives equals what
// its commands give run one by one, and once its rooms are made a step builds no line block
// (the document counts the blocks made while a step runs).
#include "Text/TextStep.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include "tests/AddressSpace.h"
#endif

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/Heap.h"
#include "Core/Locks.h"
#include "Core/MemoryReserve.h"
#include "Text/TextCommands.h"
#include "Text/TextDocument.h"
#include "Text/TextSearch.h"

namespace {

std::string Plain(const String& s) { return std::string(s.CStr(), size_t(s.Length())); }

// Text of a few kinds: ASCII, characters of two and three bytes, blanks, bytes that start or
// continue no character.
std::string RandomText(std::mt19937& rng, i32 n) {
    static const char* const pieces[] = {"a", "b", " ", "\t", "\xc3\xa9", "\xe2\x82\xac", "\xff", "\x80", "\xc3"};
    std::string out;
    for (i32 i = 0; i < n; ++i)
        out += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    return out;
}

// A command by its kind and values, made the same for both documents.
using MakeCommand = std::function<TextCommand*()>;

// Chooses a command of any kind on the text as `shadow` has it now; short: no text it adds
// is long.
MakeCommand ChooseCommand(std::mt19937& rng, TextDocument& shadow, bool last, bool shortTexts = false) {
    const u32 longText = shortTexts ? 4 : 3000;
    const i32 lines = shadow.GetLineCount();
    auto pos = [&]() {
        const i32 line = i32(rng() % u32(lines));
        return TextPos::At(line, i32(rng() % u32(shadow.CharCount(line) + 1)));
    };
    const TextPos at = pos();
    switch (rng() % (last ? 11 : 10)) {
    case 0:
    case 1: {
        const u32 cp = rng() % 3 == 0 ? 0x20ACu : u32('x');
        return [at, cp] { return new InsertCharCommand(at, cp); };
    }
    case 2: {
        const std::string text = RandomText(rng, 1 + i32(rng() % (rng() % 4 == 0 ? longText : 4)));
        return [at, text] { return new InsertTextCommand(at, String(text.c_str())); };
    }
    case 3: {
        const i32 forward = i32(rng() % 2);
        return [at, forward] { return new DeleteCharCommand(at, forward); };
    }
    case 4: {
        TextPos a = at;
        TextPos b = pos();
        if (b.line < a.line || (b.line == a.line && b.ch < a.ch))
            std::swap(a, b);
        const TextPos caret = shadow.GetCaret();
        return [caret, a, b] { return new DeleteRangeCommand(caret, a, b); };
    }
    case 5:
        return [at] { return new SplitLineCommand(at); };
    case 6: {
        std::vector<std::string> parts;
        for (u32 n = 2 + rng() % 3; n > 0; --n)
            parts.push_back(RandomText(rng, i32(rng() % (rng() % 4 == 0 ? longText : 3))));
        return [at, parts] {
            Array<String> lines;
            for (const std::string& p : parts)
                lines.PushBack(String(p.c_str()));
            return new InsertLinesCommand(at, std::move(lines));
        };
    }
    case 7: {
        const i32 first = i32(rng() % u32(lines));
        const i32 count = 1 + i32(rng() % 2);
        const i32 delta = rng() % 2 ? 1 : -1;
        return [first, count, delta] { return new MoveLinesCommand(first, count, delta); };
    }
    case 8: {
        // Lines replaced at once, each by one to three texts.
        std::vector<LineSplit> splits;
        std::vector<std::string> texts;
        for (i32 line = 0; line < lines; ++line) {
            if (rng() % 3 != 0)
                continue;
            const i32 count = 1 + i32(rng() % 3);
            splits.push_back(LineSplit{line, count});
            for (i32 i = 0; i < count; ++i)
                texts.push_back(RandomText(rng, i32(rng() % 6)));
        }
        const TextPos caret = shadow.GetCaret();
        return [splits, texts, caret] {
            Array<LineSplit> s;
            Array<String> t;
            for (const LineSplit& split : splits)
                s.PushBack(split);
            for (const std::string& text : texts)
                t.PushBack(String(text.c_str()));
            return new ReplaceLinesCommand(std::move(s), std::move(t), caret, caret, false);
        };
    }
    case 9: {
        // Orders that put equal lines in any order give the same text.
        static const SortMode modes[] = {SortMode::kAscending, SortMode::kDescending, SortMode::kReverse};
        const SortMode mode = modes[rng() % 3];
        const i32 first = i32(rng() % u32(lines));
        const i32 last = first + i32(rng() % 4);
        const TextPos caret = shadow.GetCaret();
        const u64 seed = rng();
        return [mode, caret, first, last, seed] {
            return new SortLinesCommand(mode, caret, first, last, FastRandom(seed));
        };
    }
    default: {
        // A shuffle, or a sort by folded case, last in its step: its order is the document's.
        const SortMode mode = rng() % 2 ? SortMode::kShuffle : SortMode::kAscendingNoCase;
        const TextPos caret = shadow.GetCaret();
        const u64 seed = rng();
        const i32 last = lines - 1;
        return [mode, caret, last, seed] { return new SortLinesCommand(mode, caret, 0, last, FastRandom(seed)); };
    }
    }
}

TEST(TextStep, AStepOfManyCommandsGivesWhatTheyGiveOneByOneAndBuildsNoBlockOnceItsRoomIsMade) {
    for (u32 seed = 1; seed <= 72; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        TextDocument doc;
        TextDocument shadow;
        std::string start = "  alpha\n" + std::string(4000, 'k') + "\n\tbeta \xc3\xa9\n\ngamma\xff\x80";
        doc.SetText(String(start.c_str()));
        shadow.SetText(String(start.c_str()));
        // Copies that another holder keeps (the clipboard, say): those lines' blocks are shared.
        Array<String> held;
        // The commands of each of the document's steps, which the shadow took one by one.
        std::vector<i32> sizes;
        size_t applied = 0;
        for (i32 step = 0; step < 800; ++step) {
            if (rng() % 4 == 0) {
                held.Clear();
                for (i32 i = 0; i < doc.GetLineCount(); ++i) {
                    if (rng() % 2)
                        held.PushBack(doc.GetLine(i));
                }
            }
            const u32 what = rng() % 8;
            if (what == 0 && applied > 0) {
                ASSERT_TRUE(doc.Undo());
                EXPECT_EQ(doc.GetUnplannedBlocks(), 0) << "undo, step " << step;
                EXPECT_EQ(doc.GetUnplannedAllocations(), 0) << "undo, step " << step;
                for (i32 k = sizes[--applied]; k > 0; --k)
                    ASSERT_TRUE(shadow.Undo());
            } else if (what == 1 && applied < sizes.size()) {
                ASSERT_TRUE(doc.Redo());
                EXPECT_EQ(doc.GetUnplannedBlocks(), 0) << "redo, step " << step;
                EXPECT_EQ(doc.GetUnplannedAllocations(), 0) << "redo, step " << step;
                for (i32 k = sizes[applied++]; k > 0; --k)
                    ASSERT_TRUE(shadow.Redo());
            } else {
                const i32 n = 2 + i32(rng() % 4);
                doc.BeginEdit();
                for (i32 k = 0; k < n; ++k) {
                    MakeCommand make = ChooseCommand(rng, shadow, k == n - 1);
                    shadow.BeginEdit();
                    shadow.Execute(make());
                    ASSERT_TRUE(shadow.EndEdit());
                    doc.Execute(make());
                }
                TextDocument::Refusal why = TextDocument::Refusal::kNone;
                ASSERT_TRUE(doc.EndEdit(&why)) << "step " << step;
                EXPECT_EQ(doc.GetUnplannedBlocks(), 0) << "step " << step;
                EXPECT_EQ(doc.GetUnplannedAllocations(), 0) << "step " << step;
                sizes.resize(applied);
                sizes.push_back(n);
                ++applied;
            }
            ASSERT_EQ(Plain(doc.GetText()), Plain(shadow.GetText())) << "step " << step;
            ASSERT_EQ(doc.GetTextBytes(), doc.GetText().Length());
        }
    }
}

}  // namespace

namespace {

// A line cut short in a step is fitted where it stands once the step has ended, whatever the
// commands after the cut did to the lines around it: here the undo of a paste of a line
// break and a long text at the start of a short line, which cuts the short line's block
// (the pasted text's) and then joins the lines.
TEST(TextStep, ALineCutShortIsFittedWhereTheStepLeavesIt) {
    for (bool lineBreak : {false, true}) {
        SCOPED_TRACE(lineBreak ? "with a line break" : "without");
        TextDocument doc;
        doc.SetText(String("abcd\nnext"));
        const std::string paste = std::string("p") + (lineBreak ? "\n" : "") + std::string(1 << 20, 'l');
        ASSERT_TRUE(doc.Insert(TextPos::At(0, 0), String(paste.c_str())));
        ASSERT_TRUE(doc.Undo());
        EXPECT_EQ(Plain(doc.GetText()), "abcd\nnext");
        EXPECT_LT(doc.GetLine(0).Capacity(), 256);
        EXPECT_LT(doc.GetLine(1).Capacity(), 256);
    }
}

// ---- Spare room once a step has ended ----

namespace {

// Whether every line keeps no more spare room than a step may leave it: a block over 64 KiB
// holds at most an eighth of its line's length spare. Lines typedFirst..typedLast (those an
// open typing group types into) apart.
testing::AssertionResult EveryLineKeepsLittleSpare(const TextDocument& doc, i32 typedFirst = -1, i32 typedLast = -2) {
    for (i32 i = 0; i < doc.GetLineCount(); ++i) {
        const String& line = doc.GetLine(i);
        const i64 spare = i64(line.Capacity()) - line.Length();
        if (line.Capacity() > 65536 && spare > line.Length() / 8 && (i < typedFirst || i > typedLast))
            return testing::AssertionFailure() << "line " << i << " of " << line.Length() << " bytes keeps " << spare
                                               << " spare";
    }
    return testing::AssertionSuccess();
}

std::string RepeatedWord(const char* word, i32 times) {
    std::string out;
    for (i32 i = 0; i < times; ++i)
        out += word;
    return out;
}

// Characters typed one step each, as keys type them.
bool TypeChars(TextDocument& doc, i32 line, i32 ch, const char* chars) {
    for (i32 i = 0; chars[i]; ++i) {
        doc.Execute(new InsertCharCommand(TextPos::At(line, ch + i), u32(u8(chars[i]))));
        if (!doc.RunTypingStep(nullptr, false))
            return false;
    }
    return true;
}

bool ReplaceAllIn(TextDocument& doc, const char* find, const char* replace) {
    TextSearch search(doc);
    FindRequest request;
    request.findText = String(find);
    request.replaceText = String(replace);
    request.matchCase = 1;
    String error;
    if (!search.SetRequest(request, &error))
        return false;
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    doc.BeginEdit();
    const i32 replaced = search.ReplaceAll(TextPos::At(0, 0), &why);
    doc.EndEdit();
    return replaced > 0 && why == TextDocument::Refusal::kNone;
}

}  // namespace

// After every kind of step, on long lines and short ones, no line keeps more spare room than
// an eighth of its length in a block over 64 KiB, but the line a typing group types into,
// which keeps its room of half again for the keys that follow; once the typing moves to
// another line or anything else runs, that line is held to the rule too. No text is lost on
// the way: the history walks back to the first text and forward to the last.
TEST(TextStep, AfterEveryStepNoLineKeepsMoreSpareThanAnEighthButTheOneTypedInto) {
    const std::string first = "short line\n" + RepeatedWord("abc ", 100000) + "\ntail\n" +
                              RepeatedWord("xyz ", 75000) + "\n" + RepeatedWord("mid ", 12500);
    TextDocument doc;
    ASSERT_TRUE(doc.SetText(String(first.c_str())));
    const struct {
        const char* what;
        std::function<bool(TextDocument&)> step;
        i32 typed;  // the line the typing group types into, or -1
    } steps[] = {
        {"type into a long line", [](TextDocument& d) { return TypeChars(d, 1, 5, "xyz"); }, 1},
        {"type into another long line", [](TextDocument& d) { return TypeChars(d, 3, 10, "q"); }, 3},
        {"Enter near the start of a long line", [](TextDocument& d) { return d.SplitLine(TextPos::At(3, 3)); }, -1},
        {"its undo", [](TextDocument& d) { return d.Undo(); }, -1},
        {"its redo", [](TextDocument& d) { return d.Redo(); }, -1},
        {"the undo again", [](TextDocument& d) { return d.Undo(); }, -1},
        {"Enter in the middle of a long line",
         [](TextDocument& d) { return d.SplitLine(TextPos::At(1, 200000)); }, -1},
        {"its undo", [](TextDocument& d) { return d.Undo(); }, -1},
        {"paste of words", [](TextDocument& d) { return d.Insert(TextPos::At(1, 10), String("pasted words")); }, -1},
        // The tail keeps the line's block, two fifths of which it leaves spare.
        {"paste of lines two fifths into a long line",
         [](TextDocument& d) { return d.Insert(TextPos::At(1, 160000), String("one\ntwo\nthree")); }, -1},
        {"its undo", [](TextDocument& d) { return d.Undo(); }, -1},
        {"paste of lines",
         [](TextDocument& d) { return d.Insert(TextPos::At(1, 1000), String("one\ntwo\nthree")); }, -1},
        {"its undo", [](TextDocument& d) { return d.Undo(); }, -1},
        {"its redo", [](TextDocument& d) { return d.Redo(); }, -1},
        {"delete within a long line",
         [](TextDocument& d) { return d.Delete(TextPos::At(1, 100), TextPos::At(1, 150000)); }, -1},
        {"delete across lines",
         [](TextDocument& d) { return d.Delete(TextPos::At(3, 50), TextPos::At(5, 70000)); }, -1},
        {"its undo", [](TextDocument& d) { return d.Undo(); }, -1},
        {"the deletion's undo", [](TextDocument& d) { return d.Undo(); }, -1},
        {"replace all, longer", [](TextDocument& d) { return ReplaceAllIn(d, "abc", "abcd"); }, -1},
        {"replace all, far shorter", [](TextDocument& d) { return ReplaceAllIn(d, "xyz ", "-"); }, -1},
        {"its undo", [](TextDocument& d) { return d.Undo(); }, -1},
        {"type into a long line again", [](TextDocument& d) { return TypeChars(d, 1, 7, "t"); }, 1},
        {"its undo", [](TextDocument& d) { return d.Undo(); }, -1},
        {"its redo", [](TextDocument& d) { return d.Redo(); }, -1},
        {"type at the end of a long line",
         [](TextDocument& d) { return TypeChars(d, 3, d.GetLine(3).Length(), "end"); }, 3},
        {"paste into the line typed into", [](TextDocument& d) { return d.Insert(TextPos::At(3, 5), String("w")); },
         -1},
        {"type over most of a long line",
         [](TextDocument& d) {
             d.Execute(new DeleteRangeCommand(TextPos(), TextPos::At(1, 10), TextPos::At(1, 390000)));
             d.Execute(new InsertCharCommand(TextPos::At(1, 10), 'o'));
             return d.RunTypingStep(nullptr, true);
         },
         1},
        {"type into a long line once more", [](TextDocument& d) { return TypeChars(d, 3, 1, "m"); }, 3},
        {"paste into the line typed into last", [](TextDocument& d) { return d.Insert(TextPos::At(3, 2), String("w")); },
         -1},
        {"Enter on a short line", [](TextDocument& d) { return d.SplitLine(TextPos::At(0, 5)); }, -1},
    };
    for (const auto& row : steps) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.step(doc));
        EXPECT_TRUE(EveryLineKeepsLittleSpare(doc, row.typed, row.typed));
        // A line grown where it stands, or cut, is still built in the step's rooms alone.
        EXPECT_EQ(doc.GetUnplannedBlocks(), 0);
        if (row.typed >= 0) {
            // The room of half again that keeps typing O(1) a key, where typing grew the line;
            // a line it cut keeps no more than four times its text.
            const String& line = doc.GetLine(row.typed);
            if (line.Length() > 100000)
                EXPECT_GE(line.Capacity() - line.Length(), line.Length() / 4);
            else
                EXPECT_LE(line.Capacity(), 4 * line.Length());
        }
    }
    const std::string last = Plain(doc.GetText());
    while (doc.Undo())
        ASSERT_TRUE(EveryLineKeepsLittleSpare(doc));
    EXPECT_TRUE(Plain(doc.GetText()) == first);
    while (doc.Redo())
        ASSERT_TRUE(EveryLineKeepsLittleSpare(doc));
    EXPECT_TRUE(Plain(doc.GetText()) == last);
}

// A paste of lines near the start of a long line leaves the line's block to the pasted tail,
// which a later command of the same step then changes in that block: where the block holds the
// change, in place; past it, grown where it stands. Neither copies the line.
TEST(TextStep, ALaterCommandOfTheStepChangesThePastedTailInItsBlock) {
#if TESSARO_SYSTEM_ALLOCATOR
    GTEST_SKIP() << "the heap's counts are the engine's own allocator's";
#else
    const std::string line = RepeatedWord("abc ", 1 << 20);  // 4 MiB
    const struct {
        const char* what;
        const char* added;  // at the end of the pasted tail
    } cases[] = {
        {"within the room the head left", "1234"},
        {"past it", "a few more words than the head left room for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextDocument doc;
        ASSERT_TRUE(doc.SetText(String(line.c_str())));
        Array<String> pasted;
        pasted.PushBack(String("x"));
        pasted.PushBack(String("y"));
        doc.ByteOfChar(0, 10);  // the line's column index, built once
        const HeapStats held = Heap::Global().GetStats(false);
        const u64 before = held.allocBlocks * 16 + held.allocSize;
        Heap::Global().ResetStats();
        doc.BeginEdit();
        doc.Execute(new InsertLinesCommand(TextPos::At(0, 10), pasted));
        doc.Execute(new InsertTextCommand(TextPos::At(1, i32(line.size()) - 9), String(c.added)));
        ASSERT_TRUE(doc.EndEdit());
        EXPECT_LE(Heap::Global().GetStats(false).peakAllocSize - before, u64(16 << 10));
        EXPECT_EQ(doc.GetUnplannedBlocks(), 0);
        ASSERT_EQ(doc.GetLineCount(), 2);
        EXPECT_TRUE(Plain(doc.GetLine(0)) == line.substr(0, 10) + "x");
        EXPECT_TRUE(Plain(doc.GetLine(1)) == "y" + line.substr(10) + c.added);
    }
#endif
}

// Lines short enough to have no column index: once a step's room is made, running it
// allocates nothing at all, the lists its commands fill (a deletion's pieces, a sort's saved
// lines, a replace's old lines) included, however many lines the commands before them add.
TEST(TextStep, AStepOfShortLinesAllocatesNothingOnceItsRoomIsMade) {
#if TESSARO_SYSTEM_ALLOCATOR
    GTEST_SKIP() << "the heap's counts are the engine's own allocator's";
#else
    std::mt19937 rng(5);
    TextDocument doc;
    TextDocument shadow;
    doc.SetText(String("a\nbb\n ccc\n\tdd"));
    shadow.SetText(doc.GetText());
    u64 first = 0, last = 0;
    bool seen = false;
    doc.onChange = [&](const TextChange&) {
        last = Heap::Global().GetStats(false).allocCalls;
        if (!seen)
            first = last;
        seen = true;
    };
    std::vector<i32> sizes;
    size_t applied = 0;
    for (i32 step = 0; step < 600; ++step) {
        // Now and then the step is undone and redone (off the count, the undo; on it, the redo).
        if (applied > 0 && rng() % 4 == 0) {
            seen = false;
            ASSERT_TRUE(doc.Undo());
            EXPECT_EQ(last - first, 0u) << "undo, step " << step;
            seen = false;
            ASSERT_TRUE(doc.Redo());
            EXPECT_EQ(last - first, 0u) << "redo, step " << step;
        }
        const i32 n = 2 + i32(rng() % 4);
        doc.BeginEdit();
        for (i32 k = 0; k < n; ++k) {
            MakeCommand make = ChooseCommand(rng, shadow, k == n - 1, true);
            shadow.BeginEdit();
            shadow.Execute(make());
            ASSERT_TRUE(shadow.EndEdit());
            doc.Execute(make());
        }
        seen = false;
        ASSERT_TRUE(doc.EndEdit()) << "step " << step;
        EXPECT_EQ(last - first, 0u) << "step " << step;
        sizes.resize(applied);
        sizes.push_back(n);
        ++applied;
        // Short lines only: long ones are cut back.
        for (i32 i = 0; i < doc.GetLineCount(); ++i) {
            if (doc.GetLine(i).Length() > 200) {
                doc.Delete(TextPos::At(i, 0), TextPos::At(i, doc.CharCount(i) / 2));
                shadow.Delete(TextPos::At(i, 0), TextPos::At(i, shadow.CharCount(i) / 2));
            }
        }
        if (doc.GetLineCount() > 60) {
            doc.SetText(doc.GetLine(0));
            shadow.SetText(shadow.GetLine(0));
            applied = 0;
            sizes.clear();
        }
        ASSERT_EQ(Plain(doc.GetText()), Plain(shadow.GetText())) << "step " << step;
    }
#endif
}

}  // namespace

// The history records every step in room made with the step's own: typing that opens a group,
// joins it or replaces a selection, and edits committed after an undo discarded the redo
// steps, allocate nothing while they run and are recorded.
TEST(TextStep, TheHistoryRecordsEveryStepInRoomMadeAhead) {
    TextDocument doc;
    doc.SetText(String("abc"));
    auto type = [&doc](i32 ch, bool replaces) {
        if (replaces)
            doc.Execute(new DeleteCharCommand(TextPos::At(0, ch), 1));
        doc.Execute(new InsertCharCommand(TextPos::At(0, ch), 't'));
        ASSERT_TRUE(doc.RunTypingStep(nullptr, replaces));
        EXPECT_EQ(doc.GetUnplannedAllocations(), 0) << "typed at " << ch << (replaces ? ", replacing" : "");
    };
    auto edit = [&doc](i32 ch) {
        doc.BeginEdit();
        doc.Execute(new InsertCharCommand(TextPos::At(0, ch), 'e'));
        ASSERT_TRUE(doc.EndEdit());
        EXPECT_EQ(doc.GetUnplannedAllocations(), 0) << "edit at " << ch;
    };
    for (i32 round = 0; round < 12; ++round) {
        type(0, false);
        type(1, false);
        type(0, true);
        edit(1);
        edit(0);
        // The redo steps go with the next edit: the stack empties to one group and fills again.
        ASSERT_TRUE(doc.Undo());
        ASSERT_TRUE(doc.Undo());
        if (round % 3 == 0) {
            while (doc.Undo()) {
            }
        }
        edit(0);
    }
}

// The most bytes a step's plan finds are the bytes its result holds: a step that fits the byte
// cap exactly runs, first or redone, and one byte less refuses it with the text as it was.
TEST(TextStep, AStepThatFitsTheByteCapExactlyRunsAndOneByteLessRefusesIt) {
    using Refusal = TextDocument::Refusal;
    using Make = std::function<TextCommand*()>;
    const struct {
        const char* what;
        const char* text;
        Make make;
        const char* result;
    } rows[] = {
        // The split copies only the blanks before the caret into the new line.
        {"Enter among leading blanks", "  ab", [] { return new SplitLineCommand(TextPos::At(0, 1)); },
         " \n  ab"},
        // The longer tail keeps the line's block, and the undo joins the head back into it.
        {"Enter near the start", "abcdefghij", [] { return new SplitLineCommand(TextPos::At(0, 3)); },
         "abc\ndefghij"},
        // The line between the first and the last is put in whole.
        {"three lines pasted", "ab",
         [] {
             Array<String> lines;
             lines.PushBack(String("x"));
             lines.PushBack(String("middle"));
             lines.PushBack(String("y"));
             return new InsertLinesCommand(TextPos::At(0, 1), std::move(lines));
         },
         "ax\nmiddle\nyb"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const i64 bytes = i64(strlen(row.result));
        for (i64 cap : {bytes - 1, bytes}) {
            TextDocument doc;
            ASSERT_TRUE(doc.SetText(String(row.text)));
            doc.SetMaxTextBytes(cap);
            doc.BeginEdit();
            doc.Execute(row.make());
            Refusal why = Refusal::kNone;
            const bool ran = doc.EndEdit(&why);
            EXPECT_EQ(ran, cap == bytes) << "cap " << cap;
            EXPECT_EQ(Plain(doc.GetText()), ran ? row.result : row.text);
            if (!ran) {
                EXPECT_EQ(why, Refusal::kBytes);
                continue;
            }
            ASSERT_TRUE(doc.Undo());
            doc.SetMaxTextBytes(bytes - 1);
            why = Refusal::kNone;
            EXPECT_FALSE(doc.Redo(&why));
            EXPECT_EQ(why, Refusal::kBytes);
            EXPECT_EQ(Plain(doc.GetText()), row.text);
            doc.SetMaxTextBytes(bytes);
            EXPECT_TRUE(doc.Redo());
            EXPECT_EQ(Plain(doc.GetText()), row.result);
        }
    }
}

namespace {

// Lines replaced at once (a replace all), each split of the text's lines taking the next of
// the texts.
TextCommand* ReplacedLines(std::vector<LineSplit> splits, std::vector<const char*> texts) {
    Array<LineSplit> s;
    Array<String> t;
    for (const LineSplit& split : splits)
        s.PushBack(split);
    for (const char* text : texts)
        t.PushBack(String(text));
    return new ReplaceLinesCommand(std::move(s), std::move(t), TextPos(), TextPos(), false);
}

// A replace of many lines counts the lines and bytes it leaves exactly, alone in its step (where
// only the lines it changes are looked at) or beside another command, on its first run, its
// undo and its redo: each leaves the text it should, and a cap at that count lets it run, one
// less refuses it with the text kept.
TEST(TextStep, LinesReplacedAtOnceCountWhatTheyLeaveExactlyAloneOrBesideAnotherCommand) {
    using Refusal = TextDocument::Refusal;
    using Make = std::function<void(TextDocument&)>;
    // Lines of 2, 4, 1, 3 and 5 bytes.
    const char* const text = "ab\ncdef\ng\nhij\nklmno";
    const struct {
        const char* what;
        Make execute;
        const char* result;
    } rows[] = {
        {"each line longer",
         [](TextDocument& d) { d.Execute(ReplacedLines({{0, 1}, {2, 1}, {4, 1}}, {"AAA", "GG", "KKKKKKK"})); },
         "AAA\ncdef\nGG\nhij\nKKKKKKK"},
        {"each line shorter",
         [](TextDocument& d) { d.Execute(ReplacedLines({{1, 1}, {3, 1}, {4, 1}}, {"C", "", "K"})); },
         "ab\nC\ng\n\nK"},
        {"lines split, longer",
         [](TextDocument& d) { d.Execute(ReplacedLines({{0, 3}, {3, 2}}, {"a", "b", "c", "hhhh", "jjjj"})); },
         "a\nb\nc\ncdef\ng\nhhhh\njjjj\nklmno"},
        // Undone, the second split's lines are found past the lines the first one added.
        {"lines split, shorter",
         [](TextDocument& d) { d.Execute(ReplacedLines({{1, 2}, {4, 3}}, {"c", "", "k", "l", ""})); },
         "ab\nc\n\ng\nhij\nk\nl\n"},
        // The replaced line is the one typed on, not the document's.
        {"a character typed, then lines split",
         [](TextDocument& d) {
             d.Execute(new InsertCharCommand(TextPos::At(1, 0), 'x'));
             d.Execute(ReplacedLines({{1, 2}, {3, 1}}, {"c", "d", "hhhhhh"}));
         },
         "ab\nc\nd\ng\nhhhhhh\nklmno"},
        // The second replace's line is the first one's text.
        {"two replaces",
         [](TextDocument& d) {
             d.Execute(ReplacedLines({{1, 1}}, {"c"}));
             d.Execute(ReplacedLines({{1, 1}, {2, 1}}, {"cccccc", "G"}));
         },
         "ab\ncccccc\nG\nhij\nklmno"},
        // The split after the replace carries the blanks the replaced line starts with.
        {"a line replaced, then split after its blanks",
         [](TextDocument& d) {
             d.Execute(ReplacedLines({{1, 1}}, {"  cdefg"}));
             d.Execute(new SplitLineCommand(TextPos::At(1, 3)));
         },
         "ab\n  c\n  defg\ng\nhij\nklmno"},
    };
    enum Phase { kFirst, kUndo, kRedo };
    for (const auto& row : rows) {
        for (Phase phase : {kFirst, kUndo, kRedo}) {
            SCOPED_TRACE(std::string(row.what) +
                         (phase == kFirst ? ", first run" : (phase == kUndo ? ", undo" : ", redo")));
            TextDocument doc;
            ASSERT_TRUE(doc.SetText(String(text)));
            auto run = [&doc, &row, phase](Refusal* why) {
                if (phase == kUndo)
                    return doc.Undo(why);
                if (phase == kRedo)
                    return doc.Redo(why);
                doc.BeginEdit();
                row.execute(doc);
                return doc.EndEdit(why);
            };
            if (phase != kFirst) {
                doc.BeginEdit();
                row.execute(doc);
                ASSERT_TRUE(doc.EndEdit());
                if (phase == kRedo) {
                    ASSERT_TRUE(doc.Undo());
                }
            }
            const std::string before = Plain(doc.GetText());
            const std::string after = phase == kUndo ? text : row.result;
            const i64 linesBefore = doc.GetLineCount();
            ASSERT_TRUE(run(nullptr));
            ASSERT_EQ(Plain(doc.GetText()), after);
            EXPECT_EQ(doc.GetUnplannedAllocations(), 0);
            const i64 lines = doc.GetLineCount();
            ASSERT_TRUE(phase == kUndo ? doc.Redo() : doc.Undo());
            ASSERT_EQ(Plain(doc.GetText()), before);
            // A cap refuses only what grows: each count that grows is held to one less, then to
            // itself.
            const i64 bytes = i64(after.size());
            for (i32 k = 0; k < 2; ++k) {
                if ((k == 0 && bytes <= i64(before.size())) || (k == 1 && lines <= linesBefore))
                    continue;
                SCOPED_TRACE(k == 0 ? "byte cap" : "line cap");
                for (i64 less : {1, 0}) {
                    if (k == 0)
                        doc.SetMaxTextBytes(bytes - less);
                    else
                        doc.SetMaxLines(lines - less);
                    Refusal why = Refusal::kNone;
                    const bool ran = run(&why);
                    EXPECT_EQ(ran, less == 0);
                    if (!ran) {
                        EXPECT_EQ(why, k == 0 ? Refusal::kBytes : Refusal::kLines);
                        EXPECT_EQ(Plain(doc.GetText()), before);
                        continue;
                    }
                    EXPECT_EQ(Plain(doc.GetText()), after);
                    doc.SetMaxTextBytes(INT64_MAX);
                    doc.SetMaxLines(INT64_MAX);
                    ASSERT_TRUE(phase == kUndo ? doc.Redo() : doc.Undo());
                }
                doc.SetMaxTextBytes(INT64_MAX);
                doc.SetMaxLines(INT64_MAX);
            }
        }
    }
}

// Lines replaced by splits that do not fit the text refuse their step, the text as it was.
TEST(TextStep, LinesReplacedBySplitsThatDoNotFitTheTextAreRefused) {
    const struct {
        const char* what;
        std::vector<LineSplit> splits;
        std::vector<const char*> texts;
    } rows[] = {
        {"a line past the last", {{3, 1}}, {"x"}},
        {"a line before the first", {{-1, 1}}, {"x"}},
        {"the same line twice", {{1, 1}, {1, 1}}, {"x", "y"}},
        {"lines out of order", {{2, 1}, {0, 1}}, {"x", "y"}},
        {"a split of no lines", {{0, 0}, {1, 1}}, {"x"}},
        {"fewer texts than lines", {{0, 1}, {2, 2}}, {"x", "y"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TextDocument doc;
        ASSERT_TRUE(doc.SetText(String("ab\ncd\nef")));
        doc.BeginEdit();
        doc.Execute(ReplacedLines(row.splits, row.texts));
        TextDocument::Refusal why = TextDocument::Refusal::kNone;
        EXPECT_FALSE(doc.EndEdit(&why));
        EXPECT_EQ(why, TextDocument::Refusal::kMismatch);
        EXPECT_EQ(Plain(doc.GetText()), "ab\ncd\nef");
        EXPECT_FALSE(doc.IsModified());
    }
}

// The undo and the redo of a replace on every line of a long text take no memory per line
// beyond the list the command keeps the lines it takes out in: the plan models none of them.
TEST(TextStep, TheUndoAndRedoOfAReplaceOnEveryLineTakeNoMemoryPerLineBeyondTheListTheyKeep) {
#if TESSARO_SYSTEM_ALLOCATOR
    GTEST_SKIP() << "the heap's counts are the engine's own allocator's";
#else
    constexpr i32 kLines = 100000;
    std::string text;
    for (i32 i = 0; i < kLines; ++i)
        text += "v = n + " + std::to_string(i) + ";\n";
    TextDocument doc;
    ASSERT_TRUE(doc.SetText(String(text.c_str())));
    TextSearch search(doc);
    FindRequest request;
    request.findText = String("n");
    request.replaceText = String("m");
    request.matchCase = 1;
    String error;
    ASSERT_TRUE(search.SetRequest(request, &error));
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    doc.BeginEdit();
    ASSERT_EQ(search.ReplaceAll(TextPos::At(0, 0), &why), kLines);
    ASSERT_TRUE(doc.EndEdit());
    const u64 list = u64(kLines) * sizeof(String);
    for (bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo" : "redo");
        doc.FinishRelease();
        Heap::Global().ResetStats();
        const HeapStats start = Heap::Global().GetStats(false);
        ASSERT_TRUE(undo ? doc.Undo() : doc.Redo());
        const HeapStats end = Heap::Global().GetStats(false);
        EXPECT_LE(end.peakAllocSize - start.peakAllocSize, list + (64 << 10));
    }
#endif
}

}  // namespace

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// Ends the child with 40 when a step whose second room cannot be had is refused with nothing
// changed and gives back the first room it made, so that a block of that size can be had.
[[noreturn]] void RefuseTheSecondRoom() {
    const i32 bytes = 8 << 20;
    Array<String> lines;
    for (i32 i = 0; i < 4; ++i) {
        lines.PushBack(String());
        if (i % 2) {
            char* out = lines[i].AssignForWriting(bytes);
            memset(out, 'a' + i, size_t(bytes));
        } else {
            lines[i] = String("short");
        }
    }
    TextDocument doc;
    doc.SetLines(lines);
    // Copies of the long lines held: a character typed at the end of each needs a block of the
    // line's size (an own block might grow where it stands).
    const String copies[] = {doc.GetLine(1), doc.GetLine(3)};
    lines = Array<String>();
    // A character typed at the end of each long line: each needs a block of the line's size.
    doc.BeginEdit();
    doc.Execute(new InsertCharCommand(TextPos::At(1, bytes), 'x'));
    doc.Execute(new InsertCharCommand(TextPos::At(3, bytes), 'x'));
    if (!AddressSpace::LeaveOnly(u64(10) << 20))
        _exit(42);
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    const bool refused = !doc.EndEdit(&why) && why == TextDocument::Refusal::kMemory;
    const bool kept = doc.GetLine(1).Length() == bytes && doc.GetLine(3).Length() == bytes && !doc.IsModified();
    void* again = MemAlloc(u64(bytes) + 4096, 16);
    fprintf(stderr, "%s, %s, %s\n", refused ? "refused" : "taken", kept ? "kept" : "changed",
            again ? "given back" : "held");
    _exit(refused && kept && again ? 40 : 41);
}

// Ends the child with 40 when a redo whose second list cannot be had is refused with nothing
// changed and gives back the first list it grew: a block of that size can be had again.
[[noreturn]] void RefuseTheSecondList() {
    const i32 lines = 400000;
    TextDocument doc;
    doc.SetText(String(std::string(size_t(lines) * 2 - 1, '\n').c_str()));
    // Two deletions of many lines, whose redo keeps each one's lines in a list of its own:
    // the second list is the longer.
    doc.BeginEdit();
    doc.Execute(new DeleteRangeCommand(TextPos(), TextPos::At(0, 0), TextPos::At(lines / 2, 0)));
    doc.Execute(new DeleteRangeCommand(TextPos(), TextPos::At(0, 0), TextPos::At(lines, 0)));
    if (!doc.EndEdit() || !doc.Undo())
        _exit(43);
    const u64 list = u64(lines / 2) * sizeof(String);
    if (!AddressSpace::LeaveOnly(list + (list >> 1), 0))
        _exit(42);
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    const bool refused = !doc.Redo(&why) && why == TextDocument::Refusal::kMemory;
    const bool kept = doc.GetLineCount() == lines * 2 && doc.GetUndoStack()->CanRedo();
    void* again = MemAlloc(list + 4096, 16);
    fprintf(stderr, "%s, %s, %s\n", refused ? "refused" : "taken", kept ? "kept" : "changed",
            again ? "given back" : "held");
    _exit(refused && kept && again ? 40 : 41);
}

// Ends the child with 40 when a command that cannot join the queue refuses its step whole:
// the commands queued before it are dropped with it, the text as it was, and the next step
// runs.
[[noreturn]] void RefuseACommandTheQueueCannotTake() {
    // 12,138 is a capacity the queue grows through: the next command needs a larger list.
    const i32 queued = 12138;
    TextDocument doc;
    doc.SetText(String("kept"));
    doc.BeginEdit();
    for (i32 i = 0; i < queued; ++i)
        doc.Execute(new InsertCharCommand(TextPos::At(0, 0), 'x'));
    TextCommand* last = new InsertCharCommand(TextPos::At(0, 0), 'y');
    if (!AddressSpace::LeaveOnly(0, 0))
        _exit(42);
    doc.Execute(last);
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    const bool refused = !doc.EndEdit(&why) && why == TextDocument::Refusal::kMemory;
    const bool kept = Plain(doc.GetText()) == "kept" && !doc.IsModified();
    const bool again = doc.Insert(TextPos::At(0, 4), String("!")) && Plain(doc.GetText()) == "kept!";
    fprintf(stderr, "%s, %s, %s\n", refused ? "refused" : "taken", kept ? "kept" : "changed", again ? "next runs" : "stuck");
    _exit(refused && kept && again ? 40 : 41);
}

// After LeaveOnly(0, 0), the small pieces the heap still has: then not one byte can be had.
void TakeTheSmallPieces() {
    for (u64 size : {u64(1024), u64(256), u64(64), u64(16)}) {
        for (i32 i = 0; i < 1 << 20 && MemAlloc(size, 16); ++i) {
        }
    }
}

// Ends the child with 40 when, with not one byte to be had, the history still takes what its
// steps made room for: the typing group closes into the stack (whose slot the typing made
// ahead), and a typing step that needs a new group is refused with the text as it was.
[[noreturn]] void RecordStepsWithNothingFree() {
    TextDocument doc;
    doc.SetText(String("abc"));
    // Three groups fill the stack's slots; then typing, and typing that replaces a character,
    // which commits the first typing group and opens another: the stack then holds four, and
    // the second typing group's slot was made by the step that opened it.
    for (i32 i = 0; i < 3; ++i) {
        if (!doc.Insert(TextPos::At(0, 0), String("g")))
            _exit(43);
    }
    for (i32 i = 0; i < 5; ++i) {
        doc.Execute(new InsertCharCommand(TextPos::At(0, i), 't'));
        if (!doc.RunTypingStep(nullptr, false))
            _exit(43);
    }
    doc.Execute(new DeleteCharCommand(TextPos::At(0, 5), 1));
    doc.Execute(new InsertCharCommand(TextPos::At(0, 5), 'r'));
    if (!doc.RunTypingStep(nullptr, true) || doc.GetUndoStack()->GetCount() != 4)
        _exit(43);
    TextCommand* typed = new DeleteCharCommand(TextPos::At(0, 1), 1);
    const std::string before = Plain(doc.GetLine(0));
    if (!AddressSpace::LeaveOnly(0, 0))
        _exit(42);
    TakeTheSmallPieces();
    doc.CloseTypingGroup();
    const bool closed = !doc.IsTypingGroupOpen() && doc.GetUndoStack()->GetCount() == 5;
    doc.Execute(typed);
    TextDocument::Refusal why = TextDocument::Refusal::kNone;
    const bool refused = !doc.RunTypingStep(&why, false) && why == TextDocument::Refusal::kMemory;
    const String& line = doc.GetLine(0);
    const bool kept = doc.GetLineCount() == 1 && size_t(line.Length()) == before.size() &&
                      memcmp(line.CStr(), before.data(), before.size()) == 0 && !doc.IsTypingGroupOpen() &&
                      doc.GetUndoStack()->GetCount() == 5;
    fprintf(stderr, "%s, %s, %s\n", closed ? "closed" : "open", refused ? "refused" : "taken", kept ? "kept" : "changed");
    _exit(closed && refused && kept ? 40 : 41);
}

}  // namespace
#endif

TEST(TextStepDeathTest, ARefusedStepGivesBackTheRoomsItMade) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds reserve far more than it allows";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(RefuseTheSecondRoom(), testing::ExitedWithCode(40), "refused, kept, given back");
    EXPECT_EXIT(RefuseTheSecondList(), testing::ExitedWithCode(40), "refused, kept, given back");
    EXPECT_EXIT(RefuseACommandTheQueueCannotTake(), testing::ExitedWithCode(40), "refused, kept, next runs");
    EXPECT_EXIT(RecordStepsWithNothingFree(), testing::ExitedWithCode(40), "closed, refused, kept");
#endif
}

namespace {

// Starts, while its step is being planned, a thread that copies the text by sharing its
// lines under the text lock (as a copy written on a thread of its own does), and gives it
// time to try; changes nothing itself.
class ShareWhilePlanned : public TextCommand {
public:
    ShareWhilePlanned(TextDocument& doc, TextDocument& copy, std::thread& thread)
        : m_doc(doc), m_copy(copy), m_thread(thread) {}
    void Apply(TextDocument&) override {}
    void Revert(TextDocument&) override {}
    void Plan(TextStep&, bool) override {
        TextDocument& doc = m_doc;
        TextDocument& copy = m_copy;
        m_thread = std::thread([&doc, &copy] {
            MutexLock lock(doc.GetTextMutex());
            copy.ShareText(doc);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

private:
    TextDocument& m_doc;
    TextDocument& m_copy;
    std::thread& m_thread;
};

// The step holds the text lock from its plan to the end of its run: a reader that shares the
// lines on another thread waits, so a line the plan found its own is its own when it runs.
TEST(TextStep, NoReaderSharesTheLinesBetweenThePlanAndTheRun) {
    TextDocument doc;
    doc.SetText(String("a line with room"));
    ASSERT_TRUE(doc.Insert(TextPos::At(0, 0), String("x")));  // the line's block has room now
    TextDocument copy;
    std::thread thread;
    doc.BeginEdit();
    doc.Execute(new ShareWhilePlanned(doc, copy, thread));
    doc.Execute(new InsertCharCommand(TextPos::At(0, 1), 'y'));
    ASSERT_TRUE(doc.EndEdit());
    thread.join();
    EXPECT_EQ(doc.GetUnplannedBlocks(), 0);
    EXPECT_EQ(Plain(doc.GetText()), "xya line with room");
    EXPECT_EQ(Plain(copy.GetText()), "xya line with room");
}

}  // namespace

// ---- Steps on a large text with memory short ----
//
// Each case runs in a child of its own: the text of 1,048,576 short lines is made once and
// inherited, the case's setup runs with memory to spare, then memory is cut to a level and
// the step runs. Whatever the level, the step is done whole or refused whole and the process
// lives on; a fault that makes room too late ends the child on a fatal growth.
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

constexpr int kStepDone = 30;
constexpr int kStepRefused = 31;
constexpr int kStepWrong = 32;
constexpr int kSetupFailed = 33;
constexpr int kNoCap = 34;

// Over the lines and their count, allocating nothing: readable under any cap.
u64 TextHash(const TextDocument& doc) {
    u64 h = 1469598103934665603ull;
    auto mix = [&h](u8 c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    for (i32 i = 0; i < doc.GetLineCount(); ++i) {
        const String& line = doc.GetLine(i);
        for (i32 k = 0; k < line.Length(); ++k)
            mix(u8(line.CStr()[k]));
        mix('\n');
    }
    return h ^ u64(doc.GetLineCount());
}

enum class ShortOp { kDeleteAll, kSort, kSplitEveryLine, kReplaceOnEveryLine, kTypeOnLongGroup };
enum class ShortPhase { kFirst, kUndo, kRedo };

struct ShortLevel {
    const char* what;
    i64 freeMiB;  // LeaveOnly's blocks; -1: capped 48 MiB above what is mapped, nothing taken
    bool reserve;  // the memory reserve held
};

bool RunShortOp(TextDocument& doc, ShortOp op) {
    switch (op) {
    case ShortOp::kDeleteAll: {
        const i32 last = doc.GetLineCount() - 1;
        return doc.Delete(TextPos::At(0, 0), TextPos::At(last, doc.GetLine(last).CharCount()));
    }
    case ShortOp::kSort:
        return doc.SortLines(0, doc.GetLineCount() - 1, u32(SortMode::kReverse), 7);
    case ShortOp::kSplitEveryLine:
    case ShortOp::kReplaceOnEveryLine: {
        TextSearch search(doc);
        FindRequest request;
        request.findText = String(" ");
        request.replaceText = String(op == ShortOp::kSplitEveryLine ? "\n" : ": ");
        request.matchCase = 1;
        String error;
        if (!search.SetRequest(request, &error))
            return false;
        TextDocument::Refusal why = TextDocument::Refusal::kNone;
        doc.BeginEdit();
        search.ReplaceAll(TextPos::At(0, 0), &why);
        doc.EndEdit();
        return why == TextDocument::Refusal::kNone;
    }
    case ShortOp::kTypeOnLongGroup: {
        const String& line = doc.GetLine(0);
        doc.Execute(new InsertCharCommand(TextPos::At(0, line.CharCount()), 'a'));
        return doc.RunTypingStep(nullptr, false);
    }
    }
    return false;
}

// The child: the cut, the step, and the text checked against what a done (done) or a refused
// (the text as it is) step leaves.
[[noreturn]] void RunShortCase(TextDocument& doc, ShortOp op, ShortPhase phase, const ShortLevel& level, bool reserve,
                               u64 done) {
    const u64 start = TextHash(doc);
    if (reserve && !MemoryReserve::Take())
        _exit(kNoCap);
    const u32 spent = MemoryReserve::TimesSpent();
    bool capped = true;
    if (level.freeMiB >= 0)
        capped = AddressSpace::LeaveOnly(0, i32(level.freeMiB));
    else if (level.freeMiB == -1)
        capped = AddressSpace::CapAbove(u64(48) << 20);
    if (!capped)
        _exit(kNoCap);
    bool ran = false;
    if (phase == ShortPhase::kFirst)
        ran = RunShortOp(doc, op);
    else if (phase == ShortPhase::kUndo)
        ran = doc.Undo();
    else
        ran = doc.Redo();
    const u64 now = TextHash(doc);
    // The reserve is for what cannot be refused: a step never spends it.
    if (MemoryReserve::TimesSpent() != spent)
        _exit(kStepWrong);
    if (ran)
        _exit(now == done && doc.GetUnplannedAllocations() == 0 ? kStepDone : kStepWrong);
    _exit(now == start ? kStepRefused : kStepWrong);
}

}  // namespace
#endif

TEST(TextStepDeathTest, StepsOnAMillionLinesAreDoneOrRefusedWholeAtEveryMemoryLevel) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds reserve far more than it allows";
#else
    constexpr i32 kLines = 1 << 20;
    std::string text;
    text.reserve(size_t(kLines) * 10);
    for (i32 i = 0; i < kLines; ++i) {
        text += "l ";
        text += std::to_string((i64(i) * 7919) % kLines);
        text += '\n';
    }
    text.pop_back();
    TextDocument big;
    ASSERT_TRUE(big.SetText(String(text.c_str())));
    text = std::string();
    // A typing group still open, whose list of commands is full: 138,255 is a capacity it
    // grows through, so the next character's record needs a larger list.
    constexpr i32 kTyped = 138255;
    TextDocument typed;
    for (i32 i = 0; i < kTyped; ++i) {
        typed.Execute(new InsertCharCommand(TextPos::At(0, i), 'a'));
        ASSERT_TRUE(typed.RunTypingStep(nullptr, false));
    }
    ASSERT_TRUE(typed.IsTypingGroupOpen());

    // Every step here is done with 48 MiB of address space, and refused with nothing free but
    // the undos of the deletion and the sort, which need no memory the text does not hold.
    const ShortLevel levels[] = {
        {"nothing free", 0, false},
        {"16 MiB free", 16, true},
        {"48 MiB of address space", -1, false},
    };
    // Each level in a child of its own, from the document as it stands; done: the text a done
    // step leaves.
    auto each = [&levels](const char* what, const char* phaseName, TextDocument& doc, ShortOp op, ShortPhase phase,
                          u64 done) {
        for (const ShortLevel& level : levels) {
            SCOPED_TRACE(std::string(what) + ", " + phaseName + ", " + level.what +
                         (level.reserve ? ", reserve held" : ", no reserve"));
            fflush(nullptr);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                RunShortCase(doc, op, phase, level, level.reserve, done);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            const int code = WEXITSTATUS(status);
            EXPECT_TRUE(code == kStepDone || code == kStepRefused) << "exit " << code;
        }
    };

    const struct {
        const char* what;
        ShortOp op;
    } ops[] = {
        {"delete every line", ShortOp::kDeleteAll},
        {"sort", ShortOp::kSort},
        {"replace all splitting every line", ShortOp::kSplitEveryLine},
        {"replace all on every line, each line for one", ShortOp::kReplaceOnEveryLine},
    };
    for (const auto& row : ops) {
        SCOPED_TRACE(row.what);
        const u64 before = TextHash(big);
        // What the step leaves, found with memory to spare.
        ASSERT_TRUE(RunShortOp(big, row.op));
        const u64 after = TextHash(big);
        ASSERT_NE(after, before);
        ASSERT_TRUE(big.Undo());
        ASSERT_EQ(TextHash(big), before);
        big.ClearUndo();
        big.FinishRelease();
        each(row.what, "first run", big, row.op, ShortPhase::kFirst, after);
        ASSERT_TRUE(RunShortOp(big, row.op));
        big.FinishRelease();
        each(row.what, "undo", big, row.op, ShortPhase::kUndo, before);
        ASSERT_TRUE(big.Undo());
        each(row.what, "redo", big, row.op, ShortPhase::kRedo, after);
        big.ClearUndo();
    }

    // The typing group: one more character typed into it, then the group undone and redone.
    TextDocument one;
    ASSERT_TRUE(one.SetText(String(std::string(kTyped + 1, 'a').c_str())));
    const u64 typedMore = TextHash(one);
    const u64 typedAll = TextHash(typed);
    const u64 untyped = TextHash(TextDocument());
    const char* what = "a full group of typed characters";
    each(what, "one more typed", typed, ShortOp::kTypeOnLongGroup, ShortPhase::kFirst, typedMore);
    each(what, "undo", typed, ShortOp::kTypeOnLongGroup, ShortPhase::kUndo, untyped);
    ASSERT_TRUE(typed.Undo());
    each(what, "redo", typed, ShortOp::kTypeOnLongGroup, ShortPhase::kRedo, typedAll);
#endif
}

// ---- Spare room with memory short ----
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

enum class LongLineOp { kEnterNearTheStart, kPasteNearTheStart, kPasteLinesNearTheStart, kTypeAtTheEnd };

bool RunLongLineOp(TextDocument& doc, LongLineOp op) {
    switch (op) {
    case LongLineOp::kEnterNearTheStart:
        return doc.SplitLine(TextPos::At(0, 10));
    case LongLineOp::kPasteNearTheStart:
        return doc.Insert(TextPos::At(0, 10), String("some pasted words"));
    case LongLineOp::kPasteLinesNearTheStart:
        return doc.Insert(TextPos::At(0, 10), String("some\npasted\nwords "));
    case LongLineOp::kTypeAtTheEnd:
        return TypeChars(doc, 0, doc.GetLine(0).Length(), "x");
    }
    return false;
}

struct LongLineLevel {
    const char* what;
    i64 holeMiB;  // LeaveOnly's one block, with no 1 MiB blocks; -1: capped 48 MiB above what is mapped
};

// The child: memory cut to the level, then the step; done, it leaves the text `done` with
// every line within the spare room rule (the typed line apart), else the text as it was.
[[noreturn]] void RunLongLineCase(TextDocument& doc, LongLineOp op, ShortPhase phase, const LongLineLevel& level,
                                  u64 done) {
    const u64 start = TextHash(doc);
    // The column index of the long line built, and the reserve held for it (the index spends
    // it where it must): what is cut short here is the step's memory.
    doc.ByteOfChar(0, 10);
    if (!MemoryReserve::Take())
        _exit(kNoCap);
    const bool capped = level.holeMiB >= 0 ? AddressSpace::LeaveOnly(u64(level.holeMiB) << 20, 0)
                                           : AddressSpace::CapAbove(u64(48) << 20);
    if (!capped)
        _exit(kNoCap);
    bool ran = false;
    if (phase == ShortPhase::kFirst)
        ran = RunLongLineOp(doc, op);
    else if (phase == ShortPhase::kUndo)
        ran = doc.Undo();
    else
        ran = doc.Redo();
    const u64 now = TextHash(doc);
    const i32 typed = phase == ShortPhase::kFirst && op == LongLineOp::kTypeAtTheEnd ? 0 : -1;
    if (ran)
        _exit(now == done && doc.GetUnplannedAllocations() == 0 && EveryLineKeepsLittleSpare(doc, typed, typed)
                  ? kStepDone
                  : kStepWrong);
    _exit(now == start ? kStepRefused : kStepWrong);
}

}  // namespace
#endif

// Steps on one line of 4 MB made with memory short: done whole, every line within the spare
// room rule, or refused whole; the undo and the redo of a paste near the start need one copy
// of the line at most, and are done where only that much is free; Enter and a paste of lines
// near the start leave the line's block to its tail and build the short head, so that each is
// done, undone and redone with a MiB free, and their undos join in the tail's block with
// nothing free.
TEST(TextStepDeathTest, StepsOnALongLineKeepLittleSpareOrAreRefusedWholeAtEveryMemoryLevel) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds reserve far more than it allows";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    constexpr i32 kLineBytes = 4 << 20;
    const LongLineLevel levels[] = {
        {"nothing free", 0},
        {"a MiB free", 1},
        {"a copy of the line free", 5},
        {"48 MiB of address space", -1},
    };
    // undoInPlace: the undo needs no block, so that it is done with nothing free; the typed
    // line it leaves is then cut where it stands. shortPiece: no phase builds more than the
    // short head, so that each is done with a MiB free.
    const struct {
        const char* what;
        LongLineOp op;
        bool undoInPlace;
        bool shortPiece;
    } ops[] = {
        {"Enter near the start", LongLineOp::kEnterNearTheStart, true, true},
        {"paste near the start", LongLineOp::kPasteNearTheStart, true, false},
        {"paste of lines near the start", LongLineOp::kPasteLinesNearTheStart, true, true},
        {"type at the end", LongLineOp::kTypeAtTheEnd, true, false},
    };
    for (const auto& row : ops) {
        TextDocument doc;
        ASSERT_TRUE(doc.SetText(String(RepeatedWord("abc ", kLineBytes / 4).c_str())));
        const u64 before = TextHash(doc);
        ASSERT_TRUE(RunLongLineOp(doc, row.op));
        const u64 after = TextHash(doc);
        ASSERT_TRUE(doc.Undo());
        doc.ClearUndo();
        const struct {
            const char* name;
            ShortPhase phase;
            u64 done;
        } phases[] = {{"first run", ShortPhase::kFirst, after},
                      {"undo", ShortPhase::kUndo, before},
                      {"redo", ShortPhase::kRedo, after}};
        for (const auto& phase : phases) {
            // The parent takes the text to where the phase starts.
            if (phase.phase == ShortPhase::kUndo) {
                ASSERT_TRUE(RunLongLineOp(doc, row.op));
            } else if (phase.phase == ShortPhase::kRedo) {
                ASSERT_TRUE(doc.Undo());
            }
            doc.CloseTypingGroup();
            for (const LongLineLevel& level : levels) {
                SCOPED_TRACE(std::string(row.what) + ", " + phase.name + ", " + level.what);
                fflush(nullptr);
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0)
                    RunLongLineCase(doc, row.op, phase.phase, level, phase.done);
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
                const int code = WEXITSTATUS(status);
                // With nothing free only a step that needs no block is done; with a MiB free, one
                // that builds no more than the short piece; with a copy of the line free or more,
                // every one is.
                if ((level.holeMiB != 0 && (level.holeMiB != 1 || row.shortPiece)) ||
                    (phase.phase == ShortPhase::kUndo && row.undoInPlace))
                    EXPECT_EQ(code, kStepDone);
                else
                    EXPECT_TRUE(code == kStepDone || code == kStepRefused) << "exit " << code;
            }
        }
    }
#endif
}
