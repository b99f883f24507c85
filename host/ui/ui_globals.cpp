/*
 * Holds variables shared by the editing screens; the four per-slot arrays stay empty until
 * uiAllocateSlotArrays succeeds, and until then slotEntry returns none for every slot.
 */
#include "host/ui/ui_globals.h"

#include <cstdio>
#include <new>
#include <stdexcept>

std::vector<int> effParamPageOffset;
std::vector<int> effParamSelected;
std::vector<int> effProgChanged;
std::vector<int> lastSelectedProgram;

int effParamChanged = 0;
int effVisualChanged = 0;
GtkWidget* effEditorSocket = nullptr;
int moveActive = 0;
int movedPedalOriginalSlot = -1;
int pedalVolumeChanged = 0;
std::string selectedItemName;

int* slotEntry(std::vector<int>& array, int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= array.size()) return nullptr;
  return &array[static_cast<std::size_t>(slot)];
}

bool uiAllocateSlotArrays(std::size_t n) {
  try {
    effParamPageOffset.assign(n, 0);
    effProgChanged.assign(n, 0);
    // Cell 1 is row 0, column 1: 0 x 5 + 1.
    effParamSelected.assign(n, 1);
    lastSelectedProgram.assign(n, -1);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // One assign can fail after others succeeded, so all four arrays are emptied together.
  uiFreeSlotArrays();
  std::puts("Memory error!");
  std::fflush(stdout);
  return false;
}

void uiFreeSlotArrays() {
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  for (std::vector<int>* array : {&effParamPageOffset, &effParamSelected, &effProgChanged, &lastSelectedProgram})
    std::vector<int>().swap(*array);
}

void uiResetEditingFlags() {
  effParamChanged = 0;
  effVisualChanged = 0;
  // Only the pointer is dropped; the widget is not destroyed here.
  effEditorSocket = nullptr;
  moveActive = 0;
  movedPedalOriginalSlot = -1;
  pedalVolumeChanged = 0;
}
