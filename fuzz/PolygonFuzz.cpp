// Polygon stream form and the polygon algorithms on arbitrary bytes. Polygons are read one
// after another (a stored count must not size memory the stream cannot fill, seekable or
// not); whatever reads must write back to the same bytes, and every algorithm must run on
// it without reading out of bounds, whatever the coordinates (NaN, infinities, repeats).
//
// Input: byte 0 bit 0 selects the old format, bit 1 a stream that cannot seek; the rest
// is the stream.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Core/Core.h"
#include "Geom/ConvexVolume.h"
#include "Geom/PointWelder.h"
#include "Geom/Polygon.h"
#include "Geom/Triangulate.h"
#include "IO/MemoryStream.h"

namespace {

using namespace Geom;

void Check(bool ok) {
    if (!ok)
        abort();
}

// Reads through a view without telling its size.
class UnseekableStream : public Stream {
public:
    UnseekableStream(const void* data, i32 size) : m_inner(data, size) {}
    bool Read(void* buffer, u32 count, u32* done) override { return m_inner.Read(buffer, count, done); }
    u32 GetFlags() const override { return kOpen | kReadable; }

private:
    MemoryStream m_inner;
};

// The heavier algorithms stay on rings of a size a caller would triangulate.
constexpr i32 kMaxHeavyPoints = 64;

void Exercise(const Polygon& p, const Polygon* previous) {
    (void)p.Area();
    (void)p.Centroid();
    Plane3 fit = p.FitPlane();
    (void)p.ClassifyPlane(p.plane, 1e-3f);
    (void)p.ContainsAlongNormal(p.Centroid());
    if (previous) {
        (void)p.Overlaps(*previous, 1e-3f);
        Polygon merged;
        (void)p.MergeAdjacent(*previous, merged);
    }
    PointWelder welder(0.01f, 0.001f, 1024);
    Polygon clipped = p;
    (void)clipped.ClipByPlane(fit, &welder, 1e-4f);
    clipped = p;
    (void)clipped.ClipByPlane(p.plane, nullptr, 0);
    ConvexVolume volume;
    volume.SetFromBox(Box3(Vec3(-1, -1, -1), Vec3(1, 1, 1)));
    clipped = p;
    volume.ClipPolygon(clipped);
    if (p.points.Count() > kMaxHeavyPoints)
        return;
    Polygon simple = p;
    (void)simple.Simplify(1e-3f);
    Array<IndexList> pieces;
    p.SplitAtFlatVertices(pieces, 1e-3f);
    for (const IndexList& piece : pieces)
        for (i32 i : piece)
            Check(i >= 0 && i < p.points.Count());
    Array<IndexList> tris;
    (void)Polygon::Triangulate(p.points, tris);
    Check(tris.Count() <= (p.points.Count() > 2 ? p.points.Count() - 2 : 0));
    for (const IndexList& t : tris) {
        Check(t.Count() == 3);
        for (i32 i : t)
            Check(i >= 0 && i < p.points.Count());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    bool oldFormat = data[0] & 1;
    MemoryStream view(data + 1, i32(size - 1));
    UnseekableStream stream(data + 1, i32(size - 1));
    Stream& in = (data[0] & 2) ? static_cast<Stream&>(stream) : static_cast<Stream&>(view);
    Polygon previous;
    bool havePrevious = false;
    for (i32 n = 0; n < 8; ++n) {
        Polygon p;
        if (!p.Read(in, oldFormat))
            break;
        // Written in the new format and read back, it gives the same bytes again.
        MemoryStream once;
        Check(p.Write(once));
        once.Rewind();
        Polygon back;
        Check(back.Read(once, false));
        MemoryStream twice;
        Check(back.Write(twice));
        Check(once.Size() == twice.Size() && memcmp(once.GetData(), twice.GetData(), u64(once.Size())) == 0);
        Exercise(p, havePrevious ? &previous : nullptr);
        previous = p;
        havePrevious = true;
    }
    return 0;
}
