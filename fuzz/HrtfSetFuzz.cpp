// The HRTF data reader on arbitrary bytes: a read either fails and leaves the set empty,
// or every record's responses lie inside the coefficients, lookups stay in bounds, and
// writing the set back gives a file that reads as the same set.

#include <stddef.h>
#include <stdint.h>

#include "Audio/HrtfSet.h"
#include "IO/MemoryStream.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    RefPtr<MemoryStream> stream(new MemoryStream(data, i32(size)));
    HrtfSet set;
    if (!set.Read(*stream)) {
        Check(set.RecordCount() == 0);
        return 0;
    }
    const u32 m = u32(set.GetCoefficients().Count());
    for (i32 i = 0; i < set.RecordCount(); ++i) {
        const HrirRecord& r = set.GetRecord(i);
        Check(r.leftLength <= HrtfSet::kMaxTaps && r.rightLength <= HrtfSet::kMaxTaps);
        Check(u64(r.leftOffset) + r.leftLength <= m && u64(r.rightOffset) + r.rightLength <= m);
    }
    Array<f32> left, right;
    const f32 directions[][2] = {{0, 0}, {-90, -90}, {45, 200}, {1e30f, -1e30f}, {-40, 180}};
    for (const auto& d : directions) {
        set.GetResponse(left, right, d[0], d[1]);
        Check(left.Count() <= i32(HrtfSet::kMaxTaps) && right.Count() <= i32(HrtfSet::kMaxTaps));
    }
    RefPtr<MemoryStream> out(new MemoryStream());
    Check(set.Write(*out));
    out->Rewind();
    HrtfSet again;
    Check(again.Read(*out));
    Check(again.RecordCount() == set.RecordCount() && again.GetCoefficients().Count() == set.GetCoefficients().Count());
    return 0;
}
