#include <benchmark/benchmark.h>

#include "Core/Core.h"
#include "Core/Heap.h"

// Benchmarks run as the program does: wipe switch on, Core up.
int main(int argc, char** argv) {
    Heap::EnableWipe();
    Core::Init(nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Core::Shutdown();
    return 0;
}
