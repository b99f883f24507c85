// GtkPageIndicator: a row of rounded pills, one per page of four slots,
// labelled "1-4", "5-8", ...; the current page is the brighter pill.
// Windowless; the labels are cut out of the pills.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define GTK_TYPE_PAGE_INDICATOR (gtk_page_indicator_get_type())
#define GTK_PAGE_INDICATOR(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GTK_TYPE_PAGE_INDICATOR, GtkPageIndicator))
#define GTK_PAGE_INDICATOR_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST((klass), GTK_TYPE_PAGE_INDICATOR, GtkPageIndicatorClass))
#define GTK_IS_PAGE_INDICATOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GTK_TYPE_PAGE_INDICATOR))

typedef struct _GtkPageIndicator GtkPageIndicator;
typedef struct _GtkPageIndicatorClass GtkPageIndicatorClass;

struct _GtkPageIndicator {
  GtkWidget widget;
  gint num_pages;
  gint page;  // 0-based
};

struct _GtkPageIndicatorClass {
  GtkWidgetClass parent_class;
};

GType gtk_page_indicator_get_type(void);
GtkWidget* gtk_page_indicator_new(gint pages);
void gtk_page_indicator_set_num_pages(GtkPageIndicator* indicator, gint pages);
void gtk_page_indicator_set_page(GtkPageIndicator* indicator, gint page);

// Paints the pills into `cr`, whose origin is that of the window the
// indicator draws on (the allocation is in that window's coordinates).
void gtk_page_indicator_draw(GtkPageIndicator* indicator, cairo_t* cr);

G_END_DECLS
