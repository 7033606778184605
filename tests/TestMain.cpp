#include <gtest/gtest.h>

#include "Core/Assert.h"
#include "Core/Core.h"
#include "Core/Heap.h"

// Tests run as the program does: wipe switch on, Core up, global operators on the heap. A
// kept figure found to drift fails the test that made it drift, though the program goes on.
int main(int argc, char** argv) {
    Heap::EnableWipe();
    SetMismatchHandler([](const char* message) { ADD_FAILURE() << message; });
    Core::Init(nullptr);
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    Core::Shutdown();
    return rc;
}
