/*
 * Holds the shared screen variables and treats the four per-slot arrays as one set. They are sized
 * together, and if one allocation fails all are emptied again, so slotEntry then returns null for
 * every slot.
 */
#include "host/ui/ui_globals.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "host/ui/screens/edited_slot.h"

std::vector<int> effParamPageOffset;
std::vector<int> effParamSelected;
std::vector<int> effProgChanged;
std::vector<int> lastSelectedProgram;

GtkWidget* effEditorSocket = nullptr;
std::string selectedItemName;

// The pointer holds only until the array is resized or freed.
int* slotEntry(std::vector<int>& array, int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= array.size()) return nullptr;
  return &array[static_cast<std::size_t>(slot)];
}

bool uiAllocateSlotArrays(std::size_t n) {
  try {
    effParamPageOffset.assign(n, 0);
    effProgChanged.assign(n, 0);
    // Cell 1 is row 0, column 1.
    effParamSelected.assign(n, 1);
    lastSelectedProgram.assign(n, -1);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  uiFreeSlotArrays();
  std::puts("Memory error!");
  std::fflush(stdout);
  return false;
}

void uiFreeSlotArrays() {
  for (std::vector<int>* array : {&effParamPageOffset, &effParamSelected, &effProgChanged, &lastSelectedProgram})
    std::vector<int>().swap(*array);
}

void uiResetEditingFlags() {
  effEditorSocket = nullptr;
  uiResetEditVisit();
}
