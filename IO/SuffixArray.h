#pragma once

#include "Core/Array.h"
#include "Core/Types.h"

// Sorts the suffixes of a byte range by prefix doubling. The sort is a stable merge sort
// whose large halves (4,097 records and more) run as jobs of the global JobSystem; the
// calling thread sorts the other half and waits.
//
// Order: suffixes compare by their bytes; where one suffix has ended, the result follows
// the doubling's sentinel (the length n as the missing key: in the first pass it compares
// with byte values, afterwards it sorts after every rank, so "banana" gives 5 3 1 0 2 4).
// Callers that look at common prefixes compare the bytes themselves.
//
// The Burrows-Wheeler transform over the suffix array and its inverse are kept for
// completeness; the inverse undoes exactly what BurrowsWheeler produced.
struct SuffixRecord {
    u32 position;
    i32 first;
    i32 second;
};

struct BurrowsWheelerResult {
    Array<i32> index;  // the suffix array
    Array<u8> bytes;   // byte before each sorted suffix (the last byte for suffix 0)
};

namespace SuffixArray {

// out receives the n suffix start positions in sorted order; n < 1 gives an empty array.
void Build(const u8* data, i32 n, Array<i32>& out);
void Build(const u8* data, i32 n, TempArray<i32>& out);
// The same into n slots the caller provides.
void Build(const u8* data, i32 n, i32* out);

// Stable sort by (first, second), signed; scratch holds count records.
void SortRecords(SuffixRecord* records, i32 count, SuffixRecord* scratch);

// Returns the row whose suffix starts at 0 (the primary index), -1 for n = 0. With
// replaceInput the transformed bytes are copied over data.
i32 BurrowsWheeler(BurrowsWheelerResult& result, u8* data, i32 n, bool replaceInput);
// Rebuilds the original bytes from the transformed data of BurrowsWheeler into
// result.bytes (and over data with replaceInput). False for a primary index out of range.
bool InverseBurrowsWheeler(BurrowsWheelerResult& result, i32 primary, u8* data, i32 n, bool replaceInput);

}  // namespace SuffixArray
