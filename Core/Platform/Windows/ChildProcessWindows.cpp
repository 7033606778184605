// The Windows program starts no child processes: every start reports failure.

#include "Core/ChildProcess.h"

i32 SpawnProcess(const SpawnRequest&) { return -1; }

bool ChildProcess::Start(const char*, const char*, const String&) {
    Kill();
    return false;
}

bool ChildProcess::WriteInput(const char*, u64) { return false; }

void ChildProcess::Reaped(i32) {
    m_exitCode = -1;
    m_pid = -1;
}

bool ChildProcess::WaitForExit(i32) { return true; }

void ChildProcess::Kill() {}

void ChildProcess::CloseAll() {}

void ChildProcessReader::Run() { m_started.Signal(); }
