#include "Crypto/Entropy.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "Core/Assert.h"
#include "Core/Clock.h"
#include "Core/Heap.h"
#include "Core/RefCounted.h"
#include "Core/Thread.h"
#include "Crypto/DigestFraming.h"
#include "Crypto/JunkGenerator.h"
#include "Crypto/Sha512.h"

namespace {

u32 s_callCount = 0;

constexpr i32 kFieldEnds[] = {4, 8, 16, 24, 32, 36, Entropy::kRecordSize};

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

// getrandom blocks only until the kernel's pool is first initialised; /dev/urandom serves
// kernels and sandboxes without the call.
bool SystemRandom(u8* out, u64 size) {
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

}  // namespace

bool Entropy::GatherRecord(u8 out[kRecordSize]) {
    u32 call = AtomicIncrement(&s_callCount);
    u32 pid = (u32)getpid();
    u64 thread = Thread::GetCurrentId();
    u64 ms = Clock::GetMilliseconds();
    u64 utc = (u64)DateTime::NowUtc().ToUnixTime();
    u32 heap = Heap::Global().HashContents();
    memcpy(out, &call, 4);
    memcpy(out + 4, &pid, 4);
    memcpy(out + 8, &thread, 8);
    memcpy(out + 16, &ms, 8);
    memcpy(out + 24, &utc, 8);
    memcpy(out + 32, &heap, 4);
    if (SystemRandom(out + kSystemBytesOffset, kSystemBytes))
        return true;
    memset(out + kSystemBytesOffset, 0, kSystemBytes);
    return false;
}

bool Entropy::GatherTo(WriteFn write, void* sink) {
    u8 record[kRecordSize];
    bool complete = GatherRecord(record);
    i32 fields = complete ? 7 : 6;
    bool ok = complete;
    i32 start = 0;
    for (i32 i = 0; i < fields; ++i) {
        if (!write(sink, record + start, u32(kFieldEnds[i] - start))) {
            ok = false;
            break;
        }
        start = kFieldEnds[i];
    }
    DigestFraming::Wipe(record, sizeof(record));
    return ok;
}

void Entropy::HashRecord(u8 digest[kDigestSize]) {
    u8 record[kRecordSize];
    if (!GatherRecord(record))
        FatalError("Entropy: the operating system's random source cannot be read", 1);
    // One call shorter than a block ends the message.
    Sha512 sha;
    sha.Init();
    sha.Update(record, kRecordSize);
    sha.GetDigest(digest);
    DigestFraming::Wipe(record, sizeof(record));
    DigestFraming::Wipe(&sha, sizeof(sha));
}

void Entropy::MakeSeed(u64 state[2]) {
    u8 digest[kDigestSize];
    HashRecord(digest);
    u64 s[2];
    memcpy(s, digest, 16);
    for (int i = 0; i < 64; ++i)
        JunkGenerator::Step(s);
    state[0] = s[0];
    state[1] = s[1];
    DigestFraming::Wipe(digest, sizeof(digest));
    DigestFraming::Wipe(s, sizeof(s));
}
