/*
 * Dresses the four function buttons and sets other parts of the main window: labels, cells, the
 * background, the title and the dial text. A button type selects a row of kDress, whose text and
 * picture functionButtonSetType applies together. Calls for a button or widget that does not exist
 * do nothing.
 */
#include "host/ui/function_buttons.h"

#include <glib/gi18n.h>

#include <string>

#include "host/core/globals.h"
#include "host/storage/global_settings.h"
#include "host/ui/main_window.h"
#include "widgets/round_label.h"

namespace {

// Indexes into pixbuf: up, down, left, right, back, visual, params.
struct Dress {
  const char* label;  // none: no text
  int image;
};
// Indexed directly by button type, so the rows must stay in the order of the kButton constants.
// The first row has a null label and must not reach functionButtonSetType's dereference.
constexpr Dress kDress[] = {
    {nullptr, -1}, {"", 2}, {"", 3}, {"", 0}, {"", 1}, {"BACK", 4}, {"VISUAL", 5}, {"PARAMS", 6},
};

bool validButton(int i) { return i >= 0 && i < 4 && butFunc[i] != nullptr; }

void setImage(int i, int image) {
  // An image of -1, or a picture that is not loaded, clears the button's image.
  if (image >= 0 && pixbuf[image] != nullptr)
    gtk_image_set_from_pixbuf(GTK_IMAGE(butFuncImage[i]), pixbuf[image]);
  else
    gtk_image_clear(GTK_IMAGE(butFuncImage[i]));
}

}  // namespace

void functionButtonSetType(int i, int type) {
  if (!validButton(i) || type <= kButtonUnchanged || type > kButtonParams) return;
  const Dress& dress = kDress[type];
  // An empty text skips the translation, because gettext answers "" with the catalogue's header.
  gtk_button_set_label(GTK_BUTTON(butFunc[i]), *dress.label != '\0' ? _(dress.label) : "");
  setImage(i, dress.image);
}

void functionButtonClear(int i) {
  if (!validButton(i)) return;
  gtk_button_set_label(GTK_BUTTON(butFunc[i]), "");
  setImage(i, -1);
}

void functionButtonsClear(int from, int to) {
  // Both ends are included; indexes outside 0 to 3 are ignored by functionButtonClear.
  for (int i = from; i <= to; ++i) functionButtonClear(i);
}

void functionButtonsShow(bool shown) {
  for (GtkWidget* button : butFunc) {
    if (button == nullptr) continue;
    shown ? gtk_widget_show(button) : gtk_widget_hide(button);
  }
}

void buttonSetLabel(GtkWidget* widget, const char* text) {
  if (widget == nullptr) return;
  const char* shown = text != nullptr && *text != '\0' ? _(text) : "";
  if (IS_ROUND_LABEL(widget))
    round_label_set_text(ROUND_LABEL(widget), shown);
  else if (GTK_IS_BUTTON(widget))
    gtk_button_set_label(GTK_BUTTON(widget), shown);
}

void buttonSetLabelAlignment(GtkWidget* widget, float x) {
  if (widget == nullptr) return;
  if (IS_ROUND_LABEL(widget))
    round_label_set_text_alignment(ROUND_LABEL(widget), x);
  else if (GTK_IS_BUTTON(widget))
    gtk_button_set_alignment(GTK_BUTTON(widget), x, 0.5f);
}

void uiShowCell(GtkWidget* cell, bool shown) {
  // Returning when nothing changes saves a redraw of the parent.
  if (cell == nullptr || gtk_widget_get_child_visible(cell) == (shown ? TRUE : FALSE)) return;
  gtk_widget_set_child_visible(cell, shown ? TRUE : FALSE);
  if (GtkWidget* parent = gtk_widget_get_parent(cell)) gtk_widget_queue_draw(parent);
}

void uiChangeBackground(int board) {
  if (window == nullptr) return;
  const std::string path = HOST_PREFIX + "/skins/" + globalSettings.skinName + "/Backgrounds/" +
                           (board != 0 ? "bg_ped.png" : "bg.png");
  GtkRcStyle* style = gtk_rc_style_new();
  // The style frees this string with itself, so it needs its own g_strdup copy.
  style->bg_pixmap_name[GTK_STATE_NORMAL] = g_strdup(path.c_str());
  gtk_widget_modify_style(window, style);
  // gtk_widget_modify_style keeps a copy, so this reference can be dropped.
  g_object_unref(style);
}

void uiSetTitle(const char* text) {
  if (lbPage != nullptr) gtk_label_set_text(lbPage, text != nullptr ? text : "");
}

void uiSetDialFunction(const char* text) {
  if (lbDialFunc != nullptr) gtk_label_set_text(lbDialFunc, text != nullptr ? text : "");
}
