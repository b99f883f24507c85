// The 40 ms tick of the user interface. The core runs the timer; what a
// tick does on the screens (level meters, LEDs, button timing, the page
// slide, the popup, the delayed program change and the removal of dead
// plug-ins, in that order) is the interface's step, registered as a hook
// (host/core/interface_hooks.h, host/ui/ui_tick.h).
#pragma once

// Starts the tick on the main loop.
void uiTimerStart();

// Stops the tick for good, from any thread: returns once no tick is
// running, and none runs afterwards. Shutdown calls it before the chain the
// tick reads goes away.
void uiTimerStop();

// One tick: 0 once HOST_RUNNING is 0 (the timer then ends), else 1. The
// timer calls it on the main loop without the GDK lock; it takes the lock
// for the interface's step (so the button counters are only ever touched
// under it) and never takes the chain lock. Tests call it tick by tick.
int updateUITimer();
