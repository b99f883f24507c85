// The workers that end on a screen: each does its slow work holding no
// lock, then takes the GDK lock for what it shows and its closing switch
// (counted like every worker, host/core/workers.h).
#pragma once

#include <string>

// Loads `name` into the board view's selected slot behind the wait page;
// ends where the wait leads, or on the message screen with "Error loading
// effect!".
void threadLoadPedal(std::string name);
// Empties the slot, records it in the working copy, marks the board
// changed and switches to the current screen's next state.
void threadUnloadEffectSaveAndChangeState(int slot);
// Closes the plug-in editor of the slot and goes where the wait leads.
void threadCloseGUI(int slot);
// Applies the program the slot's pedal widget shows, when it is still the
// one the dial stopped on, and records the slot in the working copy.
void threadProgramChanger(int slot);

bool uiStartLoadPedal(std::string name);

// A board's load is done (boardLoadFile's worker calls it): its first page
// shows and the wait page goes where it leads. [worker]
void uiShowLoadedBoard();
// The board `name` could not be put in: the user hears that the one before
// it still plays, and the message leads where the wait would have. [worker]
void uiShowBoardLoadFailure(const std::string& name);
