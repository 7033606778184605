#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/HashMap.h"
#include "Core/Name.h"
#include "Core/String.h"
#include "IO/Stream.h"

namespace Core {
class Object;
}

// The tables that one section of a package stream shares: Names and Strings are written
// once and then referred to by index, objects by their index. A stream being written or
// read carries a pointer to its current context. Reads check every count against what the
// stream can still deliver and fail on a short or forged input.
class SerializationContext {
public:
    // A reference read before its target: resolved when the package is complete.
    struct PendingReference {
        void* field;
        Name package;
        Name object;
        u32 index;
        u32 typeFlags;
    };

    // Name texts are at most this long.
    static constexpr u32 kMaxNameLength = 65536;

    SerializationContext();

    // Most significant 7-bit group first, bit 7 set on every byte but the last (200 is
    // 81 48). Reading keeps the low 32 bits of a longer sequence.
    static bool WriteVarint(Stream& s, u32 value);
    static bool ReadVarint(Stream& s, u32* value);

    // A new Name is its index (the count so far), its text length and text; a known one
    // its index; Name 0 is index 0.
    bool WriteName(Stream& s, Name name);
    // False for an index past the next new one or a text longer than kMaxNameLength.
    bool ReadName(Stream& s, Name* name);
    // i32: a length and the bytes for a new String (empty ones never enter the table), or
    // the complement of a table index.
    bool WriteString(Stream& s, const String& text);
    bool ReadString(Stream& s, String* text);

    // The object's index, assigned on first use (counting from 1).
    u32 IndexOf(Core::Object* object);

    Array<PendingReference> pending;
    HashMap<Name, u32> nameIndex;
    Array<Name> names;
    HashSet<String> strings;
    u32 version = 3;
    HashMap<u32, Core::Object*> indexToObject;
    HashMap<Core::Object*, u32> objectToIndex;
    HashSet<Core::Object*> saved;
    HashSet<Core::Object*> referenced;
    u32 nextObjectIndex = 1;

    using SaveHook = Delegate<bool(const void* value, Stream* s)>;
    using LoadHook = Delegate<bool(void* value, Stream* s)>;
    using SkipHook = Delegate<bool(Stream* s)>;
    SaveHook saveCustomA;
    LoadHook loadCustomA;
    SaveHook saveCustomB;
    LoadHook loadCustomB;
    SkipHook skipCustomA;
    SkipHook skipCustomB;
    Delegate<void(SerializationContext*)> loadFinished;
};

// The context a stream is being written or read with, null for none: the package reader
// and writer set it for each section, the value encoding reads its tables from it.
inline SerializationContext* GetSerializationContext(const Stream& s) {
    return static_cast<SerializationContext*>(s.GetContextSlot());
}
inline void SetSerializationContext(Stream& s, SerializationContext* context) { s.SetContextSlot(context); }

// Bytes the stream can still deliver, or -1 when it cannot tell.
i64 RemainingBytes(Stream& s);
