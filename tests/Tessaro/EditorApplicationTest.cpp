#include "Tessaro/App/EditorApplication.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Application/InputEvent.h"
#include "Application/KeyCodes.h"
#include "Application/MainThreadQueue.h"
#include "Core/MemoryReserve.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/Edit.h"
#include "Gui/FileDialog.h"
#include "Gui/GuiContext.h"
#include "Gui/MessageBox.h"
#include "IO/File.h"
#include "IO/MemoryStream.h"
#include "Tessaro/App/RecoveryCopy.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Text/TextEdit.h"
#include "tests/IO/TestStreams.h"
#include "tests/Render/LogCapture.h"
#include "tests/TestFiles.h"
#include "tests/Tessaro/LongRunDocument.h"

#if !defined(_WIN32)
#include "tests/AddressSpace.h"
#endif

// The editor's commands as the user reaches them, without a window: key events go the way
// the platform layer sends them (the application first, then the GUI) and buttons are
// clicked by pointer events. Without a password Save and Open report "Password not set",
// which counts how often the command ran; with one, documents are saved in a folder the
// test makes.

namespace {

constexpr const char* kNoPassword = "Error: Password not set";

class EditorCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.BuildUi();
        app.SetWindowSize(800, 600);
        gui = app.GetGui();
    }
    void TearDown() override { MainThread::DrainA()(); }

    void Feed(InputEvent e) {
        app.PreprocessInputEvent(e);
        app.HandleInputEvent(e);
    }
    void Key(i32 code, bool down, bool repeat = false) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyCode = u32(code);
        e.down = down ? 1 : 0;
        e.repeat = repeat ? 1 : 0;
        Feed(e);
    }
    // Holds the modifiers (up to two, 0 for none), presses and releases the key, releases
    // the modifiers.
    void Chord(i32 modifier, i32 second, i32 key) {
        for (i32 m : {modifier, second})
            if (m)
                Key(m, true);
        Key(key, true);
        Key(key, false);
        for (i32 m : {modifier, second})
            if (m)
                Key(m, false);
    }
    void Click(const char* text) {
        Button* button = nullptr;
        for (Widget* w : gui->FindWidgetsByClassName(Name::FromCString("Button"))) {
            if (static_cast<Button*>(w)->GetText() == String(text))
                button = static_cast<Button*>(w);
        }
        ASSERT_NE(button, nullptr) << text;
        Rect r = button->GetScreenRect();
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kMouse;
        e.mouseKind = InputEvent::kMousePosition;
        e.x = r.x + r.w / 2;
        e.y = r.y + r.h / 2;
        Feed(e);
        e.mouseKind = InputEvent::kMouseButton;
        e.button = InputEvent::kButtonLeft;
        e.pressed = 1;
        Feed(e);
        e.pressed = 0;
        Feed(e);
    }
    void Type(const char* text) {
        for (const char* p = text; *p; ++p) {
            InputEvent e = InputEvent::Cleared();
            e.type = InputEvent::kKeyboard;
            e.keyboardKind = InputEvent::kChar;
            e.codePoint = u32(u8(*p));
            Feed(e);
        }
    }
    // As the platform layer sends Enter: the key, its character, the release.
    void Tap(i32 key) {
        Key(key, true);
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyboardKind = InputEvent::kChar;
        e.codePoint = u32(key);
        Feed(e);
        Key(key, false);
    }
    void SetPassword(const char* password) {
        Click("Password");
        for (i32 i = 0; i < 2; ++i) {
            Type(password);
            Tap(Input::kKeyEnter);
        }
        MainThread::DrainA()();
    }
    // Closes the error box (or any dialog) the command opened.
    void Dismiss() {
        while (gui->HasModal())
            gui->PopModal();
        MainThread::DrainA()();
    }
    // "Save as", then in the save dialog a name typed in folder and confirmed.
    void SaveAs(const std::string& folder, const char* name) {
        Click("Save as");
        FileDialog* d = dynamic_cast<FileDialog*>(gui->GetTopModal());
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->SetDirectory(String(folder.c_str())));
        d->GetNameEdit()->SetText(String(name));
        d->GetNameEdit()->onCommit(d->GetNameEdit());
        d->Confirm();
        MainThread::DrainA()();
    }
    TextDocument& Document() {
        for (Widget* w : gui->FindWidgetsByClassName(Name::FromCString("CodeEdit"))) {
            if (!w->HasFlags(Widget::kReadOnly))
                return static_cast<CodeEdit*>(w)->GetDocument();
        }
        ADD_FAILURE() << "no document editor";
        static TextDocument none;
        return none;
    }
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        return names;
    }
    static std::string Decrypted(const std::string& path, const char* password) {
        const std::vector<unsigned char> bytes = TestFiles::ReadFileBytes(path);
        ProtectedString key;
        key.Store(String(password));
        MemoryStream in(bytes.data(), i32(bytes.size()));
        String text;
        if (!DocumentFormat::Read(in, key, text))
            return "<unreadable>";
        return std::string(text.CStr(), size_t(text.Length()));
    }

    EditorApplication app;
    GuiContext* gui = nullptr;
    LogCapture log;
};

struct CommandCase {
    const char* name;
    i32 modifiers[2];
    i32 key;  // 0: click the button instead
    const char* button;
    i32 expectRuns;
};

class EditorCommandReachTest : public EditorCommandTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(EditorCommandReachTest, ShortcutAndButtonRunTheSameCommandOnce) {
    const CommandCase& c = GetParam();
    if (c.key)
        Chord(c.modifiers[0], c.modifiers[1], c.key);
    else
        Click(c.button);
    EXPECT_EQ(log.Count(kNoPassword), c.expectRuns);
    EXPECT_EQ(gui->HasModal(), c.expectRuns > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditorCommandReachTest,
    ::testing::Values(CommandCase{"CtrlS", {Input::kKeyControl, 0}, Input::kKeyS, nullptr, 1},
                      CommandCase{"CtrlO", {Input::kKeyControl, 0}, Input::kKeyO, nullptr, 1},
                      CommandCase{"SaveButton", {0, 0}, 0, "Save", 1},
                      CommandCase{"OpenButton", {0, 0}, 0, "Open", 1},
                      CommandCase{"CtrlShiftS", {Input::kKeyControl, Input::kKeyShift}, Input::kKeyS, nullptr, 0},
                      CommandCase{"CtrlAltO", {Input::kKeyControl, Input::kKeyAlt}, Input::kKeyO, nullptr, 0},
                      CommandCase{"PlainS", {0, 0}, Input::kKeyS, nullptr, 0}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// Held Ctrl+S: the window system's auto-repeat (a release and a marked press) and a press
// with no release between run Save again neither; the next real press does.
TEST_F(EditorCommandTest, HeldShortcutRunsItsCommandOncePerPress) {
    Key(Input::kKeyControl, true);
    Key(Input::kKeyS, true);
    EXPECT_EQ(log.Count(kNoPassword), 1);
    Dismiss();
    for (i32 i = 0; i < 3; ++i) {
        Key(Input::kKeyS, false);
        Key(Input::kKeyS, true, true);
    }
    Key(Input::kKeyS, true);
    EXPECT_EQ(log.Count(kNoPassword), 1);
    EXPECT_FALSE(gui->HasModal());

    Key(Input::kKeyS, false);
    Key(Input::kKeyS, true);
    EXPECT_EQ(log.Count(kNoPassword), 2);
    Key(Input::kKeyS, false);
    Key(Input::kKeyControl, false);
}

// A request that could not be refused spent the memory reserve: the user hears of it once,
// and the reserve is taken again for the next one.
TEST_F(EditorCommandTest, ASpentMemoryReserveIsToldOnceAndTakenAgain) {
    const char* const kLow = "Error: Memory is running low: save your work";
    ASSERT_TRUE(MemoryReserve::Take());
    app.UpdateFrame(0.0f);
    EXPECT_EQ(log.Count(kLow), 0);
    ASSERT_TRUE(MemoryReserve::Spend(1));
    app.UpdateFrame(0.0f);
    EXPECT_EQ(log.Count(kLow), 1);
    EXPECT_TRUE(gui->HasModal());
    EXPECT_TRUE(MemoryReserve::IsHeld());
    Dismiss();
    app.UpdateFrame(0.0f);
    EXPECT_EQ(log.Count(kLow), 1);
    MemoryReserve::Release();
}

// Shortage after shortage, the reserve is taken again each time memory allows (once a
// second at most), so the third is met as the first was; each is told.
TEST_F(EditorCommandTest, TheMemoryReserveIsTakenAgainAfterEveryShortage) {
    const char* const kLow = "Error: Memory is running low: save your work";
    ASSERT_TRUE(MemoryReserve::Take());
    app.UpdateFrame(0.0f);
    for (i32 shortage = 1; shortage <= 3; ++shortage) {
        SCOPED_TRACE(shortage);
        ASSERT_TRUE(MemoryReserve::Spend(1));
        app.UpdateFrame(0.0f);
        EXPECT_EQ(log.Count(kLow), shortage);
        Dismiss();
        for (i32 i = 0; i < 60 && !MemoryReserve::IsHeld() && shortage < 3; ++i) {
            usleep(50000);
            app.UpdateFrame(0.0f);
        }
    }
    MemoryReserve::Release();
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr int kWarned = 40;
constexpr int kNotWarned = 41;
constexpr int kWarningNoCap = 42;

// Takes every block the capped heap can still give, down to the smallest; they stay taken.
void TakeAllTheHeapGives() {
    static void* ballast[1 << 16];
    static i32 n = 0;
    for (u64 size : {u64(1) << 20, u64(64) << 10, u64(4) << 10, u64(256), u64(16)}) {
        while (n < (1 << 16) && (ballast[n] = MemAlloc(size, 16)) != nullptr)
            ++n;
    }
}
#endif

// The request that spent the reserve, and what came after it, used up all the memory the
// reserve gave: the warning needs none, and the editor lives on to show it; the second time
// as the first.
TEST_F(EditorCommandTest, ALowMemoryWarningNeedsNoMemory) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap is a POSIX limit, and sanitizer builds allocate through the C library";
#else
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            // A first shortage with memory to spare, told and over; the capture has room for
            // a line more.
            if (!MemoryReserve::Take())
                _exit(kWarningNoCap);
            app.UpdateFrame(0.0f);
            if (!MemoryReserve::Spend(1))
                _exit(kWarningNoCap);
            app.UpdateFrame(0.0f);
            Dismiss();
            if (!MemoryReserve::IsHeld())
                _exit(kNotWarned);
            while (log.Lines().Count() == log.Lines().Capacity())
                Log::Printf("filler");
            if (!AddressSpace::CapAbove(u64(4) << 20))
                _exit(kWarningNoCap);
            TakeAllTheHeapGives();
            static_cast<volatile char*>(new char[8 << 20])[0] = 1;
            if (MemoryReserve::TimesSpent() != 2)
                _exit(kWarningNoCap);
            TakeAllTheHeapGives();
            app.UpdateFrame(0.0f);
            app.UpdateFrame(0.0f);
            const bool warned = log.Count("Error: Memory is running low: save your work") == 2 && gui->HasModal();
            _exit(warned ? kWarned : kNotWarned);
        },
        testing::ExitedWithCode(kWarned), "");
#endif
}

TEST_F(EditorCommandTest, ShortcutsDoNothingWhileADialogIsModal) {
    Click("Password");
    ASSERT_TRUE(gui->HasModal());
    Chord(Input::kKeyControl, 0, Input::kKeyS);
    Chord(Input::kKeyControl, 0, Input::kKeyO);
    EXPECT_EQ(log.Count(kNoPassword), 0);
    Dismiss();
    Chord(Input::kKeyControl, 0, Input::kKeyS);
    EXPECT_EQ(log.Count(kNoPassword), 1);
}

// A save that the writer refuses on a healthy file, here one past the editor's file limit
// (lowered so that a line of typing passes it), reports the failure and leaves the document
// on disk byte for byte, with no temporary beside it. With the limit back the same save
// goes through.
TEST_F(EditorCommandTest, SaveTheWriterRefusesKeepsTheDocumentOnDisk) {
    TempDir dir;
    const std::string path = dir / "doc.tess";
    ProtectedString password;
    password.Store(String("secret"));
    {
        MemoryStream out;
        ASSERT_TRUE(DocumentFormat::Write(out, String("old text"), password));
        TestFiles::WriteFileBytes(path, out.GetData(), size_t(out.Size()));
    }
    const std::vector<unsigned char> before = TestFiles::ReadFileBytes(path);
    ASSERT_FALSE(before.empty());

    SetPassword("secret");
    ASSERT_TRUE(app.OpenFile(String(path.c_str())));
    // Letters at random, which hardly compress: the new file is larger than the old one.
    std::string typed;
    for (u32 s = 7, i = 0; i < 400; ++i) {
        s = s * 1664525u + 1013904223u;
        typed += char('a' + (s >> 16) % 26);
    }
    Type(typed.c_str());
    app.SetMaxFileBytes(i64(before.size()));
    Chord(Input::kKeyControl, 0, Input::kKeyS);
    EXPECT_EQ(log.Count("Error: Failed to save file"), 1);
    EXPECT_TRUE(TestFiles::ReadFileBytes(path) == before) << "the document changed";
    EXPECT_EQ(Names(dir.path), std::vector<std::string>{"doc.tess"});
    Dismiss();

    app.SetMaxFileBytes(DocumentFormat::kMaxFileBytes);
    Chord(Input::kKeyControl, 0, Input::kKeyS);
    EXPECT_EQ(log.Count("Saved "), 1);
    const std::vector<unsigned char> after = TestFiles::ReadFileBytes(path);
    MemoryStream in(after.data(), i32(after.size()));
    String text;
    ASSERT_TRUE(DocumentFormat::Read(in, password, text));
    EXPECT_EQ(text.Length(), i32(typed.size()) + 8);
    EXPECT_GE(text.FindCString("old text"), 0);
}

// A document of more lines than its cap is not saved, as opening would refuse it: "Failed
// to save file", the document on disk byte for byte and no temporary beside it. Exactly
// the cap's lines save and open again. (The cap is lowered under a document that has more
// lines, as no edit passes it.)
TEST_F(EditorCommandTest, ASaveOverTheLineCapKeepsTheDocumentOnDisk) {
    TempDir dir;
    const std::string path = dir / "doc.tess";
    SetPassword("secret");
    Type("one");
    SaveAs(dir.path, "doc");
    ASSERT_EQ(log.Count("Saved "), 1);
    const std::vector<unsigned char> before = TestFiles::ReadFileBytes(path);
    Tap(Input::kKeyEnter);
    Type("two");
    Tap(Input::kKeyEnter);
    Type("three");
    ASSERT_EQ(Document().GetLineCount(), 3);
    Document().SetMaxLines(2);
    Chord(Input::kKeyControl, 0, Input::kKeyS);
    EXPECT_EQ(log.Count("Error: Failed to save file"), 1);
    EXPECT_TRUE(TestFiles::ReadFileBytes(path) == before) << "the document changed";
    EXPECT_EQ(Names(dir.path), std::vector<std::string>{"doc.tess"});
    Dismiss();

    Document().SetMaxLines(3);
    Chord(Input::kKeyControl, 0, Input::kKeyS);
    EXPECT_EQ(log.Count("Saved "), 2);
    ASSERT_TRUE(app.OpenFile(String(path.c_str())));
    EXPECT_EQ(Document().GetLineCount(), 3);
    EXPECT_EQ(Decrypted(path, "secret"), "one\ntwo\nthree");
}

// Opening a text past the byte cap says so, worded from the 1 GiB that opening allows
// whatever the document's own cap (lowered here): a text a byte past it, and one of exactly
// 1 GiB whose lone LF would be saved as CR LF. Any other refusal, the line cap's included,
// says "Failed to open file". The text stays as it was.
TEST_F(EditorCommandTest, OpeningATextPastTheByteCapSaysSo) {
    const char* const kTooLarge = "Error: Text too large to open: a document holds at most 1 GiB";
    const char* const kFailed = "Error: Failed to open file";
    const i64 kGiB = DocumentFormat::kMaxTextBytes;
    // Ten lone LF, then lines of 254 letters ended by CR LF.
    const std::string crlfLine = std::string(254, 'q') + "\r\n";
    std::string tenLf;
    for (i32 i = 0; i < 10; ++i)
        tenLf += "x\n";
    ProtectedString password;
    password.Store(String("secret"));
    MemoryStream written;
    ASSERT_TRUE(DocumentFormat::Write(written, String("a\nb\nc"), password));
    Array<u8> threeLines;
    threeLines.Resize(i32(written.Size()));
    memcpy(threeLines.Data(), written.GetData(), size_t(written.Size()));
    const struct {
        const char* what;
        Array<u8> bytes;
        i64 maxLines;
        const char* said;
    } cases[] = {
        {"1 GiB and a byte", LongRunDocumentBytes(kGiB + 1, "secret"), TextDocument::kMaxLines, kTooLarge},
        {"exactly 1 GiB, 10 bytes more as saved", LongRunDocumentBytes(kGiB, "secret", 0, crlfLine.c_str(), tenLf.c_str()),
         TextDocument::kMaxLines, kTooLarge},
        {"a line past the line cap", threeLines, 2, kFailed},
    };
    TempDir dir;
    SetPassword("secret");
    Type("keep me");
    Document().SetMaxTextBytes(1 << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document().SetMaxLines(c.maxLines);
        const std::string path = dir / "doc.tess";
        TestFiles::WriteFileBytes(path, c.bytes.Data(), size_t(c.bytes.Count()));
        const i32 tooLarge = log.Count(kTooLarge);
        const i32 failed = log.Count(kFailed);
        EXPECT_FALSE(app.OpenFile(String(path.c_str())));
        EXPECT_EQ(log.Count(kTooLarge), tooLarge + (c.said == kTooLarge ? 1 : 0));
        EXPECT_EQ(log.Count(kFailed), failed + (c.said == kFailed ? 1 : 0));
        EXPECT_STREQ(Document().GetText().CStr(), "keep me");
        Dismiss();
    }
}

// A Save as that fails, here into a folder that does not exist, reports it and leaves the
// document's path as it was: the next Ctrl+S writes the new text to the file of the last
// good save, and nothing is written anywhere else.
TEST_F(EditorCommandTest, AFailedSaveAsKeepsTheLastGoodName) {
    TempDir dir;
    SetPassword("secret");
    Type("first");
    SaveAs(dir.path, "good");
    ASSERT_EQ(log.Count(("Saved " + dir / "good.tess").c_str()), 1);
    Type(" second");
    SaveAs(dir.path, "no_such_dir/zz");
    EXPECT_EQ(log.Count("Error: Failed to save file"), 1);
    Dismiss();
    Chord(Input::kKeyControl, 0, Input::kKeyS);
    EXPECT_EQ(log.Count("Error: Failed to save file"), 1);
    EXPECT_EQ(log.Count(("Saved " + dir / "good.tess").c_str()), 2);
    EXPECT_EQ(Decrypted(dir / "good.tess", "secret"), "first second");
    EXPECT_EQ(Names(dir.path), std::vector<std::string>{"good.tess"});
}

// The on-screen keyboard's Tab types a tab; with the real Shift key held it takes one
// indentation level off the caret's line instead, as Shift+Tab on the keyboard does.
TEST_F(EditorCommandTest, TheOnScreenTabWithShiftHeldOutdentsTheCaretsLine) {
    Click("Keyb");
    TextDocument& doc = Document();
    ASSERT_TRUE(doc.SetText(String("\tone\n    two")));
    doc.Caret() = TextPos::At(1, 7);
    Key(Input::kKeyShift, true);
    Click("Tab");
    Key(Input::kKeyShift, false);
    EXPECT_STREQ(doc.GetText().CStr(), "\tone\ntwo");
    Click("Tab");
    EXPECT_STREQ(doc.GetText().CStr(), "\tone\ntwo\t");
}

// ---- Recovery copies ----

// The editor with its recovery copies in a folder of the test's.
class EditorRecoveryTest : public EditorCommandTest {
protected:
    void SetUp() override {
        EditorCommandTest::SetUp();
        folder = dir / "state";
        ASSERT_TRUE(app.StartRecovery(String(folder.c_str())));
    }
    std::vector<std::string> Copies() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().extension() == ".tess")
                found.push_back(e.path().string());
        return found;
    }
    // The text the one copy gives under the password, its journal replayed as a start
    // recovers it ("<n copies>" without exactly one).
    std::string CopyText(const char* password) const {
        const std::vector<std::string> copies = Copies();
        if (copies.size() != 1)
            return "<" + std::to_string(copies.size()) + " copies>";
        ProtectedString key;
        key.Store(String(password));
        TextDocument text;
        File file;
        if (!file.Open(String(copies[0].c_str()), File::kModeRead, File::kDefaultShare) ||
            !DocumentFormat::Read(file, key, text))
            return "<unreadable>";
        file.Close();
        RecoveryCopy::ReplayJournal(String(copies[0].c_str()), text, key);
        const String joined = text.GetText();
        return std::string(joined.CStr(), size_t(joined.Length()));
    }
    // Answers the open "Save changes?" question.
    void Answer(u32 button) {
        MessageBox* box = dynamic_cast<MessageBox*>(gui->GetTopModal());
        ASSERT_NE(box, nullptr);
        box->Close(i32(button));
        MainThread::DrainA()();
    }

    TempDir dir;
    std::string folder;
};

// Nothing is written without a password; the text typed before it gets its copy once it is
// set, and the copy follows the newest text.
TEST_F(EditorRecoveryTest, ACopyNeedsThePasswordAndFollowsTheText) {
    Type("typed early");
    EXPECT_FALSE(app.WriteRecoveryNow());
    // Not a file of it: no copy, no name.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_TRUE(e.path().filename() == "key" || e.path().extension() == ".lock") << e.path();
    SetPassword("secret");
    EXPECT_TRUE(app.WriteRecoveryNow());
    EXPECT_EQ(CopyText("secret"), "typed early");
    Type(" and later");
    EXPECT_TRUE(app.WriteRecoveryNow());
    EXPECT_EQ(CopyText("secret"), "typed early and later");
    // A new password: the copy is written again under it.
    SetPassword("other");
    EXPECT_TRUE(app.WriteRecoveryNow());
    EXPECT_EQ(CopyText("other"), "typed early and later");
}

// Saved or dropped ("No" at New), the text needs no copy; a clean exit leaves none.
TEST_F(EditorRecoveryTest, SavingOrDroppingTheChangesRemovesTheCopy) {
    SetPassword("secret");
    Type("draft");
    ASSERT_TRUE(app.WriteRecoveryNow());
    SaveAs(dir.path, "doc");
    EXPECT_TRUE(Copies().empty());
    Type(" more");
    ASSERT_TRUE(app.WriteRecoveryNow());
    ASSERT_EQ(Copies().size(), 1u);
    Click("New");
    Answer(MessageBox::kNo);
    EXPECT_TRUE(Copies().empty());
    Type("again");
    ASSERT_TRUE(app.WriteRecoveryNow());
    Click("New");
    Answer(MessageBox::kCancel);
    EXPECT_EQ(Copies().size(), 1u);
    Click("New");
    Answer(MessageBox::kNo);
    app.OnQuit();
    EXPECT_TRUE(Copies().empty());
}

// A Save as under a new name, with no edit since, leaves nothing under the old name: the
// base, its journal and its name file go with the save, a lost display then writes nothing,
// and the next change's copy is filed under the new name.
TEST_F(EditorRecoveryTest, ASaveAsLeavesNothingUnderTheOldName) {
    SetPassword("secret");
    Type("draft");
    SaveAs(dir.path, "a");
    Type(" more");
    // A base from the frames, then a step in its journal.
    RecoveryCopy& recovery = *app.GetRecovery();
    auto framesUntilWritten = [this, &recovery](u32 written) {
        for (int i = 0; i < 1000 && recovery.GetWritten() < written; ++i) {
            app.UpdateFrame(0.01f);
            usleep(10000);
        }
        return recovery.GetWritten() == written;
    };
    ASSERT_TRUE(framesUntilWritten(1));
    Type(" and more");
    ASSERT_TRUE(app.WriteRecoveryNow());
    ASSERT_TRUE(recovery.GetJournal().IsLive());
    // The files whose names start with a document's group: base, journal and name file.
    auto filedUnder = [this, &recovery](const char* name) {
        const String group = recovery.GetStore().GroupOf(String((dir / name).c_str()));
        i32 n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            n += e.path().filename().string().rfind(group.CStr(), 0) == 0 ? 1 : 0;
        return n;
    };
    ASSERT_EQ(filedUnder("a.tess"), 3);
    SaveAs(dir.path, "b");
    EXPECT_EQ(filedUnder("a.tess"), 0);
    app.OnConnectionLost();
    for (int i = 0; i < 10; ++i)
        app.UpdateFrame(0.01f);
    EXPECT_EQ(filedUnder("a.tess"), 0);
    EXPECT_EQ(filedUnder("b.tess"), 0);
    // The next base, from the frames, and the step in its journal.
    Type("!");
    ASSERT_TRUE(framesUntilWritten(2));
    ASSERT_TRUE(app.WriteRecoveryNow());
    EXPECT_EQ(filedUnder("a.tess"), 0);
    EXPECT_EQ(filedUnder("b.tess"), 3);
    EXPECT_EQ(CopyText("secret"), "draft more and more!");
}

// The ends nobody is asked about write the newest text; the session's end asks first.
TEST_F(EditorRecoveryTest, TheEndsThatCannotAskKeepTheNewestText) {
    SetPassword("secret");
    Type("one");
    app.OnTerminationRequested();
    EXPECT_EQ(CopyText("secret"), "one");
    Type(" two");
    app.OnConnectionLost();
    EXPECT_EQ(CopyText("secret"), "one two");

    // Logoff with unsaved changes: held while "Save changes?" is open, asked once.
    EXPECT_FALSE(app.CanEndSession());
    EXPECT_EQ(log.Count("Question: Save changes?"), 1);
    EXPECT_FALSE(app.CanEndSession());
    EXPECT_EQ(log.Count("Question: Save changes?"), 1);
    Type(" three");  // into nothing: the question is modal
    // The session ends all the same: the copy is written and stays through the quit.
    app.OnEndSession();
    app.OnQuit();
    EXPECT_EQ(CopyText("secret"), "one two");
}

// The foot of the window says at all times whether unsaved text is kept, and why not; a
// folder removed while the editor runs is made again; the ends that cannot ask never log
// the text kept when it is not.
TEST_F(EditorRecoveryTest, TheFootSaysWhetherUnsavedTextIsKept) {
    auto frames = [this](i32 n) {
        for (i32 i = 0; i < n; ++i) {
            app.UpdateFrame(0.01f);
            usleep(2000);
        }
    };
    // The check of the folder runs at most once a second: frames until a line shows.
    auto framesUntil = [this](const char* line) {
        for (i32 i = 0; i < 400 && app.GetKeepingLine() != String(line); ++i) {
            app.UpdateFrame(0.01f);
            usleep(10000);
        }
        return std::string(app.GetKeepingLine().CStr());
    };
    frames(1);
    String tip;
    EXPECT_STREQ(app.GetKeepingLine(&tip).CStr(), "Unsaved text is not kept: no password");
    EXPECT_NE(std::string(tip.CStr()).find("master password"), std::string::npos) << tip.CStr();
    EXPECT_EQ(log.Count("Status: Unsaved text is not kept: no password"), 1);
    Type("first");
    app.OnConnectionLost();
    EXPECT_EQ(log.Count("Display lost: the unsaved text is not kept (no password)"), 1);

    SetPassword("secret");
    frames(1);
    EXPECT_STREQ(app.GetKeepingLine(&tip).CStr(), "Unsaved text is kept");
    EXPECT_NE(std::string(tip.CStr()).find(folder), std::string::npos) << tip.CStr();
    EXPECT_EQ(log.Count("Status: Unsaved text is kept"), 1);
    ASSERT_TRUE(app.WriteRecoveryNow());

    // Removed while the text waits: made again, owner-only, and the text's copy with it.
    std::filesystem::remove_all(folder);
    Type(" second");
    for (i32 i = 0; i < 400 && !std::filesystem::is_directory(folder); ++i)
        frames(5);
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_STREQ(app.GetKeepingLine().CStr(), "Unsaved text is kept");
    EXPECT_EQ(log.Count(("Recovery folder made again: " + folder).c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    app.OnConnectionLost();
    EXPECT_EQ(log.Count("Display lost: the unsaved text is kept"), 1);
    EXPECT_EQ(CopyText("secret"), "first second");

    // A file in its place: the folder cannot be had again, and the foot and the ends say so,
    // with no copy tried meanwhile (the text's copy was current).
    std::filesystem::remove_all(folder);
    TestFiles::WriteFileBytes(folder, std::vector<unsigned char>{'x'});
    const i32 started = log.Count("Recovery copy started");
    EXPECT_EQ(framesUntil("Unsaved text is not kept: its copy cannot be written"),
              "Unsaved text is not kept: its copy cannot be written");
    Type(" third");
    frames(20);
    EXPECT_EQ(log.Count("Recovery copy started"), started);
    app.OnTerminationRequested();
    EXPECT_EQ(log.Count("the unsaved text is not kept (its copy cannot be written)"), 1);
    EXPECT_EQ(log.Count(("Recovery copies failing: the folder " + folder + " cannot be made again").c_str()), 1);
    EXPECT_EQ(log.Count("the unsaved text is kept"), 1);
    std::filesystem::remove(folder);
    const u32 written = app.GetRecovery()->GetWritten();
    EXPECT_EQ(framesUntil("Unsaved text is kept"), "Unsaved text is kept");
    // The base from the frames, with its journal.
    for (i32 i = 0; i < 400 && app.GetRecovery()->GetWritten() == written; ++i)
        frames(5);
    ASSERT_GT(app.GetRecovery()->GetWritten(), written);
    EXPECT_EQ(CopyText("secret"), "first second third");

    // With no password held, the base's journal goes on keeping the steps; a new text with
    // no copy has nothing to keep it.
    app.ClearPassword();
    frames(1);
    Type(" fourth");
    frames(1);
    EXPECT_STREQ(app.GetKeepingLine().CStr(), "Unsaved text is kept");
    ASSERT_TRUE(app.WriteRecoveryNow());
    EXPECT_EQ(CopyText("secret"), "first second third fourth");
    Click("New");
    Answer(MessageBox::kNo);
    Type("fifth");
    frames(1);
    EXPECT_STREQ(app.GetKeepingLine().CStr(), "Unsaved text is not kept: no password");
}

// Every tooltip of the window breaks its lines as the tooltip splits them (CR LF): none is
// drawn as one long line.
TEST_F(EditorCommandTest, TooltipsBreakTheirLines) {
    app.UpdateFrame(0.01f);
    i32 multiLine = 0;
    for (const char* kind : {"Button", "Label", "ComboBox"}) {
        for (Widget* w : gui->FindWidgetsByClassName(Name::FromCString(kind))) {
            const std::string tip(w->GetTooltip().CStr());
            for (size_t at = tip.find('\n'); at != std::string::npos; at = tip.find('\n', at + 1))
                EXPECT_TRUE(at > 0 && tip[at - 1] == '\r') << tip;
            multiLine += tip.find('\n') != std::string::npos ? 1 : 0;
        }
    }
    // The keyboard's button, the password status and the foot.
    EXPECT_GE(multiLine, 3);
}

// The run's base taken away while its journal follows the text (removed, or a link to a file
// elsewhere put at its name): the text is no longer said to be kept, a new base is written
// where it can be, and the file the link names stays as it was.
TEST_F(EditorRecoveryTest, ABaseTakenAwayIsWrittenAgainOrSaidLost) {
    SetPassword("secret");
    RecoveryCopy& recovery = *app.GetRecovery();
    auto framesUntil = [this](const std::function<bool()>& done) {
        for (i32 i = 0; i < 400 && !done(); ++i) {
            app.UpdateFrame(0.01f);
            usleep(10000);
        }
        return done();
    };
    const std::string outside = dir / "outside.txt";
    TestFiles::WriteFileBytes(outside, std::vector<unsigned char>{'t', 'w', 'e', 'l', 'v', 'e'});
    std::string text = "base";
    Type("base");
    ASSERT_TRUE(framesUntil([&] { return recovery.GetWritten() == 1; }));
    for (const bool link : {false, true}) {
        const u32 written = recovery.GetWritten();
        Type("+");
        text += "+";
        ASSERT_TRUE(framesUntil([&] { return recovery.GetJournal().IsLive(); })) << link;
        const std::vector<std::string> copies = Copies();
        ASSERT_EQ(copies.size(), 1u);
        std::filesystem::remove(copies[0]);
        if (link) {
            ASSERT_EQ(symlink(outside.c_str(), copies[0].c_str()), 0);
        }
        const i32 gone = log.Count("Recovery copy gone: ");
        ASSERT_TRUE(framesUntil([&] { return log.Count("Recovery copy gone: ") > gone; })) << link;
        if (!link) {
            ASSERT_TRUE(framesUntil([&] { return recovery.GetWritten() > written; }));
            EXPECT_STREQ(app.GetKeepingLine().CStr(), "Unsaved text is kept");
            EXPECT_EQ(CopyText("secret"), text);
        } else {
            EXPECT_TRUE(framesUntil(
                [&] { return app.GetKeepingLine() == String("Unsaved text is not kept: its copy cannot be written"); }))
                << app.GetKeepingLine().CStr();
            // Tried again about once a second, not at every frame.
            const i32 failed = log.Count("Recovery copy failed");
            for (i32 i = 0; i < 100; ++i) {
                app.UpdateFrame(0.01f);
                usleep(10000);
            }
            EXPECT_LE(log.Count("Recovery copy failed") - failed, 2);
            EXPECT_TRUE(std::filesystem::is_symlink(copies[0]));
            EXPECT_EQ(TestFiles::ReadFileBytes(outside), (std::vector<unsigned char>{'t', 'w', 'e', 'l', 'v', 'e'}));
        }
    }
}

// Copies that cannot be had from the start say why at the foot.
TEST_F(EditorCommandTest, TheFootSaysWhyNoCopiesAreKept) {
    TempDir dir;
    const std::string file = dir / "file";
    TestFiles::WriteFileBytes(file, std::vector<unsigned char>{'x'});
    const std::string link = dir / "link";
    ASSERT_EQ(symlink((dir / "real").c_str(), link.c_str()), 0);
    std::filesystem::create_directory(dir / "real");
    for (const std::string& folder : {file, link, std::string()}) {
        EXPECT_FALSE(app.StartRecovery(String(folder.c_str()))) << folder;
        app.UpdateFrame(0.01f);
        String tip;
        EXPECT_STREQ(app.GetKeepingLine(&tip).CStr(), "Unsaved text is not kept: no recovery folder") << folder;
        EXPECT_NE(std::string(tip.CStr()).find(folder.empty() ? "names no folder" : folder), std::string::npos)
            << tip.CStr();
    }
    EXPECT_EQ(log.Count("Status: Unsaved text is not kept: no recovery folder"), 1);
    Type("text");
    app.OnConnectionLost();
    EXPECT_EQ(log.Count("Display lost: the unsaved text is not kept (no recovery folder)"), 1);
}

// The fatal path writes the newest text before the process ends.
TEST_F(EditorRecoveryTest, TheFatalPathWritesTheCopy) {
    SetPassword("secret");
    Type("last words");
    EXPECT_EXIT(FatalError("Out of memory", 3), ::testing::ExitedWithCode(3), "Out of memory");
    EXPECT_EQ(CopyText("secret"), "last words");
}

// A start offers an ended run's copy; Recover gives its text under the document's name,
// modified, and the copy stays until that text is saved.
TEST_F(EditorRecoveryTest, RecoverOpensTheCopyUnderItsDocumentsName) {
    {
        ProtectedString password;
        password.Store(String("secret"));
        RecoveryStore earlier;
        ASSERT_TRUE(earlier.Open(String(folder.c_str())));
        const std::string doc = dir / "notes.tess";
        TextDocument text;
        text.SetText(String("recovered words"));
        const String copy = earlier.CopyPath(earlier.GroupOf(String(doc.c_str())));
        ASSERT_TRUE(earlier.WriteName(copy, String(doc.c_str())));
        ASSERT_TRUE(DocumentFormat::WriteFile(copy, text, password));
    }
    ASSERT_TRUE(app.StartRecovery(String(folder.c_str())));
    EXPECT_EQ(log.Count("of notes.tess can be recovered"), 1);
    SetPassword("secret");
    app.RecoverOffered();
    MainThread::DrainA()();
    EXPECT_EQ(log.Count("Recovered the unsaved text of notes.tess"), 1);
    EXPECT_STREQ(Document().GetText().CStr(), "recovered words");
    EXPECT_TRUE(Document().IsModified());
    EXPECT_TRUE(app.GetRecoveryOffer().IsEmpty());
    EXPECT_EQ(Copies().size(), 1u);
    Chord(Input::kKeyControl, 0, Input::kKeyS);
    EXPECT_EQ(log.Count(("Saved " + dir / "notes.tess").c_str()), 1);
    EXPECT_TRUE(Copies().empty());
    EXPECT_EQ(Decrypted(dir / "notes.tess", "secret"), "recovered words");
}

// Recover replays the journal beside the copy: a journal damaged in its last record gives
// every step before it, says where it stopped, and leaves the files as they were.
TEST_F(EditorRecoveryTest, RecoverReplaysTheJournalUpToADamagedRecord) {
    const std::string doc = dir / "notes.tess";
    std::string base, journal;
    {
        // An earlier run: a base, then steps in records of their own.
        ProtectedString password;
        password.Store(String("secret"));
        RecoveryCopy earlier;
        ASSERT_TRUE(earlier.Start(String(folder.c_str())));
        TextDocument text;
        text.onStepEdits = [&earlier](const TextStepEdits* step) { earlier.OnStep(step); };
        ASSERT_TRUE(text.SetText(String("first line")));
        i64 now = 0;
        for (int i = 0; i < 3000 && earlier.GetWritten() == 0; ++i) {
            earlier.Update(now += 10, text, String(doc.c_str()), true, &password);
            usleep(1000);
        }
        ASSERT_EQ(earlier.GetWritten(), 1u);
        for (const char* words : {" one", " two", " three"}) {
            ASSERT_TRUE(text.Insert(TextPos::At(0, text.CharCount(0)), String(words)));
            ASSERT_TRUE(earlier.WriteNow(text, String(doc.c_str()), true, &password));
        }
        ASSERT_EQ(earlier.GetJournal().GetRecordCount(), 3u);
        const String path = earlier.GetJournal().GetJournalPath();
        journal.assign(path.CStr(), size_t(path.Length()));
        text.onStepEdits.Reset();
        earlier.Stop();
    }
    base = Copies().at(0);
    std::vector<unsigned char> bytes = TestFiles::ReadFileBytes(journal);
    bytes[bytes.size() - 5] ^= 0x20;  // the last record's tag
    TestFiles::WriteFileBytes(journal, bytes);
    ASSERT_TRUE(app.StartRecovery(String(folder.c_str())));
    SetPassword("secret");
    app.RecoverOffered();
    MainThread::DrainA()();
    EXPECT_STREQ(Document().GetText().CStr(), "first line one two");
    EXPECT_EQ(log.Count("Error: Recovered up to "), 1);
    EXPECT_EQ(log.Count("the rest of the journal is damaged"), 1);
    // The time of the last step kept, local, to the second.
    for (const String& line : log.Lines()) {
        const i32 at = line.FindCString("Recovered up to ");
        if (at < 0)
            continue;
        const std::string when(line.CStr() + at + 16, size_t(line.Length() - at - 16));
        const std::string shape = "dddd-dd-dd dd:dd:dd:";
        ASSERT_GE(when.size(), shape.size()) << when;
        for (size_t i = 0; i < shape.size(); ++i)
            EXPECT_TRUE(shape[i] == 'd' ? isdigit(u8(when[i])) != 0 : when[i] == shape[i]) << when;
    }
    EXPECT_TRUE(Document().IsModified());
    EXPECT_EQ(TestFiles::ReadFileBytes(journal), bytes) << "the journal was changed";
    EXPECT_TRUE(std::filesystem::exists(base));
}

}  // namespace
