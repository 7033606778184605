/*
 * Measures reflection over a small class described by hand: resolving a dotted property path, and
 * saving and loading a whole record, with a hash map and a plain memcpy as yardsticks. RecordClass
 * describes Record to the class registry on first use; Encoded then fills a record, encodes it
 * once and serves the encode, decode and copy benchmarks. Restarting Core replaces the registry,
 * so a class pointer must not be kept across an iteration of the start-up benchmark.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "Core/Array.h"
#include "Core/Core.h"
#include "Core/Name.h"
#include "IO/MemoryStream.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/Object.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/SerializationContext.h"
#include "Reflection/TypeDescriptor.h"
#include "Reflection/TypeScope.h"
#include "Reflection/Value.h"

namespace {

// The whole start-up and shut-down of Core, with the heap, pools, jobs, file system, Vfs
// and the class registry of the modules linked here.
void BM_CoreInitShutdown(benchmark::State& state) {
    for (auto _ : state) {
        // Shutdown comes first because Core is already up on entry; ending on Init leaves it up
        // for the benchmarks that follow.
        Core::Shutdown();
        Core::Init(nullptr);
    }
}
BENCHMARK(BM_CoreInitShutdown)->Unit(benchmark::kMicrosecond);

struct Point {
    f32 x = 0, y = 0, z = 0;
};

struct Record : Core::Object {
    i32 count = 0;
    // Not owned: whoever fills a record points this at a Point that it keeps alive itself.
    Point* where = nullptr;
    Array<i32> values;
    Array<Name> tags;
    String note;
};

void ConstructRecord(void* memory) { new (memory) Record(); }

// A class with a packed point behind a pointer, arrays and a text; registered once per
// start-up (the registry is rebuilt by each one).
ClassDescriptor* RecordClass() {
    Name name = Name::FromCString("Bench::Record");
    // Looked up by name on each call instead of kept in a static pointer, which would dangle once
    // Core had been restarted.
    if (ClassDescriptor* c = ClassRegistry::FindClass(name))
        return c;
    TypeScope* root = ClassRegistry::GetTypeScope();
    Point pp;
    TypeScope* ps = new TypeScope(Name::FromCString("Bench::Point"), nullptr, sizeof(Point), 4, nullptr);
    AddProperty<f32>(ps, &pp, &pp.x, "x");
    AddProperty<f32>(ps, &pp, &pp.y, "y");
    AddProperty<f32>(ps, &pp, &pp.z, "z");
    TypeDescriptor* point = new TypeDescriptor();
    // The floats lie at 0, 4 and 8 and fill all 12 bytes, so the packed flag holds; a field that
    // brought padding would break it.
    point->InitClass(ps, Name::FromCString("Bench::Point"), ValueKind::kStruct, TypeDescriptor::kPacked);
    root->AddType(point);

    ClassDescriptor* c = new ClassDescriptor("Bench::Record", "Core::Object", sizeof(Record), alignof(Record), 0);
    c->constructor = &ConstructRecord;
    c->destructor = Core::Object::StaticClass()->destructor;
    Record r;
    // Byte distance from the start of the sample record to a field, including whatever the Object
    // base takes up. AddPropertyWithType is given this number.
    auto at = [&r](const void* f) { return u32(static_cast<const u8*>(f) - reinterpret_cast<const u8*>(&r)); };
    AddProperty<i32>(c, &r, &r.count, "count");
    TypeDescriptor* ptr = new TypeDescriptor();
    ptr->Init(ValueKind::kIndirection, Name::FromCString("Ptr<Bench::Point>"), 8, 8);
    ptr->element = point;
    c->AddType(ptr);
    AddPropertyWithType(c, ptr, at(&r.where), "where");
    // The size given is that of the Array object, not of its elements. The element type must
    // already be in the root scope and has to agree with the container operations: Int goes with
    // i32 here, Name with Name below.
    TypeDescriptor* values = new TypeDescriptor();
    values->Init(ValueKind::kDynamicArray, Name::FromCString("Array<Int>"), sizeof(Array<i32>), 8);
    values->element = root->FindType(Name::FromCString("Int"));
    values->containerOps = &ArrayContainerOps<i32>;
    c->AddType(values);
    AddPropertyWithType(c, values, at(&r.values), "values");
    TypeDescriptor* tags = new TypeDescriptor();
    tags->Init(ValueKind::kDynamicArray, Name::FromCString("Array<Name>"), sizeof(Array<Name>), 8);
    tags->element = root->FindType(Name::FromCString("Name"));
    tags->containerOps = &ArrayContainerOps<Name>;
    c->AddType(tags);
    AddPropertyWithType(c, tags, at(&r.tags), "tags");
    AddProperty<String>(c, &r, &r.note, "note");
    // Registered only once every property is in place; from here on FindClass at the top returns
    // this descriptor.
    ClassRegistry::AddClass(c);
    return c;
}

// Property lookup by a dotted path through an indirection, against a standard hash map
// from the path text to the field offset (what a hand-written table would do).
void BM_PropertyPathLookup(benchmark::State& state) {
    ClassDescriptor* c = RecordClass();
    Record* r = static_cast<Record*>(c->CreateInstance());
    r->AddRef();
    Point p;
    // The path runs through this pointer, so it is set before the first lookup; where.y then
    // resolves to the address of p plus 4.
    r->where = &p;
    Name path = Name::FromCString("where.y");
    TypeDescriptor* type = nullptr;
    for (auto _ : state) {
        void* field = c->ResolvePath(r, path, &type);
        benchmark::DoNotOptimize(field);
    }
    state.SetItemsProcessed(state.iterations());
    r->Release();
}
BENCHMARK(BM_PropertyPathLookup);

void BM_PropertyPathLookupStdMap(benchmark::State& state) {
    std::unordered_map<std::string, size_t> table = {{"count", 0}, {"where", 8}, {"where.x", 0}, {"where.y", 4},
                                                     {"where.z", 8}, {"values", 16}, {"tags", 32}, {"note", 48}};
    Point p;
    std::string path = "where.y";
    for (auto _ : state) {
        // One hash of the text and one addition: the table gives 4 for where.y, already relative
        // to the point, so no pointer is followed.
        auto it = table.find(path);
        void* field = reinterpret_cast<u8*>(&p) + it->second;
        benchmark::DoNotOptimize(field);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PropertyPathLookupStdMap);

// A typical record: 4096 integers, 64 tags, a text. Throughput counts encoded bytes.
struct Encoded {
    ClassDescriptor* cls;
    TypeDescriptor* type;
    Record* record;
    // record->where holds the address of this member, so an Encoded has to stay where it was
    // built.
    Point point{1, 2, 3};
    Array<u8> bytes;

    Encoded() {
        cls = RecordClass();
        // The class's fields as one struct value: the class scope describes them.
        type = new TypeDescriptor();
        type->Init(ValueKind::kStruct, Name::FromCString("Bench::RecordValue"), sizeof(Record), alignof(Record));
        type->fieldScope = cls;
        record = static_cast<Record*>(cls->CreateInstance());
        record->AddRef();
        record->where = &point;
        for (i32 i = 0; i < 4096; ++i)
            record->values.PushBack(i * 31);
        // 64 tags drawn from 16 names, tag0 to tag15, so each name occurs four times.
        for (i32 i = 0; i < 64; ++i)
            record->tags.PushBack(Name::FromString(String::FromFormat("tag%d", i % 16)));
        record->note = "a short note that repeats";
        MemoryStream out;
        SerializationContext context;
        SetSerializationContext(out, &context);
        SaveValue(type, 0, record, nullptr, out, 0);
        bytes = out.GetArray();
    }
    ~Encoded() {
        type->fieldScope = nullptr;  // the class owns its scope
        delete type;
        record->Release();
    }
};

void BM_ValueEncode(benchmark::State& state) {
    Encoded e;
    MemoryStream out;
    for (auto _ : state) {
        out.Clear();
        // A new context for each pass, so that no encode can profit from what an earlier one left
        // in it.
        SerializationContext context;
        SetSerializationContext(out, &context);
        bool ok = SaveValue(e.type, 0, e.record, nullptr, out, 0);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(i64(state.iterations()) * e.bytes.Count());
}
BENCHMARK(BM_ValueEncode);

void BM_ValueDecode(benchmark::State& state) {
    Encoded e;
    Record* into = static_cast<Record*>(e.cls->CreateInstance());
    into->AddRef();
    Point p;
    into->where = &p;
    for (auto _ : state) {
        // The stream is rebuilt so that reading starts at the first byte again; the target record
        // is reused, so later passes begin with one that is already filled.
        MemoryStream in(e.bytes.Data(), e.bytes.Count());
        SerializationContext context;
        SetSerializationContext(in, &context);
        bool ok = LoadValue(e.type, 0, e.cls, into, in, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(i64(state.iterations()) * e.bytes.Count());
    into->Release();
}
BENCHMARK(BM_ValueDecode);

// The floor for both: copying the same number of bytes.
void BM_ValueBytesMemcpy(benchmark::State& state) {
    Encoded e;
    Array<u8> copy;
    copy.Resize(e.bytes.Count());
    for (auto _ : state) {
        memcpy(copy.Data(), e.bytes.Data(), u64(e.bytes.Count()));
        benchmark::DoNotOptimize(copy.Data());
    }
    state.SetBytesProcessed(i64(state.iterations()) * e.bytes.Count());
}
BENCHMARK(BM_ValueBytesMemcpy);

}  // namespace
