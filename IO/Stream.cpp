/*
 * Supplies the fallback behaviour of a stream and the helpers that move data through any stream,
 * and registers three start-up steps with Core. The fallbacks build on each other: Rewind and
 * SeekToEnd go through Seek, GetSize through Tell and Seek, and IsAtEnd through Tell and GetSize.
 * A subclass that overrides Tell and Seek therefore gains the rest.
 */
#include "IO/Stream.h"

#include "Core/Core.h"
#include "IO/FileSystem.h"
#include "IO/LogFile.h"
#include "IO/Vfs.h"

namespace {
// Core start-up brings the file system, the log file and the Vfs up in their places. This
// file is part of every program that uses a stream, so all of them get the steps.
void FileSystemUp(const char*) { FileSystem::Init(); }
void LogFileUp(const char* name) {
    LogFile::Open(name);
    FileSystem::LogStartProblems();
}
void VfsUp(const char*) { Vfs::Init(); }
// The constructor of the static object registers each start function with its shutdown counterpart
// during static initialisation, so InstallStep has to work that early.
struct CoreSteps {
    CoreSteps() {
        Core::InstallStep(Core::kStepFileSystem, &FileSystemUp, &FileSystem::Shutdown);
        Core::InstallStep(Core::kStepLogFile, &LogFileUp, &LogFile::Close);
        Core::InstallStep(Core::kStepVfs, &VfsUp, &Vfs::Shutdown);
    }
} s_coreSteps;
}  // namespace

#include <string.h>

bool Stream::Read(void*, u32, u32* done) {
    if (done)
        *done = 0;
    return false;
}

bool Stream::Write(const void*, u32, u32* done) {
    if (done)
        *done = 0;
    return false;
}

bool Stream::Close() { return true; }

u32 Stream::GetFlags() const { return 0; }

bool Stream::Rewind() { return Seek(0, kSeekSet); }

bool Stream::SeekToEnd() { return Seek(0, kSeekEnd); }

bool Stream::Seek(i64, u32) { return false; }

i64 Stream::Tell() { return -1; }

// The default Tell of -1 ends this before anything moves. A subclass whose Seek needs GetSize for
// kSeekEnd must override GetSize too, or the two would call each other without end.
i64 Stream::GetSize() {
    i64 p = Tell();
    if (p < 0 || !Seek(0, kSeekEnd))
        return -1;
    i64 size = Tell();
    Seek(p, kSeekSet);
    return size;
}

bool Stream::Flush() { return true; }

bool Stream::Truncate() { return false; }

bool Stream::IsAtEnd() {
    i64 p = Tell();
    if (p < 0)
        return false;
    return GetSize() == p;
}

Stream* Stream::Clone() { return nullptr; }

i32 Stream::ReadChar() {
    i32 c;
    if (PopUnget(&c))
        return c;
    u8 byte;
    u32 done = 0;
    if (!Read(&byte, 1, &done) || done == 0)
        return -1;
    // PopUnget has already counted a pushed-back character, so only a fresh byte is counted here.
    ++m_charCount;
    return byte;
}

void Stream::UngetChar(i32 c) {
    if (c < 0)
        return;
    m_unget.PushBack(c);
    --m_charCount;
}

bool Stream::ReadAll(Stream& s, Array<u8>& out, i32 extra, i32 maxSize) {
    if (extra < 0)
        return false;
    out.Resize(0);
    if (s.GetFlags() & kSeekable) {
        i64 size = s.GetSize();
        // The sum is formed in 64 bits, and passing the check bounds it by maxSize, so the i32
        // casts below lose nothing.
        if (size < 0 || i64(extra) + size > i64(maxSize))
            return false;
        if (!s.Rewind())
            return false;
        out.Reserve(i32(extra + size));
        out.Resize(i32(size));
        // A stream may deliver less than asked without being at its end; keep reading
        // until it is full or the data end.
        i64 got = 0;
        while (got < size) {
            u32 done = 0;
            if (!s.Read(out.Data() + got, u32(size - got), &done))
                return false;
            if (done == 0)
                break;
            got += done;
        }
        if (got != size) {
            out.Resize(i32(got));
            return false;
        }
        return true;
    }
    u8 chunk[kChunkSize];
    i64 total = 0;
    u32 done = 0;
    if (!s.Read(chunk, kChunkSize, &done))
        return false;
    // Only a read of 0 bytes ends the data; a short one is appended as it is. The limit is tested
    // before appending, so out never exceeds maxSize.
    while (done != 0) {
        total += done;
        if (total > i64(maxSize))
            return false;
        i32 at = out.Count();
        out.Resize(at + i32(done));
        memcpy(out.Data() + at, chunk, done);
        if (!s.Read(chunk, kChunkSize, &done))
            return false;
    }
    return true;
}

bool ReadExact(Stream& s, void* buffer, u32 count) {
    u32 done = 0;
    return count == 0 || (s.Read(buffer, count, &done) && done == count);
}

bool WriteExact(Stream& s, const void* buffer, u32 count) {
    u32 done = 0;
    return count == 0 || (s.Write(buffer, count, &done) && done == count);
}

bool Stream::ReadFully(Stream& s, void* buffer, u32 count) {
    u8* p = static_cast<u8*>(buffer);
    u32 got = 0;
    // Reads of 4, 4 and 2 bytes together satisfy a count of 10; a read of 0 bytes must fail, or
    // the loop would never end.
    while (got < count) {
        u32 done = 0;
        if (!s.Read(p + got, count - got, &done) || done == 0)
            return false;
        got += done;
    }
    return true;
}

bool Stream::Copy(Stream& dst, Stream& src, i64 count) {
    u8 chunk[kChunkSize];
    if (count == 0)
        return true;
    if (count > 0) {
        while (count > 0) {
            u32 n = count < i64(kChunkSize) ? u32(count) : kChunkSize;
            u32 done = 0;
            // Each piece must arrive whole from one read: a count of 10000 takes 8192 and then
            // 1808 bytes, and a short piece fails before any of it is written.
            if (!src.Read(chunk, n, &done) || done != n)
                return false;
            if (!dst.Write(chunk, n, &done) || done != n)
                return false;
            count -= n;
        }
        return true;
    }
    u32 got = 0;
    if (!src.Read(chunk, kChunkSize, &got))
        return false;
    while (got != 0) {
        u32 done = 0;
        if (!dst.Write(chunk, got, &done) || done != got)
            return false;
        if (!src.Read(chunk, kChunkSize, &got))
            return false;
    }
    return true;
}

bool Stream::Skip(Stream& s, i64 count) {
    if (count < 0)
        return s.Seek(count, kSeekCur);
    // Reading instead of seeking works on streams that cannot seek and notices an early end, which
    // a clamped seek would hide.
    u8 chunk[kChunkSize];
    while (count > 0) {
        u32 n = count < i64(kChunkSize) ? u32(count) : kChunkSize;
        u32 done = 0;
        if (!s.Read(chunk, n, &done) || done != n)
            return false;
        count -= n;
    }
    return true;
}

bool Stream::WriteZeros(Stream& s, i64 count) {
    if (count < 0)
        return s.Seek(count, kSeekCur);
    // One shared block of zeros serves every call; 20000 bytes go out as 8192, 8192 and 3616.
    static const u8 kZeros[kChunkSize] = {};
    while (count > 0) {
        u32 n = count < i64(kChunkSize) ? u32(count) : kChunkSize;
        u32 done = 0;
        if (!s.Write(kZeros, n, &done) || done != n)
            return false;
        count -= n;
    }
    return true;
}
