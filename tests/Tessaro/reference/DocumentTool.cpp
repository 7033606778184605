// Test helper for the format check against the independent implementation
// (document_reference.py): writes or reads one document through DocumentFormat.
//
//   DocumentTool write <password> <text file> <document>
//   DocumentTool read <password> <document> <text file>
//
// Exit status 0 on success, 1 when the document operation fails, 2 on a usage or file error.
#include <stdio.h>
#include <string.h>

#include "Core/Array.h"
#include "Core/Core.h"
#include "Core/String.h"
#include "IO/MemoryStream.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"

namespace {

bool ReadFile(const char* path, Array<u8>& out) {
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    u8 chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        i32 at = out.Count();
        out.Resize(at + i32(n));
        memcpy(out.Data() + at, chunk, n);
    }
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool WriteFile(const char* path, const void* data, size_t n) {
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

int Run(char** argv) {
    ProtectedString password;
    password.Store(String(argv[2]));
    Array<u8> input;
    if (!ReadFile(argv[3], input))
        return 2;
    int status = 1;
    if (strcmp(argv[1], "write") == 0) {
        String text;
        if (input.Count() > 0)
            text.AssignRange(reinterpret_cast<const char*>(input.Data()),
                             reinterpret_cast<const char*>(input.Data()) + input.Count());
        MemoryStream document;
        if (DocumentFormat::Write(document, text, password))
            status = WriteFile(argv[4], document.GetData(), size_t(document.Size())) ? 0 : 2;
    } else if (strcmp(argv[1], "read") == 0) {
        MemoryStream document(input.Data(), input.Count());
        String text;
        if (DocumentFormat::Read(document, password, text))
            status = WriteFile(argv[4], text.CStr(), size_t(text.Length())) ? 0 : 2;
    } else {
        status = 2;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    Core::Init(nullptr);
    int status = Run(argv);
    Core::Shutdown();
    return status;
}
