#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../MemoryScan.h"
#include "Core/Heap.h"
#include "Core/JobSystem.h"
#include "Core/String.h"
#include "Core/Wipe.h"
#include "Crypto/Aes.h"
#include "Crypto/Sha512.h"
#include "IO/Deflate.h"
#include "IO/MemoryStream.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Text/TextDocument.h"
#include "Text/TextEncoding.h"
#include "tests/Affinity.h"
#include "tests/HeapScan.h"
#include "tests/IO/TestStreams.h"
#include "tests/Tessaro/LongRunDocument.h"

namespace {

String MakeText(const char* text) { return String(text); }

// Text of n bytes: words from a small vocabulary and, when mixed is set, bytes that do
// not compress, so the Deflate stream's length varies over every remainder of 16.
String MakeLongText(i32 n, u32 seed, bool mixed) {
    static const char* const kWords[] = {"alpha ", "beta ", "gamma\n", "\xce\xb4\xce\xad\xce\xbb\xcf\x84\xce\xb1 ", "epsilon "};
    Array<char> bytes;
    bytes.Resize(n);
    u32 s = seed;
    for (i32 i = 0; i < n;) {
        s = s * 1664525u + 1013904223u;
        if (mixed && (s >> 28) == 0) {
            bytes[i++] = char(0x21 + (s >> 8) % 90);
            continue;
        }
        const char* w = kWords[(s >> 16) % 5];
        for (; *w && i < n; ++w)
            bytes[i++] = *w;
    }
    String text;
    text.AssignRange(bytes.Data(), bytes.Data() + n);
    return text;
}

struct Document {
    Array<u8> bytes;
};

Document WriteDocument(const String& text, const ProtectedString& password) {
    MemoryStream out;
    EXPECT_TRUE(DocumentFormat::Write(out, text, password));
    Document d;
    d.bytes.Resize(out.Size());
    memcpy(d.bytes.Data(), out.GetData(), u64(out.Size()));
    return d;
}

// LongRunDocumentBytes as a Document.
Document LongRunDocument(i64 n, const char* password, u32 adlerFlip = 0, const char* unit = "a",
                         const char* prefix = "") {
    Document d;
    d.bytes = LongRunDocumentBytes(n, password, adlerFlip, unit, prefix);
    return d;
}

bool ReadBytes(const u8* data, i32 n, const ProtectedString& password, String& text, i64 maxText = DocumentFormat::kMaxTextBytes) {
    MemoryStream in(data, n);
    return DocumentFormat::Read(in, password, text, maxText);
}

// A stream that only reads forward, as a file read through a pipe would.
class ForwardStream : public Stream {
public:
    ForwardStream(const u8* data, i32 n) : m_data(data), m_size(n) {}
    bool Read(void* buffer, u32 count, u32* done) override {
        u32 n = u32(m_size - m_at) < count ? u32(m_size - m_at) : count;
        n = n > 7 ? 7 : n;  // short reads on purpose
        memcpy(buffer, m_data + m_at, n);
        m_at += i32(n);
        *done = n;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kReadable; }

private:
    const u8* m_data;
    i32 m_size;
    i32 m_at = 0;
};

// A file that claims to be larger than opening accepts; counts what is read of it.
class HugeStream : public Stream {
public:
    HugeStream(const u8* header, i64 size) : m_header(header), m_size(size) {}
    bool Read(void* buffer, u32 count, u32* done) override {
        u8* out = static_cast<u8*>(buffer);
        for (u32 i = 0; i < count; ++i)
            out[i] = m_at + i < DocumentFormat::kHeaderBytes ? m_header[m_at + i] : 0;
        m_at += count;
        *done = count;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kReadable | kSeekable; }
    bool Seek(i64 offset, u32 whence) override {
        m_at = whence == kSeekSet ? offset : whence == kSeekEnd ? m_size + offset : m_at + offset;
        return true;
    }
    i64 Tell() override { return m_at; }
    i64 GetSize() override { return m_size; }
    i64 BytesRead() const { return m_at; }

private:
    const u8* m_header;
    i64 m_size;
    i64 m_at = 0;
};


// The plaintext of a version 3 document's inner layer: the Deflate stream, then padding.
Array<u8> InnerPlaintext(const Document& d, const char* password) {
    Array<u8> bytes;
    bytes.Resize(d.bytes.Count());
    memcpy(bytes.Data(), d.bytes.Data(), u64(d.bytes.Count()));
    const u8* pw = reinterpret_cast<const u8*>(password);
    const i32 pwBytes = i32(strlen(password));
    u8* salt1 = bytes.Data() + 5;
    u8* iv1 = salt1 + DocumentFormat::kSaltBytes;
    Aes mask;
    DocumentFormat::InitHeaderCipher(mask);
    DocumentFormat::ApplyHeaderKeystream(mask, salt1, 4);
    DocumentFormat::ApplyHeaderKeystream(mask, iv1, 1);
    u8 key[DocumentFormat::kKeyBytes];
    DocumentFormat::SaltedPasswordHash(pw, pwBytes, salt1, key);
    DocumentFormat::DeriveDocumentKey(pw, pwBytes, key);
    u8* body = bytes.Data() + DocumentFormat::kHeaderBytes;
    const i64 bodyBytes = bytes.Count() - DocumentFormat::kHeaderBytes;
    Aes chained;
    chained.Init(256);
    chained.SetKey(key);
    chained.SetBlock(iv1);
    chained.DecryptChain(body, bodyBytes / 16);
    u8* salt2 = body + 16;
    u8* iv2 = salt2 + DocumentFormat::kSaltBytes;
    DocumentFormat::ApplyHeaderKeystream(mask, salt2, 4);
    DocumentFormat::ApplyHeaderKeystream(mask, iv2, 1);
    DocumentFormat::SaltedPasswordHash(pw, pwBytes, salt2, key);
    DocumentFormat::DeriveDocumentKey(pw, pwBytes, key);
    Aes counterMode;
    counterMode.Init(256);
    counterMode.SetKey(key);
    u8 counter[16];
    memcpy(counter, iv2, 16);
    Array<u8> inner;
    for (i64 at = 96; at + 16 <= bodyBytes; at += 16) {
        u8 stream[16];
        memcpy(stream, counter, 16);
        counterMode.EncryptBlock(stream);
        for (i32 i = 0; i < 16; ++i)
            inner.PushBack(u8(body[at + i] ^ stream[i]));
        for (i32 i = 15; i >= 0 && ++counter[i] == 0; --i) {
        }
    }
    return inner;
}

class DocumentFormatTest : public ::testing::Test {
protected:
    void SetUp() override { m_password.Store(String("correct horse \xc3\xa4")); }
    ProtectedString m_password;
};

// Passwords on either side of what one block holds beside the key: the derivation equals
// its rounds as the digest frames each message, P || prev, anew, and leaves on the stack
// neither the password nor the last digest, as bytes or as the digest's words.
TEST_F(DocumentFormatTest, DerivesTheKeyOfAnyPasswordLengthAsItsRoundsHashIt) {
    constexpr i32 kKey = DocumentFormat::kKeyBytes;
    const i32 oneBlock = Sha512::kOneBlockBytes - kKey;
    for (i32 length : {0, 1, 12, oneBlock - 1, oneBlock, oneBlock + 1, Sha512::kBlockSize, 300}) {
        SCOPED_TRACE(length);
        std::string message(size_t(length) + kKey, '\0');
        u8 key[kKey];
        for (i32 i = 0; i < length; ++i)
            message[size_t(i)] = char(i * 31 + 7);
        for (i32 i = 0; i < kKey; ++i)
            key[i] = message[size_t(length + i)] = char(i * 5 + length);
        u8 expected[kKey];
        for (i32 round = 0; round < DocumentFormat::kDerivationRounds; ++round) {
            Sha512 h;
            h.Init();
            h.Update(message.data(), i32(message.size()));
            u8 digest[kKey];
            h.GetDigest(digest);
            for (i32 i = 0; i < kKey; ++i) {
                expected[i] = u8(digest[i] ^ u8(message[size_t(length + i)]));
                message[size_t(length + i)] = char(digest[i]);
            }
        }
        static u8 derived[kKey];
        memcpy(derived, key, kKey);
        WipeMemory(key, kKey);
        const u8* password = reinterpret_cast<const u8*>(message.data());
        auto derive = [&] { DocumentFormat::DeriveDocumentKey(password, length, derived); };
        if (!MemoryScan::kStackScanApplies) {
            derive();
        } else {
            u8 needles[3][8];
            const u8* last = password + length;
            memcpy(needles[0], last, 8);
            const u64 word = (u64(last[0]) << 56) | (u64(last[1]) << 48) | (u64(last[2]) << 40) |
                             (u64(last[3]) << 32) | (u64(last[4]) << 24) | (u64(last[5]) << 16) |
                             (u64(last[6]) << 8) | u64(last[7]);
            memcpy(needles[1], &word, 8);
            memcpy(needles[2], length >= 8 ? password : needles[0], 8);
            EXPECT_EQ(MemoryScan::FirstLeftOnStack(derive, needles, 8, 3), -1);
        }
        EXPECT_EQ(memcmp(derived, expected, kKey), 0);
    }
}

TEST_F(DocumentFormatTest, WritesVersion3InWholeBlocksAndReadsItBack) {
    const String texts[] = {
        String(),
        MakeText("x"),
        MakeText("Gr\xc3\xbc\xc3\x9f" "e\r\nsecond line\n\tand a tab"),
        MakeLongText(3000, 1, true),
        MakeLongText(200000, 2, false),
        MakeLongText(70000, 3, true),
        String::FromChars("a\0b\xff\xc0\xaf\xed\xa0\x80\r\n\0", 12),  // any bytes: NULs, invalid UTF-8
    };
    for (const String& text : texts) {
        Document d = WriteDocument(text, m_password);
        ASSERT_GE(d.bytes.Count(), DocumentFormat::kHeaderBytes + 96 + 16) << text.Length();
        EXPECT_EQ(memcmp(d.bytes.Data(), "tess", 4), 0);
        EXPECT_EQ(d.bytes[4], 3);
        EXPECT_EQ((d.bytes.Count() - DocumentFormat::kHeaderBytes) % 16, 0);
        String back("unchanged");
        ASSERT_TRUE(ReadBytes(d.bytes.Data(), d.bytes.Count(), m_password, back)) << text.Length();
        EXPECT_EQ(back.Length(), text.Length());
        EXPECT_TRUE(back == text);
        // Read forward only, in short pieces, as from a stream that cannot seek.
        ForwardStream forward(d.bytes.Data(), d.bytes.Count());
        String again;
        ASSERT_TRUE(DocumentFormat::Read(forward, m_password, again));
        EXPECT_TRUE(again == text);
    }
}

// The text is compressed in pieces of 128 KiB (up to 1.25 MiB) joined into one stream: texts
// of exactly one piece, one byte over, and a stretch repeated across a boundary (matched
// through the next piece's history) read back whole.
TEST_F(DocumentFormatTest, ReadsBackTextsCutIntoPieces) {
    constexpr i32 kPiece = 131072;
    String repeated = MakeLongText(kPiece - 3000, 21, true);
    String stretch = MakeLongText(9000, 22, true);
    repeated.Append(stretch);
    repeated.Append(stretch);
    repeated.Append(MakeLongText(5000, 23, true));
    const struct {
        const char* what;
        String text;
    } cases[] = {
        {"one piece", MakeLongText(kPiece, 31, true)},
        {"one byte over", MakeLongText(kPiece + 1, 32, true)},
        {"three pieces less a byte", MakeLongText(3 * kPiece - 1, 33, false)},
        {"a repeat across the boundary", repeated},
    };
    for (const auto& c : cases) {
        Document d = WriteDocument(c.text, m_password);
        String back;
        EXPECT_TRUE(ReadBytes(d.bytes.Data(), d.bytes.Count(), m_password, back)) << c.what;
        EXPECT_TRUE(back == c.text) << c.what;
    }
}

// Each compressed piece costs a block header and an empty stored block: a text of a few
// megabytes comes in pieces large enough that the body stays within 0.1% of one unbroken
// stream of the same level.
TEST_F(DocumentFormatTest, LargeTextsComeInFewPieces) {
    const String text = MakeLongText(3 << 20, 41, true);
    MemoryStream one;
    Deflate deflate(nullptr, &one, 9);
    i64 written = 0;
    ASSERT_TRUE(deflate.Write(text.CStr(), text.Length(), &written));
    ASSERT_TRUE(deflate.Finish());
    Document d = WriteDocument(text, m_password);
    // The header, R, salt2 and IV2, the checksum and at most a block of padding.
    const i64 pieces = i64(d.bytes.Count()) - DocumentFormat::kHeaderBytes - 96 - 4;
    EXPECT_LE(pieces, i64(one.Size()) + i64(one.Size()) / 1000 + 16);
}

// Writing straight from a document's lines gives the stream that writing its joined text
// gives, byte for byte (the random padding of at most 15 bytes aside), in every line-end
// mode and whatever the file's encoding; across pieces of 128 KiB, a line longer than a
// piece, and CR LF cut by a piece's start or by the start of its history.
TEST_F(DocumentFormatTest, WritingFromTheLinesGivesTheJoinedTextsStream) {
    constexpr size_t kPiece = 131072, kHistory = 32768;
    const char* const kPassword = "pieces \xc3\xa4";
    ProtectedString password;
    password.Store(String(kPassword));
    // Lines of text whose CR LF ends fall on the given offsets (the CR just before).
    auto crlfAt = [](std::initializer_list<size_t> offsets, size_t total) {
        std::string text;
        for (size_t at : offsets) {
            String filler = MakeLongText(i32(at - 1 - text.size()), u32(at), false);
            for (i32 i = 0; i < filler.Length(); ++i)
                text += filler.ByteAt(i) == '\n' ? ' ' : char(filler.ByteAt(i));
            text += "\r\n";
        }
        String rest = MakeLongText(i32(total - text.size()), 7, false);
        for (i32 i = 0; i < rest.Length(); ++i)
            text += rest.ByteAt(i) == '\n' ? "\r\n" : std::string(1, char(rest.ByteAt(i)));
        return text;
    };
    auto withEnds = [](const String& text, const char* eol) {
        std::string out;
        for (i32 i = 0; i < text.Length(); ++i)
            out += text.ByteAt(i) == '\n' ? std::string(eol) : std::string(1, char(text.ByteAt(i)));
        return out;
    };
    const std::string longLine(3 * kPiece + 11, 'L');
    const struct {
        const char* what;
        std::string text;
        u32 encoding;
    } cases[] = {
        {"empty", "", TextEncoding::kUtf8},
        {"one line", "one line \xce\xb4\xce\xad", TextEncoding::kUtf8},
        {"LF", withEnds(MakeLongText(300000, 41, true), "\n"), TextEncoding::kUtf8},
        {"CR", withEnds(MakeLongText(300000, 42, true), "\r"), TextEncoding::kUtf8},
        {"CR LF cut by pieces and histories", crlfAt({kPiece - kHistory, kPiece, 2 * kPiece}, 400000),
         TextEncoding::kUtf8},
        {"a line longer than a piece", "first\n" + longLine + "\nlast\n", TextEncoding::kUtf8},
        {"UTF-16 file", withEnds(MakeLongText(200000, 43, false), "\r\n"), TextEncoding::kUtf16LeBom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextDocument doc;
        if (c.encoding == TextEncoding::kUtf8) {
            doc.SetText(c.text.data(), i32(c.text.size()));
        } else {
            Array<u8> bytes;
            String utf8;
            utf8.AssignRange(c.text.data(), c.text.data() + c.text.size());
            TextEncoding::EncodeText(utf8, c.encoding, bytes);
            ASSERT_TRUE(doc.FromBytes(bytes.Data(), bytes.Count()));
            ASSERT_EQ(doc.GetEncoding(), c.encoding);
        }
        const String joined = doc.GetText();
        Document fromText = WriteDocument(joined, password);
        MemoryStream out;
        ASSERT_TRUE(DocumentFormat::Write(out, doc, password));
        Document fromLines;
        fromLines.bytes.Resize(out.Size());
        memcpy(fromLines.bytes.Data(), out.GetData(), u64(out.Size()));
        ASSERT_EQ(fromLines.bytes.Count(), fromText.bytes.Count());
        Array<u8> a = InnerPlaintext(fromText, kPassword);
        Array<u8> b = InnerPlaintext(fromLines, kPassword);
        ASSERT_EQ(a.Count(), b.Count());
        ASSERT_GE(a.Count(), 16);
        EXPECT_EQ(memcmp(a.Data(), b.Data(), u64(a.Count() - 15)), 0);
        String back;
        ASSERT_TRUE(ReadBytes(fromLines.bytes.Data(), fromLines.bytes.Count(), password, back));
        EXPECT_TRUE(back == joined);
    }
    // The text cap and a missing password refuse as the joined text's form does.
    TextDocument doc;
    doc.SetText(String("text"));
    MemoryStream out;
    u32 done = 0;
    EXPECT_TRUE(out.Write("old", 3, &done));
    EXPECT_FALSE(DocumentFormat::Write(out, doc, ProtectedString()));
    EXPECT_EQ(out.Size(), 0);
}

// Printable bytes at random with a line end now and then: text that hardly compresses, so
// that its stream crosses every staging block and piece.
String MakeNoisyText(i32 n, u32 seed) {
    String text;
    char* bytes = text.AssignForWriting(n);
    u32 s = seed;
    for (i32 i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        bytes[i] = (s >> 24) % 61 == 0 ? '\n' : char(0x21 + (s >> 16) % 94);
    }
    return text;
}

// A file-like receiver: appends what it is given from where it stands, and refuses a write
// that would take it past refuseAfter bytes.
struct AppendingStream : Stream {
    Array<u8> bytes;
    u64 refuseAfter = ~0ull;
    bool Write(const void* buffer, u32 count, u32* done) override {
        *done = 0;
        if (u64(bytes.Count()) + count > refuseAfter)
            return false;
        const i32 at = bytes.Count();
        bytes.Resize(at + i32(count));
        memcpy(bytes.Data() + at, buffer, count);
        *done = count;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kWritable; }
};

// Written to any stream, a document goes out as it is made, after what the stream holds:
// the bytes read back, and the Deflate stream inside is the one the in-memory form writes,
// for streams that end inside the first staging block, across several, and across pieces.
// A receiver that refuses a write at any point fails the write.
TEST_F(DocumentFormatTest, WritesToAnyStreamAsTheDocumentIsMade) {
    const struct {
        const char* what;
        String text;
    } cases[] = {
        {"empty", String()},
        {"one line", MakeText("one line \xce\xb4\xce\xad")},
        {"within a staging block", MakeLongText(70000, 61, true)},
        {"across staging blocks and pieces", MakeNoisyText(400000, 62)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextDocument doc;
        doc.SetText(c.text);
        AppendingStream sink;
        sink.bytes.Resize(3);
        ASSERT_TRUE(DocumentFormat::Write(sink, doc, m_password));
        Document streamed;
        streamed.bytes.Resize(sink.bytes.Count() - 3);
        memcpy(streamed.bytes.Data(), sink.bytes.Data() + 3, u64(streamed.bytes.Count()));
        EXPECT_EQ((streamed.bytes.Count() - DocumentFormat::kHeaderBytes) % 16, 0);
        String back;
        ASSERT_TRUE(ReadBytes(streamed.bytes.Data(), streamed.bytes.Count(), m_password, back));
        EXPECT_TRUE(back == c.text);

        MemoryStream out;
        ASSERT_TRUE(DocumentFormat::Write(out, doc, m_password));
        ASSERT_EQ(out.Size(), streamed.bytes.Count());
        Document inMemory;
        inMemory.bytes.Resize(out.Size());
        memcpy(inMemory.bytes.Data(), out.GetData(), u64(out.Size()));
        Array<u8> a = InnerPlaintext(streamed, "correct horse \xc3\xa4");
        Array<u8> b = InnerPlaintext(inMemory, "correct horse \xc3\xa4");
        ASSERT_EQ(a.Count(), b.Count());
        EXPECT_EQ(memcmp(a.Data(), b.Data(), u64(a.Count() - 15)), 0);

        const i32 total = streamed.bytes.Count();
        for (i32 refuseAt : {0, DocumentFormat::kHeaderBytes, DocumentFormat::kHeaderBytes + 96, total / 2, total - 1}) {
            AppendingStream refusing;
            refusing.refuseAfter = u64(refuseAt);
            EXPECT_FALSE(DocumentFormat::Write(refusing, doc, m_password)) << refuseAt;
        }
    }
}

#if !defined(TESSARO_SYSTEM_ALLOCATOR)
// Written to a stream, neither the text nor the file is ever whole in memory: the heap's
// peak beside the lines grows far less than the file for a text half as long again (pieces
// of the same size, the largest). The writes run on two workers, as on the smallest machine: how many of
// more workers join a write, each with its encoder, varies from write to write (on a loaded
// machine by several encoders, more than the margin). Each figure is the least of two
// writes, since even the one worker thread may not join.
TEST_F(DocumentFormatTest, WritingToAStreamHoldsNoMoreForALongerText) {
    struct TwoWorkers {
        TwoWorkers() { JobSystem::Global()->Start(2); }
        ~TwoWorkers() { JobSystem::Global()->Start(0); }
    } twoWorkers;
    ASSERT_EQ(JobSystem::Global()->GetWorkerCount(), 2u);
    u64 peaks[2] = {~0ull, ~0ull}, files[2] = {};
    for (i32 run = 0; run < 4; ++run) {
        TextDocument doc;
        doc.SetText(MakeNoisyText((run < 2 ? 20 : 30) << 19, 63));
        CountingStream sink;
        const HeapStats held = Heap::Global().GetStats(false);
        Heap::Global().ResetStats();
        ASSERT_TRUE(DocumentFormat::Write(sink, doc, m_password));
        const u64 peak = Heap::Global().GetStats(false).peakAllocSize - (held.allocBlocks * 16 + held.allocSize);
        peaks[run / 2] = peak < peaks[run / 2] ? peak : peaks[run / 2];
        files[run / 2] = sink.bytes;
    }
    ASSERT_GT(files[1], files[0] + (3u << 20));
    EXPECT_LT(peaks[1], peaks[0] + (files[1] - files[0]) / 3) << peaks[0];
}
#endif

TEST_F(DocumentFormatTest, SameTextNeverGivesTheSameDocument) {
    String text = MakeText("the same text");
    Document a = WriteDocument(text, m_password);
    Document b = WriteDocument(text, m_password);
    ASSERT_EQ(a.bytes.Count(), b.bytes.Count());
    EXPECT_NE(memcmp(a.bytes.Data(), b.bytes.Data(), u64(a.bytes.Count())), 0);
}

TEST_F(DocumentFormatTest, RefusesDamagedOrForeignDocumentsAndKeepsTheText) {
    Document d = WriteDocument(MakeLongText(5000, 9, true), m_password);
    const i32 n = d.bytes.Count();
    struct Case {
        const char* what;
        i32 length;      // bytes of the document kept
        i32 flipAt;      // byte XORed with 0x01, or -1
        i32 setVersion;  // new version byte, or -1
    };
    const Case cases[] = {
        {"empty file", 0, -1, -1},
        {"magic only", 4, -1, -1},
        {"header cut in the salt", 40, -1, -1},
        {"header without body", DocumentFormat::kHeaderBytes, -1, -1},
        {"body too short for salt2 and IV2", DocumentFormat::kHeaderBytes + 80, -1, -1},
        {"trailing partial block", n - 1, -1, -1},
        {"one junk byte appended", n + 1, -1, -1},
        {"15 junk bytes appended", n + 15, -1, -1},
        {"last block missing", n - 16, -1, -1},
        {"half the body", DocumentFormat::kHeaderBytes + ((n - DocumentFormat::kHeaderBytes) / 32) * 16, -1, -1},
        {"magic flipped", n, 0, -1},
        {"version flipped", n, 4, -1},
        {"salt1 flipped", n, 5, -1},
        {"R block flipped", n, 85, -1},
        {"salt2 flipped", n, 85 + 16 + 10, -1},
        {"middle flipped", n, n / 2, -1},
        {"last byte flipped", n, n - 1, -1},
        {"version 4", n, -1, 4},
        {"version 0x80", n, -1, 0x80},
        {"version 0xff", n, -1, 0xff},
    };
    for (const Case& c : cases) {
        Array<u8> bytes;
        bytes.Resize(n + 15);
        memcpy(bytes.Data(), d.bytes.Data(), u64(n));
        for (i32 i = n; i < n + 15; ++i)
            bytes[i] = u8(i * 7);  // junk behind the last block
        if (c.flipAt >= 0)
            bytes[c.flipAt] ^= 0x01;
        if (c.setVersion >= 0)
            bytes[4] = u8(c.setVersion);
        String text("unchanged");
        EXPECT_FALSE(ReadBytes(bytes.Data(), c.length, m_password, text)) << c.what;
        EXPECT_TRUE(text == "unchanged") << c.what;
        // Read into a document's lines: the document stays as it was.
        TextDocument doc;
        doc.SetText(String("unchanged\r\nlines"));
        MemoryStream in(bytes.Data(), c.length);
        EXPECT_FALSE(DocumentFormat::Read(in, m_password, doc)) << c.what;
        EXPECT_TRUE(doc.GetText() == "unchanged\r\nlines") << c.what;
        EXPECT_EQ(doc.GetLineEndMode(), TextDocument::kLineEndCrLf) << c.what;
    }
    // IV1 reaches only the ignored first body block: a flip there still reads the text.
    Array<u8> bytes;
    bytes.Resize(n);
    memcpy(bytes.Data(), d.bytes.Data(), u64(n));
    bytes[84] ^= 0x01;
    String same;
    EXPECT_TRUE(ReadBytes(bytes.Data(), n, m_password, same));
    EXPECT_EQ(same.Length(), 5000);

    ProtectedString other;
    other.Store(String("correct horse \xc3\xa5"));
    String text("unchanged");
    EXPECT_FALSE(ReadBytes(d.bytes.Data(), n, other, text));
    ProtectedString none;
    EXPECT_FALSE(ReadBytes(d.bytes.Data(), n, none, text));
    EXPECT_STREQ(text.CStr(), "unchanged");

    // Version 0 bodies without a Deflate stream: no block at all, or R alone.
    Document v0 = LongRunDocument(10, "correct horse \xc3\xa4");
    ASSERT_TRUE(ReadBytes(v0.bytes.Data(), v0.bytes.Count(), m_password, text));
    EXPECT_STREQ(text.CStr(), "aaaaaaaaaa");
    for (i32 length : {DocumentFormat::kHeaderBytes, DocumentFormat::kHeaderBytes + 16}) {
        String kept("unchanged");
        EXPECT_FALSE(ReadBytes(v0.bytes.Data(), length, m_password, kept)) << length;
        EXPECT_STREQ(kept.CStr(), "unchanged");
    }
}

// A stream whose checksum does not match is refused however short its text, the empty
// text included (a wrong password decrypts to such a stream now and then): read whole or
// into lines, the text and the document stay as they were.
TEST_F(DocumentFormatTest, RefusesAWrongChecksumOnAnyText) {
    for (i64 n : {i64(0), i64(1), i64(300)}) {
        for (u32 flip : {0u, 1u, 0x10000u}) {
            SCOPED_TRACE(testing::Message() << n << " bytes, checksum ^ " << flip);
            Document d = LongRunDocument(n, "correct horse \xc3\xa4", flip);
            String text("unchanged");
            EXPECT_EQ(ReadBytes(d.bytes.Data(), d.bytes.Count(), m_password, text), flip == 0);
            EXPECT_EQ(text.Length(), flip == 0 ? n : 9);
            TextDocument doc;
            doc.SetText(String("unchanged"));
            MemoryStream in(d.bytes.Data(), d.bytes.Count());
            EXPECT_EQ(DocumentFormat::Read(in, m_password, doc), flip == 0);
            EXPECT_EQ(doc.GetTextBytes(), flip == 0 ? n : 9);
        }
    }
}

TEST_F(DocumentFormatTest, RefusesFilesAndTextsOverTheLimits) {
    Document d = WriteDocument(MakeLongText(100000, 4, false), m_password);
    String text("unchanged");
    // The text limit: exactly the text passes, one byte less does not.
    EXPECT_FALSE(ReadBytes(d.bytes.Data(), d.bytes.Count(), m_password, text, 99999));
    EXPECT_STREQ(text.CStr(), "unchanged");
    EXPECT_TRUE(ReadBytes(d.bytes.Data(), d.bytes.Count(), m_password, text, 100000));
    EXPECT_EQ(text.Length(), 100000);
    for (i64 cap : {i64(99999), i64(100000)}) {
        TextDocument doc;
        doc.SetText(String("unchanged"));
        MemoryStream in(d.bytes.Data(), d.bytes.Count());
        EXPECT_EQ(DocumentFormat::Read(in, m_password, doc, cap), cap == 100000) << cap;
        EXPECT_EQ(doc.GetTextBytes(), cap == 100000 ? 100000 : 9) << cap;
    }

    // A file over the limit is refused before its body is read.
    HugeStream huge(d.bytes.Data(), DocumentFormat::kMaxFileBytes + 16);
    String kept("unchanged");
    EXPECT_FALSE(DocumentFormat::Read(huge, m_password, kept));
    EXPECT_STREQ(kept.CStr(), "unchanged");
    EXPECT_LT(huge.BytesRead(), 1 << 20);
}

// Saving refuses what opening refuses: a text far within the text cap whose file would
// pass the file limit is refused by every form of Write, the stream form writing nothing
// past the limit (the bytes the stream held before do not count), and the file written
// without the limit is refused by the reader under it. The limit is lowered to keep the
// text small: exactly the file's size passes, a byte less does not.
TEST_F(DocumentFormatTest, SavingRefusesAFileOverTheLimitAsOpeningDoes) {
    // Text that hardly compresses, across staging blocks and pieces.
    const String text = MakeNoisyText(150000, 64);
    TextDocument doc;
    doc.SetText(text);
    AppendingStream whole;
    ASSERT_TRUE(DocumentFormat::Write(whole, doc, m_password));
    const i64 fileBytes = whole.bytes.Count();

    const struct {
        i64 limit;
        bool fits;
    } cases[] = {
        {fileBytes, true},
        {fileBytes - 1, false},
        {fileBytes / 2, false},
        {DocumentFormat::kHeaderBytes + 96, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " of a file of " << fileBytes);
        AppendingStream sink;
        sink.bytes.Resize(3);
        EXPECT_EQ(DocumentFormat::Write(sink, doc, m_password, c.limit), c.fits);
        EXPECT_LE(sink.bytes.Count() - 3, c.limit);
        MemoryStream out;
        EXPECT_EQ(DocumentFormat::Write(out, doc, m_password, c.limit), c.fits);
        EXPECT_EQ(out.Size(), c.fits ? fileBytes : 0);
        EXPECT_EQ(DocumentFormat::Write(out, text, m_password, c.limit), c.fits);
        EXPECT_EQ(out.Size(), c.fits ? fileBytes : 0);

        String back("unchanged");
        MemoryStream in(whole.bytes.Data(), i32(fileBytes));
        EXPECT_EQ(DocumentFormat::Read(in, m_password, back, DocumentFormat::kMaxTextBytes, c.limit), c.fits);
        EXPECT_TRUE(c.fits ? back == text : back == String("unchanged"));
        ForwardStream forward(whole.bytes.Data(), i32(fileBytes));
        TextDocument read;
        read.SetText(String("unchanged"));
        EXPECT_EQ(DocumentFormat::Read(forward, m_password, read, DocumentFormat::kMaxTextBytes, c.limit), c.fits);
        EXPECT_EQ(read.GetTextBytes(), c.fits ? i64(text.Length()) : 9);
    }
}

// A text over the cap is refused once counted, having kept none of it, read whole or into
// lines; a text within it costs its own size once read whole, and read into lines as one
// line at most twice (its chunks and its own block as it ends). Heap figures are the engine
// heap's; other allocators check the results only.
TEST_F(DocumentFormatTest, OpeningCostsTheTextsOwnSizeAndNothingPastTheCap) {
    const struct {
        i64 textBytes;
        i64 cap;
        bool reads;
    } cases[] = {
        {DocumentFormat::kMaxTextBytes + 1, DocumentFormat::kMaxTextBytes, false},
        {64 << 20, 64 << 20, true},
        {64 << 20, (64 << 20) - 1, false},
    };
    ProtectedString password;
    password.Store(String("long runs"));
    for (const auto& c : cases) {
        Document d = LongRunDocument(c.textBytes, "long runs");
        for (bool intoLines : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.textBytes << (intoLines ? " into lines" : " whole"));
            MemoryStream in(d.bytes.Data(), d.bytes.Count());
            String text("unchanged");
            TextDocument doc;
            doc.SetText(String("unchanged"));
            const HeapStats held = Heap::Global().GetStats(false);
            const u64 before = held.allocBlocks * 16 + held.allocSize;
            Heap::Global().ResetStats();
            const bool read = intoLines ? DocumentFormat::Read(in, password, doc, c.cap)
                                        : DocumentFormat::Read(in, password, text, c.cap);
            const u64 peak = Heap::Global().GetStats(false).peakAllocSize - before;
            ASSERT_EQ(read, c.reads);
            if (read) {
                if (intoLines) {
                    ASSERT_EQ(doc.GetLineCount(), 1);
                }
                const String& got = intoLines ? doc.GetLine(0) : text;
                ASSERT_EQ(got.Length(), c.textBytes);
                i64 others = 0;
                for (i32 i = 0; i < got.Length(); ++i)
                    others += got.ByteAt(i) != 'a' ? 1 : 0;
                EXPECT_EQ(others, 0);
            } else {
                EXPECT_STREQ(text.CStr(), "unchanged");
                EXPECT_EQ(doc.GetTextBytes(), 9);
            }
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
            // The body read from the file, the text when it is kept (twice at the end of a line
            // read into lines), and a little for the decoder.
            const u64 kept = read ? u64(c.textBytes) * (intoLines ? 2 : 1) : 0;
            const u64 allowed = u64(d.bytes.Count()) + kept + (2u << 20);
            EXPECT_LE(peak, allowed) << "heap peak " << peak;
#else
            (void)peak;
#endif
        }
    }
}

// A text of line ends alone, far within the byte cap, would cost sixteen times its size in
// line records. Read into lines, a text of more than TextDocument::kMaxLines lines (line
// ends of every kind, one line past the cap or a gigabyte of them) is refused once its
// lines are counted, before any record is allocated: the heap's peak stays near the file's
// body, and the document keeps its text.
TEST_F(DocumentFormatTest, ATextOfTooManyLinesIsRefusedBeforeItsLinesAreKept) {
    const i64 cap = TextDocument::kMaxLines;
    const struct {
        const char* what;
        i64 textBytes;
        const char* unit;
    } cases[] = {
        {"1 GiB of LF", 1ll << 30, "\n"},
        {"one LF past the cap", cap, "\n"},
        {"one CR past the cap", cap, "\r"},
        {"one CR LF past the cap", 2 * cap, "\r\n"},
    };
    ProtectedString password;
    password.Store(String("line ends"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document d = LongRunDocument(c.textBytes, "line ends", 0, c.unit);
        TextDocument doc;
        doc.SetText(String("unchanged"));
        MemoryStream in(d.bytes.Data(), d.bytes.Count());
        const HeapStats held = Heap::Global().GetStats(false);
        const u64 before = held.allocBlocks * 16 + held.allocSize;
        Heap::Global().ResetStats();
        EXPECT_FALSE(DocumentFormat::Read(in, password, doc));
        const u64 peak = Heap::Global().GetStats(false).peakAllocSize - before;
        EXPECT_EQ(doc.GetLineCount(), 1);
        EXPECT_EQ(doc.GetTextBytes(), 9);
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
        EXPECT_LE(peak, u64(d.bytes.Count()) + (2u << 20)) << "heap peak " << peak;
#else
        (void)peak;
#endif
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Exit statuses of the child below, none of which a fatal path uses (those exit with 1).
constexpr int kReadRefused = 20;
constexpr int kReadOpened = 21;
constexpr int kReadWrong = 22;
constexpr int kNoCap = 23;

// Reads a document into lines with the process's address space capped at 3 GiB and ends
// the process, saying what it saw: kReadRefused when it was refused with the document as
// it was, kReadOpened when it was read with the lines wanted, kReadWrong otherwise.
[[noreturn]] void ReadLinesUnderAddressSpaceCap(const Document& d, const char* password, i32 lines) {
    rlimit cap = {rlim_t(3) << 30, rlim_t(3) << 30};
    if (setrlimit(RLIMIT_AS, &cap) != 0)
        _exit(kNoCap);
    ProtectedString key;
    key.Store(String(password));
    TextDocument doc;
    doc.SetText(String("unchanged"));
    MemoryStream in(d.bytes.Data(), d.bytes.Count());
    const bool read = DocumentFormat::Read(in, key, doc);
    const bool kept = doc.GetLineCount() == 1 && doc.GetTextBytes() == 9;
    if (read ? doc.GetLineCount() != lines : !kept) {
        fprintf(stderr, "read into lines: wrong\n");
        _exit(kReadWrong);
    }
    fprintf(stderr, "read into lines: %s\n", read ? "opened" : "refused");
    _exit(read ? kReadOpened : kReadRefused);
}
#endif

// Opening never ends the process for want of memory: under an address-space cap of 3 GiB,
// 256 MiB of line ends are refused, the most lines a text may have open (their records
// alone take 1 GiB), and as many short lines, whose texts take twice that more, are
// either refused or opened.
TEST(DocumentFormatDeathTest, ReadingLinesUnderAnAddressSpaceCapIsNeverFatal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds reserve far more address space than a cap of 3 GiB allows";
#else
    const i64 cap = TextDocument::kMaxLines;
    const struct {
        const char* what;
        i64 textBytes;
        const char* unit;
        bool mayOpen;
        bool mayRefuse;
    } cases[] = {
        {"256 MiB of LF", 256ll << 20, "\n", false, true},
        {"the most lines, CR LF", 2 * (cap - 1), "\r\n", true, false},
        {"the most lines of one letter", 2 * (cap - 1), "a\n", true, true},
    };
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Document d = LongRunDocument(c.textBytes, "line ends", 0, c.unit);
        const auto exits = [&c](int status) {
            return WIFEXITED(status) && ((WEXITSTATUS(status) == kReadRefused && c.mayRefuse) ||
                                         (WEXITSTATUS(status) == kReadOpened && c.mayOpen));
        };
        const char* said = c.mayOpen && c.mayRefuse ? "read into lines: (opened|refused)"
                           : c.mayOpen              ? "read into lines: opened"
                                                    : "read into lines: refused";
        EXPECT_EXIT(ReadLinesUnderAddressSpaceCap(d, "line ends", i32(cap)), exits, said);
    }
#endif
}

// The count of an opened text's lines takes a CR LF cut between two pieces of the
// decoder's output as one line end, as the lines do. The text is "\na\r" over and over:
// after its first LF, lines of "a" ended by CR LF. Its stream is literals of one unit and
// matches of 258 bytes, a multiple of the unit, so every piece the decoder delivers ends
// between a CR and its LF. It opens into a document of exactly its lines' cap and is
// refused under a cap one lower, the document keeping its text.
TEST_F(DocumentFormatTest, ACrLfCutBetweenDecodedPiecesIsOneLineEnd) {
    ProtectedString password;
    password.Store(String("cut pairs"));
    const i64 units = 200000;  // 600 KB, delivered in several pieces
    const Document d = LongRunDocument(3 * units, "cut pairs", 0, "\na\r");
    // The first LF, units - 1 CR LF, a lone CR at the end.
    const i64 lines = units + 2;
    for (i64 cap : {lines, lines - 1}) {
        SCOPED_TRACE(testing::Message() << "a cap of " << cap << " lines");
        TextDocument doc;
        doc.SetText(String("unchanged"));
        doc.SetMaxLines(cap);
        MemoryStream in(d.bytes.Data(), d.bytes.Count());
        const bool fits = cap == lines;
        ASSERT_EQ(DocumentFormat::Read(in, password, doc), fits);
        if (!fits) {
            EXPECT_EQ(doc.GetTextBytes(), 9);
            continue;
        }
        ASSERT_EQ(doc.GetLineCount(), lines);
        EXPECT_EQ(doc.GetLineEndMode(), TextDocument::kLineEndCrLf);
        i64 others = 0;
        for (i32 i = 1; i + 1 < doc.GetLineCount(); ++i)
            others += doc.GetLine(i) == String("a") ? 0 : 1;
        EXPECT_EQ(others, 0);
    }
}

// Saving refuses what opening refuses, lines too: under a document's cap of a few lines, a
// text of exactly the cap's lines (of each kind of line end) saves by every form of Write
// and opens again into a document of that cap; a line more is refused by every form, the
// stream given nothing and the buffer left empty, and the same text saved without the cap
// is refused by opening under it, the document keeping its text.
TEST_F(DocumentFormatTest, SavingAndOpeningRefuseTheSameLines) {
    constexpr i64 kCap = 5;
    const struct {
        const char* what;
        const char* text;  // kCap lines
    } cases[] = {
        {"LF", "one\ntwo\n\nfour\nfive"},
        {"CR LF, ending in one", "a\r\nb\r\nc\r\nd\r\n"},
        {"CR and CR LF", "\r\r\n\rx\ry"},
    };
    for (const auto& c : cases) {
        for (const char* more : {"", "x\n"}) {
            const bool fits = !*more;
            SCOPED_TRACE(testing::Message() << c.what << (fits ? "" : ", one line more"));
            const String text = MakeText((std::string(c.text) + more).c_str());
            TextDocument doc;
            doc.SetText(text);
            doc.SetMaxLines(kCap);
            ASSERT_EQ(doc.GetLineCount(), fits ? kCap : kCap + 1);
            AppendingStream sink;
            EXPECT_EQ(DocumentFormat::Write(sink, doc, m_password), fits);
            EXPECT_EQ(sink.bytes.Count() > 0, fits);
            MemoryStream out;
            EXPECT_EQ(DocumentFormat::Write(out, doc, m_password), fits);
            EXPECT_EQ(out.Size() > 0, fits);
            EXPECT_EQ(DocumentFormat::Write(out, text, m_password, DocumentFormat::kMaxFileBytes, kCap), fits);
            EXPECT_EQ(out.Size() > 0, fits);

            const Document d = WriteDocument(text, m_password);
            TextDocument read;
            read.SetText(String("unchanged"));
            read.SetMaxLines(kCap);
            MemoryStream in(d.bytes.Data(), d.bytes.Count());
            EXPECT_EQ(DocumentFormat::Read(in, m_password, read), fits);
            EXPECT_TRUE(read.GetText() == (fits ? doc.GetText() : String("unchanged")));
        }
    }
}

// Opening into lines holds the text to the byte cap as it will be saved, every line end the
// majority's: a text of exactly the cap whose lone LF become CR LF is refused before any of
// it is kept, the document keeping its text, and opens once the cap takes its saved form; a
// text that shrinks when joined opens at its raw size, though a raw size past the cap never
// does. The reason comes out for the caps alone: not for a spoiled checksum on a text of
// exactly the cap. The whole-text form keeps the bytes as read, so only their count is held
// to the cap there. Caps are lowered to keep the texts small, but for one real gigabyte.
TEST_F(DocumentFormatTest, OpeningHoldsTheTextToTheCapAsItWillBeSaved) {
    using Refusal = TextDocument::Refusal;
    const char* const kPassword = "correct horse \xc3\xa4";
    const char* const kCrLfMostly = "a\r\nb\r\nc\nd";  // 9 bytes, 10 as saved
    const char* const kLfMostly = "a\nb\nc\r\nd";      // 8 bytes, 7 as saved
    // Ten lone LF, then lines of 254 letters ended by CR LF, to 1 GiB: 1 GiB and 10 as saved.
    const std::string crlfLine = std::string(254, 'q') + "\r\n";
    std::string tenLf;
    for (i32 i = 0; i < 10; ++i)
        tenLf += "x\n";
    const i64 kGiB = DocumentFormat::kMaxTextBytes;
    constexpr i64 kAnyLines = TextDocument::kMaxLines;
    constexpr i32 kNotRead = -1;
    const struct {
        const char* what;
        Document d;
        i64 cap;
        i64 maxLines;
        i64 opensAs;  // the opened text's bytes; -1: refused
        Refusal why;
        i32 wholeReads;  // the whole-text form: 1 reads, 0 refuses, kNotRead
    } cases[] = {
        {"CR LF mostly, raw at the cap", WriteDocument(MakeText(kCrLfMostly), m_password), 9, kAnyLines, -1,
         Refusal::kBytes, 1},
        {"CR LF mostly, saved form at the cap", WriteDocument(MakeText(kCrLfMostly), m_password), 10, kAnyLines,
         10, Refusal::kNone, 1},
        {"LF mostly, raw at the cap", WriteDocument(MakeText(kLfMostly), m_password), 8, kAnyLines, 7,
         Refusal::kNone, 1},
        {"LF mostly, saved form at the cap, raw past it", WriteDocument(MakeText(kLfMostly), m_password), 7,
         kAnyLines, -1, Refusal::kBytes, 0},
        {"a line past the line cap", WriteDocument(MakeText("a\nb\nc"), m_password), 100, 2, -1, Refusal::kLines,
         1},
        {"a spoiled checksum, raw at the cap", LongRunDocument(4096, kPassword, 1), 4096, kAnyLines, -1,
         Refusal::kNone, 0},
        {"1 GiB, CR LF mostly, raw at the cap",
         LongRunDocument(kGiB, kPassword, 0, crlfLine.c_str(), tenLf.c_str()), kGiB, kAnyLines, -1,
         Refusal::kBytes, kNotRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextDocument doc;
        doc.SetText(String("unchanged"));
        doc.SetMaxLines(c.maxLines);
        Refusal why = Refusal::kNone;
        MemoryStream in(c.d.bytes.Data(), c.d.bytes.Count());
        EXPECT_EQ(DocumentFormat::Read(in, m_password, doc, c.cap, DocumentFormat::kMaxFileBytes, &why),
                  c.opensAs >= 0);
        EXPECT_EQ(why, c.why);
        if (c.opensAs >= 0) {
            EXPECT_EQ(doc.GetTextBytes(), c.opensAs);
            EXPECT_EQ(doc.GetText().Length(), c.opensAs);
        } else {
            EXPECT_EQ(doc.GetLineCount(), 1);
            EXPECT_STREQ(doc.GetLine(0).CStr(), "unchanged");
        }
        if (c.wholeReads != kNotRead) {
            String text("unchanged");
            EXPECT_EQ(ReadBytes(c.d.bytes.Data(), c.d.bytes.Count(), m_password, text, c.cap), c.wholeReads == 1);
            if (c.wholeReads == 0) {
                EXPECT_STREQ(text.CStr(), "unchanged");
            }
        }
    }
}

// Letters in words and lines of every line-end kind, from a fixed seed: text that hardly
// compresses, so that its stream is long enough to be foretold from its start.
std::string ScatteredLetters(i64 n) {
    std::string text;
    text.reserve(size_t(n));
    u32 state = 2463534242u;
    const char* const ends[] = {"\n", "\r\n", "\r"};
    while (i64(text.size()) < n) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const u32 pick = state % 64;
        if (pick < 52)
            text += char(pick < 26 ? 'a' + pick : 'A' + pick - 26);
        else if (pick < 61)
            text += ' ';
        else
            text += ends[pick - 61];
    }
    text.resize(size_t(n));
    return text;
}

// A stream whose start foretells a text well within the caps is decoded once, straight
// into the lines, and what its start did not foretell is still refused there: a long run
// past the byte cap or the line cap after hard-to-compress letters, lines that pass the cap
// only as they will be saved, and a spoiled checksum found at the end. The document keeps
// its text and the reason is given; a text that fits opens as the whole-text form reads it.
TEST_F(DocumentFormatTest, ATextForetoldWithinTheCapsIsStillHeldToThem) {
    using Refusal = TextDocument::Refusal;
    const char* const kPassword = "correct horse \xc3\xa4";
    const std::string letters = ScatteredLetters(1 << 20);
    std::string crlfLetters = letters;  // CR LF ends only, and ten lone LF at its start
    for (char& c : crlfLetters)
        c = c == '\r' || c == '\n' ? ' ' : c;
    for (size_t at = 100; at < crlfLetters.size(); at += 100)
        crlfLetters[at] = '\n', crlfLetters[at - 1] = at < 1100 ? 'x' : '\r';
    const i64 kMiB = 1 << 20;
    constexpr i64 kAnyLines = TextDocument::kMaxLines;
    const struct {
        const char* what;
        Document d;
        i64 textBytes;
        i64 cap;
        i64 maxLines;
        bool opens;
        Refusal why;
    } cases[] = {
        {"letters and a run, within the caps", LongRunDocument(3 * kMiB, kPassword, 0, "a", letters.c_str()),
         3 * kMiB, 4 * kMiB, kAnyLines, true, Refusal::kNone},
        {"letters and a run past the byte cap", LongRunDocument(4 * kMiB, kPassword, 0, "a", letters.c_str()),
         4 * kMiB, 3 * kMiB, kAnyLines, false, Refusal::kBytes},
        {"letters and a run of line ends past the line cap",
         LongRunDocument(2 * kMiB, kPassword, 0, "\n", letters.c_str()), 2 * kMiB, 3 * kMiB, 500000, false,
         Refusal::kLines},
        {"CR LF lines at the cap raw, past it as saved",
         LongRunDocument(3 * kMiB, kPassword, 0, "q\r\n", crlfLetters.c_str()), 3 * kMiB, 3 * kMiB, kAnyLines,
         false, Refusal::kBytes},
        {"letters and a run, the checksum spoiled", LongRunDocument(3 * kMiB, kPassword, 1, "a", letters.c_str()),
         3 * kMiB, 3 * kMiB, kAnyLines, false, Refusal::kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Long enough to be foretold from its start.
        ASSERT_GT(c.d.bytes.Count(), 512 << 10);
        TextDocument doc;
        doc.SetText(String("unchanged"));
        doc.SetMaxLines(c.maxLines);
        Refusal why = Refusal::kNone;
        MemoryStream in(c.d.bytes.Data(), c.d.bytes.Count());
        ASSERT_EQ(DocumentFormat::Read(in, m_password, doc, c.cap, DocumentFormat::kMaxFileBytes, &why), c.opens);
        EXPECT_EQ(why, c.why);
        if (!c.opens) {
            EXPECT_EQ(doc.GetLineCount(), 1);
            EXPECT_STREQ(doc.GetLine(0).CStr(), "unchanged");
            continue;
        }
        String whole;
        ASSERT_TRUE(ReadBytes(c.d.bytes.Data(), c.d.bytes.Count(), m_password, whole, c.cap));
        ASSERT_EQ(whole.Length(), c.textBytes);
        TextDocument set;
        set.SetText(whole);
        ASSERT_EQ(doc.GetLineCount(), set.GetLineCount());
        for (i32 i = 0; i < doc.GetLineCount(); ++i)
            ASSERT_EQ(doc.GetLine(i), set.GetLine(i)) << "line " << i;
        EXPECT_EQ(doc.GetTextBytes(), set.GetTextBytes());
    }
}

// Reading into a document's lines gives the lines and line-end mode that the text read
// whole and then set gives, in every line-end mode, with the history forgotten and the
// document unmodified. The peak holds the file's body and the lines, never the joined text
// beside them (engine heap only).
TEST_F(DocumentFormatTest, ReadingIntoLinesNeverHoldsTheJoinedText) {
    auto withEnds = [](const String& text, const char* eol) {
        String out;
        for (i32 i = 0; i < text.Length(); ++i) {
            if (text.ByteAt(i) == '\n')
                out.AppendCString(eol);
            else
                out.AppendRange(text.CStr() + i, text.CStr() + i + 1);
        }
        return out;
    };
    const struct {
        const char* what;
        String text;
    } cases[] = {
        {"empty", String()},
        {"one line", MakeText("no line end \xc3\xa4")},
        {"LF", withEnds(MakeLongText(300000, 51, true), "\n")},
        {"CR LF", withEnds(MakeLongText(300000, 52, true), "\r\n")},
        {"CR", withEnds(MakeLongText(300000, 53, true), "\r")},
        {"ends with CR", MakeText("a\rb\r")},
        // Large enough for the lines to be built on a thread of their own.
        {"CR LF, 17 MiB", withEnds(MakeLongText(17 << 20, 54, true), "\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document d = WriteDocument(c.text, m_password);
        TextDocument expected;
        expected.SetText(c.text);
        TextDocument doc;
        doc.SetText(String("old"));
        ASSERT_TRUE(doc.Insert(TextPos(), String("edited ")));
        MemoryStream in(d.bytes.Data(), d.bytes.Count());
        ASSERT_TRUE(DocumentFormat::Read(in, m_password, doc));
        ASSERT_EQ(doc.GetLineCount(), expected.GetLineCount());
        for (i32 i = 0; i < doc.GetLineCount(); ++i)
            ASSERT_TRUE(doc.GetLine(i) == expected.GetLine(i)) << i;
        EXPECT_EQ(doc.GetLineEndMode(), expected.GetLineEndMode());
        EXPECT_FALSE(doc.IsModified());
        EXPECT_FALSE(doc.Undo());
    }
#if !defined(TESSARO_SYSTEM_ALLOCATOR)
    // 16 MB in lines of about 100 bytes.
    String text;
    static const char* const kWords[] = {"lorem ", "ipsum ", "\xce\xb4\xce\xad\xce\xbb\xcf\x84\xce\xb1 ", "dolor ", "sit "};
    for (u32 s = 1; text.Length() < (16 << 20);) {
        for (i32 length = 0; length < 100;) {
            s = s * 1664525u + 1013904223u;
            const char* word = kWords[(s >> 16) % 5];
            text.AppendCString(word);
            length += i32(strlen(word));
        }
        text.AppendCString("\n");
    }
    Document d = WriteDocument(text, m_password);
    const i64 textBytes = text.Length();
    text.Clear();
    TextDocument doc;
    const HeapStats held = Heap::Global().GetStats(false);
    const u64 before = held.allocBlocks * 16 + held.allocSize;
    Heap::Global().ResetStats();
    MemoryStream in(d.bytes.Data(), d.bytes.Count());
    ASSERT_TRUE(DocumentFormat::Read(in, m_password, doc));
    const HeapStats after = Heap::Global().GetStats(false);
    ASSERT_EQ(doc.GetTextBytes(), textBytes);
    const u64 lines = after.allocBlocks * 16 + after.allocSize - before;
    const u64 peak = after.peakAllocSize - before;
    // The body, the lines, the line records' growth and a little for the decoder.
    const u64 allowed = u64(d.bytes.Count()) + lines + u64(doc.GetLineCount()) * 24 + (2u << 20);
    EXPECT_LE(peak, allowed) << "heap peak " << peak << ", lines " << lines;
    EXPECT_LT(allowed, lines + u64(textBytes));
    // The records are sized by the lines the text has, not grown by half past them.
    EXPECT_LE(doc.GetLines().Capacity(), doc.GetLineCount() + doc.GetLineCount() / 8);
#endif
}

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
u64 StatusBytes(const char* field) {
    u64 kib = 0;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = strlen(field);
        while (fgets(line, sizeof(line), f))
            if (strncmp(line, field, n) == 0 && line[n] == ':')
                kib = strtoull(line + n + 1, nullptr, 10);
        fclose(f);
    }
    return kib << 10;
}

// Opening a document of some 40 MB into lines: the body's front goes back to the heap as
// the lines come, and the lines take it, so the process's peak resident memory (its own,
// in a child) passes what the lines hold by a fraction of the body, not by all of it.
TEST_F(DocumentFormatTest, OpeningGivesTheBodysPagesBackAsTheLinesCome) {
#if defined(TESSARO_SYSTEM_ALLOCATOR)
    GTEST_SKIP() << "the body's front goes back to the engine's heap; this build uses the C library's";
#endif
    // Lines of about 1000 bytes that hardly compress.
    String text;
    {
        Array<char> bytes;
        bytes.Resize(48 << 20);
        u32 s = 7;
        for (i32 i = 0; i < bytes.Count(); ++i) {
            s = s * 1664525u + 1013904223u;
            bytes[i] = i % 1000 == 999 ? '\n' : char(0x21 + (s >> 24) % 94);
        }
        text.AssignRange(bytes.Data(), bytes.Data() + bytes.Count());
    }
    const Document d = WriteDocument(text, m_password);
    text.Clear();
    ASSERT_GT(d.bytes.Count(), 32 << 20);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The free memory the heap keeps (the text's) goes back first, so that the lines
        // take fresh pages as the body's leave. The peak starts anew at the fork; writing 5
        // to clear_refs starts it anew here.
        Heap::Global().SetKeptFreeBytes(0);
        Heap::Global().SetKeptFreeBytes(Heap::kDefaultKeptFreeBytes);
        if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
            fputs("5", f);
            fclose(f);
        }
        const u64 before = StatusBytes("VmRSS");
        TextDocument doc;
        MemoryStream in(d.bytes.Data(), d.bytes.Count());
        const bool read = DocumentFormat::Read(in, m_password, doc);
        doc.FinishRelease();
        // What the lines hold, without the free memory the heap keeps (the body's, given
        // back to it as the lines came).
        Heap::Global().SetKeptFreeBytes(0);
        const u64 lines = StatusBytes("VmRSS") - before;
        const u64 peak = StatusBytes("VmHWM") - before;
        const u64 allowed = lines + u64(d.bytes.Count()) / 4 + (8u << 20);
        if (before == 0 || !read || doc.GetTextBytes() != (48 << 20))
            _exit(2);
        if (peak > allowed) {
            fprintf(stderr, "peak %llu over the lines' %llu, body %d\n", (unsigned long long)peak,
                    (unsigned long long)lines, d.bytes.Count());
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the peak held the body beside the lines; 2: not read";
}

// A file that says it is shorter than it is, as one still growing as it is read would.
class UnderstatedStream : public MemoryStream {
public:
    UnderstatedStream(const u8* data, i32 n, i64 told) : MemoryStream(data, n), m_told(told) {}
    i64 GetSize() override { return m_told; }

private:
    i64 m_told;
};

// Sets the body's piece size for a scope, and the default again at its end.
struct BodyPieceScope {
    explicit BodyPieceScope(i64 bytes) { DocumentFormat::SetBodyPieceBytes(bytes); }
    ~BodyPieceScope() { DocumentFormat::SetBodyPieceBytes(0); }
};

// The first key is derived beside the read of a body of a MiB or more, or after it on the one
// processor this thread may use: either way a document reads into lines as written, and a
// body cut into a partial block or cut short is refused with the lines kept.
TEST_F(DocumentFormatTest, ReadsTheSameWithTheKeyDerivedBesideTheReadOrAfterIt) {
    const String text = MakeNoisyText(1600000, 4);
    const Document d = WriteDocument(text, m_password);
    ASSERT_GT(d.bytes.Count(), (1 << 20) + DocumentFormat::kHeaderBytes);
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    const cpu_set_t one = FirstProcessors(saved, 1);
    const struct {
        const char* what;
        i32 length;
        bool read;
    } cases[] = {
        {"whole", d.bytes.Count(), true},
        {"a trailing partial block", d.bytes.Count() - 1, false},
        {"half the body", DocumentFormat::kHeaderBytes + ((d.bytes.Count() - DocumentFormat::kHeaderBytes) / 32) * 16,
         false},
    };
    const cpu_set_t* const processorSets[] = {&saved, &one};
    for (const cpu_set_t* processors : processorSets) {
        ASSERT_EQ(sched_setaffinity(0, sizeof(cpu_set_t), processors), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (processors == &one ? ", one processor" : ", every processor"));
            TextDocument doc;
            doc.SetText(String("kept"));
            MemoryStream in(d.bytes.Data(), c.length);
            EXPECT_EQ(DocumentFormat::Read(in, m_password, doc), c.read);
            EXPECT_TRUE(doc.GetText() == (c.read ? text : String("kept")));
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
}

// A stream that counts, at each read, this process's threads that may run on all the
// reader's processors but one (a helper kept off the reader's), and keeps the most seen.
class ThreadCountingStream : public MemoryStream {
public:
    ThreadCountingStream(const u8* data, i32 n) : MemoryStream(data, n) {}
    bool Read(void* buffer, u32 count, u32* done) override {
        const int n = CountKeptOff();
        m_keptOff = n > m_keptOff ? n : m_keptOff;
        return MemoryStream::Read(buffer, count, done);
    }
    int KeptOff() const { return m_keptOff; }

private:
    static int CountKeptOff() {
        cpu_set_t reader;
        CPU_ZERO(&reader);
        if (sched_getaffinity(0, sizeof(reader), &reader) != 0)
            return -2;
        int n = 0;
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks)
            return -2;
        while (const dirent* e = readdir(tasks)) {
            cpu_set_t set, outside;
            CPU_ZERO(&set);
            if (e->d_name[0] == '.' || sched_getaffinity(pid_t(atoi(e->d_name)), sizeof(set), &set) != 0)
                continue;
            CPU_XOR(&outside, &set, &reader);
            CPU_AND(&outside, &outside, &set);
            if (CPU_COUNT(&outside) == 0 && CPU_COUNT(&set) == CPU_COUNT(&reader) - 1)
                ++n;
        }
        closedir(tasks);
        return n;
    }

    int m_keptOff = -1;
};

// The first key, derived beside the read of a large body, runs off the reader's processor
// while the reader has another: left to the system it may wait for the reader's. A small
// body's key, and any key on one processor, is derived on the reader's thread.
TEST_F(DocumentFormatTest, TheKeyDerivedBesideTheReadRunsOffTheReadersProcessor) {
    const Document large = WriteDocument(MakeNoisyText(1600000, 5), m_password);
    const Document small = WriteDocument(MakeLongText(3000, 5, true), m_password);
    ASSERT_GT(large.bytes.Count(), (1 << 20) + DocumentFormat::kHeaderBytes);
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    const struct {
        const char* what;
        const Document& d;
        int cpus;
        int keptOff;
    } cases[] = {
        {"a large body on two processors", large, 2, 1},
        {"a large body on three processors", large, 3, 1},
        {"a small body on two processors", small, 2, 0},
        {"a large body on one processor", large, 1, 0},
    };
    for (const auto& c : cases) {
        if (c.cpus > CPU_COUNT(&saved))
            continue;
        SCOPED_TRACE(c.what);
        const cpu_set_t some = FirstProcessors(saved, c.cpus);
        ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
        TextDocument doc;
        ThreadCountingStream in(c.d.bytes.Data(), c.d.bytes.Count());
        EXPECT_TRUE(DocumentFormat::Read(in, m_password, doc));
        EXPECT_EQ(in.KeptOff(), c.keptOff);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
}

// A body read into lines is held in pieces: both layers carry across a piece's end wherever
// it falls (inside R, salt2 or IV2, at the inner layer's start or a block past it, in the
// middle of the stream), for a body of exactly one piece, a block more and a block less, and
// for a stream long enough to be foretold from its start, whether the file's size is known,
// understated or unknown (read forward in short reads); the whole-text form reads the same
// text from each, whatever the piece size. Cut short, by a block or into a partial block, or
// given a byte too many, the body is refused and the document keeps its text.
TEST_F(DocumentFormatTest, ReadsABodyCutIntoPiecesAnywhere) {
    const String shortText = MakeLongText(3000, 61, true);
    const String longText = MakeNoisyText(400000, 62);
    const Document shortDoc = WriteDocument(shortText, m_password);
    const Document longDoc = WriteDocument(longText, m_password);
    const i64 shortBody = shortDoc.bytes.Count() - DocumentFormat::kHeaderBytes;
    ASSERT_GT(longDoc.bytes.Count() - DocumentFormat::kHeaderBytes, 256 << 10);  // foretold
    const struct {
        const char* what;
        const Document& d;
        const String& text;
        i64 pieceBytes;
    } cases[] = {
        {"a piece a block", shortDoc, shortText, 16},
        {"ends in salt2", shortDoc, shortText, 32},
        {"ends in salt2, farther", shortDoc, shortText, 64},
        {"ends between salt2 and IV2", shortDoc, shortText, 80},
        {"ends where the inner layer starts", shortDoc, shortText, 96},
        {"ends a block into the inner layer", shortDoc, shortText, 112},
        {"one piece", shortDoc, shortText, shortBody},
        {"one piece and a block", shortDoc, shortText, shortBody - 16},
        {"one piece a block too large", shortDoc, shortText, shortBody + 16},
        {"foretold, a piece a block", longDoc, longText, 16},
        {"foretold, ends in salt2", longDoc, longText, 48},
        {"foretold, pieces of 4 KiB and a block (and 5 bytes, rounded up)", longDoc, longText, 4117},
        // The decoder reads 8 KiB at a time: its first read ends a block before the piece.
        {"foretold, a read ends a block before the piece", longDoc, longText, 8192 + 96 + 16},
        {"foretold, the default pieces", longDoc, longText, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BodyPieceScope pieces(c.pieceBytes);
        const i32 n = c.d.bytes.Count();
        enum { kKnown, kUnderstated, kForward };
        for (i32 size : {kKnown, kUnderstated, kForward}) {
            for (bool lines : {true, false}) {
                SCOPED_TRACE(testing::Message() << (lines ? "into lines, " : "whole, ")
                                                << (size == kKnown         ? "size known"
                                                    : size == kUnderstated ? "size understated"
                                                                           : "read forward"));
                MemoryStream known(c.d.bytes.Data(), n);
                UnderstatedStream understated(c.d.bytes.Data(), n, n - 40);
                ForwardStream ahead(c.d.bytes.Data(), n);
                Stream* streams[] = {&known, &understated, &ahead};
                TextDocument doc;
                String whole;
                ASSERT_TRUE(lines ? DocumentFormat::Read(*streams[size], m_password, doc)
                                  : DocumentFormat::Read(*streams[size], m_password, whole));
                EXPECT_TRUE((lines ? doc.GetText() : whole) == c.text);
            }
        }
        Array<u8> longer;
        longer.Resize(n + 1);
        memcpy(longer.Data(), c.d.bytes.Data(), u64(n));
        longer[n] = 0x5a;
        for (i32 length : {n - 16, n - 1, n + 1}) {
            TextDocument doc;
            doc.SetText(String("kept"));
            MemoryStream in(longer.Data(), length);
            EXPECT_FALSE(DocumentFormat::Read(in, m_password, doc)) << length - n;
            EXPECT_TRUE(doc.GetText() == "kept") << length - n;
        }
    }
}

// Read into lines, no heap block holds the body: the largest the read asks the heap for is
// a piece, so that the body fits the free room the heap keeps (engine heap only).
TEST_F(DocumentFormatTest, ABodyReadIntoLinesTakesNoBlockLargerThanAPiece) {
#if defined(TESSARO_SYSTEM_ALLOCATOR)
    GTEST_SKIP() << "the heap's figures are the engine heap's; this build uses the C library's";
#endif
    // Lines of 1000 bytes that hardly compress: their records and blocks stay small.
    String text;
    char* bytes = text.AssignForWriting(6 << 20);
    u32 s = 9;
    for (i32 i = 0; i < text.Length(); ++i) {
        s = s * 1664525u + 1013904223u;
        bytes[i] = i % 1000 == 999 ? '\n' : char(0x21 + (s >> 24) % 94);
    }
    const Document d = WriteDocument(text, m_password);
    constexpr i64 kPiece = 512 << 10;
    ASSERT_GT(d.bytes.Count(), 8 * kPiece);
    // The heap's peak over a read into doc, and the largest block the read asked for.
    auto readInto = [&](i64 pieceBytes, TextDocument& doc, u64* largest) {
        BodyPieceScope pieces(pieceBytes);
        const HeapStats held = Heap::Global().GetStats(false);
        Heap::Global().ResetStats();
        MemoryStream in(d.bytes.Data(), d.bytes.Count());
        EXPECT_TRUE(DocumentFormat::Read(in, m_password, doc));
        const HeapStats after = Heap::Global().GetStats(false);
        *largest = after.peakBlockSize;
        return after.peakAllocSize - (held.allocBlocks * 16 + held.allocSize);
    };
    TextDocument inPieces, onePiece, oneRoomy;
    u64 largest = 0, ignored = 0;
    readInto(kPiece, inPieces, &largest);
    EXPECT_LE(largest, u64(kPiece));
    EXPECT_TRUE(inPieces.GetText() == text);
    // A body of exactly one piece costs what a piece a block larger costs: its end is found
    // without a piece more of its size.
    const i64 body = d.bytes.Count() - DocumentFormat::kHeaderBytes;
    const u64 exact = readInto(body, onePiece, &ignored);
    EXPECT_LE(exact, readInto(body + 16, oneRoomy, &ignored) + (4 << 10));
}

TEST_F(DocumentFormatTest, WriteRefusesWithoutPassword) {
    ProtectedString none;
    MemoryStream out;
    u32 done = 0;
    EXPECT_TRUE(out.Write("old", 3, &done));
    EXPECT_FALSE(DocumentFormat::Write(out, MakeText("text"), none));
    EXPECT_EQ(out.Size(), 0);
}

// The text and the password reach neither freed heap memory (the tests run with the wipe
// switch on, as the editor does) nor the stack below the caller, whether the text is
// written joined or from a document's lines. The text spans several compressed pieces, the
// marker in a later one.
TEST_F(DocumentFormatTest, LeavesNoPlaintextBehind) {
    static const char kMarker[] = "plaintext-marker-51c0de";
    static const char kSecret[] = "pw-marker-90ab17";
    enum { kJoined, kFromLines, kToAStream };
    for (i32 form : {kJoined, kFromLines, kToAStream}) {
        SCOPED_TRACE(form == kJoined ? "joined" : form == kFromLines ? "from the lines" : "to a stream");
        auto roundTrip = [form] {
            ProtectedString password;
            password.Store(String(kSecret));
            String text = MakeLongText(200000, 5, true);
            text.AppendCString(kMarker);
            text.Append(MakeLongText(200000 - i32(sizeof(kMarker) - 1), 6, true));
            MemoryStream out;
            if (form == kToAStream) {
                TextDocument doc;
                doc.SetText(text);
                text.Clear();
                AppendingStream sink;
                ASSERT_TRUE(DocumentFormat::Write(sink, doc, password));
                u32 done = 0;
                ASSERT_TRUE(out.Write(sink.bytes.Data(), u32(sink.bytes.Count()), &done));
            } else if (form == kFromLines) {
                TextDocument doc;
                doc.SetText(text);
                text.Clear();
                ASSERT_TRUE(DocumentFormat::Write(out, doc, password));
            } else {
                ASSERT_TRUE(DocumentFormat::Write(out, text, password));
                text.Clear();
            }
            String back;
            MemoryStream in(out.GetData(), out.Size());
            ASSERT_TRUE(DocumentFormat::Read(in, password, back));
            ASSERT_EQ(back.Length(), 400000);
            back.Clear();
        };
        if (MemoryScan::kStackScanApplies) {
            EXPECT_FALSE(MemoryScan::LeavesOnStack(roundTrip, kMarker, 12));
            EXPECT_FALSE(MemoryScan::LeavesOnStack(roundTrip, kSecret, 10));
        }
#if defined(TESSARO_SYSTEM_ALLOCATOR)
        GTEST_SKIP() << "the heap scan needs the engine's heap; this build uses the C library's";
#else
        roundTrip();
        EXPECT_FALSE(HeapScan::Holds(kMarker, 12));
        EXPECT_FALSE(HeapScan::Holds(kSecret, 10));
#endif
    }
}

}  // namespace
