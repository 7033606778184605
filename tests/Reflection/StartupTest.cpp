/*
 * Restarts Core inside the test process and checks which steps ran, in which order, and what they
 * left behind. The step traces of start-up and shutdown are compared with each other, and the log
 * file is read back from disk. A further test covers a log file that cannot be created, and the
 * last one checks the order of static initialisers. The tests that shut Core down bring it up
 * again before they end, since other tests in the program rely on it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/Core.h"
#include "Core/Cpu.h"
#include "Core/Log.h"
#include "Core/MathUtil.h"
#include "Core/StaticInit.h"
#include "Crypto/Aes.h"
#include "IO/FileSystem.h"
#include "ReflectionTestTypes.h"
#include "tests/TestFiles.h"

// Core start-up in a program that links every module up to Reflection: the steps that
// the modules above Core install run in their places.
namespace {

// The cipher and the sine table are linked only into programs that use them.
[[maybe_unused]] void (*volatile g_useAes)() = &Aes::BuildTables;
// The volatile pointer keeps a real reference to the function, so its module is linked in and its
// slot can appear in the static initialiser trace below.
[[maybe_unused]] const f32* (*volatile g_useSine)() = &Math::SineTable;

// Widens the traced bytes to u32, so that they compare with the enum values and print as numbers
// instead of characters.
std::vector<u32> Steps(i32 (*trace)(u8*, i32)) {
    u8 t[Core::kStepCount];
    i32 n = trace(t, Core::kStepCount);
    return std::vector<u32>(t, t + n);
}

TEST(StartupTest, AllTwentyStepsRunInOrderAndTheLogFileSeesThem) {
    // The process id keeps test processes running at the same time from sharing one log file.
    std::string name = "startup-test-" + std::to_string(getpid()) + ".log";
    // Core is stopped first, so that the Init below is a complete start-up with this log name.
    Core::Shutdown();
    Core::Init(name.c_str());
    std::vector<u32> up = Steps(&Core::StartupTrace);
    std::vector<u32> expected;
    for (u32 s = Core::kStepCrcTables; s < Core::kStepCount; ++s)
        expected.push_back(s);
    EXPECT_EQ(up, expected);
    EXPECT_FALSE(FileSystem::GetDataDir().GetString().IsEmpty());
    EXPECT_FALSE(FileSystem::GetUserDir().GetString().IsEmpty());
    EXPECT_FALSE(FileSystem::GetThirdDir().GetString().IsEmpty());
    EXPECT_EQ(Log::Get()->CallbackCount(), 1);

    // A new start-up registers the core classes and basic kinds once, and registering
    // again changes nothing.
    EXPECT_EQ(ClassRegistry::ClassCount(), 2);
    EXPECT_EQ(ClassRegistry::GetTypeScope()->TypeCount(), 13);
    Core::RegisterObjectClasses();
    EXPECT_EQ(ClassRegistry::ClassCount(), 2);
    EXPECT_EQ(ClassRegistry::GetTypeScope()->TypeCount(), 13);

    // Built while Core is still up, because the directory comes from FileSystem.
    std::string path = std::string(FileSystem::GetUserDir().GetString().CStr()) + "/" + name;
    Core::Shutdown();
    std::vector<u32> down = Steps(&Core::ShutdownTrace);
    // Shutdown must undo the steps in exactly the reverse order of start-up.
    EXPECT_EQ(std::vector<u32>(down.rbegin(), down.rend()), up);
    // Read after Shutdown, because the last expected line is written during it.
    EXPECT_EQ(TestFiles::ReadText(path), "Core initialized\nNumber of physical cores: " + std::to_string(Cpu::PhysicalCores()) +
                                  "\nNumber of logical cores: " + std::to_string(Cpu::LogicalCores()) +
                                  "\nshutting down Core\n");
    unlink(path.c_str());
    Core::Init(nullptr);
    EXPECT_EQ(Log::Get()->CallbackCount(), 0) << "no name, no log file";
}

TEST(StartupTest, LogFileThatCannotBeCreatedIsDropped) {
    Core::Shutdown();
    // The parent directories are missing, so the file cannot be opened. Start-up must carry on
    // without a log callback.
    Core::Init("no-such-directory/inner/x.log");
    EXPECT_TRUE(Core::IsUp());
    EXPECT_EQ(Log::Get()->CallbackCount(), 0);
    EXPECT_NE(ClassRegistry::FindClass(ReflectionTest::N("Core::Package")), nullptr) << "start-up went on";
}

TEST(StartupTest, StaticInitialisersOfEveryLinkedModuleRanInSlotOrder) {
    u8 trace[64];
    i32 n = StaticInit::Trace(trace, 64);
    std::vector<u32> slots(trace, trace + n);
    std::vector<u32> expected = {StaticInit::kSineTable,        StaticInit::kVfsFilePool,
                                 StaticInit::kLogFileDelegate,  StaticInit::kInflateStreamPool,
                                 StaticInit::kThreading,
                                 StaticInit::kJobPool,          StaticInit::kBufferedStreamPool,
                                 StaticInit::kHeap,             StaticInit::kParallelForPool,
                                 StaticInit::kFilePool,         StaticInit::kProfiler};
    // The whole list is compared, so a module newly linked into this program with a static
    // initialiser needs its slot added above, in order.
    EXPECT_EQ(slots, expected);
}

}  // namespace
