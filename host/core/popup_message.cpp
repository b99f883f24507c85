/*
 * Builds, updates and destroys a message window that fits its text and sits in the middle of the
 * screen. Creation returns a PopupMessage that the caller keeps and must give to
 * popupMessageDestroy. Creation and each new message both go through popupFitAndCentre, which
 * measures the text, wraps it if it is too wide, then sizes and places the window.
 */
#include "host/core/popup_message.h"

#include "host/core/ui_trace.h"

namespace {

constexpr int kBorder = 20;
constexpr int kLabelPadding = 20;

}  // namespace

void popupFitAndCentre(GtkWidget* window, GtkWidget* label) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  int screenWidth = gdk_screen_get_width(screen);
  int screenHeight = gdk_screen_get_height(screen);

  // Measure the text unwrapped first, so that a shorter new message
  // shrinks the window again.
  gtk_label_set_line_wrap(GTK_LABEL(label), FALSE);
  // A request of -1 drops the widths that an earlier wrapped message left behind; they would
  // otherwise act as a minimum and keep the window wide.
  gtk_widget_set_size_request(label, -1, -1);
  gtk_widget_set_size_request(window, -1, -1);
  GtkRequisition wanted;
  gtk_widget_size_request(window, &wanted);
  if (wanted.width > screenWidth) {
    // The rest of the window around the label stays; the label wraps into
    // what is left of the screen's width.
    GtkRequisition labelWanted;
    gtk_widget_size_request(label, &labelWanted);
    int around = wanted.width - labelWanted.width;
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // On a screen 800 wide, a window wanting 1000 with a label of 850 has 150 around it, so the
    // label gets 650. The floor of 1 matters because -1 would mean the natural width.
    gtk_widget_set_size_request(label, screenWidth - around > 1 ? screenWidth - around : 1, -1);
    gtk_widget_set_size_request(window, screenWidth, -1);
    // Measured again because the wrapped label is narrower but taller.
    gtk_widget_size_request(window, &wanted);
  }
  int width = wanted.width < screenWidth ? wanted.width : screenWidth;
  int defaultWidth = 0;
  int defaultHeight = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &defaultWidth, &defaultHeight);
  // The default size works as a minimum: a popup created here at 300 by 50 stays 300 wide for a
  // text that needs 200. A default wider than the screen is ignored.
  if (defaultWidth > width && defaultWidth <= screenWidth) width = defaultWidth;
  int height = wanted.height > defaultHeight ? wanted.height : defaultHeight;
  gtk_window_resize(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), (screenWidth - width) / 2, (screenHeight - height) / 2);
}

PopupMessage* popupMessageCreate(GtkWidget* parent, const char* markup, bool withSpinner) {
  auto* popup = new PopupMessage;
  popup->parent = parent;
  popup->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(popup->window, "popup_message");
  gtk_window_set_decorated(GTK_WINDOW(popup->window), FALSE);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(popup->window), GTK_WINDOW(parent));
  gtk_window_set_default_size(GTK_WINDOW(popup->window), 300, 50);
  gtk_container_set_border_width(GTK_CONTAINER(popup->window), kBorder);

  GtkWidget* box = gtk_hbox_new(FALSE, 10);
  gtk_container_add(GTK_CONTAINER(popup->window), box);
  if (withSpinner) {
    popup->spinner = gtk_spinner_new();
    gtk_widget_set_name(popup->spinner, "popup_message");
    gtk_widget_set_size_request(popup->spinner, 70, 70);
    gtk_box_pack_start(GTK_BOX(box), popup->spinner, FALSE, FALSE, 0);
    gtk_spinner_start(GTK_SPINNER(popup->spinner));
  }
  popup->label = gtk_label_new(nullptr);
  gtk_widget_set_name(popup->label, "popup_message");
  gtk_label_set_markup(GTK_LABEL(popup->label), markup != nullptr ? markup : "");
  uiTraceMessage(markup);
  gtk_box_pack_start(GTK_BOX(box), popup->label, TRUE, TRUE, kLabelPadding);

  // The contents are shown before measuring, because GTK leaves hidden children out of a size
  // request. The window itself is shown only after it is placed, so it does not appear elsewhere
  // first and jump.
  gtk_widget_show_all(box);
  popupFitAndCentre(popup->window, popup->label);
  gtk_widget_show(popup->window);
  return popup;
}

// The text is parsed as Pango markup, so a literal & or < in it must arrive escaped. A null markup
// clears the label.
void popupMessageSetMessage(PopupMessage* popup, const char* markup) {
  if (popup == nullptr) return;
  gtk_label_set_markup(GTK_LABEL(popup->label), markup != nullptr ? markup : "");
  uiTraceMessage(markup);
  popupFitAndCentre(popup->window, popup->label);
}

void popupMessageSetSpinnerMoving(PopupMessage* popup, bool moving) {
  // A popup created without a spinner has a null one, and the call then does nothing.
  if (popup == nullptr || popup->spinner == nullptr) return;
  if (moving) {
    gtk_spinner_start(GTK_SPINNER(popup->spinner));
  } else {
    gtk_spinner_stop(GTK_SPINNER(popup->spinner));
  }
}

void popupMessageDestroy(PopupMessage* popup) {
  if (popup == nullptr) return;
  // Destroying the window also destroys the box, label and spinner inside it, so only the struct
  // is left to free; its pointers must not be used afterwards.
  gtk_widget_destroy(popup->window);
  delete popup;
}
