// The centred, undecorated message window with an optional spinner, used
// for long operations and for messages. Call with the GDK lock held.
#pragma once

#include <gtk/gtk.h>

struct PopupMessage {
  GtkWidget* window = nullptr;
  GtkWidget* parent = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* spinner = nullptr;  // none without a spinner
};

PopupMessage* popupMessageCreate(GtkWidget* parent, const char* markup, bool withSpinner);
// New markup; the window is fitted to the screen and centred again.
void popupMessageSetMessage(PopupMessage* popup, const char* markup);
void popupMessageSetSpinnerMoving(PopupMessage* popup, bool moving);
void popupMessageDestroy(PopupMessage* popup);

// Keeps `window` no wider than its screen (wrapping `label` when the text
// would be wider) and centres it. Shared with the offline program.
void popupFitAndCentre(GtkWidget* window, GtkWidget* label);
