/*
 * Registers a small Record class by hand, fills one Core::Package with 80000 of them and measures
 * how fast it is saved compressed. The package is built on first use and shared, so both
 * benchmarks see the same objects. Each first saves it plain into a memory stream, whose size is
 * the base for the byte rate and the ratio; the timed loop then saves with compression or hands
 * those plain bytes to zlib.
 */
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <new>
#include <vector>

#include "Core/JobSystem.h"
#include "Core/ParallelFor.h"
#include "IO/MemoryStream.h"
#include "Reflection/ClassDescriptor.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/Object.h"
#include "Reflection/PropertyDescriptor.h"

// Saving a compressed package of about 10 MB of objects: the 32 KiB pieces compressed on
// one worker against all workers, and zlib's level 9 over the same payload in one stream.

namespace {

class Record : public Core::Object {
public:
    i32 value = 0;
    String text;
};

// Builds in memory the caller supplies; the destructor function below likewise frees nothing, so
// the storage stays with the caller.
void ConstructRecord(void* memory) { ::new (memory) Record(); }
void DestructRecord(Core::Object* o) { static_cast<Record*>(o)->~Record(); }

Core::Package* BenchPackage() {
    static Core::Package* package = nullptr;
    if (package)
        return package;
    if (!ClassRegistry::FindClass(Name::FromCString("Bench::Record"))) {
        ClassDescriptor* cls = new ClassDescriptor("Bench::Record", "Core::Object", sizeof(Record), alignof(Record), 0);
        cls->constructor = &ConstructRecord;
        cls->destructor = &DestructRecord;
        Record probe;
        AddProperty<i32>(cls, &probe, &probe.value, "value");
        AddProperty<String>(cls, &probe, &probe.text, "text");
        ClassRegistry::AddClass(cls);
    }
    package = static_cast<Core::Package*>(ClassRegistry::CreateInstance(Name::FromCString("Core::Package")));
    package->AddRef();
    package->SetName(Name::FromCString("Bench"));
    // Text-like records of varied words: about 10 MB of payload.
    static const char* const kWords[] = {"package", "object", "record ", "value", "stream", "window",
                                         "the ",    "of ",    "and ",    "block", "piece ", "worker"};
    u32 seed = 1;
    for (i32 i = 0; i < 80000; ++i) {
        Record* r = static_cast<Record*>(package->CreateObject(Name::FromCString("Bench::Record"), false));
        r->value = i * 7;
        String text;
        for (i32 w = 0; w < 20; ++w) {
            // The state wraps modulo 2^32 and its upper half picks the word: seed 1 becomes
            // 1103527590, >> 16 is 16838, % 12 is 2, giving "record ".
            seed = seed * 1103515245u + 12345u;
            text.AppendCString(kWords[(seed >> 16) % 12]);
        }
        text.AppendCString(String::FromFormat(" #%d", i).CStr());
        r->text = text;
    }
    return package;
}

// range(0): workers (0 = all of the global system).
void BM_PackageSaveParallel(benchmark::State& state) {
    Core::Package* package = BenchPackage();
    JobSystem one;
    ParallelFor serial(&one);
    // Stays null for argument 0, where the global system's worker count is reported; argument 1
    // starts a private system with a single worker.
    ParallelFor* runner = nullptr;
    if (state.range(0) == 1) {
        one.Start(1);
        runner = &serial;
    }
    MemoryStream plain;
    Core::Package::Save(package, plain, false, false);
    MemoryStream out;
    for (auto _ : state) {
        // Emptied each pass, so the size read after the loop is that of one save.
        out.Clear();
        if (!Core::Package::Save(package, out, true, true, runner))
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(plain.Size()));
    state.counters["payload"] = double(plain.Size());
    state.counters["ratio"] = double(out.Size()) / double(plain.Size());
    state.counters["workers"] = double(runner ? 1 : JobSystem::Global()->GetWorkerCount());
}

void BM_PackagePayloadZlib(benchmark::State& state) {
    MemoryStream plain;
    Core::Package::Save(BenchPackage(), plain, false, false);
    std::vector<u8> out(compressBound(uLong(plain.Size())));
    uLongf size = 0;
    for (auto _ : state) {
        // compress2 takes the buffer's capacity in size and replaces it with the compressed
        // length, so it must be reset every pass.
        size = uLongf(out.size());
        if (compress2(out.data(), &size, plain.GetData(), uLong(plain.Size()), 9) != Z_OK)
            state.SkipWithError("encode failed");
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(plain.Size()));
    state.counters["ratio"] = double(size) / double(plain.Size());
}

}  // namespace

// Wall time, since the calling thread's CPU time leaves out what the workers do.
BENCHMARK(BM_PackageSaveParallel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackagePayloadZlib)->Unit(benchmark::kMillisecond);
