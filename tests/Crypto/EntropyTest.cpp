/*
 * Exercises the entropy gatherer: the layout of its record, the heap fingerprint in it, the writes
 * to a sink, and the seeds and generators derived from its digest. The test binary defines
 * getrandom itself, so a test can fill g_pattern, hold an Armed object for the length of a scope
 * and then look for known bytes in the record. Where a record is hashed inside the code under
 * test, SeedMatchesARecord rebuilds candidates from two records gathered around the call and
 * compares digests. The last test starts the same binary again as a child process and compares its
 * printed output with the parent's.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/Clock.h"
#include "Core/Hash.h"
#include "Core/Heap.h"
#include "Crypto/Entropy.h"
#include "Crypto/Isaac.h"
#include "Crypto/MersenneTwister.h"
#include "Crypto/Sha512.h"
#include "tests/Crypto/CryptoTestData.h"

extern char** environ;

// The operating system's random source, interposed: while a pattern is armed, getrandom
// delivers it (or fails), so a test can see where its bytes end up.
namespace {
// The release store in Armed pairs with the acquire load in getrandom, so a pattern written before
// arming is visible to a thread that sees mode 1.
u32 g_armed = 0;  // 0: pass through, 1: pattern, 2: fail with ENOSYS
u8 g_pattern[256];
}  // namespace

// C linkage gives this definition the same symbol as the library function, so calls that resolve
// to the executable's symbol arrive here.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    switch (__atomic_load_n(&g_armed, __ATOMIC_ACQUIRE)) {
    case 1:
        // The pattern restarts at index 0 on each call, so two gatherings under mode 1 receive the
        // same bytes. A request above 256 bytes repeats it.
        for (size_t i = 0; i < length; ++i)
            static_cast<u8*>(buffer)[i] = g_pattern[i % sizeof(g_pattern)];
        return (ssize_t)length;
    case 2:
        // Callers see the library convention: -1 as the result, with the reason in errno.
        errno = ENOSYS;
        return -1;
    default:
        // Goes to the kernel by number, because calling getrandom by name would recurse into this
        // function. syscall also returns -1 and sets errno on failure.
        return syscall(SYS_getrandom, buffer, length, flags);
    }
}

namespace {

using Bytes = std::vector<u8>;

// Scope guard for the mode. The destructor runs even when a failed ASSERT returns early, so later
// tests get real random bytes again. It stores 0 rather than the previous mode, so guards must not
// be nested.
struct Armed {
    explicit Armed(u32 mode) { __atomic_store_n(&g_armed, mode, __ATOMIC_RELEASE); }
    ~Armed() { __atomic_store_n(&g_armed, 0u, __ATOMIC_RELEASE); }
};

// Copies the bytes because a record is a plain byte array with no alignment promised for T. The
// caller keeps offset + sizeof(T) within the record.
template <class T>
T Field(const u8* record, int offset) {
    T v;
    memcpy(&v, record + offset, sizeof(T));
    return v;
}

Bytes SystemBytes(const u8* record) {
    return Bytes(record + Entropy::kSystemBytesOffset, record + Entropy::kSystemBytesOffset + Entropy::kSystemBytes);
}

TEST(Entropy, RecordHoldsTheProcessFieldsInOrder) {
    u8 a[Entropy::kRecordSize], b[Entropy::kRecordSize];
    u32 msBefore = Clock::GetMilliseconds();
    time_t utcBefore = time(nullptr);
    ASSERT_TRUE(Entropy::GatherRecord(a));
    ASSERT_TRUE(Entropy::GatherRecord(b));
    u32 msAfter = Clock::GetMilliseconds();
    time_t utcAfter = time(nullptr);

    EXPECT_GE(Field<u32>(a, 0), 1u);
    // The call number is process-wide, so this needs no other gathering between the two above.
    EXPECT_EQ(Field<u32>(b, 0), Field<u32>(a, 0) + 1);
    EXPECT_EQ(Field<u32>(a, 4), (u32)getpid());
    EXPECT_EQ(Field<u64>(a, 8), (u64)pthread_self());
    u64 ms = Field<u64>(a, 16);
    EXPECT_EQ(ms >> 32, 0u);
    // Unsigned differences stay correct when the 32-bit clock wraps. With msBefore 0xFFFFFFF0, ms
    // 5 and msAfter 10 this compares 21 with 26, whereas comparing the raw values would fail.
    EXPECT_LE((u32)ms - msBefore, msAfter - msBefore);
    i64 utc = (i64)Field<u64>(a, 24);
    // A second of slack on both sides tolerates a date clock that turns over slightly earlier or
    // later than time().
    EXPECT_GE(utc, (i64)utcBefore - 1);
    EXPECT_LE(utc, (i64)utcAfter + 1);
    EXPECT_NE(SystemBytes(a), SystemBytes(b));
    EXPECT_NE(SystemBytes(a), Bytes(Entropy::kSystemBytes, 0));
}

TEST(Entropy, SystemRandomBytesAreInTheRecord) {
    // 7 is odd, so the 256 values are distinct and a shifted or repeated copy cannot pass for the
    // right one.
    for (int i = 0; i < 256; ++i)
        g_pattern[i] = (u8)(i * 7 + 1);
    u8 record[Entropy::kRecordSize];
    {
        Armed armed(1);
        ASSERT_TRUE(Entropy::GatherRecord(record));
    }
    EXPECT_EQ(SystemBytes(record), Bytes(g_pattern, g_pattern + Entropy::kSystemBytes));

    // Without the call, the random device stands in.
    {
        Armed armed(2);
        ASSERT_TRUE(Entropy::GatherRecord(record));
    }
    // The record still held the pattern from the first half, so this also shows that the field was
    // rewritten.
    EXPECT_NE(SystemBytes(record), Bytes(g_pattern, g_pattern + Entropy::kSystemBytes));
    EXPECT_NE(SystemBytes(record), Bytes(Entropy::kSystemBytes, 0));
}

TEST(Entropy, RecordFingerprintsTheHeap) {
    // Other threads may allocate in between; a few tries see a quiet moment.
    bool matched = false;
    for (int attempt = 0; attempt < 20 && !matched; ++attempt) {
        u32 before = Heap::Global().HashSample(Entropy::kHeapSampleBytes);
        u8 record[Entropy::kRecordSize];
        Entropy::GatherRecord(record);
        // The field has to equal samples taken on both sides of the gathering; if the heap changed
        // meanwhile, the attempt is repeated.
        matched = Field<u32>(record, 32) == before && Heap::Global().HashSample(Entropy::kHeapSampleBytes) == before;
    }
    EXPECT_TRUE(matched);
}

TEST(Entropy, HeapFingerprintCoversEverySegment) {
    auto heap = std::make_unique<Heap>();
    heap->SetDefaultSegmentSize(64 * 1024);
    // An empty heap yields the start value of the fold modelled below.
    EXPECT_EQ(heap->HashContents(), 0xFFFFFFFFu);

    std::vector<void*> blocks;
    for (int i = 0; i < 6; ++i)
        blocks.push_back(heap->Alloc(40 * 1024, 16));
    std::vector<HeapSegment> segments(Heap::kMaxSegments);
    i32 n = heap->GetSegments(segments.data());
    ASSERT_GE(n, 1);
    u32 h = 0xFFFFFFFFu;
    for (i32 i = 0; i < n; ++i) {
        // Rotates right by 9 bits, so the order of the segments affects the result. In the first
        // round 0xFFFFFFFF rotates to itself, times 7 gives 0xFFFFFFF9, and that is combined with
        // the first segment's hash.
        u32 r = (h << 23) | (h >> 9);
        h = (r * 7) ^ Hash::Data(reinterpret_cast<const void*>(segments[(size_t)i].start), segments[(size_t)i].length);
    }
    EXPECT_EQ(heap->HashContents(), h);

    // Any byte of any block changes it.
    static_cast<u8*>(blocks.back())[1000] ^= 0x40;
    EXPECT_NE(heap->HashContents(), h);
    for (void* p : blocks)
        heap->Free(p);
}

TEST(Entropy, HeapSampleReadsASmallHeapWholeAndSpreadsOverALargeOne) {
    auto heap = std::make_unique<Heap>();
    heap->SetDefaultSegmentSize(64 * 1024);
    std::vector<u8*> blocks;
    for (int i = 0; i < 6; ++i)
        blocks.push_back(static_cast<u8*>(heap->Alloc(40 * 1024, 16)));
    std::vector<HeapSegment> segments(Heap::kMaxSegments);
    i32 n = heap->GetSegments(segments.data());
    u64 total = 0;
    for (i32 i = 0; i < n; ++i)
        total += segments[(size_t)i].length;
    // With more than eight windows in total, a stride of a quarter is at least two windows long.
    // This leaves a gap of a window or more after each of the four windows, which the flip between
    // windows 1 and 2 relies on.
    ASSERT_GT(total, 8 * Heap::kSampleWindow);
    EXPECT_EQ(heap->HashSample(total), heap->HashContents());
    EXPECT_EQ(heap->HashSample(total + 1), heap->HashContents());

    // Over a smaller budget the windows start at k * (total / windows): a byte inside a
    // window counts, one between windows does not.
    const u64 budget = 4 * Heap::kSampleWindow, stride = total / 4;
    u32 h = heap->HashSample(budget);
    EXPECT_NE(h, heap->HashContents());
    // Maps an offset into the segments laid end to end to the byte in memory. With lengths 100 and
    // 50, offset 120 becomes byte 20 of the second segment. The loop has no end check, so the
    // offset must be below total.
    auto byteAt = [&](u64 at) -> u8& {
        for (i32 i = 0;; ++i) {
            if (at < segments[(size_t)i].length)
                return reinterpret_cast<u8*>(segments[(size_t)i].start)[at];
            at -= segments[(size_t)i].length;
        }
    };
    // Each flipped byte is put back at once: it may be a block's header.
    byteAt(stride + Heap::kSampleWindow + 100) ^= 0x40;  // between windows 1 and 2
    EXPECT_EQ(heap->HashSample(budget), h);
    byteAt(stride + Heap::kSampleWindow + 100) ^= 0x40;
    byteAt(2 * stride + 7) ^= 0x40;  // inside window 2
    EXPECT_NE(heap->HashSample(budget), h);
    byteAt(2 * stride + 7) ^= 0x40;
    EXPECT_EQ(heap->HashSample(0), 0xFFFFFFFFu);
    for (u8* p : blocks)
        heap->Free(p);
}

// A sink that accepts up to limit bytes and records the size of every write.
struct Sink {
    Bytes data;
    std::vector<u32> writes;
    size_t limit = ~(size_t)0;

    // Reports success even when it takes less than asked, so the writer can notice a short write
    // from *done alone. With limit 10 and 8 bytes stored, a write of 8 stores 2.
    bool Write(const void* buffer, u32 count, u32* done) {
        writes.push_back(count);
        size_t n = count;
        if (data.size() + n > limit)
            n = limit - data.size();
        data.insert(data.end(), static_cast<const u8*>(buffer), static_cast<const u8*>(buffer) + n);
        *done = (u32)n;
        return true;
    }
};

TEST(Entropy, GatherWritesFieldByFieldAndStopsAtAShortWrite) {
    // The sizes add up to 68 and give the field offsets 0, 4, 8, 16, 24, 32 and 36 used throughout
    // these tests.
    const std::vector<u32> fields = {4, 4, 8, 8, 8, 4, 32};
    Sink whole;
    for (int i = 0; i < 256; ++i)
        g_pattern[i] = (u8)(255 - i);
    {
        Armed armed(1);
        ASSERT_TRUE(Entropy::Gather(whole));
    }
    EXPECT_EQ(whole.writes, fields);
    ASSERT_EQ(whole.data.size(), (size_t)Entropy::kRecordSize);
    EXPECT_EQ(Field<u32>(whole.data.data(), 4), (u32)getpid());
    EXPECT_EQ(SystemBytes(whole.data.data()), Bytes(g_pattern, g_pattern + Entropy::kSystemBytes));

    struct Case {
        size_t limit;
        size_t writes;
    };
    // Each pair is a limit and the number of writes attempted, counting the short one. Fields end
    // at 4, 8, 16, 24, 32, 36 and 68: limit 4 fills the first field and the second write stores
    // nothing, giving 2; limit 35 cuts the sixth field one byte short, giving 6.
    const Case cases[] = {{0, 1}, {3, 1}, {4, 2}, {10, 3}, {35, 6}, {36, 7}, {67, 7}};
    for (const Case& c : cases) {
        Sink shortSink;
        shortSink.limit = c.limit;
        EXPECT_FALSE(Entropy::Gather(shortSink)) << c.limit;
        EXPECT_EQ(shortSink.writes.size(), c.writes) << c.limit;
    }
}

using CryptoTestData::JunkStep;

// Runs seed(), which gathers exactly once, between two gatherings of its own with the
// system bytes pinned: its record has the call number in between, and its clock, date
// and heap fields lie between theirs. True when matches(digest) holds for the digest of
// one such candidate record.
template <class Seeding, class Matches>
bool SeedMatchesARecord(Seeding seed, Matches matches) {
    for (int i = 0; i < 256; ++i)
        g_pattern[i] = (u8)(i * 13 + 5);
    for (int attempt = 0; attempt < 5; ++attempt) {
        u8 before[Entropy::kRecordSize], after[Entropy::kRecordSize];
        {
            Armed armed(1);
            Entropy::GatherRecord(before);
            seed();
            Entropy::GatherRecord(after);
        }
        // Numbers n, n+1 and n+2 belong to before, the seeding and after. Another gap means a
        // different number of gatherings took place, so the attempt is dropped and seed() runs
        // again.
        if (Field<u32>(after, 0) != Field<u32>(before, 0) + 2)
            continue;
        u8 candidate[Entropy::kRecordSize];
        // Process, thread and system bytes are the same in the three records, so they carry over;
        // the other fields are overwritten below.
        memcpy(candidate, before, sizeof(candidate));
        u32 call = Field<u32>(before, 0) + 1;
        memcpy(candidate, &call, 4);
        u32 msFirst = (u32)Field<u64>(before, 16);
        u32 msSpan = (u32)Field<u64>(after, 16) - msFirst;
        // Tries each millisecond from the first record's to the last's, capped at 1000. With two
        // dates and two heap values that is at most 4000 digests per attempt.
        for (u32 d = 0; d <= msSpan && d < 1000; ++d) {
            // The sum wraps in 32 bits before widening, which keeps the upper half of the field
            // zero as in a real record.
            u64 ms = (u32)(msFirst + d);
            memcpy(candidate + 16, &ms, 8);
            for (const u8* utc : {before + 24, after + 24}) {
                memcpy(candidate + 24, utc, 8);
                for (const u8* heap : {before + 32, after + 32}) {
                    memcpy(candidate + 32, heap, 4);
                    Sha512 sha;
                    sha.Init();
                    sha.Update(candidate, Entropy::kRecordSize);
                    u8 digest[64];
                    sha.GetDigest(digest);
                    if (matches(digest))
                        return true;
                }
            }
        }
    }
    return false;
}

TEST(Entropy, MakeSeedIsTheAdvancedDigestWhateverTheIncomingState) {
    const u64 incoming[][2] = {{0, 0}, {1, 2}, {~0ull, 0x0123456789abcdefull}};
    for (const auto& in : incoming) {
        u64 state[2] = {in[0], in[1]};
        // Captures state by reference, so it compares what the latest seeding wrote there.
        auto advanced = [&](const u8* digest) {
            u64 expected[2];
            // The first 16 bytes of the digest become the two state words, which 64 junk steps
            // then advance.
            memcpy(expected, digest, 16);
            for (int i = 0; i < 64; ++i)
                JunkStep(expected);
            return state[0] == expected[0] && state[1] == expected[1];
        };
        EXPECT_TRUE(SeedMatchesARecord([&] { Entropy::MakeSeed(state); }, advanced));
    }
}

TEST(Entropy, GeneratorsAreSeededFromTheRecordDigest) {
    Isaac seeded;
    EXPECT_TRUE(SeedMatchesARecord([&] { seeded.Seed(); },
                                   [&](const u8* digest) {
                                       // A fresh model per candidate, so nothing carries over from
                                       // a digest that did not match.
                                       Isaac model;
                                       model.SeedFromDigest(digest);
                                       return seeded.GetCount() == model.GetCount() &&
                                              memcmp(seeded.GetResults(), model.GetResults(), 1024) == 0;
                                   }));

    MersenneTwister twister;
    EXPECT_TRUE(SeedMatchesARecord([&] { twister.SeedFromEntropy(); },
                                   [&](const u8* digest) {
                                       MersenneTwister model;
                                       model.SeedFromDigest(digest);
                                       return memcmp(twister.GetState(), model.GetState(), 624 * 4) == 0;
                                   }));
}

// Run again as a child (TESSARO_ENTROPY_CHILD set), the test prints one seed and the
// system bytes of one record; the parent compares two children with itself.
std::string SeedLine() {
    // The seed and the system bytes come from two separate gatherings. The line is 32 hex digits,
    // a space, then two digits per system byte: 97 characters for 32 bytes, well within the
    // buffer.
    u64 state[2] = {0, 0};
    Entropy::MakeSeed(state);
    u8 record[Entropy::kRecordSize];
    Entropy::GatherRecord(record);
    char hex[200];
    int n = snprintf(hex, sizeof(hex), "%016llx%016llx ", (unsigned long long)state[0], (unsigned long long)state[1]);
    for (int i = 0; i < Entropy::kSystemBytes; ++i)
        n += snprintf(hex + n, sizeof(hex) - (size_t)n, "%02x", record[Entropy::kSystemBytesOffset + i]);
    return hex;
}

// Returns the text after the marker in the child's output, or an empty string if the pipe cannot
// be made or the marker is absent.
std::string RunChild() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.emplace_back("TESSARO_ENTROPY_CHILD=1");
    // Pointers are collected after the last string is added, since growing env could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=Entropy.SeedsDifferBetweenProcesses";
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading, otherwise the pipe never reports end of
    // file and the loop below hangs.
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while (rc == 0 && (n = read(pipeFds[0], buffer, sizeof(buffer))) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buffer, (size_t)n);
    }
    close(pipeFds[0]);
    int status = 0;
    // Waits after the pipe is drained, because a child blocked on a full pipe would never exit.
    if (rc == 0)
        waitpid(pid, &status, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    size_t at = out.find("ENTROPY-SEED ");
    if (at == std::string::npos)
        return "";
    size_t end = out.find('\n', at);
    return out.substr(at + 13, end - at - 13);
}

TEST(Entropy, SeedsDifferBetweenProcesses) {
    // The child stops here; without this branch it would start children of its own, and they in
    // turn more.
    if (getenv("TESSARO_ENTROPY_CHILD")) {
        printf("ENTROPY-SEED %s\n", SeedLine().c_str());
        fflush(stdout);
        return;
    }
    std::string own = SeedLine();
    std::string first = RunChild();
    std::string second = RunChild();
    // An empty or cut-off child line fails here, before substr(33) could throw on it.
    ASSERT_EQ(first.size(), own.size()) << first;
    ASSERT_EQ(second.size(), own.size()) << second;
    // Seeds and system bytes alike differ pairwise.
    auto seedOf = [](const std::string& s) { return s.substr(0, 32); };
    auto bytesOf = [](const std::string& s) { return s.substr(33); };
    // A set drops duplicates, so size 3 means the three values differ pairwise.
    EXPECT_EQ(std::set<std::string>({seedOf(own), seedOf(first), seedOf(second)}).size(), 3u);
    EXPECT_EQ(std::set<std::string>({bytesOf(own), bytesOf(first), bytesOf(second)}).size(), 3u);
}

}  // namespace
