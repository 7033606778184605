#pragma once

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

// For classes that run on the processor's instructions where it has them and on portable
// code elsewhere, behind the static switch ProcessorInstructionsAvailable /
// UseProcessorInstructions: the paths to test, a scope that selects one, and what the
// system says the processor has.

// The portable path always, and the instructions where the processor has them.
template <class T>
std::vector<bool> InstructionPaths() {
    std::vector<bool> v{false};
    if (T::ProcessorInstructionsAvailable())
        v.push_back(true);
    return v;
}

template <class T>
struct UseInstructionPath {
    explicit UseInstructionPath(bool instructions) : was(T::UseProcessorInstructions(instructions)) {}
    ~UseInstructionPath() { T::UseProcessorInstructions(was); }
    bool was;
};

// Whether /proc/cpuinfo lists every one of flags for the first processor.
inline bool CpuinfoListsFlags(std::initializer_list<const char*> flags) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        const std::string listed = " " + line + " ";
        for (const char* flag : flags)
            if (listed.find(" " + std::string(flag) + " ") == std::string::npos)
                return false;
        return true;
    }
    return false;
}
