#pragma once

#include "Core/Array.h"
#include "Geom/Vector.h"

// Makes points that are meant to be equal bit-identical: each point handed to Weld is
// replaced by the nearest point stored before within the weld distance, or stored itself.
// Points live in a uniform grid of cubic cells (cells per axis N, centred on the origin;
// coordinates beyond the grid fall into its border cells) hashed by cell key; the search
// covers the 27 cells around a point's cell, so the weld distance is at most a cell size.
namespace Geom {

class PointWelder {
public:
    // cellSize is raised to the weld distance when smaller; cellsPerAxis at least 1.
    PointWelder(float cellSize, float weldDistance, i32 cellsPerAxis = 1 << 16);

    // False when p was replaced by a stored point; true when p was new and is now stored.
    bool Weld(Vec3& p);
    i32 Count() const { return m_entries.Count(); }

    // Cell coordinates of p and the key of that cell.
    void Cell(const Vec3& p, i64 cell[3]) const;
    u64 CellKey(i64 cx, i64 cy, i64 cz) const { return (u64(cz) * u64(m_cells) + u64(cy)) * u64(m_cells) + u64(cx); }
    // The bucket of a cell key among bucketCount (a power of two).
    static u32 Bucket(u64 key, u32 bucketCount);

private:
    struct Entry {
        u64 key;
        Vec3 point;
        i32 next;  // next entry of the same bucket, -1 ends
    };

    void Insert(u64 key, const Vec3& p);
    void Rehash(i32 bucketCount);

    float m_inverseCell;
    float m_lowCell;
    float m_highCell;
    i64 m_cells;
    i64 m_offset;
    float m_weldDistanceSquared;
    i8 m_neighbours[27][3];
    Array<Entry> m_entries;
    Array<i32> m_buckets;
};

}  // namespace Geom
