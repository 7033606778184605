#include "Text/UndoHistory.h"

#include <new>

UndoGroup::~UndoGroup() {
    for (UndoCommand* command : commands)
        delete command;
}

// ---------------------------------------------------------------------------------------
// UndoStack

UndoStack::~UndoStack() {
    while (m_ring.Count() > 0)
        delete m_ring.PopFront();
}

// The ring keeps its slots when it empties: a commit follows, and its room was made ahead.
void UndoStack::DiscardNewest() { delete m_ring.PopBack(); }

// Drops groups while more than the limit are kept. An applied oldest group folds into the
// base state, which moves the cursor and the saved position down by one; the state before
// it becomes unreachable. With nothing applied the oldest group cannot go (the groups
// after it only apply on top of it), so the newest redo group goes instead.
void UndoStack::Trim() {
    while (m_ring.Count() > m_maxGroups) {
        if (m_current > 0) {
            --m_current;
            if (m_saved > 0)
                --m_saved;
            else
                m_savedValid = false;
            delete m_ring.PopFront();
            if (m_ring.Count() == 0)
                m_ring.Clear();
        } else {
            if (m_saved == m_ring.Count())
                m_savedValid = false;
            DiscardNewest();
        }
    }
}

void UndoStack::Push(UndoGroup* group) {
    SpinMutexLock lock(&m_lock);
    // The saved state may lie among the redo steps that go now.
    if (m_saved > m_current)
        m_savedValid = false;
    while (m_ring.Count() > m_current)
        DiscardNewest();
    m_ring.Push(group);
    ++m_current;
    Trim();
    onChange();
}

bool UndoStack::Undo() {
    SpinMutexLock lock(&m_lock);
    if (m_current < 1)
        return false;
    --m_current;
    UndoGroup* group = m_ring.At(m_current);
    for (i32 i = group->commands.Count() - 1; i >= 0; --i)
        group->commands[i]->Undo(group->owner);
    onChange();
    return true;
}

bool UndoStack::Redo() {
    SpinMutexLock lock(&m_lock);
    if (m_current >= m_ring.Count())
        return false;
    UndoGroup* group = m_ring.At(m_current);
    ++m_current;
    for (UndoCommand* command : group->commands)
        command->Do(group->owner);
    onChange();
    return true;
}

bool UndoStack::CanUndo() {
    SpinMutexLock lock(&m_lock);
    return CanUndoUnlocked();
}

bool UndoStack::CanRedo() {
    SpinMutexLock lock(&m_lock);
    return CanRedoUnlocked();
}

String UndoStack::GetUndoName() {
    SpinMutexLock lock(&m_lock);
    return m_current > 0 ? m_ring.At(m_current - 1)->name : String();
}

String UndoStack::GetRedoName() {
    SpinMutexLock lock(&m_lock);
    return m_current < m_ring.Count() ? m_ring.At(m_current)->name : String();
}

const UndoGroup* UndoStack::PeekUndo() {
    SpinMutexLock lock(&m_lock);
    return m_current > 0 ? m_ring.At(m_current - 1) : nullptr;
}

const UndoGroup* UndoStack::PeekRedo() {
    SpinMutexLock lock(&m_lock);
    return m_current < m_ring.Count() ? m_ring.At(m_current) : nullptr;
}

bool UndoStack::IsClean() {
    SpinMutexLock lock(&m_lock);
    return m_savedValid && m_current == m_saved;
}

void UndoStack::MarkSaved() {
    SpinMutexLock lock(&m_lock);
    m_saved = m_current;
    m_savedValid = true;
    onChange();
}

void UndoStack::Clear(bool markSaved) {
    SpinMutexLock lock(&m_lock);
    if (m_savedValid)
        m_savedValid = m_current == 0 && m_saved == 0;
    while (m_ring.Count() > 0)
        delete m_ring.PopFront();
    m_ring.Clear();
    m_current = 0;
    m_saved = 0;
    if (markSaved)
        m_savedValid = true;
    onChange();
}

void UndoStack::SetMaxGroups(i32 n) {
    SpinMutexLock lock(&m_lock);
    m_maxGroups = n < 0 ? 0 : n;
    Trim();
}

bool UndoStack::MakeRoom(i32 groups) {
    SpinMutexLock lock(&m_lock);
    return m_ring.TryMakeRoom(groups);
}

i32 UndoStack::NotifyChanged() {
    SpinMutexLock lock(&m_lock);
    onChange();
    return 0;
}

// ---------------------------------------------------------------------------------------
// UndoHistory

UndoHistory::UndoHistory() : m_stack(new UndoStack) {}

UndoHistory::~UndoHistory() {
    m_stack->onChange.Reset();
    m_stack->Clear(false);
    delete m_stack;
    delete m_open;
    delete m_spare;
}

bool UndoHistory::BeginGroup(const String& name) {
    if (m_open) {
        if (m_nestLock > 0) {
            ++m_depth;
            return true;
        }
        // Joined openings left unbalanced must not keep the group open here: it would be
        // replaced below and lost.
        m_depth = 0;
        EndGroup();
    }
    if (m_spare) {
        m_open = m_spare;
        m_spare = nullptr;
        m_open->name = name;
    } else {
        m_open = new UndoGroup(name, this);
    }
    return true;
}

bool UndoHistory::EndGroup() {
    if (m_depth >= 1) {
        --m_depth;
        return true;
    }
    if (!m_open)
        return false;
    UndoGroup* group = m_open;
    m_open = nullptr;
    if (group->commands.Count() == 0)
        delete group;
    else
        m_stack->Push(group);
    return true;
}

bool UndoHistory::Execute(UndoCommand* command) {
    if (m_open) {
        m_open->commands.PushBack(command);
        command->Do(this);
        return true;
    }
    command->Do(this);
    delete command;
    return false;
}

bool UndoHistory::Record(UndoCommand* command) {
    if (m_open) {
        m_open->commands.PushBack(command);
        return true;
    }
    delete command;
    return false;
}

bool UndoHistory::MakeRecordRoom(i32 commands, bool fresh) {
    if (!m_stack->MakeRoom(2))
        return false;
    if (!fresh)
        return !m_open || m_open->commands.TryReserve(m_open->commands.Count() + commands);
    if (!m_spare) {
        m_spare = new (std::nothrow) UndoGroup(String(), this);
        if (!m_spare)
            return false;
    }
    return m_spare->commands.TryReserve(commands);
}

bool UndoHistory::BeginNestedGroup(const String& name) {
    ++m_nestLock;
    return BeginGroup(name);
}

bool UndoHistory::EndNestedGroup() {
    --m_nestLock;
    return EndGroup();
}

void UndoHistory::DiscardGroup() {
    delete m_open;
    m_open = nullptr;
    m_depth = 0;
}
