/*
 * Paints one line of bold text on a translucent rounded box, as a GTK widget that draws on its
 * parent's window. Creation fills the colours and font family from the skin's rc style, or from
 * built-in defaults. The setters change a field and queue a redraw; the expose handler then hands
 * a cairo context to round_label_draw. That function measures and places the text afresh from the
 * current fields and allocation, so no layout has to be kept in step with them.
 */
#include "widgets/round_label.h"
#include "widgets/windowless.h"

#include <algorithm>

G_DEFINE_TYPE(GtkRoundLabel, round_label, GTK_TYPE_WIDGET)

namespace {

constexpr gint kDefaultFontSize = 20;
constexpr gint kDefaultWidth = 200;
constexpr gint kDefaultHeight = 60;
constexpr double kCornerRadius = 10.0;
constexpr double kBoxAlpha = 0.7;
constexpr double kCutTextMargin = 5.0;
// Taken off the box width to get the room for text, half of it on each side: a box 198 wide leaves
// 191.
constexpr double kTextRoomLoss = 7.0;

void copyColor(const GdkColor& from, gdouble to[3]) {
  to[0] = from.red / 65535.0;
  to[1] = from.green / 65535.0;
  to[2] = from.blue / 65535.0;
}

// Colours and font of the skin style; without a skin the label still reads
// as light text on a dark box.
void readSkinStyle(GtkRoundLabel* label) {
  // The defaults go in first, so each early return below leaves a label that can be drawn. The
  // font family is assigned without freeing an old one, which fits a call from init, where the
  // instance is still zeroed.
  label->background[0] = label->background[1] = label->background[2] = 0.15;
  label->foreground[0] = label->foreground[1] = label->foreground[2] = 1.0;
  label->font_family = g_strdup("FreeSans");
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  // GTK keeps ownership of the returned style, so it is not unreferenced here.
  GtkStyle* style = gtk_rc_get_style_by_paths(settings, "round_label", "round_label", G_TYPE_NONE);
  if (style == nullptr) return;
  copyColor(style->bg[GTK_STATE_NORMAL], label->background);
  copyColor(style->fg[GTK_STATE_NORMAL], label->foreground);
  const char* family = style->font_desc ? pango_font_description_get_family(style->font_desc) : nullptr;
  if (family != nullptr && *family != '\0') {
    g_free(label->font_family);
    label->font_family = g_strdup(family);
  }
}

void roundedBox(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // Limited to half the shorter side so the corner arcs can't overlap: a box 12 high gets radius
  // 6, not 10.
  radius = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

void round_label_size_request(GtkWidget* widget, GtkRequisition* requisition) {
  GtkRoundLabel* label = ROUND_LABEL(widget);
  requisition->width = label->requested_width;
  requisition->height = label->requested_height;
}

// The size given becomes the size asked for next: after an allocation of 120 x 40, size_request
// reports 120 x 40 instead of the default.
void round_label_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  GtkRoundLabel* label = ROUND_LABEL(widget);
  widget->allocation = *allocation;
  label->requested_width = allocation->width;
  label->requested_height = allocation->height;
}

void round_label_realize(GtkWidget* widget) {
  windowlessRealize(widget);
}

gboolean round_label_expose(GtkWidget* widget, GdkEventExpose* event) {
  return windowlessExpose(widget, event, [](GtkWidget* w, cairo_t* cr) { round_label_draw(ROUND_LABEL(w), cr); });
}

// GTK may run destroy more than once, so the pointers are cleared after freeing.
void round_label_destroy(GtkObject* object) {
  GtkRoundLabel* label = ROUND_LABEL(object);
  g_free(label->text);
  label->text = nullptr;
  g_free(label->font_family);
  label->font_family = nullptr;
  GTK_OBJECT_CLASS(round_label_parent_class)->destroy(object);
}

}  // namespace

static void round_label_class_init(GtkRoundLabelClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = round_label_size_request;
  widget_class->size_allocate = round_label_size_allocate;
  widget_class->realize = round_label_realize;
  widget_class->expose_event = round_label_expose;
  GTK_OBJECT_CLASS(klass)->destroy = round_label_destroy;
}

static void round_label_init(GtkRoundLabel* label) {
  gtk_widget_set_has_window(GTK_WIDGET(label), FALSE);
  label->kind = 0;
  label->text = nullptr;
  label->font_size = kDefaultFontSize;
  label->requested_width = kDefaultWidth;
  label->requested_height = kDefaultHeight;
  // Centred. fit_floor is not set here and starts at 0 from GObject's zeroed instance.
  label->alignment = 0.5f;
  readSkinStyle(label);
}

GtkWidget* round_label_new(void) { return GTK_WIDGET(g_object_new(GTK_TYPE_ROUND_LABEL, nullptr)); }

// The family is copied: callers pass literals as well as texts they free.
void round_label_set_font(GtkRoundLabel* label, const gchar* family, gint size) {
  g_return_if_fail(label != NULL);
  g_return_if_fail(IS_ROUND_LABEL (label));
  // A null family keeps the current one and changes just the size.
  if (family != nullptr) {
    g_free(label->font_family);
    label->font_family = g_strdup(family);
  }
  label->font_size = size;
  gtk_widget_queue_draw(GTK_WIDGET(label));
}

void round_label_set_text(GtkRoundLabel* label, const gchar* text) {
  g_return_if_fail(label != NULL);
  g_return_if_fail(IS_ROUND_LABEL (label));
  if (text == nullptr) return;
  // Copied before the old text is freed, so the label's own text may be passed in.
  gchar* copy = g_strdup(text);
  g_free(label->text);
  label->text = copy;
  gtk_widget_queue_draw(GTK_WIDGET(label));
}

void round_label_set_text_alignment(GtkRoundLabel* label, gfloat alignment) {
  g_return_if_fail(label != NULL);
  g_return_if_fail(IS_ROUND_LABEL (label));
  label->alignment = alignment;
  gtk_widget_queue_draw(GTK_WIDGET(label));
}

void round_label_set_fit_floor(GtkRoundLabel* label, gint size) {
  g_return_if_fail(IS_ROUND_LABEL (label));
  label->fit_floor = size;
  gtk_widget_queue_draw(GTK_WIDGET(label));
}

void round_label_draw(GtkRoundLabel* label, cairo_t* cr) {
  g_return_if_fail(IS_ROUND_LABEL (label));
  const GtkAllocation& a = GTK_WIDGET(label)->allocation;
  if (a.width - 2 <= 0 || a.height <= 0) return;
  const double x = a.x + 1, y = a.y, w = a.width - 2, h = a.height;

  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  roundedBox(cr, x, y, w, h, kCornerRadius);
  cairo_set_source_rgba(cr, label->background[0], label->background[1], label->background[2], kBoxAlpha);
  cairo_fill(cr);

  if (label->text != nullptr && *label->text != '\0') {
    cairo_select_font_face(cr, label->font_family ? label->font_family : "FreeSans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_BOLD);
    const double room = w - kTextRoomLoss;
    cairo_text_extents_t te;
    // Shrinks one unit at a time until the text fits or the floor is reached: from 20 with floor
    // 12 it tries 20, 19 and so on down to 12. A floor of 0 stops after the first measurement. The
    // last size tried stays set in the context, and te belongs to it.
    for (gint size = label->font_size;; --size) {
      cairo_set_font_size(cr, size);
      cairo_text_extents(cr, label->text, &te);
      if (te.width < room || size <= label->fit_floor || label->fit_floor <= 0) break;
    }
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    cairo_set_source_rgb(cr, label->foreground[0], label->foreground[1], label->foreground[2]);
    // Centres the font's line height, not the ink, so the baseline doesn't shift with the letters
    // shown. With h 60, height 24 and descent 6 it lies at y + 36.
    const double baseline = y + h / 2 + fe.height / 2 - fe.descent;
    if (te.width >= room) {
      // Too long: show its beginning, cut at the box's edge.
      cairo_save(cr);
      // The earlier fill consumed the path, so the box is built again for the clip. The inner save
      // and restore confine that clip to this text; alignment plays no part here.
      roundedBox(cr, x, y, w, h, kCornerRadius);
      cairo_clip(cr);
      cairo_move_to(cr, x + kCutTextMargin - te.x_bearing, baseline);
      cairo_show_text(cr, label->text);
      cairo_restore(cr);
    } else {
      // Alignment shares out the spare room: with room 191, text 91 wide and alignment 0.5, left
      // is x + 3.5 + 50. Subtracting x_bearing makes the ink itself start there.
      const double left = x + kTextRoomLoss / 2 + label->alignment * (room - te.width);
      cairo_move_to(cr, left - te.x_bearing, baseline);
      cairo_show_text(cr, label->text);
    }
  }
  cairo_restore(cr);
}
