// Screen variables shared by several groups of screens, the tick and the
// workers: the per-slot arrays of the editing screens, the open plug-in
// editor and the name a confirmation works on (what one visit of the edit
// view changed is the edit screens' own record, screens/edited_slot.h).
// Used with the GDK lock held.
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

extern GtkWidget* effEditorSocket;  // the socket holding the open plug-in editor; none when closed
extern std::string selectedItemName;  // the board, program or plug-in a confirmation works on

// The slot's entry of a per-slot array, none for a slot outside it.
int* slotEntry(std::vector<int>& array, int slot);

// Allocates the per-slot arrays (page offsets and program counters zero,
// no program waiting). False, with "Memory error!", when they cannot be
// had.
bool uiAllocateSlotArrays(std::size_t slots);
void uiFreeSlotArrays();

// The editing screens as a start has them: no editor open, nothing changed.
void uiResetEditingFlags();
