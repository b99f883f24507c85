// The database list read from real SQLite databases: its views and the
// index each remembers, the vendor level, type-to-search and its timing,
// selecting by name, the ends of the list, an empty database, and the
// editor picture beside the list.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/widgets/gtk_display.h"
#include "widgets/database_list.h"

namespace kelvo::test {
namespace {

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new GtkDisplay);

struct Plugin {
  const char* name;
  const char* vendor;
};

// The effects table as the host creates it, and the system database's extras.
struct Databases {
  Databases() {
    sqlite3_open(":memory:", &effects);
    sqlite3_open(":memory:", &system);
    exec(effects,
         "CREATE TABLE IF NOT EXISTS effects (Name TEXT NOT NULL COLLATE NOCASE UNIQUE,Vendor TEXT COLLATE NOCASE,"
         "Category TEXT,Bin TEXT PRIMARY KEY NOT NULL, Params TEXT, Uninstall TEXT, Screenshot BLOB, PedalStyle TEXT, "
         "Bundle TEXT)");
    exec(system, "CREATE TABLE extras (Name TEXT NOT NULL UNIQUE, Bin TEXT NOT NULL)");
  }
  ~Databases() {
    sqlite3_close(effects);
    sqlite3_close(system);
  }
  Databases(const Databases&) = delete;
  Databases& operator=(const Databases&) = delete;
  static void exec(sqlite3* db, const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  void add(const std::vector<Plugin>& plugins) {
    for (const Plugin& p : plugins)
      exec(effects, std::string("INSERT INTO effects (Name, Vendor, Bin) VALUES ('") + p.name + "', '" + p.vendor +
                        "', 'c:/" + p.name + ".dll')");
  }
  void addExtras(const std::vector<const char*>& names) {
    for (const char* n : names)
      exec(system, std::string("INSERT INTO extras VALUES ('") + n + "', 'extra:" + n + "/" + n + ".ex')");
  }
  // A red picture stored for the plug-in `name`.
  void addPicture(const char* name, int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<unsigned char> png;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
          auto* out = static_cast<std::vector<unsigned char>*>(closure);
          out->insert(out->end(), data, data + length);
          return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(s);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(effects, "UPDATE effects SET Screenshot=? WHERE Name=?", -1, &st, nullptr);
    sqlite3_bind_blob(st, 1, png.data(), static_cast<int>(png.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  sqlite3* effects = nullptr;
  sqlite3* system = nullptr;
};

struct List {
  explicit List(Databases& db, bool extras = true, int width = 1000, int height = 600) {
    gtk_rc_parse_string(
        "style \"test_list\" { fg[NORMAL] = \"#ffff00\" bg[NORMAL] = \"#0000ff\" font_name = \"FreeSans 20\" }\n"
        "widget \"*list_label\" style \"test_list\"\n");
    w = dblist_new(extras ? 1 : 0, 0);
    g_object_ref_sink(w);
    dblist_set_items_after_and_before(w, 4);
    allocate(w, 0, 0, width, height);
    dblist_set_database(w, db.effects, db.system);
  }
  ~List() {
    gtk_widget_destroy(w);
    g_object_unref(w);
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  GtkDBList* list() const { return GTK_DBLIST(w); }
  std::string current() const {
    gchar* text = dblist_get_cur_item(w);
    std::string s = text != nullptr ? text : "(none)";
    g_free(text);
    return s;
  }
  GtkWidget* w;
};

const std::vector<Plugin> kPlugins = {
    {"Zeta Delay", "Acme"}, {"amber Drive", "Bolt"}, {"Ambient Verb", "Acme"},
    {"Chorus", "Bolt"},     {"Echo", "Acme"},        {"Flanger", "Corvid"},
};

TEST(DatabaseList, ViewsRememberTheirItemAcrossTheVendorLevel) {
  Databases db;
  db.add(kPlugins);
  db.addExtras({"Spinlo", "Flipso 1"});
  List l(db);
  EXPECT_EQ(l.list()->count, 6);
  EXPECT_EQ(l.current(), "amber Drive");  // by name, without regard to case
  dblist_scroll(l.w, 2);
  EXPECT_EQ(l.current(), "Chorus");

  dblist_change_mode(l.w, 1);  // By Vendor: Acme, Bolt, Corvid
  EXPECT_EQ(l.list()->count, 3);
  dblist_scroll(l.w, 1);
  EXPECT_EQ(dblist_confirm(l.w), 0);  // enters Bolt
  EXPECT_EQ(l.list()->level, 1);
  EXPECT_STREQ(l.list()->vendor, "Bolt");
  EXPECT_EQ(l.current(), "amber Drive");
  dblist_scroll(l.w, 1);
  EXPECT_EQ(dblist_confirm(l.w), 1);  // a plug-in inside a vendor is a final choice
  EXPECT_EQ(l.current(), "Chorus");
  EXPECT_EQ(dblist_back(l.w), 0);
  EXPECT_EQ(l.current(), "Bolt");
  EXPECT_EQ(dblist_back(l.w), 1);  // top level: the caller leaves

  dblist_change_mode(l.w, 1);
  EXPECT_EQ(l.current(), "Flipso 1");
  dblist_change_mode(l.w, 1);  // nothing beyond the extras
  EXPECT_EQ(l.list()->view, DBLIST_EXTRAS);
  dblist_change_mode(l.w, -1);
  dblist_change_mode(l.w, -1);
  EXPECT_EQ(l.current(), "Chorus");
}

TEST(DatabaseList, WithoutExtrasTheVendorsAreTheLastView) {
  Databases db;
  db.add(kPlugins);
  db.addExtras({"Spinlo"});
  List l(db, false);
  dblist_change_mode(l.w, 1);
  dblist_change_mode(l.w, 1);
  EXPECT_EQ(l.list()->view, DBLIST_BY_VENDOR);
  dblist_change_mode(l.w, -1);
  dblist_change_mode(l.w, -1);
  EXPECT_EQ(l.list()->view, DBLIST_BY_NAME);
  // A name found only among the extras falls back to the first plug-in.
  dblist_scroll(l.w, 3);
  dblist_select_item(l.w, "Spinlo");
  EXPECT_EQ(l.list()->view, DBLIST_BY_NAME);
  EXPECT_EQ(l.current(), "amber Drive");
}

TEST(DatabaseList, SelectingByNameFindsPluginsAndExtras) {
  Databases db;
  db.add(kPlugins);
  db.addExtras({"Spinlo", "Flipso 1"});
  List l(db);
  dblist_select_item(l.w, "Echo");
  EXPECT_EQ(l.current(), "Echo");
  dblist_select_item(l.w, "Spinlo");
  EXPECT_EQ(l.list()->view, DBLIST_EXTRAS);
  EXPECT_EQ(l.current(), "Spinlo");
  dblist_select_item(l.w, "echo");  // exact comparison: not found anywhere
  EXPECT_EQ(l.list()->view, DBLIST_BY_NAME);
  EXPECT_EQ(l.current(), "amber Drive");
}

TEST(DatabaseList, TypeToSearch) {
  Databases db;
  db.add(kPlugins);
  List l(db);
  struct Key {
    char key;
    gint64 atMs;
    const char* current;
  };
  const Key keys[] = {
      {'Z', 1000, "Zeta Delay"},
      {'a', 5000, "amber Drive"},   // over 1199 ms later: a new search
      {'M', 5100, "amber Drive"},   // "aM", without regard to case
      {'b', 5200, "amber Drive"},   // "aMb"
      {'i', 5300, "Ambient Verb"},  // "aMbi": four characters
      {'e', 5400, "Ambient Verb"},  // a fifth quick key is ignored
      {'-', 9000, "Ambient Verb"},  // not a letter or digit
      {'c', 6499, "Ambient Verb"},  // 1199 ms after "i", the last key taken: a fifth, ignored
      {'c', 6501, "Chorus"},        // 1201 ms after it: a new search
      {'q', 6600, "Chorus"},        // "cq" begins nothing: the item stays
  };
  for (const Key& k : keys) {
    dblist_search_at(l.w, k.key, k.atMs);
    EXPECT_EQ(l.current(), k.current) << "key " << k.key << " at " << k.atMs;
  }
}

TEST(DatabaseList, TheEndsOfTheListAndASlideInProgress) {
  Databases db;
  db.add(kPlugins);
  List l(db);
  dblist_scroll(l.w, -1);
  EXPECT_EQ(l.list()->current, 0);
  EXPECT_EQ(l.list()->animating, 0);
  dblist_scroll(l.w, 1);
  const guint timer = l.list()->timer;
  EXPECT_NE(timer, 0u);
  dblist_slide_tick(l.list());
  dblist_slide_tick(l.list());
  EXPECT_EQ(l.list()->counter, 80);
  dblist_scroll(l.w, 1);  // a step while sliding starts the counter again on the same timer
  EXPECT_EQ(l.list()->counter, 100);
  EXPECT_EQ(l.list()->timer, timer);
  dblist_scroll(l.w, 10);
  EXPECT_EQ(l.list()->current, 2);
  int ticks = 0;
  while (dblist_slide_tick(l.list())) ++ticks;
  EXPECT_EQ(ticks, 9);  // ten ticks of 40 ms a step
}

bool yellow(const Pixel& p) { return p.r > 200 && p.g > 200 && p.b < 60; }
bool red(const Pixel& p) { return p.r > 200 && p.g < 60 && p.b < 60; }

int countIn(const Canvas& c, bool (*is)(const Pixel&), int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += is(c.at(x, y)) ? 1 : 0;
  return n;
}

TEST(DatabaseList, AnEmptyDatabaseSaysSo) {
  Databases db;
  List l(db);
  EXPECT_EQ(l.list()->count, 0);
  EXPECT_EQ(dblist_get_cur_item(l.w), nullptr);
  dblist_scroll(l.w, 1);
  dblist_search_at(l.w, 'a', 100);
  dblist_change_mode(l.w, 1);
  EXPECT_EQ(dblist_confirm(l.w), 0);  // no vendor to enter
  dblist_change_mode(l.w, -1);
  Canvas c(1000, 600);
  dblist_draw(l.list(), c.cr);
  c.save("database_list_empty.png");
  // "No elements." in the item colour on the list's middle row; no box, no picture.
  const int middle = 130 + (600 - 180) / 2;
  EXPECT_GT(countIn(c, yellow, 20, middle - 5, 480, middle + 5), 20);
  EXPECT_EQ(countIn(c, yellow, 20, middle + 40, 480, middle + 60), 0);
  EXPECT_EQ(countIn(c, red, 520, 130, 980, 550), 0);
}

TEST(DatabaseList, ThePictureOfTheCurrentPluginBesideTheList) {
  Databases db;
  db.add(kPlugins);
  db.addPicture("Chorus", 920, 300);  // wider than the preview: scaled to fit its width
  List l(db);
  Canvas before(1000, 600);
  dblist_draw(l.list(), before.cr);
  EXPECT_EQ(countIn(before, red, 520, 130, 980, 550), 0);  // "amber Drive" has none

  dblist_scroll(l.w, 2);
  while (dblist_slide_tick(l.list())) {
  }
  Canvas c(1000, 600);
  dblist_draw(l.list(), c.cr);
  c.save("database_list_picture.png");
  // 920 × 300 scaled by 460/920 to 460 × 150, centred in the preview (520, 130, 460 × 420).
  EXPECT_TRUE(red(c.at(525, 340)));
  EXPECT_TRUE(red(c.at(975, 340)));
  EXPECT_FALSE(red(c.at(750, 260)));
  EXPECT_TRUE(red(c.at(750, 270)));
  EXPECT_FALSE(red(c.at(750, 420)));
  // The header names the views; the current one is framed.
  EXPECT_GT(countIn(c, yellow, 150, 10, 350, 50), 50);

  dblist_change_mode(l.w, 1);  // the vendors show no picture
  Canvas vendors(1000, 600);
  dblist_draw(l.list(), vendors.cr);
  EXPECT_EQ(countIn(vendors, red, 520, 130, 980, 550), 0);
}

}  // namespace
}  // namespace kelvo::test
