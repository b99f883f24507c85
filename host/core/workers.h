// The worker threads the screens start for slow work (loading and
// unloading pedals, closing a plug-in editor, a delayed program change,
// outside programs), so that no screen handler waits. Each is started on a
// new detached thread, holds no lock while it works, and takes the GDK
// lock only around toolkit calls and its closing switch. The workers that
// end on a screen are the interface's (host/ui/screen_workers.h); these
// are the ones that do not, and the counting every worker goes through.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Empties the slot and rewires.
void threadUnloadEffect(int slot);
// The same, then records the slot in the working copy of the board.
void threadUnloadEffectAndSave(int slot);
// Runs the program argv[0] with the arguments, never through a shell.
void threadLauncher(std::vector<std::string> argv);

// Starts `work` on a new detached thread, counted so that teardown can wait
// for it. False (nothing started) once teardown has begun.
bool uiStartWorker(void (*work)(int), int slot);
bool uiStartWorkerTask(std::function<void()> work);
// Outside programs, which may run for long and never touch the chain: not
// counted.
bool uiStartLauncher(std::vector<std::string> argv);

// Teardown: no new worker starts, and this returns once the running ones
// have ended (they touch the chain being destroyed next).
void uiWaitForWorkers();
