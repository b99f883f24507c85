// GtkAniList: the dial-driven list of plain choices (boards, backups,
// programs, menus of texts, the parameter chooser). The current item is
// drawn large in a highlight box in the middle with a few neighbours above
// and below, and slides into place over ten 40 ms ticks when it moves.
// Windowless: it draws on its parent's window. Colours and font come from
// the skin style "*list_label".
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define GTK_TYPE_ANILIST (anilist_get_type())
#define GTK_ANILIST(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GTK_TYPE_ANILIST, GtkAniList))
#define GTK_IS_ANILIST(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GTK_TYPE_ANILIST))

typedef struct _GtkAniList GtkAniList;
typedef struct _GtkAniListClass GtkAniListClass;

struct _GtkAniList {
  GtkWidget widget;
  gint animating;        // 1 while a slide runs
  guint timer;           // the slide's 40 ms source, 0 when none
  gfloat offset;         // -1.0 .. 1.0 of a row
  gint counter;          // 100 down to 0
  gint centre;           // half the allocated height
  gchar* font_family;
  gint large_size;
  gint small_size;
  gchar** items;
  gint items_borrowed;   // 1: the texts belong to the caller
  gint count;
  gint current;
  gint rows_around;
  gint adaptive_highlight;
  gdouble current_text_colour[3];
  gdouble box_colour[3];
};

struct _GtkAniListClass {
  GtkWidgetClass parent_class;
};

GType anilist_get_type(void);
GtkWidget* anilist_new(void);
// Copies the texts (the caller may free its own at once).
void anilist_set_item_list(GtkWidget* list, const gchar* const* items, gint count);
// Keeps the caller's text pointers, which must outlive the list or its next list.
void anilist_set_item_list_as_pointers(GtkWidget* list, gchar** items, gint count);
void anilist_set_item(GtkWidget* list, gint index);
gint anilist_get_cur_item(GtkWidget* list);
void anilist_scroll(GtkWidget* list, gint step);
void anilist_set_items_after_and_before(GtkWidget* list, gint n);
void anilist_set_highlight_size_adaptive(GtkWidget* list, gint flag);

// What expose does: paints the list at its allocation into `cr`, whose
// origin is that of the window the list draws on.
void anilist_draw(GtkAniList* list, cairo_t* cr);
// One tick of the slide; FALSE once it has ended.
gboolean anilist_slide_tick(GtkAniList* list);

G_END_DECLS
