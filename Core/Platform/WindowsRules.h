#pragma once

#include "Core/String.h"
#include "Core/Types.h"

// The pure arithmetic of the Windows bodies, kept free of the system headers so that the
// Linux suite tests it as tables. Constants are the values of the Win32 headers.
namespace WindowsRules {

// Thread priorities of the Win32 headers.
constexpr i32 kPriorityIdle = -15;
constexpr i32 kPriorityLowest = -2;
constexpr i32 kPriorityBelowNormal = -1;
constexpr i32 kPriorityNormal = 0;
constexpr i32 kPriorityAboveNormal = 1;
constexpr i32 kPriorityHighest = 2;
constexpr i32 kPriorityTimeCritical = 15;

// A priority level -3 .. 3 as the system's priority: out-of-range levels clamp to -4 .. 3,
// and -4 (every level below -3) is the normal priority.
constexpr i32 ThreadPriorityFor(i32 level) {
    if (level < -3)
        return kPriorityNormal;
    switch (level > 3 ? 3 : level) {
    case -3: return kPriorityIdle;
    case -2: return kPriorityLowest;
    case -1: return kPriorityBelowNormal;
    case 1: return kPriorityAboveNormal;
    case 2: return kPriorityHighest;
    case 3: return kPriorityTimeCritical;
    default: return kPriorityNormal;
    }
}

// The argument of Thread::SetPriority is such a level, read as signed (so 0xFFFFFFFF is -1).
constexpr i32 ThreadPriorityForArgument(u32 priority) { return ThreadPriorityFor(i32(priority)); }

// A system library is loaded from the system folder only. Systems without the flag that
// says so (Vista, 7 without its loader update) refuse it as an invalid parameter: the
// library's full path in the system folder is loaded instead, never the default search.
constexpr u32 kErrorInvalidParameter = 87;
constexpr bool RetryInSystemFolder(u32 error) { return error == kErrorInvalidParameter; }
// The system folder (as the system gives it, backslashes) joined with a bare name; empty
// when there is no folder.
inline String SystemLibraryPath(const String& folder, const String& name) {
    if (folder.IsEmpty() || name.IsEmpty())
        return String();
    char last = folder.ByteAt(folder.Length() - 1);
    return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

// A wait's time-out as the system takes it: -1 waits without limit (INFINITE), other
// negative values do not wait (passed on as a DWORD they would wait for weeks).
constexpr u32 kInfinite = 0xFFFFFFFFu;
constexpr u32 WaitMilliseconds(i32 timeoutMs) {
    return timeoutMs == -1 ? kInfinite : timeoutMs < 0 ? 0u : u32(timeoutMs);
}

// A FILETIME (100-ns ticks since 1601-01-01 UTC) as Unix seconds; a time before 1970
// gives 0.
constexpr u64 kFileTimeEpoch = 116444736000000000ull;
constexpr u64 kFileTicksPerSecond = 10000000ull;
constexpr i64 FileTimeToUnixSeconds(u64 fileTime) {
    return fileTime < kFileTimeEpoch ? 0 : i64((fileTime - kFileTimeEpoch) / kFileTicksPerSecond);
}
constexpr u64 UnixSecondsToFileTime(i64 seconds) {
    return seconds <= 0 ? kFileTimeEpoch : kFileTimeEpoch + u64(seconds) * kFileTicksPerSecond;
}

// A segment's length handed to the system must fit its size type: a 32-bit program cannot
// map more than 4 GiB at once, and a length that would wrap is refused (null), never cut.
constexpr bool FitsSizeType(u64 length, u64 sizeMax) { return length != 0 && length <= sizeMax; }

// The processor counts from the system's table of processor relationships: each record
// of the core relationship is one physical core, and the set bits of its mask are its
// logical processors. Only whole records of the buffer are read.
constexpr u32 kRelationProcessorCore = 0;
constexpr u32 WholeRecords(u32 bufferBytes, u32 recordBytes) { return recordBytes ? bufferBytes / recordBytes : 0; }
struct CoreCounts {
    i32 physical;
    i32 logical;
};
constexpr i32 BitCount(u64 v) {
    i32 n = 0;
    for (; v; v &= v - 1)
        ++n;
    return n;
}
constexpr CoreCounts CountCores(const u32* relationships, const u64* masks, u32 records) {
    CoreCounts c{0, 0};
    for (u32 i = 0; i < records; ++i) {
        if (relationships[i] == kRelationProcessorCore) {
            ++c.physical;
            c.logical += BitCount(masks[i]);
        }
    }
    return c;
}
// Without the table: one core per processor, or half as many (at least one) when the
// processor reports more than one thread per package.
constexpr CoreCounts CountCoresWithoutTable(i32 processors, bool multipleThreadsPerPackage) {
    i32 physical = multipleThreadsPerPackage ? processors / 2 : processors;
    return CoreCounts{physical < 1 ? 1 : physical, processors < 1 ? 1 : processors};
}

}  // namespace WindowsRules
