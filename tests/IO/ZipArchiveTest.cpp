/*
 * Tests ZipArchive in both directions: archives made by zip and Python are read back, and archives
 * it writes are checked by unzip and Python. Other tests build archives in memory as a
 * BuiltArchive, change single fields, and expect the fault to surface at a given stage: a broken
 * directory fails Open, a broken entry fails OpenEntry or its read. ReadEntries turns an archive
 * into a map from name to bytes, so whole archives compare with their source files in one step.
 * The rest cover encryption, stream lifetime, the directory hash and 64-bit lengths.
 */
#include "IO/ZipArchive.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "IO/File.h"
#include "IO/InflateStream.h"
#include "IO/MemoryStream.h"
#include "tests/IO/ZipTestTools.h"

using namespace ZipTest;
using CodecTest::Binary;
using CodecTest::Random;
using CodecTest::Text;

namespace {

using Files = std::map<std::string, Bytes>;

// Source files of the archives: text, structured binary, an empty file and one in a folder.
Files SourceFiles() {
    return {{"text.txt", Text(50000, 1)},
            {"bin.dat", Binary(200000, 2)},
            {"empty.txt", {}},
            {"sub/rand.bin", Random(70000, 3)}};
}

void WriteFiles(const TempDir& dir, const Files& files) {
    // The folder comes first because sub/rand.bin is written into it.
    Shell("mkdir -p " + dir / "sub");
    for (const auto& [name, bytes] : files)
        WriteFileBytes(dir / name, bytes);
}

RefPtr<Stream> OpenFile(const std::string& path, i64 at = 0) {
    File* file = new File();
    // The reference is taken before Open and Seek can fail, so the early return releases the file
    // too. On success the stream is left standing at the given offset, which the concatenated case
    // uses to begin behind its leading bytes.
    RefPtr<Stream> ref(file);
    if (!file->Open(String(path.c_str()), File::kModeRead, File::kDefaultShare) || !file->Seek(at, Stream::kSeekSet))
        return RefPtr<Stream>();
    return ref;
}

ZipKeys KeysFor(const char* password) {
    ZipKeys keys;
    keys.AddPassword(password, i32(strlen(password)));
    return keys;
}

// Every entry's bytes, read in pieces; a failed open or read leaves a marker.
Files ReadEntries(ZipArchive& archive, const ZipKeys* keys) {
    Files out;
    for (i32 i = 0; i < archive.GetEntryCount(); ++i) {
        const ZipEntry* e = archive.GetEntry(i);
        // A name ending in a slash stands for a folder and has no contents to compare, so it stays
        // out of the map.
        if (e->nameKey.EndsWithChar('/'))
            continue;
        RefPtr<Stream> s(archive.OpenEntry(e->nameKey, keys));
        std::string name = e->nameKey.CStr();
        if (!s) {
            // The marker keeps the name in the map, so a failed open shows up as wrong bytes under
            // that name and not as an entry the archive lacks.
            out[name] = {'?', 'o', 'p', 'e', 'n'};
            continue;
        }
        bool ok;
        Bytes bytes = ReadToEnd(*s, 4096, &ok);
        out[name] = ok ? bytes : Bytes{'?', 'r', 'e', 'a', 'd'};
    }
    return out;
}

// An archive over its own copy of the bytes.
struct Opened {
    // The archive reads through a pointer into this object's own bytes; a copy would share the
    // archive while holding a different buffer. OpenBytes can still return an Opened by value
    // because the object is constructed directly in the caller's variable.
    Opened(const Opened&) = delete;
    explicit Opened(const Bytes& b) : bytes(b) {
        ok = archive->Open(RefPtr<Stream>(new MemoryStream(bytes.data(), i32(bytes.size()))), 0);
    }
    // Declared ahead of archive so that it is destroyed after it: members go in reverse order, and
    // the archive's source points into this buffer.
    Bytes bytes;
    RefPtr<ZipArchive> archive = new ZipArchive();
    bool ok = false;
};

Opened OpenBytes(const Bytes& bytes) { return Opened(bytes); }

}  // namespace

// Archives made by the field's tools, read from a file and from memory: every entry's bytes
// equal its source file's.
TEST(ZipArchiveTest, ReadsArchivesOfTheFieldsTools) {
    TempDir dir;
    Files files = SourceFiles();
    WriteFiles(dir, files);
    const std::string all = "text.txt bin.dat empty.txt sub/rand.bin";
    // The script takes its mode as an argument. In zip64 mode force_zip64 asks for the 64-bit form
    // although the files are small; in stub mode 800 bytes of shell text (20 bytes, 40 times) go
    // first and the archive is appended to them.
    const std::string pythonWrite =
        "import zipfile,sys\n"
        "names=['text.txt','bin.dat','empty.txt','sub/rand.bin']\n"
        "mode=sys.argv[1]\n"
        "f=open('out.zip','wb')\n"
        "if mode=='stub': f.write(b'#!/bin/sh\\necho stub\\n'*40)\n"
        "with zipfile.ZipFile(f,'a' if mode=='stub' else 'w',zipfile.ZIP_DEFLATED) as z:\n"
        "  for n in names:\n"
        "    with z.open(n,'w',force_zip64=(mode=='zip64')) as w: w.write(open(n,'rb').read())\n";
    WriteFileBytes(dir / "write.py", Bytes(pythonWrite.begin(), pythonWrite.end()));
    // Entry name -> source file; "-" is the entry zip makes of its standard input.
    using Names = std::map<std::string, std::string>;
    const Names allNames = {
        {"text.txt", "text.txt"}, {"bin.dat", "bin.dat"}, {"empty.txt", "empty.txt"}, {"sub/rand.bin", "sub/rand.bin"}};
    struct Case {
        const char* what;
        std::string command;
        const char* password;
        // Bytes in front of the archive proper, whose offsets count from its own start.
        i64 start;
        Names entries;
    };
    // In the concatenated case printf pads a zero to 1,000 digits, so a.zip begins at byte 1000 of
    // out.zip while the offsets inside it still count from a.zip's first byte; start is 1000 to
    // match. The stub case also has bytes in front, yet is opened from 0.
    const Case cases[] = {
        {"stored", "zip -q -0 out.zip " + all, nullptr, 0, allNames},
        {"deflated", "zip -q -9 out.zip " + all, nullptr, 0, allNames},
        {"encrypted", "zip -q -9 -P secret out.zip " + all, "secret", 0, allNames},
        {"zip64", "zip -q -9 -fz out.zip " + all, nullptr, 0, allNames},
        {"comment", "zip -q -9 out.zip " + all + " && echo 'an archive comment' | zip -q -z out.zip", nullptr, 0,
         allNames},
        // Written to a pipe, every entry gets a data descriptor.
        {"descriptor", "cat bin.dat | zip -q -9 - text.txt - | cat > out.zip", nullptr, 0,
         {{"text.txt", "text.txt"}, {"-", "bin.dat"}}},
        {"encrypted descriptor", "cat bin.dat | zip -q -P secret out.zip -", "secret", 0, {{"-", "bin.dat"}}},
        {"python zip64", "python3 write.py zip64", nullptr, 0, allNames},
        {"python stub", "python3 write.py stub", nullptr, 0, allNames},
        {"concatenated", "zip -q -9 a.zip " + all + " && printf '%01000d' 0 > out.zip && cat a.zip >> out.zip",
         nullptr, 1000, allNames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // zip adds to an archive that already exists, so a leftover out.zip would carry the
        // previous case's entries into this one.
        Shell("cd " + dir.path + " && rm -f out.zip a.zip");
        ASSERT_EQ(Shell("cd " + dir.path + " && " + c.command), 0);
        Bytes archiveBytes = ReadFileBytes(dir / "out.zip");
        ZipKeys keys = KeysFor(c.password ? c.password : "");
        for (int fromMemory = 0; fromMemory < 2; ++fromMemory) {
            RefPtr<ZipArchive> archive(new ZipArchive());
            // The two sources skip the leading bytes differently: the memory stream is built over
            // the bytes from start onwards, while the file stream holds the whole file and is
            // positioned at start.
            RefPtr<Stream> source = fromMemory ? RefPtr<Stream>(new MemoryStream(archiveBytes.data() + c.start,
                                                                                 i32(archiveBytes.size() - c.start)))
                                               : OpenFile(dir / "out.zip", c.start);
            ASSERT_TRUE(archive->Open(source, 0));
            // Keys are passed only for the encrypted cases; the others must read with a null
            // pointer.
            Files got = ReadEntries(*archive, c.password ? &keys : nullptr);
            std::vector<std::string> gotNames, expectedNames;
            for (const auto& [name, bytes] : got)
                gotNames.push_back(name);
            for (const auto& [name, source] : c.entries)
                expectedNames.push_back(name);
            const char* from = fromMemory ? " from memory" : " from a file";
            // The names are compared first because got[name] below creates an empty value for a
            // missing entry, which would pass for empty.txt. Both lists come out of sorted maps,
            // so the order of entries in the archive does not matter.
            EXPECT_EQ(gotNames, expectedNames) << from;
            for (const auto& [name, source] : c.entries)
                EXPECT_TRUE(got[name] == files[source]) << name << from;
        }
    }
}

// What our writer makes passes the field's archive testers and reads back; the ZIP64
// thresholds are lowered so that small files reach every ZIP64 form, including a central
// record whose only 64-bit value is the offset.
TEST(ZipArchiveTest, WriterIsAcceptedByTheFieldsTools) {
    TempDir dir;
    Files files = SourceFiles();
    // A second file with the same contents gives the shared data case something to share.
    files["copy.txt"] = files["text.txt"];
    WriteFiles(dir, files);
    // The order matters to the offsets only case, where data is stored and the threshold is
    // 100,000. text.txt takes 50,000 bytes from offset 0 and bin.dat 200,000 after it, so the last
    // three entries start past 250,000 although their own sizes, 0, 70,000 and 50,000, stay below
    // the threshold. Their offset is then the one value that needs 64 bits.
    const char* order[] = {"text.txt", "bin.dat", "empty.txt", "sub/rand.bin", "copy.txt"};
    struct Case {
        const char* what;
        i32 level;
        const char* storedExtension;
        u32 options;
        u64 threshold;
    };
    const Case cases[] = {
        {"deflated", 9, nullptr, 0, ZipArchive::kZip64Threshold},
        {"stored", ZipArchive::kLevelStore, nullptr, 0, ZipArchive::kZip64Threshold},
        {"stored extension", 6, "dat", 0, ZipArchive::kZip64Threshold},
        {"shared data", 9, nullptr, ZipArchive::kOptionShareIdenticalData, ZipArchive::kZip64Threshold},
        {"zip64 everywhere", 9, nullptr, 0, 1},
        {"zip64 offsets only", ZipArchive::kLevelStore, nullptr, 0, 100000},
    };
    // testzip returns the name of the first damaged entry or None, so the script exits with 0 only
    // when each entry's checksum holds.
    const std::string check = "import zipfile,sys\nsys.exit(0 if zipfile.ZipFile('out.zip').testzip() is None else 1)\n";
    WriteFileBytes(dir / "check.py", Bytes(check.begin(), check.end()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / "out.zip";
        {
            RefPtr<ZipArchive> archive(new ZipArchive());
            archive->SetLevel(c.level);
            archive->SetOptions(c.options);
            archive->SetZip64Threshold(c.threshold);
            if (c.storedExtension)
                archive->AddStoredExtension(c.storedExtension);
            std::vector<i32> progress;
            archive->SetProgressCallback([&progress](i32 percent) { progress.push_back(percent); });
            ASSERT_TRUE(archive->Create(String(path.c_str())));
            for (const char* name : order) {
                RefPtr<Stream> source = OpenFile(dir / name);
                ASSERT_TRUE(archive->AddFile(name, 1700000000, *source, 0)) << name;
            }
            // The tools and the reader below work on the file on disk, so the archive has to be
            // finished first. The last progress report is checked after Close and must be 100.
            ASSERT_TRUE(archive->Close());
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), 100);
        }
        // Names left out of the local headers, and data shared by two entries, are this
        // reader's forms: the field's testers refuse both.
        if (c.options == 0) {
            EXPECT_EQ(Shell("cd " + dir.path + " && unzip -tq out.zip"), 0);
            EXPECT_EQ(Shell("cd " + dir.path + " && python3 check.py"), 0);
        }
        RefPtr<ZipArchive> reader(new ZipArchive());
        ASSERT_TRUE(reader->Open(OpenFile(path), 0));
        // Comparing whole maps catches a missing or an extra entry as well as wrong bytes.
        EXPECT_TRUE(ReadEntries(*reader, nullptr) == files);
        if (c.options & ZipArchive::kOptionShareIdenticalData) {
            // Equal header offsets show that the two names lead to one stored copy, which the
            // matching contents alone would not prove.
            EXPECT_EQ(reader->FindEntry("copy.txt")->localHeaderOffset, reader->FindEntry("text.txt")->localHeaderOffset);
        }
        if (c.storedExtension) {
            // The case's level is 6, so this entry is stored because of its extension and not
            // because of the level.
            EXPECT_EQ(reader->FindEntry("bin.dat")->method, ZipFormat::kMethodStored);
        }
    }
}

// A directory that does not add up fails the open as a whole.
TEST(ZipArchiveTest, MalformedDirectoriesFailTheOpen) {
    // Builds a new archive for each case, so one case's change cannot reach the next.
    auto base = [] {
        BuiltArchive a;
        a.entries.push_back({.name = "a.txt", .plain = Text(3000, 4), .method = ZipFormat::kMethodDeflated});
        a.entries.push_back({.name = "b.txt", .plain = Text(500, 5)});
        return a;
    };
    // The unchanged archive must open; otherwise the failures below would say nothing about the
    // single change each case makes.
    ASSERT_TRUE(OpenBytes(Build(base())).ok);
    Bytes directorySize = Build(base());
    struct Case {
        void (*change)(BuiltArchive&);
        const char* error;
    };
    // Each change breaks one rule and names the exact error expected for it. In the extra block
    // case, for example, the block header states 8 bytes of data and only 1 follows.
    const Case cases[] = {
        {[](BuiltArchive& a) {
             // The long names give the two records 2 * (46 + 60) = 212 bytes, enough for three
             // minimal records of 46. With a.txt and b.txt they would take 102 bytes, less than
             // the 138 that three need, and the count would already be impossible for the
             // directory's size, which is the next case's error.
             a.entries[0].name = std::string(60, 'a');
             a.entries[1].name = std::string(60, 'b');
             a.entryCount = 3;
         },
         "fewer entries in the central directory than counted"},
        {[](BuiltArchive& a) { a.entryCount = 60000; }, "more entries counted than the central directory holds"},
        // Records past the count would be entries that some readers list and others miss.
        {[](BuiltArchive& a) { a.entryCount = 1; }, "more entries in the central directory than counted"},
        {[](BuiltArchive& a) { a.entryCount = 0; }, "more entries in the central directory than counted"},
        {[](BuiltArchive& a) { a.directorySize = 100; }, "a central directory record runs past the directory's end"},
        {[](BuiltArchive& a) { a.directoryOffset = 1 << 30; }, "the central directory lies outside the archive"},
        {[](BuiltArchive& a) { a.directoryOffset = 0xFFFFFFFF; }, "the central directory lies outside the archive"},
        {[](BuiltArchive& a) { a.entries[1].localHeaderOffset = 1 << 30; }, "an entry lies outside the archive"},
        {[](BuiltArchive& a) { a.entries[0].compressedSize = 1 << 20; }, "an entry lies outside the archive"},
        {[](BuiltArchive& a) {
             a.entries[0].zip64Sizes = true;
             // This is 2^32, one more than a 32-bit field can hold, so the size has to travel in
             // the ZIP64 extra block.
             a.entries[0].compressedSize = 0x100000000ll;
         },
         "an entry lies outside the archive"},
        {[](BuiltArchive& a) {
             a.entries[1].zip64Sizes = true;
             // The top bit is set, so the value turns negative as an i64, while its low 32 bits
             // read as a plausible 3,000. A reader that cut or sign-converted the size without
             // checking would miss the fault.
             a.entries[1].uncompressedSize = i64(0x8000000000000BB8ull);
         },
         "an entry's stated size is too large"},
        {[](BuiltArchive& a) { a.entries[0].centralExtra = {0x99, 0x99, 8, 0, 1}; }, "an extra block runs past its field"},
        {[](BuiltArchive& a) {
             // The stray header claims 250 bytes but brings 10. Even together with both directory
             // records, 46 + 5 bytes each, the directory does not hold that many.
             a.strayLocalData = 10;
             a.strayLocalClaim = 250;
         },
         "a local header in the central directory runs past its end"},
        // A data descriptor's signature has no place in the directory.
        {[](BuiltArchive& a) { Put32(a.directoryTail, 0x08074b50); }, "an unknown record in the central directory"},
        // The digital signature closes the directory: its data within it, nothing after it.
        {[](BuiltArchive& a) {
             Put32(a.directoryTail, ZipFormat::kDigitalSignatureSignature);
             // The signature record states 10 bytes of data and gets 9, so it ends one byte past
             // the directory.
             Put16(a.directoryTail, 10);
             a.directoryTail.resize(a.directoryTail.size() + 9);
         },
         "a central directory record runs past the directory's end"},
        {[](BuiltArchive& a) {
             // Two empty signature records: the first is well formed, and the second is refused
             // for coming after it.
             for (int i = 0; i < 2; ++i) {
                 Put32(a.directoryTail, ZipFormat::kDigitalSignatureSignature);
                 Put16(a.directoryTail, 0);
             }
         },
         "a record after the central directory's digital signature"},
        {[](BuiltArchive& a) {
             Put32(a.directoryTail, ZipFormat::kDigitalSignatureSignature);
             Put16(a.directoryTail, 0);
             Put32(a.directoryTail, ZipFormat::kLocalSignature);
             // 26 zero bytes complete the 30-byte fixed part of a local header. Such a stray
             // header is stepped over elsewhere in the directory, so its place behind the
             // signature is what makes it an error.
             a.directoryTail.resize(a.directoryTail.size() + 26);
         },
         "a record after the central directory's digital signature"},
    };
    for (const Case& c : cases) {
        BuiltArchive a = base();
        c.change(a);
        Bytes bytes = Build(a);
        RefPtr<ZipArchive> archive(new ZipArchive());
        const char* error = nullptr;
        EXPECT_FALSE(archive->Open(RefPtr<Stream>(new MemoryStream(bytes.data(), i32(bytes.size()))), 0, &error));
        EXPECT_STREQ(error, c.error);
        // A failed open leaves no entries behind, including those whose records came before the
        // fault.
        EXPECT_EQ(archive->GetEntryCount(), 0);
    }
}

// The end record is found behind the longest comment and one byte more (as the field's
// readers do), and no further back; repeated names keep the later record; a stray local
// header inside the directory is stepped over, and so is a digital signature closing it.
TEST(ZipArchiveTest, DirectoryEdges) {
    BuiltArchive a;
    a.entries.push_back({.name = "a.txt", .plain = Text(100, 6)});
    // 65,535 is the largest length the comment's 16-bit field can state. With its own 22 bytes the
    // end record then starts 65,557 bytes before the end; the added x makes that 65,558, still
    // found, and the y makes it 65,559, too far back.
    a.comment = std::string(65535, 'c');
    Bytes longest = Build(a);
    EXPECT_TRUE(OpenBytes(longest).ok);
    longest.push_back('x');
    EXPECT_TRUE(OpenBytes(longest).ok);
    longest.push_back('y');
    EXPECT_FALSE(OpenBytes(longest).ok);

    BuiltArchive twice;
    twice.entries.push_back({.name = "same", .plain = Text(100, 7)});
    twice.entries.push_back({.name = "same", .plain = Text(200, 8)});
    twice.strayLocalData = 40;
    Opened o = OpenBytes(Build(twice));
    ASSERT_TRUE(o.ok);
    // Two records named same leave a single entry, so index 1 gives null below. The size of 200
    // and the contents show that the second record replaced the first.
    ASSERT_EQ(o.archive->GetEntryCount(), 1);
    EXPECT_EQ(o.archive->FindEntry("same")->uncompressedSize, 200u);
    EXPECT_TRUE(ReadEntries(*o.archive, nullptr)["same"] == Text(200, 8));
    EXPECT_EQ(o.archive->GetEntry(1), nullptr);
    EXPECT_EQ(o.archive->FindFirstMatch("s*e"), o.archive->GetEntry(0));
    EXPECT_EQ(o.archive->FindFirstMatch("x*"), nullptr);

    // A directory signed with a digital-signature record of 10 bytes: both entries read.
    BuiltArchive signedArchive;
    signedArchive.entries.push_back({.name = "a.txt", .plain = Text(3000, 9), .method = ZipFormat::kMethodDeflated});
    signedArchive.entries.push_back({.name = "b.txt", .plain = Text(500, 10)});
    Put32(signedArchive.directoryTail, ZipFormat::kDigitalSignatureSignature);
    // Here the stated length and the bytes that follow agree, unlike the malformed case that is
    // one byte short.
    Put16(signedArchive.directoryTail, 10);
    for (u8 b = 0; b < 10; ++b)
        signedArchive.directoryTail.push_back(u8(0x50 + b));
    Opened s = OpenBytes(Build(signedArchive));
    ASSERT_TRUE(s.ok);
    Files read = ReadEntries(*s.archive, nullptr);
    EXPECT_EQ(read.size(), 2u);
    EXPECT_TRUE(read["a.txt"] == Text(3000, 9));
    EXPECT_TRUE(read["b.txt"] == Text(500, 10));
}

// Each entry is confined to its records: a fault in one is found when it is opened or
// read, and never delivers more than the entry's stated size.
TEST(ZipArchiveTest, EntryFaults) {
    const Bytes plain = Text(20000, 9);
    struct Case {
        const char* what;
        void (*change)(BuiltEntry&);
        // Null: the entry opens and its read must fail. Otherwise the open fails with
        // an error containing this text.
        const char* openError;
    };
    const Case cases[] = {
        {"deflated data longer than stated", [](BuiltEntry& e) { e.uncompressedSize = 100; }, nullptr},
        {"deflated data shorter than stated", [](BuiltEntry& e) { e.uncompressedSize = 20010; }, nullptr},
        {"data running past the compressed size", [](BuiltEntry& e) { e.compressedSize = i64(e.payload.size()) - 5; },
         nullptr},
        {"stored bytes damaged",
         [](BuiltEntry& e) {
             // One flipped bit leaves both sizes right, so the entry opens and only the checksum
             // can reveal the damage during the read.
             e.method = ZipFormat::kMethodStored;
             e.payload = e.plain;
             e.payload[7] ^= 1;
         },
         nullptr},
        {"stored sizes disagreeing",
         [](BuiltEntry& e) {
             e.method = ZipFormat::kMethodStored;
             e.payload = e.plain;
             // Stored data has the same size before and after, so 20,001 against 20,000 bytes is a
             // contradiction that can be seen without reading the data.
             e.uncompressedSize = 20001;
         },
         "sizes disagree"},
        {"local signature missing", [](BuiltEntry& e) { e.localSignature = 0x08074b50; }, "local header is missing"},
        {"local name different", [](BuiltEntry& e) { e.localName = "b.txt"; }, "disagrees"},
        {"strong encryption", [](BuiltEntry& e) { e.flags = 0x41; }, "strong encryption"},
        {"unknown method", [](BuiltEntry& e) { e.method = 12; }, "method"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuiltArchive a;
        BuiltEntry e{.name = "a.txt", .plain = plain, .method = ZipFormat::kMethodDeflated};
        // Window bits of -15 select raw deflate without a zlib header, the form ZIP entries hold.
        // The payload is filled in before the change runs because one case derives its compressed
        // size from the payload's length.
        e.payload = CodecTest::ZlibCompress(plain, 9, -15);
        e.payloadSet = true;
        c.change(e);
        a.entries.push_back(e);
        a.entries.push_back({.name = "next.txt", .plain = Text(3000, 10)});
        Opened o = OpenBytes(Build(a));
        // The directory itself is sound in each case, so the archive must open; the fault belongs
        // to the entry alone.
        ASSERT_TRUE(o.ok);
        const char* error = nullptr;
        RefPtr<Stream> s(o.archive->OpenEntry("a.txt", nullptr, &error));
        if (c.openError) {
            EXPECT_FALSE(s);
            ASSERT_NE(error, nullptr);
            EXPECT_NE(strstr(error, c.openError), nullptr) << error;
            continue;
        }
        ASSERT_TRUE(s);
        bool ok;
        Bytes got = ReadToEnd(*s, 1000, &ok);
        EXPECT_FALSE(ok);
        u64 stated = o.archive->FindEntry("a.txt")->uncompressedSize;
        // In the first case 20,000 bytes are packed but 100 are stated, so at most 100 may come
        // out before the read fails.
        EXPECT_LE(got.size(), stated);
        // What was delivered before the failure must be a true beginning of the data. For a stored
        // entry that means the payload, flipped bit included, and not the undamaged text.
        const Bytes& source = e.method == ZipFormat::kMethodStored ? e.payload : plain;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin()));
        // The neighbour is untouched.
        EXPECT_TRUE(ReadEntries(*o.archive, nullptr)["next.txt"] == Text(3000, 10));
    }
    // A local header may leave the name out (our writer's option does).
    BuiltArchive a;
    a.entries.push_back({.name = "a.txt", .plain = plain, .localName = ""});
    Opened o = OpenBytes(Build(a));
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(ReadEntries(*o.archive, nullptr)["a.txt"] == plain);
}

// The traditional encryption: the check byte refuses a wrong password (the CRC-32's high
// byte, or the time's with a data descriptor), the right keys read the data, and a rewind
// restores the keys for a second read.
TEST(ZipArchiveTest, EncryptedEntries) {
    const Bytes plain = Binary(70000, 11);
    const u32 crc = CodecTest::ZlibCrc(plain);
    Bytes deflated = CodecTest::ZlibCompress(plain, 9, -15);
    BuiltArchive a;
    // Flag 1 marks the entry as encrypted, and without a data descriptor the check byte is the top
    // byte of the CRC-32. The data is compressed first and then encrypted, so reading has to
    // decrypt before it inflates.
    a.entries.push_back({.name = "crc", .plain = plain, .method = ZipFormat::kMethodDeflated, .flags = 1,
                         .payload = Encrypt("right", u8(crc >> 24), deflated), .payloadSet = true});
    // Flags 9 are 1 for encryption plus 8 for a data descriptor, so the check byte comes from the
    // entry's time instead, here 0x00.
    a.entries.push_back({.name = "time", .plain = plain, .method = ZipFormat::kMethodStored, .flags = 9,
                         .payload = Encrypt("right", 0x00, plain), .payloadSet = true});
    Opened o = OpenBytes(Build(a));
    ASSERT_TRUE(o.ok);
    ZipKeys right = KeysFor("right"), wrong = KeysFor("wrong");
    for (const char* name : {"crc", "time"}) {
        SCOPED_TRACE(name);
        const char* error = nullptr;
        // A single check byte lets about one wrong password in 256 through, so this refusal holds
        // for the password and data used here; changing either could make the open succeed.
        EXPECT_EQ(o.archive->OpenEntry(name, &wrong, &error), nullptr);
        EXPECT_STREQ(error, "wrong password");
        for (int inPlace = 0; inPlace < 2; ++inPlace) {
            RefPtr<Stream> s(inPlace ? o.archive->OpenEntryInPlace(name, &right) : o.archive->OpenEntry(name, &right));
            ASSERT_TRUE(s);
            // The size is that of the plain data, without the 12-byte encryption header in front
            // of the payload.
            EXPECT_EQ(s->GetSize(), i64(plain.size()));
            // The cipher's keys change with each byte read, so the second round gives the same
            // bytes only if Rewind put them back to their starting state.
            for (int round = 0; round < 2; ++round) {
                bool ok;
                EXPECT_TRUE(ReadToEnd(*s, 3000, &ok) == plain);
                EXPECT_TRUE(ok);
                ASSERT_TRUE(s->Rewind());
            }
        }
    }
}

// Entry streams read their own clone of the source, so they outlive the archive.
TEST(ZipArchiveTest, EntriesOutliveTheArchive) {
    BuiltArchive a;
    a.entries.push_back({.name = "a.txt", .plain = Text(5000, 12), .method = ZipFormat::kMethodDeflated});
    // Kept outside the block because the archive is opened over this memory, which must stay valid
    // while the entry is read after the archive is gone.
    Bytes bytes = Build(a);
    RefPtr<Stream> s;
    {
        RefPtr<ZipArchive> archive(new ZipArchive());
        ASSERT_TRUE(archive->Open(RefPtr<Stream>(new MemoryStream(bytes.data(), i32(bytes.size()))), 0));
        s = archive->OpenEntry("a.txt", nullptr);
        EXPECT_EQ(archive->OpenEntry("missing", nullptr), nullptr);
        // Closing succeeds and empties the directory while s is still open; the read below then
        // has to manage without it.
        EXPECT_TRUE(archive->Close());
        EXPECT_EQ(archive->GetEntryCount(), 0);
    }
    ASSERT_TRUE(s);
    bool ok;
    EXPECT_TRUE(ReadToEnd(*s, 100, &ok) == Text(5000, 12));
    EXPECT_TRUE(ok && s->IsAtEnd());
}

// The directory hash covers everything from the central directory to the end.
TEST(ZipArchiveTest, DirectoryHashMatchesTheFieldsMd5) {
    TempDir dir;
    WriteFiles(dir, SourceFiles());
    ASSERT_EQ(Shell("cd " + dir.path + " && zip -q -9 out.zip text.txt bin.dat && echo note | zip -q -z out.zip"), 0);
    // Python finds where the central directory starts, hashes from there to the end of the file,
    // and prints the digest and the length separated by a space, the form the comparison below
    // rebuilds.
    std::string expected = Capture("cd " + dir.path +
                                   " && python3 -c \"import zipfile,hashlib;z=zipfile.ZipFile('out.zip');"
                                   "d=open('out.zip','rb').read()[z.start_dir:];print(hashlib.md5(d).hexdigest(),len(d))\"");
    RefPtr<ZipArchive> archive(new ZipArchive());
    RefPtr<Stream> source = OpenFile(dir / "out.zip");
    ASSERT_TRUE(archive->Open(source, 0));
    // The archive shares this stream, so it is moved to a place that is neither its start nor its
    // end; the hash must find the directory from there and put the position back.
    ASSERT_TRUE(source->Seek(17, Stream::kSeekSet));
    u8 digest[16];
    i64 size = 0;
    ASSERT_TRUE(archive->GetDirectoryHash(digest, &size));
    EXPECT_EQ(source->Tell(), 17);
    // Two digits for each of 16 bytes and a terminating zero. Each snprintf writes its own zero,
    // which the next pair overwrites; the last one lands at index 32.
    char hex[33];
    for (int i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(std::string(hex) + " " + std::to_string(size), expected);
}

// Stored bodies keep 64-bit lengths.
TEST(ZipArchiveTest, StoredLengthsKeep64Bits) {
    MemoryStream empty("");
    InflateStream s(&empty, DeflateContainer::kStored, false);
    // The length is 2^32 + 16, which would come back as 16 if it passed through a 32-bit value.
    // Nothing is read, so the empty inner stream is enough.
    s.GetInflate().SetKnownLength(0x100000010ull);
    EXPECT_EQ(s.GetSize(), 0x100000010ll);
}
