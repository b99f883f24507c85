// The user programs of the edited slot's pedal: saving the current
// settings at a place of the program list (State_Save_Effect_Params, then
// the name input and State_Save_User_Program), and the list of stored
// programs where they are renamed, deleted and moved
// (State_Manage_User_Programs, State_Rename_User_Program,
// State_Delete_User_Program_Confirmation). Used with the GDK lock held.
#pragma once

#include <string>
#include <vector>

#include "host/ui/state.h"

// Saving the edited pedal's settings as a user program: the list of
// places; BACK returns to `from`, a save ends on `after`.
void uiOpenSaveUserProgram(State* from, State* after);
// The list of the edited pedal's user programs; BACK returns to `back`.
void uiOpenUserProgramManager(State* back);
// The place the program list's cursor stands on.
int uiUserProgramManagerCursor();

// One text per user program place of the slot's pedal: the program's
// name, "USER %02d" (the place, from 1) for a program without one,
// "<EMPTY %02d>" for a free place.
std::vector<std::string> uiCreateEffectUserProgramList(int slot);
