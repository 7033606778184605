/*
 * Encodes varints, Names and Strings for a package stream and keeps the tables that let a repeated
 * Name or String shrink to an index. Writer and reader enter new items in the same order, so an
 * index means the same entry on both sides; a value that is skipped must therefore still be read
 * through these methods. Lengths taken from the stream go through ReadBytes, which checks them
 * against the bytes left before growing its buffer. Objects are numbered separately by IndexOf.
 */
#include "Reflection/SerializationContext.h"

#include "IO/Stream.h"
#include "Reflection/Object.h"

namespace {
// Longer texts are read in pieces of this size, so that a forged length costs no more
// memory than the data that actually arrive.
constexpr u32 kReadPiece = 65536;
}  // namespace

i64 RemainingBytes(Stream& s) {
    if (!(s.GetFlags() & Stream::kSeekable))
        return -1;
    i64 size = s.GetSize();
    i64 at = s.Tell();
    if (size < 0 || at < 0)
        return -1;
    // A position past the end gives 0, since a negative result would be taken as "cannot tell".
    return size > at ? size - at : 0;
}

namespace {
// Reads n bytes into out, piece by piece; false when the stream ends first.
bool ReadBytes(Stream& s, u32 n, Array<char>& out) {
    i64 remaining = RemainingBytes(s);
    // When the remaining size is unknown (-1) this check is passed over, and the loop below finds
    // the end by a failed read.
    if (remaining >= 0 && i64(n) > remaining)
        return false;
    out.Resize(0);
    u32 got = 0;
    while (got < n) {
        u32 piece = n - got < kReadPiece ? n - got : kReadPiece;
        out.Resize(i32(got + piece));
        if (!ReadExact(s, out.Data() + got, piece))
            return false;
        got += piece;
    }
    return true;
}
}  // namespace

SerializationContext::SerializationContext() = default;

bool SerializationContext::WriteVarint(Stream& s, u32 value) {
    u8 bytes[5];
    i32 n = 0;
    i32 shift = 28;
    // Drops leading zero groups but stops at shift 0, so the value 0 still gives one byte. 300
    // stops at shift 7 and becomes 82 2C.
    while (shift > 0 && (value >> shift) == 0)
        shift -= 7;
    for (; shift > 0; shift -= 7)
        bytes[n++] = u8(0x80 | ((value >> shift) & 0x7F));
    bytes[n++] = u8(value & 0x7F);
    return WriteExact(s, bytes, u32(n));
}

bool SerializationContext::ReadVarint(Stream& s, u32* value) {
    u32 v = 0;
    while (true) {
        u8 b;
        if (!ReadExact(s, &b, 1))
            return false;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    *value = v;
    return true;
}

bool SerializationContext::WriteName(Stream& s, Name name) {
    if (names.Count() == 0) {
        names.PushBack(Name());
        nameIndex.ValueAt(nameIndex.FindOrInsert(Name()).index) = 0;
    }
    HashInsertResult r = nameIndex.FindOrInsert(name);
    if (!r.inserted)
        return WriteVarint(s, nameIndex.ValueAt(r.index));
    u32 index = u32(names.Count());
    nameIndex.ValueAt(r.index) = index;
    names.PushBack(name);
    String text = name.ToString();
    return WriteVarint(s, index) && WriteVarint(s, u32(text.Length())) && WriteExact(s, text.CStr(), u32(text.Length()));
}

bool SerializationContext::ReadName(Stream& s, Name* name) {
    if (names.Count() == 0)
        names.PushBack(Name());
    u32 index;
    if (!ReadVarint(s, &index))
        return false;
    // An index below the count is a known Name; one equal to the count announces a new Name whose
    // length and text follow.
    if (index < u32(names.Count())) {
        *name = names[i32(index)];
        return true;
    }
    if (index > u32(names.Count()))
        return false;
    u32 length;
    if (!ReadVarint(s, &length) || length > kMaxNameLength)
        return false;
    Array<char> text;
    if (!ReadBytes(s, length, text))
        return false;
    // Without a global table the Name stays empty but is still entered, so that later indices keep
    // their meaning.
    Name n;
    if (NameTable* table = NameTable::Global())
        n = table->FindOrAdd(StringView(text.Data(), i32(length)));
    names.PushBack(n);
    *name = n;
    return true;
}

bool SerializationContext::WriteString(Stream& s, const String& text) {
    if (text.IsEmpty()) {
        i32 zero = 0;
        return WriteExact(s, &zero, 4);
    }
    HashInsertResult r = strings.FindOrInsert(text);
    if (!r.inserted) {
        // The complement of table position 0 is -1, so a reference is negative for each position
        // and cannot be mistaken for a length.
        i32 ref = ~r.index;
        return WriteExact(s, &ref, 4);
    }
    i32 length = text.Length();
    return WriteExact(s, &length, 4) && WriteExact(s, text.CStr(), u32(length));
}

bool SerializationContext::ReadString(Stream& s, String* text) {
    i32 v;
    if (!ReadExact(s, &v, 4))
        return false;
    if (v < 0) {
        i32 index = ~v;
        if (index >= strings.Count())
            return false;
        *text = strings.KeyAt(index);
        return true;
    }
    if (v == 0) {
        text->Clear();
        return true;
    }
    Array<char> bytes;
    if (!ReadBytes(s, u32(v), bytes))
        return false;
    String read = String::FromChars(bytes.Data(), v);
    // Mirrors the insertion in WriteString; later references count on it.
    strings.FindOrInsert(read);
    *text = read;
    return true;
}

u32 SerializationContext::IndexOf(Core::Object* object) {
    HashInsertResult r = objectToIndex.FindOrInsert(object);
    if (r.inserted)
        objectToIndex.ValueAt(r.index) = nextObjectIndex++;
    return objectToIndex.ValueAt(r.index);
}
