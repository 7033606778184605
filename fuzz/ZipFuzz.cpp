// The ZIP reader on arbitrary input, as the editor uses it: the bytes are mounted from
// memory in the Vfs, listed, and every entry is read through a VfsFile (with keys, so that
// encrypted entries are decrypted too). Nothing may touch memory it does not own, and no
// entry may deliver more bytes than its stated size.

#include <stddef.h>
#include <stdint.h>

#include "Core/Core.h"
#include "IO/Vfs.h"

namespace {

constexpr i32 kMaxEntries = 256;
constexpr u32 kMaxBytesPerEntry = 1u << 20;

ZipKeys* s_keys = nullptr;

void ReadEntry(const String& name, u32 variant) {
    VfsFile f;
    if (!f.Open(name, File::kModeRead, File::kDefaultShare))
        return;
    i64 size = f.GetSize();
    u8 buffer[4096];
    u32 total = 0;
    // Some characters one by one, with one pushed back, then pieces.
    for (u32 i = 0; i < (variant & 7); ++i) {
        i32 c = f.ReadChar();
        if (c < 0)
            break;
        if (i == 1) {
            f.UngetChar(c);
            continue;
        }
        ++total;
    }
    for (;;) {
        u32 done = 0;
        bool ok = f.Read(buffer, sizeof(buffer), &done);
        total += done;
        if (!ok || done < sizeof(buffer) || total >= kMaxBytesPerEntry)
            break;
    }
    if (total > (size < 0 ? 0 : u64(size)))
        __builtin_trap();
    if (variant & 8) {
        // Back to a place already passed, which rewinds and reads again.
        i64 back = total / 2;
        if (f.Seek(back, Stream::kSeekSet) && f.Tell() != back)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    Vfs::Init();
    Vfs::SetMode(Vfs::kArchivesOnly);
    s_keys = new ZipKeys();
    s_keys->AddPassword("secret", 6);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22))
        return 0;
    if (!Vfs::MountFromMemory(data, i32(size), "fuzz.zip", s_keys))
        return 0;
    Array<String> names = Vfs::FindFiles("*", true);
    for (i32 i = 0; i < names.Count() && i < kMaxEntries; ++i)
        ReadEntry(names[i], u32(size) + u32(i));
    Vfs::Unmount("fuzz.zip");
    return 0;
}
