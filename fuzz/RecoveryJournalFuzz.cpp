// The recovery journal's decoders on arbitrary bytes, under keys fixed for the run (password
// "fuzz", a fixed base header). The first byte chooses what the rest is:
//   0: a record's plaintext. Decoding ends in success or failure without touching memory it
//      does not own; a failure leaves no step, and a success encodes back to the same bytes.
//   1: a whole journal file;
//   2: the records after a valid header of these keys whose nonce is kNonce (a journal's
//      nonce is drawn when it is made; a fixed one keeps the corpus's records readable).
// A journal is read from memory and through a stream that reads forward only, in small
// pieces, without telling its size: both stop for the same reason after the same records,
// none past the bytes given, and every record delivered is one that encodes back.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Core/Array.h"
#include "Core/Core.h"
#include "Core/String.h"
#include "IO/MemoryStream.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Tessaro/RecoveryJournal.h"
#include "fuzz/FuzzCheck.h"

namespace {

class ForwardStream : public Stream {
public:
    ForwardStream(const u8* data, u32 size) : m_data(data), m_size(size) {}
    bool Read(void* buffer, u32 count, u32* done) override {
        u32 n = m_size - m_pos;
        if (n > count)
            n = count;
        if (n > 13)
            n = 13;
        if (n > 0)
            memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        *done = n;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kReadable; }

private:
    const u8* m_data;
    u32 m_size;
    u32 m_pos = 0;
};

RecoveryJournal::Keys* s_keys;
// A valid header of s_keys whose nonce is kNonce.
u8 s_header[RecoveryJournal::kHeaderBytes];

const u8 kNonce[RecoveryJournal::kNonceBytes] = {'f', 'u', 'z', 'z', ' ', 'j', 'o', 'u',
                                                 'r', 'n', 'a', 'l', ' ', 'o', 'n', 'e'};

// The plaintext that time and steps encode to.
bool Encode(i64 time, const Array<TextStepEdits>& steps, Array<u8>& out) {
    if (!RecoveryJournal::AppendTime(out, time))
        return false;
    for (const TextStepEdits& step : steps) {
        if (!RecoveryJournal::AppendStep(out, step))
            return false;
    }
    return true;
}

struct Outcome {
    RecoveryJournal::Stop stop;
    u64 records;
    i64 goodBytes;
    i64 lastTime;
};

Outcome ReadAll(Stream& source, i64 size) {
    RecoveryJournal::Reader reader;
    if (reader.Open(source, *s_keys)) {
        i64 time = 0;
        Array<TextStepEdits> steps;
        while (reader.Next(&time, steps)) {
            Check(steps.Count() > 0);
            Array<u8> again;
            Check(Encode(time, steps, again));
            Check(reader.GetGoodBytes() <= size);
        }
        Check(steps.Count() == 0);
    }
    Check(reader.GetStop() != RecoveryJournal::Stop::kReading);
    return {reader.GetStop(), reader.GetRecords(), reader.GetGoodBytes(), reader.GetLastTime()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    ProtectedString password;
    password.Store(String("fuzz"));
    u8 header[DocumentFormat::kHeaderBytes];
    memcpy(header, DocumentFormat::kMagic, 4);
    header[4] = DocumentFormat::kVersion;
    for (i32 i = 5; i < DocumentFormat::kHeaderBytes; ++i)
        header[i] = u8(i * 7 + 1);
    s_keys = new RecoveryJournal::Keys;
    Check(s_keys->Derive(password, header));
    u8* nonce = s_header + 5 + RecoveryJournal::kIdentityBytes;
    memcpy(s_header, RecoveryJournal::kMagic, 4);
    s_header[4] = RecoveryJournal::kVersion;
    memcpy(s_header + 5, s_keys->GetIdentity(), RecoveryJournal::kIdentityBytes);
    memcpy(nonce, kNonce, RecoveryJournal::kNonceBytes);
    Check(s_keys->ComputeCheck(nonce, nonce + RecoveryJournal::kNonceBytes));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    const u8 mode = data[0] % 3;
    ++data;
    --size;

    if (mode == 0) {
        i64 time = 0;
        Array<TextStepEdits> steps;
        const bool ok = RecoveryJournal::DecodeRecord(data, i32(size), &time, steps);
        Check(ok == (steps.Count() > 0));
        if (ok) {
            Array<u8> again;
            Check(Encode(time, steps, again));
            Check(again.Count() == i32(size) && memcmp(again.Data(), data, size) == 0);
        }
        return 0;
    }

    Array<u8> journal;
    if (mode == 2) {
        journal.Resize(RecoveryJournal::kHeaderBytes);
        memcpy(journal.Data(), s_header, RecoveryJournal::kHeaderBytes);
    }
    const i32 at = journal.Count();
    journal.Resize(at + i32(size));
    if (size > 0)
        memcpy(journal.Data() + at, data, size);

    MemoryStream memory(journal.Data(), journal.Count());
    const Outcome seekable = ReadAll(memory, journal.Count());
    ForwardStream forward(journal.Data(), u32(journal.Count()));
    const Outcome streamed = ReadAll(forward, journal.Count());
    Check(seekable.stop == streamed.stop);
    Check(seekable.records == streamed.records);
    Check(seekable.goodBytes == streamed.goodBytes);
    Check(seekable.lastTime == streamed.lastTime);
    return 0;
}
