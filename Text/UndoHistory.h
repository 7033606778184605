#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/Locks.h"
#include "Core/String.h"
#include "Core/Types.h"

// Undo and redo of whole user actions.
//
// An UndoCommand is one undoable edit; its creator allocates it with new and hands it to
// the history, which owns it from then on and deletes it (without undoing it) when it
// falls out of the history. The commands of one user action are collected in an open
// UndoGroup (BeginGroup ... EndGroup) and committed to the UndoStack as one step.
//
// The stack keeps at most maxGroups groups (100 by default) and a cursor: groups below
// the cursor are applied, the rest can be redone until the next commit discards them.
// It also remembers the cursor of the last save: IsClean is true exactly when the text is
// in the state it had at the last MarkSaved. Once that state can no longer be reached
// (its groups were trimmed away or discarded as redo steps), the history reports unsaved
// changes until the next MarkSaved or Clear(true).
//
// Every UndoStack operation except the Unlocked queries takes the stack's spin lock and
// keeps it while commands run and while onChange runs, so neither may call a locked
// operation of the same stack. UndoHistory itself is used from one thread.

class UndoHistory;

class UndoCommand {
public:
    virtual ~UndoCommand() {}
    // Applies, or re-applies, the edit.
    virtual void Do(UndoHistory* history) = 0;
    // Reverts the edit.
    virtual void Undo(UndoHistory* history) = 0;
};

struct UndoGroup {
    Array<UndoCommand*> commands;  // in execution order
    String name;
    UndoHistory* owner = nullptr;  // passed to every Do and Undo of the group

    UndoGroup(const String& groupName, UndoHistory* history) : name(groupName), owner(history) {}
    // Deletes the commands in index order, without undoing them.
    ~UndoGroup();
    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;
};

class UndoStack {
public:
    static constexpr i32 kDefaultMaxGroups = 100;

    UndoStack() = default;
    // Deletes the groups without undoing them; onChange is not called.
    ~UndoStack();
    UndoStack(const UndoStack&) = delete;
    UndoStack& operator=(const UndoStack&) = delete;

    // Commits a group (taking ownership): discards the redo groups, appends it, moves the
    // cursor past it, trims the oldest groups beyond the limit, then calls onChange.
    void Push(UndoGroup* group);
    // Undoes the group before the cursor (commands last to first); false when there is none.
    bool Undo();
    // Redoes the group at the cursor (commands first to last); false when there is none.
    bool Redo();
    bool CanUndo();
    bool CanRedo();
    // For code that already holds the lock (a command or the change callback).
    bool CanUndoUnlocked() const { return m_current > 0; }
    bool CanRedoUnlocked() const { return m_current < m_ring.Count(); }
    // Name of the group the next Undo (Redo) would run; empty when there is none.
    String GetUndoName();
    String GetRedoName();
    // The group the next Undo (Redo) would run, or null: for an owner that checks a step
    // before it takes it. Valid until the stack next changes.
    const UndoGroup* PeekUndo();
    const UndoGroup* PeekRedo();
    // True when the text is in its last saved state.
    bool IsClean();
    // The current state becomes the saved state; then onChange.
    void MarkSaved();
    // Deletes every group without undoing it; then onChange. With markSaved the (now empty)
    // current state is the saved state; otherwise the history stays clean only when it
    // was clean with nothing applied.
    void Clear(bool markSaved);
    // Sets the limit (a negative one counts as 0) and trims at once; onChange is not called.
    void SetMaxGroups(i32 n);
    // Calls onChange; returns 0.
    i32 NotifyChanged();
    // Room for `groups` more commits without growing the ring; false, nothing changed, when
    // it cannot be had. A commit that discards redo groups keeps the room it had.
    bool MakeRoom(i32 groups);

    i32 GetMaxGroups() const { return m_maxGroups; }
    // Committed groups and the cursor (groups applied).
    i32 GetCount() const { return m_ring.Count(); }
    i32 GetCurrent() const { return m_current; }

    // Called after every change of the cursor or the saved state, under the lock.
    Delegate<void()> onChange;

private:
    void Trim();
    void DiscardNewest();

    i32 m_current = 0;
    i32 m_maxGroups = kDefaultMaxGroups;
    RingBuffer<UndoGroup*> m_ring;
    i32 m_saved = 0;
    SpinMutex m_lock;
    bool m_savedValid = true;
};

class UndoHistory {
public:
    UndoHistory();
    // Silences onChange, deletes the committed groups, then the open group; nothing is
    // undone.
    virtual ~UndoHistory();
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    virtual UndoStack* GetStack() { return m_stack; }
    // Opens a group. While nested openings are active, a call with a group already open
    // joins it instead (EndGroup then only counts down); otherwise an open group is
    // closed first. True.
    virtual bool BeginGroup(const String& name);
    // Appends the command to the open group and applies it (true). Without an open group
    // the edit is applied and the command deleted at once: it cannot be undone (false).
    virtual bool Execute(UndoCommand* command);
    // As Execute for an edit that is already applied: the command is not run.
    virtual bool Record(UndoCommand* command);
    // Closes one opening: a joined opening only counts down; the group itself is committed,
    // or deleted when it holds no command. False when no group is open.
    virtual bool EndGroup();

    bool BeginUnnamedGroup() { return BeginGroup(String()); }
    // An opening that later openings may join.
    bool BeginNestedGroup(const String& name);
    bool EndNestedGroup();
    // Deletes the open group and its commands without undoing them.
    void DiscardGroup();

    bool HasOpenGroup() const { return m_open != nullptr; }
    // Room to record `commands` more commands without allocating: in the open group, or with
    // fresh in a group that the next BeginGroup opens (made now and kept for it), with room in
    // the stack for the groups committed on the way (the open one, and the new one when it
    // ends). False when the memory cannot be had; what was made stays for the next call.
    bool MakeRecordRoom(i32 commands, bool fresh);

private:
    UndoStack* m_stack;
    UndoGroup* m_open = nullptr;
    UndoGroup* m_spare = nullptr;  // made ahead by MakeRecordRoom for the next BeginGroup
    i32 m_depth = 0;
    i32 m_nestLock = 0;
};
