// The current screen and the one switch between screens. [ui]: called
// with the GDK lock held (switchState checks it in the checking builds),
// from screen handlers, from workers ending their work, from start-up and
// from the termination path.
#pragma once

#include "host/ui/state.h"

extern State* curState;       // none until the first switch
extern State* enteringState;  // where a running switch goes; a leave handler may look

// Makes `s` current: resets the footswitch timing, runs the old screen's
// leave, shows `s`'s page and runs its enter. Nothing for none, and nothing
// while a message waits for its answer. Switching to the current screen
// runs its leave and enter again.
void switchState(State* s);

State* getStartupState();        // State_ProgramMode
State* getWaitBootState();       // State_Wait_Boot
State* getWaitState();           // State_Wait
State* getInstallEffectState();  // State_Install_Effect

// The record named `name` ("State_Message"), none when there is no such
// screen.
State* stateByName(const char* name);
