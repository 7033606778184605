#include <gtest/gtest.h>

#include "Core/Core.h"
#include "Core/Heap.h"

// Tests run as the program does: wipe switch on, Core up, global operators on the heap.
int main(int argc, char** argv) {
    Heap::EnableWipe();
    Core::Init(nullptr);
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    Core::Shutdown();
    return rc;
}
