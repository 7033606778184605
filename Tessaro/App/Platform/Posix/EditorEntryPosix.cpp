#include <malloc.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "Tessaro/App/EditorMain.h"

namespace {

// The document text and the password must never reach a core file.
void ForbidCoreDumps() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// The GL driver frees blocks at the top of the C library's heap and takes them again every
// frame (the software renderer's per-frame data); trimmed each time, they came back as fresh
// pages, which was half of what an idle window with a blinking caret cost. What the C
// library keeps holds nothing: the heap wipes every block before handing it back.
void KeepTheHeapTop() {
#ifdef M_TRIM_THRESHOLD
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    ForbidCoreDumps();
    KeepTheHeapTop();
    Array<String> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.PushBack(String(argv[i]));
    const char* logPath = getenv(kLogFileVariable);
    return RunEditorProcess(arguments, String(logPath ? logPath : ""));
}
