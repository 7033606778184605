/*
 * Counts the module's users and turns points into Morton codes. MortonCode rounds each scaled
 * coordinate, spreads its bits through the table and interleaves the three axes by adding them at
 * offsets 0, 1 and 2.
 */
#include "Geom/Geom.h"

#include "Core/Core.h"
#include "Core/Log.h"
#include "Core/RefCounted.h"

namespace Geom {

u64 MortonSpreadTable[2048];

namespace {

u32 s_useCount = 0;

// Round half away from zero by the sign bit, saturating at the i32 range (NaN gives 0).
i32 RoundCoordinate(float s) {
    s = signbit(s) ? s - 0.5f : s + 0.5f;
    if (!(s > -2147483648.0f))
        return s < 0.0f ? INT32_MIN : 0;
    if (s >= 2147483648.0f)
        return INT32_MAX;
    return i32(s);
}

u64 AxisCode(i32 v) {
    u32 u = u32(v) + (1u << 20);
    // The offset leaves the low 11 bits alone, so v can index directly; the upper 10 move by 3 *
    // 11 = 33. For v = 0, entry 512 is 2^27, which lands on bit 60.
    return MortonSpreadTable[v & 0x7FF] + (MortonSpreadTable[(u >> 11) & 0x3FF] << 33);
}

}  // namespace

void Init() {
    if (AtomicIncrement(&s_useCount) != 1)
        return;
    Core::Init(nullptr);
    BuildMortonTable();
    RegisterTypes();
    Log::Printf("Geom initialized");
}

void Shutdown() {
    if (AtomicDecrement(&s_useCount) != 0)
        return;
    Log::Printf("shutting down Geom");
    Core::Shutdown();
}

bool IsUp() { return __atomic_load_n(&s_useCount, __ATOMIC_SEQ_CST) != 0; }

void BuildMortonTable() {
    for (u32 i = 0; i < 2048; ++i) {
        u64 spread = 0;
        for (u32 k = 0; k < 11; ++k)
            spread |= u64((i >> k) & 1) << (3 * k);
        MortonSpreadTable[i] = spread;
    }
}

u64 MortonCode(const Vec3& p, float scale) {
    return AxisCode(RoundCoordinate(p.x * scale)) + 2 * AxisCode(RoundCoordinate(p.y * scale)) +
           4 * AxisCode(RoundCoordinate(p.z * scale));
}

}  // namespace Geom
