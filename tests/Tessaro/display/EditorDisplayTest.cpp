// The editor with a window of its own on the test's virtual display, run by its own frame
// loop: what it keeps when the display goes away under it.
#include "Tessaro/App/EditorApplication.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Application/InputEvent.h"
#include "Application/KeyCodes.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "IO/File.h"
#include "Tessaro/App/RecoveryCopy.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Text/TextDocument.h"
#include "tests/IO/TestStreams.h"
#include "tests/Render/GL/GLWindow.h"

namespace {

constexpr const char* kLostText = "typed before the display went";

// As the platform layer sends them: the application first, then the GUI.
void FeedEditor(EditorApplication& app, InputEvent e) {
    app.PreprocessInputEvent(e);
    app.HandleInputEvent(e);
}

void TypeInto(EditorApplication& app, const char* text) {
    for (const char* p = text; *p; ++p) {
        InputEvent e = InputEvent::Cleared();
        e.type = InputEvent::kKeyboard;
        e.keyboardKind = InputEvent::kChar;
        e.codePoint = u32(u8(*p));
        FeedEditor(app, e);
    }
}

void PressEnter(EditorApplication& app) {
    InputEvent e = InputEvent::Cleared();
    e.type = InputEvent::kKeyboard;
    e.keyCode = u32(Input::kKeyEnter);
    e.down = 1;
    FeedEditor(app, e);
    e = InputEvent::Cleared();
    e.type = InputEvent::kKeyboard;
    e.keyboardKind = InputEvent::kChar;
    e.codePoint = u32(Input::kKeyEnter);
    FeedEditor(app, e);
    e = InputEvent::Cleared();
    e.type = InputEvent::kKeyboard;
    e.keyCode = u32(Input::kKeyEnter);
    FeedEditor(app, e);
}

CodeEdit* DocumentEditor(EditorApplication& app) {
    for (Widget* w : app.GetGui()->FindWidgetsByClassName(Name::FromCString("CodeEdit")))
        if (!w->HasFlags(Widget::kReadOnly))
            return static_cast<CodeEdit*>(w);
    return nullptr;
}

// The text of the one copy under folder, its journal replayed; "<n copies>" without exactly one.
std::string CopyTextIn(const std::string& folder, const char* password) {
    std::vector<std::string> copies;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.path().extension() == ".tess")
            copies.push_back(e.path().string());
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

// The display closes the editor's connection while it runs with unsaved text under a
// password: its frame loop ends with 1, and the recovery copy holds the text.
TEST(EditorDisplayTest, ALostDisplayWritesTheRecoveryCopy) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under tests/with-display.sh";
    PinGLDriver();
    TempDir dir;
    // Where the editor's start puts its copies (RecoveryPlatform::DefaultFolder).
    setenv("XDG_STATE_HOME", dir.path.c_str(), 1);
    auto app = std::make_unique<EditorApplication>();
    ASSERT_TRUE(app->InitWithSize(400, 300, EditorApplication::kInitFlags, EditorApplication::kTitle));
    std::atomic<bool> typed{false};
    std::atomic<bool> ended{false};
    EditorApplication* editor = app.get();
    // On the loop's thread once it runs (the editor built): a password and a text.
    editor->PostToMainThread([editor, &typed] {
        editor->ShowPasswordDialog();
        for (int i = 0; i < 2; ++i) {
            TypeInto(*editor, "secret");
            PressEnter(*editor);
        }
        CodeEdit* edit = DocumentEditor(*editor);
        if (edit && edit->InsertText(String(kLostText)))
            typed = true;
    });
    const std::string window = std::to_string(editor->GetWindowId());
    std::thread killer([&] {
        for (int i = 0; i < 1000 && !typed; ++i)
            usleep(10000);
        // The server closes the editor's connection, as when the display goes away.
        const std::string command = "xkill -id " + window + " > /dev/null";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "xkill failed\n");
        // A loop that never ends fails here rather than at the suite's time-out.
        for (int i = 0; i < 1000 && !ended; ++i)
            usleep(10000);
        if (!ended) {
            fprintf(stderr, "the frame loop kept running without its display\n");
            _exit(1);
        }
    });
    const int rc = editor->RunMainLoop(60);
    ended = true;
    killer.join();
    ASSERT_TRUE(typed) << "the text was not typed";
    EXPECT_EQ(rc, 1);
    app.reset();
    EXPECT_EQ(CopyTextIn(dir.path, "secret"), kLostText);
}

// Counts the frames its loop draws.
class FrameCountingEditor : public EditorApplication {
public:
    std::atomic<int> drawn{0};
    void UpdateFrame(f32 dt) override {
        if (IsFrameDrawn())
            ++drawn;
        EditorApplication::UpdateFrame(dt);
    }
};

// A typed key draws one frame, the one that shows it; nothing follows while nothing changes
// (the caret's next blink is most of a second away).
TEST(EditorDisplayTest, ATypedKeyDrawsOneFrame) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under tests/with-display.sh";
    PinGLDriver();
    TempDir dir;
    setenv("XDG_STATE_HOME", dir.path.c_str(), 1);
    auto app = std::make_unique<FrameCountingEditor>();
    ASSERT_TRUE(app->InitWithSize(400, 300, EditorApplication::kInitFlags, EditorApplication::kTitle));
    FrameCountingEditor* editor = app.get();
    std::vector<int> perKey;
    std::string typed;
    const std::string window = std::to_string(editor->GetWindowId());
    std::thread script([editor, &perKey, &typed, &window] {
        auto quiet = [editor] {
            // Until a tenth of a second passes without a frame.
            for (int i = 0, last = -1; i < 100 && editor->drawn.load() != last; ++i) {
                last = editor->drawn.load();
                usleep(100000);
            }
        };
        quiet();
        // The first key also changes the foot's line about unsaved text: a frame of its own.
        for (const char* key : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
            if (perKey.size() == 3)
                break;
            const int before = editor->drawn.load();
            const auto posted = std::chrono::steady_clock::now();
            editor->PostToMainThread([editor, key] { TypeInto(*editor, key); });
            typed += key;
            // The key's frame, however slow the build, then a fifth of a second for a frame
            // that would follow it.
            for (int i = 0; i < 1000 && editor->drawn.load() == before; ++i)
                usleep(10000);
            usleep(200000);
            const int frames = editor->drawn.load() - before;
            // The key restarts the caret's blink, whose frame comes a blink period after it:
            // a key whose frame came so late that the wait reached the blink counts it too,
            // and is taken again with the next key.
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - posted;
            if (took.count() < 0.9 * CodeEdit::kBlinkPeriod || perKey.empty())
                perKey.push_back(frames);
            if (perKey.size() == 1) {
                // The foot's line follows the unsaved text's copy, which may settle after the
                // first key's frames on a slow build: passes of the loop with nothing typed
                // let it show before the keys that count.
                for (int i = 0; i < 15; ++i) {
                    editor->PostToMainThread([] {});
                    usleep(100000);
                }
            }
            quiet();
        }
        // Ended as the display going away ends it: nothing asks about the typed text.
        const std::string command = "xkill -id " + window + " > /dev/null";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "xkill failed\n");
    });
    const int rc = editor->RunMainLoop(60);
    script.join();
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(perKey.size(), 3u);
    EXPECT_EQ(perKey[1], 1);
    EXPECT_EQ(perKey[2], 1);
    EXPECT_EQ(DocumentEditor(*editor)->GetText(), String(typed.c_str()));
}

}  // namespace
