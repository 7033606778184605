#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "Application/GameApplication.h"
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

// Logout, shutdown and Ctrl+C end the editor through its frame loop, which keeps the unsaved
// text (a recovery copy) and clears memory first; the handler only records the signal.
void OnTerminationSignal(int number) { GameApplication::RequestTermination(number); }

void CatchTerminationSignals() {
    struct sigaction action = {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGHUP, SIGINT})
        sigaction(number, &action, nullptr);
}

// The process then ends by the signal that asked, as it would have without the handler.
void EndBySignal(int number) {
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
}

}  // namespace

int main(int argc, char** argv) {
    ForbidCoreDumps();
    KeepTheHeapTop();
    Array<String> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.PushBack(String(argv[i]));
    const char* logPath = getenv(kLogFileVariable);
    CatchTerminationSignals();
    int status = RunEditorProcess(arguments, String(logPath ? logPath : ""));
    const i32 reason = GameApplication::GetTerminationReason();
    if (reason > 0)
        EndBySignal(reason);
    return status;
}
