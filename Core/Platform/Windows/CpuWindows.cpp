// The Windows bodies of the processor counts: the system's processor count, refined by
// its table of processor relationships where the system has one.
#include <windows.h>

#include <string.h>

#include "Core/Cpu.h"
#include "Core/Platform/CpuPlatform.h"
#include "Core/Platform/WindowsRules.h"

namespace CpuPlatform {
i32 s_physical = 0;
i32 s_logical = 0;
}  // namespace CpuPlatform

namespace {
UINT s_savedErrorMode = 0;
bool s_errorModeSet = false;

using GetInformationFn = BOOL(WINAPI*)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);

// False when the system has no table or cannot fill it; the counts stay as they were.
bool CountFromTable(i32* physical, i32* logical) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC p = kernel ? GetProcAddress(kernel, "GetLogicalProcessorInformation") : nullptr;
    if (!p)
        return false;
    GetInformationFn get;
    memcpy(&get, &p, sizeof(get));
    DWORD bytes = 0;
    get(nullptr, &bytes);
    if (bytes == 0)
        return false;
    auto* records = new SYSTEM_LOGICAL_PROCESSOR_INFORMATION[bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1];
    bool ok = get(records, &bytes) != 0;
    if (ok) {
        u32 n = WindowsRules::WholeRecords(bytes, sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
        u32* relationships = new u32[n + 1];
        u64* masks = new u64[n + 1];
        for (u32 i = 0; i < n; ++i) {
            relationships[i] = records[i].Relationship == RelationProcessorCore ? WindowsRules::kRelationProcessorCore : 1;
            masks[i] = u64(records[i].ProcessorMask);
        }
        WindowsRules::CoreCounts c = WindowsRules::CountCores(relationships, masks, n);
        delete[] relationships;
        delete[] masks;
        ok = c.physical > 0 && c.logical > 0;
        if (ok) {
            *physical = c.physical;
            *logical = c.logical;
        }
    }
    delete[] records;
    return ok;
}
}  // namespace

namespace Cpu {
void DetectCores() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    WindowsRules::CoreCounts c =
        WindowsRules::CountCoresWithoutTable(i32(info.dwNumberOfProcessors), ReportsMultipleThreadsPerPackage());
    CpuPlatform::s_physical = c.physical;
    CpuPlatform::s_logical = c.logical;
    // Critical errors (an empty removable drive) fail the call instead of showing a box.
    if (!s_errorModeSet) {
        s_savedErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS);
        SetErrorMode(s_savedErrorMode | SEM_FAILCRITICALERRORS);
        s_errorModeSet = true;
    }
    CountFromTable(&CpuPlatform::s_physical, &CpuPlatform::s_logical);
}

void RestoreErrorMode() {
    if (s_errorModeSet)
        SetErrorMode(s_savedErrorMode);
    s_errorModeSet = false;
}
}  // namespace Cpu
