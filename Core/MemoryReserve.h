#pragma once

#include "Core/Types.h"

// Address space held back for the requests that cannot be refused.
//
// An allocation that cannot fail without ending the process (operator new, the growth of an
// Array or a pool, a String built where no caller can refuse) calls Spend when the heap
// cannot meet it: the reserve is given back to the system and the request tried once more,
// so the program lives on to say that memory is low and to let the user save. Only a
// request that fails with the reserve spent ends the process. A request larger than the
// reserve could not be met by it and never spends it. Threads that fail at once share one
// give-back: those that find the reserve gone while another thread frees it, or freed
// after their request failed, wait for it and try once more too.
//
// The reserve is pages mapped and never touched: it holds address space (what a capped or
// 32-bit process runs out of) without making any memory resident. A program takes it at
// start-up and again once memory allows (Take); TimesSpent tells it when to warn the user.
// Every function is safe on any thread.
namespace MemoryReserve {

// 32 MiB: a frame's drawing, a long line's layout and column index, a message box and the
// buffers of a save all fit in it at once.
constexpr u64 kBytes = u64(32) << 20;

// Maps the reserve unless it is held; false when its pages cannot be had.
bool Take();
// Whether the reserve is held now.
bool IsHeld();
// Gives the reserve back for a request of `bytes` that cannot be refused; true when the
// request is worth one more try: the reserve was given back (counted in TimesSpent), or
// another thread's give-back this thread has not seen finished, the memory being there
// since. False (the request has nothing more to try) when bytes is above kBytes, the
// reserve held or not, or when nothing was given back that this thread has not seen.
bool Spend(u64 bytes);
// Gives the reserve back without counting it (a program about to end, or a test).
void Release();
// How many times Spend gave the reserve back since the process started.
u32 TimesSpent();

}  // namespace MemoryReserve
