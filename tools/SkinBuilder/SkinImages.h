#pragma once

#include "Core/Types.h"
#include "tools/SkinBuilder/Canvas.h"

// The default skin's pictures, drawn from code: 15 x 15 frame images cut 5/5/5 (dark
// slate buttons with light text on them, light edit fields, a blue button family with
// its over, pushed and disabled looks), the 23 x 23 dialog shadow cut 6/11/6, and the
// 16 x 16 file-list icons. Each "_s" image is the square-cornered twin of its frame,
// used where a frame's edge is joined to a neighbour.
namespace SkinImages {

// The pictures in the order the skin file defines them.
i32 Count();
// Relative to the skin directory, e.g. "Tiny/tiny_edit.png".
const char* Path(i32 index);
SkinCanvas::Canvas Draw(i32 index);

}  // namespace SkinImages
