// The settings stored with each board, by name. Changed by the board
// operations (host/board) when a surface changes them, and by loading a
// board; used with the GDK lock held.
#pragma once

struct BoardSettings {
  int onePedalActive = 0;             // one effect on at a time
  int loadProgramWhileScrolling = 1;  // load the program while scrolling the list
  int midiClockOutput = 0;            // index into the chain's MIDI output list
};

extern BoardSettings boardSettings;
