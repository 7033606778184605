#include "IO/SuffixArray.h"

#include <string.h>

#include "Core/JobSystem.h"
#include "Core/TempStorage.h"

namespace {

constexpr i32 kInsertionMax = 32;
constexpr i32 kJobMin = 4097;

TS_FORCEINLINE bool Less(const SuffixRecord& a, const SuffixRecord& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
}

void InsertionSort(SuffixRecord* r, i32 count) {
    for (i32 i = 1; i < count; ++i) {
        SuffixRecord v = r[i];
        i32 j = i;
        for (; j > 0 && Less(v, r[j - 1]); --j)
            r[j] = r[j - 1];
        r[j] = v;
    }
}

// Merges the sorted runs [0, h) and [h, count) in place; the first run goes through the
// scratch area. On equal keys the first run's record comes first.
void Merge(SuffixRecord* r, i32 h, i32 count, SuffixRecord* scratch) {
    if (!Less(r[h], r[h - 1]))
        return;
    memcpy(static_cast<void*>(scratch), r, u64(h) * sizeof(SuffixRecord));
    i32 a = 0, b = h, out = 0;
    while (a < h && b < count)
        r[out++] = Less(r[b], scratch[a]) ? r[b++] : scratch[a++];
    while (a < h)
        r[out++] = scratch[a++];
}

// Suffix a before suffix b, a suffix that ends sorting after every byte.
bool EndLastBefore(const u8* data, i32 n, i32 a, i32 b) {
    i32 la = n - a, lb = n - b;
    i32 common = la < lb ? la : lb;
    i32 c = memcmp(data + a, data + b, u64(common));
    return c != 0 ? c < 0 : la > lb;
}

void BuildInto(const u8* data, i32 n, i32* out) {
    if (n < 1)
        return;
    TempArray<SuffixRecord> records;
    TempArray<SuffixRecord> scratch;
    records.Resize(n);
    scratch.Resize(n);
    SuffixRecord* r = records.Data();
    for (i32 i = 0; i < n; ++i)
        r[i] = {u32(i), data[i], i + 1 < n ? data[i + 1] : n};
    SuffixArray::SortRecords(r, n, scratch.Data());
    if (n >= 3) {
        // The doubling always runs its full number of passes.
        for (i64 k = 4; k < 2 * i64(n); k *= 2) {
            i32 rank = 0;
            i32 prevFirst = r[0].first, prevSecond = r[0].second;
            r[0].first = 0;
            out[r[0].position] = 0;
            for (i32 i = 1; i < n; ++i) {
                if (r[i].first != prevFirst || r[i].second != prevSecond)
                    ++rank;
                prevFirst = r[i].first;
                prevSecond = r[i].second;
                r[i].first = rank;
                out[r[i].position] = i;
            }
            i64 offset = k / 2;
            for (i32 i = 0; i < n; ++i) {
                i64 p = i64(r[i].position) + offset;
                r[i].second = p < n ? r[out[p]].first : n;
            }
            SuffixArray::SortRecords(r, n, scratch.Data());
        }
    }
    for (i32 i = 0; i < n; ++i)
        out[i] = i32(r[i].position);
}

}  // namespace

namespace SuffixArray {

void SortRecords(SuffixRecord* records, i32 count, SuffixRecord* scratch) {
    if (count <= kInsertionMax) {
        InsertionSort(records, count);
        return;
    }
    i32 h = count / 2;
    JobSystem* system = count >= kJobMin ? JobSystem::Global() : nullptr;
    if (system) {
        Job* job = Job::Alloc();
        job->AddRef();
        job->SetWork([records, h, scratch](Job*) { SortRecords(records, h, scratch); });
        system->Add(job, 0);
        SortRecords(records + h, count - h, scratch + h);
        job->Wait();
        job->Release();
    } else {
        SortRecords(records, h, scratch);
        SortRecords(records + h, count - h, scratch + h);
    }
    Merge(records, h, count, scratch);
}

void Build(const u8* data, i32 n, i32* out) { BuildInto(data, n, out); }

void Build(const u8* data, i32 n, Array<i32>& out) {
    out.Resize(n < 0 ? 0 : n);
    BuildInto(data, n, out.Data());
}

void Build(const u8* data, i32 n, TempArray<i32>& out) {
    out.Resize(n < 0 ? 0 : n);
    BuildInto(data, n, out.Data());
}

i32 BurrowsWheeler(BurrowsWheelerResult& result, u8* data, i32 n, bool replaceInput) {
    if (n < 1) {
        result.index.Resize(0);
        result.bytes.Resize(0);
        return -1;
    }
    if (n >= 256) {
        Build(data, n, result.index);
    } else {
        // Below 256 bytes the doubling's first pass puts the end of the data between byte
        // values, an order the inverse cannot follow: these short inputs sort with the end
        // after every byte, which is the doubling's own order from 256 bytes on.
        result.index.Resize(n);
        for (i32 i = 0; i < n; ++i) {
            i32 j = i;
            for (; j > 0 && EndLastBefore(data, n, i, result.index[j - 1]); --j)
                result.index[j] = result.index[j - 1];
            result.index[j] = i;
        }
    }
    result.bytes.Resize(n);
    i32 primary = -1;
    for (i32 row = 0; row < n; ++row) {
        i32 s = result.index[row];
        if (s == 0)
            primary = row;
        result.bytes[row] = data[s == 0 ? n - 1 : s - 1];
    }
    if (replaceInput)
        memcpy(data, result.bytes.Data(), u64(n));
    return primary;
}

// The transform is the last column of the sorted rotations of the data followed by an end
// mark that sorts after every byte: the mark stands at the primary row, and the row of the
// mark's own suffix (the last row) holds the last byte. Stepping from row to row by the
// bytes' ranks (last-to-first mapping) yields the data backwards.
bool InverseBurrowsWheeler(BurrowsWheelerResult& result, i32 primary, u8* data, i32 n, bool replaceInput) {
    if (n < 1) {
        result.bytes.Resize(0);
        return primary == -1 || n == 0;
    }
    if (primary < 0 || primary >= n)
        return false;
    TempArray<i32> next;  // row -> previous row
    next.Resize(n + 1);
    i32 start[258] = {};
    auto symbol = [&](i32 row) -> i32 { return row == n ? data[primary] : row == primary ? 256 : data[row]; };
    for (i32 row = 0; row <= n; ++row)
        ++start[symbol(row) + 1];
    for (i32 c = 1; c < 258; ++c)
        start[c] += start[c - 1];
    for (i32 row = 0; row <= n; ++row)
        next[row] = start[symbol(row)]++;
    result.bytes.Resize(n);
    i32 row = n;
    for (i32 i = n - 1; i >= 0; --i) {
        result.bytes[i] = u8(symbol(row));
        row = next[row];
    }
    if (row != primary)
        return false;
    if (replaceInput)
        memcpy(data, result.bytes.Data(), u64(n));
    return true;
}

}  // namespace SuffixArray
