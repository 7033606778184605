/*
 * Checks core counting first against trees of sibling lists with known answers, then against the
 * running machine, where only bounds and relations between the counts can be stated. The detected
 * counts are state shared by the tests, refreshed by a detection call, so the mask test detects
 * again after each change of the affinity mask and puts the old mask back at its end.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Core/Cpu.h"
#include "tests/Affinity.h"

namespace {

namespace fs = std::filesystem;

// A topology tree with one sibling list per processor.
struct Topology {
    fs::path root;
    explicit Topology(std::initializer_list<const char*> siblings) {
        // The process id separates concurrent runs, and the random number separates the trees
        // built within one run.
        root = fs::temp_directory_path() / ("tessaro-cpu-" + std::to_string(getpid()) + "-" + std::to_string(rand()));
        int cpu = 0;
        for (const char* list : siblings) {
            fs::path dir = root / ("cpu" + std::to_string(cpu++)) / "topology";
            fs::create_directories(dir);
            // The unnamed stream is closed at the end of this statement, so the list is written
            // out before the count reads it.
            std::ofstream(dir / "thread_siblings_list") << list << "\n";
        }
    }
    ~Topology() { fs::remove_all(root); }
};

TEST(CpuTest, PhysicalCoresComeFromTheSiblingLists) {
    struct Case {
        std::initializer_list<const char*> siblings;
        int logical;
        int physical;
    } cases[] = {
        {{"0,2", "1,3", "0,2", "1,3"}, 4, 2},  // two cores, two threads each, interleaved
        {{"0-1", "0-1", "2-3", "2-3"}, 4, 2},  // ranges
        {{"0", "1", "2", "3"}, 4, 4},          // no hyper-threading
        {{"0"}, 1, 1},                         // one processor
        {{"0,2", "1,3"}, 4, 4},                // lists missing for some: the logical count
    };
    for (const Case& c : cases) {
        Topology t(c.siblings);
        EXPECT_EQ(Cpu::CountPhysicalCores(t.root.c_str(), c.logical), c.physical) << c.logical;
    }
    // With no directory to read, the logical count passed in comes back.
    EXPECT_EQ(Cpu::CountPhysicalCores("/no/such/dir", 6), 6);
}

TEST(CpuTest, DetectedCountsAreConsistent) {
    Cpu::DetectCores();
    EXPECT_GE(Cpu::LogicalCores(), 1);
    EXPECT_GE(Cpu::PhysicalCores(), 1);
    EXPECT_LE(Cpu::PhysicalCores(), Cpu::LogicalCores());
}

TEST(CpuTest, AnAffinityMaskBoundsTheCounts) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    const cpu_set_t one = FirstProcessors(saved, 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    Cpu::DetectCores();
    EXPECT_EQ(Cpu::LogicalCores(), 1);
    EXPECT_EQ(Cpu::PhysicalCores(), 1);
    // Without the old mask and a new detection, later tests would see one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    Cpu::DetectCores();
    EXPECT_EQ(Cpu::LogicalCores(), CPU_COUNT(&saved));
}

}  // namespace
