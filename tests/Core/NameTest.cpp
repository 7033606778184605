/*
 * Interns short texts in a NameTable and checks what comes back: a Name, which pairs the index of
 * a stored base text with an optional trailing number. The fixture gives each of its tests a
 * freshly initialised table, so exact counts and indices can be asserted; the last test uses the
 * global table instead. Text goes in through the Intern calls and FindOrAdd and comes out through
 * Split, GetText, ToString and BuildString, with ToString filling a bounded cache on the way.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "Core/Hash.h"
#include "Core/Name.h"

namespace {

class NameTableTest : public testing::Test {
protected:
    void SetUp() override { table.Init(); }
    NameTable table;
};

std::string Std(const String& s) { return std::string(s.CStr(), size_t(s.Length())); }

TEST_F(NameTableTest, TrailingNumbersSplitOffAndTextsRoundTrip) {
    struct Case {
        const char* text;
        const char* base;
        i32 number;
    };
    // The number is the longest run of at most nine trailing digits that does not start with a
    // zero, a lone 0 excepted; -1 means none. Refused zeros stay in the base, so the text can be
    // rebuilt exactly: Item010 gives Item0 and 10, while 1000000000 offers nine zeros, of which
    // just the last becomes the number.
    const Case cases[] = {
        {"Item", "Item", -1},
        {"Item12", "Item", 12},
        {"Item007", "Item00", 7},
        {"Item0", "Item", 0},
        {"Item00", "Item0", 0},
        {"Item010", "Item0", 10},
        {"123", "", 123},
        {"0", "", 0},
        {"00", "0", 0},
        {"999999999", "", 999999999},
        {"a1234567890", "a1", 234567890},  // ten digits: the first stays in the base
        {"1000000000", "100000000", 0},
        {"x0000000001", "x000000000", 1},
        {"r2d2", "r2d", 2},
        {"\xC3\xA9t\xC3\xA9" "5", "\xC3\xA9t\xC3\xA9", 5},
    };
    for (const Case& c : cases) {
        Name n = table.InternCString(c.text);
        String base;
        // A value no case expects, so a Split that leaves the number unwritten is noticed.
        i32 number = 99;
        table.Split(n, base, number);
        EXPECT_EQ(Std(base), c.base) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
        EXPECT_EQ(n.Number(), c.number) << c.text;
        EXPECT_EQ(Std(table.GetBaseText(n)), c.base) << c.text;
        EXPECT_EQ(Std(table.ToString(n)), c.text);
        EXPECT_EQ(Std(table.BuildString(n)), c.text);
        Array<char> out;
        out.PushBack('#');  // replaced, not appended to
        // The flag asks for a closing NUL, which Count() then includes: Item12 gives 7 with it and
        // 6 without.
        table.GetText(n, out, true);
        ASSERT_EQ(out.Count(), i32(strlen(c.text)) + 1);
        EXPECT_STREQ(out.Data(), c.text);
        table.GetText(n, out, false);
        EXPECT_EQ(out.Count(), i32(strlen(c.text)));
        // Interning the full text again gives the same Name.
        EXPECT_EQ(table.InternCString(c.text), n) << c.text;
    }
}

TEST_F(NameTableTest, IdentityAndSharing) {
    EXPECT_EQ(table.Count(), 1);  // the empty text at index 0
    Name a1 = table.InternCString("A1");
    Name a2 = table.InternCString("A2");
    Name a = table.InternCString("A");
    EXPECT_NE(a1, a2);
    EXPECT_EQ(a1.Index(), a2.Index());
    EXPECT_EQ(a.Index(), a1.Index());
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.InternCString("A1"), a1);
    EXPECT_EQ(table.FindOrAdd(StringView("A1xyz", 2)), a1);

    Name i0 = table.InternCString("Item0");
    Name i00 = table.InternCString("Item00");
    EXPECT_NE(i0, i00);
    EXPECT_NE(i0.Index(), i00.Index());
    EXPECT_EQ(Std(table.GetBaseText(i0)), "Item");
    EXPECT_EQ(Std(table.GetBaseText(i00)), "Item0");

    // Empty inputs are Name 0, which reads as the empty text without a number.
    EXPECT_EQ(table.InternCString(nullptr).Value(), 0u);
    EXPECT_EQ(table.InternCString("").Value(), 0u);
    EXPECT_EQ(table.FindOrAdd(StringView()).Value(), 0u);
    EXPECT_EQ(table.Intern(nullptr, 5).Value(), 0u);
    String s;
    EXPECT_EQ(table.InternString(s).Value(), 0u);
    // Filled beforehand, so that Split has to reset both outputs for the empty Name.
    String base("x");
    i32 number = 5;
    table.Split(Name(), base, number);
    EXPECT_TRUE(base.IsEmpty());
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(table.ToString(Name()).IsEmpty());
    EXPECT_EQ(table.Hash(Name()), 0u);
}

TEST_F(NameTableTest, SetNumber) {
    Name n = table.InternCString("Item7");
    // A negative number is stored as -1, the mark for no number, so the digits disappear from the
    // text.
    n.SetNumber(-5);
    EXPECT_EQ(n.Number(), -1);
    EXPECT_EQ(Std(table.ToString(n)), "Item");
    n.SetNumber(0);
    EXPECT_EQ(Std(table.ToString(n)), "Item0");
    // SetNumber goes beyond the nine digits that interning splits off. Interning this same text
    // would give base Item2 and number 147483647, hence a different Name.
    n.SetNumber(2147483647);
    EXPECT_EQ(n.Number(), 2147483647);
    EXPECT_EQ(Std(table.BuildString(n)), "Item2147483647");
}

TEST_F(NameTableTest, HashMixesBaseTextAndNumber) {
    Name n = table.InternCString("Widget42");
    u32 h = String("Widget").Hash();
    // The base text's hash is rotated left by 23 bits and multiplied by 7, then combined with the
    // mixed number plus one: 42 goes in as 43, and no number, -1, as 0.
    u32 expected = (((h << 23) | (h >> 9)) * 7) ^ Hash::Mix32(43);
    EXPECT_EQ(table.Hash(n), expected);
    Name plain = table.InternCString("Widget");
    EXPECT_EQ(table.Hash(plain), (((h << 23) | (h >> 9)) * 7) ^ Hash::Mix32(0));
    EXPECT_NE(table.Hash(n), table.Hash(table.InternCString("Widget43")));
}

TEST_F(NameTableTest, TextCacheIsBoundedAndRebuilds) {
    char text[32];
    std::vector<Name> names;
    for (int i = 0; i < NameTable::kMaxCachedTexts; ++i) {
        snprintf(text, sizeof(text), "N%d", i);
        names.push_back(table.InternCString(text));
        table.ToString(names.back());
    }
    EXPECT_EQ(table.CachedCount(), NameTable::kMaxCachedTexts);
    // Cached texts are shared.
    EXPECT_EQ(table.ToString(names[5]).CStr(), table.ToString(names[5]).CStr());

    Name last = table.InternCString("Overflow1");
    EXPECT_EQ(Std(table.ToString(last)), "Overflow1");  // the 8,193rd text empties the cache
    // The overflowing text is returned but not cached either, hence 0 and not 1. Older Names still
    // resolve, and their texts are cached anew on request.
    EXPECT_EQ(table.CachedCount(), 0);
    EXPECT_EQ(Std(table.ToString(names[1234])), "N1234");
    EXPECT_EQ(table.CachedCount(), 1);
}

TEST_F(NameTableTest, InternStringSharesTheTablesText) {
    String a("Label3");
    String b("Label3");
    Name na = table.InternString(a);
    Name nb = table.InternString(b);
    EXPECT_EQ(na, nb);
    // InternString also rewrites its argument: equal strings that began as separate objects end up
    // pointing at one buffer.
    EXPECT_EQ(a.CStr(), b.CStr());
    EXPECT_EQ(Std(a), "Label3");
}

TEST_F(NameTableTest, ClearDropsEverything) {
    Name old = table.InternCString("Gone5");
    table.ToString(old);
    table.Clear();
    // Even the empty text at index 0 is gone, unlike after Init. The next intern puts it back
    // first, which is why Fresh lands on index 1 and the count becomes 2.
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.CachedCount(), 0);
    // A stale Name reads as empty instead of indexing past the store.
    EXPECT_TRUE(table.GetBaseText(old).IsEmpty());
    Name n = table.InternCString("Fresh");
    EXPECT_EQ(n.Index(), 1u);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_TRUE(table.GetBaseText(Name(0)).IsEmpty());
}

TEST_F(NameTableTest, ManyThreadsInternAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kTexts = 2000;
    std::vector<std::vector<Name>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &got] {
            char text[32];
            got[t].resize(kTexts);
            // Every thread interns the same texts in a different order, reading texts back
            // and hashing while others insert.
            for (int k = 0; k < kTexts; ++k) {
                // 7 shares no factor with 2000, so k runs through each i exactly once, and t
                // shifts the starting point by 331. Neighbours such as i = 1 and i = 2 both spell
                // Item0, so a text is also interned twice within a thread.
                int i = (k * 7 + t * 331) % kTexts;
                snprintf(text, sizeof(text), "%s%d", (i % 3) ? "Item" : "Base", i / 3);
                Name n = table.InternCString(text);
                got[t][i] = n;
                if (Std(table.ToString(n)) != text)
                    ADD_FAILURE() << text;
                table.Hash(n);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 1; t < kThreads; ++t)
        ASSERT_EQ(got[t], got[0]) << "thread " << t;
    EXPECT_EQ(table.Count(), 3);  // "", "Base", "Item"
}

TEST(NameTest, GlobalTableFromCoreStartUp) {
    ASSERT_NE(NameTable::Global(), nullptr);
    Name n = Name::FromCString("Item007");
    EXPECT_EQ(Std(n.ToString()), "Item007");
    EXPECT_EQ(Std(n.GetBaseText()), "Item00");
    String base;
    i32 number;
    n.Split(base, number);
    EXPECT_EQ(number, 7);
    Name m;
    m.InitFromString(String("Item007"));
    EXPECT_EQ(m, n);
    m.InitFromCString(nullptr);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(Name::FromString(String()).Value(), 0u);
    EXPECT_EQ(n.Hash(), NameTable::Global()->Hash(n));
}

}  // namespace
