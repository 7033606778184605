#pragma once

#include "Core/Array.h"
#include "Core/Types.h"
#include "Image/Rect.h"

class CommandBufferBase;
class RenderDevice;

// The part of the window a frame changes, told from what its command buffer recorded
// before it is replayed, so that only that part is drawn again and shown.
//
// The window is cut into square tiles. Each tile gets a hash of everything drawn over it,
// in order: the state each draw ran with (program, textures, blending, uniforms, scissor,
// the rest of the fixed state) and the bytes of its vertices. The tiles whose hash differs
// from the last measured frame's are changed: since the same drawing over a tile gives the
// same pixels, every other tile of the kept picture is already right. Within a changed tile
// the drawings before the first and after the last one that differs between the two frames
// are the same in both, in the same order, so only the pixels of the differing ones change:
// the damage is the bounding rectangle of those pixels (of whole tiles, when too many tiles
// changed to look into).
//
// The contract: the buffer's vertices begin with their position as two floats in window
// pixels (x to the right, y down from the top edge), as the GUI's projection makes them;
// nothing draws over the window but the buffer's records and a clear of the whole of it;
// texels change only through the device (a changed write count goes in `context`).
// Anything the walk cannot follow (another viewport or target, instancing, points, a draw
// over buffers not the buffer's own) makes the whole window the damage.
class FrameDamage {
public:
    static constexpr i32 kTile = 32;

    // The damage of the frame recorded in the buffer (not yet flushed since its Reset),
    // over a window of width x height: empty when it draws what the last measured frame
    // drew, the whole window for the first frame, after Forget, a new size or context, or
    // a frame the walk cannot follow. The frame becomes the one the next is measured
    // against.
    Rect Measure(const CommandBufferBase& buffer, i32 width, i32 height, u64 context);
    // The next frame is measured as the whole window: the picture it would be drawn over
    // is lost or unknown.
    void Forget() { m_known = false; }

    // A frame's recording begins (after the buffer's Reset): its flushes count from here.
    static void Begin(CommandBufferBase& buffer);
    // Replays the frame recorded since Begin over its damage only, the device's scissor
    // limit holding every draw and clear there, and returns the damage (what is to be
    // shown). A frame the buffer flushed in part already (that part drawn whole), or with
    // `lost` set (the picture below is gone), is drawn whole; `context` as for Measure.
    // Triangles and lines that touch no pixel of the damage are left out of the replay
    // (Cull), so that its cost follows the damage, not all that the window shows.
    Rect Submit(CommandBufferBase& buffer, RenderDevice& device, i32 width, i32 height, u64 context, bool lost);
    // After Measure gave `damage` for the buffer, and before the buffer is replayed: the
    // triangles and lines of its draws over its own index pool whose pixels all lie outside
    // the damage are taken out of those draws (the others kept in order), as are those its
    // scissor hides. Drawn over the damage, the frame gives the same pixels. Returns the
    // number of primitives left out: all of them for an empty damage, none for the whole
    // window. When every draw of the frame is one it may shorten, the flush then sends
    // only the vertices the primitives kept use (runs a short gap apart sent as one).
    i32 Cull(CommandBufferBase& buffer, const Rect& damage);
    // Unused vertices up to this many between two runs of used ones are sent with them:
    // one call to the driver costs more than copying them.
    static constexpr i32 kRunGap = 64;

private:
    // Hashes the frame's drawing into m_tiles; false when it cannot be followed.
    bool Walk(const CommandBufferBase& buffer);
    // Hands the buffer the runs of vertices m_used marks, for its next flush.
    void CollectRuns(CommandBufferBase& buffer);
    // Adds a drawing's hash to every tile the pixel rectangle [x0, x1) x [y0, y1) touches,
    // and the drawing to m_marks.
    void Cover(i32 x0, i32 y0, i32 x1, i32 y1, u64 hash);
    // The damage within the changed tiles of columns c0..c1 and rows r0..r1: the pixels of
    // the drawings that differ between m_lastMarks and m_marks over each changed tile.
    Rect Tighten(i32 c0, i32 r0, i32 c1, i32 r1);

    // A drawing as Cover added it: its hash (which covers its place) and its pixels' bounds
    // [x0, x1) x [y0, y1).
    struct Mark {
        u64 hash;
        i32 x0, y0, x1, y1;
    };
    // A changed tile's share of one frame's marks: (changed tile, mark) in stream order.
    struct TileMark {
        i32 tile;
        i32 mark;
    };
    // Changed tiles past this many make the damage their bounding box of whole tiles.
    static constexpr i32 kTightTiles = 256;

    // A primitive of a draw Cull may shorten: its pixels' bounds [x0, x1) x [y0, y1) (empty
    // where its scissor hides it) and how many of the draw's indices it takes.
    struct Bounds {
        i32 x0, y0, x1, y1;
        i32 indices;
    };
    // Such a draw: its record in the stream and its primitives in m_bounds.
    struct Draw {
        i32 record;
        i32 first;
        i32 count;
    };

    Array<u64> m_tiles;
    Array<u64> m_last;
    // The drawings of this frame's walk and of the last measured frame's, in stream order.
    Array<Mark> m_marks;
    Array<Mark> m_lastMarks;
    // Tighten's: each tile of the box, its index among the changed ones (-1: unchanged);
    // each frame's changed tiles' marks, then grouped by tile (stream order kept).
    Array<i32> m_changed;
    Array<TileMark> m_tileMarks[2];
    Array<i32> m_grouped[2];
    Array<i32> m_groupStart[2];
    // Of the last walk: each vertex's hash and position (x, y), and the draws Cull may
    // shorten with their primitives' bounds (none when two draws share indices).
    Array<u64> m_vertexHashes;
    Array<f32> m_points;
    Array<Draw> m_draws;
    Array<Bounds> m_bounds;
    // Of the last Cull: a mark for each vertex a kept primitive uses.
    Array<u8> m_used;
    i32 m_columns = 0;
    i32 m_rows = 0;
    i32 m_width = 0;
    i32 m_height = 0;
    bool m_known = false;
    bool m_cullReady = false;
    // Every draw of the last walk is in m_draws.
    bool m_everyDraw = false;
};
