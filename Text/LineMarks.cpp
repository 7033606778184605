/*
 * Keeps marked lines in a sorted array without duplicates, so one binary search serves both the
 * membership test and the toggle, with flags held apart in a hash map.
 */
#include "Text/LineMarks.h"

namespace {

// Index of the first marked line not below line.
i32 LowerBound(const Array<i32>& lines, i32 line) {
    i32 lo = 0;
    i32 hi = lines.Count();
    while (lo < hi) {
        i32 mid = (lo + hi) / 2;
        if (lines[mid] < line)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

bool LineMarks::IsMarked(i32 line) const {
    i32 i = LowerBound(m_marked, line);
    return i < m_marked.Count() && m_marked[i] == line;
}

void LineMarks::Toggle(i32 line) {
    i32 i = LowerBound(m_marked, line);
    if (i < m_marked.Count() && m_marked[i] == line) {
        for (i32 k = i + 1; k < m_marked.Count(); ++k)
            m_marked[k - 1] = m_marked[k];
        m_marked.Resize(m_marked.Count() - 1);
        m_flagged.Remove(line);
    } else {
        m_marked.PushBack(line);
        // Shifts from the end down, so no line is overwritten before it is copied: {3, 9} with 7
        // goes {3, 9, 7}, {3, 9, 9}, {3, 7, 9}.
        for (i32 k = m_marked.Count() - 1; k > i; --k)
            m_marked[k] = m_marked[k - 1];
        m_marked[i] = line;
    }
}

void LineMarks::SetFlag(i32 line, bool on) {
    // The key's presence is the flag; its value is not read.
    if (on)
        m_flagged.FindOrInsert(line);
    else
        m_flagged.Remove(line);
}

void LineMarks::Clear() {
    m_marked.Clear();
    m_flagged.Clear();
}
