// Reflected values by kind: their binary bodies in package streams and their text form.
//
// Sections: bit fields and fixed bodies; skipping; loading; saving; equality and text;
// parsing.

#include "Reflection/Value.h"

#include <inttypes.h>
#include <string.h>

#include "Core/Log.h"
#include "IO/Stream.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/Object.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/SerializationContext.h"
#include "Reflection/TypeDescriptor.h"
#include "Reflection/TypeScope.h"
#include "Text/Tokenizer.h"

namespace {

// Forged data can nest skipped values (structs in arrays in structs ...) without bound;
// real data never comes near this.
constexpr i32 kMaxDepth = 64;
// A dynamic array grows by at most this many elements ahead of the data read into it.
constexpr i32 kGrowStep = 4096;

// ---- Bit fields and fixed bodies ----

u32 BodySize(u32 kind) {
    // The width of a kind is the same in memory and in the stream. 0 marks kinds whose length
    // depends on their content, and callers test for it to choose the other path; Enum is one of
    // them because it is written as the Name of its item.
    switch (kind) {
        case ValueKind::kBool:
        case ValueKind::kByte:
        case ValueKind::kSByte:
            return 1;
        case ValueKind::kUShort:
        case ValueKind::kShort:
            return 2;
        case ValueKind::kUInt:
        case ValueKind::kInt:
        case ValueKind::kFloat:
            return 4;
        case ValueKind::kULong:
        case ValueKind::kLong:
        case ValueKind::kDouble:
            return 8;
        default:
            return 0;
    }
}

bool IsSigned(u32 kind) {
    return kind == ValueKind::kSByte || kind == ValueKind::kShort || kind == ValueKind::kInt || kind == ValueKind::kLong;
}

u64 Load(const void* p, u32 size) {
    // Starts at zero because only the low size bytes are copied: a Short holding -2 comes back as
    // 0xFFFE, and Extract adds the sign. Copying bytes also spares the field any alignment demand.
    u64 v = 0;
    memcpy(&v, p, size);  // little-endian targets
    return v;
}

void Store(void* p, u32 size, u64 v) { memcpy(p, &v, size); }

// Shifting a u64 by 64 is undefined, so the full width is a case of its own. Mask(3) is 7.
u64 Mask(u32 width) { return width >= 64 ? ~0ull : (1ull << width) - 1; }

u32 Width(u32 bitField) { return bitField & 0xFFFF; }
u32 Position(u32 bitField) { return bitField >> 16; }

// A bit field must lie inside its field; others count as the whole field.
bool ValidBitField(u32 bitField, u32 size) {
    // In a Byte, BitField(3, 4) ends at bit 7 and is accepted, while BitField(5, 4) would need 9
    // bits and is not.
    return bitField != 0 && Width(bitField) > 0 && Position(bitField) + Width(bitField) <= size * 8;
}

// The value of an integer or Bool field, sign-extended for the signed kinds.
u64 Extract(u32 kind, u32 bitField, const void* field) {
    u32 size = BodySize(kind);
    u64 v = Load(field, size);
    u32 width = size * 8;
    if (ValidBitField(bitField, size)) {
        width = Width(bitField);
        v = (v >> Position(bitField)) & Mask(width);
    }
    // Copies the top bit of the field into all bits above it. An SByte holding 0x50 with
    // BitField(3, 4) gives 5, binary 101; its top bit is set, so the result is -3.
    if (IsSigned(kind) && width < 64 && ((v >> (width - 1)) & 1))
        v |= ~Mask(width);
    return v;
}

void Insert(u32 kind, u32 bitField, void* field, u64 v) {
    u32 size = BodySize(kind);
    if (!ValidBitField(bitField, size)) {
        // A whole Bool is held as 0 or 1 whatever non-zero value comes in.
        if (kind == ValueKind::kBool)
            v = v != 0;
        Store(field, size, v);
        return;
    }
    // Only the bits under m change, and bits of v too high for the field are cut off instead of
    // spilling into its neighbours. Storing 5 with BitField(3, 4) into a byte of 0x8F uses m =
    // 0x70 and gives 0xDF.
    u64 m = Mask(Width(bitField)) << Position(bitField);
    u64 cur = Load(field, size);
    Store(field, size, (cur & ~m) | ((v << Position(bitField)) & m));
}

// Enum values are held at the type's size: 1, 2 or 8 bytes, any other size as 4.
u32 EnumWidth(const TypeDescriptor* type) {
    return type->size == 1 || type->size == 2 || type->size == 8 ? u32(type->size) : 4u;
}

// The kind takes the low seven bits and the top bit says packed, so a packed Int is 0x87. The
// named kinds start at 1, which leaves a byte of 0 free to mean "the header is still in the
// stream" when passed to Skip.
u8 HeaderByte(const TypeDescriptor* t) { return u8(t->kind | (t->IsPacked() ? 0x80 : 0)); }

const TypeDescriptor* Target(const TypeDescriptor* type, const void** value) {
    // Each level replaces both the type and the address by what they lead to. The last pointer may
    // be null, so callers test the address after this call and not only before it.
    while (type && type->kind == ValueKind::kIndirection) {
        *value = *static_cast<void* const*>(*value);
        type = type->element;
    }
    return type;
}

TypeDescriptor* FindStoredType(const TypeScope* scope, Name name) {
    // The given scope goes first, so that a type of its own wins over one of the same Name in the
    // root scope. Either scope may be missing.
    TypeDescriptor* t = scope ? scope->FindType(name) : nullptr;
    if (!t) {
        if (TypeScope* root = ClassRegistry::GetTypeScope())
            t = root->FindType(name);
    }
    return t;
}

// Laid over the memory of a dynamic array value, which the container operations treat as an Array;
// the order and widths of these members must match that class.
struct DynamicArrayHeader {
    u8* data;
    i32 count;
    i32 capacity;
};

// Array values carry no type Name in their header: their element's header follows the count.
bool IsArrayKind(u32 kind) { return kind == ValueKind::kFixedArray || kind == ValueKind::kDynamicArray; }

// The elements of a fixed or dynamic array value (the element type has a size); a
// negative stored count counts as none.
u32 ArrayElements(const TypeDescriptor* type, const void* value, const u8** data) {
    if (type->kind == ValueKind::kDynamicArray) {
        const DynamicArrayHeader* h = static_cast<const DynamicArrayHeader*>(value);
        *data = h->data;
        return h->count > 0 ? u32(h->count) : 0;
    }
    *data = static_cast<const u8*>(value);
    // A fixed array stores no count, so it follows from the sizes: 64 bytes with 16-byte elements
    // are 4 elements.
    return u32(type->size / type->element->size);
}

// Logs that a packed value's type is not known (its size in the stream cannot be told);
// false.
bool MandatoryTypeMissing(Name typeName) {
    Log::Printf("Mandatory type %s not found => aborting", typeName.ToString().CStr());
    return false;
}

// A value's header: the kind byte, then the type Name unless the kind is an array.
bool ReadHeader(Stream& s, SerializationContext* ctx, u8* kindByte, Name* typeName) {
    // For an array kind typeName is left untouched and nothing more is read.
    return ReadExact(s, kindByte, 1) && (IsArrayKind(*kindByte & 0x7F) || ctx->ReadName(s, typeName));
}

// An array's body header: the element count, the element's kind byte and type Name. A
// count beyond i32 is logged and refused.
bool ReadArrayHeader(Stream& s, SerializationContext* ctx, u32* count, u8* elementByte, Name* elementName) {
    if (!SerializationContext::ReadVarint(s, count) || !ReadExact(s, elementByte, 1) || !ctx->ReadName(s, elementName))
        return false;
    if (i32(*count) < 0) {
        Log::Printf("Bad array size => aborting");
        return false;
    }
    return true;
}

// ---- Skipping ----

bool Skip(Stream& s, u8 kindByte, Name typeName, i32 depth);

bool SkipBytes(Stream& s, i64 n) {
    // A stream that knows its size refuses here to go past its end; for others the outcome rests
    // with Stream::Skip.
    i64 remaining = RemainingBytes(s);
    if (remaining >= 0 && n > remaining)
        return false;
    return Stream::Skip(s, n);
}

// Packed elements are skipped by their type, one by one (a packed element's size in the
// stream is its memory size only for the fixed-width kinds).
bool SkipElements(Stream& s, u8 kindByte, Name elementName, u32 count, i32 depth) {
    u32 kind = kindByte & 0x7F;
    // Byte arrays are saved as one block whether or not the element type is packed, so they are
    // skipped as one too.
    if (kind == ValueKind::kByte || kind == ValueKind::kSByte)
        return SkipBytes(s, i64(count));
    // The count is widened before multiplying, since the largest accepted count times 8 does not
    // fit in 32 bits.
    if ((kindByte & 0x80) && BodySize(kind) != 0)
        return SkipBytes(s, i64(count) * BodySize(kind));
    for (u32 i = 0; i < count; ++i) {
        // Packed elements share the header read with the array and are skipped by it; the others
        // each carry their own, which the 0 tells Skip to read.
        if (!Skip(s, (kindByte & 0x80) ? kindByte : 0, elementName, depth + 1))
            return false;
    }
    return true;
}

bool Skip(Stream& s, u8 kindByte, Name typeName, i32 depth) {
    SerializationContext* ctx = GetSerializationContext(s);
    if (!ctx || depth > kMaxDepth)
        return false;
    // A caller that already has the header passes it in. Only a 0 makes this call read one from
    // the stream.
    if (kindByte == 0 && !ReadHeader(s, ctx, &kindByte, &typeName))
        return false;
    u32 kind = kindByte & 0x7F;
    if (BodySize(kind) != 0)
        return SkipBytes(s, BodySize(kind));
    switch (kind) {
        case ValueKind::kName:
        case ValueKind::kEnum: {
            Name n;
            // A dropped Name must still go through the context: it may be the one that defines a
            // new table entry, and without it all later indices would be off. The same goes for
            // Strings below.
            return ctx->ReadName(s, &n);
        }
        case ValueKind::kString: {
            String text;
            return ctx->ReadString(s, &text);
        }
        case ValueKind::kStruct: {
            if (kindByte & 0x80) {
                TypeScope* root = ClassRegistry::GetTypeScope();
                // The fields of a packed struct have neither names nor headers in the stream, so
                // their number and order can come only from the registered type.
                TypeDescriptor* t = root ? root->FindType(typeName) : nullptr;
                if (!t || !t->fieldScope)
                    return MandatoryTypeMissing(typeName);
                for (const PropertyDescriptor* p : t->fieldScope->properties) {
                    if (p->IsTransient())
                        continue;
                    if (!Skip(s, HeaderByte(p->type), p->type->name, depth + 1))
                        return false;
                }
                return true;
            }
            while (true) {
                Name property;
                if (!ctx->ReadName(s, &property))
                    return false;
                // The empty Name is the end mark that SaveAt puts after the last field.
                if (property.IsEmpty())
                    return true;
                if (!Skip(s, 0, Name(), depth + 1))
                    return false;
            }
        }
        case ValueKind::kObjectReference: {
            u32 index;
            Name a, b;
            // Streams before version 2 carry only the two Names, so there is no index to read.
            if (ctx->version >= 2 && !SerializationContext::ReadVarint(s, &index))
                return false;
            return ctx->ReadName(s, &a) && ctx->ReadName(s, &b);
        }
        case ValueKind::kFixedArray:
        case ValueKind::kDynamicArray: {
            u32 count;
            u8 elementByte;
            Name elementName;
            if (!ReadArrayHeader(s, ctx, &count, &elementByte, &elementName))
                return false;
            if (elementByte & 0x80) {
                TypeScope* root = ClassRegistry::GetTypeScope();
                if (!root || !root->FindType(elementName))
                    return MandatoryTypeMissing(elementName);
            }
            return SkipElements(s, elementByte, elementName, count, depth);
        }
        case ValueKind::kCustomA:
            // The length of a custom body is known only to the hooks, so the save, load and skip
            // hook of a kind must agree on it.
            return ctx->skipCustomA(&s);
        case ValueKind::kCustomB:
            return ctx->skipCustomB(&s);
        default:
            return false;
    }
}

// ---- Loading ----

bool LoadAt(const TypeDescriptor* type, u32 bitField, const TypeScope* scope, void* value, Stream& s,
            const ValueHeader* header, i32 depth);

// A stored value of another kind or type Name: Name and String convert into each other,
// Float and Double too; anything else is skipped.
bool Convert(const TypeDescriptor* type, void* value, Stream& s, SerializationContext* ctx, u8 kindByte, Name stored,
             i32 depth) {
    // The header has been consumed by now, so each branch reads just the body, in the width of the
    // stored kind and not of the field.
    u32 kind = kindByte & 0x7F;
    if (kind == ValueKind::kName && type->kind == ValueKind::kString) {
        Name n;
        if (!ctx->ReadName(s, &n))
            return false;
        *static_cast<String*>(value) = n.ToString();
        return true;
    }
    if (kind == ValueKind::kString && type->kind == ValueKind::kName) {
        String text;
        if (!ctx->ReadString(s, &text))
            return false;
        *static_cast<Name*>(value) = Name::FromString(text);
        return true;
    }
    if (kind == ValueKind::kDouble && type->kind == ValueKind::kFloat) {
        f64 d;
        if (!ReadExact(s, &d, 8))
            return false;
        *static_cast<f32*>(value) = f32(d);
        return true;
    }
    if (kind == ValueKind::kFloat && type->kind == ValueKind::kDouble) {
        f32 f;
        if (!ReadExact(s, &f, 4))
            return false;
        *static_cast<f64*>(value) = f64(f);
        return true;
    }
    // Skipping succeeds as long as the value can be stepped over. The field then keeps what it
    // held and loading goes on with the next one, so a changed property type does not fail the
    // load. Differing integer kinds, such as a stored UInt for an Int field, end here too.
    return Skip(s, kindByte, stored, depth + 1);
}

// Pending references from index first on whose field lies in [from, from + bytes) move
// by the same offset to to, or are dropped when to is null.
void MovePending(SerializationContext* ctx, i32 first, const u8* from, u64 bytes, u8* to) {
    Array<SerializationContext::PendingReference>& pending = ctx->pending;
    // The list is compacted in place: kept never runs ahead of i, so no entry is overwritten
    // before it was looked at.
    i32 kept = first;
    for (i32 i = first; i < pending.Count(); ++i) {
        SerializationContext::PendingReference r = pending[i];
        const u8* field = static_cast<const u8*>(r.field);
        // Only addresses are compared and the old storage is never read, so from may point to
        // memory that is already released. A field 16 bytes into the old storage ends up 16 bytes
        // into the new one.
        if (field >= from && field < from + bytes) {
            if (!to)
                continue;
            r.field = to + (field - from);
        }
        pending[kept++] = r;
    }
    pending.Resize(kept);
}

bool LoadArray(const TypeDescriptor* type, const TypeScope* scope, void* value, Stream& s, SerializationContext* ctx,
               i32 depth) {
    u32 count;
    u8 elementByte;
    Name elementName;
    if (!ReadArrayHeader(s, ctx, &count, &elementByte, &elementName))
        return false;
    u32 elementKind = elementByte & 0x7F;
    bool packed = (elementByte & 0x80) != 0;
    // May be null for unpacked elements, which can still be skipped by their own headers; packed
    // ones cannot be read without their type.
    TypeDescriptor* stored = FindStoredType(scope, elementName);
    if (packed && !stored)
        return MandatoryTypeMissing(elementName);
    const TypeDescriptor* e = type->element;
    // An object reference needs no registered type, as its body is the same for each class. The
    // size test also guards the divisions by e->size below.
    bool same = e && (stored || elementKind == ValueKind::kObjectReference) && elementKind == e->kind &&
                elementName == e->name && e->size > 0;
    // The elements are stepped over and the array keeps its present content.
    if (!same)
        return SkipElements(s, elementByte, elementName, count, depth);

    // Every element takes at least one byte (a fixed-width packed one its body): a count
    // the stream cannot fill fails before anything is sized.
    bool raw = elementKind == ValueKind::kByte || elementKind == ValueKind::kSByte;
    u64 least = packed && BodySize(elementKind) ? BodySize(elementKind) : 1;
    i64 remaining = RemainingBytes(s);
    // Multiplied in 64 bits: 1000 packed Ints need 4000 bytes, so 3999 left in the stream are
    // refused here.
    if (remaining >= 0 && u64(count) * least > u64(remaining))
        return false;

    u32 stride = u32(e->size);
    ValueHeader h{elementByte, elementName};
    u32 taken = count;
    u8* data = nullptr;
    bool grow = false;
    if (type->kind == ValueKind::kFixedArray) {
        u32 capacity = u32(type->size / e->size);
        // Six stored elements for an array of four fill the four, and the last two are skipped at
        // the end. Fewer stored elements leave the tail of the array as it was.
        taken = count < capacity ? count : capacity;
        data = static_cast<u8*>(value);
    } else if (type->containerOps.IsSet()) {
        grow = true;
    } else {
        // Without container operations the array keeps its size.
        DynamicArrayHeader* a = static_cast<DynamicArrayHeader*>(value);
        u32 have = a->count > 0 ? u32(a->count) : 0;
        taken = count < have ? count : have;
        data = a->data;
    }

    // References read into the elements wait in the context until the package is
    // complete: they must not point into storage that the array discards or moves.
    i32 firstPending = ctx->pending.Count();
    if (grow) {
        const DynamicArrayHeader* a = static_cast<const DynamicArrayHeader*>(value);
        // Resizing may release the present storage, so references recorded into it earlier, from
        // any point of the load, are dropped first. The search thus starts at entry 0 and spans
        // the whole capacity, not only the elements in use; a negative capacity counts by its
        // magnitude.
        if (a->data && a->capacity != 0)
            MovePending(ctx, 0, static_cast<const u8*>(a->data), u64(a->capacity < 0 ? -a->capacity : a->capacity) * stride,
                        nullptr);
        // Taken again because dropping entries shortens the list. From here on, new entries belong
        // to the elements of this array.
        firstPending = ctx->pending.Count();
    }
    u32 done = 0;
    while (done < taken) {
        u32 upto = taken;
        if (grow) {
            // 10000 elements are sized in the steps 4096, 8192 and 10000, each only after the data
            // of the step before have arrived.
            upto = taken - done > u32(kGrowStep) ? done + u32(kGrowStep) : taken;
            u8* before = data;
            type->containerOps(ContainerOp::kResize, value, nullptr, i32(upto));
            void* storage = nullptr;
            type->containerOps(ContainerOp::kStorage, value, &storage, 0);
            // Asked for after each resize, because growing may have moved the elements and the old
            // address is then no longer valid.
            data = static_cast<u8*>(storage);
            if (!data)
                return false;
            // Only the first done elements can have recorded references so far, so the range to
            // move ends there.
            if (before && before != data)
                MovePending(ctx, firstPending, before, u64(done) * stride, data);
        }
        if (raw) {
            if (!ReadExact(s, data + done, upto - done))
                return false;
        } else {
            for (u32 i = done; i < upto; ++i) {
                // A packed array hands its one element header to each element; otherwise null
                // makes LoadAt read a header per element.
                if (!LoadAt(e, 0, scope, data + u64(i) * stride, s, packed ? &h : nullptr, depth + 1))
                    return false;
            }
        }
        done = upto;
    }
    // With no elements the loop never ran, so the container is emptied here; otherwise it would
    // keep its old content.
    if (grow && taken == 0)
        type->containerOps(ContainerOp::kResize, value, nullptr, 0);
    // Whatever did not fit is consumed, so that the stream stands at the next value.
    return SkipElements(s, elementByte, elementName, count - taken, depth);
}

bool LoadAt(const TypeDescriptor* type, u32 bitField, const TypeScope* scope, void* value, Stream& s,
            const ValueHeader* header, i32 depth) {
    if (depth > kMaxDepth)
        return false;
    const void* target = value;
    if (type && type->kind == ValueKind::kIndirection) {
        type = Target(type, &target);
        // The bit field describes the property that holds the pointer and has no meaning for the
        // value behind it.
        bitField = 0;
    }
    value = const_cast<void*>(target);
    SerializationContext* ctx = GetSerializationContext(s);
    if (!type || !value || !ctx)
        return false;

    u8 kindByte;
    Name stored;
    // Inside packed data the caller supplies the header, because none was written.
    if (header) {
        kindByte = header->kindByte;
        stored = header->type;
    } else if (!ReadHeader(s, ctx, &kindByte, &stored)) {
        return false;
    }
    u32 kind = kindByte & 0x7F;
    // Array headers hold no type Name, so arrays are matched by kind here and by their element
    // type in LoadArray.
    if (kind != type->kind || (!IsArrayKind(kind) && stored != type->name))
        return Convert(type, value, s, ctx, kindByte, stored, depth);

    if (u32 n = BodySize(kind)) {
        // Starts at zero because fewer than eight bytes may be read into it.
        u64 v = 0;
        if (!ReadExact(s, &v, n))
            return false;
        if (kind == ValueKind::kFloat || kind == ValueKind::kDouble) {
            memcpy(value, &v, n);
        } else {
            if (IsSigned(kind) && n < 8 && ((v >> (n * 8 - 1)) & 1))
                v |= ~Mask(n * 8);
            // Goes through Insert so that neighbours sharing the same storage keep their bits.
            Insert(kind, bitField, value, v);
        }
        return true;
    }
    switch (kind) {
        case ValueKind::kName:
            return ctx->ReadName(s, static_cast<Name*>(value));
        case ValueKind::kString:
            return ctx->ReadString(s, static_cast<String*>(value));
        case ValueKind::kEnum: {
            Name item;
            if (!ctx->ReadName(s, &item))
                return false;
            // With a scope, the items come from the enum found there under the stored Name;
            // without one, from the type of the field.
            const TypeDescriptor* e = scope ? scope->FindTypeLocal(stored, true) : type;
            // The item Name has been read already, so the stream is in step and the field simply
            // keeps its value. An item Name that is not in the list has the same effect.
            if (!e)
                return true;
            for (const EnumItem& it : e->items) {
                if (it.name == item) {
                    // The item is matched by Name and its present value stored, so items may be
                    // renumbered without harm to old data, but a renamed item is no longer found.
                    Store(value, EnumWidth(type), it.value);
                    break;
                }
            }
            return true;
        }
        case ValueKind::kStruct: {
            const TypeScope* fields = type->fieldScope;
            if (!fields)
                return false;
            if (kindByte & 0x80) {
                // The writer leaves transient fields out; so does the reader.
                for (const PropertyDescriptor* p : fields->properties) {
                    if (p->IsTransient())
                        continue;
                    // The header is made up from the declared type of the field, as the stream has
                    // none. Nothing here can notice a difference, so a packed struct must be read
                    // with the same fields in the same order as it was written.
                    ValueHeader h{HeaderByte(p->type), p->type->name};
                    if (!LoadAt(p->type, p->bitField, scope, static_cast<u8*>(value) + p->offset, s, &h, depth + 1))
                        return false;
                }
                return true;
            }
            while (true) {
                Name property;
                if (!ctx->ReadName(s, &property))
                    return false;
                if (property.IsEmpty())
                    return true;
                // The search includes the scopes along the lookup links, so inherited properties
                // are found as well. A property that no longer exists is skipped by its own
                // header, and one that is absent from the stream keeps its current value.
                const PropertyDescriptor* p = fields->FindProperty(property, true);
                bool ok = p ? LoadAt(p->type, p->bitField, scope, static_cast<u8*>(value) + p->offset, s, nullptr,
                                     depth + 1)
                            : Skip(s, 0, Name(), depth + 1);
                if (!ok)
                    return false;
            }
        }
        case ValueKind::kObjectReference: {
            u32 index = 0;
            Name package, object;
            if (ctx->version >= 2 && !SerializationContext::ReadVarint(s, &index))
                return false;
            if (!ctx->ReadName(s, &package) || !ctx->ReadName(s, &object))
                return false;
            // Index 0 with two empty Names is how a null reference is written. Nothing is recorded
            // for it and the field is not touched.
            if (index == 0 && package.IsEmpty() && object.IsEmpty())
                return true;
            // The entry keeps the address of the field, so the field must stay where it is until
            // the references are resolved, or be followed as LoadArray does with MovePending.
            ctx->pending.PushBack(SerializationContext::PendingReference{value, package, object, index, type->flags});
            return true;
        }
        case ValueKind::kFixedArray:
        case ValueKind::kDynamicArray:
            return LoadArray(type, scope, value, s, ctx, depth);
        case ValueKind::kCustomA:
            return ctx->loadCustomA(value, &s);
        case ValueKind::kCustomB:
            return ctx->loadCustomB(value, &s);
        default:
            return false;
    }
}

// ---- Saving ----

bool SaveAt(const TypeDescriptor* type, u32 bitField, const void* value, const void* def, Stream& s, u32 mode) {
    if (type && type->kind == ValueKind::kIndirection) {
        type = Target(type, &value);
        if (def)
            Target(type, &def);
        bitField = 0;
    }
    SerializationContext* ctx = GetSerializationContext(s);
    if (!type || !value || !ctx)
        return false;
    u32 kind = type->kind;
    // The header is left out where the enclosing packed struct or array already fixes the type;
    // the reader then supplies an equal one itself.
    if (!(mode & ValueMode::kNoHeader)) {
        u8 b = HeaderByte(type);
        if (!WriteExact(s, &b, 1))
            return false;
        if (!IsArrayKind(kind) && !ctx->WriteName(s, type->name))
            return false;
    }
    if (u32 n = BodySize(kind)) {
        // A bit field is widened to its full kind: a 3-bit UInt field takes 4 bytes in the stream,
        // so its width and position may change without altering the format.
        u64 v = (kind == ValueKind::kFloat || kind == ValueKind::kDouble) ? Load(value, n) : Extract(kind, bitField, value);
        if (kind == ValueKind::kBool && !ValidBitField(bitField, 1))
            v = v != 0;
        return WriteExact(s, &v, n);
    }
    switch (kind) {
        case ValueKind::kName:
            return ctx->WriteName(s, *static_cast<const Name*>(value));
        case ValueKind::kString:
            return ctx->WriteString(s, *static_cast<const String*>(value));
        case ValueKind::kEnum: {
            u32 width = EnumWidth(type);
            u64 v = Load(value, width);
            u64 m = Mask(width * 8);
            for (const EnumItem& it : type->items) {
                // Item values are 64 bits wide but memory holds only the width of the enum, so
                // both sides are cut to it: -1 in a 1-byte enum is compared as 0xFF. If items
                // share a value, the first one's Name is written.
                if ((it.value & m) == v)
                    return ctx->WriteName(s, it.name);
            }
            Log::Printf("Invalid item value: %" PRId64 ", aborting save", i64(v));
            // Saving fails as a whole, since there is no Name to write; the header of this value
            // may be in the stream by then.
            return false;
        }
        case ValueKind::kStruct: {
            const TypeScope* fields = type->fieldScope;
            if (!fields)
                return false;
            u32 m = type->IsPacked() ? (mode | ValueMode::kNoHeader | ValueMode::kNoNames) : mode;
            for (const PropertyDescriptor* p : fields->properties) {
                if (p->IsTransient())
                    continue;
                const u8* field = static_cast<const u8*>(value) + p->offset;
                // Fields equal to the default may be left out only in mode 0. In packed data the
                // reader goes by position, so a missing field would shift all that follow.
                const u8* defField = def && m == 0 ? static_cast<const u8*>(def) + p->offset : nullptr;
                // Takes the addresses of the two structs, not of the fields.
                if (defField && PropertyValuesEqual(p, value, def))
                    continue;
                if (!(m & ValueMode::kNoNames)) {
                    // An empty array can be left out because fields are found by Name here; in
                    // packed data it has to be written as a count of 0.
                    if (p->type->kind == ValueKind::kDynamicArray &&
                        reinterpret_cast<const DynamicArrayHeader*>(field)->count == 0)
                        continue;
                    if (!ctx->WriteName(s, p->name))
                        return false;
                }
                // kNoNames applies to the fields of this struct only, and a packed struct further
                // down sets it again for itself. kNoHeader is passed on.
                if (!SaveAt(p->type, p->bitField, field, defField, s, m & ~ValueMode::kNoNames))
                    return false;
            }
            // The end mark for the reader's loop over property Names; a packed struct ends with
            // its last field and needs none.
            return type->IsPacked() || ctx->WriteName(s, Name());
        }
        case ValueKind::kObjectReference: {
            Core::Object* o = *static_cast<Core::Object* const*>(value);
            if (o && (type->flags & TypeDescriptor::kWeakReference) && o->StrongCount() == 0)
                o = nullptr;
            if (ctx->version >= 2) {
                u32 index = 0;
                // Objects flagged kNotIndexed get index 0 like null, and only the two Names tell
                // them apart.
                if (o && !(o->GetFlags() & Core::Object::kNotIndexed)) {
                    index = ctx->IndexOf(o);
                    // Collects objects that are pointed to but not in the saved set at this
                    // moment. One saved later stays in this set, so membership alone does not mean
                    // that it is missing.
                    if (ctx->saved.Find(o) < 0)
                        ctx->referenced.FindOrInsert(o);
                }
                if (!SerializationContext::WriteVarint(s, index))
                    return false;
            }
            // Package first, then object, as the reader expects. An object without a package gets
            // an empty package Name.
            Name package = o && o->GetPackage() ? o->GetPackage()->GetName() : Name();
            return ctx->WriteName(s, package) && ctx->WriteName(s, o ? o->GetName() : Name());
        }
        case ValueKind::kFixedArray:
        case ValueKind::kDynamicArray: {
            const TypeDescriptor* e = type->element;
            if (!e || e->size == 0)
                return false;
            const u8* data;
            u32 count = ArrayElements(type, value, &data);
            u8 b = HeaderByte(e);
            // The element header is written once for the whole array, even for a count of 0, and
            // also when unpacked elements repeat it one by one.
            if (!SerializationContext::WriteVarint(s, count) || !WriteExact(s, &b, 1) || !ctx->WriteName(s, e->name))
                return false;
            if (e->kind == ValueKind::kByte || e->kind == ValueKind::kSByte)
                return WriteExact(s, data, count);
            u32 elementMode = e->IsPacked() ? (ValueMode::kNoHeader | ValueMode::kNoNames) : 0;
            for (u32 i = 0; i < count; ++i) {
                // Elements get no default to compare with: each one must be present for the count
                // to hold.
                if (!SaveAt(e, 0, data + u64(i) * e->size, nullptr, s, elementMode))
                    return false;
            }
            return true;
        }
        case ValueKind::kCustomA:
            return ctx->saveCustomA(value, &s);
        case ValueKind::kCustomB:
            return ctx->saveCustomB(value, &s);
        default:
            return false;
    }
}

}  // namespace

bool SaveValue(const TypeDescriptor* type, u32 bitField, const void* value, const void* defaultValue, Stream& s,
               u32 mode) {
    return SaveAt(type, bitField, value, defaultValue, s, mode);
}

bool LoadValue(const TypeDescriptor* type, u32 bitField, const TypeScope* scope, void* value, Stream& s,
               const ValueHeader* header) {
    return LoadAt(type, bitField, scope, value, s, header, 0);
}

bool SkipValue(Stream& s, u8 kindByte, Name typeName) { return Skip(s, kindByte, typeName, 0); }

// ---- Equality and text ----

bool ValuesEqual(const TypeDescriptor* type, u32 bitField, const void* a, const void* b) {
    if (!type)
        return false;
    u32 kind = type->kind;
    switch (kind) {
        case ValueKind::kFloat:
            // Compared as numbers, so 0 equals -0 and a NaN differs even from itself; a NaN
            // property thus never counts as equal to its default.
            return *static_cast<const f32*>(a) == *static_cast<const f32*>(b);
        case ValueKind::kDouble:
            return *static_cast<const f64*>(a) == *static_cast<const f64*>(b);
        case ValueKind::kName:
        case ValueKind::kObjectReference:
        case ValueKind::kCustomA:
            // Object references are equal when they hold the same pointer; the objects themselves
            // are not compared.
            return memcmp(a, b, 8) == 0;
        case ValueKind::kCustomB:
            return memcmp(a, b, 16) == 0;
        case ValueKind::kString:
            return static_cast<const String*>(a)->Equals(*static_cast<const String*>(b));
        case ValueKind::kEnum:
            return memcmp(a, b, EnumWidth(type)) == 0;
        case ValueKind::kStruct: {
            if (!type->fieldScope)
                return false;
            for (const PropertyDescriptor* p : type->fieldScope->properties) {
                if (!PropertyValuesEqual(p, a, b))
                    return false;
            }
            return true;
        }
        case ValueKind::kFixedArray:
        case ValueKind::kDynamicArray: {
            const TypeDescriptor* e = type->element;
            if (!e || e->size == 0)
                return false;
            // The stored counts must agree first, so the count of a can serve for both arrays in
            // the loop below.
            if (kind == ValueKind::kDynamicArray &&
                static_cast<const DynamicArrayHeader*>(a)->count != static_cast<const DynamicArrayHeader*>(b)->count)
                return false;
            const u8 *da, *db;
            u32 count = ArrayElements(type, a, &da);
            ArrayElements(type, b, &db);
            for (u32 i = 0; i < count; ++i) {
                if (!ValuesEqual(e, 0, da + u64(i) * e->size, db + u64(i) * e->size))
                    return false;
            }
            return true;
        }
        case ValueKind::kIndirection: {
            const void* pa = *static_cast<void* const*>(a);
            const void* pb = *static_cast<void* const*>(b);
            // Two null pointers are equal and a single one is not; only when both are set are the
            // values behind them compared.
            if (!pa || !pb)
                return pa == pb;
            return ValuesEqual(type->element, 0, pa, pb);
        }
        default:
            // Comparing extracted values ignores the other bits of the same storage, so
            // neighbouring bit fields do not make two values differ.
            if (ValueKind::IsInteger(kind))
                return Extract(kind, bitField, a) == Extract(kind, bitField, b);
            return false;
    }
}

// Recurses through fields, elements and pointers. nested decides whether arrays are written out
// and listedOnly which fields of a struct appear; a null type or value gives an empty text.
String ValueToText(const TypeDescriptor* type, u32 bitField, const void* value, bool nested, bool listedOnly) {
    if (!type || !value)
        return String();
    u32 kind = type->kind;
    switch (kind) {
        case ValueKind::kBool:
            return String(Extract(kind, bitField, value) ? "true" : "false");
        case ValueKind::kByte:
        case ValueKind::kSByte:
        case ValueKind::kUShort:
        case ValueKind::kShort:
        case ValueKind::kInt:
            // Extract has already extended the sign, so a Short of 0xFFFE prints as -2 while a
            // UShort with the same bits prints as 65534.
            return String::FromFormat("%d", i32(Extract(kind, bitField, value)));
        case ValueKind::kUInt:
            return String::FromFormat("%u", u32(Extract(kind, bitField, value)));
        case ValueKind::kULong:
            return String::FromFormat("%" PRIu64, Extract(kind, bitField, value));
        case ValueKind::kLong:
            return String::FromFormat("%" PRId64, i64(Extract(kind, bitField, value)));
        case ValueKind::kFloat:
            // Six significant digits: 0.1234567 becomes 0.123457, so the text does not always give
            // back the exact value.
            return String::FromFormat("%g", f64(*static_cast<const f32*>(value)));
        case ValueKind::kDouble:
            return String::FromFormat("%g", *static_cast<const f64*>(value));
        case ValueKind::kName:
            return static_cast<const Name*>(value)->ToString();
        case ValueKind::kString:
            return *static_cast<const String*>(value);
        case ValueKind::kEnum: {
            u32 width = EnumWidth(type);
            u64 v = Load(value, width);
            for (const EnumItem& it : type->items) {
                if ((it.value & Mask(width * 8)) == v)
                    return it.name.ToString();
            }
            return String("<invalid>");
        }
        case ValueKind::kStruct: {
            String out("{");
            bool first = true;
            if (type->fieldScope) {
                for (const PropertyDescriptor* p : type->fieldScope->properties) {
                    if (listedOnly && !(p->flags & PropertyDescriptor::kListed))
                        continue;
                    if (!first)
                        out.AppendCString(", ");
                    // A flag and not the loop index decides on the comma, because unlisted fields
                    // before the first shown one are passed over.
                    first = false;
                    out.Append(PropertyToText(p, value, nested, listedOnly));
                }
            }
            out.AppendCString("}");
            return out;
        }
        case ValueKind::kObjectReference: {
            const void* p = *static_cast<void* const*>(value);
            return p ? String::FromFormat("0x%" PRIxPTR, uintptr_t(p)) : String("null");
        }
        case ValueKind::kFixedArray:
        case ValueKind::kDynamicArray: {
            if (!nested)
                return String("...");
            const TypeDescriptor* e = type->element;
            String out("[");
            if (e && e->size) {
                const u8* data;
                u32 count = ArrayElements(type, value, &data);
                for (u32 i = 0; i < count; ++i) {
                    if (i)
                        out.AppendCString(", ");
                    // Once an array is written out, so are the arrays inside its elements.
                    out.Append(ValueToText(e, 0, data + u64(i) * e->size, true, listedOnly));
                }
            }
            out.AppendCString("]");
            return out;
        }
        case ValueKind::kIndirection: {
            const void* p = *static_cast<void* const*>(value);
            // A null pointer gives an empty text, unlike a null object reference, which gives
            // "null".
            return p ? ValueToText(type->element, 0, p, nested, listedOnly) : String();
        }
        default:
            return String();
    }
}

// ---- Parsing ----

namespace {
// Compared directly with what Tokenizer::Next returns, so both numbers must follow its numbering
// of keywords.
constexpr i32 kTrueKeyword = 172;
constexpr i32 kFalseKeyword = 173;

// An integer token, after an optional minus where allowed; false for anything else.
bool ReadInteger(Tokenizer& tokens, bool allowMinus, u64* value) {
    Token t;
    bool negative = false;
    // Peek leaves the token in place, so without a minus the same token is read again by Next.
    if (allowMinus && tokens.Peek(t) == TokenType::kMinus) {
        tokens.Consume();
        negative = true;
    }
    // A negative number is returned in two's complement: -5 becomes 0xFFFFFFFFFFFFFFFB, of which
    // Insert keeps the low bytes or bits that the field has room for.
    if (tokens.Next(t) != TokenType::kInteger)
        return false;
    *value = negative ? u64(0) - t.Value() : t.Value();
    return true;
}
}  // namespace

// Reads the tokens of one value and leaves those after it to the caller. On failure the field is
// unchanged, but tokens already taken are not put back.
bool ParseValue(const TypeDescriptor* type, u32 bitField, void* value, Tokenizer& tokens) {
    if (type && type->kind == ValueKind::kIndirection) {
        const void* target = value;
        type = Target(type, &target);
        value = const_cast<void*>(target);
        bitField = 0;
    }
    if (!type || !value)
        return false;
    u32 kind = type->kind;
    Token t;
    switch (kind) {
        case ValueKind::kBool: {
            i32 k = tokens.Next(t);
            if (k != kTrueKeyword && k != kFalseKeyword)
                return false;
            Insert(kind, bitField, value, k == kTrueKeyword ? 1 : 0);
            return true;
        }
        case ValueKind::kFloat:
        case ValueKind::kDouble: {
            bool negative = false;
            if (tokens.Peek(t) == TokenType::kMinus) {
                tokens.Consume();
                negative = true;
            }
            // An integer token is accepted as well, so "-3" parses into a Float as -3.0.
            i32 k = tokens.Next(t);
            f64 d;
            if (k == TokenType::kInteger)
                d = f64(t.Value());
            else if (k == TokenType::kFloat)
                d = t.Double();
            else
                return false;
            if (negative)
                d = -d;
            if (kind == ValueKind::kFloat)
                *static_cast<f32*>(value) = f32(d);
            else
                *static_cast<f64*>(value) = d;
            return true;
        }
        case ValueKind::kName:
        case ValueKind::kString: {
            tokens.ReadLine(t, 0);
            if (t.Type() != TokenType::kIdentifier)
                return false;
            // The length comes from the token, as its text need not end where a terminator stands.
            String text = String::FromChars(t.Text(), i32(t.TextLength()));
            if (kind == ValueKind::kName)
                *static_cast<Name*>(value) = Name::FromString(text);
            else
                *static_cast<String*>(value) = text;
            return true;
        }
        case ValueKind::kEnum: {
            if (tokens.Next(t) != TokenType::kIdentifier)
                return false;
            for (const EnumItem& it : type->items) {
                String name = it.name.ToString();
                // Comparing the lengths first keeps a prefix from matching, so "Red" does not
                // select an item "RedDark". Upper and lower case differ.
                if (name.Length() == i32(t.TextLength()) && memcmp(name.CStr(), t.Text(), t.TextLength()) == 0) {
                    Store(value, EnumWidth(type), it.value);
                    return true;
                }
            }
            return false;
        }
        default:
            if (ValueKind::IsInteger(kind)) {
                u64 v;
                // A minus is taken only for the signed kinds; for an unsigned field it is not an
                // integer token, and parsing fails.
                if (!ReadInteger(tokens, IsSigned(kind), &v))
                    return false;
                Insert(kind, bitField, value, v);
                return true;
            }
            return true;
    }
}
