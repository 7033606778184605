#pragma once

#include "Geom/Vector.h"

// The Geom module: counted start-up and shut-down, and the 3-D Morton table that start-up
// fills. Only the Init that brings the count to 1 works (Core start-up, the table, the
// registration of the geometry types with the class registry, then the log line "Geom
// initialized"); only the Shutdown that brings it back to 0 works ("shutting down Geom",
// then Core shut-down). Registered types stay in the registry after shut-down, and a new
// start-up does not register them again.
namespace Geom {

void Init();
void Shutdown();
bool IsUp();

// Entry i holds the 11 bits of i spread three apart (bit k moves to bit 3k); read-only
// after start-up.
extern u64 MortonSpreadTable[2048];
void BuildMortonTable();
// The 3-D Morton code of p * scale rounded to integers: x in bits 0, 3, 6, ..., y in bits
// 1, 4, ..., z in bits 2, 5, ...; each axis offset by 2^20, exact for coordinates in
// [-2^20, 2^20). Needs the table.
u64 MortonCode(const Vec3& p, float scale);

// Registers the geometry types with the class registry's root scope; a type whose name the
// scope already holds is left as it is.
void RegisterTypes();

}  // namespace Geom
