/*
 * Declares four config variables at namespace scope and drives them through the setters, listings
 * and resets of their common base. They enter the registry during static initialisation, so it
 * already holds them when the first test runs. The tests share these objects; the fixture
 * therefore resets every registered variable before each test, and a test that installs a delegate
 * or clears a variable undoes that itself.
 */
#include "Core/ConfigVar.h"

#include <gtest/gtest.h>

#include <string>

#include "Core/StringBuffer.h"

namespace {

IntConfigVar s_count("cv_count", 4);
// The last two arguments bound the value: the table below expects 16384 to be taken and 16385 and
// -5 to be refused.
IntConfigVar s_size("cv_size", 800, 0, 1, kMaxWindowExtent);
FloatConfigVar s_ratio("cv_ratio", 0.25f, 1);
// Hidden variables are registered like the others but left out of both listings.
StringConfigVar s_device("cv_device", "hw:0", ConfigVar::kFlagHidden);

class ConfigVarTest : public testing::Test {
protected:
    void SetUp() override {
        for (ConfigVar* v : ConfigRegistry::Get()->GetVariables())
            v->ResetToDefault();
    }
};

// Item 0 is the current value in its written form, with texts quoted. The buffer is copied by
// length, so it needs no terminator.
std::string Item(const ConfigVar& v, u32 which) {
    StringBuffer b;
    v.FormatItem(b, which);
    return std::string(b.Data(), size_t(b.Length()));
}

TEST_F(ConfigVarTest, StartUpRegistersEveryVariableWithItsDefault) {
    const Array<ConfigVar*>& all = ConfigRegistry::Get()->GetVariables();
    ASSERT_EQ(u32(all.Count()), ConfigVar::Count());
    i32 at = -1;
    // Variables of other source files may come before these, and the language does not fix the
    // order between files. So find the first one, then check its neighbours.
    for (i32 i = 0; i < all.Count(); ++i) {
        if (all[i] == &s_count)
            at = i;
    }
    ASSERT_GE(at, 0);
    // Declaration order within one file is list order.
    EXPECT_EQ(all[at + 1], &s_size);
    EXPECT_EQ(all[at + 2], &s_ratio);
    EXPECT_EQ(all[at + 3], &s_device);
    EXPECT_EQ(s_count.GetValue(), 4);
    EXPECT_EQ(s_ratio.GetValue(), 0.25f);
    EXPECT_TRUE(s_device.GetValue() == "hw:0");
    EXPECT_TRUE(s_size.GetNameString() == "cv_size");
}

// Integers arrive as a sign and a 64-bit magnitude, so the lowest 32-bit value can be given:
// 2147483648 is accepted when negative and refused when positive. A float variable also takes
// integers, but 1e39 exceeds the largest float, about 3.4e38.
TEST_F(ConfigVarTest, SettersTakeOnlyValuesOfTheirKindAndRange) {
    struct Case {
        ConfigVar* variable;
        char kind;  // i integer, f float, t text
        bool negative;
        u64 magnitude;
        double number;
        const char* text;
        const char* error;
        const char* written;  // the value afterwards
    } cases[] = {
        {&s_count, 'i', true, 5, 0, "", "", "-5"},
        {&s_count, 'i', false, 2147483647, 0, "", "", "2147483647"},
        {&s_count, 'i', true, 2147483648ull, 0, "", "", "-2147483648"},
        {&s_count, 'i', false, 2147483648ull, 0, "", "value out of range", "4"},
        // A magnitude that a 32-bit store would wrap to -3.
        {&s_count, 'i', false, 0xFFFFFFFDull, 0, "", "value out of range", "4"},
        {&s_count, 'i', true, 0xFFFFFFFFFFFFFFFFull, 0, "", "value out of range", "4"},
        {&s_count, 'f', false, 0, 5.5, "", "expected an integer", "4"},
        {&s_count, 't', false, 0, 0, "x", "expected an integer", "4"},
        {&s_size, 'i', false, 16384, 0, "", "", "16384"},
        {&s_size, 'i', false, 16385, 0, "", "value out of range", "800"},
        {&s_size, 'i', true, 5, 0, "", "value out of range", "800"},
        {&s_ratio, 'i', false, 1, 0, "", "", "1"},
        {&s_ratio, 'f', false, 0, -2.5e3, "", "", "-2500"},
        {&s_ratio, 'f', false, 0, 1e39, "", "value out of range", "0.25"},
        {&s_ratio, 't', false, 0, 0, "x", "expected a number", "0.25"},
        {&s_device, 't', false, 0, 0, "a \"b\"\\", "", "\"a \\\"b\\\"\\\\\""},
        {&s_device, 'i', false, 1, 0, "", "expected a name or a quoted text", "\"hw:0\""},
    };
    for (const Case& c : cases) {
        // Starting from the default shows that a refused value leaves the variable unchanged:
        // those rows expect the default afterwards.
        c.variable->ResetToDefault();
        // The setters return null on success and otherwise the error text. The check below maps
        // null to an empty string.
        const char* error = c.kind == 'i'   ? c.variable->SetInteger(c.negative, c.magnitude)
                            : c.kind == 'f' ? c.variable->SetFloat(c.number)
                                            : c.variable->SetText(StringView(c.text));
        EXPECT_EQ(std::string(error ? error : ""), c.error) << c.variable->GetName() << " " << c.written;
        EXPECT_EQ(Item(*c.variable, 0), c.written) << c.variable->GetName();
    }
    EXPECT_EQ(Item(s_ratio, 1), "0.25");
    EXPECT_EQ(Item(s_device, 1), "\"hw:0\"");
}

TEST_F(ConfigVarTest, TheChangeDelegateRunsAfterAcceptedValuesAndResets) {
    int calls = 0;
    s_count.SetChangeDelegate([&calls](ConfigVar& v) {
        EXPECT_EQ(&v, &s_count);
        ++calls;
    });
    s_count.SetInteger(false, 7);
    s_count.SetText(StringView("no"));
    s_count.SetInteger(false, 1ull << 40);
    s_count.ResetToDefault();
    // The accepted 7 and the reset each count once. The text is of the wrong kind and 1 << 40 is
    // out of range, so neither runs the delegate.
    EXPECT_EQ(calls, 2);
    // The delegate holds a reference to the local counter. Left in place, it would be run by the
    // next fixture reset, after that counter is gone.
    s_count.SetChangeDelegate(ConfigVar::ChangeDelegate());
}

TEST_F(ConfigVarTest, FindAndListings) {
    EXPECT_EQ(ConfigVar::Find(StringView("cv_ratio")), &s_ratio);
    // Find needs the whole name; a prefix does not match.
    EXPECT_EQ(ConfigVar::Find(StringView("cv_")), nullptr);
    Array<ConfigVar*> list;
    ConfigVar::ListByPrefix(list, String("cv_"));
    ASSERT_EQ(list.Count(), 3);  // the hidden one is left out
    EXPECT_EQ(list[0], &s_count);
    EXPECT_EQ(list[2], &s_ratio);
    // An empty prefix lists nothing rather than everything, and the three earlier entries are gone
    // from the list.
    ConfigVar::ListByPrefix(list, String());
    EXPECT_EQ(list.Count(), 0);
    ConfigVar::ListVisible(list);
    for (ConfigVar* v : list)
        EXPECT_NE(v, &s_device);
    // Exactly one registered variable, s_device, is expected to be hidden.
    EXPECT_EQ(list.Count(), ConfigRegistry::Get()->GetVariables().Count() - 1);
}

TEST_F(ConfigVarTest, ClearZeroesTheValueAndInitRestoresTheDefault) {
    s_device.SetText(StringView("x"));
    // Clear empties the name as well as the value, so Init is needed to make the shared variable
    // usable again.
    s_device.Clear();
    EXPECT_TRUE(s_device.GetValue().IsEmpty());
    EXPECT_TRUE(s_device.GetNameString().IsEmpty());
    s_device.Init();
    EXPECT_TRUE(s_device.GetValue() == "hw:0");
    EXPECT_TRUE(s_device.GetNameString() == "cv_device");
}

}  // namespace
