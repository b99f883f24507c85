// The screens' part of the 40 ms tick (the core's timer calls it through
// its hook, with the GDK lock held): level meters, LEDs and button timing,
// the page slide, the popup, the delayed program change and the removal
// of dead plug-ins, in that order.
#pragma once

void uiTick();

// Start-up: the held meter levels back to 0, no removal pending.
void uiTickReset();
