#pragma once

#include "Core/Array.h"
#include "Core/Event.h"
#include "Core/String.h"
#include "Core/Thread.h"
#include "Core/Types.h"

class ChildProcessReader;

// Starts a program as a child process with its standard input, output and error on pipes.
// Two reader threads deliver what the child writes to OnOutput (stream 0 standard output,
// 1 standard error) and call OnStreamClosed when a stream ends without a stop request.
// The owner writes to the child's input, waits for it with a time-out or kills it; Start,
// WriteInput, WaitForExit and Kill are called from that one thread. A successful Start
// means the child was created: a program that cannot be run ends it with exit code 1, a
// working directory that cannot be entered with exit code 2. After a wait that sees the
// child end, everything it wrote has been delivered. Writing to a child that has ended
// fails instead of ending this process (SIGPIPE is ignored from the first Start on).
//
// The operating-system side lives in the platform files (Platform/Posix on Linux); the
// child runs only async-signal-safe calls between fork and exec.
class ChildProcess {
public:
    ChildProcess();
    // Kills a child still held, as Kill.
    virtual ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Kills a previous child first. arguments are split as SplitArguments does; the
    // program path comes first in the child's argument vector. An empty working
    // directory keeps this process's.
    bool Start(const char* programPath, const char* workingDirectory, const String& arguments);
    // length ~0 (-1): up to the terminating NUL. False without bytes, without a child or
    // when the child no longer reads its input.
    bool WriteInput(const char* bytes, u64 length);
    bool IsRunning() const { return m_pid != -1; }
    // timeoutMs < 0 waits without limit. True at once without a child; true when the
    // child ended (it is reaped, its output delivered, OnExited called); false on a
    // time-out or a failed wait.
    bool WaitForExit(i32 timeoutMs);
    // Nothing without a child; else stops the readers, kills and reaps the child, OnExited.
    void Kill();
    // Stops and joins the readers and closes the pipes; the child is left alone.
    void CloseAll();
    // The exit code of the last child reaped after it exited on its own; -1 when it was
    // killed, ended by a signal or none was reaped.
    i32 GetExitCode() const { return m_exitCode; }

    // Arguments from one string: bytes up to 32 (blanks and control characters) outside
    // double quotes separate them; a double quote toggles quoting and is dropped; empty
    // pieces are dropped.
    static Array<String> SplitArguments(const String& arguments);

protected:
    virtual void OnStarted() {}
    virtual void OnExited() {}
    // On a reader thread; stream 0 standard output, 1 standard error.
    virtual void OnOutput(const char* bytes, i32 count, i32 stream) {
        (void)bytes;
        (void)count;
        (void)stream;
    }
    // On a reader thread, when a stream ended without a stop request.
    virtual void OnStreamClosed(i32 stream) { (void)stream; }

private:
    friend class ChildProcessReader;

    void Reaped(i32 status);

    i32 m_pid = -1;
    i32 m_input = -1;   // write end of the child's standard input
    i32 m_output = -1;  // read end of its standard output
    i32 m_error = -1;   // read end of its standard error
    ChildProcessReader* m_outputReader = nullptr;
    ChildProcessReader* m_errorReader = nullptr;
    i32 m_exitCode = -1;
};

// Reads one of the child's streams until it ends or a stop is requested, polling with a
// time-out of one second so that a stop request is seen in time.
class ChildProcessReader : public Thread {
public:
    ChildProcessReader(ChildProcess* owner, i32 stream, i32 descriptor);
    ~ChildProcessReader() override;

    void Run() override;
    void RequestStop() override { __atomic_store_n(&m_stop, 1u, __ATOMIC_RELEASE); }
    // Waits until the thread has signalled that it runs.
    void WaitStarted() { m_started.Wait(-1); }

private:
    ChildProcess* m_owner;
    i32 m_stream;
    i32 m_descriptor;
    Event m_started;
    u32 m_stop = 0;
};

// Starts a program in a new process without a shell. Everything the child needs is made
// before the fork; between fork and exec the child calls only async-signal-safe
// functions. Used by ChildProcess and by the application's open-in-default-handler.
struct SpawnRequest {
    // Program path first, null-terminated.
    char* const* argv = nullptr;
    // Entered before exec when not null and not empty; failure ends the child with code 2.
    const char* workingDirectory = nullptr;
    // Descriptors that become 0, 1 and 2 in the child (-1 = inherited).
    i32 standardInput = -1;
    i32 standardOutput = -1;
    i32 standardError = -1;
    // Descriptors closed in the child (the parent's pipe ends).
    const i32* closeInChild = nullptr;
    i32 closeCount = 0;
    // A new session and an intermediate process that ends at once, so that the program is
    // adopted by init: the caller reaps the intermediate process only.
    bool detach = false;
    // The child's exit code when exec fails.
    i32 execFailureCode = 127;
};

// The child's process id, or -1 when fork failed.
i32 SpawnProcess(const SpawnRequest& request);
