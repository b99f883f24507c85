/*
 * Draws a level bar as a custom GTK 2 widget by uncovering part of a gradient painted in advance.
 * Sizing stores the allocation and the axis length, and realizing creates the window; both then
 * render the gradient into an image surface. The setters only change the range or level and queue
 * a redraw. The expose handler later passes a clipped cairo context to the draw routine, which
 * paints black and reveals as much gradient as the level calls for. The gradient is rebuilt there
 * only if its size no longer matches the allocation.
 */
#include "widgets/vumeter.h"

#include <algorithm>
#include <cstdint>

G_DEFINE_TYPE(GtkVUMeter, gtk_vumeter, GTK_TYPE_WIDGET)

namespace {

constexpr gint kShortSide = 20;
constexpr gint kMinLength = 40;

gint axisLength(const GtkVUMeter* meter, const GtkAllocation& a) {
  return std::max(0, meter->vertical ? a.height : a.width);
}

// The window is never shorter than 40 pixels along the axis.
GdkRectangle windowRect(const GtkVUMeter* meter, const GtkAllocation& a) {
  GdkRectangle r{a.x, a.y, a.width, a.height};
  if (meter->vertical)
    r.height = std::max(kMinLength, a.height);
  else
    r.width = std::max(kMinLength, a.width);
  // GDK windows need at least one pixel each way, and the side across the axis has no other lower
  // bound.
  r.width = std::max(1, r.width);
  r.height = std::max(1, r.height);
  return r;
}

// Red at the far end of the axis, yellow in the middle, green at the start.
void drawGradient(GtkVUMeter* meter) {
  const GtkAllocation& a = GTK_WIDGET(meter)->allocation;
  if (meter->gradient != nullptr) cairo_surface_destroy(meter->gradient);
  const int w = std::max(1, a.width), h = std::max(1, a.height);
  meter->gradient = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(meter->gradient);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  const int length = meter->length;
  const int half = length / 2;
  // The tests avoid dividing by zero for lengths 0 to 3, where half is 0 or 1.
  const double greenStep = half > 1 ? 1.0 / (half - 1) : 1.0;
  const double redStep = length - half > 0 ? 1.0 / (length - half) : 1.0;
  double red = 1.0, green = 0.0;
  for (int line = 0; line < length; ++line) {
    if (line < half) {
      green = std::min(1.0, line * greenStep);
    } else {
      green = 1.0;
      red = 1.0 - (line - half) * redStep;
    }
    cairo_set_source_rgb(cr, red, green, 0);
    if (meter->vertical)
      cairo_rectangle(cr, 0, line, w, 1);  // top line first: red on top
    else
      cairo_rectangle(cr, w - 1 - line, 0, 1, h);  // rightmost line first
    cairo_fill(cr);
  }
  cairo_destroy(cr);
}

// Compares against sizes raised to 1, as drawGradient creates them; otherwise an empty allocation
// would cause a rebuild on each draw.
bool gradientFits(const GtkVUMeter* meter) {
  if (meter->gradient == nullptr) return false;
  const GtkAllocation& a = GTK_WIDGET(meter)->allocation;
  return cairo_image_surface_get_width(meter->gradient) == std::max(1, a.width) &&
         cairo_image_surface_get_height(meter->gradient) == std::max(1, a.height);
}

void gtk_vumeter_size_request(GtkWidget* widget, GtkRequisition* requisition) {
  const bool vertical = GTK_VUMETER(widget)->vertical;
  requisition->width = vertical ? kShortSide : kMinLength;
  requisition->height = vertical ? kMinLength : kShortSide;
}

void gtk_vumeter_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  GtkVUMeter* meter = GTK_VUMETER(widget);
  widget->allocation = *allocation;
  meter->length = axisLength(meter, *allocation);
  // Before realization there is no window to move; realize picks up the stored allocation instead.
  if (gtk_widget_get_realized(widget)) {
    const GdkRectangle r = windowRect(meter, *allocation);
    gdk_window_move_resize(widget->window, r.x, r.y, r.width, r.height);
    drawGradient(meter);
  }
}

void gtk_vumeter_realize(GtkWidget* widget) {
  GtkVUMeter* meter = GTK_VUMETER(widget);
  gtk_widget_set_realized(widget, TRUE);
  const GdkRectangle r = windowRect(meter, widget->allocation);
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.x = r.x;
  attributes.y = r.y;
  attributes.width = r.width;
  attributes.height = r.height;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.visual = gtk_widget_get_visual(widget);
  attributes.colormap = gtk_widget_get_colormap(widget);
  attributes.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK;
  const gint mask = GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL | GDK_WA_COLORMAP;
  widget->window = gdk_window_new(gtk_widget_get_parent_window(widget), &attributes, mask);
  // Ties the window to the widget so that GTK delivers its expose events here.
  gdk_window_set_user_data(widget->window, widget);
  // Attaching may return a different style object, so the result has to be stored back.
  widget->style = gtk_style_attach(widget->style, widget->window);
  gtk_style_set_background(widget->style, widget->window, GTK_STATE_NORMAL);
  drawGradient(meter);
}

gboolean gtk_vumeter_expose(GtkWidget* widget, GdkEventExpose* event) {
  cairo_t* cr = gdk_cairo_create(widget->window);
  gdk_cairo_region(cr, event->region);
  cairo_clip(cr);
  gtk_vumeter_draw(GTK_VUMETER(widget), cr);
  cairo_destroy(cr);
  // FALSE lets further expose handlers run.
  return FALSE;
}

void gtk_vumeter_destroy(GtkObject* object) {
  GtkVUMeter* meter = GTK_VUMETER(object);
  // GTK may run destroy more than once on an object, so the pointer is cleared after release.
  if (meter->gradient != nullptr) {
    cairo_surface_destroy(meter->gradient);
    meter->gradient = nullptr;
  }
  GTK_OBJECT_CLASS(gtk_vumeter_parent_class)->destroy(object);
}

}  // namespace

static void gtk_vumeter_class_init(GtkVUMeterClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = gtk_vumeter_size_request;
  widget_class->size_allocate = gtk_vumeter_size_allocate;
  widget_class->realize = gtk_vumeter_realize;
  widget_class->expose_event = gtk_vumeter_expose;
  GTK_OBJECT_CLASS(klass)->destroy = gtk_vumeter_destroy;
}

// Level equals min at the start, so a new meter draws fully black.
static void gtk_vumeter_init(GtkVUMeter* meter) {
  gtk_widget_set_app_paintable(GTK_WIDGET(meter), TRUE);
  meter->length = 0;
  meter->gradient = nullptr;
  meter->vertical = 0;
  meter->level = 0;
  meter->min = 0;
  meter->max = 32767;
}

GtkWidget* gtk_vumeter_new(gint vertical) {
  GtkVUMeter* meter = GTK_VUMETER(g_object_new(GTK_TYPE_VUMETER, nullptr));
  meter->vertical = vertical ? 1 : 0;
  return GTK_WIDGET(meter);
}

// Accepts the ends in either order, since std::clamp needs low before high. Equal ends such as 5
// and 5 become 5..6, which keeps the divisor in the draw routine above zero. The level is clamped
// again because the new range may exclude it.
void gtk_vumeter_set_min_max(GtkVUMeter* vumeter, gint a, gint b) {
  g_return_if_fail(vumeter != NULL);
  g_return_if_fail(GTK_IS_VUMETER (vumeter));
  vumeter->min = std::min(a, b);
  vumeter->max = std::max(a, b);
  if (vumeter->max == vumeter->min) vumeter->max = vumeter->min + 1;
  vumeter->level = std::clamp(vumeter->level, vumeter->min, vumeter->max);
  gtk_widget_queue_draw(GTK_WIDGET(vumeter));
}

void gtk_vumeter_set_level(GtkVUMeter* vumeter, gint level) {
  g_return_if_fail(vumeter != NULL);
  g_return_if_fail(GTK_IS_VUMETER (vumeter));
  // Clamping here bounds the filled part to the meter's length: with the default range, 40000
  // becomes 32767 and fills the bar.
  vumeter->level = std::clamp(level, vumeter->min, vumeter->max);
  gtk_widget_queue_draw(GTK_WIDGET(vumeter));
}

// The meter shows the level as given; there is no separate peak marker.
void gtk_vumeter_set_peaks_falloff(GtkVUMeter* vumeter) {
  g_return_if_fail(vumeter != NULL);
  g_return_if_fail(GTK_IS_VUMETER (vumeter));
}

void gtk_vumeter_draw(GtkVUMeter* vumeter, cairo_t* cr) {
  g_return_if_fail(GTK_IS_VUMETER (vumeter));
  const GtkAllocation& a = GTK_WIDGET(vumeter)->allocation;
  vumeter->length = axisLength(vumeter, a);
  if (!gradientFits(vumeter)) drawGradient(vumeter);
  const GdkRectangle r = windowRect(vumeter, a);

  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // Covers the whole window, which can exceed the allocation: a horizontal meter allocated 25
  // pixels gets a 40 pixel window, and the rest stays black.
  cairo_rectangle(cr, 0, 0, r.width, r.height);
  cairo_fill(cr);

  // 64-bit arithmetic, because both the range and length times level can exceed a gint. For length
  // 200, range 0..32767 and level 16384, 3276800 / 32767 truncates to 100 pixels; levels below 164
  // give 0.
  const std::int64_t range = static_cast<std::int64_t>(vumeter->max) - vumeter->min;
  const int filled =
      range > 0 ? static_cast<int>(vumeter->length * (static_cast<std::int64_t>(vumeter->level) - vumeter->min) / range)
                : 0;
  if (filled > 0) {
    // A vertical bar grows from the bottom, so 100 of 200 pixels start at y 100. The gradient
    // stays anchored at the origin and only the clip moves, so each pixel keeps its colour at any
    // level.
    if (vumeter->vertical)
      cairo_rectangle(cr, 0, vumeter->length - filled, a.width, filled);
    else
      cairo_rectangle(cr, 0, 0, filled, a.height);
    cairo_clip(cr);
    cairo_set_source_surface(cr, vumeter->gradient, 0, 0);
    cairo_paint(cr);
  }
  // Also drops the clip and the SOURCE operator, leaving the caller's context as it was.
  cairo_restore(cr);
}
