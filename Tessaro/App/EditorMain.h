#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"

// The editor application over the arguments (the program path removed): 0 when it ran and
// closed, 1 when its window could not be opened.
u32 EditorMain(const Array<String>& arguments);
// EditorMain with the log file of the environment's "TESSARO_LOG_FILE" open around it; the
// process's exit status.
int RunEditorProcess(const Array<String>& arguments);
