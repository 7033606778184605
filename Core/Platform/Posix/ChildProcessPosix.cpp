// The POSIX side of ChildProcess and SpawnProcess: pipes, fork, exec, poll, kill, waitpid.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/ChildProcess.h"
#include "Core/Clock.h"

extern char** environ;

namespace {

// Longest wait for the readers to deliver what an ended child left in its pipes.
constexpr u32 kDrainMs = 2000;
constexpr u32 kReadBytes = 16000;

void CloseDescriptor(i32* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

}  // namespace

i32 SpawnProcess(const SpawnRequest& r) {
    pid_t child = fork();
    if (child != 0)
        return child < 0 ? -1 : i32(child);
    // The child: only async-signal-safe calls from here on (another thread may have held
    // the heap's lock at the fork).
    if (r.detach) {
        setsid();
        pid_t program = fork();
        if (program != 0)
            _exit(program < 0 ? r.execFailureCode : 0);
    }
    for (i32 i = 0; i < r.closeCount; ++i)
        close(r.closeInChild[i]);
    const i32 sources[3] = {r.standardInput, r.standardOutput, r.standardError};
    for (i32 target = 0; target < 3; ++target) {
        if (sources[target] >= 0 && sources[target] != target)
            dup2(sources[target], target);
    }
    for (i32 target = 0; target < 3; ++target) {
        if (sources[target] >= 3)
            close(sources[target]);
    }
    if (r.workingDirectory && r.workingDirectory[0] && chdir(r.workingDirectory) != 0)
        _exit(2);
    execve(r.argv[0], r.argv, environ);
    _exit(r.execFailureCode);
}

bool ChildProcess::Start(const char* programPath, const char* workingDirectory, const String& arguments) {
    Kill();
    if (!programPath || !*programPath)
        return false;
    signal(SIGPIPE, SIG_IGN);
    // The argument vector is complete before the fork: the child must not allocate.
    Array<String> pieces = SplitArguments(arguments);
    Array<char*> argv;
    argv.PushBack(const_cast<char*>(programPath));
    for (const String& p : pieces)
        argv.PushBack(const_cast<char*>(p.CStr()));
    argv.PushBack(nullptr);

    // Close-on-exec, so that no other child started meanwhile inherits these ends.
    i32 fds[6] = {-1, -1, -1, -1, -1, -1};
    for (i32 i = 0; i < 3; ++i) {
        if (pipe2(fds + 2 * i, O_CLOEXEC) != 0) {
            for (i32& fd : fds)
                CloseDescriptor(&fd);
            return false;
        }
    }
    const i32 parentEnds[3] = {fds[1], fds[2], fds[4]};
    SpawnRequest request;
    request.argv = argv.Data();
    request.workingDirectory = workingDirectory;
    request.standardInput = fds[0];
    request.standardOutput = fds[3];
    request.standardError = fds[5];
    request.closeInChild = parentEnds;
    request.closeCount = 3;
    request.execFailureCode = 1;
    i32 pid = SpawnProcess(request);
    CloseDescriptor(&fds[0]);
    CloseDescriptor(&fds[3]);
    CloseDescriptor(&fds[5]);
    if (pid < 0) {
        for (i32& fd : fds)
            CloseDescriptor(&fd);
        return false;
    }
    m_pid = pid;
    m_exitCode = -1;
    m_input = fds[1];
    m_output = fds[2];
    m_error = fds[4];
    m_outputReader = new ChildProcessReader(this, 0, m_output);
    m_errorReader = new ChildProcessReader(this, 1, m_error);
    if (!m_outputReader->Start() || !m_errorReader->Start()) {
        // No child is left behind without its readers: it is killed and reaped.
        Kill();
        return false;
    }
    m_outputReader->WaitStarted();
    m_errorReader->WaitStarted();
    OnStarted();
    return true;
}

bool ChildProcess::WriteInput(const char* bytes, u64 length) {
    if (!bytes || m_pid == -1 || m_input < 0)
        return false;
    if (length == ~0ull)
        length = strlen(bytes);
    while (length > 0) {
        size_t piece = length > (1u << 30) ? size_t(1u << 30) : size_t(length);
        ssize_t n = write(m_input, bytes, piece);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        length -= u64(n);
    }
    return true;
}

void ChildProcess::Reaped(i32 status) {
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
}

bool ChildProcess::WaitForExit(i32 timeoutMs) {
    if (m_pid == -1)
        return true;
    int status = 0;
    Timer timer;
    timer.Start();
    for (;;) {
        pid_t r = waitpid(m_pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (r == m_pid)
            break;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (timer.GetElapsed() >= u32(timeoutMs))
            return false;
        Thread::Sleep(10);
    }
    // The child has ended: its pipes end once the readers have taken what it left there
    // (unless a process it started still holds them, which the time limit covers).
    Timer drain;
    drain.Start();
    while (drain.GetElapsed() < kDrainMs &&
           ((m_outputReader && !m_outputReader->IsFinished()) || (m_errorReader && !m_errorReader->IsFinished())))
        Thread::Sleep(1);
    CloseAll();
    Reaped(status);
    OnExited();
    return true;
}

void ChildProcess::Kill() {
    if (m_pid == -1)
        return;
    if (m_outputReader)
        m_outputReader->RequestStop();
    if (m_errorReader)
        m_errorReader->RequestStop();
    kill(m_pid, SIGKILL);
    CloseAll();
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    Reaped(status);
    OnExited();
}

void ChildProcess::CloseAll() {
    if (m_outputReader)
        m_outputReader->RequestStop();
    if (m_errorReader)
        m_errorReader->RequestStop();
    CloseDescriptor(&m_input);
    // A descriptor a reader may be polling closes only after the reader has been joined:
    // its number could otherwise be reused by another open meanwhile.
    if (m_outputReader) {
        m_outputReader->JoinAndDelete();
        m_outputReader = nullptr;
    }
    if (m_errorReader) {
        m_errorReader->JoinAndDelete();
        m_errorReader = nullptr;
    }
    CloseDescriptor(&m_output);
    CloseDescriptor(&m_error);
}

void ChildProcessReader::Run() {
    m_started.Signal();
    char buffer[kReadBytes];
    bool stopped = false;
    for (;;) {
        if (__atomic_load_n(&m_stop, __ATOMIC_ACQUIRE)) {
            stopped = true;
            break;
        }
        pollfd p{m_descriptor, POLLIN, 0};
        int ready = poll(&p, 1, 1000);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (__atomic_load_n(&m_stop, __ATOMIC_ACQUIRE)) {
            stopped = true;
            break;
        }
        if (ready == 0)
            continue;
        ssize_t n = read(m_descriptor, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;  // the stream has ended
        m_owner->OnOutput(buffer, i32(n), m_stream);
    }
    if (!stopped)
        m_owner->OnStreamClosed(m_stream);
}
