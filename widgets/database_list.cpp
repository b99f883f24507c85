/*
 * Browses names read from two SQLite databases by name, by vendor or as extras, with a stored
 * picture of the current effect beside them. A change of view or level reloads the items and
 * brings current into range before loadScreenshot, which reads items[current]. The draw functions
 * paint into two image surfaces made by dblist_size_allocate and return early while these are
 * missing; dblist_draw only copies them to the window. The vendor view has two levels, vendors at
 * 0 and one vendor's effects at 1. A slide repaints the list surface alone.
 */
#include "widgets/database_list.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "widgets/list_drawing.h"
#include "widgets/windowless.h"

G_DEFINE_TYPE(GtkDBList, dblist, GTK_TYPE_WIDGET)

namespace {

using kelvo::widgets::ListLook;
using kelvo::widgets::ListSlide;
using kelvo::widgets::ListView;

constexpr guint kSlideIntervalMs = 40;
constexpr int kListX = 20;
constexpr int kListY = 130;
// Header and preview share the background surface. Clearing 120 rows for the header stops short of
// the preview, which begins at kListY, 130.
constexpr int kHeaderBand = 120;
constexpr double kHeaderFontSize = 25;
constexpr double kHeaderBaseline = 40;
constexpr double kFrameHalfWidth = 120;
constexpr double kFrameCorner = 15;
constexpr gint64 kSearchRestartMs = 1199;
// The search field needs room for this many characters and the closing zero.
constexpr int kSearchMost = 4;

// ---- the databases ---------------------------------------------------------

// The first column of every row of `sql`, with `param` bound when given.
std::vector<std::string> queryTexts(sqlite3* db, const char* sql, const char* param = nullptr) {
  // Failures give a shorter or empty result, not an error: a null handle or a bad statement
  // returns no texts, and a failed step ends the loop with the rows read so far. A NULL column
  // becomes an empty string.
  std::vector<std::string> texts;
  sqlite3_stmt* statement = nullptr;
  if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return texts;
  if (param != nullptr) sqlite3_bind_text(statement, 1, param, -1, SQLITE_TRANSIENT);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    texts.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(statement);
  return texts;
}

struct PngReader {
  const std::vector<unsigned char>* bytes;
  std::size_t position;
};

// cairo asks for an exact number of bytes, so too short a rest is an error, not a partial read.
// position never passes the size, which keeps the unsigned subtraction from wrapping.
cairo_status_t readPngBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (reader->bytes->size() - reader->position < length) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(reader->bytes->data() + reader->position, length, data);
  reader->position += length;
  return CAIRO_STATUS_SUCCESS;
}

// The editor picture stored with the plug-in named `name`, or null.
cairo_surface_t* readScreenshot(sqlite3* db, const char* name) {
  // Blobs are opened by rowid, so the name is looked up first; with duplicate names the first row
  // SQLite returns is used.
  sqlite3_stmt* statement = nullptr;
  if (db == nullptr || sqlite3_prepare_v2(db, "SELECT rowid FROM effects WHERE Name=?", -1, &statement, nullptr) != SQLITE_OK)
    return nullptr;
  sqlite3_bind_text(statement, 1, name, -1, SQLITE_TRANSIENT);
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  const sqlite3_int64 rowid = found ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  sqlite3_blob* blob = nullptr;
  if (!found || sqlite3_blob_open(db, "main", "effects", "Screenshot", rowid, 0, &blob) != SQLITE_OK) {
    if (blob != nullptr) sqlite3_blob_close(blob);
    return nullptr;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(sqlite3_blob_bytes(blob)));
  const bool read = !bytes.empty() && sqlite3_blob_read(blob, bytes.data(), static_cast<int>(bytes.size()), 0) == SQLITE_OK;
  sqlite3_blob_close(blob);
  if (!read) return nullptr;
  PngReader reader{&bytes, 0};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPngBytes, &reader);
  // cairo reports a failed decode through an error surface, not a null pointer, and that surface
  // has to be destroyed too.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

// ---- state -----------------------------------------------------------------

bool showsScreenshots(const GtkDBList* list) {
  // At vendor level 0 the rows are vendors, not effects, so there is no picture to look up.
  return list->view == DBLIST_BY_NAME || (list->view == DBLIST_BY_VENDOR && list->level == 1);
}

void freeItems(GtkDBList* list) {
  g_strfreev(list->items);
  list->items = nullptr;
  list->count = 0;
}

void dropScreenshot(GtkDBList* list) {
  if (list->screenshot != nullptr) cairo_surface_destroy(list->screenshot);
  list->screenshot = nullptr;
}

// Replaces the items for the current view and level but leaves current alone, so the caller has to
// bring it into range before items[current] is read. The picture goes too, as it belonged to the
// old row.
void loadItems(GtkDBList* list) {
  freeItems(list);
  dropScreenshot(list);
  std::vector<std::string> texts;
  switch (list->view) {
    case DBLIST_BY_NAME:
      texts = queryTexts(list->effects_db, "SELECT Name FROM effects ORDER BY Name ASC");
      // Added after the sorted query, so this entry comes last whatever its text.
      if (list->no_effect_item != 0) texts.emplace_back(_(DBLIST_NO_EFFECT_TEXT));
      break;
    case DBLIST_BY_VENDOR:
      // queryTexts takes a null param as nothing to bind, so a missing vendor is passed as an
      // empty string.
      texts = list->level == 0
                  ? queryTexts(list->effects_db, "SELECT DISTINCT Vendor FROM effects ORDER BY Vendor ASC")
                  : queryTexts(list->effects_db, "SELECT Name FROM effects WHERE Vendor=? ORDER BY Name ASC",
                               list->vendor != nullptr ? list->vendor : "");
      break;
    default:
      texts = queryTexts(list->main_db, "SELECT Name FROM extras ORDER BY Name ASC");
      if (list->extra_installed != nullptr)
        std::erase_if(texts, [list](const std::string& name) {
          return list->extra_installed(name.c_str(), list->extra_installed_data) == FALSE;
        });
      break;
  }
  list->items = g_new0(gchar*, texts.size() + 1);
  for (std::size_t i = 0; i < texts.size(); ++i) list->items[i] = g_strdup(texts[i].c_str());
  list->count = static_cast<gint>(texts.size());
}

// Needs current below count unless the list is empty. A name with no stored picture leaves
// screenshot null, and drawPreview then just clears its area.
void loadScreenshot(GtkDBList* list) {
  dropScreenshot(list);
  if (!showsScreenshots(list) || list->count == 0) return;
  list->screenshot = readScreenshot(list->effects_db, list->items[list->current]);
}

void stopSlide(GtkDBList* list) {
  if (list->timer != 0) g_source_remove(list->timer);
  list->timer = 0;
  list->animating = 0;
  list->counter = 0;
  list->offset = 0;
}

void forgetVendor(GtkDBList* list) {
  g_free(list->vendor);
  list->vendor = nullptr;
}

// ---- drawing ---------------------------------------------------------------

void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // The radius is capped at half the shorter side, so a frame 29 high with corner 15 gets 14.5.
  // The new sub-path keeps cairo from joining an earlier point to the first arc; the straight
  // sides are the lines cairo adds between arcs.
  radius = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// The surfaces keep their pixels between draws, so old content has to go first. CLEAR makes the
// area transparent, and the save and restore keep that operator from reaching later drawing.
void clearRectangle(cairo_t* cr, double x, double y, double w, double h) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Centres the ink, not the advance: with a bearing of 2 and a width of 80 around centre 200, the
// pen starts at 158 and the ink runs from 160 to 240.
void showCentred(cairo_t* cr, const char* text, double centreX, double baseline) {
  cairo_text_extents_t te;
  cairo_text_extents(cr, text, &te);
  cairo_move_to(cr, centreX - te.x_bearing - te.width / 2, baseline);
  cairo_show_text(cr, text);
}

// From the current view's frame down to the list column's centre, with an
// arrowhead pointing at the list.
void drawConnector(cairo_t* cr, double c, double bottom, double target) {
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, c, bottom);
  // A frame more than 20 to the right of the target gets a bent line: down, across and down again
  // with rounded corners. At width 800 the target is 200, so a frame at 400 bends and one at 200
  // goes straight down. Either way the arrow's tip lies 25 below the frame.
  if (c > target + 20) {
    cairo_curve_to(cr, c, bottom + 10, c, bottom + 10, c - 10, bottom + 10);
    cairo_line_to(cr, target + 10, bottom + 10);
    cairo_curve_to(cr, target, bottom + 10, target, bottom + 10, target, bottom + 20);
  } else {
    cairo_line_to(cr, target, bottom + 20);
  }
  cairo_stroke(cr);
  cairo_move_to(cr, target, bottom + 25);
  cairo_line_to(cr, target - 5, bottom + 17);
  cairo_line_to(cr, target + 5, bottom + 17);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void drawHeader(GtkDBList* list) {
  if (list->background == nullptr) return;
  const double w = cairo_image_surface_get_width(list->background);
  cairo_t* cr = cairo_create(list->background);
  clearRectangle(cr, 0, 0, w, kHeaderBand);
  cairo_select_font_face(cr, list->font_family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kHeaderFontSize);
  const double* fg = list->foreground_colour;
  cairo_set_source_rgb(cr, fg[0], fg[1], fg[2]);
  showCentred(cr, _("By Name"), w / 4, kHeaderBaseline);
  showCentred(cr, _("By Vendor"), w / 2, kHeaderBaseline);
  if (list->extras_allowed != 0) showCentred(cr, _("Extra"), 3 * w / 4, kHeaderBaseline);

  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  // The labels sit at quarters of the width, so view 1 on a surface 800 wide has its frame centred
  // on 400.
  const double c = (list->view + 1) * w / 4;
  // With a font height of 29 and a descent of 6, the frame runs from 17 to 46 around the baseline
  // at 40. Its lower edge is 40 plus the descent for any font.
  const double top = kHeaderBaseline - (fe.height - fe.descent);
  cairo_set_line_width(cr, 3);
  roundedRectangle(cr, c - kFrameHalfWidth, top, 2 * kFrameHalfWidth, fe.height, kFrameCorner);
  cairo_stroke(cr);
  drawConnector(cr, c, top + fe.height, w / 4);

  if (list->level == 1 && list->vendor != nullptr) {
    cairo_text_extents_t te;
    cairo_text_extents(cr, list->vendor, &te);
    // The connector's tip ends at 65 plus the descent, so this frame starts just below it; the two
    // offsets have to change together. With height 29 and descent 6 the frame starts at 72 and the
    // vendor's baseline is 95.
    const double frameTop = 66 + fe.descent;
    const double frameWidth = te.width + 20;
    cairo_set_source_rgb(cr, fg[0], fg[1], fg[2]);
    cairo_set_line_width(cr, 3);
    roundedRectangle(cr, w / 4 - frameWidth / 2, frameTop, frameWidth, fe.height, kFrameCorner);
    cairo_stroke(cr);
    showCentred(cr, list->vendor, w / 4, frameTop + fe.height - fe.descent);
  }
  cairo_destroy(cr);
}

void drawList(GtkDBList* list) {
  if (list->list_surface == nullptr) return;
  cairo_t* cr = cairo_create(list->list_surface);
  clearRectangle(cr, 0, 0, list->list_width, list->list_height);
  ListLook look;
  look.fontFamily = list->font_family;
  look.largeSize = list->large_size;
  look.smallSize = list->small_size;
  for (int i = 0; i < 3; ++i) {
    look.currentText[i] = list->background_colour[i];
    look.box[i] = list->foreground_colour[i];
  }
  ListView view;
  view.items = list->items;
  view.count = list->count;
  view.current = list->current;
  view.rowsAround = list->rows_around;
  view.offset = list->animating != 0 ? list->offset : 0;
  view.adaptiveBox = true;
  // Rows are placed in the list surface's own coordinates; dblist_draw adds the offsets of the
  // widget and the list.
  view.x = 0;
  view.width = list->list_width;
  view.centreY = list->list_centre;
  kelvo::widgets::listDraw(cr, look, view);
  cairo_destroy(cr);
}

void drawPreview(GtkDBList* list) {
  if (list->background == nullptr) return;
  const gint* r = list->preview;
  cairo_t* cr = cairo_create(list->background);
  clearRectangle(cr, r[0], r[1], r[2], r[3]);
  if (list->screenshot != nullptr && r[2] > 0 && r[3] > 0) {
    const double pw = cairo_image_surface_get_width(list->screenshot);
    const double ph = cairo_image_surface_get_height(list->screenshot);
    // Shrinks to fit but does not enlarge. A 720 by 900 picture in a 360 by 300 area first gets
    // 0.5 from the width, which is still 450 high, so the height sets 300 / 900. The result is 240
    // by 300, with 60 free on either side.
    double scale = pw > r[2] ? r[2] / pw : 1.0;
    if (ph * scale > r[3]) scale = r[3] / ph;
    cairo_translate(cr, r[0] + (r[2] - pw * scale) / 2, r[1] + (r[3] - ph * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, list->screenshot, 0, 0);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
}

void redraw(GtkDBList* list) { gtk_widget_queue_draw(GTK_WIDGET(list)); }

void drawAll(GtkDBList* list) {
  drawHeader(list);
  drawList(list);
  drawPreview(list);
  redraw(list);
}

gboolean slideTimer(gpointer data) {
  GtkDBList* list = GTK_DBLIST(data);
  if (dblist_slide_tick(list)) return TRUE;
  list->timer = 0;  // the source ends with this FALSE
  return FALSE;
}

void copyColour(const GdkColor& from, gdouble to[3]) {
  to[0] = from.red / 65535.0;
  to[1] = from.green / 65535.0;
  to[2] = from.blue / 65535.0;
}

void readSkinStyle(GtkDBList* list) {
  list->font_family = g_strdup("FreeSans");
  std::fill_n(list->foreground_colour, 3, 1.0);
  GtkSettings* settings = gtk_settings_get_default();
  GtkStyle* style = settings != nullptr
                        ? gtk_rc_get_style_by_paths(settings, "list_label", "list_label", G_TYPE_NONE)
                        : nullptr;
  if (style == nullptr) return;
  copyColour(style->bg[GTK_STATE_NORMAL], list->background_colour);
  copyColour(style->fg[GTK_STATE_NORMAL], list->foreground_colour);
  const char* family = style->font_desc != nullptr ? pango_font_description_get_family(style->font_desc) : nullptr;
  if (family != nullptr && *family != '\0') {
    g_free(list->font_family);
    list->font_family = g_strdup(family);
  }
}

void releaseSurfaces(GtkDBList* list) {
  if (list->background != nullptr) cairo_surface_destroy(list->background);
  if (list->list_surface != nullptr) cairo_surface_destroy(list->list_surface);
  list->background = nullptr;
  list->list_surface = nullptr;
}

void dblist_size_request(GtkWidget*, GtkRequisition* requisition) {
  requisition->width = -1;
  requisition->height = -1;
}

// Both surfaces have a fixed size, so each allocation makes new ones and paints them from the
// loaded items. At 800 by 600 the list is 360 by 420 at 20, 130 and the preview has the same size
// at 420, 130. The surfaces are kept at least 1 by 1, while the preview may shrink to 0, which
// drawPreview checks.
void dblist_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  widget->allocation = *allocation;
  GtkDBList* list = GTK_DBLIST(widget);
  const int w = std::max(allocation->width, 1);
  const int h = std::max(allocation->height, 1);
  releaseSurfaces(list);
  list->background = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  list->list_x = kListX;
  list->list_y = kListY;
  list->list_width = std::max(w / 2 - 40, 1);
  list->list_height = std::max(h - 180, 1);
  list->list_centre = list->list_height / 2;
  list->list_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, list->list_width, list->list_height);
  list->preview[0] = w / 2 + 20;
  list->preview[1] = kListY;
  list->preview[2] = std::max(w / 2 - 40, 0);
  list->preview[3] = std::max(h - 180, 0);
  drawHeader(list);
  drawList(list);
  drawPreview(list);
}

void dblist_realize(GtkWidget* widget) {
  windowlessRealize(widget);
}

gboolean dblist_expose(GtkWidget* widget, GdkEventExpose* event) {
  return windowlessExpose(widget, event, [](GtkWidget* w, cairo_t* cr) { dblist_draw(GTK_DBLIST(w), cr); });
}

// GTK may run destroy more than once, so each release leaves null or zero behind. The timer goes
// first, since its callback holds the widget's pointer. The database handles are not closed here
// and stay the caller's.
void dblist_destroy(GtkObject* object) {
  GtkDBList* list = GTK_DBLIST(object);
  stopSlide(list);
  releaseSurfaces(list);
  dropScreenshot(list);
  freeItems(list);
  forgetVendor(list);
  g_free(list->font_family);
  list->font_family = nullptr;
  GTK_OBJECT_CLASS(dblist_parent_class)->destroy(object);
}

GtkDBList* asList(GtkWidget* widget) { return GTK_IS_DBLIST(widget) ? GTK_DBLIST(widget) : nullptr; }

// Counts from an arbitrary start and ignores changes to the wall clock, so only the difference
// between two values has a meaning.
gint64 rawMonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<gint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool beginsWithIgnoringCase(const char* text, const char* prefix) {
  return g_ascii_strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

static void dblist_class_init(GtkDBListClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = dblist_size_request;
  widget_class->size_allocate = dblist_size_allocate;
  widget_class->realize = dblist_realize;
  widget_class->expose_event = dblist_expose;
  GTK_OBJECT_CLASS(klass)->destroy = dblist_destroy;
}

static void dblist_init(GtkDBList* list) {
  gtk_widget_set_has_window(GTK_WIDGET(list), FALSE);
  list->large_size = 30;
  list->small_size = 25;
  list->rows_around = 2;
  // A negative time marks that no search key has come yet; zero would pass for a real one.
  list->last_key_ms = -1;
  readSkinStyle(list);
}

GtkWidget* dblist_new(gint extras_allowed, gint no_effect_item) {
  GtkDBList* list = GTK_DBLIST(g_object_new(GTK_TYPE_DBLIST, nullptr));
  list->extras_allowed = extras_allowed != 0 ? 1 : 0;
  list->no_effect_item = no_effect_item != 0 ? 1 : 0;
  return GTK_WIDGET(list);
}

void dblist_set_items_after_and_before(GtkWidget* widget, gint n) {
  GtkDBList* list = asList(widget);
  if (list == nullptr) return;
  list->rows_around = std::max(n, 0);
  drawList(list);
  redraw(list);
}

// Nothing is reloaded here: the filter takes effect the next time loadItems reads the extras. data
// must stay valid as long as the filter is set.
void dblist_set_extra_filter(GtkWidget* widget, gboolean (*installed)(const gchar*, gpointer), gpointer data) {
  GtkDBList* list = asList(widget);
  if (list == nullptr) return;
  list->extra_installed = installed;
  list->extra_installed_data = data;
}

// Starts afresh on the first row by name. The remembered rows are kept, since dblist_change_mode
// and dblist_back check them against the new count. The handles are used by later loads too, so
// they must stay open while the list is in use.
void dblist_set_database(GtkWidget* widget, sqlite3* effects_db, sqlite3* main_db) {
  GtkDBList* list = asList(widget);
  if (list == nullptr) return;
  list->effects_db = effects_db;
  list->main_db = main_db;
  list->view = DBLIST_BY_NAME;
  list->level = 0;
  list->current = 0;
  forgetVendor(list);
  stopSlide(list);
  loadItems(list);
  loadScreenshot(list);
  drawAll(list);
}

// Looks for the exact name in the loaded rows, then in the extras if they are allowed, and
// otherwise ends on the first row by name. A null name only repaints.
void dblist_select_item(GtkWidget* widget, const gchar* name) {
  GtkDBList* list = asList(widget);
  if (list == nullptr) return;
  auto select = [list](const gchar* wanted) {
    for (gint i = 0; i < list->count; ++i) {
      if (std::strcmp(list->items[i], wanted) != 0) continue;
      list->current = i;
      stopSlide(list);
      loadScreenshot(list);
      return true;
    }
    return false;
  };
  if (name != nullptr && !select(name)) {
    // At level 1 current counts one vendor's effects, not vendors, so it must not overwrite the
    // remembered row.
    if (list->level == 0) list->remembered[list->view] = list->current;
    list->view = DBLIST_EXTRAS;
    list->level = 0;
    list->current = 0;
    forgetVendor(list);
    stopSlide(list);
    bool found = false;
    if (list->extras_allowed != 0) {
      loadItems(list);
      found = select(name);
    }
    if (!found) {
      list->view = DBLIST_BY_NAME;
      list->current = 0;
      loadItems(list);
      loadScreenshot(list);
    }
  }
  drawAll(list);
}

// current moves at once, so dblist_get_cur_item gives the new row while the slide still runs. A
// step past either end is refused whole, and a running timer is reused.
void dblist_scroll(GtkWidget* widget, gint step) {
  GtkDBList* list = asList(widget);
  if (list == nullptr) return;
  const gint target = list->current + step;
  if (step == 0 || target < 0 || target >= list->count) return;
  list->current = target;
  ListSlide slide;
  slide.start(step);
  list->offset = static_cast<gfloat>(slide.offset);
  list->counter = slide.counter;
  list->animating = 1;
  if (list->timer == 0) list->timer = gdk_threads_add_timeout(kSlideIntervalMs, slideTimer, list);  // under the GDK lock
  if (showsScreenshots(list)) {
    loadScreenshot(list);
    drawPreview(list);
  }
  drawList(list);
  redraw(list);
}

gboolean dblist_slide_tick(GtkDBList* list) {
  if (!GTK_IS_DBLIST(list)) return FALSE;
  ListSlide slide{list->counter, list->offset};
  const bool going = slide.tick();
  list->counter = slide.counter;
  list->offset = static_cast<gfloat>(slide.offset);
  list->animating = going ? 1 : 0;
  drawList(list);
  redraw(list);
  return going ? TRUE : FALSE;
}

// The old view's row is stored before view changes. The new view's row can be checked only after
// loadItems, as the count may have shrunk: a remembered 7 with 5 items falls back to 0.
void dblist_change_mode(GtkWidget* widget, gint step) {
  GtkDBList* list = asList(widget);
  if (list == nullptr) return;
  const gint view = list->view + step;
  if (view < 0 || view >= DBLIST_VIEWS || (view == DBLIST_EXTRAS && list->extras_allowed == 0)) return;
  if (list->level == 0) list->remembered[list->view] = list->current;
  list->view = view;
  list->level = 0;
  forgetVendor(list);
  list->current = list->remembered[view];
  stopSlide(list);
  loadItems(list);
  if (list->current >= list->count) list->current = list->remembered[view] = 0;
  loadScreenshot(list);
  drawAll(list);
}

// Returns 1 when there is no deeper level to open, and 0 when it opened a vendor or the vendor
// list is empty.
gint dblist_confirm(GtkWidget* widget) {
  GtkDBList* list = asList(widget);
  if (list == nullptr) return 0;
  if (list->view != DBLIST_BY_VENDOR || list->level == 1) return 1;
  if (list->count == 0) return 0;
  list->remembered[DBLIST_BY_VENDOR] = list->current;
  list->level = 1;
  forgetVendor(list);
  // The name has to be copied before loadItems, which frees the items it comes from.
  list->vendor = g_strdup(list->items[list->current]);
  stopSlide(list);
  loadItems(list);
  list->current = 0;
  loadScreenshot(list);
  drawAll(list);
  return 0;
}

// Returns 1 when the list was already at its top level, and 0 when it stepped back to the vendors,
// on the row dblist_confirm remembered.
gint dblist_back(GtkWidget* widget) {
  GtkDBList* list = asList(widget);
  if (list == nullptr) return 1;
  if (list->level == 0) return 1;
  list->level = 0;
  stopSlide(list);
  forgetVendor(list);
  loadItems(list);
  list->current = list->remembered[DBLIST_BY_VENDOR];
  if (list->current >= list->count) list->current = 0;
  dropScreenshot(list);
  drawAll(list);
  return 0;
}

// The caller owns the copy and releases it with g_free; an empty list gives null.
gchar* dblist_get_cur_item(GtkWidget* widget) {
  GtkDBList* list = asList(widget);
  if (list == nullptr || list->count == 0) return nullptr;
  return g_strdup(list->items[list->current]);
}

void dblist_search_from_keyboard_input(GtkWidget* widget, gchar key) { dblist_search_at(widget, key, rawMonotonicMs()); }

// Keys typed close together build a prefix. After keys at 0, 500 and 1000 ms, a fourth at 2199
// still extends it, while one at 2200 starts a new one. A fifth key in the window is dropped
// without touching last_key_ms, so the wait runs from the last accepted key. The first match from
// the top wins; without a match the row stays put but the key remains in the prefix.
void dblist_search_at(GtkWidget* widget, gchar key, gint64 now_ms) {
  GtkDBList* list = asList(widget);
  if (list == nullptr || !g_ascii_isalnum(key)) return;
  if (list->last_key_ms < 0 || now_ms - list->last_key_ms > kSearchRestartMs) {
    list->search_length = 0;
  } else if (list->search_length >= kSearchMost) {
    return;
  }
  list->search[list->search_length++] = key;
  list->search[list->search_length] = '\0';
  list->last_key_ms = now_ms;
  for (gint i = 0; i < list->count; ++i) {
    if (!beginsWithIgnoringCase(list->items[i], list->search)) continue;
    list->current = i;
    stopSlide(list);
    loadScreenshot(list);
    drawList(list);
    drawPreview(list);
    redraw(list);
    return;
  }
}

// The list surface goes on top of the background. No query or layout happens here, so a change
// shows only after one of the draw functions has repainted its surface.
void dblist_draw(GtkDBList* list, cairo_t* cr) {
  if (!GTK_IS_DBLIST(list)) return;
  const GtkAllocation& a = GTK_WIDGET(list)->allocation;
  cairo_save(cr);
  if (list->background != nullptr) {
    cairo_set_source_surface(cr, list->background, a.x, a.y);
    cairo_paint(cr);
  }
  if (list->list_surface != nullptr) {
    cairo_set_source_surface(cr, list->list_surface, a.x + list->list_x, a.y + list->list_y);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}
