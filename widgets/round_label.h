// GtkRoundLabel: the text box of the user interface, a translucent rounded
// rectangle with one line of bold text. Windowless; colours and font family
// come from the skin style "*round_label".
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define GTK_TYPE_ROUND_LABEL (round_label_get_type())
#define ROUND_LABEL(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GTK_TYPE_ROUND_LABEL, GtkRoundLabel))
#define ROUND_LABEL_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), GTK_TYPE_ROUND_LABEL, GtkRoundLabelClass))
#define IS_ROUND_LABEL(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GTK_TYPE_ROUND_LABEL))

typedef struct _GtkRoundLabel GtkRoundLabel;
typedef struct _GtkRoundLabelClass GtkRoundLabelClass;

struct _GtkRoundLabel {
  GtkWidget widget;
  gint kind;                // 0: a text label
  gchar* text;              // owned; NULL until set
  gchar* font_family;       // owned copy
  gint font_size;
  gint requested_width;
  gint requested_height;
  gdouble background[3];
  gdouble foreground[3];
  gfloat alignment;         // 0 left .. 1 right
  gint fit_floor;           // 0: a text too long is cut; else it is drawn smaller first, down to this size
};

struct _GtkRoundLabelClass {
  GtkWidgetClass parent_class;
};

GType round_label_get_type(void);
GtkWidget* round_label_new(void);
void round_label_set_font(GtkRoundLabel* label, const gchar* family, gint size);
void round_label_set_text(GtkRoundLabel* label, const gchar* text);
void round_label_set_text_alignment(GtkRoundLabel* label, gfloat alignment);
// A text too long for the box is drawn at a smaller size, down to `size`,
// before it is cut; 0 (the default) cuts it at once.
void round_label_set_fit_floor(GtkRoundLabel* label, gint size);

// Paints the label into `cr`, whose origin is that of the window the label
// draws on (the allocation is in that window's coordinates).
void round_label_draw(GtkRoundLabel* label, cairo_t* cr);

G_END_DECLS
