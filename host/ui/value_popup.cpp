#include "host/ui/value_popup.h"

#include <gtk/gtk.h>

#include "host/core/ui_trace.h"
#include "host/ui/main_window.h"
#include "host/ui/screens/popups.h"

namespace {

GtkWidget* newValueWindow(const char* text, int widthRequest) {
  GtkWidget* popup = uiPopupWindowNew(window);
  if (widthRequest > 0) gtk_widget_set_size_request(popup, widthRequest, -1);
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_set_name(label, "list_label");
  gtk_container_add(GTK_CONTAINER(popup), label);
  gtk_widget_show(label);
  return popup;
}

// Against the right edge of the main window, just below the dial's label.
// The window's own width is used, so that a width request wider than the
// text keeps the popup on the screen.
void placeAtTopRight(GtkWidget* popup) {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  if (window != nullptr) {
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  }
  GtkRequisition wanted;
  gtk_widget_size_request(popup, &wanted);
  GtkAllocation dialLabel{};
  if (lbDialFunc != nullptr) gtk_widget_get_allocation(GTK_WIDGET(lbDialFunc), &dialLabel);
  gtk_window_resize(GTK_WINDOW(popup), wanted.width, wanted.height);
  gtk_window_move(GTK_WINDOW(popup), x + width - wanted.width, y + dialLabel.height);
}

}  // namespace

void uiShowValuePopup(const char* text, int widthRequest) {
  const char* shown = text != nullptr ? text : "";
  if (popupType != kPopupValue || popupWindow == nullptr || popupLabel == nullptr) {
    GtkWidget* popup = newValueWindow(shown, widthRequest);
    uiPopupShow(popup, gtk_bin_get_child(GTK_BIN(popup)), nullptr, kPopupValue);
    gtk_widget_show(popup);
  } else {
    gtk_label_set_text(GTK_LABEL(popupLabel), shown);
    uiTraceMessage(shown);
    uiPopupKeep();
  }
  placeAtTopRight(popupWindow);
}
