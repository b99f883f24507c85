// GtkVUMeter: an output level bar, black, filled from the left with a
// green-yellow-red gradient up to the current level. Has its own window.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define GTK_TYPE_VUMETER (gtk_vumeter_get_type())
#define GTK_VUMETER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GTK_TYPE_VUMETER, GtkVUMeter))
#define GTK_VUMETER_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), GTK_TYPE_VUMETER, GtkVUMeterClass))
#define GTK_IS_VUMETER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GTK_TYPE_VUMETER))

typedef struct _GtkVUMeter GtkVUMeter;
typedef struct _GtkVUMeterClass GtkVUMeterClass;

struct _GtkVUMeter {
  GtkWidget widget;
  gint length;                 // pixels along the meter's axis, 0 when not positive
  cairo_surface_t* gradient;   // pre-drawn colours, the size of the allocation
  gint vertical;
  gint level;                  // always within min..max
  gint min;
  gint max;
};

struct _GtkVUMeterClass {
  GtkWidgetClass parent_class;
};

GType gtk_vumeter_get_type(void);
GtkWidget* gtk_vumeter_new(gint vertical);
void gtk_vumeter_set_min_max(GtkVUMeter* vumeter, gint a, gint b);
void gtk_vumeter_set_level(GtkVUMeter* vumeter, gint level);
void gtk_vumeter_set_peaks_falloff(GtkVUMeter* vumeter);

// Paints the meter into `cr` in the meter's own window coordinates.
void gtk_vumeter_draw(GtkVUMeter* vumeter, cairo_t* cr);

G_END_DECLS
