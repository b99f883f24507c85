// The drawn widgets have no window of their own: they draw on their
// parent's. Realizing one borrows the parent's window; an expose clips a
// cairo context to the exposed region and hands it to the widget's drawing.
#pragma once

#include <gtk/gtk.h>

inline void windowlessRealize(GtkWidget* widget) {
  gtk_widget_set_realized(widget, TRUE);
  widget->window = gtk_widget_get_parent_window(widget);
  g_object_ref(widget->window);
  widget->style = gtk_style_attach(widget->style, widget->window);
}

inline gboolean windowlessExpose(GtkWidget* widget, GdkEventExpose* event, void (*draw)(GtkWidget*, cairo_t*)) {
  cairo_t* cr = gdk_cairo_create(widget->window);
  gdk_cairo_region(cr, event->region);
  cairo_clip(cr);
  draw(widget, cr);
  cairo_destroy(cr);
  return FALSE;
}
