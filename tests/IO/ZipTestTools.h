#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "IO/Stream.h"
#include "IO/ZipArchive.h"
#include "tests/IO/CodecTestData.h"
#include "tests/TestFiles.h"

// Archives for the ZIP and Vfs tests: the field's tools run through the shell, and a
// builder of hand-made archives whose every field can be set wrong on purpose.
namespace ZipTest {

using CodecTest::Bytes;
using TestFiles::ReadFileBytes;
using TestFiles::WriteFileBytes;

// Runs a shell command with its output discarded; the exit status.
inline int Shell(const std::string& command) {
    std::string quiet = "(" + command + ") >/dev/null 2>&1";
    int rc = system(quiet.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Reads pieces until a short read; ok is false when a read failed.
inline Bytes ReadToEnd(Stream& s, u32 piece, bool* ok) {
    Bytes out;
    std::vector<u8> buffer(piece);
    *ok = true;
    for (;;) {
        u32 done = 0;
        if (!s.Read(buffer.data(), piece, &done))
            *ok = false;
        out.insert(out.end(), buffer.begin(), buffer.begin() + done);
        if (done < piece || !*ok)
            return out;
    }
}

inline void Put16(Bytes& b, u32 v) {
    b.push_back(u8(v));
    b.push_back(u8(v >> 8));
}
inline void Put32(Bytes& b, u32 v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void Put64(Bytes& b, u64 v) {
    Put32(b, u32(v));
    Put32(b, u32(v >> 32));
}

// One entry of a hand-made archive. The payload is written as it is; the plain bytes give
// the CRC-32 and the uncompressed size. Fields left at their defaults are the consistent
// values; the others override what the records say.
struct BuiltEntry {
    std::string name = {};
    Bytes plain = {};
    u16 method = ZipFormat::kMethodStored;
    u16 flags = 0;
    Bytes payload = {};  // empty: the plain bytes (stored) or their raw Deflate (deflated)
    bool payloadSet = false;
    i64 compressedSize = -1;  // -1: the true value; others as u64
    i64 uncompressedSize = -1;
    i64 localHeaderOffset = -1;
    u32 localSignature = ZipFormat::kLocalSignature;
    const char* localName = nullptr;
    Bytes centralExtra = {};
    bool zip64Sizes = false;  // 0xFFFFFFFF sizes with a ZIP64 extra block
};

struct BuiltArchive {
    std::vector<BuiltEntry> entries;
    std::string comment;
    i64 entryCount = -1;
    i64 directorySize = -1;
    i64 directoryOffset = -1;
    // A local header with this much data placed between the first and second central
    // records.
    i32 strayLocalData = -1;
    // The stray header's stated data size, when not the true one.
    i32 strayLocalClaim = -1;
    // Records after the central records, inside the directory's stated size.
    Bytes directoryTail = {};
};

inline Bytes Build(const BuiltArchive& a) {
    using namespace ZipFormat;
    Bytes out, directory;
    for (const BuiltEntry& e : a.entries) {
        Bytes payload = e.payloadSet ? e.payload
                        : e.method == kMethodDeflated ? CodecTest::ZlibCompress(e.plain, 9, -15)
                                                      : e.plain;
        u32 crc = CodecTest::ZlibCrc(e.plain);
        u64 csize = e.compressedSize != -1 ? u64(e.compressedSize) : payload.size();
        u64 usize = e.uncompressedSize != -1 ? u64(e.uncompressedSize) : e.plain.size();
        u64 offset = e.localHeaderOffset >= 0 ? u64(e.localHeaderOffset) : out.size();
        std::string localName = e.localName ? e.localName : e.name;
        Put32(out, e.localSignature);
        Put16(out, 20);
        Put16(out, e.flags);
        Put16(out, e.method);
        Put16(out, 0);
        Put16(out, 0x21);
        Put32(out, crc);
        Put32(out, u32(csize));
        Put32(out, u32(usize));
        Put16(out, u32(localName.size()));
        Put16(out, 0);
        out.insert(out.end(), localName.begin(), localName.end());
        out.insert(out.end(), payload.begin(), payload.end());

        Bytes extra = e.centralExtra;
        if (e.zip64Sizes) {
            Put16(extra, kZip64ExtraId);
            Put16(extra, 16);
            Put64(extra, usize);
            Put64(extra, csize);
        }
        Put32(directory, kCentralSignature);
        Put16(directory, 20);
        Put16(directory, e.zip64Sizes ? 45 : 20);
        Put16(directory, e.flags);
        Put16(directory, e.method);
        Put16(directory, 0);
        Put16(directory, 0x21);
        Put32(directory, crc);
        Put32(directory, e.zip64Sizes ? 0xFFFFFFFFu : u32(csize));
        Put32(directory, e.zip64Sizes ? 0xFFFFFFFFu : u32(usize));
        Put16(directory, u32(e.name.size()));
        Put16(directory, u32(extra.size()));
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, 0);
        Put32(directory, u32(offset));
        directory.insert(directory.end(), e.name.begin(), e.name.end());
        directory.insert(directory.end(), extra.begin(), extra.end());
        if (a.strayLocalData >= 0 && &e == &a.entries.front()) {
            Put32(directory, kLocalSignature);
            Bytes header(22, 0);
            header[14] = u8(a.strayLocalClaim >= 0 ? a.strayLocalClaim : a.strayLocalData);  // compressed size
            directory.insert(directory.end(), header.begin(), header.end());
            Put16(directory, 0);
            Put16(directory, 0);
            directory.insert(directory.end(), size_t(a.strayLocalData), 'x');
        }
    }
    directory.insert(directory.end(), a.directoryTail.begin(), a.directoryTail.end());
    u64 offset = out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    u32 count = u32(a.entryCount >= 0 ? a.entryCount : i64(a.entries.size()));
    Put32(out, kEndSignature);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, count);
    Put16(out, count);
    Put32(out, u32(a.directorySize >= 0 ? a.directorySize : i64(directory.size())));
    Put32(out, u32(a.directoryOffset >= 0 ? a.directoryOffset : i64(offset)));
    Put16(out, u32(a.comment.size()));
    out.insert(out.end(), a.comment.begin(), a.comment.end());
    return out;
}

}  // namespace ZipTest

namespace ZipTest {

// Runs a shell command and returns what it printed.
inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0)
        out.append(chunk, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The traditional encryption's writer side, for hand-made encrypted entries: the
// 12-byte header (its last byte the check byte) and the payload, encrypted.
inline Bytes Encrypt(const char* password, u8 check, const Bytes& payload) {
    ZipKeys keys;
    keys.AddPassword(password, i32(strlen(password)));
    static const u8 kHeader[11] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5};
    Bytes out(12 + payload.size());
    memcpy(out.data(), kHeader, 11);
    out[11] = check;
    if (!payload.empty())
        memcpy(out.data() + 12, payload.data(), payload.size());
    for (u8& b : out) {
        u8 plain = b;
        b = plain ^ keys.StreamByte();
        keys.Update(plain);
    }
    return out;
}

}  // namespace ZipTest
