#pragma once

#include "Core/Array.h"
#include "Core/HashMap.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Image/AtlasBase.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/BitmapFont.h"
#include "Render/Texture.h"

// Everything one skin description ("Skin.txt") defines, in the form the GUI draws from:
// frames and icons as rectangles in square atlas pages, fonts with their loaded glyph
// fonts, named sounds with file paths, cursors and the source images.
//
// Load reads a description through the virtual file system. It returns false when the
// file cannot be opened (silently) or on an error, which it logs with the line, column and
// file of the offending token; definitions read before the error stay, and the caller is
// expected to discard the skin. Warnings (a redefinition, an image or font file that is
// missing or unreadable, an atlas tile larger than a page) are logged and loading goes on
// with that definition incomplete.
//
// Sizes taken from the file are bounded before anything is sized from them: the atlas
// page size must lie in 1..kMaxPageSize and slices, minimum sizes, insets, hot spots and
// spacings in -kMaxSlice..kMaxSlice ("integer overflow" otherwise, an error); a source
// region is clipped to its image (a piece wholly outside it stays absent); and the atlas
// stops at kMaxPages pages or 2^26 pixels, after which tiles fail with the tile message.
// So a bad description costs at most a bounded atlas and a few messages.
//
// Colours are stored as the GUI uses them, red in the lowest byte (0xAABBGGRR); the file
// writes 0xAARRGGBB.
//
// After Load the GuiContext turns the pages into textures (it sets AtlasPage::texture;
// the skin itself never touches the render device), then calls Finish.
class Skin : public RefCounted {
public:
    static constexpr i32 kDefaultPageSize = 1024;
    // Largest atlas page side a description may ask for.
    static constexpr i32 kMaxPageSize = 4096;
    // Largest |value| of a slice, a minimum size, an inset or a hot spot coordinate.
    static constexpr i32 kMaxSlice = 1 << 16;
    // Most atlas pages one skin may open.
    static constexpr i32 kMaxPages = 64;
    // Fill of new page pixels: opaque blue (red in the lowest byte).
    static constexpr u32 kPageFillColor = 0xFFFF0000u;

    // Frame flag bits.
    static constexpr u32 kFrameWrapMiddle = 1u << 0;
    static constexpr u32 kFrameWrapEdges = 1u << 1;
    static constexpr u32 kFrameDrawMiddle = 1u << 4;
    static constexpr u32 kFrameClip = 1u << 5;

    // Piece order, matching mask bits 8 down to 0.
    enum PieceIndex : i32 {
        kUpperLeft = 0,
        kUpper = 1,
        kUpperRight = 2,
        kLeft = 3,
        kMiddle = 4,
        kRight = 5,
        kLowerLeft = 6,
        kLower = 7,
        kLowerRight = 8,
        kPieceCount = 9
    };
    static constexpr u32 kMaskAll = 0x1ffu;
    static constexpr u32 MaskBit(i32 piece) { return 1u << (8 - piece); }

    // A rectangle inside an atlas page; page -1 when the piece is absent.
    struct Piece {
        i32 x = 0;
        i32 y = 0;
        i32 w = 0;
        i32 h = 0;
        i32 page = -1;
    };

    struct ImageDef {
        String source;
        RefPtr<Bitmap> bitmap;
        i32 hotspotX = 0;
        i32 hotspotY = 0;
    };

    struct FrameDef {
        // Indices into the image definitions; -1 = none.
        i32 image = -1;
        i32 imageSecondary = -1;
        i32 minWidth = 0;
        i32 minHeight = 0;
        i32 sliceX[3] = {0, 0, 0};
        i32 sliceY[3] = {0, 0, 0};
        u32 mask = kMaskAll;
        u32 flags = kFrameDrawMiddle;
        // Inner-rectangle insets left, top, right, bottom; negative values expand.
        i32 clipOffsets[4] = {0, 0, 0, 0};
        u32 color = 0xFFFFFFFFu;
        // Cut from the primary image.
        Piece pieces[kPieceCount];
        // Cut from the secondary image, used where an edge joins a neighbour; equal to
        // `pieces` without a secondary image.
        Piece joinedPieces[kPieceCount];

        bool DrawMiddle() const { return (flags & kFrameDrawMiddle) != 0; }
        bool Clip() const { return (flags & kFrameClip) != 0; }
    };

    struct FontDef {
        String source;
        u32 color = 0xFFFFFFFFu;
        u32 colorShadow = 0xFF000000u;
        u8 shadow = 0;
        u8 nofilter = 0;
        // Extra advance after each glyph in pixels.
        i32 spacing = 1;
        // Null when the file was missing or unreadable.
        RefPtr<BitmapFont> font;

        // The text renderer's font flags: 2 for a font drawn without filtering.
        u32 RendererFlags() const { return nofilter ? 2u : 0u; }
    };

    struct SoundDef {
        // Empty for a named sound without a file; otherwise joined to the skin's
        // directory once the load completes.
        String source;
    };

    struct CursorDef {
        i32 image = -1;
    };

    struct IconDef {
        i32 image = -1;
        u32 color = 0xFFFFFFFFu;
        // Where the icon lies in its page; page -1 when it has no pixels.
        Piece piece;
        // Gap in pixels between the icon and the text beside it.
        i32 spacing = 1;
    };

    // One square atlas page. GuiContext fills `texture` from `bitmap`.
    struct AtlasPage : public RefCounted {
        AtlasBase packer;
        RefPtr<Bitmap> bitmap;
        RefPtr<Texture> texture;
    };

    Skin();
    ~Skin() override;
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    // Reads a skin description (see the contract above).
    bool Load(const String& path);
    // After the pages became textures: releases the file caches and the image bitmaps;
    // with dropPages the pages go too.
    void Finish(bool dropPages);

    // ---- Lookups: null (or the empty String) for an unknown name ----
    const FrameDef* FindFrame(const String& name) const;
    const FrameDef* FindFrame(const char* name) const;
    const IconDef* FindIcon(const String& name) const;
    const IconDef* FindIcon(const char* name) const;
    const FontDef* FindFont(const String& name) const;
    const FontDef* FindFont(const char* name) const;
    const ImageDef* FindImage(const String& name) const;
    const ImageDef* FindImage(const char* name) const;
    const CursorDef* FindCursor(const char* name) const;
    String GetSoundPath(const char* name) const;

    // The definitions in definition order.
    const HashMap<String, ImageDef>& Images() const { return m_images; }
    const HashMap<String, FrameDef>& Frames() const { return m_frames; }
    const HashMap<String, SoundDef>& Sounds() const { return m_sounds; }
    const HashMap<String, IconDef>& Icons() const { return m_icons; }

    // Font records for GuiContext to attach text renderers to.
    HashMap<String, FontDef>& Fonts() { return m_fonts; }

    // ---- Atlas ----
    i32 PageSize() const { return m_pageSize; }
    // 0 until the first frame or icon is cut, then PageSize().
    i32 PageWidth() const { return m_pageWidth; }
    i32 PageCount() const { return m_pages.Count(); }
    AtlasPage* Page(i32 index) const { return index >= 0 && index < m_pages.Count() ? m_pages[index].Get() : nullptr; }
    // Cached image and font files (for checking that a shared file loads once).
    i32 CachedImageFileCount() const { return m_imageFiles.Count(); }
    i32 CachedFontFileCount() const { return m_fontFiles.Count(); }

private:
    class Reader;
    friend class Reader;

    // Cuts a piece set from an image into the atlas; false when a tile could not be
    // placed (logged), leaving the remaining pieces absent.
    bool CutPieces(const Bitmap* image, const i32 sliceX[3], const i32 sliceY[3], u32 mask, Piece out[kPieceCount]);
    bool AllocTile(i32 w, i32 h, Rect& tile, i32& page);
    bool AddPage();
    // How a file of the caches came: not opened, opened but unreadable, or loaded (now
    // or earlier; an earlier failure is reported once).
    enum class FileLoad { kNotOpened, kFailed, kLoaded };
    RefPtr<Bitmap> LoadImageFile(const String& path, FileLoad& result);
    RefPtr<BitmapFont> LoadFontFile(const String& path, FileLoad& result);

    i32 m_pageSize = kDefaultPageSize;
    Array<RefPtr<AtlasPage>> m_pages;
    i32 m_pageWidth = 0;
    i32 m_pageHeight = 0;
    i32 m_packerAlignment = 1;
    u32 m_pageFill = kPageFillColor;
    u8 m_packerFlag = 0;

    HashMap<String, SoundDef> m_sounds;
    HashMap<String, ImageDef> m_images;
    HashMap<String, FrameDef> m_frames;
    HashMap<String, FontDef> m_fonts;
    HashMap<String, CursorDef> m_cursors;
    HashMap<String, IconDef> m_icons;

    HashMap<String, RefPtr<Bitmap>> m_imageFiles;
    HashMap<String, RefPtr<BitmapFont>> m_fontFiles;

    String m_baseDir;
};
