// The Windows bodies of Thread: threads of the C runtime, priorities, thread-local slots.
#include <windows.h>

#include <process.h>

#include "Core/Clock.h"
#include "Core/Cpu.h"
#include "Core/Platform/ThreadPlatform.h"
#include "Core/Platform/Windows/WideString.h"
#include "Core/Platform/WindowsRules.h"
#include "Core/Profiler.h"
#include "Core/Thread.h"

namespace {
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up once by name: older systems do not have it, and threads stay unnamed there.
SetThreadDescriptionFn DescriptionFunction() {
    static SetThreadDescriptionFn fn = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        FARPROC p = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        SetThreadDescriptionFn f;
        static_assert(sizeof(f) == sizeof(p), "function pointers");
        memcpy(&f, &p, sizeof(f));
        return f;
    }();
    return fn;
}

unsigned __stdcall EntryTrampoline(void* self) {
    Thread* thread = static_cast<Thread*>(self);
    if (SetThreadDescriptionFn describe = DescriptionFunction())
        describe(GetCurrentThread(), WideString(thread->GetName()));
    ThreadPlatform::Run(thread);
    return 0;
}

// The process's processors less the one running the caller, when that leaves any; the
// thread runs wherever the system puts it otherwise.
void KeepOffCurrentProcessor(HANDLE thread) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    const DWORD cpu = GetCurrentProcessorNumber();
    if (cpu >= sizeof(DWORD_PTR) * 8 || !GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return;
    const DWORD_PTR bit = DWORD_PTR(1) << cpu;
    if ((process & bit) != 0 && (process & ~bit) != 0)
        SetThreadAffinityMask(thread, process & ~bit);
}
}  // namespace

bool ThreadPlatform::Create(Thread* thread) {
    // Created suspended so that the handle is stored before the thread can look at it.
    uintptr_t h = _beginthreadex(nullptr, 0, &EntryTrampoline, thread, CREATE_SUSPENDED, nullptr);
    if (h == 0 || h == uintptr_t(-1))
        return false;
    thread->m_handle = reinterpret_cast<void*>(h);
    if (thread->m_offStarter)
        KeepOffCurrentProcessor(reinterpret_cast<HANDLE>(h));
    ResumeThread(reinterpret_cast<HANDLE>(h));
    return true;
}

void ThreadPlatform::Run(Thread* thread) { thread->ThreadMain(); }

void Thread::LetOntoStarter() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (m_handle && m_offStarter && GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        SetThreadAffinityMask(static_cast<HANDLE>(m_handle), process);
}

void ThreadPlatform::RecordStart(Thread* thread) {
    thread->m_startNice = 0;
    __atomic_store_n(&thread->m_kernelId, u32(GetCurrentThreadId()), __ATOMIC_RELEASE);
}

void ThreadPlatform::Join(Thread* thread) {
    HANDLE h = static_cast<HANDLE>(thread->m_handle);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

bool Thread::SetPriority(u32 priority) {
    if (!m_handle)
        return false;
    return SetThreadPriority(static_cast<HANDLE>(m_handle), WindowsRules::ThreadPriorityForArgument(priority)) != 0;
}

void Thread::Sleep(i32 ms) {
    PROFILE_SCOPE(1, "Thread::Sleep");
    // Measured, so that a sleep never ends early (the timer's granule may round it down).
    PreciseTimer timer;
    timer.Start();
    u64 total = u64(ms < 0 ? 0 : ms) * 1000;
    ::Sleep(DWORD(ms < 0 ? 0 : ms));
    for (;;) {
        u64 elapsed = timer.GetElapsed();
        if (elapsed >= total)
            break;
        ::Sleep(DWORD((total - elapsed + 999) / 1000));
    }
}

u64 Thread::GetCurrentId() { return u64(GetCurrentThreadId()); }

u32 Thread::GetLogicalCoreCount() {
    i32 n = Cpu::LogicalCores();
    if (n > 0)
        return u32(n);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : u32(info.dwNumberOfProcessors);
}

u32 Thread::GetUsableCoreCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return GetLogicalCoreCount();
    u32 n = 0;
    for (; process != 0; process &= process - 1)
        ++n;
    return n;
}

namespace Tls {
static_assert(TLS_OUT_OF_INDEXES == kInvalidKey, "an invalid slot reads as the invalid key");

bool CreateKey(u32* key) {
    *key = u32(TlsAlloc());
    return *key != kInvalidKey;
}

bool DeleteKey(u32 key) { return key != kInvalidKey && TlsFree(DWORD(key)) != 0; }

void* Get(u32 key) { return key == kInvalidKey ? nullptr : TlsGetValue(DWORD(key)); }

bool Set(u32 key, void* value) { return key != kInvalidKey && TlsSetValue(DWORD(key), value) != 0; }
}  // namespace Tls
