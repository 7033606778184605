#pragma once

#include "Core/String.h"
#include "Data/SkinData.h"
#include "IO/Vfs.h"

// The embedded skin archive, mounted once for the whole benchmark program: a second mount
// under the same name fails, so every benchmark that loads the skin mounts it through here.
inline bool MountEmbeddedSkin() {
    static const bool mounted = Vfs::MountFromMemory(GetEmbeddedSkinArchive(), GetEmbeddedSkinArchiveSize(),
                                                     String(kEmbeddedSkinArchiveName), nullptr);
    return mounted;
}
