#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "IO/Vfs.h"
#include "IO/ZipArchive.h"
#include "bench/CodecBenchData.h"

// Reading every entry of a ZIP of text files held in memory: through ZipArchive entry
// streams, through the Vfs as the editor reads its skin, and with zlib inflating the same
// entries straight from their offsets in the archive (checking their CRC-32 as our reader
// does). The archive is made once by `zip -9` from copies of the text set's files
// (CodecBenchData.h), enough of them for an archive of about TESSARO_BENCH_ZIP_MB megabytes (50 by
// default). Bytes processed are uncompressed bytes.

namespace {

using namespace CodecBench;

struct ZipSet {
    std::vector<u8> archive;
    // Per entry: name, data offset in the archive, compressed and uncompressed size, CRC-32.
    struct Entry {
        std::string name;
        u64 dataOffset;
        u64 compressed;
        u64 uncompressed;
        u32 crc;
    };
    std::vector<Entry> entries;
    u64 totalUncompressed = 0;
    u64 largest = 0;
    std::string error;
};

std::string MakeArchive(std::vector<u8>* out) {
    std::vector<std::string> files = TextFiles();
    const std::vector<u8>& text = Data(kText);
    if (files.empty() || text.empty())
        return "no text files in " + TextFolder();
    const char* env = getenv("TESSARO_BENCH_ZIP_MB");
    double target = (env ? atof(env) : 50.0) * 1e6;
    // The number of copies from the set's compressed size at level 9.
    uLongf bound = compressBound(uLong(text.size()));
    std::vector<u8> z(bound);
    compress2(z.data(), &bound, text.data(), uLong(text.size()), 9);
    int copies = int(target / double(bound)) + 1;
    char dir[] = "/tmp/tessaro-zipbench-XXXXXX";
    if (!mkdtemp(dir))
        return "no temporary folder";
    std::string root = dir;
    // The copies are links made here: a shell line of one command per file would pass the
    // length a single argument may have.
    bool linked = true;
    for (int c = 0; c < copies && linked; ++c) {
        std::string copy = root + "/copy" + std::to_string(c);
        linked = mkdir(copy.c_str(), 0700) == 0;
        for (size_t i = 0; i < files.size() && linked; ++i)
            linked = symlink(files[i].c_str(), (copy + "/" + std::to_string(i) + ".txt").c_str()) == 0;
    }
    std::string script = "cd " + root + " && zip -q -9 -r archive.zip copy*";
    int rc = linked ? system(script.c_str()) : -1;
    *out = ReadFileBytes(root + "/archive.zip");
    std::string cleanup = "rm -rf " + root;
    if (system(cleanup.c_str()) != 0 || rc != 0 || out->empty())
        return "zip failed";
    return "";
}

const ZipSet& Set() {
    static const ZipSet set = [] {
        ZipSet s;
        s.error = MakeArchive(&s.archive);
        if (!s.error.empty())
            return s;
        RefPtr<ZipArchive> archive(new ZipArchive());
        if (!archive->Open(RefPtr<Stream>(new MemoryStream(s.archive.data(), i32(s.archive.size()))), 0)) {
            s.error = "the archive does not open";
            return s;
        }
        for (i32 i = 0; i < archive->GetEntryCount(); ++i) {
            const ZipEntry* e = archive->GetEntry(i);
            if (e->uncompressedSize == 0)
                continue;
            const u8* local = s.archive.data() + e->localHeaderOffset;
            u64 data = e->localHeaderOffset + 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
            s.entries.push_back({e->nameKey.CStr(), data, e->compressedSize, e->uncompressedSize, e->crc32});
            s.totalUncompressed += e->uncompressedSize;
            if (e->uncompressedSize > s.largest)
                s.largest = e->uncompressedSize;
        }
        return s;
    }();
    return set;
}

bool Ready(benchmark::State& state, const ZipSet& set) {
    if (!set.error.empty()) {
        state.SkipWithError(set.error.c_str());
        return false;
    }
    state.counters["archive MB"] = double(set.archive.size()) / 1e6;
    state.counters["entries"] = double(set.entries.size());
    return true;
}

void BM_ZipArchiveEntries(benchmark::State& state) {
    const ZipSet& set = Set();
    if (!Ready(state, set))
        return;
    std::vector<u8> out(set.largest);
    RefPtr<ZipArchive> archive(new ZipArchive());
    archive->Open(RefPtr<Stream>(new MemoryStream(set.archive.data(), i32(set.archive.size()))), 0);
    for (auto _ : state) {
        for (const ZipSet::Entry& e : set.entries) {
            RefPtr<Stream> s(archive->OpenEntry(e.name.c_str(), nullptr));
            if (!s || !ReadExact(*s, out.data(), u32(e.uncompressed)))
                state.SkipWithError("entry failed");
        }
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(set.totalUncompressed));
}

void BM_ZipVfsEntries(benchmark::State& state) {
    const ZipSet& set = Set();
    if (!Ready(state, set))
        return;
    std::vector<u8> out(set.largest);
    u32 mode = Vfs::GetMode();
    Vfs::SetMode(Vfs::kArchivesOnly);
    Vfs::MountFromMemory(set.archive.data(), i32(set.archive.size()), "bench.zip", nullptr);
    for (auto _ : state) {
        for (const ZipSet::Entry& e : set.entries) {
            VfsFile f;
            if (!f.Open(e.name.c_str(), File::kModeRead, File::kDefaultShare) ||
                !ReadExact(f, out.data(), u32(e.uncompressed)))
                state.SkipWithError("entry failed");
        }
    }
    Vfs::Unmount("bench.zip");
    Vfs::SetMode(mode);
    state.SetBytesProcessed(i64(state.iterations()) * i64(set.totalUncompressed));
}

void BM_ZipZlibEntries(benchmark::State& state) {
    const ZipSet& set = Set();
    if (!Ready(state, set))
        return;
    std::vector<u8> out(set.largest);
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state) {
        for (const ZipSet::Entry& e : set.entries) {
            inflateReset(&z);
            z.next_in = const_cast<Bytef*>(set.archive.data() + e.dataOffset);
            z.avail_in = uInt(e.compressed);
            z.next_out = out.data();
            z.avail_out = uInt(e.uncompressed);
            if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != e.uncompressed ||
                crc32(0, out.data(), uInt(e.uncompressed)) != e.crc)
                state.SkipWithError("entry failed");
        }
    }
    inflateEnd(&z);
    state.SetBytesProcessed(i64(state.iterations()) * i64(set.totalUncompressed));
}

}  // namespace

BENCHMARK(BM_ZipArchiveEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipVfsEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipZlibEntries)->Unit(benchmark::kMillisecond);
