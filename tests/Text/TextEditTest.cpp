// Every step of a TextDocument tells the edits it made (onStepEdits), and a told step replays on
// another document holding the text as it was (ApplyEdits), giving the same text byte for
// byte; edits that do not fit the text are refused whole.
#include "Text/TextEdit.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Core/FastRandom.h"
#include "Text/TextCommands.h"
#include "Text/TextDocument.h"
#include "Text/TextEncoding.h"
#include "Text/TextSearch.h"

// Named: the module's tests build as one unit, where another file's helpers share the names.
namespace TextEditTest {

using Refusal = TextDocument::Refusal;

std::string Plain(const String& s) { return std::string(s.CStr(), size_t(s.Length())); }

// Keeps a copy of every description a document tells, and counts the steps told as null.
struct Listener {
    std::vector<TextStepEdits> steps;
    i32 nulls = 0;
    void Listen(TextDocument& doc) {
        doc.onStepEdits = [this](const TextStepEdits* step) {
            if (step)
                steps.push_back(*step);
            else
                ++nulls;
        };
    }
    size_t Heard() const { return steps.size() + size_t(nulls); }
};

// A document's text and settings, to compare with another's.
struct Snapshot {
    std::vector<std::string> lines;
    u32 lineEndMode = 0;
    u32 encoding = 0;
};

Snapshot Take(const TextDocument& doc) {
    Snapshot s;
    for (i32 i = 0; i < doc.GetLineCount(); ++i)
        s.lines.push_back(Plain(doc.GetLine(i)));
    s.lineEndMode = doc.GetLineEndMode();
    s.encoding = doc.GetEncoding();
    return s;
}

::testing::AssertionResult Same(const Snapshot& a, const Snapshot& b) {
    if (a.lines != b.lines)
        return ::testing::AssertionFailure() << "the lines differ (" << a.lines.size() << " and " << b.lines.size()
                                             << ")";
    if (a.lineEndMode != b.lineEndMode || a.encoding != b.encoding)
        return ::testing::AssertionFailure() << "the settings differ";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameEdits(const TextStepEdits& a, const TextStepEdits& b) {
    if (a.edits.Count() != b.edits.Count())
        return ::testing::AssertionFailure() << a.edits.Count() << " edits against " << b.edits.Count();
    for (i32 i = 0; i < a.edits.Count(); ++i) {
        const TextEdit& x = a.edits[i];
        const TextEdit& y = b.edits[i];
        bool same = x.kind == y.kind && x.line == y.line && x.byte == y.byte && x.lastLine == y.lastLine &&
                    x.lastByte == y.lastByte && x.count == y.count && x.delta == y.delta && x.value == y.value &&
                    x.texts.Count() == y.texts.Count() && x.order.Count() == y.order.Count() &&
                    x.splits.Count() == y.splits.Count();
        for (i32 k = 0; same && k < x.texts.Count(); ++k)
            same = x.texts[k].Equals(y.texts[k]);
        for (i32 k = 0; same && k < x.order.Count(); ++k)
            same = x.order[k] == y.order[k];
        for (i32 k = 0; same && k < x.splits.Count(); ++k)
            same = x.splits[k].line == y.splits[k].line && x.splits[k].count == y.splits[k].count;
        if (!same)
            return ::testing::AssertionFailure() << "edit " << i << " (kind " << i32(x.kind) << ") differs";
    }
    return ::testing::AssertionSuccess();
}

// ---- A random run of the editor's steps ----

// Text of a few kinds: ASCII, blanks, characters of two, three and four bytes, and bytes that
// start or continue no character.
std::string RandomText(std::mt19937& rng, i32 n) {
    static const char* const pieces[] = {"a", "b", "x", " ", "\t", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                         "\xff", "\x80", "\xc3"};
    std::string out;
    for (i32 i = 0; i < n; ++i)
        out += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    return out;
}

String Str(const std::string& s) { return String::FromChars(s.data(), i32(s.size())); }

TextPos RandomPos(std::mt19937& rng, const TextDocument& doc) {
    const i32 line = i32(rng() % u32(doc.GetLineCount()));
    return TextPos::At(line, i32(rng() % u32(doc.CharCount(line) + 1)));
}

void Order(TextPos& a, TextPos& b) {
    if (b.line < a.line || (b.line == a.line && b.ch < a.ch))
        std::swap(a, b);
}

// The blanks an outdent takes off a line, as the code editor counts them (tab size 4).
i32 OutdentChars(const String& line) {
    i32 n = 0;
    while (n < 4 && n < line.Length() && line.ByteAt(n) == ' ')
        ++n;
    if (n < 4 && n < line.Length() && line.ByteAt(n) == '\t')
        ++n;
    return n;
}

Array<String> RandomLines(std::mt19937& rng, i32 n) {
    Array<String> lines;
    for (i32 i = 0; i < n; ++i)
        lines.PushBack(Str((rng() % 2 ? "  " : "") + RandomText(rng, i32(rng() % 5))));
    return lines;
}

// One operation of the editor on doc, as the code editor builds it; true when it ran a step
// of at least one command (which onStepEdits then tells). refusals counts the steps refused.
bool Operate(std::mt19937& rng, TextDocument& doc, TextSearch& search, i32& refusals) {
    Refusal why = Refusal::kNone;
    // Kept small: a text that grew large loses a run of lines.
    u32 op = rng() % 24;
    if (doc.GetTextBytes() > 3000 || doc.GetLineCount() > 60)
        op = 6;
    const TextPos caret = doc.GetCaret();
    TextPos at = RandomPos(rng, doc);
    switch (op) {
    case 0: {
        static const u32 chars[] = {'x', ' ', 0xE9, 0x20AC, 0x1F600};
        doc.Execute(new InsertCharCommand(at, chars[rng() % 5]));
        return doc.RunTypingStep(&why, false);
    }
    case 1:
        doc.Execute(new InsertTextCommand(at, Str(RandomText(rng, 1 + i32(rng() % 6)))));
        return doc.RunTypingStep(&why, false);
    case 2: {
        // Typing over a selection: its deletion and the typing in one step.
        TextPos end = RandomPos(rng, doc);
        Order(at, end);
        doc.Execute(new DeleteRangeCommand(caret, at, end));
        if (rng() % 2)
            doc.Execute(new InsertCharCommand(at, 0x20AC));
        else
            doc.Execute(new InsertTextCommand(at, Str(RandomText(rng, 3))));
        return doc.RunTypingStep(&why, true);
    }
    case 3:
        doc.BeginEdit();
        doc.Execute(new SplitLineCommand(at));
        return doc.EndEdit();
    case 4:
        // Enter with the edit point past the last line: an empty line after it.
        doc.BeginEdit();
        doc.Execute(new SplitLineCommand(TextPos::At(doc.GetLineCount(), 0)));
        return doc.EndEdit();
    case 5:
        doc.Execute(new DeleteCharCommand(at, i32(rng() % 2)));
        return doc.RunTypingStep(&why, false);
    case 6: {
        TextPos end = RandomPos(rng, doc);
        Order(at, end);
        doc.BeginEdit();
        doc.Execute(new DeleteRangeCommand(caret, at, end));
        return doc.EndEdit();
    }
    case 7: {
        // A paste of several lines, over a selection at times.
        doc.BeginEdit();
        if (rng() % 2) {
            TextPos end = RandomPos(rng, doc);
            Order(at, end);
            doc.Execute(new DeleteRangeCommand(caret, at, end));
        }
        doc.Execute(new InsertLinesCommand(at, RandomLines(rng, 2 + i32(rng() % 3))));
        return doc.EndEdit();
    }
    case 8:
    case 9: {
        // Indent or outdent of a block of lines: one command a line.
        const i32 first = at.line;
        const i32 span = first + i32(rng() % 4);
        const i32 last = span < doc.GetLineCount() ? span : doc.GetLineCount() - 1;
        doc.BeginEdit();
        i32 queued = 0;
        for (i32 line = first; line <= last; ++line) {
            const String& text = doc.GetLine(line);
            if (op == 8 && !text.IsEmpty()) {
                doc.Execute(new InsertTextCommand(TextPos::At(line, 0), String("\t")));
                ++queued;
            } else if (op == 9 && OutdentChars(text) > 0) {
                doc.Execute(new DeleteRangeCommand(caret, TextPos::At(line, 0), TextPos::At(line, OutdentChars(text))));
                ++queued;
            }
        }
        return doc.EndEdit() && queued > 0;
    }
    case 10:
        doc.BeginEdit();
        doc.Execute(new MoveLinesCommand(at.line, 1 + i32(rng() % 3), rng() % 2 ? 1 : -1));
        return doc.EndEdit();
    case 11: {
        const i32 last = at.line + i32(rng() % 6);
        doc.BeginEdit();
        doc.Execute(new SortLinesCommand(SortMode(rng() % 6), caret, at.line, last, FastRandom(rng())));
        return doc.EndEdit();
    }
    case 12: {
        // Replace all with line breaks: lines split where they matched.
        static const char* const finds[] = {"a", "b", " ", "\xc3\xa9"};
        static const char* const replaces[] = {"\n", "-\n-", "\n\n", "y"};
        search.Request().findText = String(finds[rng() % 4]);
        search.Request().replaceText = String(replaces[rng() % 4]);
        doc.BeginEdit();
        const i32 replaced = search.ReplaceAll(TextPos::At(0, 0), &why);
        doc.EndEdit();
        return replaced > 0;
    }
    case 13:
        doc.BeginEdit();
        doc.Execute(new SetLineEndModeCommand(rng() % 3));
        return doc.EndEdit();
    case 14:
        doc.BeginEdit();
        doc.Execute(new SetEncodingCommand(rng() % TextEncoding::kEncodingCount));
        return doc.EndEdit();
    case 15:
    case 16:
        return doc.Undo();
    case 17:
    case 18:
        return doc.Redo();
    case 19: {
        // At a lowered byte cap: a growing step is refused, a shrinking one runs.
        const i64 cap = doc.GetMaxTextBytes();
        doc.SetMaxTextBytes(doc.GetTextBytes());
        bool ran = false;
        if (rng() % 2) {
            ran = doc.Undo(&why);
        } else {
            doc.Execute(new InsertTextCommand(at, Str(RandomText(rng, 2))));
            ran = doc.RunTypingStep(&why, false);
            EXPECT_FALSE(ran);
            EXPECT_EQ(why, Refusal::kBytes);
        }
        doc.SetMaxTextBytes(cap);
        refusals += why != Refusal::kNone ? 1 : 0;
        return ran;
    }
    case 20: {
        // Many lines replaced at once, then a character typed on the first: the edits told
        // before the plan and those told after the run keep their order.
        Array<LineSplit> splits;
        Array<String> texts;
        for (i32 line = 0; line < doc.GetLineCount(); ++line) {
            if (rng() % 3)
                continue;
            const i32 count = 1 + i32(rng() % 3);
            splits.PushBack(LineSplit{line, count});
            for (i32 i = 0; i < count; ++i)
                texts.PushBack(Str(RandomText(rng, i32(rng() % 5))));
        }
        doc.BeginEdit();
        const bool typedFirst = rng() % 2;
        if (typedFirst)
            doc.Execute(new InsertCharCommand(TextPos::At(0, 0), 'z'));
        doc.Execute(new ReplaceLinesCommand(std::move(splits), std::move(texts), caret, caret, false));
        if (!typedFirst)
            doc.Execute(new InsertCharCommand(TextPos::At(0, 0), 'z'));
        return doc.EndEdit();
    }
    case 21: {
        // A sort that is not the step's last, then typing on its first line.
        const i32 last = at.line + i32(rng() % 5);
        doc.BeginEdit();
        doc.Execute(new SortLinesCommand(SortMode(rng() % 6), caret, at.line, last, FastRandom(rng())));
        doc.Execute(new InsertTextCommand(TextPos::At(at.line, 0), String("s")));
        return doc.EndEdit();
    }
    default: {
        // A separator: text, then a split after it.
        const String text = Str("//" + RandomText(rng, 3));
        doc.BeginEdit();
        doc.Execute(new InsertTextCommand(at, text));
        TextPos after = at;
        after.ch += text.CharCount();
        doc.Execute(new SplitLineCommand(after));
        return doc.EndEdit();
    }
    }
}

// The document a user edits (a), one that replays its steps (b), one that replays them each in
// an undo group of its own and undoes and redoes them at times (c), and one that replays c's
// steps (d): after every step all four hold the same text, c's replays tell the edits they
// replayed, and no step builds a line block its plan did not make room for.
TEST(TextEdit, EveryStepReplaysOnAMirrorGivingTheSameTextByteForByte) {
    const std::string start =
        "  alpha \xc3\xa9 a\n\tbeta\xff\x80 b\n\n    gamma \xe2\x82\xac\xc3\n a b a\n\xf0\x9f\x98\x80 z";
    i32 told = 0;
    i32 undone = 0;
    i32 kinds[8] = {};  // edits told, by kind
    i32 refusals = 0;
    for (u32 seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        TextDocument a, b, c, d;
        for (TextDocument* doc : {&a, &b, &c, &d})
            ASSERT_TRUE(doc->SetText(Str(start)));
        TextSearch search(a);
        Listener heardA, heardC;
        heardA.Listen(a);
        heardC.Listen(c);
        u64 changes = a.GetTextChangeCount();
        for (i32 step = 0; step < 500; ++step) {
            SCOPED_TRACE(step);
            const size_t heard = heardA.Heard();
            const bool ran = Operate(rng, a, search, refusals);
            ASSERT_EQ(heardA.nulls, 0);
            ASSERT_EQ(heardA.Heard(), heard + (ran ? 1 : 0));
            if (!ran) {
                ASSERT_EQ(a.GetTextChangeCount(), changes);
                ASSERT_TRUE(Same(Take(a), Take(b)));
                continue;
            }
            ++told;
            const TextStepEdits& edits = heardA.steps.back();
            for (const TextEdit& e : edits.edits)
                ++kinds[e.kind < 8 ? e.kind : 0];
            ASSERT_EQ(edits.changesBefore, changes);
            ASSERT_EQ(edits.changesAfter, a.GetTextChangeCount());
            changes = edits.changesAfter;
            ASSERT_EQ(a.GetUnplannedBlocks(), 0);
            ASSERT_EQ(a.GetUnplannedAllocations(), 0);

            const Snapshot before = Take(b);
            Refusal why = Refusal::kNone;
            ASSERT_TRUE(b.ApplyEdits(edits, &why)) << i32(why);
            ASSERT_EQ(b.GetUnplannedBlocks(), 0);
            ASSERT_EQ(b.GetUnplannedAllocations(), 0);
            const Snapshot after = Take(a);
            ASSERT_TRUE(Same(after, Take(b)));
            // Told kept in the text, as the replay places it.
            EXPECT_EQ(b.GetCaret().line, edits.caretLine);
            EXPECT_EQ(b.GetCaret().ch, edits.caretCh);

            // c records the replay as an undo step; d follows c.
            const size_t heardFromC = heardC.Heard();
            c.BeginEdit();
            ASSERT_TRUE(c.ApplyEdits(edits));
            c.EndEdit();
            ASSERT_EQ(heardC.Heard(), heardFromC + (edits.edits.Count() > 0 ? 1 : 0));
            ASSERT_EQ(heardC.nulls, 0);
            if (edits.edits.Count() == 0)
                continue;
            ASSERT_TRUE(SameEdits(heardC.steps.back(), edits));
            ASSERT_TRUE(d.ApplyEdits(heardC.steps.back()));
            ASSERT_TRUE(Same(after, Take(c)));
            ASSERT_TRUE(Same(after, Take(d)));
            if (rng() % 4 == 0) {
                ++undone;
                ASSERT_TRUE(c.Undo());
                ASSERT_EQ(c.GetUnplannedBlocks(), 0);
                ASSERT_EQ(c.GetUnplannedAllocations(), 0);
                ASSERT_TRUE(Same(before, Take(c)));
                ASSERT_EQ(heardC.Heard(), heardFromC + 2);
                ASSERT_TRUE(d.ApplyEdits(heardC.steps.back()));
                ASSERT_TRUE(Same(before, Take(d)));
                ASSERT_TRUE(c.Redo());
                ASSERT_EQ(c.GetUnplannedBlocks(), 0);
                ASSERT_EQ(c.GetUnplannedAllocations(), 0);
                ASSERT_TRUE(Same(after, Take(c)));
                ASSERT_EQ(heardC.Heard(), heardFromC + 3);
                ASSERT_TRUE(SameEdits(heardC.steps.back(), edits));
                ASSERT_TRUE(d.ApplyEdits(heardC.steps.back()));
                ASSERT_TRUE(Same(after, Take(d)));
            }
        }
        heardA.steps.clear();
        heardC.steps.clear();
    }
    EXPECT_GE(told, 1000);
    EXPECT_GE(undone, 100);
    EXPECT_GE(refusals, 30);
    for (i32 kind = TextEdit::kReplace; kind <= TextEdit::kEncoding; ++kind)
        EXPECT_GE(kinds[kind], 10) << "kind " << kind;
}

// ---- Edits that do not fit ----

TextEdit Replace(i32 line, i32 byte, i32 lastLine, i32 lastByte, std::vector<const char*> texts = {}) {
    TextEdit e;
    e.kind = TextEdit::kReplace;
    e.line = line;
    e.byte = byte;
    e.lastLine = lastLine;
    e.lastByte = lastByte;
    for (const char* t : texts)
        e.texts.PushBack(String(t));
    return e;
}

TextEdit Move(i32 line, i32 count, i32 delta) {
    TextEdit e;
    e.kind = TextEdit::kMoveLines;
    e.line = line;
    e.count = count;
    e.delta = delta;
    return e;
}

TextEdit Permute(i32 line, std::vector<i32> order) {
    TextEdit e;
    e.kind = TextEdit::kPermute;
    e.line = line;
    for (i32 i : order)
        e.order.PushBack(i);
    return e;
}

TextEdit Lines(TextEdit::Kind kind, std::vector<LineSplit> splits, i32 texts, const char* text = "t") {
    TextEdit e;
    e.kind = kind;
    for (const LineSplit& s : splits)
        e.splits.PushBack(s);
    for (i32 i = 0; i < texts; ++i)
        e.texts.PushBack(String(text));
    return e;
}

TextEdit Setting(u32 kind, u32 value) {
    TextEdit e;
    e.kind = TextEdit::Kind(kind);
    e.value = value;
    return e;
}

// Edits that may come from a damaged file: each refused whole, with nothing changed, nothing
// told and no undo step; the ones before a bad edit in the same step never run.
TEST(TextEdit, EditsThatDoNotFitTheTextAreRefusedWholeWithNothingChanged) {
    // Lines of 3, 6, 5 and 4 bytes.
    const char* const text = "one\ntwo \xc3\xa9\nthree\nfour";
    const TextEdit dropLast = Replace(2, 5, 3, 4);  // three lines left
    const TextEdit shorten = Replace(1, 0, 1, 6);   // line 1 left empty
    struct Case {
        const char* what;
        std::vector<TextEdit> edits;
    } cases[] = {
        {"a line before the first", {Replace(-1, 0, 0, 0)}},
        {"a line past the last", {Replace(4, 0, 4, 0, {"x"})}},
        {"a last line past the last", {Replace(0, 0, 4, 0)}},
        {"a last line before the first", {Replace(2, 0, 1, 0)}},
        {"a byte before the line", {Replace(0, -1, 0, 1)}},
        {"a byte past the line", {Replace(0, 4, 0, 4, {"x"})}},
        {"a last byte past its line", {Replace(0, 0, 1, 7)}},
        {"a range backwards on one line", {Replace(1, 3, 1, 2)}},
        {"the largest line", {Replace(INT32_MAX, 0, INT32_MAX, 0, {"x"})}},
        {"the smallest byte", {Replace(0, INT32_MIN, 0, 0)}},
        {"a text holding LF", {Replace(0, 0, 0, 0, {"a\nb"})}},
        {"a text holding CR", {Replace(0, 0, 0, 0, {"a", "b\r"})}},
        {"a line the edit before removed", {dropLast, Replace(3, 0, 3, 0, {"x"})}},
        {"a byte the edit before removed", {shorten, Replace(1, 1, 1, 1, {"x"})}},
        {"a good edit, then a bad one", {Replace(0, 0, 0, 0, {"x"}), Move(0, 1, -1)}},
        {"a move by nothing", {Move(1, 1, 0)}},
        {"a move by two", {Move(1, 1, 2)}},
        {"a move of no lines", {Move(1, 0, 1)}},
        {"a move of fewer than no lines", {Move(1, -1, 1)}},
        {"a move of a line before the first", {Move(-1, 1, 1)}},
        {"a move up from the first line", {Move(0, 1, -1)}},
        {"a move down from the last line", {Move(3, 1, 1)}},
        {"a move of lines past the last", {Move(2, 3, -1)}},
        {"a move of the most lines", {Move(1, INT32_MAX, 1)}},
        {"a move past a line the edit before removed", {dropLast, Move(2, 1, 1)}},
        {"an order that repeats a line", {Permute(0, {0, 0})}},
        {"an order past its lines", {Permute(0, {0, 2})}},
        {"an order before its lines", {Permute(0, {-1, 0})}},
        {"an order of lines past the last", {Permute(3, {1, 0})}},
        {"an order from a line before the first", {Permute(-1, {1, 0})}},
        {"an order from the largest line", {Permute(INT32_MAX, {1, 0})}},
        {"expanded splits out of order", {Lines(TextEdit::kExpand, {{2, 1}, {1, 1}}, 2)}},
        {"expanded splits on one line", {Lines(TextEdit::kExpand, {{1, 1}, {1, 1}}, 2)}},
        {"a split into no lines", {Lines(TextEdit::kExpand, {{1, 0}}, 0)}},
        {"a split into fewer than no lines", {Lines(TextEdit::kExpand, {{1, -2}}, 0)}},
        {"a split before the first line", {Lines(TextEdit::kExpand, {{-1, 1}}, 1)}},
        {"too few texts for the splits", {Lines(TextEdit::kExpand, {{0, 2}, {2, 3}}, 4)}},
        {"too many texts for the splits", {Lines(TextEdit::kExpand, {{0, 2}}, 3)}},
        {"texts but no splits", {Lines(TextEdit::kExpand, {}, 1)}},
        {"a split past the last line", {Lines(TextEdit::kExpand, {{4, 2}}, 2)}},
        {"an expanded text holding LF", {Lines(TextEdit::kExpand, {{0, 1}}, 1, "a\n")}},
        {"a collapse with a text too many", {Lines(TextEdit::kCollapse, {{0, 2}}, 2)}},
        {"a collapse past the last line", {Lines(TextEdit::kCollapse, {{1, 2}, {3, 2}}, 2)}},
        {"collapsed splits out of order", {Lines(TextEdit::kCollapse, {{1, 1}, {0, 1}}, 2)}},
        {"collapsed groups that overlap", {Lines(TextEdit::kCollapse, {{0, 2}, {1, 1}}, 2)}},
        {"a collapse of the most lines", {Lines(TextEdit::kCollapse, {{1, INT32_MAX}}, 1)}},
        {"a collapse of no lines", {Lines(TextEdit::kCollapse, {{0, 0}}, 1)}},
        {"an unknown line end", {Setting(TextEdit::kLineEndMode, 3)}},
        {"an unknown encoding", {Setting(TextEdit::kEncoding, TextEncoding::kEncodingCount)}},
        {"no kind", {Setting(0, 0)}},
        {"an unknown kind", {Setting(99, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextDocument doc;
        ASSERT_TRUE(doc.SetText(String(text)));
        doc.Caret() = TextPos::At(1, 2);
        Listener heard;
        heard.Listen(doc);
        const Snapshot was = Take(doc);
        const u64 changes = doc.GetTextChangeCount();
        TextStepEdits step;
        for (const TextEdit& e : c.edits)
            step.edits.PushBack(e);
        step.caretLine = 0;
        Refusal why = Refusal::kNone;
        EXPECT_FALSE(doc.ApplyEdits(step, &why));
        EXPECT_EQ(why, Refusal::kMismatch);
        EXPECT_TRUE(Same(was, Take(doc)));
        EXPECT_EQ(doc.GetTextChangeCount(), changes);
        EXPECT_EQ(doc.GetCaret().line, 1);
        EXPECT_EQ(doc.GetCaret().ch, 2);
        EXPECT_EQ(heard.Heard(), 0u);
        EXPECT_FALSE(doc.GetUndoStack()->CanUndo());
        EXPECT_FALSE(doc.IsModified());
    }
}

// The edits each fit (the first two at the ends of the text, the rest as the edits before
// them leave it), and the edit point given off the text is kept in it. A command queued
// before waits for the next step.
TEST(TextEdit, EditsAtTheEndsOfTheTextAndAStrayEditPointAreTaken) {
    TextDocument doc;
    ASSERT_TRUE(doc.SetText(String("one\ntwo \xc3\xa9\nthree\nfour")));
    doc.Execute(new InsertCharCommand(TextPos::At(0, 0), '>'));
    TextStepEdits step;
    step.edits.PushBack(Replace(0, 0, 0, 0, {"<"}));
    step.edits.PushBack(Replace(3, 4, 3, 4, {"", ""}));                     // a fifth, empty line
    step.edits.PushBack(Replace(1, 5, 1, 6, {"\xa9!"}));                      // half a character replaced
    step.edits.PushBack(Move(4, 1, -1));                                      // the empty line up
    step.edits.PushBack(Permute(0, {4, 3, 2, 1, 0}));
    step.edits.PushBack(Lines(TextEdit::kExpand, {{0, 2}, {4, 1}}, 3, "e"));  // six lines
    // Lines 0-1 and 4-5, as the expansion left them: four lines.
    step.edits.PushBack(Lines(TextEdit::kCollapse, {{0, 2}, {4, 2}}, 2, "c"));
    step.edits.PushBack(Setting(TextEdit::kLineEndMode, TextDocument::kLineEndCr));
    step.edits.PushBack(Setting(TextEdit::kEncoding, TextEncoding::kUtf16Le));
    step.caretLine = -3;
    step.caretCh = 1 << 30;
    Refusal why = Refusal::kNone;
    ASSERT_TRUE(doc.ApplyEdits(step, &why)) << i32(why);
    EXPECT_EQ(Plain(doc.GetText()), "c\r\rthree\rc");
    EXPECT_EQ(doc.GetEncoding(), TextEncoding::kUtf16Le);
    EXPECT_EQ(doc.GetCaret().line, 3);
    EXPECT_EQ(doc.GetCaret().ch, 0);
    // Without an open group the replay is no undo step.
    EXPECT_FALSE(doc.GetUndoStack()->CanUndo());
    ASSERT_TRUE(doc.RunStep());
    EXPECT_EQ(Plain(doc.GetText()), ">c\r\rthree\rc");
}

// ---- Size, refusals and steps that cannot be told ----

i64 TextBytes(const TextStepEdits& step) {
    i64 bytes = 0;
    for (const TextEdit& e : step.edits) {
        for (const String& t : e.texts)
            bytes += t.Length();
    }
    return bytes;
}

// A step on a line of 8 MB tells a few bytes, and its undo as few: what the step changed,
// never the line it changed.
TEST(TextEdit, AStepOnALongLineTellsOnlyWhatItChanged) {
    const i32 length = 8 << 20;
    std::string line(size_t(length), 'k');
    memcpy(&line[0], "  ", 2);
    const std::string text = "head\n" + line + "\ntail";
    TextDocument doc, mirror;
    ASSERT_TRUE(doc.SetText(Str(text)));
    ASSERT_TRUE(mirror.SetText(Str(text)));
    Listener heard;
    heard.Listen(doc);
    const i32 mid = length / 2;
    struct Case {
        const char* what;
        std::function<bool()> step;
        i64 bytes;      // of the texts told
        i32 edits = 1;  // told
    } cases[] = {
        {"a letter typed", [&] { doc.Execute(new InsertCharCommand(TextPos::At(1, mid), 'x'));
                                 return doc.RunTypingStep(nullptr, false); }, 1},
        {"a character of four bytes typed", [&] { doc.CloseTypingGroup();
                                                  doc.Execute(new InsertCharCommand(TextPos::At(1, mid), 0x1F600));
                                                  return doc.RunTypingStep(nullptr, false); }, 4},
        {"its undo", [&] { return doc.Undo(); }, 0},
        {"its redo", [&] { return doc.Redo(); }, 4},
        // Past the two characters typed.
        {"a character deleted", [&] { doc.Execute(new DeleteCharCommand(TextPos::At(1, mid + 2), 1));
                                      return doc.RunTypingStep(nullptr, false); }, 0},
        {"its undo", [&] { return doc.Undo(); }, 1},
        {"a split", [&] { return doc.SplitLine(TextPos::At(1, mid)); }, 2},
        {"its undo", [&] { return doc.Undo(); }, 0},
        {"a few letters deleted", [&] { return doc.Delete(TextPos::At(1, mid + 2), TextPos::At(1, mid + 5)); }, 0},
        {"their undo", [&] { return doc.Undo(); }, 3},
        {"lines moved", [&] { return doc.MoveLines(1, 1, -1); }, 0},
        {"lines sorted", [&] { return doc.SortLines(0, 2, u32(SortMode::kDescending), 0); }, 0},
        {"their undo", [&] { return doc.Undo(); }, 0},
        {"lines sorted as they stand", [&] { return doc.SortLines(0, 2, u32(SortMode::kAscending), 0); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = heard.Heard();
        ASSERT_TRUE(c.step());
        ASSERT_EQ(heard.Heard(), before + 1);
        ASSERT_EQ(heard.nulls, 0);
        const TextStepEdits& step = heard.steps.back();
        EXPECT_EQ(TextBytes(step), c.bytes);
        EXPECT_EQ(step.edits.Count(), c.edits);
        ASSERT_TRUE(mirror.ApplyEdits(step));
        heard.steps.clear();
    }
    ASSERT_EQ(mirror.GetLineCount(), doc.GetLineCount());
    for (i32 i = 0; i < doc.GetLineCount(); ++i)
        ASSERT_TRUE(mirror.GetLine(i).Equals(doc.GetLine(i))) << i;
}

// A refused step, and a step that runs no command, tell nothing; the next step's change count
// follows the last one told.
TEST(TextEdit, ARefusedStepTellsNothing) {
    TextDocument doc;
    ASSERT_TRUE(doc.SetText(String("alpha\nbeta")));
    Listener heard;
    heard.Listen(doc);
    ASSERT_TRUE(doc.Insert(TextPos::At(0, 5), String("!")));
    ASSERT_EQ(heard.Heard(), 1u);
    const u64 after = heard.steps.back().changesAfter;
    Refusal why = Refusal::kNone;
    doc.SetMaxTextBytes(doc.GetTextBytes());
    EXPECT_FALSE(doc.Insert(TextPos::At(1, 0), String("more"), &why));
    EXPECT_EQ(why, Refusal::kBytes);
    doc.SetMaxTextBytes(String::kMaxLength);
    doc.SetMaxLines(2);
    EXPECT_FALSE(doc.SplitLine(TextPos::At(1, 2), &why));
    EXPECT_EQ(why, Refusal::kLines);
    doc.SetMaxLines(TextDocument::kMaxLines);
    TextStepEdits misfit;
    misfit.edits.PushBack(Move(0, 1, -1));
    EXPECT_FALSE(doc.ApplyEdits(misfit, &why));
    EXPECT_EQ(why, Refusal::kMismatch);
    doc.BeginEdit();
    EXPECT_TRUE(doc.EndEdit());  // no command: no step
    EXPECT_EQ(heard.Heard(), 1u);
    ASSERT_TRUE(doc.Undo());
    ASSERT_EQ(heard.Heard(), 2u);
    EXPECT_EQ(heard.steps.back().changesBefore, after);
}

// Changes nothing and cannot tell its run.
class UntoldCommand : public TextCommand {
public:
    void Apply(TextDocument&) override {}
    void Revert(TextDocument&) override {}
    void Plan(TextStep&, bool) override {}
};

// A step holding a command that cannot tell its edits runs all the same and is told as null,
// never as a description that leaves something out.
TEST(TextEdit, AStepACommandCannotTellIsToldAsNull) {
    TextDocument doc;
    ASSERT_TRUE(doc.SetText(String("alpha")));
    Listener heard;
    heard.Listen(doc);
    doc.BeginEdit();
    doc.Execute(new InsertCharCommand(TextPos::At(0, 0), 'x'));
    doc.Execute(new UntoldCommand);
    ASSERT_TRUE(doc.EndEdit());
    EXPECT_EQ(Plain(doc.GetText()), "xalpha");
    EXPECT_EQ(heard.nulls, 1);
    EXPECT_EQ(heard.steps.size(), 0u);
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(heard.nulls, 2);
}

}  // namespace TextEditTest
