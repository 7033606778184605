#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"

// The editor application over the arguments (the program path removed): 0 when it ran and
// closed, 1 when its window could not be opened.
u32 EditorMain(const Array<String>& arguments);
// The environment variable that names the log file (the editor writes none without it).
constexpr const char* kLogFileVariable = "TESSARO_LOG_FILE";
// EditorMain with the log file open around it (appended to; none when logPath is empty or
// cannot be opened); the process's exit status. The process entry reads the path from the
// environment as UTF-8, whatever the system's code page.
int RunEditorProcess(const Array<String>& arguments, const String& logPath);
