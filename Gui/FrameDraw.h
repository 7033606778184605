#pragma once

#include "Core/Types.h"
#include "Image/Rect.h"

class CommandBufferBase;

// One-pixel borders drawn as untextured quads (4-vertex fans of GuiVertex) into a command
// buffer; the caller has selected the program. Colours are words whose bytes are, from the
// lowest, the three colour channels and alpha. Both draw nothing for a rectangle whose width
// or height is below 1, and return true.

// A bevelled frame: left edge A, right edge B, top edge C, bottom edge D; the corners blend
// their two edges per byte as (P * 129 >> 8) + ((Q >> 1) & 127). Flags 1, 2, 4, 8 quarter the
// alpha of the top-left, top-right, bottom-left, bottom-right corner; flags 64, 128, 16, 32
// put the override colour on the top, bottom, left, right edge. An override with a non-zero
// alpha fills the interior.
bool DrawFrameRect(CommandBufferBase* buffer, const Rect& r, u32 a, u32 b, u32 c, u32 d, u32 overrideColour, u32 flags);

// Blend of two colours as the frame's corners use it.
u32 BlendFrameColours(u32 p, u32 q);

// A plain outline: top row, bottom row, left column, right column.
bool DrawRectOutline(CommandBufferBase* buffer, const Rect& r, u32 colour);
