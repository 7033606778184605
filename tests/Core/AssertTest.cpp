#include "Core/Assert.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <ostream>

// The fatal hook: run once before the message, on the failing thread; a fatal error inside
// it ends the process at once with its own message.

namespace {

void MarkingHook() {
    fputs("hook:", stderr);
    fflush(stderr);
}

void FailingHook() {
    fputs("hook:", stderr);
    fflush(stderr);
    FatalError("again", 7);
}

struct HookCase {
    const char* name;
    void (*hook)();
    void (*fail)();
    int exitCode;
    const char* output;
};

const HookCase kHookCases[] = {
    {"FatalError", &MarkingHook, [] { FatalError("boom", 3); }, 3, "hook:boom"},
    {"FatalErrorNoAlloc", &MarkingHook, [] { FatalErrorNoAlloc("boom", 4); }, 4, "hook:boom"},
    {"AssertFailed", &MarkingHook, [] { AssertFailed("x > 0", "file.cpp", 12, 5); }, 5,
     "hook:Assertion failed: x > 0 at line 12 in file file.cpp"},
    // A corrupted heap's fault runs no hook.
    {"FatalErrorNoHook", &MarkingHook, [] { FatalErrorNoHook("bare", 6); }, 6, "^bare"},
    // Failing again inside the hook ends there: the hook does not run twice.
    {"FatalInsideTheHook", &FailingHook, [] { FatalError("boom", 3); }, 7, "^hook:again"},
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

class FatalHookTest : public ::testing::TestWithParam<HookCase> {};

TEST_P(FatalHookTest, RunsOnceBeforeTheProcessEnds) {
    const HookCase& c = GetParam();
    EXPECT_EXIT(
        {
            SetFatalHook(c.hook);
            c.fail();
        },
        ::testing::ExitedWithCode(c.exitCode), c.output);
}

INSTANTIATE_TEST_SUITE_P(Paths, FatalHookTest, ::testing::ValuesIn(kHookCases),
                         [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

}  // namespace
