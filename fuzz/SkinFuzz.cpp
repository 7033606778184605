// The skin description reader on arbitrary text. The description is loaded from a folder
// that holds the default skin's pictures and fonts (copied out of the embedded archive
// once), so that definitions naming them reach the atlas and the font reader. Whatever the
// text, the load must end, and every piece it cut must lie inside its page.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/Core.h"
#include "Data/SkinData.h"
#include "Gui/Skin.h"
#include "IO/Stream.h"
#include "IO/Vfs.h"
#include "fuzz/FuzzCheck.h"

namespace {

const char* const kSkinFiles[] = {
    "Fonts/sexy16.fnt",          "Fonts/sexy16_mspc.fnt",     "Normal/blue_button_all.png",
    "Normal/blue_button_disabled.png", "Tiny/tiny_grey_button.png", "Tiny/tiny_grey_button_s.png",
    "Tiny/tiny_edit.png",        "Tiny/tiny_edit_s.png",      "Tiny/tiny_dialog_shadow.png",
    "Icons/file_ico.png",        "Icons/folder_ico.png",
};

char s_dir[64];

bool CopyOut(const char* name) {
    String from = String::FromFormat("Gui/Skin.default/%s", name);
    RefPtr<VfsFile> in(Vfs::OpenFile(from));
    if (!in)
        return false;
    Array<u8> bytes;
    if (!Stream::ReadAll(*in, bytes, 0, 1 << 20))
        return false;
    String to = String::FromFormat("%s/%s", s_dir, name);
    FILE* f = fopen(to.CStr(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.Data(), 1, size_t(bytes.Count()), f) == size_t(bytes.Count());
    return fclose(f) == 0 && ok;
}

// The folder goes when the process ends normally. Plain C only: the engine's statics may
// be gone by the time exit handlers run.
void RemoveCopies() {
    char path[256];
    for (const char* name : kSkinFiles) {
        snprintf(path, sizeof(path), "%s/%s", s_dir, name);
        remove(path);
    }
    snprintf(path, sizeof(path), "%s/Skin.txt", s_dir);
    remove(path);
    for (const char* sub : {"Fonts", "Normal", "Tiny", "Icons"}) {
        snprintf(path, sizeof(path), "%s/%s", s_dir, sub);
        rmdir(path);
    }
    rmdir(s_dir);
}

void CheckPieces(const Skin& skin, const Skin::Piece* pieces, i32 count) {
    for (i32 i = 0; i < count; ++i) {
        const Skin::Piece& p = pieces[i];
        if (p.page < 0)
            continue;
        Skin::AtlasPage* page = skin.Page(p.page);
        Check(page != nullptr);
        Check(p.w >= 1 && p.h >= 1 && p.x >= 0 && p.y >= 0);
        Check(p.x + p.w <= page->bitmap->Width() && p.y + p.h <= page->bitmap->Height());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    snprintf(s_dir, sizeof(s_dir), "/tmp/skinfuzz-XXXXXX");
    Check(mkdtemp(s_dir) != nullptr);
    atexit(RemoveCopies);
    for (const char* sub : {"Fonts", "Normal", "Tiny", "Icons"})
        mkdir(String::FromFormat("%s/%s", s_dir, sub).CStr(), 0700);
    Check(Vfs::MountFromMemory(GetEmbeddedSkinArchive(), GetEmbeddedSkinArchiveSize(),
                               String::FromCString(kEmbeddedSkinArchiveName), nullptr));
    for (const char* name : kSkinFiles)
        Check(CopyOut(name));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    String path = String::FromFormat("%s/Skin.txt", s_dir);
    FILE* f = fopen(path.CStr(), "wb");
    Check(f != nullptr);
    Check(fwrite(data, 1, size, f) == size);
    Check(fclose(f) == 0);

    RefPtr<Skin> skin = new Skin();
    skin->Load(path);
    Check(skin->PageSize() >= 1 && skin->PageSize() <= Skin::kMaxPageSize);
    Check(skin->PageCount() <= Skin::kMaxPages);
    for (const auto& e : skin->Frames()) {
        CheckPieces(*skin, e.value.pieces, Skin::kPieceCount);
        CheckPieces(*skin, e.value.joinedPieces, Skin::kPieceCount);
    }
    for (const auto& e : skin->Icons())
        CheckPieces(*skin, &e.value.piece, 1);
    skin->Finish(true);
    return 0;
}
