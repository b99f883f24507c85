// The main window's keyboard, mouse and scroll handlers: a keyboard and
// mouse stand in for the control board and make the same three calls.
#pragma once

#include <gtk/gtk.h>

extern "C" {
gboolean on_frmMain_key_press_event(GtkWidget* widget, GdkEventKey* event, gpointer data);
gboolean on_frmMain_key_release_event(GtkWidget* widget, GdkEventKey* event, gpointer data);
gboolean on_frmMain_button_press_event(GtkWidget* widget, GdkEventButton* event, gpointer data);
gboolean on_frmMain_button_release_event(GtkWidget* widget, GdkEventButton* event, gpointer data);
gboolean on_frmMain_scroll_event(GtkWidget* widget, GdkEventScroll* event, gpointer data);
}

// Typed keys for the screen that takes them (the name input spells with
// letters, digits, space and BackSpace); false when the screen takes none.
// Provided by the screens.
bool uiScreenTakesKey(guint keyval);

// Whether the board view (program mode) is the current screen: only there
// does a click on a slot act like its footswitch. Provided by the screens.
bool uiInBoardView();
