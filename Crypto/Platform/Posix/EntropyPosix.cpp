// The Linux bodies of the system entropy: getrandom, then /dev/urandom.
#include "Crypto/Platform/EntropyPlatform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

bool ReadAll(int fd, u8* out, u64 size) {
    u64 got = 0;
    while (got < size) {
        ssize_t n = read(fd, out + got, size - got);
        if (n > 0)
            got += (u64)n;
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace

// getrandom blocks only until the kernel's pool is first initialised; /dev/urandom serves
// kernels and sandboxes without the call.
bool EntropyPlatform::SystemRandom(u8* out, u64 size) {
    u64 got = 0;
    while (got < size) {
        ssize_t n = getrandom(out + got, size - got, 0);
        if (n > 0) {
            got += (u64)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (got == size)
        return true;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ReadAll(fd, out, size);
    close(fd);
    return ok;
}


u32 EntropyPlatform::ProcessId() { return (u32)getpid(); }
