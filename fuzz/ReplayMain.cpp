// Runs files through a fuzz target's entry point without the fuzzing engine: each
// argument is a file or a directory of files (the target's corpus). Used as a test.

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// The fuzz target linked in defines both: main calls the first once before any input, then RunFile
// calls the second once per file in the same process, so state a target keeps carries over between
// files.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// False means only that the file could not be opened; the target's return value is dropped, and
// count rises once the target has returned.
bool RunFile(const std::string& path, int* count) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++*count;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    int count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::string path = argv[i];
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            fprintf(stderr, "no such file or directory: %s\n", path.c_str());
            ok = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // RunFile stands left of && so that it still runs after an earlier failure.
            ok = RunFile(path, &count) && ok;
            continue;
        }
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            ok = false;
            continue;
        }
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            // Skips "." and "..", along with hidden files.
            if (e->d_name[0] != '.')
                names.push_back(path + "/" + e->d_name);
        }
        closedir(dir);
        for (const std::string& name : names)
            ok = RunFile(name, &count) && ok;
    }
    printf("%d inputs\n", count);
    // Zero inputs fail too, so an empty corpus cannot pass as a test.
    return ok && count > 0 ? 0 : 1;
}
