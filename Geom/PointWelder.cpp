/*
 * Replaces a point by the nearest one stored earlier within the weld distance, or stores it. Cell
 * turns coordinates into clamped grid cells, whose keys Bucket hashes to chains of entries linked
 * by index. Weld searches the cell and its neighbours before it inserts. Stored points do not move
 * afterwards, so results depend on the order of calls.
 */
#include "Geom/PointWelder.h"

namespace Geom {

PointWelder::PointWelder(float cellSize, float weldDistance, i32 cellsPerAxis) {
    if (!(cellSize >= weldDistance))
        cellSize = weldDistance;
    if (cellsPerAxis < 1)
        cellsPerAxis = 1;
    m_inverseCell = cellSize > 0.0f ? 1.0f / cellSize : 0.0f;
    m_cells = cellsPerAxis;
    // With 8 cells the offset is 4, so floor values -4 to 3 become cells 0 to 7.
    m_offset = cellsPerAxis / 2;
    m_lowCell = float(-m_offset);
    m_highCell = float(m_cells - 1 - m_offset);
    m_weldDistanceSquared = weldDistance * weldDistance;
    i32 n = 0;
    for (i8 dz = -1; dz <= 1; ++dz) {
        for (i8 dy = -1; dy <= 1; ++dy) {
            for (i8 dx = -1; dx <= 1; ++dx) {
                m_neighbours[n][0] = dx;
                m_neighbours[n][1] = dy;
                m_neighbours[n][2] = dz;
                ++n;
            }
        }
    }
    Rehash(64);
}

void PointWelder::Cell(const Vec3& p, i64 cell[3]) const {
    for (i32 a = 0; a < 3; ++a) {
        float c = floorf(p[a] * m_inverseCell);
        if (!(c >= m_lowCell))  // NaN goes low too
            c = m_lowCell;
        // Clamping happens in float because converting an out-of-range float to i64 is undefined.
        if (c > m_highCell)
            c = m_highCell;
        i64 v = i64(c) + m_offset;
        cell[a] = v < 0 ? 0 : (v > m_cells - 1 ? m_cells - 1 : v);
    }
}

u32 PointWelder::Bucket(u64 k, u32 bucketCount) {
    u64 h = 0xdb91908dull * (k ^ (k >> 15));
    h = (h ^ (h >> 16)) * 0x6be5be6full;
    return u32((h ^ (h >> 17)) & u64(bucketCount - 1));
}

bool PointWelder::Weld(Vec3& p) {
    i64 cell[3];
    Cell(p, cell);
    const Entry* best = nullptr;
    float bestDistance = 0.0f;
    for (const i8* o : m_neighbours) {
        i64 c[3];
        for (i32 a = 0; a < 3; ++a) {
            i64 v = cell[a] + o[a];
            c[a] = v < 0 ? 0 : (v > m_cells - 1 ? m_cells - 1 : v);
        }
        u64 key = CellKey(c[0], c[1], c[2]);
        for (i32 i = m_buckets[i32(Bucket(key, u32(m_buckets.Count())))]; i >= 0; i = m_entries[i].next) {
            const Entry& e = m_entries[i];
            if (e.key != key)
                continue;
            float d = (e.point - p).LengthSquared();
            // Cells clamped at the border can be searched more than once; the strict comparison
            // makes the repeat harmless and lets the first of equal distances win.
            if (d <= m_weldDistanceSquared && (!best || d < bestDistance)) {
                best = &e;
                bestDistance = d;
            }
        }
    }
    if (best) {
        p = best->point;
        return false;
    }
    Insert(CellKey(cell[0], cell[1], cell[2]), p);
    return true;
}

void PointWelder::Insert(u64 key, const Vec3& p) {
    // Growing comes first, as the bucket index depends on the bucket count; doubling from 64 keeps
    // it a power of two, which the mask in Bucket needs.
    if (m_entries.Count() >= m_buckets.Count())
        Rehash(m_buckets.Count() * 2);
    i32 b = i32(Bucket(key, u32(m_buckets.Count())));
    m_entries.PushBack(Entry{key, p, m_buckets[b]});
    m_buckets[b] = m_entries.Count() - 1;
}

void PointWelder::Rehash(i32 bucketCount) {
    m_buckets.Resize(bucketCount);
    for (i32& b : m_buckets)
        b = -1;
    // As Insert leaves them: the newest entry of a bucket first.
    for (i32 i = 0; i < m_entries.Count(); ++i) {
        i32 b = i32(Bucket(m_entries[i].key, u32(bucketCount)));
        m_entries[i].next = m_buckets[b];
        m_buckets[b] = i;
    }
}

}  // namespace Geom
