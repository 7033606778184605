/*
 * Opens a file, reads it through a buffer and hands it to the decoder chosen by its lower-cased
 * extension. The content plays no part in that choice, and an unknown extension returns false.
 */
#include "Core/String.h"
#include "IO/BufferedStream.h"
#include "IO/Vfs.h"
#include "Image/Bitmap/Bitmap.h"
#include "Image/PngRead.h"
#include "Image/TexImage.h"
#include "Image/TgaRead.h"
#include "Image/XimRead.h"

namespace {
constexpr i32 kLoadBufferSize = 8192;
}

bool Bitmap::Load(Bitmap& bitmap, const String& path) {
    VfsFile file;
    if (!file.Open(path, File::kModeRead, File::kDefaultShare))
        return false;
    bool ok;
    {
        // This scope ends the buffered stream's life before the file it points to is closed; ok
        // sits outside so that it survives.
        BufferedStream buffered(&file, kLoadBufferSize);
        ok = LoadFromStream(bitmap, path, buffered);
    }
    file.Close();
    return ok;
}

bool Bitmap::LoadFromStream(Bitmap& bitmap, const String& path, Stream& stream) {
    String name(path);
    name.ToLower();
    if (name.EndsWithCString(".png"))
        return ReadPng(stream, bitmap);
    if (name.EndsWithCString(".tga"))
        return ReadTga(stream, bitmap);
    if (name.EndsWithCString(".xim")) {
        XimRead reader;
        return reader.Read(stream, bitmap, 0);
    }
    if (name.EndsWithCString(".tex")) {
        TexImage state;
        return ReadTex(state, stream, bitmap);
    }
    return false;
}
