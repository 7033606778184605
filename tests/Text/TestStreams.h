#pragma once

#include "IO/Stream.h"

// A sink that takes at most `room` bytes in all and then reports short writes.
class LimitedSink : public Stream {
public:
    explicit LimitedSink(u32 room) : m_room(room) {}
    bool Write(const void*, u32 count, u32* done) override {
        u32 n = count < m_room ? count : m_room;
        m_room -= n;
        *done = n;
        return n == count;
    }

private:
    u32 m_room;
};
