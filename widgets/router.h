// GtkRouter: the drawing under the board setup table of how the board's
// pedals are wired: a line from the instrument or microphone input into the
// first pedal of each chain, a line from each pedal into the next, and one
// from the last pedal of each chain down to the output bus. Windowless: it
// draws on its parent's window, and the board setup scrolls it by moving it
// inside its fixed container. Line colour from the skin style
// "*router_style".
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define KELVO_TYPE_ROUTER (kelvo_router_get_type())
#define KELVO_ROUTER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), KELVO_TYPE_ROUTER, GtkRouter))
#define KELVO_IS_ROUTER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), KELVO_TYPE_ROUTER))

// Routing codes, one per slot.
enum {
  ROUTER_EMPTY = -1,     // no pedal
  ROUTER_PREVIOUS = 0,   // fed by the previous pedal of the chain
  ROUTER_GUITAR = 1,     // fed by the instrument input: starts a chain
  ROUTER_MIC = 2,        // fed by the microphone input: starts a chain
  ROUTER_APART = 3,      // in no chain of the drawing
  ROUTER_NO_INPUT = 4,   // starts a chain without an input of its own
  ROUTER_NO_AUDIO = 100, // a pedal without audio
  // Added to the code of its source: a pedal that takes sound in and gives
  // none back (a tuner). It is drawn with its input line and no output, and
  // the chain runs on past it from the pedal before, over its top.
  ROUTER_LISTENS = 0x100
};

// Where the lines run, relative to the widget's top: the pedal pictures
// stand at kRouterPictureY, and every chain ends on one horizontal bus at
// kRouterBusY, inside the widget's 300 pixels.
enum { kRouterHeight = 300, kRouterPictureY = 85, kRouterBusY = 296 };

typedef struct _GtkRouter GtkRouter;
typedef struct _GtkRouterClass GtkRouterClass;

struct _GtkRouter {
  GtkWidget widget;
  gchar* skin_name;
  cairo_surface_t* jack_in;
  cairo_surface_t* guitar;
  cairo_surface_t* microphone;
  cairo_surface_t* jack_out;
  cairo_surface_t** pedal_pictures;  // slots entries, each referenced
  gint* connections;                 // slots entries
  gint slots;
  gdouble line_colour[3];
};

struct _GtkRouterClass {
  GtkWidgetClass parent_class;
};

GType kelvo_router_get_type(void);
// The images come from "<hostFolder>/skins/<skinName>/Router/"; an image
// that does not load is drawn as nothing. `slots` is the board's slot count.
GtkWidget* kelvo_router_new(const gchar* hostFolder, const gchar* skinName, gint slots);
// The picture drawn for a slot (the pedal widget's render, or NULL); the
// router keeps a reference, and draws it from the next expose on.
void kelvo_router_set_pedal_surface(GtkRouter* router, gint slot, cairo_surface_t* surface);
// Copies one routing code per slot and queues a redraw.
void kelvo_router_set_connections(GtkRouter* router, const gint* codes);

// What expose does: paints the router at its allocation into `cr`, whose
// origin is that of the window the router draws on.
void kelvo_router_draw(GtkRouter* router, cairo_t* cr);

G_END_DECLS
