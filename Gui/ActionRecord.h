#pragma once

#include "Core/Delegate.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

// A named command held in a widget's action table. `shortcut` holds the shortcut text
// (alternatives separated by the character 0x01) that Widget::AddAction parses; the three
// display texts are stored and copied only.
class ActionRecord : public RefCounted {
public:
    ActionRecord();
    ActionRecord(const ActionRecord& other) = default;
    ActionRecord& operator=(const ActionRecord& other) = default;

    // Every field as in a freshly constructed record.
    void Reset();
    // `enabled` and `checked` from their query delegates.
    void Refresh();

    String name;
    String text1;
    String text2;
    String text3;
    String shortcut;
    String shortcutDisplay;
    u8 enabled = 1;
    u8 checked = 0;
    u8 global = 0;
    // 0: a held key's repeats do not trigger the action again (only a fresh press does).
    u8 repeat = 1;
    Delegate<bool()> isEnabled;
    Delegate<bool()> isChecked;
    Delegate<void()> onTrigger;
    Delegate<void(ActionRecord*)> onUpdate;
};
