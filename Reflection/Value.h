#pragma once

#include "Core/Name.h"
#include "Core/String.h"
#include "Core/Types.h"

class Stream;
class Tokenizer;
class TypeDescriptor;
class TypeScope;

// Generic operations on a reflected value, by its type's kind. Values are stored
// little-endian; Names and Strings go through the stream's serialization context, which
// must be set. Integer and Bool values honour the bit field (0 = whole field; else width
// in the low 16 bits, position of the lowest bit in the high 16): the field's bits are
// stored right-aligned (sign-extended for signed kinds) and inserted back leaving the
// other bits unchanged. Every operation fails on the first short read or write.
struct ValueHeader {
    u8 kindByte;  // kind in bits 0-6, bit 7 = packed
    Name type;
};

namespace ValueMode {
constexpr u32 kNoHeader = 1;
constexpr u32 kNoNames = 2;  // packed struct fields: no names, no terminator
}  // namespace ValueMode

// With a default value, struct fields equal to the default's are left out (mode 0).
bool SaveValue(const TypeDescriptor* type, u32 bitField, const void* value, const void* defaultValue, Stream& s,
               u32 mode);
// scope resolves stored enum and element type Names; header stands in for a value
// written without one. Mismatching stored values are converted where possible (Name and
// String, Float and Double) and skipped otherwise.
bool LoadValue(const TypeDescriptor* type, u32 bitField, const TypeScope* scope, void* value, Stream& s,
               const ValueHeader* header);
// kindByte 0: the header is read from the stream.
bool SkipValue(Stream& s, u8 kindByte, Name typeName);
bool ValuesEqual(const TypeDescriptor* type, u32 bitField, const void* a, const void* b);
String ValueToText(const TypeDescriptor* type, u32 bitField, const void* value, bool nested, bool listedOnly);
bool ParseValue(const TypeDescriptor* type, u32 bitField, void* value, Tokenizer& tokens);
