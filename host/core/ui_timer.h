// The 40 ms tick of the user interface.
#pragma once

// Starts the tick on the main loop.
void uiTimerStart();

// Stops the tick for good, from any thread: returns once no tick is
// running, and none runs afterwards. Shutdown calls it before the chain the
// tick reads goes away.
void uiTimerStop();

// One tick; the timer calls it, and tests may call it directly. Runs on
// the main loop without the GDK lock and takes it around widget calls.
void uiTimerTick();
