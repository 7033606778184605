#pragma once

#include "Core/Types.h"

// The default skin, compiled into the program: a ZIP archive made at build time by
// tools/SkinBuilder from the sources in Data/. It holds kDefaultSkinPath, the skin
// description, with the pictures and glyph fonts it names under "Gui/Skin.default/",
// and the outline font's licence beside the fonts.
//
// The bytes are static, live for the whole process and never change: mount them with
//     Vfs::MountFromMemory(GetEmbeddedSkinArchive(), GetEmbeddedSkinArchiveSize(),
//                          kEmbeddedSkinArchiveName, nullptr);
// and load the skin from kDefaultSkinPath.
constexpr const char* kEmbeddedSkinArchiveName = "Tessaro.dat";
constexpr const char* kDefaultSkinPath = "Gui/Skin.default/Skin.txt";

const u8* GetEmbeddedSkinArchive();
i32 GetEmbeddedSkinArchiveSize();
