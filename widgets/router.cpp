#include "widgets/router.h"

#include <string>

#include "widgets/png_surface.h"
#include "widgets/windowless.h"

G_DEFINE_TYPE(GtkRouter, kelvo_router, GTK_TYPE_WIDGET)

namespace {

using kelvo::widgets::loadPng;
using kelvo::widgets::releaseSurface;

constexpr double kPictureWidth = 102.4;  // a 256-pixel pedal picture at 0.4
constexpr double kPictureScale = 0.4;
constexpr double kLineWidth = 5.0;
// The part under the four slot columns of the setup table.
constexpr int kClipLeft = 204;
constexpr int kClipWidth = 820;
constexpr int kJackWidth = 26;
// A link over listeners runs between the source pictures and the pedals.
constexpr int kBridgeY = 80;

void paintImage(cairo_t* cr, cairo_surface_t* image, double x, double y, double scale = 1.0) {
  // Pictures that failed to load are null and skipped, so the cables still appear without them.
  if (image == nullptr) return;
  cairo_save(cr);
  // Translating before scaling keeps x and y in unscaled pixels.
  cairo_translate(cr, x, y);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

void readLineColour(GtkRouter* router) {
  // White stays in place when no skin style matches.
  router->line_colour[0] = router->line_colour[1] = router->line_colour[2] = 1.0;
  GtkStyle* style = gtk_rc_get_style_by_paths(gtk_settings_get_default(), "router_style", "router_style", G_TYPE_NONE);
  if (style == nullptr) return;
  const GdkColor& fg = style->fg[GTK_STATE_NORMAL];
  router->line_colour[0] = fg.red / 65535.0;
  router->line_colour[1] = fg.green / 65535.0;
  router->line_colour[2] = fg.blue / 65535.0;
}

// One drawing pass: the allocation and the colour it paints with.
struct Pass {
  GtkRouter* router;
  cairo_t* cr;
  double top;      // y of the widget's top edge
  double busEnd;   // x where the output bus ends: the widget's right edge

  void stroke() {
    cairo_set_source_rgb(cr, router->line_colour[0], router->line_colour[1], router->line_colour[2]);
    // Stroking also clears the path, so the next cable starts afresh.
    cairo_stroke(cr);
  }
  double y(double fromTop) const { return top + fromTop; }
};

// From a source picture above down into the pedal whose left edge is x.
void drawInputLine(Pass& pass, double x, cairo_surface_t* source) {
  cairo_t* cr = pass.cr;
  // The jack picture ends at the pedal's left edge. The cable leaves it at height 233, turns up
  // along x - 35 and turns right at height 60 to reach x.
  paintImage(cr, pass.router->jack_in, x - kJackWidth, pass.y(228));
  cairo_new_path(cr);
  cairo_move_to(cr, x - 26, pass.y(233));
  cairo_line_to(cr, x - 25, pass.y(233));
  cairo_arc(cr, x - 30, pass.y(228), 5, G_PI / 2, G_PI);
  cairo_line_to(cr, x - 35, pass.y(70));
  cairo_arc(cr, x - 30, pass.y(65), 5, G_PI, 3 * G_PI / 2);
  cairo_line_to(cr, x, pass.y(60));
  pass.stroke();
  // Painted after the stroke, so the source picture covers the cable's end.
  paintImage(cr, source, x, pass.y(45));
}

// From the right edge p of one pedal over the top into the pedal at x.
void drawLink(Pass& pass, int p, double x) {
  cairo_t* cr = pass.cr;
  paintImage(cr, pass.router->jack_out, p, pass.y(228));
  cairo_new_path(cr);
  cairo_move_to(cr, p + 26, pass.y(233));
  cairo_line_to(cr, p + 25, pass.y(233));
  // This corner bends anticlockwise, from heading right to heading up, hence the negative arc; a
  // plain arc would go the long way round. The cable then climbs at p + 30 and runs right at
  // height 170.
  cairo_arc_negative(cr, p + 25, pass.y(228), 5, G_PI / 2, 0);
  cairo_line_to(cr, p + 30, pass.y(180));
  cairo_arc(cr, p + 35, pass.y(175), 5, G_PI, 3 * G_PI / 2);
  cairo_line_to(cr, x - 26, pass.y(170));
  pass.stroke();
  paintImage(cr, pass.router->jack_in, x - kJackWidth, pass.y(165));
}

// From the right edge p of one pedal over the tops of the pedals between
// into the pedal at x: a listener stands between, and the sound goes past
// it, not through it.
void drawBridge(Pass& pass, int p, double x) {
  cairo_t* cr = pass.cr;
  paintImage(cr, pass.router->jack_out, p, pass.y(228));
  cairo_new_path(cr);
  cairo_move_to(cr, p + 26, pass.y(233));
  cairo_line_to(cr, p + 25, pass.y(233));
  cairo_arc_negative(cr, p + 25, pass.y(228), 5, G_PI / 2, 0);
  cairo_line_to(cr, p + 30, pass.y(kBridgeY + 5));
  cairo_arc(cr, p + 35, pass.y(kBridgeY + 5), 5, G_PI, 3 * G_PI / 2);
  cairo_line_to(cr, x - 40, pass.y(kBridgeY));
  cairo_arc(cr, x - 40, pass.y(kBridgeY + 5), 5, 3 * G_PI / 2, 2 * G_PI);
  cairo_line_to(cr, x - 35, pass.y(165));
  cairo_arc_negative(cr, x - 30, pass.y(165), 5, G_PI, G_PI / 2);
  cairo_line_to(cr, x - 26, pass.y(170));
  pass.stroke();
  paintImage(cr, pass.router->jack_in, x - kJackWidth, pass.y(165));
}

// From the right edge p of a chain's last pedal down to the output bus.
void drawChainEnd(Pass& pass, int p) {
  cairo_t* cr = pass.cr;
  const double bus = pass.y(kRouterBusY);
  paintImage(cr, pass.router->jack_out, p, pass.y(228));
  cairo_new_path(cr);
  cairo_move_to(cr, p + 26, pass.y(233));
  cairo_line_to(cr, p + 25, pass.y(233));
  // Turns down at p + 35, then right onto the bus with the opposite bend. Chains share the bus
  // height, so their ends merge into one line running to the widget's right edge.
  cairo_arc(cr, p + 30, pass.y(238), 5, 3 * G_PI / 2, 2 * G_PI);
  cairo_line_to(cr, p + 35, bus - 5);
  cairo_arc_negative(cr, p + 40, bus - 5, 5, G_PI, G_PI / 2);
  cairo_line_to(cr, pass.busEnd, bus);
  pass.stroke();
}

// From the open chain's end p into the pedal at x; over the listeners
// between them.
void drawLinkInto(Pass& pass, int p, double x, bool overListeners) {
  if (overListeners)
    drawBridge(pass, p, x);
  else
    drawLink(pass, p, x);
}

// A listener's input, from where its source code says; the open chain
// (ending at p) is left open.
void drawListenerInput(Pass& pass, int source, int p, double x, bool overListeners) {
  GtkRouter* router = pass.router;
  if (source == ROUTER_GUITAR || (source == ROUTER_PREVIOUS && p < 0))
    drawInputLine(pass, x, router->guitar);
  else if (source == ROUTER_MIC)
    drawInputLine(pass, x, router->microphone);
  else if (source == ROUTER_PREVIOUS)
    drawLinkInto(pass, p, x, overListeners);
}

void kelvo_router_size_request(GtkWidget* widget, GtkRequisition* requisition) {
  // Multiplying first keeps the fraction until the end: 4 slots ask for 4096 / 5 = 819 pixels,
  // where 1024 / 5 first would give 816.
  requisition->width = KELVO_ROUTER(widget)->slots * 1024 / 5;
  requisition->height = kRouterHeight;
}

void kelvo_router_size_allocate(GtkWidget* widget, GtkAllocation* allocation) { widget->allocation = *allocation; }

void kelvo_router_realize(GtkWidget* widget) {
  windowlessRealize(widget);
}

gboolean kelvo_router_expose(GtkWidget* widget, GdkEventExpose* event) {
  return windowlessExpose(widget, event, [](GtkWidget* w, cairo_t* cr) { kelvo_router_draw(KELVO_ROUTER(w), cr); });
}

void kelvo_router_destroy(GtkObject* object) {
  GtkRouter* router = KELVO_ROUTER(object);
  for (cairo_surface_t** image : {&router->jack_in, &router->guitar, &router->microphone, &router->jack_out})
    releaseSurface(*image);
  // Needs the slot count, which is therefore zeroed further down. The null check covers a repeated
  // destroy, and zero slots make later draw and picture calls return early.
  for (gint i = 0; router->pedal_pictures != nullptr && i < router->slots; ++i) releaseSurface(router->pedal_pictures[i]);
  g_free(router->pedal_pictures);
  router->pedal_pictures = nullptr;
  g_free(router->connections);
  router->connections = nullptr;
  g_free(router->skin_name);
  router->skin_name = nullptr;
  router->slots = 0;
  GTK_OBJECT_CLASS(kelvo_router_parent_class)->destroy(object);
}

}  // namespace

static void kelvo_router_class_init(GtkRouterClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = kelvo_router_size_request;
  widget_class->size_allocate = kelvo_router_size_allocate;
  widget_class->realize = kelvo_router_realize;
  widget_class->expose_event = kelvo_router_expose;
  GTK_OBJECT_CLASS(klass)->destroy = kelvo_router_destroy;
}

static void kelvo_router_init(GtkRouter* router) {
  gtk_widget_set_has_window(GTK_WIDGET(router), FALSE);
  router->skin_name = nullptr;
  router->jack_in = router->guitar = router->microphone = router->jack_out = nullptr;
  router->pedal_pictures = nullptr;
  router->connections = nullptr;
  router->slots = 0;
}

GtkWidget* kelvo_router_new(const gchar* hostFolder, const gchar* skinName, gint slots) {
  GtkRouter* router = KELVO_ROUTER(g_object_new(KELVO_TYPE_ROUTER, nullptr));
  router->skin_name = g_strdup(skinName != nullptr ? skinName : "");
  router->slots = slots > 0 ? slots : 0;
  // At least one element, since g_new0 returns null for a count of zero. The zeroed entries mean
  // no picture yet.
  router->pedal_pictures = g_new0(cairo_surface_t*, router->slots > 0 ? router->slots : 1);
  router->connections = g_new0(gint, router->slots > 0 ? router->slots : 1);
  const std::string folder =
      std::string(hostFolder != nullptr ? hostFolder : "") + "/skins/" + router->skin_name + "/Router/";
  router->jack_in = loadPng(folder + "jack_in.png");
  router->guitar = loadPng(folder + "guit.png");
  router->microphone = loadPng(folder + "mic.png");
  router->jack_out = loadPng(folder + "jack_out.png");
  readLineColour(router);
  return GTK_WIDGET(router);
}

void kelvo_router_set_pedal_surface(GtkRouter* router, gint slot, cairo_surface_t* surface) {
  g_return_if_fail(KELVO_IS_ROUTER(router));
  // Slots out of range are ignored, and a null surface empties a slot. A new picture appears with
  // the next redraw, such as the one kelvo_router_set_connections queues.
  if (slot < 0 || slot >= router->slots) return;
  // Held, so a pedal unloaded while its picture is shown leaves nothing dangling.
  if (surface != nullptr) cairo_surface_reference(surface);
  // Released after the new reference is taken, so passing the surface already shown cannot free
  // it.
  releaseSurface(router->pedal_pictures[slot]);
  router->pedal_pictures[slot] = surface;
}

void kelvo_router_set_connections(GtkRouter* router, const gint* codes) {
  g_return_if_fail(KELVO_IS_ROUTER(router));
  if (codes == nullptr) return;
  // The caller's array must hold at least as many codes as there are slots.
  for (gint i = 0; i < router->slots; ++i) router->connections[i] = codes[i];
  gtk_widget_queue_draw(GTK_WIDGET(router));
}

void kelvo_router_draw(GtkRouter* router, cairo_t* cr) {
  g_return_if_fail(KELVO_IS_ROUTER(router));
  const GtkAllocation& a = GTK_WIDGET(router)->allocation;
  const int n = router->slots;
  if (n <= 0) return;
  const int spacing = a.width / n;
  const double margin = (spacing - kPictureWidth) * 0.5;
  auto left = [&](int i) { return margin + i * spacing + a.x; };
  Pass pass{router, cr, static_cast<double>(a.y), static_cast<double>(a.x + a.width)};

  cairo_save(cr);
  cairo_rectangle(cr, kClipLeft, a.y, kClipWidth, a.height);
  cairo_clip(cr);
  cairo_set_line_width(cr, kLineWidth);
  int p = -1;      // right edge of the open chain's last pedal; -1 none
  int pSlot = -1;  // that pedal's slot
  auto closeOpenChain = [&] {
    if (p >= 0) drawChainEnd(pass, p);
  };
  auto listens = [&](int slot) {
    const int code = router->connections[slot];
    return code != ROUTER_EMPTY && (code & ROUTER_LISTENS) != 0;
  };
  auto listenerSince = [&](int i) {
    for (int slot = pSlot + 1; slot < i; ++slot)
      if (listens(slot)) return true;
    return false;
  };
  for (int i = 0; i < n; ++i) {
    const int code = router->connections[i];
    const double x = left(i);
    if (listens(i)) {
      drawListenerInput(pass, code & ~ROUTER_LISTENS, p, x, listenerSince(i));
      continue;
    }
    if (code == ROUTER_GUITAR || (code == ROUTER_PREVIOUS && p < 0)) {
      closeOpenChain();
      drawInputLine(pass, x, router->guitar);
    } else if (code == ROUTER_MIC) {
      closeOpenChain();
      drawInputLine(pass, x, router->microphone);
    } else if (code == ROUTER_PREVIOUS) {
      drawLinkInto(pass, p, x, listenerSince(i));
    } else if (code == ROUTER_NO_INPUT) {
      closeOpenChain();
    } else {
      continue;  // empty, apart or without audio: the next link jumps over it
    }
    p = static_cast<int>(x + kPictureWidth);
    pSlot = i;
  }
  for (int i = 0; i < n; ++i) paintImage(cr, router->pedal_pictures[i], left(i), pass.y(kRouterPictureY), kPictureScale);
  closeOpenChain();
  cairo_restore(cr);
}
