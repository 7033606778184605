/*
 * Writes and reads a package as a header followed by a payload of name records, top-level instance
 * records and, from version 2 on, the instances reached only by reference. Saving walks the object
 * tree through SaveInstance and then drains the context's list of referenced objects; loading
 * mirrors that order record by record through LoadInstanceAt. The SerializationContext attached to
 * the stream is the state both directions share, so one must be set before any instance is written
 * or read. References met during a load stay pending and are patched by LinkReferences after the
 * last record, since a target may come later in the stream than the field naming it.
 */
#include "Reflection/PackageFile.h"

#include <string.h>

#include "Core/Array.h"
#include "Core/Log.h"
#include "Core/ParallelFor.h"
#include "Core/Profiler.h"
#include "IO/DeflateStream.h"
#include "IO/Inflate.h"
#include "IO/InflateStream.h"
#include "IO/MemoryStream.h"
#include "IO/ParallelDeflate.h"
#include "IO/Stream.h"
#include "IO/StringStream.h"
#include "Reflection/ClassDescriptor.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/Object.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/SerializationContext.h"
#include "Reflection/TypeDescriptor.h"
#include "Reflection/Value.h"

using Core::Object;
using Core::Package;

namespace {

// The layout of a dynamic array value.
struct DynamicArrayHeader {
    void* data;
    // SaveInstance reads this through a cast field pointer to tell whether an array is empty, so
    // the member order must match the real array type.
    i32 count;
    i32 capacity;
};

// Sets a stream's serialization context for a scope and puts the previous one back.
class ContextScope {
public:
    // The previous context is captured in the initialiser list, before the body replaces it.
    ContextScope(Stream& s, SerializationContext* context) : m_stream(s), m_previous(GetSerializationContext(s)) {
        SetSerializationContext(s, context);
    }
    ~ContextScope() { SetSerializationContext(m_stream, m_previous); }
    // A copy would restore the previous context a second time, possibly over a newer one.
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    Stream& m_stream;
    SerializationContext* m_previous;
};

bool WriteU32(Stream& s, u32 v) { return WriteExact(s, &v, 4); }
bool ReadU32(Stream& s, u32* v) { return ReadExact(s, v, 4); }

// ---- Instance records ----

bool LoadInstanceAt(Object** out, Stream& s, bool skip, i32 depth) {
    *out = nullptr;
    // Reads one record in the order SaveInstance writes it: index, class name, child count, named
    // properties up to an empty name, then the children by recursion. On success the object comes
    // back without a reference; null with true means that the record was consumed but skipped.
    SerializationContext* ctx = GetSerializationContext(s);
    // Records nest by recursion, so this bounds the stack a file can use. Top-level records have
    // depth 0, so depth 1024 is still accepted and 1025 fails.
    if (!ctx || depth > PackageFile::kMaxInstanceDepth)
        return false;
    u32 index = 0;
    // Records before version 2 carry no index; it then stays 0 and the object is not entered in
    // indexToObject.
    if (ctx->version >= 2 && !SerializationContext::ReadVarint(s, &index))
        return false;
    Name className;
    u32 children;
    // A count of 2^31 or more turns negative as i32 and is refused.
    if (!ctx->ReadName(s, &className) || !SerializationContext::ReadVarint(s, &children) || i32(children) < 0)
        return false;

    ClassDescriptor* cls = nullptr;
    // Starts as the caller's wish and also turns true for an unknown class. It is handed down to
    // the children, so the whole subtree is read past and the stream stays aligned for the next
    // record.
    bool skipping = skip;
    if (!skip) {
        cls = ClassRegistry::FindClass(className);
        if (!cls) {
            Log::Printf("Failed to find class %s, skipping instance", className.ToString().CStr());
            skipping = true;
        }
    }
    Object* object = nullptr;
    // Kept from the fresh object so that the bit can be put back after loading, whatever the flags
    // hold by then.
    u32 classMark = 0;
    if (!skipping) {
        object = cls->CreateInstance();
        if (!object)
            return false;
        // This temporary reference keeps the object alive while its properties and children load;
        // fail() gives it up with Release, success with ReleaseNoFinalise.
        object->AddRef();
        classMark = object->GetFlags() & Object::kClassMark;
        if (ctx->version >= 2)
            ctx->indexToObject.ValueAt(ctx->indexToObject.FindOrInsert(index).index) = object;
    }
    // A failure drops the object and its subtree (the context's maps and pending
    // references die with the failed load).
    auto fail = [&]() {
        if (object) {
            if (ctx->version >= 2) {
                i32 at = ctx->indexToObject.Find(index);
                // A file can repeat an index, and the later object then replaces the earlier one
                // in the map. The entry is cleared only if it still points to this object, so
                // another object's entry survives.
                if (at >= 0 && ctx->indexToObject.ValueAt(at) == object)
                    ctx->indexToObject.ValueAt(at) = nullptr;
            }
            object->Release();
        }
        return false;
    };

    while (true) {
        Name property;
        if (!ctx->ReadName(s, &property))
            return fail();
        // The empty name is the terminator SaveInstance writes after the last property.
        if (property.IsEmpty())
            break;
        // A name the class does not have gives null as well, so a value whose property has since
        // been removed is read past instead of failing the load.
        const PropertyDescriptor* p = skipping ? nullptr : cls->FindProperty(property, true);
        bool ok = p ? LoadValue(p->type, p->bitField, cls, reinterpret_cast<u8*>(object) + p->offset, s, nullptr)
                    : SkipValue(s, 0, Name());
        if (!ok) {
            Log::PrintfLevel(5, "failed to load/skip property for class %s, property %s", className.ToString().CStr(),
                             property.ToString().CStr());
            return fail();
        }
    }
    // The children array grows as records arrive: the count comes from the file.
    for (u32 i = 0; i < children; ++i) {
        Object* child;
        if (!LoadInstanceAt(&child, s, skipping, depth + 1))
            return fail();
        // The child is null when it was skipped, so the object can end up with fewer children than
        // the record states. While skipping, every child is null, which is why the null object is
        // not touched here.
        if (child) {
            child->AddRef();
            object->GetChildrenForLoading().PushBack(child);
            child->SetParent(object);
        }
    }
    // There is no object when the record was skipped; *out is still null from the start.
    if (!object)
        return true;
    // Only the bits in kLoadMask are kept from the loaded flags, and kClassMark comes from the
    // created object rather than the file.
    object->SetFlags((object->GetFlags() & Object::kLoadMask) | classMark);
    // Drops the temporary reference without destroying the object, which leaves the caller to take
    // the first lasting one.
    object->ReleaseNoFinalise();
    *out = object;
    return true;
}

// The classes from the root down to cls.
void ClassChain(ClassDescriptor* cls, Array<ClassDescriptor*>& chain) {
    // Collected from cls upwards, then reversed in place: leaf, middle, root becomes root, middle,
    // leaf after one swap.
    for (ClassDescriptor* c = cls; c; c = c->GetBaseClass())
        chain.PushBack(c);
    for (i32 i = 0, j = chain.Count() - 1; i < j; ++i, --j) {
        ClassDescriptor* t = chain[i];
        chain[i] = chain[j];
        chain[j] = t;
    }
}

// ---- Payload ----

bool WritePayload(Package* package, Stream& out) {
    {
        // The name records have a context of their own, and its scope closes before the second
        // context is set. ReadPayload switches contexts at the same point, so the two must change
        // together.
        SerializationContext a;
        ContextScope scope(out, &a);
        if (!WriteU32(out, u32(package->nameRecords.Count())))
            return false;
        for (const Package::NameRecord& r : package->nameRecords) {
            if (!WriteU32(out, r.nextNumber) || !a.WriteName(out, r.base) || !WriteU32(out, u32(r.released.Count())))
                return false;
            for (const Name& n : r.released) {
                if (!a.WriteName(out, n))
                    return false;
            }
        }
    }
    SerializationContext b;
    ContextScope scope(out, &b);
    if (package->serializationHook.IsSet())
        package->serializationHook(&b);
    for (Object* child : package->GetChildren()) {
        if (!child)
            continue;
        // Holds a reference while the child is being written, so it cannot go away in the middle
        // of its record.
        Core::ObjectRef hold(child);
        if (!SaveInstance(child->GetClass(), child, out, Name()))
            return false;
    }
    // Saving an object may reference more: the count is read again on every step.
    for (i32 i = 0; i < b.referenced.Count(); ++i) {
        Object* o = b.referenced.KeyAt(i);
        // Objects already written, as part of the tree or by an earlier step of this loop, are not
        // written twice.
        if (b.saved.Find(o) >= 0)
            continue;
        Core::ObjectRef hold(o);
        // A 1 announces another instance and the 0 after the loop ends the list, because the
        // number is not known until the last object has been written.
        if (!SerializationContext::WriteVarint(out, 1) || !SaveInstance(o->GetClass(), o, out, Name()))
            return false;
    }
    return SerializationContext::WriteVarint(out, 0);
}

// Compresses the payload in 32 KiB pieces on jobs and joins them into one zlib stream;
// the pieces are not primed with their history.
bool CompressParallel(MemoryStream& payload, ParallelFor* runner) {
    ParallelDeflate::Options options;
    options.level = 9;
    options.container = DeflateContainer::kZlib;
    options.pieceBytes = PackageFile::kBlockBytes;
    options.primed = false;
    MemoryStream packed;
    if (!ParallelDeflate::Compress(payload.GetData(), payload.Size(), packed, options, runner))
        return false;
    ProfileScope<1> merge("merge");
    // The packed copy is complete by now, so the payload can be emptied and reused for the result;
    // the caller finds the compressed bytes in the same stream.
    payload.Clear();
    return WriteExact(payload, packed.GetData(), u32(packed.Size()));
}

// Drops every top-level object of the package.
void ReleaseChildren(Package* package) {
    Array<Object*>& children = package->GetChildrenForLoading();
    for (Object* child : children) {
        if (child) {
            // The parent link is cut first, because the object may outlive this release if
            // something else holds it.
            child->SetParent(nullptr);
            child->Release();
        }
    }
    children.Resize(0);
}

// Looks only at direct children of the package, and the first of several equal names wins.
Object* FindTopLevel(Package* package, Name name) {
    for (Object* child : package->GetChildren()) {
        if (child && child->GetName() == name)
            return child;
    }
    return nullptr;
}

// Patches every field recorded while reading. A reference that cannot be resolved is logged and
// its field left as it is; it does not fail the load.
void LinkReferences(Package* package, Name packageName, SerializationContext& b) {
    for (const SerializationContext::PendingReference& r : b.pending) {
        if (!r.package.IsEmpty() && r.package != packageName) {
            Log::Printf("error: external packages not implemented");
            continue;
        }
        Object* target = nullptr;
        // Index 0 marks a reference that goes by name; any other index is looked up among the
        // instances read under this context.
        if (r.index == 0) {
            target = FindTopLevel(package, r.object);
        } else {
            i32 at = b.indexToObject.Find(r.index);
            target = at >= 0 ? b.indexToObject.ValueAt(at) : nullptr;
        }
        if (!target) {
            Log::Printf("object `%s' not found => keeping null pointer", r.object.ToString().CStr());
            continue;
        }
        // The flags tell what kind of reference the field holds. ObjectRef and WeakObjectRef must
        // be changed through Set, while a plain pointer is simply overwritten.
        if (r.typeFlags & TypeDescriptor::kStrongReference)
            static_cast<Core::ObjectRef*>(r.field)->Set(target);
        else if (r.typeFlags & TypeDescriptor::kWeakReference)
            static_cast<Core::WeakObjectRef*>(r.field)->Set(target);
        else
            *static_cast<Object**>(r.field) = target;
    }
}

// Holds the local instances of a load, one strong reference each.
struct LocalInstances {
    Array<Object*> objects;
    // Runs when ReadPayload returns, after linking on success, so a local instance that no strong
    // reference has taken up by then loses its last hold here.
    ~LocalInstances() {
        for (Object* o : objects)
            o->Release();
    }
};

bool ReadPayload(Package* package, Stream& in, u32 version, u32 topLevel, Name packageName) {
    {
        SerializationContext a;
        a.version = version;
        ContextScope scope(in, &a);
        u32 records;
        if (!ReadU32(in, &records))
            return false;
        // Records are appended as they are read: the count comes from the file.
        package->nameRecords.Resize(0);
        package->nameRecordIndex.Clear();
        // A base that occurs twice keeps both records, and the index ends up pointing at the later
        // one.
        for (u32 i = 0; i < records; ++i) {
            Package::NameRecord r;
            u32 released;
            if (!ReadU32(in, &r.nextNumber) || !a.ReadName(in, &r.base) || !ReadU32(in, &released))
                return false;
            for (u32 k = 0; k < released; ++k) {
                Name n;
                if (!a.ReadName(in, &n))
                    return false;
                r.released.PushBack(n);
            }
            package->nameRecords.PushBack(r);
            package->nameRecordIndex.ValueAt(package->nameRecordIndex.FindOrInsert(r.base).index) =
                u32(package->nameRecords.Count() - 1);
        }
    }

    SerializationContext b;
    // Must be set before the first record, as LoadInstanceAt decides by it whether an index is
    // present.
    b.version = version;
    ContextScope scope(in, &b);
    if (package->serializationHook.IsSet())
        package->serializationHook(&b);
    // The old objects go only after the name records have been read, so a failure up to there
    // leaves the children in place.
    ReleaseChildren(package);
    // Every record takes at least three bytes: a count the payload cannot hold reserves
    // no more than it can.
    i64 remaining = RemainingBytes(in);
    // With 300 bytes left, a claimed count of 5000 reserves 100 slots. A negative remainder means
    // the stream cannot tell, and the reservation is then capped at 1024; PushBack grows the array
    // if more records do arrive.
    i64 room = remaining >= 0 ? remaining / 3 : 1024;
    package->GetChildrenForLoading().Reserve(i32(i64(topLevel) < room ? i64(topLevel) : room));
    for (u32 i = 0; i < topLevel; ++i) {
        Object* object;
        if (!LoadInstanceAt(&object, in, false, 0))
            return false;
        if (!object)
            continue;  // unknown class: the following instances move up
        // This is the package's own reference, the one ReleaseChildren gives back.
        object->AddRef();
        package->GetChildrenForLoading().PushBack(object);
        object->SetParent(package);
        object->SetPackageRecursive(package);
    }

    // Local instances have no parent to own them, so this holds them until the references are
    // linked, and also releases them on an early return.
    LocalInstances locals;
    if (version >= 2) {
        while (true) {
            u32 more;
            if (!SerializationContext::ReadVarint(in, &more))
                return false;
            if (more == 0)
                break;
            Object* object;
            if (!LoadInstanceAt(&object, in, false, 0))
                return false;
            if (object) {
                object->AddRef();
                locals.objects.PushBack(object);
            }
        }
        if (locals.objects.Count() > 0)
            Log::Printf("%d local instances loaded", locals.objects.Count());
    }

    // Must come after the local instances are read, since pending references may point to them.
    LinkReferences(package, packageName, b);
    if (b.loadFinished.IsSet())
        b.loadFinished(&b);
    package->Compact();
    return true;
}

}  // namespace

bool SaveInstance(ClassDescriptor* cls, Object* object, Stream& s, Name className) {
    SerializationContext* ctx = GetSerializationContext(s);
    if (!ctx || !object)
        return false;
    if (!cls)
        cls = object->GetClass();
    if (ctx->version >= 2) {
        if (!SerializationContext::WriteVarint(s, ctx->IndexOf(object)))
            return false;
        // Marked before the properties and children are written, so that WritePayload does not
        // write the object again if something refers back to it.
        ctx->saved.FindOrInsert(object);
    }
    Object* def = cls->GetDefaultInstance();
    if (!def)
        return false;
    // Null slots are not written, so they must not be counted either: five slots with two nulls
    // give 3. The loader reads exactly this many child records.
    i32 children = 0;
    for (Object* child : object->GetChildren())
        children += child != nullptr;
    if (!ctx->WriteName(s, className.IsEmpty() ? cls->fullName : className) ||
        !SerializationContext::WriteVarint(s, u32(children)))
        return false;

    StackArray<ClassDescriptor*, 16> chain;
    ClassChain(cls, chain);
    // Base class properties are written before those of derived classes.
    for (ClassDescriptor* c : chain) {
        for (const PropertyDescriptor* p : c->properties) {
            // A value equal to the default instance's is left out; the loader creates the object
            // from its class and reads only what differs.
            if (p->IsTransient() || PropertyValuesEqual(p, object, def))
                continue;
            const u8* field = reinterpret_cast<const u8*>(object) + p->offset;
            if (p->type->kind == ValueKind::kDynamicArray &&
                reinterpret_cast<const DynamicArrayHeader*>(field)->count == 0)
                continue;
            const u8* defField = reinterpret_cast<const u8*>(def) + p->offset;
            if (!ctx->WriteName(s, p->name) || !SaveValue(p->type, p->bitField, field, defField, s, 0))
                return false;
        }
    }
    if (!ctx->WriteName(s, Name()))
        return false;
    for (Object* child : object->GetChildren()) {
        if (!child)
            continue;
        Core::ObjectRef hold(child);
        if (!SaveInstance(child->GetClass(), child, s, Name()))
            return false;
    }
    return true;
}

bool LoadInstance(Object** out, Stream& s, bool skip) { return LoadInstanceAt(out, s, skip, 0); }

namespace Core {

bool Package::Save(Package* package, Stream& s, bool compress, bool parallel, ParallelFor* runner) {
    ProfileScope<1> profile("Package::Save");
    if (!package)
        return false;
    i32 topLevel = 0;
    for (Object* child : package->GetChildren())
        topLevel += child != nullptr;
    // The count leaves out null children, matching the records WritePayload writes, because
    // ReadPayload reads exactly that many.
    u32 header[4] = {PackageFile::kMagic, u32(topLevel), PackageFile::kVersion, compress ? PackageFile::kCompressed : 0};
    if (!WriteExact(s, header, sizeof(header)) || !StringStream::Write(package->GetName().ToString(), s))
        return false;

    // Gathered in memory because its length is written in front of it.
    MemoryStream payload;
    {
        ProfileScope<1> instances("save instances");
        // A serial save compresses while the objects are written. A parallel one needs the whole
        // plain payload first, to cut it into pieces.
        if (compress && !parallel) {
            DeflateStream deflate(&payload, DeflateContainer::kZlib, 9);
            // Close has to succeed before the payload is measured, since the end of the zlib
            // stream is written there.
            if (!WritePayload(package, deflate) || !deflate.Close())
                return false;
        } else if (!WritePayload(package, payload)) {
            return false;
        }
    }
    if (compress && parallel) {
        if (!runner)
            runner = ParallelFor::Global();
        if (!runner || !CompressParallel(payload, runner))
            return false;
    }
    // Counts the bytes as stored, so after compression when there is any.
    u64 length = u64(payload.Size());
    return WriteExact(s, &length, 8) && WriteExact(s, payload.GetData(), u32(length));
}

bool Package::Load(Package* package, Stream& s) {
    if (!package)
        return false;
    u32 header[4];
    if (!ReadExact(s, header, sizeof(header)) || header[0] != PackageFile::kMagic)
        return false;
    u32 topLevel = header[1], version = header[2], flags = header[3];
    String nameText;
    if (!StringStream::Read(nameText, s))
        return false;
    Name packageName = Name::FromString(nameText);
    package->SetName(packageName);

    Stream* source = &s;
    MemoryStream payload;
    // Version 0 has no length field, and its payload is read straight from the given stream.
    if (version > 0) {
        u64 length;
        if (!ReadExact(s, &length, 8))
            return false;
        // The length comes from the file: it must fit a memory stream and, when the stream
        // knows its size, what is left of it. The bytes are copied as they arrive.
        i64 remaining = RemainingBytes(s);
        if (length > u64(INT32_MAX) || (remaining >= 0 && length > u64(remaining)))
            return false;
        if (remaining >= 0)
            payload.Reserve(i32(length));
        if (!Stream::Copy(payload, s, i64(length)) || u64(payload.Size()) != length)
            return false;
        // The copy leaves the position at the end, and reading has to start at the first byte.
        payload.Rewind();
        source = &payload;
    }
    if (flags & PackageFile::kCompressed) {
        InflateStream inflate(source, DeflateContainer::kZlib, false);
        bool ok = ReadPayload(package, inflate, version, topLevel, packageName);
        // Closed on failure too, before the stream it reads from goes out of scope.
        inflate.Close();
        return ok;
    }
    return ReadPayload(package, *source, version, topLevel, packageName);
}

}  // namespace Core
