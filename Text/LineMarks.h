#pragma once

#include "Core/Array.h"
#include "Core/HashMap.h"
#include "Core/Types.h"

// Marked lines of a text, some of them flagged; lines are 0-based indices. A line loses
// its flag when its mark goes; a flag without a mark is kept but means nothing to a view.
class LineMarks {
public:
    // Marks an unmarked line, unmarks a marked one.
    void Toggle(i32 line);
    void SetFlag(i32 line, bool on);
    bool IsMarked(i32 line) const;
    bool IsFlagged(i32 line) const { return m_flagged.Find(line) >= 0; }
    // Ascending.
    const Array<i32>& GetMarked() const { return m_marked; }
    void Clear();

private:
    Array<i32> m_marked;  // ascending
    HashMap<i32, u8> m_flagged;
};
