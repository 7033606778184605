/*
 * Answers lookups by name from the skin's definition maps and drops data needed only until the
 * atlas pages have become textures. The Find overloads share FindIn, whatever string type the name
 * comes in.
 */
#include "Gui/Skin.h"

namespace {

// The result points into the map itself, so it must not be used after that entry is gone.
template <class V>
const V* FindIn(const HashMap<String, V>& map, StringView name) {
    i32 i = map.FindByView(name);
    return i >= 0 ? &map.ValueAt(i) : nullptr;
}

}  // namespace

Skin::Skin() = default;
Skin::~Skin() = default;


// The definitions and their atlas rectangles stay, so lookups still work afterwards; an image
// found then has a null bitmap.
void Skin::Finish(bool dropPages) {
    m_imageFiles.Clear();
    m_fontFiles.Clear();
    for (i32 i = 0; i < m_images.Count(); ++i)
        m_images.ValueAt(i).bitmap.Reset();
    if (dropPages)
        m_pages.Clear();
}

const Skin::FrameDef* Skin::FindFrame(const String& name) const { return FindIn(m_frames, StringView(name)); }
const Skin::FrameDef* Skin::FindFrame(const char* name) const { return FindIn(m_frames, StringView(name)); }
const Skin::IconDef* Skin::FindIcon(const String& name) const { return FindIn(m_icons, StringView(name)); }
const Skin::IconDef* Skin::FindIcon(const char* name) const { return FindIn(m_icons, StringView(name)); }
const Skin::FontDef* Skin::FindFont(const String& name) const { return FindIn(m_fonts, StringView(name)); }
const Skin::FontDef* Skin::FindFont(const char* name) const { return FindIn(m_fonts, StringView(name)); }
const Skin::ImageDef* Skin::FindImage(const String& name) const { return FindIn(m_images, StringView(name)); }
const Skin::ImageDef* Skin::FindImage(const char* name) const { return FindIn(m_images, StringView(name)); }
const Skin::CursorDef* Skin::FindCursor(const char* name) const { return FindIn(m_cursors, StringView(name)); }

String Skin::GetSoundPath(const char* name) const {
    // An unknown name and a sound without a file both give the empty String.
    const SoundDef* sound = FindIn(m_sounds, StringView(name));
    return sound ? sound->source : String();
}
