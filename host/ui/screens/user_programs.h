// The user programs of the edited slot's pedal: saving the current
// settings at a place of the program list (State_Save_Effect_Params, then
// the name input and State_Save_User_Program), and the list of stored
// programs where they are renamed, deleted and moved
// (State_Manage_User_Programs, State_Rename_User_Program,
// State_Delete_User_Program_Confirmation). Used with the GDK lock held.
#pragma once

#include <string>
#include <vector>

// One text per user program place of the slot's pedal: the program's
// name, "USER %02d" (the place, from 1) for a program without one,
// "<EMPTY %02d>" for a free place.
std::vector<std::string> uiCreateEffectUserProgramList(int slot);
