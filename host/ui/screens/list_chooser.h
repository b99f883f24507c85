// The list chooser (notebook page 4) that every list screen fills: boards,
// user programs, utilities, backups, update packages, the boot menu. Used
// with the GDK lock held.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

extern GtkWidget* listChooser;  // the animated list in "panelChooser"

// Creates the list in "panelChooser" (column 1, row 3, 500 x 500, five
// items around the current one).
void uiCreateListChooser(GtkWidget* panelChooser);

// A new list (copied: the caller may free its texts at once) with item
// `current` highlighted. It hides the hint of an empty list.
void uiUpdateListChooserList(const char* const* items, int count, int current);
void uiUpdateListChooserList(const std::vector<std::string>& items, int current);

// Over the list, while it is empty: where its entries come from ("Insert
// a memory stick holding a backup"). Call after filling the list.
void uiListChooserEmptyHint(const char* hint);

// Moves `cursor` by `step` within 0..count-1, scrolling the list with it;
// false (nothing moved) at the ends.
bool uiListChooserMove(int& cursor, int step, int count);
