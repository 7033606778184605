#pragma once

#include "Core/Types.h"

class Thread;

// What Thread needs of the operating system; the bodies live in Platform/<OS>/Thread<OS>.cpp.
// The portable Thread keeps the registry, numbering, stop counter and join rules.
struct ThreadPlatform {
    // Creates the OS thread, which calls Run(thread). Sets thread->m_handle before the
    // thread starts; on failure clears it and returns false.
    static bool Create(Thread* thread);
    // Runs the thread's body: the new thread's first call.
    static void Run(Thread* thread);
    // On the new thread, before anything else: records what SetPriority needs.
    static void RecordStart(Thread* thread);
    // Waits for the thread to end and frees its record (thread->m_handle).
    static void Join(Thread* thread);
};
