#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IO/Stream.h"

// A stream over a std::vector that records the calls made on it, with switches for
// being seekable, delivering short reads and failing writes: the model and the probe for
// the stream utilities and the filters.
class ModelStream : public Stream {
public:
    explicit ModelStream(std::vector<u8> data = {}, bool seekable = true) : data(std::move(data)), seekable(seekable) {}
    explicit ModelStream(const std::string& text, bool seekable = true)
        : data(text.begin(), text.end()), seekable(seekable) {}

    bool Read(void* buffer, u32 count, u32* done) override {
        readSizes.push_back(count);
        *done = 0;
        if (failReads)
            return false;
        u64 n = pos < data.size() ? data.size() - pos : 0;
        if (n > count)
            n = count;
        if (n > maxPerRead)
            n = maxPerRead;
        if (n > 0)
            memcpy(buffer, data.data() + pos, n);
        pos += n;
        *done = u32(n);
        return true;
    }
    bool Write(const void* buffer, u32 count, u32* done) override {
        writeSizes.push_back(count);
        *done = 0;
        u64 n = count;
        bool ok = true;
        if (written + n > writeLimit) {
            n = writeLimit - written;
            ok = false;
        }
        if (n > 0 && data.size() < pos + n)
            data.resize(pos + n, 0);
        if (n > 0)
            memcpy(data.data() + pos, buffer, n);
        pos += n;
        written += n;
        *done = u32(n);
        return ok;
    }
    u32 GetFlags() const override { return kOpen | kReadable | kWritable | (seekable ? kSeekable : 0); }
    bool Seek(i64 offset, u32 whence) override {
        seeks.emplace_back(offset, whence);
        if (!seekable)
            return false;
        i64 base = whence == kSeekEnd ? i64(data.size()) : whence == kSeekCur ? i64(pos) : 0;
        if (base + offset < 0)
            return false;
        pos = u64(base + offset);
        return true;
    }
    i64 Tell() override { return seekable ? i64(pos) : -1; }
    bool Truncate() override {
        data.resize(pos, 0);
        return true;
    }

    std::string Text() const { return std::string(data.begin(), data.end()); }
    void ClearLog() {
        readSizes.clear();
        writeSizes.clear();
        seeks.clear();
    }

    std::vector<u8> data;
    u64 pos = 0;
    bool seekable;
    bool failReads = false;
    u64 maxPerRead = ~0ull;
    u64 writeLimit = ~0ull;
    u64 written = 0;
    std::vector<u32> readSizes;
    std::vector<u32> writeSizes;
    std::vector<std::pair<i64, u32>> seeks;
};

// A receiver that keeps nothing and counts what it is given: the sink for measuring what a
// writer itself holds.
class CountingStream : public Stream {
public:
    bool Write(const void*, u32 count, u32* done) override {
        bytes += count;
        *done = count;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kWritable; }
    u64 bytes = 0;
};

// A fresh directory under /tmp, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/tessaro-io-XXXXXX";
        const char* made = mkdtemp(name);
        path = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

// Runs attempt on a thread. When it has not returned within two seconds it is waiting for
// the other end of the pipe at fifo, which is then opened so that the test can go on;
// the result says whether it returned by itself.
inline bool ReturnsWithoutBlocking(const std::function<void()>& attempt, const std::string& fifo) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        attempt();
        done = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool returned = done;
    int unblock = -1;
    if (!returned)
        unblock = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    t.join();
    if (unblock >= 0)
        close(unblock);
    return returned;
}
