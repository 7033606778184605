/*
 * Measures and draws a string through a caller's font, passing it as a view and checking for a
 * null font first.
 */
#include "Gui/WidgetText.h"

#include "Gui/GuiContext.h"
#include "Render/TextRenderer.h"

namespace WidgetText {

i32 Width(const TextRenderer* font, const String& text) {
    return font ? font->GetTextWidth(StringView(text), 0, 1.0f) : 0;
}

i32 LineHeight(const TextRenderer* font) { return font ? font->GetLineHeight() : 0; }

void Draw(GuiContext* context, CommandBufferBase* buffer, TextRenderer* font, const String& text, i32 x, i32 y) {
    if (!font || text.IsEmpty())
        return;
    // Set on every call, so the text follows the context passed in.
    font->SetProjection(context->GetProjection());
    font->DrawText(buffer, StringView(text), Geom::Vec2(f32(x), f32(y)), Geom::Vec2(1.0f, 1.0f));
}

}  // namespace WidgetText
