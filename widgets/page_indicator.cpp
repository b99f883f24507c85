/*
 * Draws a row of translucent rounded pills, one per page, and remembers how many pages there are
 * and which is current. The setters change those two numbers and ask GTK for a new layout or a
 * redraw; the expose handler then hands over to gtk_page_indicator_draw, which works everything
 * out again from the numbers and the allocation. The widget has no window of its own, so its
 * coordinates start from the allocation's corner.
 */
#include "widgets/page_indicator.h"
#include "widgets/windowless.h"

#include <algorithm>
#include <cstdio>

G_DEFINE_TYPE(GtkPageIndicator, gtk_page_indicator, GTK_TYPE_WIDGET)

namespace {

constexpr gint kWidthPerPage = 62;
constexpr double kCorner = 10.0;
constexpr double kCurrentAlpha = 0.9;
constexpr double kOtherAlpha = 0.4;
constexpr double kFontSize = 20.0;

// Corners are Bezier curves whose two control points sit on the corner.
void pillPath(cairo_t* cr, double l, double t, double r, double b) {
  cairo_new_path(cr);
  cairo_move_to(cr, l, t + kCorner);
  cairo_curve_to(cr, l, t, l, t, l + kCorner, t);
  cairo_line_to(cr, r - kCorner, t);
  cairo_curve_to(cr, r, t, r, t, r, t + kCorner);
  cairo_line_to(cr, r, b - kCorner);
  cairo_curve_to(cr, r, b, r, b, r - kCorner, b);
  cairo_line_to(cr, l + kCorner, b);
  cairo_curve_to(cr, l, b, l, b, l, b - kCorner);
  cairo_close_path(cr);
}

void gtk_page_indicator_size_request(GtkWidget* widget, GtkRequisition* requisition) {
  // Four pages ask for 4 * 62 = 248 pixels; no pages ask for none.
  requisition->width = kWidthPerPage * std::max(0, GTK_PAGE_INDICATOR(widget)->num_pages);
  requisition->height = 0;  // the container decides
}

void gtk_page_indicator_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  widget->allocation = *allocation;
}

void gtk_page_indicator_realize(GtkWidget* widget) {
  windowlessRealize(widget);
}

gboolean gtk_page_indicator_expose(GtkWidget* widget, GdkEventExpose* event) {
  return windowlessExpose(widget, event, [](GtkWidget* w, cairo_t* cr) { gtk_page_indicator_draw(GTK_PAGE_INDICATOR(w), cr); });
}

}  // namespace

static void gtk_page_indicator_class_init(GtkPageIndicatorClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = gtk_page_indicator_size_request;
  widget_class->size_allocate = gtk_page_indicator_size_allocate;
  widget_class->realize = gtk_page_indicator_realize;
  widget_class->expose_event = gtk_page_indicator_expose;
}

static void gtk_page_indicator_init(GtkPageIndicator* indicator) {
  gtk_widget_set_has_window(GTK_WIDGET(indicator), FALSE);
  indicator->num_pages = 0;
  indicator->page = 0;
}

GtkWidget* gtk_page_indicator_new(gint pages) {
  GtkPageIndicator* indicator = GTK_PAGE_INDICATOR(g_object_new(GTK_TYPE_PAGE_INDICATOR, nullptr));
  indicator->num_pages = std::max(0, pages);
  return GTK_WIDGET(indicator);
}

void gtk_page_indicator_set_num_pages(GtkPageIndicator* indicator, gint pages) {
  g_return_if_fail(indicator != NULL);
  g_return_if_fail(GTK_IS_PAGE_INDICATOR (indicator));
  indicator->num_pages = std::max(0, pages);
  // A shrinking count pulls the current page back to the last one: page 4 of 5 becomes 2 when 3
  // pages remain, and 0 when none do.
  if (indicator->page >= indicator->num_pages) indicator->page = std::max(0, indicator->num_pages - 1);
  // The requested width depends on the count, so a redraw alone would not do.
  gtk_widget_queue_resize(GTK_WIDGET(indicator));
}

void gtk_page_indicator_set_page(GtkPageIndicator* indicator, gint page) {
  g_return_if_fail(indicator != NULL);
  g_return_if_fail(GTK_IS_PAGE_INDICATOR (indicator));
  indicator->page = page;
  gtk_widget_queue_draw(GTK_WIDGET(indicator));
}

void gtk_page_indicator_draw(GtkPageIndicator* indicator, cairo_t* cr) {
  g_return_if_fail(GTK_IS_PAGE_INDICATOR (indicator));
  const GtkAllocation& a = GTK_WIDGET(indicator)->allocation;
  const int n = indicator->num_pages;
  // Also keeps the division below from dividing by zero.
  if (n <= 0) return;
  // Whole pixels: 250 wide with 4 pages gives 62 each, and the last 2 pixels stay empty.
  const int w = a.width / n;
  const double t = a.y + 2, b = a.y + a.height - 2;

  cairo_save(cr);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kFontSize);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  for (int k = 0; k < n; ++k) {
    const double l = a.x + 2 + k * w;
    // A pill is 4 narrower than its share of the width, which leaves a gap of 4 between
    // neighbours.
    const double r = l + w - 4;
    // Set anew on each round, since the label of the pill before left the operator at CLEAR.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    pillPath(cr, l, t, r, b);
    cairo_set_source_rgba(cr, 1, 1, 1, k == indicator->page ? kCurrentAlpha : kOtherAlpha);
    cairo_fill(cr);

    char text[32];
    std::snprintf(text, sizeof text, "%d-%d", 4 * k + 1, 4 * k + 4);
    cairo_text_extents_t te;
    cairo_text_extents(cr, text, &te);
    // Cut the label out of the pill so the page behind shows through.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    // The baseline sits half of ascent minus descent below the middle, so labels share one height
    // whatever their digits.
    cairo_move_to(cr, (l + r - te.width) / 2, (t + b + fe.ascent - fe.descent) / 2);
    cairo_show_text(cr, text);
  }
  cairo_restore(cr);
}
