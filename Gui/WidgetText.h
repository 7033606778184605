#pragma once

#include "Core/String.h"
#include "Core/Types.h"

class CommandBufferBase;
class GuiContext;
class TextRenderer;

// Text measuring and drawing as the simple widgets (Button, Label, CheckBox, Tooltip) do it:
// at scale 1 with the font's current colour; a null font measures 0 and draws nothing.
namespace WidgetText {

i32 Width(const TextRenderer* font, const String& text);
i32 LineHeight(const TextRenderer* font);
// The text with its top left at (x, y) in the context's projection; nothing for empty text.
void Draw(GuiContext* context, CommandBufferBase* buffer, TextRenderer* font, const String& text, i32 x, i32 y);
// A widget's own colour word is used only when its alpha byte is not 0; 0 there means "the
// style's colour".
inline bool HasOwnColour(u32 colour) { return (colour >> 24) != 0; }

}  // namespace WidgetText
