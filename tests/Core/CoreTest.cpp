/*
 * Checks that Core's start-up and shutdown are counted and run their steps in opposite orders,
 * that static initialisers ran in slot order, and that the string length helpers handle null. Core
 * is already up when a test begins, and each test that touches it must leave it up for the next.
 * To see what Core logs, the Recorder functions are installed as one of its steps and collect
 * lines in g_lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/Core.h"
#include "Core/Cpu.h"
#include "Core/Log.h"
#include "Core/StaticInit.h"

namespace {

// Only the n entries written are kept, so the vector lists the step numbers in the order they ran.
std::vector<u32> StartupSteps() {
    u8 t[Core::kStepCount];
    i32 n = Core::StartupTrace(t, Core::kStepCount);
    return std::vector<u32>(t, t + n);
}

std::vector<u32> ShutdownSteps() {
    u8 t[Core::kStepCount];
    i32 n = Core::ShutdownTrace(t, Core::kStepCount);
    return std::vector<u32>(t, t + n);
}

// Stands in the log-file step to see every line that Core logs while the log exists.
std::vector<std::string> g_lines;
void Take(u32, const String& message) { g_lines.push_back(message.CStr()); }
// Kept outside RecorderUp so that RecorderDown can hand the same callback to RemoveCallback.
LogCallback g_callback;
// Needs an existing log, which holds because the log-file step comes after the log step at
// start-up and before it at shutdown.
void RecorderUp(const char*) {
    g_callback = &Take;
    Log::Get()->AddCallback(g_callback);
}
void RecorderDown() { Log::Get()->RemoveCallback(g_callback); }

// The inner pair raises the count and lowers it again, so no step runs and the start-up trace
// stays as it was.
TEST(CoreTest, NestedInitAndShutdownOnlyCount) {
    std::vector<u32> before = StartupSteps();
    Core::Init(nullptr);
    Core::Shutdown();
    EXPECT_TRUE(Core::IsUp());
    EXPECT_EQ(StartupSteps(), before);
}

TEST(CoreTest, LastShutdownTearsDownInExactReverseAndStartUpRunsAgain) {
    Core::InstallStep(Core::kStepLogFile, &RecorderUp, &RecorderDown);
    // Releases the one Init held on entry, so this is the last Shutdown and Core goes down.
    Core::Shutdown();
    EXPECT_FALSE(Core::IsUp());
    g_lines.clear();
    // Two Inits bring the count to 2: the first runs the steps, and it takes two Shutdowns to undo
    // them.
    Core::Init(nullptr);
    Core::Init(nullptr);
    std::vector<u32> up = StartupSteps();
    // Core's own steps, and the stand-in; the others belong to modules not linked here.
    EXPECT_EQ(up, (std::vector<u32>{Core::kStepCrcTables, Core::kStepGlobalMutex, Core::kStepHeapReady,
                                    Core::kStepPoolRegistry, Core::kStepCores, Core::kStepClock, Core::kStepCodePage,
                                    Core::kStepLog, Core::kStepLogFile, Core::kStepThreading, Core::kStepProfiler,
                                    Core::kStepNameTable, Core::kStepObjectHeap, Core::kStepConfigRegistry,
                                    Core::kStepJobSystem,
                                    Core::kStepAnnounce}));
    std::vector<std::string> expected = {"Core initialized",
                                         "Number of physical cores: " + std::to_string(Cpu::PhysicalCores()),
                                         "Number of logical cores: " + std::to_string(Cpu::LogicalCores())};
    EXPECT_EQ(g_lines, expected) << "a second Init logs nothing";
    Core::Shutdown();
    EXPECT_EQ(g_lines.size(), 3u) << "nor does a Shutdown that leaves Core up";
    Core::Shutdown();
    // This line reaches g_lines only because Core logs it before the step that removes the
    // callback.
    expected.push_back("shutting down Core");
    EXPECT_EQ(g_lines, expected);
    std::vector<u32> down = ShutdownSteps();
    EXPECT_EQ(std::vector<u32>(down.rbegin(), down.rend()), up);
    // Null functions take the recorder out again before Core is brought back up for the other
    // tests.
    Core::InstallStep(Core::kStepLogFile, nullptr, nullptr);
    Core::Init(nullptr);
    EXPECT_TRUE(Log::Exists());
}

TEST(CoreTest, StaticInitialisersRanInTheirSlotOrder) {
    u8 trace[64];
    i32 n = StaticInit::Trace(trace, 64);
    std::vector<u32> slots(trace, trace + n);
    // Only these slots are required to be present; the order check below covers whatever else was
    // traced.
    for (u32 own : {StaticInit::kSineTable, StaticInit::kLogFileDelegate, StaticInit::kThreading, StaticInit::kJobPool,
                    StaticInit::kHeap, StaticInit::kParallelForPool, StaticInit::kProfiler}) {
        EXPECT_NE(std::find(slots.begin(), slots.end(), own), slots.end()) << own;
    }
    // Equal neighbours are allowed, since several initialisers may share one slot.
    for (size_t i = 1; i < slots.size(); ++i)
        EXPECT_LE(slots[i - 1], slots[i]) << "slot " << slots[i] << " ran after " << slots[i - 1];
}

TEST(CoreTest, StringLengths) {
    // The second character lies above 16 bits but still counts as one unit, giving a length of 2.
    const u32 wide[] = {'a', 0x1F600, 0};
    EXPECT_EQ(StrLen(nullptr), 0u);
    EXPECT_EQ(StrLen(""), 0u);
    EXPECT_EQ(StrLen("abc"), 3u);
    EXPECT_EQ(StrLen32(nullptr), 0);
    EXPECT_EQ(StrLen32(wide), 2);
}

}  // namespace
