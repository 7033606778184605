// Steps of several commands, planned whole before they run: the text each gives equals what
// its commands give run one by one, and once its rooms are made a step builds no line block
// (the document counts the blocks made while a step runs).
#include "Text/TextStep.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Text/TextCommands.h"
#include "Text/TextDocument.h"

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

// Chooses a command of any kind on the text as `shadow` has it now.
MakeCommand ChooseCommand(std::mt19937& rng, TextDocument& shadow, bool last) {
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
        const std::string text = RandomText(rng, 1 + i32(rng() % (rng() % 4 == 0 ? 3000 : 4)));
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
            parts.push_back(RandomText(rng, i32(rng() % (rng() % 4 == 0 ? 2000 : 3))));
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
    for (u32 seed = 1; seed <= 16; ++seed) {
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
        for (i32 step = 0; step < 1000; ++step) {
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
                for (i32 k = sizes[--applied]; k > 0; --k)
                    ASSERT_TRUE(shadow.Undo());
            } else if (what == 1 && applied < sizes.size()) {
                ASSERT_TRUE(doc.Redo());
                EXPECT_EQ(doc.GetUnplannedBlocks(), 0) << "redo, step " << step;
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
