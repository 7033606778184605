#pragma once

#include "Core/Types.h"

class TypeScope;

// The Image module's counted start-up and shut-down: only the first Init and the last
// Shutdown work. Init starts Core, builds the colour tables and registers the reflected
// colour types "Image::Color" (bytes r, g, b, a; packed) and "Image::PackedColor" (one
// UInt "packed") in the registry's root scope, then logs "Image initialized". The last
// Shutdown logs "shutting down Image" and stops Core; registered types stay registered
// (a later start-up does not add them twice), and the tables stay filled.
namespace Image {
void Init();
void Shutdown();
void RegisterTypes();
// The fields of each colour type, declared on its scope in order.
void RegisterColorFields(const void* object, TypeScope* scope);
void RegisterPackedColorFields(const void* object, TypeScope* scope);
}  // namespace Image
