// What the board view, the pedal edit view and the extra editor share with
// each other and with the other screens: the page title of the board, the
// knob's label, and the start of a program change the dial chose. Used
// with the GDK lock held.
#pragma once

// "lbDialFunc" shows the first parameter assigned to the knob ("%s: %s",
// its name and display text, slots in order), or nothing when none is.
void uiUpdateKnobAssignmentLabel();

// The title of the board view: the board's name, "*" first when it differs
// from its saved file.
void uiShowBoardTitle();
// The title of the edit view of `slot`: "%s (SLOT %d)", or "*%s (SLOT %d)".
void uiShowEditTitle(int slot);

// Recomputes the board view's LED byte: 0x90 with bit i set when the pedal
// in visible slot i has its LED lit.
void uiUpdateProgramPageLEDS();

// Starts loading the program the slot's pedal widget shows (a worker
// applies it and records the slot in the working copy); nothing when the
// slot has no pedal widget.
void uiStartProgramChange(int slot);
