/*
 * Packs process facts and system random bytes into one fixed-layout record, then streams it,
 * hashes it or turns it into a generator seed. GatherRecord feeds both GatherTo and HashRecord,
 * and MakeSeed starts from HashRecord's digest. The call counter is shared by the whole process,
 * so two records taken within the same clock tick still differ. Local copies of records, digests
 * and seed state are wiped once used.
 */
#include "Crypto/Entropy.h"

#include <string.h>

#include "Core/Assert.h"
#include "Core/Clock.h"
#include "Core/Heap.h"
#include "Core/RefCounted.h"
#include "Core/Thread.h"
#include "Crypto/DigestFraming.h"
#include "Crypto/JunkGenerator.h"
#include "Crypto/Platform/EntropyPlatform.h"
#include "Crypto/Sha512.h"

namespace {

u32 s_callCount = 0;

// Exclusive end offset of each field, in the order GatherRecord lays them out; the two must change
// together. Neighbouring ends give a size: 8 and 16 make the 8-byte thread id.
constexpr i32 kFieldEnds[] = {4, 8, 16, 24, 32, 36, Entropy::kRecordSize};

}  // namespace

bool Entropy::GatherRecord(u8 out[kRecordSize]) {
    u32 call = AtomicIncrement(&s_callCount);
    u32 pid = EntropyPlatform::ProcessId();
    u64 thread = Thread::GetCurrentId();
    u64 ms = Clock::GetMilliseconds();
    u64 utc = (u64)DateTime::NowUtc().ToUnixTime();
    u32 heap = Heap::Global().HashSample(kHeapSampleBytes);
    memcpy(out, &call, 4);
    memcpy(out + 4, &pid, 4);
    memcpy(out + 8, &thread, 8);
    memcpy(out + 16, &ms, 8);
    memcpy(out + 24, &utc, 8);
    memcpy(out + 32, &heap, 4);
    if (EntropyPlatform::SystemRandom(out + kSystemBytesOffset, kSystemBytes))
        return true;
    memset(out + kSystemBytesOffset, 0, kSystemBytes);
    return false;
}

bool Entropy::GatherTo(WriteFn write, void* sink) {
    u8 record[kRecordSize];
    bool complete = GatherRecord(record);
    // Without system bytes the seventh field is dropped: the sink receives the first 36 bytes and
    // the result is false.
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
    // The steps run on a local copy, so the caller's state is written once, with the finished
    // seed.
    for (int i = 0; i < 64; ++i)
        JunkGenerator::Step(s);
    state[0] = s[0];
    state[1] = s[1];
    DigestFraming::Wipe(digest, sizeof(digest));
    DigestFraming::Wipe(s, sizeof(s));
}
