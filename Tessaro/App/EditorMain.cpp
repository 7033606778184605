// The program's portable entry: the optional log file, the configuration file, the window
// and the frame loop. The process entry (main or WinMain, with its crash-dump policy) is in
// Tessaro/App/Platform/<System>/EditorEntry<System>.cpp.

#include "Tessaro/App/EditorMain.h"

#include <stdlib.h>

#include "Core/ConfigVar.h"
#include "Core/Log.h"
#include "IO/File.h"
#include "Tessaro/App/EditorApplication.h"
#include "Tessaro/StackWipe.h"
#include "Text/ConfigFile.h"

namespace {

// A lower cap of pasted and clipboard text, in bytes, for the tests (never a higher one).
constexpr const char* kTextCapVariable = "TESSARO_MAX_TEXT_BYTES";

// Opened through the engine's file (UTF-16 names on Windows) before the engine starts and
// closed after it has stopped, so that the start-up and shut-down lines reach it.
File* g_logFile = nullptr;

void WriteLogLine(u32 level, const String& message) {
    (void)level;
    if (!g_logFile)
        return;
    String line = message + "\n";
    u32 done = 0;
    g_logFile->Write(line.CStr(), u32(line.Length()), &done);
}

}  // namespace

u32 EditorMain(const Array<String>& arguments) {
    (void)arguments;
    EditorApplication* app = new EditorApplication();
    if (const char* cap = getenv(kTextCapVariable)) {
        long long bytes = strtoll(cap, nullptr, 10);
        if (bytes > 0)
            app->SetMaxTextBytes(bytes);
    }
    if (g_logFile) {
        LogCallback toFile;
        toFile = [](u32 level, const String& message) { WriteLogLine(level, message); };
        Log::Get()->AddCallback(toFile);
    }
    ConfigFile::LoadFile(String("Tessaro.cfg"));
    u32 result = 1;
    if (app->InitWithSize(EditorApplication::ConfiguredWidth(), EditorApplication::ConfiguredHeight(),
                          EditorApplication::kInitFlags, EditorApplication::kTitle)) {
        app->SetTargetFps(60);
        result = u32(app->RunMainLoop(60));
        Log::Printf("%08x", StackWipe::CheckValue());
    }
    delete app;
    return result;
}

int RunEditorProcess(const Array<String>& arguments, const String& logPath) {
    File log;
    if (!logPath.IsEmpty() && log.OpenText(logPath, "a"))
        g_logFile = &log;
    int status = int(EditorMain(arguments));
    g_logFile = nullptr;
    log.Close();
    return status;
}
