// The 40 ms tick of the user interface.
#pragma once

// Starts the tick on the main loop.
void uiTimerStart();

// One tick; the timer calls it, and tests may call it directly. Runs on
// the main loop without the GDK lock and takes it around widget calls.
void uiTimerTick();
