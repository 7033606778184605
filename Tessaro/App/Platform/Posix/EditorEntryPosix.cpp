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

}  // namespace

int main(int argc, char** argv) {
    ForbidCoreDumps();
    Array<String> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.PushBack(String(argv[i]));
    const char* logPath = getenv(kLogFileVariable);
    return RunEditorProcess(arguments, String(logPath ? logPath : ""));
}
