// What the musician sees when the audio server is lost under a running
// board: the wait page while a worker starts the server again and puts the
// same board back (pedals, programs, edited values, on/off states), then
// the board view; or, when the server cannot be started, a question:
// restart Kelvo, or try the server again. Used with the GDK lock held.
#pragma once

// The tick's step: takes a loss the chain noted and starts bringing the
// board back. [ui] From the 40 ms tick.
void uiAudioServerTick();

// While the board is being brought back: the tick leaves dead plug-ins to
// it rather than taking them out of their slots.
bool uiAudioServerRecovering();
