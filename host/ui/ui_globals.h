// Screen variables shared by several groups of screens, the tick and the
// workers: the per-slot arrays of the editing screens and the flags of one
// visit. Used with the GDK lock held.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <vector>

// Per slot, NUM_PEDAL_SLOTS entries once start-up has allocated them.
extern std::vector<int> effParamPageOffset;   // first parameter row shown in the table, a multiple of 6
extern std::vector<int> effParamSelected;     // the table cell selected: row x 5 + column
extern std::vector<int> effProgChanged;       // 0; ticks since a program scroll; -1 after a delayed load
extern std::vector<int> lastSelectedProgram;  // the list index a delayed program change applies; -1 none

extern int effParamChanged;   // a parameter, assignment, Min or Max changed in this visit
extern int effVisualChanged;  // the plug-in's editor reported a change
extern GtkWidget* effEditorSocket;  // the socket holding the open plug-in editor; none when closed
extern int moveActive;              // MOVE mode of the edit view or the program list
extern int movedPedalOriginalSlot;  // -1, or where a pedal was moved away from in this visit
extern int pedalVolumeChanged;      // the dial changed the edited pedal's level in this visit
extern std::string selectedItemName;  // the board, program or plug-in a confirmation works on

// The slot's entry of a per-slot array, none for a slot outside it.
int* slotEntry(std::vector<int>& array, int slot);

// Allocates the per-slot arrays (page offsets and program counters zero,
// no program waiting). False, with "Memory error!", when they cannot be
// had.
bool uiAllocateSlotArrays(std::size_t slots);
void uiFreeSlotArrays();

// The flags of the editing screens back to their start values.
void uiResetEditingFlags();
