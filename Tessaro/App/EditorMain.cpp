// The program's portable entry: the optional log file, the configuration file, the window
// and the frame loop. The process entry (main or WinMain, with its crash-dump policy) is in
// Tessaro/App/Platform/<System>/EditorEntry<System>.cpp.

#include "Tessaro/App/EditorMain.h"

#include <stdio.h>
#include <stdlib.h>

#include "Core/ConfigVar.h"
#include "Core/Log.h"
#include "Tessaro/App/EditorApplication.h"
#include "Tessaro/StackWipe.h"
#include "Text/ConfigFile.h"

namespace {

// The log goes to no file unless this variable names one (the tests read it).
constexpr const char* kLogFileVariable = "TESSARO_LOG_FILE";
// A lower cap of pasted and clipboard text, in bytes, for the tests (never a higher one).
constexpr const char* kTextCapVariable = "TESSARO_MAX_TEXT_BYTES";

FILE* g_logFile = nullptr;

void WriteLogLine(u32 level, const String& message) {
    (void)level;
    if (!g_logFile)
        return;
    fputs(message.CStr(), g_logFile);
    fputc('\n', g_logFile);
    fflush(g_logFile);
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

int RunEditorProcess(const Array<String>& arguments) {
    if (const char* logPath = getenv(kLogFileVariable)) {
        if (*logPath)
            g_logFile = fopen(logPath, "a");
    }
    int status = int(EditorMain(arguments));
    if (g_logFile)
        fclose(g_logFile);
    return status;
}
