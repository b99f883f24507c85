// The widgets every screen shares beyond the named objects of main.glade,
// and the signal handlers the fixed widgets are connected to.
#pragma once

#include <gtk/gtk.h>

struct ScreenWidgets {
  struct ParamRow {
    GtkWidget* name = nullptr;    // round label
    GtkWidget* value = nullptr;   // the four toggle entries of a row
    GtkWidget* assign = nullptr;
    GtkWidget* min = nullptr;
    GtkWidget* max = nullptr;
  };
  ParamRow paramRows[6];
  GtkWidget* settingNames[7] = {};
  GtkWidget* settingValues[7] = {};
  GtkWidget* setupPedalNames[4] = {};
  GtkWidget* audioSources[4] = {};
  GtkWidget* midiSources[4] = {};
  GtkWidget* charBoxes[10] = {};
  GtkWidget* charCells[10] = {};
  GtkWidget* charChoices[9] = {};
  GtkWidget* menuEntries[6] = {};
};
extern ScreenWidgets screenWidgets;

extern "C" {
void function_button_pressed(GtkWidget* widget, gpointer index);
void function_button_released(GtkWidget* widget, gpointer index);
void menu_button_toggled(GtkWidget* toggle, gpointer index);
void menu_button_released(GtkWidget* widget, gpointer index);
}
