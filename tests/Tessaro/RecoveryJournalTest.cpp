#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../MemoryScan.h"
#include "Core/String.h"
#include "Crypto/Aes.h"
#include "Crypto/HmacSha512.h"
#include "Crypto/Sha512.h"
#include "IO/FileSystem.h"
#include "IO/MemoryStream.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Tessaro/RecoveryJournal.h"
#include "tests/HeapScan.h"
#include "tests/IO/TestStreams.h"

namespace {
// Its own namespace: the test files of a program are compiled several to a unit.
namespace journal_test {

using RJ = RecoveryJournal;
using Stop = RJ::Stop;

// ---- Steps ----

String Bytes(const char* bytes, i32 n) { return String::FromChars(bytes, n); }

Array<String> Texts(std::initializer_list<String> texts) {
    Array<String> out;
    for (const String& t : texts)
        out.PushBack(t);
    return out;
}

TextEdit Replace(i32 line, i32 byte, i32 lastLine, i32 lastByte, std::initializer_list<String> texts) {
    TextEdit e;
    e.kind = TextEdit::kReplace;
    e.line = line;
    e.byte = byte;
    e.lastLine = lastLine;
    e.lastByte = lastByte;
    e.texts = Texts(texts);
    return e;
}

TextEdit Move(i32 line, i32 count, i32 delta) {
    TextEdit e;
    e.kind = TextEdit::kMoveLines;
    e.line = line;
    e.count = count;
    e.delta = delta;
    return e;
}

TextEdit Permute(i32 line, std::initializer_list<i32> order) {
    TextEdit e;
    e.kind = TextEdit::kPermute;
    e.line = line;
    for (i32 v : order)
        e.order.PushBack(v);
    return e;
}

TextEdit Splits(TextEdit::Kind kind, std::initializer_list<LineSplit> splits, std::initializer_list<String> texts) {
    TextEdit e;
    e.kind = kind;
    for (const LineSplit& s : splits)
        e.splits.PushBack(s);
    e.texts = Texts(texts);
    return e;
}

TextEdit Setting(TextEdit::Kind kind, u32 value) {
    TextEdit e;
    e.kind = kind;
    e.value = value;
    return e;
}

TextStepEdits Step(i32 caretLine, i32 caretCh, std::initializer_list<TextEdit> edits) {
    TextStepEdits s;
    s.caretLine = caretLine;
    s.caretCh = caretCh;
    for (const TextEdit& e : edits)
        s.edits.PushBack(e);
    return s;
}

bool SameEdit(const TextEdit& a, const TextEdit& b) {
    if (a.kind != b.kind || a.line != b.line || a.byte != b.byte || a.lastLine != b.lastLine ||
        a.lastByte != b.lastByte || a.count != b.count || a.delta != b.delta || a.value != b.value ||
        a.texts.Count() != b.texts.Count() || a.order.Count() != b.order.Count() || a.splits.Count() != b.splits.Count())
        return false;
    for (i32 i = 0; i < a.texts.Count(); ++i) {
        if (a.texts[i] != b.texts[i])
            return false;
    }
    for (i32 i = 0; i < a.order.Count(); ++i) {
        if (a.order[i] != b.order[i])
            return false;
    }
    for (i32 i = 0; i < a.splits.Count(); ++i) {
        if (a.splits[i].line != b.splits[i].line || a.splits[i].count != b.splits[i].count)
            return false;
    }
    return true;
}

bool SameSteps(const Array<TextStepEdits>& a, const std::vector<TextStepEdits>& b) {
    if (size_t(a.Count()) != b.size())
        return false;
    for (size_t i = 0; i < b.size(); ++i) {
        if (a[i32(i)].caretLine != b[i].caretLine || a[i32(i)].caretCh != b[i].caretCh ||
            a[i32(i)].edits.Count() != b[i].edits.Count())
            return false;
        for (i32 k = 0; k < b[i].edits.Count(); ++k) {
            if (!SameEdit(a[i32(i)].edits[k], b[i].edits[k]))
                return false;
        }
    }
    return true;
}

// Records of every edit kind; texts with a NUL, bytes that are not UTF-8, an empty text.
struct Record {
    i64 time;
    std::vector<TextStepEdits> steps;
};

std::vector<Record> SampleRecords() {
    return {
        {1700000000123ll, {Step(0, 5, {Replace(0, 0, 0, 0, {String("hello")})})}},
        {1700000000377ll,
         {Step(2, 0, {Replace(0, 3, 1, 2, {String("a"), String(), Bytes("b\0\xff\xc3", 4)})}),
          Step(1, 1, {Move(1, 2, 1), Move(3, 1, -1)}),
          Step(4, 0, {Permute(2, {2, 0, 1})})}},
        {1700000001000ll,
         {Step(0, 0, {Splits(TextEdit::kExpand, {{0, 2}, {3, 1}}, {String("x"), String("y"), String("z")}),
                      Splits(TextEdit::kCollapse, {{0, 2}, {3, 1}}, {String("xy"), String("z")})}),
          Step(0, 0, {Setting(TextEdit::kLineEndMode, 1), Setting(TextEdit::kEncoding, 5)}),
          Step(7, 3, {})}},
        {-5, {Step(0, 0, {Replace(9, 9, 9, 9, {})})}},
    };
}

bool Seal(const Record& r, Array<u8>& plaintext) {
    if (!RJ::AppendTime(plaintext, r.time))
        return false;
    for (const TextStepEdits& s : r.steps) {
        if (!RJ::AppendStep(plaintext, s))
            return false;
    }
    return true;
}

// ---- Independent encoding (docs/FORMAT.md) ----

struct Builder {
    std::vector<u8> v;
    Builder& U8(u8 x) {
        v.push_back(x);
        return *this;
    }
    Builder& U32(u32 x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(u8(x >> (8 * i)));
        return *this;
    }
    Builder& I64(i64 x) {
        U32(u32(u64(x)));
        return U32(u32(u64(x) >> 32));
    }
    Builder& Text(const String& t) {
        U32(u32(t.Length()));
        v.insert(v.end(), t.CStr(), t.CStr() + t.Length());
        return *this;
    }
    Builder& Texts(const Array<String>& texts) {
        U32(u32(texts.Count()));
        for (const String& t : texts)
            Text(t);
        return *this;
    }
    Builder& Edit(const TextEdit& e) {
        U8(u8(e.kind));
        switch (e.kind) {
        case TextEdit::kReplace:
            return U32(e.line).U32(e.byte).U32(e.lastLine).U32(e.lastByte).Texts(e.texts);
        case TextEdit::kMoveLines:
            return U32(e.line).U32(e.count).U32(e.delta);
        case TextEdit::kPermute:
            U32(e.line).U32(e.order.Count());
            for (i32 x : e.order)
                U32(x);
            return *this;
        case TextEdit::kExpand:
        case TextEdit::kCollapse:
            U32(e.splits.Count());
            for (const LineSplit& s : e.splits)
                U32(s.line).U32(s.count);
            return Texts(e.texts);
        default:
            return U32(e.value);
        }
    }
    // A record of one step (caret 0, 0) holding the edits.
    static std::vector<u8> OneStep(std::initializer_list<TextEdit> edits) {
        Builder b;
        b.I64(42).U32(0).U32(0).U32(u32(edits.size()));
        for (const TextEdit& e : edits)
            b.Edit(e);
        return b.v;
    }
};

// ---- Journals ----

// A base document of text under password and the journal keys derived from its header.
struct Base {
    std::vector<u8> header;
    std::vector<u8> document;
};

Base MakeBase(const char* text, const ProtectedString& password) {
    MemoryStream out;
    EXPECT_TRUE(DocumentFormat::Write(out, String(text), password));
    Base b;
    b.document.assign(static_cast<const u8*>(out.GetData()), static_cast<const u8*>(out.GetData()) + out.Size());
    b.header.assign(b.document.begin(), b.document.begin() + DocumentFormat::kHeaderBytes);
    return b;
}

std::vector<u8> ReadWholeFile(const std::string& path) {
    std::vector<u8> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    u8 chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

// A journal's nonce and check value, where its header holds them.
constexpr size_t kNonceAt = 5 + RJ::kIdentityBytes;
constexpr size_t kCheckAt = kNonceAt + RJ::kNonceBytes;

std::vector<u8> CheckOf(const RJ::Keys& keys, const u8* nonce) {
    std::vector<u8> check(RJ::kCheckBytes, 0xee);
    EXPECT_TRUE(keys.ComputeCheck(nonce, check.data()));
    return check;
}

// The keys docs/FORMAT.md gives, computed here on the stack; the caller clears them. K: the
// base's key1 under password.
void ExpectedBaseKey(const ProtectedString& password, const std::vector<u8>& baseHeader, u8 k[64]) {
    Array<u8> pw;
    password.LoadBytes(pw);
    u8 salt[64];
    memcpy(salt, baseHeader.data() + 5, 64);
    Aes headerCipher;
    DocumentFormat::InitHeaderCipher(headerCipher);
    DocumentFormat::ApplyHeaderKeystream(headerCipher, salt, 4);
    DocumentFormat::SaltedPasswordHash(pw.Data(), pw.Count(), salt, k);
    DocumentFormat::DeriveDocumentKey(pw.Data(), pw.Count(), k);
    memset(pw.Data(), 0, size_t(pw.Count()));
}

// H(K || label || nonce): E is the first 32 bytes of the encryption label's, A the whole
// authentication label's.
void ExpectedJournalKey(const u8 k[64], const char* label, const u8* nonce, u8 out[64]) {
    u8 input[64 + 32 + RJ::kNonceBytes];
    const size_t n = strlen(label);
    memcpy(input, k, 64);
    memcpy(input + 64, label, n);
    memcpy(input + 64 + n, nonce, RJ::kNonceBytes);
    Sha512 sha;
    sha.Init();
    sha.Update(input, i32(64 + n + RJ::kNonceBytes));
    sha.GetDigest(out);
    memset(input, 0, sizeof(input));
}

// A stream that reads forward only, a few bytes at a time, and cannot tell its size.
class ForwardStream : public Stream {
public:
    explicit ForwardStream(const std::vector<u8>& bytes) : m_bytes(bytes) {}
    bool Read(void* buffer, u32 count, u32* done) override {
        size_t n = m_bytes.size() - m_at < count ? m_bytes.size() - m_at : count;
        n = n > 1000 ? 1000 : n;
        memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        *done = u32(n);
        return true;
    }
    u32 GetFlags() const override { return kOpen | kReadable; }

private:
    const std::vector<u8>& m_bytes;
    size_t m_at = 0;
};

struct ReadResult {
    std::vector<Record> records;
    Stop stop = Stop::kReading;
    i64 goodBytes = 0;
};

ReadResult ReadJournal(Stream& source, const RJ::Keys& keys) {
    ReadResult result;
    RJ::Reader reader;
    if (reader.Open(source, keys)) {
        i64 time = 0;
        Array<TextStepEdits> steps;
        while (reader.Next(&time, steps)) {
            Record r{time, {}};
            for (const TextStepEdits& s : steps)
                r.steps.push_back(s);
            result.records.push_back(r);
        }
        EXPECT_EQ(steps.Count(), 0);
        EXPECT_EQ(reader.GetRecords(), result.records.size());
        EXPECT_EQ(reader.GetLastTime(), result.records.empty() ? 0 : result.records.back().time);
    }
    result.stop = reader.GetStop();
    result.goodBytes = reader.GetGoodBytes();
    return result;
}

// Read both from memory (the size known) and through a forward-only stream.
ReadResult ReadBytes(const std::vector<u8>& bytes, const RJ::Keys& keys) {
    MemoryStream in(bytes.data(), i32(bytes.size()));
    ReadResult seekable = ReadJournal(in, keys);
    ForwardStream forward(bytes);
    ReadResult streamed = ReadJournal(forward, keys);
    EXPECT_EQ(streamed.stop, seekable.stop);
    EXPECT_EQ(streamed.records.size(), seekable.records.size());
    return seekable;
}

bool SameRecords(const std::vector<Record>& got, const std::vector<Record>& expected, size_t count) {
    if (got.size() != count || expected.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        Array<TextStepEdits> steps;
        for (const TextStepEdits& s : got[i].steps)
            steps.PushBack(s);
        if (got[i].time != expected[i].time || !SameSteps(steps, expected[i].steps))
            return false;
    }
    return true;
}

class RecoveryJournalTest : public testing::Test {
protected:
    // Derived once: each derivation runs the base's 50,000 rounds.
    static void SetUpTestSuite() {
        s_password = new ProtectedString;
        s_password->Store(String("journal pw \xc3\xa4"));
        s_otherPassword = new ProtectedString;
        s_otherPassword->Store(String("another pw"));
        s_base = new Base(MakeBase("line one\nline two\n", *s_password));
        s_otherBase = new Base(MakeBase("line one\nline two\n", *s_password));
        s_keys = new RJ::Keys;
        ASSERT_TRUE(s_keys->Derive(*s_password, s_base->header.data()));
        s_otherBaseKeys = new RJ::Keys;
        ASSERT_TRUE(s_otherBaseKeys->Derive(*s_password, s_otherBase->header.data()));
        s_otherPasswordKeys = new RJ::Keys;
        ASSERT_TRUE(s_otherPasswordKeys->Derive(*s_otherPassword, s_base->header.data()));
        s_dir = new TempDir;
        s_records = new std::vector<Record>(SampleRecords());
        s_journal = new std::vector<u8>(WriteJournal(*s_keys, "journal", *s_records));
        s_secondJournal = new std::vector<u8>(WriteJournal(*s_keys, "second journal", *s_records));
        s_otherBaseJournal = new std::vector<u8>(WriteJournal(*s_otherBaseKeys, "other-base", *s_records));
        s_otherPasswordJournal = new std::vector<u8>(WriteJournal(*s_otherPasswordKeys, "other-pw", *s_records));
    }
    static void TearDownTestSuite() {
        delete s_journal;
        delete s_secondJournal;
        delete s_otherBaseJournal;
        delete s_otherPasswordJournal;
        delete s_records;
        delete s_dir;
        delete s_keys;
        delete s_otherBaseKeys;
        delete s_otherPasswordKeys;
        delete s_base;
        delete s_otherBase;
        delete s_password;
        delete s_otherPassword;
    }

    static std::vector<u8> WriteJournal(const RJ::Keys& keys, const std::string& name,
                                        const std::vector<Record>& records) {
        RJ::Writer writer;
        const std::string path = *s_dir / name;
        EXPECT_TRUE(writer.Create(String(path.c_str()), keys));
        for (const Record& r : records) {
            Array<u8> plaintext;
            EXPECT_TRUE(Seal(r, plaintext));
            EXPECT_TRUE(writer.Append(plaintext));
        }
        EXPECT_TRUE(writer.Sync());
        EXPECT_TRUE(writer.Close());
        return ReadWholeFile(path);
    }

    // Offsets of each record's start, and the end of the last one.
    static std::vector<size_t> RecordStarts(const std::vector<u8>& journal) {
        std::vector<size_t> starts;
        size_t at = RJ::kHeaderBytes;
        while (at + RJ::kLengthBytes <= journal.size()) {
            starts.push_back(at);
            u32 n = u32(journal[at]) | u32(journal[at + 1]) << 8 | u32(journal[at + 2]) << 16 | u32(journal[at + 3]) << 24;
            at += RJ::kLengthBytes + n + RJ::kTagBytes;
        }
        starts.push_back(at);
        return starts;
    }

    static ProtectedString* s_password;
    static ProtectedString* s_otherPassword;
    static Base* s_base;
    static Base* s_otherBase;
    static RJ::Keys* s_keys;
    static RJ::Keys* s_otherBaseKeys;
    static RJ::Keys* s_otherPasswordKeys;
    static TempDir* s_dir;
    static std::vector<Record>* s_records;
    static std::vector<u8>* s_journal;
    // Another journal of the base under the same keys, of the same records.
    static std::vector<u8>* s_secondJournal;
    static std::vector<u8>* s_otherBaseJournal;
    static std::vector<u8>* s_otherPasswordJournal;
};

ProtectedString* RecoveryJournalTest::s_password;
ProtectedString* RecoveryJournalTest::s_otherPassword;
Base* RecoveryJournalTest::s_base;
Base* RecoveryJournalTest::s_otherBase;
RJ::Keys* RecoveryJournalTest::s_keys;
RJ::Keys* RecoveryJournalTest::s_otherBaseKeys;
RJ::Keys* RecoveryJournalTest::s_otherPasswordKeys;
TempDir* RecoveryJournalTest::s_dir;
std::vector<Record>* RecoveryJournalTest::s_records;
std::vector<u8>* RecoveryJournalTest::s_journal;
std::vector<u8>* RecoveryJournalTest::s_secondJournal;
std::vector<u8>* RecoveryJournalTest::s_otherBaseJournal;
std::vector<u8>* RecoveryJournalTest::s_otherPasswordJournal;

// ---- Keys ----

// The keys come from "tess" version 3 headers only, from a file as from its bytes, and
// depend on both the base and the password; the identity is the header's digest. The check
// value a journal holds depends on the keys and on the journal's nonce.
TEST_F(RecoveryJournalTest, DerivesKeysOfAVersion3BaseOnly) {
    u8 digest[64];
    Sha512 sha;
    sha.Init();
    sha.Update(s_base->header.data(), DocumentFormat::kHeaderBytes);
    sha.GetDigest(digest);
    EXPECT_EQ(memcmp(s_keys->GetIdentity(), digest, RJ::kIdentityBytes), 0);
    EXPECT_NE(memcmp(s_keys->GetIdentity(), s_otherBaseKeys->GetIdentity(), RJ::kIdentityBytes), 0);
    EXPECT_EQ(memcmp(s_keys->GetIdentity(), s_otherPasswordKeys->GetIdentity(), RJ::kIdentityBytes), 0);
    u8 nonce[RJ::kNonceBytes] = {1, 2, 3}, otherNonce[RJ::kNonceBytes] = {1, 2, 3};
    otherNonce[RJ::kNonceBytes - 1] = 0x80;
    const std::vector<u8> check = CheckOf(*s_keys, nonce);
    EXPECT_EQ(CheckOf(*s_keys, nonce), check);
    EXPECT_NE(CheckOf(*s_keys, otherNonce), check);
    EXPECT_NE(CheckOf(*s_otherBaseKeys, nonce), check);
    EXPECT_NE(CheckOf(*s_otherPasswordKeys, nonce), check);
    // The journals written hold the check of their nonces.
    EXPECT_EQ(CheckOf(*s_keys, &(*s_journal)[kNonceAt]),
              std::vector<u8>(s_journal->begin() + kCheckAt, s_journal->begin() + RJ::kHeaderBytes));

    // From the file: the same keys (its journal reads).
    const std::string path = *s_dir / "base.tess";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(s_base->document.data(), 1, s_base->document.size(), f);
    fclose(f);
    RJ::Keys fromFile;
    ASSERT_TRUE(fromFile.DeriveFromFile(*s_password, String(path.c_str())));
    EXPECT_EQ(CheckOf(fromFile, nonce), check);
    ReadResult read = ReadBytes(*s_journal, fromFile);
    EXPECT_EQ(read.stop, Stop::kCleanEnd);
    EXPECT_EQ(read.records.size(), s_records->size());

    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> change;
    };
    const Case refused[] = {
        {"magic", [](std::vector<u8>& h) { h[0] = 'T'; }},
        {"version 2", [](std::vector<u8>& h) { h[4] = 2; }},
        {"version 4", [](std::vector<u8>& h) { h[4] = 4; }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<u8> header = s_base->header;
        c.change(header);
        RJ::Keys keys;
        EXPECT_FALSE(keys.Derive(*s_password, header.data()));
        EXPECT_FALSE(keys.IsSet());
    }
    RJ::Keys keys;
    ProtectedString none;
    EXPECT_FALSE(keys.Derive(none, s_base->header.data()));
    const std::string shortPath = *s_dir / "short.tess";
    f = fopen(shortPath.c_str(), "wb");
    fwrite(s_base->document.data(), 1, DocumentFormat::kHeaderBytes - 1, f);
    fclose(f);
    EXPECT_FALSE(keys.DeriveFromFile(*s_password, String(shortPath.c_str())));
    EXPECT_FALSE(keys.DeriveFromFile(*s_password, String((*s_dir / "missing.tess").c_str())));
    EXPECT_FALSE(keys.IsSet());
    // Keys never set, or cleared, give no check value.
    fromFile.Clear();
    for (const RJ::Keys* unset : {&keys, &fromFile}) {
        u8 untouched[RJ::kCheckBytes];
        memset(untouched, 0xee, sizeof(untouched));
        EXPECT_FALSE(unset->ComputeCheck(nonce, untouched));
        EXPECT_EQ(std::vector<u8>(untouched, untouched + RJ::kCheckBytes), std::vector<u8>(RJ::kCheckBytes, 0xee));
    }
}

// A journal's keys are E and A of the base's key and the journal's own nonce: its check
// value, and each record's tag and keystream, are those the format gives for them, checked
// here with the cipher and code alone on two journals of one base.
TEST_F(RecoveryJournalTest, KeysEachJournalByItsNonce) {
    u8 k[64];
    ExpectedBaseKey(*s_password, s_base->header, k);
    for (const std::vector<u8>* journal : {s_journal, s_secondJournal}) {
        const u8* nonce = &(*journal)[kNonceAt];
        u8 e[64], a[64], code[64];
        ExpectedJournalKey(k, "tessaro journal encryption", nonce, e);
        ExpectedJournalKey(k, "tessaro journal authentication", nonce, a);
        static const char kCheckLabel[] = "tessaro journal check";
        std::vector<u8> message(kCheckLabel, kCheckLabel + strlen(kCheckLabel));
        message.insert(message.end(), s_keys->GetIdentity(), s_keys->GetIdentity() + RJ::kIdentityBytes);
        message.insert(message.end(), nonce, nonce + RJ::kNonceBytes);
        ASSERT_TRUE(HmacSha512::Compute(a, 64, message.data(), i32(message.size()), code));
        EXPECT_EQ(memcmp(code, &(*journal)[kCheckAt], RJ::kCheckBytes), 0);

        Aes cipher;
        cipher.Init(256);
        cipher.SetKey(e);
        const std::vector<size_t> at = RecordStarts(*journal);
        for (size_t s = 0; s + 1 < at.size(); ++s) {
            SCOPED_TRACE(s);
            const size_t n = at[s + 1] - at[s] - RJ::kLengthBytes - RJ::kTagBytes;
            const u8* ciphertext = &(*journal)[at[s] + RJ::kLengthBytes];
            message.assign(s_keys->GetIdentity(), s_keys->GetIdentity() + RJ::kIdentityBytes);
            for (int i = 0; i < 8; ++i)
                message.push_back(u8(u64(s) >> (8 * i)));
            for (int i = 0; i < 4; ++i)
                message.push_back(u8(n >> (8 * i)));
            message.insert(message.end(), ciphertext, ciphertext + n);
            ASSERT_TRUE(HmacSha512::Compute(a, 64, message.data(), i32(message.size()), code));
            EXPECT_EQ(memcmp(code, ciphertext + n, RJ::kTagBytes), 0);
            // Block b's counter: s (8 bytes), then b (8 bytes), big-endian.
            std::vector<u8> plain(ciphertext, ciphertext + n);
            for (size_t b = 0; b * 16 < n; ++b) {
                u8 counter[16];
                for (int i = 0; i < 8; ++i) {
                    counter[i] = u8(u64(s) >> (56 - 8 * i));
                    counter[8 + i] = u8(u64(b) >> (56 - 8 * i));
                }
                cipher.EncryptBlock(counter);
                for (size_t i = 0; i < 16 && b * 16 + i < n; ++i)
                    plain[b * 16 + i] ^= counter[i];
            }
            Array<u8> expected;
            ASSERT_TRUE(Seal((*s_records)[s], expected));
            EXPECT_EQ(plain, std::vector<u8>(expected.Data(), expected.Data() + expected.Count()));
        }
        memset(e, 0, sizeof(e));
        memset(a, 0, sizeof(a));
    }
    memset(k, 0, sizeof(k));
}

// ---- Writer and reader ----

// Records of every edit kind come back as written, in order, with their times; the file
// is owner-only and as long as the writer counted.
TEST_F(RecoveryJournalTest, RoundTripsRecordsOfEveryEditKind) {
    ReadResult read = ReadBytes(*s_journal, *s_keys);
    EXPECT_EQ(read.stop, Stop::kCleanEnd);
    EXPECT_TRUE(SameRecords(read.records, *s_records, s_records->size()));
    EXPECT_EQ(read.goodBytes, i64(s_journal->size()));

    // Through the file, as the editor reads it.
    RJ::Reader reader;
    ASSERT_TRUE(reader.Open(String((*s_dir / "journal").c_str()), *s_keys));
    i64 time = 0;
    Array<TextStepEdits> steps;
    u64 records = 0;
    while (reader.Next(&time, steps))
        ++records;
    EXPECT_EQ(records, s_records->size());
    EXPECT_EQ(reader.GetStop(), Stop::kCleanEnd);
    EXPECT_EQ(reader.GetLastTime(), s_records->back().time);
    EXPECT_FALSE(reader.Next(&time, steps));
    EXPECT_EQ(reader.GetStop(), Stop::kCleanEnd);

    struct stat st;
    ASSERT_EQ(stat((*s_dir / "journal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A journal of the header alone ends cleanly with no record.
    std::vector<u8> empty(s_journal->begin(), s_journal->begin() + RJ::kHeaderBytes);
    read = ReadBytes(empty, *s_keys);
    EXPECT_EQ(read.stop, Stop::kCleanEnd);
    EXPECT_TRUE(read.records.empty());
}

// The writer counts what it wrote, clears the plaintext it is given whether or not it takes
// it, refuses a record too short to hold a step, a file that exists, and unset keys; the
// same keys make a second journal (its nonce gives it keys of its own).
TEST_F(RecoveryJournalTest, WriterRefusesWhatCouldNotBeReadBackSafely) {
    const std::string path = *s_dir / "writer";
    RJ::Keys keys;
    ASSERT_TRUE(keys.Derive(*s_password, s_base->header.data()));
    RJ::Writer writer;
    Array<u8> plaintext;
    ASSERT_TRUE(Seal((*s_records)[0], plaintext));
    EXPECT_FALSE(writer.Append(plaintext));
    EXPECT_EQ(plaintext.Count(), 0);

    ASSERT_TRUE(writer.Create(String(path.c_str()), keys));
    EXPECT_EQ(writer.GetBytes(), RJ::kHeaderBytes);
    ASSERT_TRUE(Seal((*s_records)[0], plaintext));
    const i32 n = plaintext.Count();
    const u8* block = plaintext.Data();
    EXPECT_TRUE(writer.Append(plaintext));
    EXPECT_EQ(plaintext.Count(), 0);
    for (i32 i = 0; i < n; ++i)
        ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(writer.GetRecords(), 1u);
    EXPECT_EQ(writer.GetBytes(), RJ::kHeaderBytes + RJ::kLengthBytes + n + RJ::kTagBytes);

    plaintext.Resize(RJ::kTimeBytes + RJ::kMinStepBytes - 1);
    memset(plaintext.Data(), 0, size_t(plaintext.Count()));
    EXPECT_FALSE(writer.Append(plaintext));
    EXPECT_EQ(plaintext.Count(), 0);
    EXPECT_FALSE(writer.IsBroken());
    EXPECT_EQ(writer.GetRecords(), 1u);
    EXPECT_TRUE(writer.Sync());
    EXPECT_TRUE(writer.Close());
    EXPECT_FALSE(writer.Sync());
    EXPECT_EQ(i64(ReadWholeFile(path).size()), writer.GetBytes());

    // A journal over an existing file is refused, the file left as it was; under unset keys
    // it is refused with nothing left at its path.
    EXPECT_FALSE(writer.Create(String(path.c_str()), keys));
    EXPECT_EQ(i64(ReadWholeFile(path).size()), RJ::kHeaderBytes + RJ::kLengthBytes + n + RJ::kTagBytes);
    RJ::Keys unset;
    EXPECT_FALSE(writer.Create(String((path + "-3").c_str()), unset));
    EXPECT_FALSE(FileSystem::Exists(String((path + "-3").c_str())));
    EXPECT_FALSE(writer.IsOpen());
    // Another journal under the same keys is made, and both read back.
    ASSERT_TRUE(writer.Create(String((path + "-2").c_str()), keys));
    EXPECT_EQ(writer.GetRecords(), 0u);
    EXPECT_EQ(writer.GetBytes(), RJ::kHeaderBytes);
    ASSERT_TRUE(Seal((*s_records)[1], plaintext));
    EXPECT_TRUE(writer.Append(plaintext));
    EXPECT_TRUE(writer.Close());
    EXPECT_TRUE(SameRecords(ReadBytes(ReadWholeFile(path), keys).records, *s_records, 1));
    std::vector<Record> second = {(*s_records)[1]};
    EXPECT_TRUE(SameRecords(ReadBytes(ReadWholeFile(path + "-2"), keys).records, second, 1));
}

// A write the system cuts short (here by the file size limit) breaks the writer: that append
// and every later one fail, and the journal reads as far as its last whole record, the cut
// one torn.
TEST_F(RecoveryJournalTest, AFailedWriteBreaksTheWriter) {
    const std::string path = *s_dir / "cut short";
    Array<u8> first;
    ASSERT_TRUE(Seal((*s_records)[0], first));
    const i64 firstEnd = RJ::kHeaderBytes + RJ::kLengthBytes + first.Count() + RJ::kTagBytes;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 0: as expected; 1: wrong.
        signal(SIGXFSZ, SIG_IGN);
        rlimit cap = {rlim_t(firstEnd + 10), rlim_t(firstEnd + 10)};
        RJ::Keys keys;
        RJ::Writer writer;
        Array<u8> plaintext;
        bool ok = setrlimit(RLIMIT_FSIZE, &cap) == 0 && keys.Derive(*s_password, s_base->header.data()) &&
                  writer.Create(String(path.c_str()), keys) && Seal((*s_records)[0], plaintext) &&
                  writer.Append(plaintext) && !writer.IsBroken();
        ok = ok && Seal((*s_records)[1], plaintext) && !writer.Append(plaintext) && writer.IsBroken();
        ok = ok && Seal((*s_records)[2], plaintext) && !writer.Append(plaintext) && plaintext.Count() == 0;
        ok = ok && !writer.Sync() && writer.GetRecords() == 1 && writer.GetBytes() == firstEnd;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<u8> journal = ReadWholeFile(path);
    EXPECT_EQ(i64(journal.size()), firstEnd + 10);
    ReadResult read = ReadBytes(journal, *s_keys);
    EXPECT_EQ(read.stop, Stop::kTornTail);
    EXPECT_TRUE(SameRecords(read.records, *s_records, 1));
}

// Reading stops exactly before the first record that is torn, altered, out of place or of
// another base, says why, and delivers every record before it: from memory and through a
// stream that cannot tell its size.
TEST_F(RecoveryJournalTest, StopsBeforeTheFirstBadRecordAndSaysWhy) {
    const std::vector<u8>& journal = *s_journal;
    const std::vector<size_t> at = RecordStarts(journal);
    ASSERT_EQ(at.size(), s_records->size() + 1);
    ASSERT_EQ(at.back(), journal.size());
    auto record = [&](size_t i) { return std::vector<u8>(journal.begin() + at[i], journal.begin() + at[i + 1]); };
    auto flip = [](size_t offset) {
        return [offset](std::vector<u8>& j) { j[offset] ^= 0x01; };
    };
    const size_t n1 = at[2] - at[1] - RJ::kLengthBytes - RJ::kTagBytes;

    struct Case {
        std::string name;
        std::function<void(std::vector<u8>&)> change;
        Stop stop;
        size_t delivered;
    };
    std::vector<Case> cases = {
        {"untouched", [](std::vector<u8>&) {}, Stop::kCleanEnd, 4},
        {"length's low byte", flip(at[1]), Stop::kDamagedRecord, 1},
        {"length's high byte", [&](std::vector<u8>& j) { j[at[1] + 3] ^= 0x40; }, Stop::kDamagedRecord, 1},
        {"length's complement", flip(at[1] + 5), Stop::kDamagedRecord, 1},
        {"length and complement both", [&](std::vector<u8>& j) { j[at[1]] ^= 1, j[at[1] + 4] ^= 1; },
         Stop::kDamagedRecord, 1},
        {"first ciphertext byte", flip(at[1] + RJ::kLengthBytes), Stop::kDamagedRecord, 1},
        {"last ciphertext byte", flip(at[1] + RJ::kLengthBytes + n1 - 1), Stop::kDamagedRecord, 1},
        {"first tag byte", flip(at[2] - RJ::kTagBytes), Stop::kDamagedRecord, 1},
        {"last tag byte", flip(at[2] - 1), Stop::kDamagedRecord, 1},
        {"last record's tag", flip(journal.size() - 1), Stop::kDamagedRecord, 3},
        {"records 1 and 2 swapped",
         [&](std::vector<u8>& j) {
             std::vector<u8> r1 = record(1), r2 = record(2);
             std::copy(r2.begin(), r2.end(), j.begin() + at[1]);
             std::copy(r1.begin(), r1.end(), j.begin() + at[1] + r2.size());
         },
         Stop::kDamagedRecord, 1},
        {"first record dropped", [&](std::vector<u8>& j) { j.erase(j.begin() + at[0], j.begin() + at[1]); },
         Stop::kDamagedRecord, 0},
        {"record repeated", [&](std::vector<u8>& j) { std::vector<u8> r = record(1); j.insert(j.begin() + at[2], r.begin(), r.end()); },
         Stop::kDamagedRecord, 2},
        {"record of another base",
         [&](std::vector<u8>& j) {
             const std::vector<u8>& o = *s_otherBaseJournal;
             std::copy(o.begin() + at[2], o.begin() + at[3], j.begin() + at[2]);
         },
         Stop::kDamagedRecord, 2},
        {"record of another password",
         [&](std::vector<u8>& j) {
             const std::vector<u8>& o = *s_otherPasswordJournal;
             std::copy(o.begin() + at[0], o.begin() + at[1], j.begin() + at[0]);
         },
         Stop::kDamagedRecord, 0},
        {"zero length", [&](std::vector<u8>& j) { memset(&j[at[3]], 0, 4), memset(&j[at[3] + 4], 0xff, 4); },
         Stop::kDamagedRecord, 3},
        {"a few bytes past the end", [](std::vector<u8>& j) { j.insert(j.end(), {1, 0, 0}); }, Stop::kTornTail, 4},
        {"zeros past the end", [](std::vector<u8>& j) { j.insert(j.end(), 12, 0); }, Stop::kTornTail, 4},
        {"zeros then a byte past the end", [](std::vector<u8>& j) { j.insert(j.end(), 5000, 0), j.push_back(1); },
         Stop::kDamagedRecord, 4},
        {"other base", [&](std::vector<u8>& j) { j = *s_otherBaseJournal; }, Stop::kOtherBase, 0},
        {"other password", [&](std::vector<u8>& j) { j = *s_otherPasswordJournal; }, Stop::kOtherPassword, 0},
        {"identity byte", flip(5 + 31), Stop::kOtherBase, 0},
        // The nonce keys the journal and its check: an altered one reads as another password
        // (or a damaged header), never as damaged records.
        {"first nonce byte", flip(kNonceAt), Stop::kOtherPassword, 0},
        {"last nonce byte", flip(kCheckAt - 1), Stop::kOtherPassword, 0},
        {"first check byte", flip(kCheckAt), Stop::kOtherPassword, 0},
        {"last check byte", flip(RJ::kHeaderBytes - 1), Stop::kOtherPassword, 0},
        {"nonce of another journal of the base",
         [&](std::vector<u8>& j) {
             std::copy(s_secondJournal->begin() + kNonceAt, s_secondJournal->begin() + kCheckAt, j.begin() + kNonceAt);
         },
         Stop::kOtherPassword, 0},
        // Records are bound to their journal's nonce: another journal's header over them is
        // valid, its records are not.
        {"header of another journal of the base",
         [&](std::vector<u8>& j) {
             std::copy(s_secondJournal->begin(), s_secondJournal->begin() + RJ::kHeaderBytes, j.begin());
         },
         Stop::kDamagedRecord, 0},
        {"record of another journal of the base",
         [&](std::vector<u8>& j) {
             const std::vector<u8>& o = *s_secondJournal;
             std::copy(o.begin() + at[1], o.begin() + at[2], j.begin() + at[1]);
         },
         Stop::kDamagedRecord, 1},
        {"magic", flip(0), Stop::kForeignHeader, 0},
        {"version 2", [](std::vector<u8>& j) { j[4] = 2; }, Stop::kForeignHeader, 0},
        {"a document", [&](std::vector<u8>& j) { j = s_base->document; }, Stop::kForeignHeader, 0},
        {"empty", [](std::vector<u8>& j) { j.clear(); }, Stop::kNoHeader, 0},
        {"foreign short header", [](std::vector<u8>& j) { j = {'t', 'e', 's', 's'}; }, Stop::kForeignHeader, 0},
    };
    // Every cut inside the header, and inside the last record.
    for (size_t cut = 1; cut < size_t(RJ::kHeaderBytes); ++cut)
        cases.push_back({"header cut at " + std::to_string(cut), [cut](std::vector<u8>& j) { j.resize(cut); },
                         Stop::kShortHeader, 0});
    for (size_t cut = at[3]; cut < at[4]; ++cut)
        cases.push_back({"last record cut at " + std::to_string(cut), [cut](std::vector<u8>& j) { j.resize(cut); },
                         cut == at[3] ? Stop::kCleanEnd : Stop::kTornTail, 3});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bytes = journal;
        c.change(bytes);
        ReadResult read = ReadBytes(bytes, *s_keys);
        EXPECT_EQ(read.stop, c.stop);
        EXPECT_TRUE(SameRecords(read.records, *s_records, c.delivered));
        if (c.stop != Stop::kShortHeader && c.stop != Stop::kForeignHeader && c.stop != Stop::kNoHeader &&
            c.stop != Stop::kOtherBase && c.stop != Stop::kOtherPassword) {
            EXPECT_EQ(read.goodBytes, i64(at[c.delivered]));
        }
    }

    RJ::Reader reader;
    EXPECT_FALSE(reader.Open(String((*s_dir / "no such journal").c_str()), *s_keys));
    EXPECT_EQ(reader.GetStop(), Stop::kNoHeader);
    RJ::Keys unset;
    MemoryStream in(journal.data(), i32(journal.size()));
    EXPECT_FALSE(reader.Open(in, unset));
    EXPECT_EQ(reader.GetStop(), Stop::kOtherPassword);
}

#if !defined(TESSARO_SYSTEM_ALLOCATOR)
// A record whose length claims more than the file holds takes no memory for it: with the
// size known it is torn at once, and read forward the buffer grows only with what came.
TEST_F(RecoveryJournalTest, ALengthNeverBuysMemoryTheFileDoesNotHold) {
    std::vector<u8> journal(s_journal->begin(), s_journal->begin() + RJ::kHeaderBytes);
    const u32 n = u32(RJ::kMaxRecordBytes);
    for (u32 v : {n, ~n})
        for (int i = 0; i < 4; ++i)
            journal.push_back(u8(v >> (8 * i)));
    journal.resize(journal.size() + 300000, 0x55);
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "size known" : "read forward");
        Stop stop = Stop::kReading;
        const u64 peak = HeapScan::PeakOf([&] {
            MemoryStream memory(journal.data(), i32(journal.size()));
            ForwardStream forward(journal);
            RJ::Reader reader;
            ASSERT_TRUE(reader.Open(seekable ? static_cast<Stream&>(memory) : forward, *s_keys));
            i64 time;
            Array<TextStepEdits> steps;
            EXPECT_FALSE(reader.Next(&time, steps));
            stop = reader.GetStop();
        });
        EXPECT_EQ(stop, Stop::kTornTail);
        // Read forward, the buffer at most doubles what came, beside the block it grows from.
        EXPECT_LT(peak, seekable ? 64u * 1024 : 3 * journal.size() + 128 * 1024);
    }
}
#endif

// The same plaintext sealed as two records gives two ciphertexts whose keystreams share no
// block: no counter serves two records.
TEST_F(RecoveryJournalTest, SealsEachRecordUnderCountersOfItsOwn) {
    const std::string path = *s_dir / "twice";
    RJ::Keys keys;
    ASSERT_TRUE(keys.Derive(*s_password, s_base->header.data()));
    RJ::Writer writer;
    ASSERT_TRUE(writer.Create(String(path.c_str()), keys));
    // 64 blocks of a text of one byte repeated: the same plaintext block over and over.
    Array<u8> plaintext;
    std::string text(64 * 16, 'q');
    Record r{7, {Step(0, 0, {Replace(0, 0, 0, 0, {String(text.c_str())})})}};
    ASSERT_TRUE(Seal(r, plaintext));
    std::vector<u8> plain(plaintext.Data(), plaintext.Data() + plaintext.Count());
    ASSERT_TRUE(writer.Append(plaintext));
    ASSERT_TRUE(Seal(r, plaintext));
    ASSERT_TRUE(writer.Append(plaintext));
    ASSERT_TRUE(writer.Close());
    const std::vector<u8> journal = ReadWholeFile(path);
    const size_t n = plain.size(), first = RJ::kHeaderBytes + RJ::kLengthBytes,
                 second = first + n + RJ::kTagBytes + RJ::kLengthBytes;
    ASSERT_EQ(journal.size(), second + n + RJ::kTagBytes);
    std::vector<std::vector<u8>> blocks[2];
    for (int k = 0; k < 2; ++k) {
        const size_t start = k == 0 ? first : second;
        for (size_t b = 0; b + 16 <= n; b += 16) {
            std::vector<u8> stream(16);
            for (size_t i = 0; i < 16; ++i)
                stream[i] = journal[start + b + i] ^ plain[b + i];
            blocks[k].push_back(stream);
        }
    }
    EXPECT_NE(memcmp(&journal[first], &journal[second], n), 0);
    for (const auto& a : blocks[0])
        for (const auto& b : blocks[1])
            ASSERT_NE(a, b);
    // Within a record too, every block has its own counter.
    for (size_t i = 0; i < blocks[0].size(); ++i)
        for (size_t k = i + 1; k < blocks[0].size(); ++k)
            ASSERT_NE(blocks[0][i], blocks[0][k]);
    ReadResult read = ReadBytes(journal, keys);
    EXPECT_EQ(read.stop, Stop::kCleanEnd);
    EXPECT_EQ(read.records.size(), 2u);
}

// Journals of one base share no keystream: two runs opening the same document (two Keys of
// one header and password) and one run opening it twice (the same Keys) each make a journal
// that counts its records from 0, and their nonces keep every keystream block apart. Each
// journal reads back whole under either Keys, its records bound to its own header.
TEST_F(RecoveryJournalTest, JournalsOfOneBaseShareNoKeystream) {
    RJ::Keys secondRun;
    ASSERT_TRUE(secondRun.Derive(*s_password, s_base->header.data()));
    struct Made {
        std::vector<u8> journal;
        std::vector<std::vector<u8>> plain;
    };
    // Record 0 the same in every journal, record 1 as long and of each journal's own byte.
    auto make = [&](const RJ::Keys& keys, const std::string& name, char own) {
        Made m;
        const std::string path = *s_dir / name;
        RJ::Writer writer;
        EXPECT_TRUE(writer.Create(String(path.c_str()), keys));
        for (const std::string& text : {std::string(40 * 16, 'q'), std::string(40 * 16, own)}) {
            Array<u8> plaintext;
            EXPECT_TRUE(Seal({7, {Step(0, 0, {Replace(0, 0, 0, 0, {String(text.c_str())})})}}, plaintext));
            m.plain.emplace_back(plaintext.Data(), plaintext.Data() + plaintext.Count());
            EXPECT_TRUE(writer.Append(plaintext));
        }
        EXPECT_TRUE(writer.Close());
        m.journal = ReadWholeFile(path);
        return m;
    };
    const Made made[] = {make(*s_keys, "first run", 'a'), make(*s_keys, "first run again", 'b'),
                         make(secondRun, "second run", 'c')};

    std::set<std::vector<u8>> nonces, blocks;
    size_t blockCount = 0;
    for (const Made& m : made) {
        ASSERT_EQ(m.journal.size(), RJ::kHeaderBytes + 2 * (RJ::kLengthBytes + m.plain[0].size() + RJ::kTagBytes));
        EXPECT_EQ(memcmp(&m.journal[5], s_keys->GetIdentity(), RJ::kIdentityBytes), 0);
        nonces.emplace(m.journal.begin() + kNonceAt, m.journal.begin() + kCheckAt);
        const std::vector<size_t> at = RecordStarts(m.journal);
        for (size_t r = 0; r < 2; ++r) {
            const u8* ciphertext = &m.journal[at[r] + RJ::kLengthBytes];
            for (size_t b = 0; b + 16 <= m.plain[r].size(); b += 16, ++blockCount) {
                std::vector<u8> stream(16);
                for (size_t i = 0; i < 16; ++i)
                    stream[i] = ciphertext[b + i] ^ m.plain[r][b + i];
                blocks.insert(stream);
            }
        }
        for (const RJ::Keys* keys : {s_keys, &secondRun}) {
            ReadResult read = ReadBytes(m.journal, *keys);
            EXPECT_EQ(read.stop, Stop::kCleanEnd);
            ASSERT_EQ(read.records.size(), 2u);
            EXPECT_EQ(read.records[1].steps[0].edits[0].texts[0].ByteAt(0), char(m.plain[1].back()));
        }
    }
    EXPECT_EQ(nonces.size(), 3u);
    EXPECT_EQ(blocks.size(), blockCount);
    // Pair by pair: the same record 0 seals differently, and the XOR of two records 1 is not
    // that of their plaintexts.
    for (size_t x = 0; x < 3; ++x) {
        for (size_t y = x + 1; y < 3; ++y) {
            SCOPED_TRACE(x * 10 + y);
            const size_t n = made[x].plain[0].size(), first = RJ::kHeaderBytes + RJ::kLengthBytes,
                         second = first + n + RJ::kTagBytes + RJ::kLengthBytes;
            EXPECT_NE(memcmp(&made[x].journal[first], &made[y].journal[first], n), 0);
            bool sameXor = true;
            for (size_t i = 0; i < n; ++i)
                sameXor = sameXor && u8(made[x].journal[second + i] ^ made[y].journal[second + i]) ==
                                         u8(made[x].plain[1][i] ^ made[y].plain[1][i]);
            EXPECT_FALSE(sameXor);
        }
    }
}

// Neither the file nor memory keeps a text that went through the journal, or the keys in any
// form: the file holds none of the text's bytes, and after a write and a read neither freed
// heap memory nor the stack below holds the text, the base's key or its held digits, or the
// journal's keys.
TEST_F(RecoveryJournalTest, LeavesNoPlaintextOrKeysBehind) {
    static const char kCanary[] = "canary-7d1f-journal-text";
    const std::string path = *s_dir / "canary";
    auto roundTrip = [&] {
        remove(path.c_str());
        RJ::Keys keys;
        ASSERT_TRUE(keys.Derive(*s_password, s_base->header.data()));
        {
            RJ::Writer writer;
            ASSERT_TRUE(writer.Create(String(path.c_str()), keys));
            for (int i = 0; i < 3; ++i) {
                Array<u8> plaintext;
                ASSERT_TRUE(Seal({i, {Step(0, 0, {Replace(0, 0, 0, 0, {String(kCanary)})})}}, plaintext));
                ASSERT_TRUE(writer.Append(plaintext));
            }
        }
        RJ::Reader reader;
        ASSERT_TRUE(reader.Open(String(path.c_str()), keys));
        i64 time;
        Array<TextStepEdits> steps;
        i32 records = 0;
        while (reader.Next(&time, steps)) {
            ASSERT_EQ(steps[0].edits[0].texts[0], String(kCanary));
            ++records;
        }
        ASSERT_EQ(records, 3);
        // Last, so that nothing after it wipes what it leaves.
        u8 header[RJ::kHeaderBytes], check[RJ::kCheckBytes];
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_TRUE(f);
        ASSERT_EQ(fread(header, 1, sizeof(header), f), sizeof(header));
        fclose(f);
        ASSERT_TRUE(keys.ComputeCheck(header + kNonceAt, check));
        ASSERT_EQ(memcmp(check, header + kCheckAt, RJ::kCheckBytes), 0);
    };
    // The keys as the format derives them, computed here on the stack: the base's first key
    // K, its digits, and E and A of the nonce of the journal at path (known once it is made).
    static u8 needles[4][16];
    auto makeNeedles = [&] {
        const std::vector<u8> journal = ReadWholeFile(path);
        ASSERT_GE(journal.size(), size_t(RJ::kHeaderBytes));
        u8 k[64], derived[2][64];
        ExpectedBaseKey(*s_password, s_base->header, k);
        ExpectedJournalKey(k, "tessaro journal encryption", &journal[kNonceAt], derived[0]);
        ExpectedJournalKey(k, "tessaro journal authentication", &journal[kNonceAt], derived[1]);
        memcpy(needles[0], k, 16);
        static const char kDigits[] = "0123456789abcdef";
        for (int i = 0; i < 8; ++i) {
            needles[1][2 * i] = u8(kDigits[k[i] >> 4]);
            needles[1][2 * i + 1] = u8(kDigits[k[i] & 15]);
        }
        memcpy(needles[2], derived[0], 16);
        memcpy(needles[3], derived[1] + 32, 16);
        memset(k, 0, sizeof(k));
        memset(derived, 0, sizeof(derived));
    };
    if (MemoryScan::kStackScanApplies) {
        EXPECT_FALSE(MemoryScan::LeavesOnStack(roundTrip, kCanary, 12));
        // FirstLeftOnStack's steps, the needles made between the snapshot and the search.
        MemoryScan::ClearStackBelow();
        MemoryScan::CallDeep(roundTrip);
        MemoryScan::SnapshotStackBelow();
        makeNeedles();
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(MemoryScan::SnapshotHolds(needles[i], 16)) << i;
    }
    roundTrip();
    makeNeedles();
    const std::vector<u8> file = ReadWholeFile(path);
    ASSERT_GT(file.size(), 3 * sizeof(kCanary));
    for (size_t i = 0; i + 6 <= file.size(); ++i)
        ASSERT_NE(memcmp(&file[i], kCanary, 6), 0) << i;
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
    EXPECT_FALSE(HeapScan::Holds(kCanary, 12));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(HeapScan::Holds(needles[i], 16)) << i;
#endif
}

// ---- Record plaintext ----

// AppendStep writes the layout an independent encoder gives, and leaves the array as it
// was for an edit that breaks TextEdit's rules; decoding refuses the same edits. Each rule
// has a well-formed neighbour that passes, so the table checks the rule and not the table.
TEST(RecoveryJournalPlaintextTest, EncodesWellFormedEditsAndRefusesTheRest) {
    const String s("s");
    struct Case {
        const char* name;
        TextEdit edit;
        bool wellFormed;
    };
    const Case cases[] = {
        {"replace", Replace(1, 2, 3, 0, {s, String(), s}), true},
        {"replace, empty range, no text", Replace(4, 4, 4, 4, {}), true},
        {"replace, range backwards on a line", Replace(1, 3, 1, 2, {s}), false},
        {"replace, range backwards over lines", Replace(2, 0, 1, 9, {s}), false},
        {"replace, negative line", Replace(-1, 0, 0, 0, {s}), false},
        {"replace, negative byte", Replace(0, -1, 0, 0, {s}), false},
        {"replace, negative last byte", Replace(0, 0, 1, -1, {s}), false},
        {"replace, text with LF", Replace(0, 0, 0, 0, {String("a\nb")}), false},
        {"replace, text with CR", Replace(0, 0, 0, 0, {String("a\r")}), false},
        {"move down", Move(0, 3, 1), true},
        {"move up", Move(1, 1, -1), true},
        {"move up from the first line", Move(0, 1, -1), false},
        {"move by 2", Move(1, 1, 2), false},
        {"move by 0", Move(1, 1, 0), false},
        {"move no line", Move(1, 0, 1), false},
        {"move past the last line number", Move(0x7FFFFFF0, 0x0F, 1), false},
        {"permute", Permute(3, {1, 2, 0}), true},
        {"permute, one repeated", Permute(3, {1, 1, 0}), false},
        {"permute, out of range", Permute(3, {0, 3, 1}), false},
        {"permute, negative", Permute(3, {0, -1, 1}), false},
        {"permute, nothing", Permute(3, {}), false},
        {"expand", Splits(TextEdit::kExpand, {{0, 2}, {1, 1}}, {s, s, s}), true},
        {"expand, texts short", Splits(TextEdit::kExpand, {{0, 2}, {1, 1}}, {s, s}), false},
        {"expand, texts over", Splits(TextEdit::kExpand, {{0, 2}, {1, 1}}, {s, s, s, s}), false},
        {"expand, lines out of order", Splits(TextEdit::kExpand, {{1, 1}, {0, 2}}, {s, s, s}), false},
        {"expand, one line twice", Splits(TextEdit::kExpand, {{1, 1}, {1, 1}}, {s, s}), false},
        {"expand, into no line", Splits(TextEdit::kExpand, {{0, 0}, {1, 1}}, {s}), false},
        {"expand, no split", Splits(TextEdit::kExpand, {}, {}), false},
        {"expand, text with LF", Splits(TextEdit::kExpand, {{0, 1}}, {String("\n")}), false},
        {"collapse", Splits(TextEdit::kCollapse, {{0, 2}, {2, 3}}, {s, s}), true},
        {"collapse, groups overlap", Splits(TextEdit::kCollapse, {{0, 2}, {1, 3}}, {s, s}), false},
        {"collapse, a text per line", Splits(TextEdit::kCollapse, {{0, 2}, {2, 3}}, {s, s, s, s, s}), false},
        {"collapse, negative line", Splits(TextEdit::kCollapse, {{-2, 2}}, {s}), false},
        {"line ends CR", Setting(TextEdit::kLineEndMode, 2), true},
        {"line ends unknown", Setting(TextEdit::kLineEndMode, 3), false},
        {"encoding UTF-16 BE with mark", Setting(TextEdit::kEncoding, 5), true},
        {"encoding unknown", Setting(TextEdit::kEncoding, 6), false},
        {"kind 0", Setting(TextEdit::Kind(0), 0), false},
        {"kind 8", Setting(TextEdit::Kind(8), 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RJ::IsWellFormed(c.edit), c.wellFormed);
        const std::vector<u8> independent = Builder::OneStep({c.edit});
        Array<u8> out;
        out.PushBack(0xab);
        ASSERT_TRUE(RJ::AppendTime(out, 42));
        const bool appended = RJ::AppendStep(out, Step(0, 0, {c.edit}));
        EXPECT_EQ(appended, c.wellFormed);
        if (appended) {
            EXPECT_EQ(std::vector<u8>(out.Data() + 1, out.Data() + out.Count()), independent);
        } else {
            EXPECT_EQ(out.Count(), 1 + RJ::kTimeBytes);
        }

        i64 time = 0;
        Array<TextStepEdits> steps;
        steps.PushBack(Step(9, 9, {}));
        EXPECT_EQ(RJ::DecodeRecord(independent.data(), i32(independent.size()), &time, steps), c.wellFormed);
        if (c.wellFormed) {
            ASSERT_EQ(steps.Count(), 1);
            EXPECT_EQ(time, 42);
            EXPECT_TRUE(SameSteps(steps, {Step(0, 0, {c.edit})}));
        } else {
            EXPECT_EQ(steps.Count(), 0);
        }
    }
    Array<u8> out;
    EXPECT_FALSE(RJ::AppendStep(out, Step(-1, 0, {})));
    EXPECT_FALSE(RJ::AppendStep(out, Step(0, -1, {})));
    EXPECT_EQ(out.Count(), 0);
}

// Plaintexts whose structure is broken are refused whole: nothing past a cut, no step,
// bytes after the last step, counts and lengths beyond the bytes, a negative caret.
TEST(RecoveryJournalPlaintextTest, RefusesMalformedPlaintexts) {
    const std::vector<u8> valid = Builder::OneStep({Replace(0, 1, 0, 1, {String("abc")}), Move(0, 1, 1)});
    i64 time;
    Array<TextStepEdits> steps;
    ASSERT_TRUE(RJ::DecodeRecord(valid.data(), i32(valid.size()), &time, steps));

    struct Case {
        const char* name;
        std::vector<u8> bytes;
    };
    auto with = [&](size_t offset, std::initializer_list<u8> bytes) {
        std::vector<u8> v = valid;
        std::copy(bytes.begin(), bytes.end(), v.begin() + offset);
        return v;
    };
    // Offsets in valid: time 0, caret 8, edit count 16, kind 20, replace fields 21-36, text
    // count 37, text length 41, text 45-47, move 48-60.
    std::vector<Case> cases = {
        {"time alone", Builder().I64(1).v},
        {"no step", std::vector<u8>(valid.begin(), valid.begin() + 8)},
        {"a byte after the last step", [&] { std::vector<u8> v = valid; v.push_back(0); return v; }()},
        {"a second step cut", [&] { std::vector<u8> v = valid; v.insert(v.end(), 11, 0); return v; }()},
        {"negative caret line", with(8, {0xff, 0xff, 0xff, 0xff})},
        {"negative caret char", with(12, {0, 0, 0, 0x80})},
        {"more edits than bytes", with(16, {0xff, 0xff, 0xff, 0x7f})},
        {"one edit more", with(16, {3})},
        {"one edit less", with(16, {1})},
        {"unknown kind", with(20, {0})},
        {"more texts than bytes", with(37, {0xff, 0xff, 0xff, 0xff})},
        {"text past the end", with(41, {0xff, 0, 0, 0})},
        {"text past its edit", with(41, {4})},
        {"text length past 2^31", with(41, {0, 0, 0, 0x80})},
    };
    for (size_t cut = 1; cut < valid.size(); ++cut)
        cases.push_back({"cut", std::vector<u8>(valid.begin(), valid.end() - cut)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.bytes.size());
        steps.PushBack(Step(0, 0, {}));
        EXPECT_FALSE(RJ::DecodeRecord(c.bytes.data(), i32(c.bytes.size()), &time, steps));
        EXPECT_EQ(steps.Count(), 0);
    }
    EXPECT_FALSE(RJ::DecodeRecord(nullptr, 0, &time, steps));
}

#if !defined(TESSARO_SYSTEM_ALLOCATOR)
// Counts that claim more than the bytes hold buy no memory: a few bytes claiming a million
// texts, lines or splits decode to a refusal holding little.
TEST(RecoveryJournalPlaintextTest, CountsBuyNoMemoryTheBytesDoNotHold) {
    const u32 kMillion = 1000000;
    const std::vector<u8> inputs[] = {
        Builder().I64(0).U32(0).U32(0).U32(kMillion).v,
        Builder().I64(0).U32(0).U32(0).U32(1).U8(TextEdit::kReplace).U32(0).U32(0).U32(0).U32(0).U32(kMillion).v,
        Builder().I64(0).U32(0).U32(0).U32(1).U8(TextEdit::kPermute).U32(0).U32(kMillion).v,
        Builder().I64(0).U32(0).U32(0).U32(1).U8(TextEdit::kExpand).U32(kMillion).v,
        Builder().I64(0).U32(0).U32(0).U32(1).U8(TextEdit::kExpand).U32(1).U32(0).U32(1).U32(kMillion).v,
    };
    for (const std::vector<u8>& bytes : inputs) {
        const u64 peak = HeapScan::PeakOf([&] {
            i64 time;
            Array<TextStepEdits> steps;
            EXPECT_FALSE(RJ::DecodeRecord(bytes.data(), i32(bytes.size()), &time, steps));
        });
        EXPECT_LT(peak, 64 * 1024u) << bytes.size();
    }
}
#endif

}  // namespace journal_test
}  // namespace
