/*
 * Provides an element type whose special members keep shared counts of live objects, copies and
 * misuse. A container test calls Reset, works on the container, then compares the counters. They
 * are plain statics without locking, so use the type from one thread at a time.
 */
#pragma once

#include <utility>

#include "Core/Types.h"

// Test element that counts live objects and copies and flags use of dead or raw slots,
// so container tests catch leaks, double destruction and moves that copy.
struct Counted {
    static constexpr u32 kAlive = 0x600DF00Du;
    static constexpr u32 kDead = 0xDEADDEADu;
    static inline i64 s_live = 0;
    static inline i64 s_copies = 0;
    static inline i64 s_errors = 0;

    u32 magic;
    int value;

    Counted() : magic(kAlive), value(0) { ++s_live; }
    explicit Counted(int v) : magic(kAlive), value(v) { ++s_live; }
    Counted(const Counted& o) : magic(kAlive), value(o.value) {
        Check(o);
        ++s_live;
        ++s_copies;
    }
    // The source stays alive with value -1: it still counts in s_live and must still be destroyed.
    Counted(Counted&& o) noexcept : magic(kAlive), value(o.value) {
        Check(o);
        o.value = -1;
        ++s_live;
    }
    Counted& operator=(const Counted& o) {
        Check(*this);
        Check(o);
        value = o.value;
        ++s_copies;
        return *this;
    }
    Counted& operator=(Counted&& o) noexcept {
        Check(*this);
        Check(o);
        value = o.value;
        o.value = -1;
        return *this;
    }
    // Marking the slot dead lets a second destruction show up as an error.
    ~Counted() {
        Check(*this);
        magic = kDead;
        --s_live;
    }
    friend void swap(Counted& a, Counted& b) {
        Check(a);
        Check(b);
        std::swap(a.value, b.value);
    }

    static void Check(const Counted& c) {
        if (c.magic != kAlive)
            ++s_errors;
    }
    // Call it while no object is alive, or later destructors take s_live below zero.
    static void Reset() {
        s_live = 0;
        s_copies = 0;
        s_errors = 0;
    }
};
