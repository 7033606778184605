#pragma once

#include "Core/Name.h"
#include "Core/Types.h"

class ClassDescriptor;
class Stream;
namespace Core {
class Object;
}

// Package files: a header (magic, top-level count, version, flags, package name, payload
// length) and a payload, zlib-compressed when flag bit 0 is set, holding the package's
// name records under one serialization context and its object tree under a second. Object
// references are written as indices and linked once everything is read (Core::Package::Save
// and Core::Package::Load).
//
// Reading trusts nothing in the file: counts and lengths are checked against the bytes
// that remain before anything is sized from them, instance trees deeper than
// kMaxInstanceDepth fail, and a forged file fails the load without touching memory it
// does not own.
namespace PackageFile {
constexpr u32 kMagic = 0x1a676b70;  // "pkg" 0x1a, little-endian
constexpr u32 kVersion = 3;
constexpr u32 kCompressed = 1;      // flags: the payload is a zlib stream
constexpr i32 kBlockBytes = 32768;  // piece of a parallel compressed save
constexpr i32 kMaxInstanceDepth = 1024;
}  // namespace PackageFile

// One instance record: its index (version >= 2), class Name, child count, the properties
// that differ from the class's default instance, Name 0 and the children's records. cls
// null means the object's class; className empty means cls's name. Needs the stream's
// serialization context.
bool SaveInstance(ClassDescriptor* cls, Core::Object* object, Stream& s, Name className);
// Reads one instance record. *out receives the object (with no reference of its own: the
// caller takes one) or null when skip is set or the class is unknown (the record and its
// subtree are skipped then). False on a read failure or a property that fails to load.
bool LoadInstance(Core::Object** out, Stream& s, bool skip);
