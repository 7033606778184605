#include "Tessaro/App/JournalKeeper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Core/Clock.h"
#include "Core/FastRandom.h"
#include "IO/File.h"
#include "Tessaro/App/RecoveryCopy.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Text/TextDocument.h"
#include "Text/TextEdit.h"
#include "tests/TestFiles.h"

// The journal beside the recovery copy, as the editor runs it: every step reaches the disk
// and the base with its journal gives the text back, also across new bases written while the
// user goes on typing, a broken chain and the ends that cannot wait.

namespace {

std::string JournalStr(const String& s) { return std::string(s.CStr(), size_t(s.Length())); }

// A document with its recovery copy and journal in a folder of the test's, updated a frame
// at a time as the editor does.
struct JournalRig {
    TempDir dir;
    std::string folder = dir / "state";
    RecoveryCopy copy;
    TextDocument doc;
    ProtectedString password;
    String path;
    i64 now = 0;

    JournalRig() {
        EXPECT_TRUE(copy.Start(String(folder.c_str())));
        doc.onStepEdits = [this](const TextStepEdits* step) { copy.OnStep(step); };
        password.Store(String("secret"));
    }
    ~JournalRig() {
        doc.onStepEdits.Reset();
        copy.Stop();
    }
    void Frame() {
        now += 10;
        copy.Update(now, doc, path, true, &password);
        usleep(1000);
    }
    // Frames until more than `written` bases are on disk.
    bool WaitBase(u32 written) {
        for (int i = 0; i < 5000 && copy.GetWritten() <= written; ++i)
            Frame();
        return copy.GetWritten() > written;
    }
    std::vector<std::string> Files(const char* extension) const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().extension() == extension)
                found.push_back(e.path().string());
        return found;
    }
    // What a later start recovers from the folder: the one base, then its journal.
    std::string Recovered(RecoveryCopy::Replay* replay = nullptr) {
        const std::vector<std::string> bases = Files(".tess");
        if (bases.size() != 1)
            return "<" + std::to_string(bases.size()) + " bases>";
        TextDocument text;
        File file;
        if (!file.Open(String(bases[0].c_str()), File::kModeRead, File::kDefaultShare) ||
            !DocumentFormat::Read(file, password, text))
            return "<unreadable base>";
        file.Close();
        const RecoveryCopy::Replay r = RecoveryCopy::ReplayJournal(String(bases[0].c_str()), text, password);
        if (replay)
            *replay = r;
        return JournalStr(text.GetText());
    }
    // Frames until the folder gives the document's text back; false after a few seconds.
    bool WaitRecovered() {
        const std::string want = JournalStr(doc.GetText());
        for (int i = 0; i < 300; ++i) {
            if (Recovered() == want)
                return true;
            Frame();
            usleep(9000);
        }
        return false;
    }
};

// One random step of the kinds the editor makes; false when the document refused it.
bool JournalRandomStep(TextDocument& doc, FastRandom& random) {
    const i32 line = i32(random.Next() % u64(doc.GetLineCount()));
    const i32 chars = doc.CharCount(line);
    const i32 ch = chars > 0 ? i32(random.Next() % u64(chars + 1)) : 0;
    static const char* const kTexts[] = {"a", "\xc3\xa9", "word ", "two\nlines", "\tx\n\ny", "\xff"};
    switch (random.Next() % 8) {
    case 0:
    case 1:
        return doc.Insert(TextPos::At(line, ch), String(kTexts[random.Next() % 6]));
    case 2:
        return doc.SplitLine(TextPos::At(line, ch));
    case 3: {
        const i32 last = line + 1 < doc.GetLineCount() ? line + 1 : line;
        return doc.Delete(TextPos::At(line, ch), TextPos::At(last, 0));
    }
    case 4:
        return doc.Undo();
    case 5:
        return doc.Redo();
    case 6:
        return doc.MoveLines(line, 1, line > 0 ? -1 : 1);
    default:
        return doc.SortLines(0, doc.GetLineCount() - 1, u32(random.Next() % 6), random.Next());
    }
}

// Steps after the base need no new base: the journal alone carries them to the disk, and the
// base with its journal gives the text byte for byte.
TEST(JournalKeeperTest, StepsReachTheDiskThroughTheJournal) {
    JournalRig rig;
    ASSERT_TRUE(rig.doc.SetText(String("alpha\nbeta\ngamma")));
    ASSERT_TRUE(rig.WaitBase(0));
    FastRandom random(7);
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 20; ++i) {
            JournalRandomStep(rig.doc, random);
            rig.Frame();
        }
        ASSERT_TRUE(rig.WaitRecovered()) << "round " << round;
    }
    EXPECT_EQ(rig.copy.GetWritten(), 1u);
    EXPECT_GT(rig.copy.GetJournal().GetRecordCount(), 0u);
    EXPECT_EQ(rig.Files(".tesj").size(), 1u);
}

// New bases are written while the user goes on: each takes the steps made since its
// snapshot, the old journal goes only after it, and the folder gives the text at every
// moment it is looked at.
TEST(JournalKeeperTest, ANewBaseTakesTheStepsMadeWhileItWasWritten) {
    JournalRig rig;
    // Large enough that a base takes a while.
    std::string text;
    FastRandom random(11);
    while (text.size() < (1u << 20)) {
        text += std::to_string(random.Next());
        text += random.Next() % 4 == 0 ? "\n" : " ";
    }
    ASSERT_TRUE(rig.doc.SetText(String(text.c_str())));
    rig.copy.SetBaseLimitsForTesting(256, 1 << 30);
    ASSERT_TRUE(rig.WaitBase(0));
    u32 seen = rig.copy.GetWritten();
    for (int i = 0; i < 5000 && rig.copy.GetWritten() < 3; ++i) {
        JournalRandomStep(rig.doc, random);
        rig.Frame();
        usleep(1000);
        // Each new base: the folder gives the text as it is, steps since the snapshot included.
        if (rig.copy.GetWritten() != seen) {
            seen = rig.copy.GetWritten();
            ASSERT_TRUE(rig.WaitRecovered()) << "after base " << seen;
        }
    }
    EXPECT_GE(rig.copy.GetWritten(), 3u);
    ASSERT_TRUE(rig.WaitRecovered());
    EXPECT_EQ(rig.Files(".tesj").size(), 1u) << "an old journal stayed";
}

// A base's snapshot is taken a few lines at a time while steps go on between the pieces, in
// place and moving lines: what the steps changed in the lines already taken is taken again,
// so the base holds the text of one moment and its journal the steps after it.
// Steps as typing makes them: mostly within a line, some moving a line or two, now and then
// a line break.
bool TypingStep(TextDocument& doc, FastRandom& random) {
    const i32 line = i32(random.Next() % u64(doc.GetLineCount()));
    const i32 ch = i32(random.Next() % u64(doc.CharCount(line) + 1));
    const u64 kind = random.Next() % 40;
    if (kind == 0)
        return doc.SplitLine(TextPos::At(line, ch));
    if (kind < 4)
        return doc.MoveLines(line, 1, line > 0 && random.Next() % 2 ? -1 : 1);
    if (kind < 8 && ch > 0)
        return doc.Delete(TextPos::At(line, ch - 1), TextPos::At(line, ch));
    if (kind < 10)
        return doc.SortLines(line, line + 3 < doc.GetLineCount() ? line + 3 : line, u32(random.Next() % 6), 1);
    return doc.Insert(TextPos::At(line, ch), String("k"));
}

TEST(JournalKeeperTest, ASnapshotTakenInPiecesHoldsTheTextOfOneMoment) {
    JournalRig rig;
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(rig.doc.SetText(String(text.c_str())));
    // Pieces many times the lines the steps between two of them touch.
    rig.copy.SetBaseLimitsForTesting(64, 1 << 30, 64);
    ASSERT_TRUE(rig.WaitBase(0));
    FastRandom random(5);
    for (int round = 0; round < 4; ++round) {
        // Steps while a base is started and its snapshot taken.
        const u32 written = rig.copy.GetWritten();
        for (int i = 0; i < 3000 && rig.copy.GetWritten() == written; ++i) {
            TypingStep(rig.doc, random);
            if (i % 8 == 0)
                rig.Frame();
        }
        for (int i = 0; i < 200; ++i)
            TypingStep(rig.doc, random);
        // No new base from here on: the one being written was taken as the steps went on.
        rig.copy.SetBaseLimitsForTesting(i64(1) << 40, 1 << 30, 64);
        for (int i = 0; i < 5000 && rig.copy.IsBaseRunning(); ++i)
            rig.Frame();
        ASSERT_FALSE(rig.copy.IsBaseRunning());
        ASSERT_TRUE(rig.copy.GetJournal().Flush(5000));
        ASSERT_EQ(rig.Recovered(), JournalStr(rig.doc.GetText())) << "round " << round;
        rig.copy.SetBaseLimitsForTesting(64, 1 << 30, 64);
    }
}

// A document just opened or saved is its own first base, copied byte for byte, while nothing
// but steps changed the text since; a text replaced outside the steps gets a whole base.
TEST(JournalKeeperTest, TheDocumentsFileIsTheFirstBaseWhileTheStepsChainFromIt) {
    JournalRig rig;
    const std::string path = rig.dir / "doc.tess";
    rig.path = String(path.c_str());
    ASSERT_TRUE(rig.doc.SetText(String("saved text")));
    ASSERT_TRUE(DocumentFormat::WriteFile(rig.path, rig.doc, rig.password));
    const std::vector<unsigned char> saved = TestFiles::ReadFileBytes(path);
    for (bool replaced : {false, true}) {
        rig.copy.NoteDocumentFile(rig.path, rig.doc.GetTextChangeCount());
        if (replaced) {
            ASSERT_TRUE(rig.doc.SetText(String("saved text, replaced")));
        }
        ASSERT_TRUE(rig.doc.Insert(TextPos::At(0, 0), String("edited ")));
        const u32 written = rig.copy.GetWritten();
        ASSERT_TRUE(rig.WaitBase(written));
        ASSERT_TRUE(rig.WaitRecovered()) << replaced;
        // One base: the journal took the rest.
        EXPECT_EQ(rig.copy.GetWritten(), written + 1) << replaced;
        const std::vector<std::string> bases = rig.Files(".tess");
        ASSERT_EQ(bases.size(), 1u);
        EXPECT_EQ(TestFiles::ReadFileBytes(bases[0]) == saved, !replaced);
        rig.copy.Forget();
        ASSERT_TRUE(rig.doc.SetText(String("saved text")));
    }
}

// A change outside any step (a whole text set) is not in the journal: a whole base follows.
TEST(JournalKeeperTest, AChangeOutsideTheStepsBringsAWholeBase) {
    JournalRig rig;
    ASSERT_TRUE(rig.doc.SetText(String("first")));
    ASSERT_TRUE(rig.WaitBase(0));
    ASSERT_TRUE(rig.doc.Insert(TextPos::At(0, 5), String(" step")));
    ASSERT_TRUE(rig.WaitRecovered());
    ASSERT_TRUE(rig.doc.SetText(String("replaced whole")));
    ASSERT_TRUE(rig.WaitBase(1));
    ASSERT_TRUE(rig.doc.Insert(TextPos::At(0, 0), String("then ")));
    ASSERT_TRUE(rig.WaitRecovered());
    // A step right after the change outside the steps, before any frame: the journal must not
    // take it as following its last step.
    ASSERT_TRUE(rig.doc.SetText(String("replaced again")));
    ASSERT_TRUE(rig.doc.Insert(TextPos::At(0, 0), String("and ")));
    ASSERT_TRUE(rig.WaitBase(2));
    ASSERT_TRUE(rig.WaitRecovered());
}

// The ends that cannot wait flush the journal: the newest step is on disk when WriteNow
// returns, without a whole copy, also while a new base is being written.
TEST(JournalKeeperTest, WriteNowFlushesTheJournal) {
    JournalRig rig;
    ASSERT_TRUE(rig.doc.SetText(String("kept")));
    ASSERT_TRUE(rig.WaitBase(0));
    ASSERT_TRUE(rig.doc.Insert(TextPos::At(0, 4), String(" and the last words")));
    ASSERT_TRUE(rig.copy.WriteNow(rig.doc, rig.path, true, &rig.password));
    EXPECT_EQ(rig.Recovered(), "kept and the last words");
    EXPECT_EQ(rig.copy.GetWritten(), 1u) << "a whole copy was written";
    // No password is needed to flush.
    ASSERT_TRUE(rig.doc.Insert(TextPos::At(0, 0), String("> ")));
    ASSERT_TRUE(rig.copy.WriteNow(rig.doc, rig.path, true, nullptr));
    EXPECT_EQ(rig.Recovered(), "> kept and the last words");
}

// Saved or dropped, the text leaves neither base nor journal.
TEST(JournalKeeperTest, ForgetRemovesBaseAndJournal) {
    JournalRig rig;
    ASSERT_TRUE(rig.doc.SetText(String("draft")));
    ASSERT_TRUE(rig.WaitBase(0));
    ASSERT_TRUE(rig.doc.Insert(TextPos::At(0, 0), String("a ")));
    ASSERT_TRUE(rig.WaitRecovered());
    rig.copy.Forget();
    EXPECT_TRUE(rig.Files(".tess").empty());
    EXPECT_TRUE(rig.Files(".tesj").empty());
    EXPECT_FALSE(rig.copy.GetJournal().IsLive());
    // Dropped while a base is being written, which the end then cancels: nothing stays, not
    // even the name file the base wrote first.
    std::string large;
    while (large.size() < (4u << 20))
        large += "a line of a text large enough to take a while\n";
    ASSERT_TRUE(rig.doc.SetText(String(large.c_str())));
    for (int i = 0; i < 3000 && !rig.copy.IsBaseRunning(); ++i)
        rig.Frame();
    ASSERT_TRUE(rig.copy.IsBaseRunning());
    rig.copy.Forget();
    rig.copy.Stop();
    for (const char* extension : {".tess", ".tesj", ".name"})
        EXPECT_TRUE(rig.Files(extension).empty()) << extension;
}

}  // namespace
