// The worker threads the screens start for slow work (loading and
// unloading pedals, closing a plug-in editor, a delayed program change,
// outside programs), so that no screen handler waits. Each is started on a
// new detached thread by the screen code, holds no lock while it works,
// and takes the GDK lock only around toolkit calls and its closing switch.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/storage/global_settings.h"

// Loads `name` into the board view's selected slot behind the wait page;
// ends in State_Load_Effect's next state, or on the message screen with
// "Error loading effect!".
void threadLoadPedal(std::string name);
// Empties the slot and rewires.
void threadUnloadEffect(int slot);
// The same, then records the slot in the working copy of the board.
void threadUnloadEffectAndSave(int slot);
// The same, marks the board changed and switches to the current screen's
// next state.
void threadUnloadEffectSaveAndChangeState(int slot);
// Closes the plug-in editor of the slot and switches to the wait screen's
// next state.
void threadCloseGUI(int slot);
// Applies the program the slot's pedal widget shows, when it is still the
// one the dial stopped on, and records the slot in the working copy.
void threadProgramChanger(int slot);
// Runs the program argv[0] with the arguments, never through a shell.
void threadLauncher(std::vector<std::string> argv);

// Starts `work` on a new detached thread; the chain workers above are
// started through it so that teardown can wait for them. False (nothing
// started) once teardown has begun.
bool uiStartWorker(void (*work)(int), int slot);
bool uiStartLoadPedal(std::string name);
bool uiStartLauncher(std::vector<std::string> argv);
// Loads the parsed board `name` into the chain behind the wait page
// (threadLoadBoard), then shows its first page and switches to the wait
// screen's next state.
bool uiStartLoadBoard(XmlDocument doc, std::string name);
// Any other slow work of a screen, counted like the chain workers.
bool uiStartWorkerTask(std::function<void()> work);

// Teardown: no new worker starts, and this returns once the running ones
// have ended (they touch the chain being destroyed next).
void uiWaitForWorkers();
