// The database list with a musician's collection of 10, 1 000 and 10 000
// installed plug-ins (200 vendors): opening it (the rows read and the
// list drawn), switching a view there and back, and one type-to-search
// step, each beside a bare SQLite query of the same rows.
#include <gtk/gtk.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/latency_report.h"
#include "tests/support/xvfb.h"
#include "widgets/database_list.h"

using kelvo::bench::nowNs;
using kelvo::bench::report;

namespace {

// Builds the whole table in memory and hands the open handle to the caller, who must close it.
// Vendor, Name and Bin are filled; the other columns stay NULL.
sqlite3* collection(int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE effects (Name TEXT NOT NULL COLLATE NOCASE UNIQUE,Vendor TEXT COLLATE NOCASE,"
               "Category TEXT,Bin TEXT PRIMARY KEY NOT NULL, Params TEXT, Uninstall TEXT, Screenshot BLOB, "
               "PedalStyle TEXT, Bundle TEXT)",
               nullptr, nullptr, nullptr);
  // One transaction around the loop, so SQLite doesn't open and commit one for each of up to 10
  // 000 inserts.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO effects (Name, Vendor, Bin) VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < rows; ++i) {
    // Names spread over the alphabet, as a real collection's are.
    const unsigned h = static_cast<unsigned>(i) * 2654435761u;
    // The index at the end keeps names unique, as the case-insensitive UNIQUE column demands,
    // since the two letters repeat. For i = 1, h is 2654435761: h % 26 = 3 gives D, (h >> 8) % 26
    // = 11 gives l, so "Dl Plugin 1".
    const std::string name = std::string(1, static_cast<char>('A' + h % 26)) +
                             static_cast<char>('a' + (h >> 8) % 26) + " Plugin " + std::to_string(i);
    const std::string vendor = "Vendor " + std::to_string(i % 200);
    const std::string bin = "c:/Program Files/VstPlugins/p" + std::to_string(i) + ".dll";
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, vendor.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, bin.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // A stepped statement must be reset before its parameters can be bound again.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

std::vector<std::string> bareQuery(sqlite3* db) {
  std::vector<std::string> names;
  sqlite3_stmt* st = nullptr;
  // The sort takes NOCASE from the column's declaration. Each name is copied below because
  // SQLite's text pointer lasts only until the next step.
  sqlite3_prepare_v2(db, "SELECT Name FROM effects ORDER BY Name ASC", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return names;
}

// Both databases are built once, outside the timed spans, and shared by all rounds; each round
// makes a new list.
void measure(int rows, int rounds) {
  sqlite3* db = collection(rows);
  sqlite3* system = nullptr;
  sqlite3_open(":memory:", &system);
  sqlite3_exec(system, "CREATE TABLE extras (Name TEXT NOT NULL UNIQUE, Bin TEXT NOT NULL)", nullptr, nullptr, nullptr);
  std::vector<double> bare, open, view, search;
  for (int r = 0; r < rounds; ++r) {
    long long t = nowNs();
    const std::size_t n = bareQuery(db).size();
    bare.push_back(static_cast<double>(nowNs() - t) / 1000.0);
    if (n != static_cast<std::size_t>(rows)) std::printf("bare query read %zu rows\n", n);

    t = nowNs();
    GtkWidget* list = dblist_new(1, 0);
    // The list has no parent to take its floating reference, so the benchmark owns it until the
    // unref that ends the round.
    g_object_ref_sink(list);
    dblist_set_items_after_and_before(list, 4);
    GtkAllocation a{0, 0, 1024, 470};
    // No container sizes the list, so it gets its allocation by hand, within the time counted as
    // opening.
    gtk_widget_size_allocate(list, &a);
    dblist_set_database(list, db, system);
    open.push_back(static_cast<double>(nowNs() - t) / 1000.0);

    t = nowNs();
    dblist_change_mode(list, 1);
    dblist_change_mode(list, -1);
    // Two switches were timed, so 2000 both converts to microseconds and halves: 3 000 000 ns
    // gives 1500 us per switch.
    view.push_back(static_cast<double>(nowNs() - t) / 2000.0);

    t = nowNs();
    // The letter runs from a to z and starts over at round 26.
    dblist_search_at(list, static_cast<char>('a' + r % 26), 10000LL * (r + 1));
    search.push_back(static_cast<double>(nowNs() - t) / 1000.0);
    gtk_widget_destroy(list);
    g_object_unref(list);
  }
  char what[80];
  std::snprintf(what, sizeof what, "%d plug-ins: bare SQLite query of the names", rows);
  report(what, bare);
  std::snprintf(what, sizeof what, "%d plug-ins: open the list", rows);
  report(what, open);
  std::snprintf(what, sizeof what, "%d plug-ins: switch a view", rows);
  report(what, view);
  std::snprintf(what, sizeof what, "%d plug-ins: one type-to-search step", rows);
  report(what, search);
  sqlite3_close(system);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that isn't a number gives 0 rounds, and the reports then print "no samples".
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  kelvo::test::Xvfb xvfb;
  if (!xvfb.start()) {
    std::printf("no X server\n");
    return 1;
  }
  // GTK reads DISPLAY when it initialises, so this must come first.
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  int gtkArgc = 0;
  if (!gtk_init_check(&gtkArgc, nullptr)) return 1;
  for (int rows : {10, 1000, 10000}) measure(rows, rounds);
  xvfb.stop();
  return 0;
}
