// The settings stored with each board.
#pragma once

// [0] one pedal active at a time, [1] load the program while scrolling the
// list, [2] MIDI clock output (index into the chain's MIDI output list).
extern int boardSettings[3];
