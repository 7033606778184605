/*
 * Starts each record with both query delegates bound, so Refresh can call them on a fresh or reset
 * record.
 */
#include "Gui/ActionRecord.h"

namespace {
bool AlwaysTrue() { return true; }
bool AlwaysFalse() { return false; }
}  // namespace

ActionRecord::ActionRecord() : isEnabled(&AlwaysTrue), isChecked(&AlwaysFalse) {}

void ActionRecord::Reset() { *this = ActionRecord(); }

void ActionRecord::Refresh() {
    enabled = isEnabled() ? 1 : 0;
    checked = isChecked() ? 1 : 0;
}
