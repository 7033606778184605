#pragma once

#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>

#include <string>
#include <vector>

// Whole files for the tests and the benchmarks: read and written in one go, with nothing
// reported (a file that cannot be opened reads as empty and is not written), and a file
// size limit that a test holds for a while.
namespace TestFiles {

inline std::vector<unsigned char> ReadFileBytes(const std::string& path) {
    std::vector<unsigned char> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    fclose(f);
    return out;
}

// Creates or replaces the file.
inline void WriteFileBytes(const std::string& path, const unsigned char* bytes, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    if (size > 0)
        fwrite(bytes, 1, size, f);
    fclose(f);
}

inline void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    WriteFileBytes(path, bytes.data(), bytes.size());
}

inline std::string ReadText(const std::string& path) {
    std::vector<unsigned char> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

inline void WriteText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Files this process writes may not grow past the limit while the object lives: a write
// beyond it fails (the signal it would raise is ignored meanwhile). IsSet tells whether
// the limit could be set.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        m_set = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        struct rlimit small = m_old;
        small.rlim_cur = bytes;
        m_set = m_set && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool IsSet() const { return m_set; }

private:
    struct rlimit m_old = {};
    sighandler_t m_oldHandler;
    bool m_set;
};

}  // namespace TestFiles
