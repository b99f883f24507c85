// GtkDBList: the chooser of installed plug-ins and extra modules, read
// straight from the effects database and the system database. Three views
// ("By Name", "By Vendor" with a second level inside a vendor, and the
// extra modules where allowed), each remembering its current item; an
// eased slide per dial step; type-to-search from a keyboard; the current
// plug-in's editor picture beside the list. Windowless: it draws on its
// parent's window, from two off-screen surfaces (the header band with the
// picture, and the list column). Colours and font come from the skin
// style "*list_label".
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <sqlite3.h>

G_BEGIN_DECLS

#define GTK_TYPE_DBLIST (dblist_get_type())
#define GTK_DBLIST(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GTK_TYPE_DBLIST, GtkDBList))
#define GTK_IS_DBLIST(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GTK_TYPE_DBLIST))

typedef struct _GtkDBList GtkDBList;
typedef struct _GtkDBListClass GtkDBListClass;

enum { DBLIST_BY_NAME = 0, DBLIST_BY_VENDOR = 1, DBLIST_EXTRAS = 2, DBLIST_VIEWS = 3 };

struct _GtkDBList {
  GtkWidget widget;
  sqlite3* effects_db;
  sqlite3* main_db;
  cairo_surface_t* background;  // header band and picture, the widget's size
  cairo_surface_t* list_surface;
  cairo_surface_t* screenshot;
  gint animating;
  guint timer;
  gfloat offset;
  gint counter;
  gchar* font_family;
  gint large_size;
  gint small_size;
  gchar** items;
  gint count;
  gint current;
  gint remembered[DBLIST_VIEWS];
  gchar* vendor;  // inside a vendor of "By Vendor"; null elsewhere
  gint view;
  gint level;
  gint extras_allowed;
  gint no_effect_item;
  gint rows_around;
  gint list_x, list_y;
  gint list_width, list_height;
  gint list_centre;
  gint preview[4];  // x, y, width, height
  gdouble background_colour[3];
  gdouble foreground_colour[3];
  gchar search[5];
  gint search_length;
  gint64 last_key_ms;  // -1 before the first key
  // Which extra modules are offered; all of the system database's when unset.
  gboolean (*extra_installed)(const gchar* name, gpointer data);
  gpointer extra_installed_data;
};

struct _GtkDBListClass {
  GtkWidgetClass parent_class;
};

GType dblist_get_type(void);
GtkWidget* dblist_new(gint extras_allowed, gint no_effect_item);
void dblist_set_items_after_and_before(GtkWidget* list, gint n);
// Offers only the extra modules for which `installed` says TRUE (the
// system database lists every module there could be). Before
// dblist_set_database.
void dblist_set_extra_filter(GtkWidget* list, gboolean (*installed)(const gchar* name, gpointer data), gpointer data);
// View "By Name" at its first item; the handles stay the caller's.
void dblist_set_database(GtkWidget* list, sqlite3* effects_db, sqlite3* main_db);
// Makes the item named `name` current, looking in the extra modules when
// it is not a plug-in; null only redraws.
void dblist_select_item(GtkWidget* list, const gchar* name);
void dblist_scroll(GtkWidget* list, gint step);
void dblist_change_mode(GtkWidget* list, gint step);
// 1 when the current item is a final choice, 0 after entering a vendor.
gint dblist_confirm(GtkWidget* list);
// 1 at the top level (the caller leaves), 0 after leaving a vendor.
gint dblist_back(GtkWidget* list);
// A new copy of the current item's text (g_free it); null when the list is empty.
gchar* dblist_get_cur_item(GtkWidget* list);
void dblist_search_from_keyboard_input(GtkWidget* list, gchar key);
// The same at a given time on the raw monotonic clock, in milliseconds.
void dblist_search_at(GtkWidget* list, gchar key, gint64 now_ms);

// What expose does: paints the widget at its allocation into `cr`, whose
// origin is that of the window the list draws on.
void dblist_draw(GtkDBList* list, cairo_t* cr);
// One tick of the slide; FALSE once it has ended.
gboolean dblist_slide_tick(GtkDBList* list);

// The item shown for "no plug-in" at the end of "By Name", when asked for.
#define DBLIST_NO_EFFECT_TEXT "<NO EFFECT>"

G_END_DECLS
