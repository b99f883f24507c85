/*
 * Keeps one popup window in shared globals: showing another replaces it and sets a countdown,
 * which the tick lowers until the window is destroyed.
 */
#include "host/ui/screens/popups.h"

#include "host/core/popup_message.h"
#include "host/core/ui_trace.h"

GtkWidget* popupWindow = nullptr;
GtkWidget* popupLabel = nullptr;
GtkWidget* popupList = nullptr;
int popupType = kPopupNone;
int popupHideTime = 0;

void uiPopupShow(GtkWidget* window, GtkWidget* label, GtkWidget* list, int type, int ticks) {
  // Showing the current window again keeps it and only renews the fields and countdown; without
  // the second test a destroyed window would be stored below.
  if (popupWindow != nullptr && popupWindow != window) gtk_widget_destroy(popupWindow);
  popupWindow = window;
  popupLabel = label;
  popupList = list;
  popupType = type;
  popupHideTime = ticks;
  if (label != nullptr && GTK_IS_LABEL(label)) uiTraceMessage(gtk_label_get_text(GTK_LABEL(label)));
}

void uiShowNotice(GtkWidget* mainWindow, const char* markup) {
  PopupMessage* message = popupMessageCreate(mainWindow, markup, false);  // traces the text
  uiPopupShow(message->window, nullptr, nullptr, kPopupNotice, kNoticeShowTicks);
  delete message;  // the window is the popup's now
}

void uiPopupKeep() { popupHideTime = kPopupShowTicks; }

void uiPopupDestroy() {
  if (popupWindow != nullptr) gtk_widget_destroy(popupWindow);
  // The widgets go with their window, so no pointer may outlive it; the countdown is left for the
  // tick to run out.
  popupWindow = popupLabel = popupList = nullptr;
  popupType = kPopupNone;
}

void uiPopupTick() {
  if (popupHideTime < 0) return;
  --popupHideTime;
  // From 50, the 50th tick destroys the popup; the next leaves -1, where counting rests until a
  // show or keep.
  if (popupHideTime == 0 && popupWindow != nullptr) uiPopupDestroy();
}

GtkWidget* uiPopupWindowNew(GtkWidget* mainWindow) {
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(popup, "list_label");
  gtk_window_set_decorated(GTK_WINDOW(popup), FALSE);
  gtk_window_set_accept_focus(GTK_WINDOW(popup), FALSE);
  if (mainWindow != nullptr) gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(mainWindow));
  return popup;
}
