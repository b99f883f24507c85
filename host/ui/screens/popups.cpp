#include "host/ui/screens/popups.h"

#include "host/core/ui_trace.h"
#include "host/ui/main_window.h"

GtkWidget* popupWindow = nullptr;
GtkWidget* popupLabel = nullptr;
GtkWidget* popupList = nullptr;
int popupType = kPopupNone;
int popupHideTime = 0;

void uiPopupShow(GtkWidget* window, GtkWidget* label, GtkWidget* list, int type) {
  if (popupWindow != nullptr && popupWindow != window) gtk_widget_destroy(popupWindow);
  popupWindow = window;
  popupLabel = label;
  popupList = list;
  popupType = type;
  popupHideTime = kPopupShowTicks;
  if (label != nullptr && GTK_IS_LABEL(label)) uiTraceMessage(gtk_label_get_text(GTK_LABEL(label)));
}

void uiPopupKeep() { popupHideTime = kPopupShowTicks; }

void uiPopupDestroy() {
  if (popupWindow != nullptr) gtk_widget_destroy(popupWindow);
  popupWindow = popupLabel = popupList = nullptr;
  popupType = kPopupNone;
}

void uiPopupTick() {
  if (popupHideTime < 0) return;
  --popupHideTime;
  if (popupHideTime == 0 && popupWindow != nullptr) uiPopupDestroy();
}

GtkWidget* uiPopupWindowNew(GtkWidget* mainWindow) {
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(popup, "list_label");
  gtk_window_set_decorated(GTK_WINDOW(popup), FALSE);
  gtk_window_set_accept_focus(GTK_WINDOW(popup), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(popup), TRUE);
  if (mainWindow != nullptr) gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(mainWindow));
  return popup;
}

void uiShowValuePopup(GtkWidget* mainWindow, const char* text, int widthRequest) {
  if (popupType != kPopupValue || popupWindow == nullptr || popupLabel == nullptr) {
    GtkWidget* popup = uiPopupWindowNew(mainWindow);
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_set_name(label, "list_label");
    if (widthRequest != -1) gtk_widget_set_size_request(label, widthRequest, -1);
    gtk_container_add(GTK_CONTAINER(popup), label);
    gtk_widget_show_all(popup);
    uiPopupShow(popup, label, nullptr, kPopupValue);
  } else {
    gtk_label_set_text(GTK_LABEL(popupLabel), text);
    uiPopupKeep();
    uiTraceMessage(text);
  }
  if (mainWindow == nullptr) return;
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(mainWindow), &x, &y);
  gtk_window_get_size(GTK_WINDOW(mainWindow), &width, &height);
  GtkRequisition label{};
  gtk_widget_size_request(popupLabel, &label);
  const int below = lbDialFunc != nullptr ? GTK_WIDGET(lbDialFunc)->allocation.height : 0;
  gtk_window_move(GTK_WINDOW(popupWindow), x + width - label.width, y + below);
}
