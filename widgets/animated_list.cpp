/*
 * Shows a text list in which a scroll step changes the current row at once and then slides the
 * picture into place. The setters fill items and count, anilist_set_item jumps without motion, and
 * anilist_scroll starts a slide whose timer calls anilist_slide_tick until it ends. The slide's
 * state sits in offset, counter, animating and timer, which stopSlide clears together. An expose
 * leads to anilist_draw, which copies the widget's fields into a ListLook and a ListView for
 * listDraw. The timer holds a plain pointer to the widget, so destroy has to stop it.
 */
#include "widgets/animated_list.h"

#include "widgets/list_drawing.h"
#include "widgets/windowless.h"

G_DEFINE_TYPE(GtkAniList, anilist, GTK_TYPE_WIDGET)

namespace {

using kelvo::widgets::ListLook;
using kelvo::widgets::ListSlide;
using kelvo::widgets::ListView;

constexpr guint kSlideIntervalMs = 40;

// GdkColor channels run from 0 to 65535 and cairo takes 0.0 to 1.0, so 65535 becomes 1.0 and 13107
// becomes 0.2.
void copyColour(const GdkColor& from, gdouble to[3]) {
  to[0] = from.red / 65535.0;
  to[1] = from.green / 65535.0;
  to[2] = from.blue / 65535.0;
}

// The fallbacks come first, so a missing style leaves FreeSans, a white box and the zeroed, thus
// black, text colour. With a style, the current row's text takes bg and its box takes fg, which
// inverts the label's colours.
void readSkinStyle(GtkAniList* list) {
  list->font_family = g_strdup("FreeSans");
  list->box_colour[0] = list->box_colour[1] = list->box_colour[2] = 1.0;
  GtkSettings* settings = gtk_settings_get_default();
  GtkStyle* style = settings != nullptr
                        ? gtk_rc_get_style_by_paths(settings, "list_label", "list_label", G_TYPE_NONE)
                        : nullptr;
  if (style == nullptr) return;
  copyColour(style->bg[GTK_STATE_NORMAL], list->current_text_colour);
  copyColour(style->fg[GTK_STATE_NORMAL], list->box_colour);
  const char* family = style->font_desc != nullptr ? pango_font_description_get_family(style->font_desc) : nullptr;
  if (family != nullptr && *family != '\0') {
    g_free(list->font_family);
    list->font_family = g_strdup(family);
  }
}

// Borrowed texts are forgotten, not freed. Clearing the fields makes a second call do nothing,
// which matters because GTK may run destroy more than once.
void freeOwnedItems(GtkAniList* list) {
  if (list->items != nullptr && list->items_borrowed == 0) g_strfreev(list->items);
  list->items = nullptr;
  list->count = 0;
}

void stopSlide(GtkAniList* list) {
  if (list->timer != 0) g_source_remove(list->timer);
  list->timer = 0;
  list->animating = 0;
  list->counter = 0;
  list->offset = 0;
}

// From the parent window's origin to the list's lower right corner, as
// the slide moves rows across the whole list.
void redrawSlideArea(GtkAniList* list) {
  GtkWidget* widget = GTK_WIDGET(list);
  const GtkAllocation& a = widget->allocation;
  gtk_widget_queue_draw_area(widget, 0, 0, a.x + a.width, a.y + a.height);
}

// GLib drops the source on FALSE, so the id must be forgotten here, or stopSlide would later try
// to remove a source that is gone.
gboolean slideTimer(gpointer data) {
  GtkAniList* list = GTK_ANILIST(data);
  if (anilist_slide_tick(list)) return TRUE;
  list->timer = 0;  // the source ends with this FALSE
  return FALSE;
}

void anilist_size_request(GtkWidget*, GtkRequisition* requisition) {
  requisition->width = -1;
  requisition->height = -1;
}

void anilist_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  widget->allocation = *allocation;
  GTK_ANILIST(widget)->centre = allocation->height / 2;
}

void anilist_realize(GtkWidget* widget) {
  windowlessRealize(widget);
}

gboolean anilist_expose(GtkWidget* widget, GdkEventExpose* event) {
  return windowlessExpose(widget, event, [](GtkWidget* w, cairo_t* cr) { anilist_draw(GTK_ANILIST(w), cr); });
}

void anilist_destroy(GtkObject* object) {
  GtkAniList* list = GTK_ANILIST(object);
  stopSlide(list);
  freeOwnedItems(list);
  g_free(list->font_family);
  list->font_family = nullptr;
  GTK_OBJECT_CLASS(anilist_parent_class)->destroy(object);
}

}  // namespace

static void anilist_class_init(GtkAniListClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = anilist_size_request;
  widget_class->size_allocate = anilist_size_allocate;
  widget_class->realize = anilist_realize;
  widget_class->expose_event = anilist_expose;
  GTK_OBJECT_CLASS(klass)->destroy = anilist_destroy;
}

static void anilist_init(GtkAniList* list) {
  gtk_widget_set_has_window(GTK_WIDGET(list), FALSE);
  list->large_size = 30;
  list->small_size = 25;
  list->rows_around = 2;
  readSkinStyle(list);
}

GtkWidget* anilist_new(void) { return GTK_WIDGET(g_object_new(GTK_TYPE_ANILIST, nullptr)); }

// The old texts are freed before the new ones are copied, so items must not be the array the list
// already owns. Null entries become empty strings, and the extra zeroed slot ends the array for
// g_strfreev.
void anilist_set_item_list(GtkWidget* widget, const gchar* const* items, gint count) {
  g_return_if_fail(GTK_IS_ANILIST(widget));
  GtkAniList* list = GTK_ANILIST(widget);
  freeOwnedItems(list);
  const gint n = items != nullptr && count > 0 ? count : 0;
  list->items = g_new0(gchar*, n + 1);
  for (gint i = 0; i < n; ++i) list->items[i] = g_strdup(items[i] != nullptr ? items[i] : "");
  list->count = n;
  list->items_borrowed = 0;
  gtk_widget_queue_draw(widget);
}

void anilist_set_item_list_as_pointers(GtkWidget* widget, gchar** items, gint count) {
  g_return_if_fail(GTK_IS_ANILIST(widget));
  GtkAniList* list = GTK_ANILIST(widget);
  freeOwnedItems(list);
  list->items = items;
  list->count = items != nullptr && count > 0 ? count : 0;
  // Set only after freeOwnedItems, which still needs the flag that goes with the old array.
  list->items_borrowed = 1;
  gtk_widget_queue_draw(widget);
}

void anilist_set_item(GtkWidget* widget, gint index) {
  g_return_if_fail(GTK_IS_ANILIST(widget));
  GtkAniList* list = GTK_ANILIST(widget);
  if (index < 0 || index >= list->count) return;
  list->current = index;
  stopSlide(list);
  gtk_widget_queue_draw(widget);
}

gint anilist_get_cur_item(GtkWidget* widget) {
  g_return_val_if_fail(GTK_IS_ANILIST(widget), 0);
  return GTK_ANILIST(widget)->current;
}

// A step that would leave the list is refused whole, not cut short: with 5 items and current 3, a
// step of 2 aims at 5 and does nothing.
void anilist_scroll(GtkWidget* widget, gint step) {
  g_return_if_fail(GTK_IS_ANILIST(widget));
  GtkAniList* list = GTK_ANILIST(widget);
  const gint target = list->current + step;
  if (target < 0 || target >= list->count) return;
  list->current = target;
  ListSlide slide;
  slide.start(step);
  list->offset = static_cast<gfloat>(slide.offset);
  list->counter = slide.counter;
  list->animating = 1;
  // A slide already running keeps its timer and picks up the new state on the next tick, so quick
  // steps do not stack up sources.
  if (list->timer == 0) list->timer = gdk_threads_add_timeout(kSlideIntervalMs, slideTimer, list);  // under the GDK lock
  redrawSlideArea(list);
}

// The slide's state lives in the widget between ticks: a ListSlide is rebuilt from it, moved on
// once and written back.
gboolean anilist_slide_tick(GtkAniList* list) {
  g_return_val_if_fail(GTK_IS_ANILIST(list), FALSE);
  ListSlide slide{list->counter, list->offset};
  const bool going = slide.tick();
  list->counter = slide.counter;
  list->offset = static_cast<gfloat>(slide.offset);
  list->animating = going ? 1 : 0;
  redrawSlideArea(list);
  return going ? TRUE : FALSE;
}

void anilist_set_items_after_and_before(GtkWidget* widget, gint n) {
  g_return_if_fail(GTK_IS_ANILIST(widget));
  GTK_ANILIST(widget)->rows_around = n < 0 ? 0 : n;
  gtk_widget_queue_draw(widget);
}

void anilist_set_highlight_size_adaptive(GtkWidget* widget, gint flag) {
  g_return_if_fail(GTK_IS_ANILIST(widget));
  GTK_ANILIST(widget)->adaptive_highlight = flag != 0 ? 1 : 0;
  gtk_widget_queue_draw(widget);
}

void anilist_draw(GtkAniList* list, cairo_t* cr) {
  g_return_if_fail(GTK_IS_ANILIST(list));
  const GtkAllocation& a = GTK_WIDGET(list)->allocation;
  ListLook look;
  look.fontFamily = list->font_family;
  look.largeSize = list->large_size;
  look.smallSize = list->small_size;
  for (int i = 0; i < 3; ++i) {
    look.currentText[i] = list->current_text_colour[i];
    look.box[i] = list->box_colour[i];
  }
  ListView view;
  view.items = list->items;
  view.count = list->count;
  view.current = list->current;
  view.rowsAround = list->rows_around;
  view.offset = list->animating != 0 ? list->offset : 0;
  view.adaptiveBox = list->adaptive_highlight != 0;
  view.x = a.x;
  view.width = a.width - 2;
  // Without a window of its own, the widget counts positions from the parent's window: an
  // allocation at y 100 with height 300 has its centre at 250.
  view.centreY = a.y + a.height / 2;
  kelvo::widgets::listDraw(cr, look, view);
}
