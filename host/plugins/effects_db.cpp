/*
 * Keeps the installed effects in effects.db and looks up supplied data in main.db. dB_Open comes
 * first; while a handle is null, prepare yields no statement and the callers fall back to none,
 * zero or an empty list. Statements on the open handles go through prepare, with run and queryText
 * built on top of it. A row is identified by Bin, the plug-in's path, but Name must be unique too,
 * so code that adds rows gets a name from freeName first. An install and a scan each make their
 * changes in one transaction.
 */
#include "host/plugins/effects_db.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "host/core/globals.h"
#include "host/core/utils.h"
#include "host/plugins/plugin_files.h"

// Null while closed or after a failed open. The handles fail separately: effects can be used
// without main.db.
sqlite3* effectsDB = nullptr;
sqlite3* mainDB = nullptr;

namespace {

// The INSERT statements below give their values without column names, so the order and number of
// these nine columns must match them. NOCASE makes "Echo" and "ECHO" the same name.
constexpr const char* kCreateEffectsTable =
    "CREATE TABLE IF NOT EXISTS effects (Name TEXT NOT NULL COLLATE NOCASE UNIQUE,Vendor TEXT COLLATE NOCASE,"
    "Category TEXT,Bin TEXT PRIMARY KEY NOT NULL, Params TEXT, Uninstall TEXT, Screenshot BLOB, "
    "PedalStyle TEXT, Bundle TEXT)";

// What a row without an uninstall command has always held.
constexpr const char* kNoUninstallText = "(NULL)";

// Created by the two signature functions when they need it, not by dB_Open.
constexpr const char* kCreateScansTable = "CREATE TABLE IF NOT EXISTS scans (Kind TEXT PRIMARY KEY NOT NULL, Signature TEXT)";

struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// A prepared statement with `params` bound as texts; null (after a line
// on standard output) when the handle is missing or the statement fails.
Statement prepare(sqlite3* db, const char* sql, const std::vector<std::string>& params) {
  if (!db) return nullptr;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    std::printf("SQL error: %s\n", sqlite3_errmsg(db));
    // Finalizing a null statement does nothing, so this holds whether or not prepare left one
    // behind.
    sqlite3_finalize(raw);
    return nullptr;
  }
  Statement statement(raw);
  // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it copy each text, since `params` is
  // often a temporary that is gone before the statement is stepped.
  for (std::size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  return statement;
}

// Steps the statement to its end and drops any rows. True means that it ran through, not that a
// row was changed: an UPDATE or DELETE that matches nothing succeeds too.
bool run(sqlite3* db, const char* sql, const std::vector<std::string>& params) {
  Statement statement = prepare(db, sql, params);
  if (!statement) return false;
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    std::printf("SQL error: %s\n", sqlite3_errmsg(db));
    return false;
  }
  return true;
}

// The first column of the last row; none for no row or a NULL column.
std::optional<std::string> queryText(sqlite3* db, const char* sql, const std::vector<std::string>& params) {
  Statement statement = prepare(db, sql, params);
  std::optional<std::string> result;
  if (!statement) return result;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    // The text belongs to the statement and lasts only until the next step, so it is copied into
    // `result` at once.
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    if (text)
      result = reinterpret_cast<const char*>(text);
    else
      result.reset();
  }
  return result;
}

// SQLITE_OPEN_FULLMUTEX makes SQLite serialize calls on the handle, so threads may share it. That
// covers single calls, not a sequence of them.
sqlite3* openDatabase(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Opening is lazy: read the schema now so that a file that is no database
  // is refused here rather than failing every later statement.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::printf("Can't open database %s: %s\n", path.c_str(), db ? sqlite3_errmsg(db) : "out of memory");
    // A failed open can still leave a handle that has to be closed; closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// Accepts both kinds of slash, as plug-in paths may be written the Windows way.
std::string fileNameNoExt(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return getFileNoExt(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The Bin of the row holding `name` (compared without regard to case).
std::optional<std::string> binOfName(const std::string& name) {
  return queryText(effectsDB, "SELECT Bin FROM effects WHERE Name=?", {name});
}

// Bin is NOT NULL, so a value comes back exactly when the row exists.
bool hasRowOfBin(const std::string& bin) {
  return queryText(effectsDB, "SELECT Bin FROM effects WHERE Bin=?", {bin}).has_value();
}

// `wanted`, or with " (2)", " (3)", ... appended, whichever no row other
// than `ownBin`'s holds.
std::string freeName(const std::string& wanted, const std::string& ownBin) {
  // If other plug-ins hold "Echo" and "Echo (2)", the result is "Echo (3)". A name held by the row
  // of `ownBin` counts as free, so a plug-in can keep its own. A failed lookup looks like a free
  // name, which also ends the loop.
  std::string name = wanted;
  for (int n = 2;; ++n) {
    std::optional<std::string> holder = binOfName(name);
    if (!holder || *holder == ownBin) return name;
    name = wanted + " (" + std::to_string(n) + ")";
  }
}

struct PngSource {
  const unsigned char* data;
  std::size_t remaining;
};

// Cairo asks for exact lengths, so a request beyond the remaining bytes is an error, as with a PNG
// that is cut short.
cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
  auto* source = static_cast<PngSource*>(closure);
  if (length > source->remaining) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, source->data, length);
  source->data += length;
  source->remaining -= length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

void dB_Open() {
  // Closes handles left from an earlier call, which would otherwise be lost when they are
  // overwritten.
  dB_Close();
  mainDB = openDatabase(HOST_PREFIX + "/main.db", SQLITE_OPEN_READONLY);
  effectsDB = openDatabase(APP_PREFIX + "/effects.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Without its table the database is of no use, so the handle is dropped and later calls take the
  // path for a missing one.
  if (effectsDB && !run(effectsDB, kCreateEffectsTable, {})) {
    sqlite3_close(effectsDB);
    effectsDB = nullptr;
  }
}

void dB_Close() {
  if (effectsDB) sqlite3_close(effectsDB);
  if (mainDB) sqlite3_close(mainDB);
  // Reset to null so that a second close, or a query after closing, does not touch a freed handle.
  effectsDB = nullptr;
  mainDB = nullptr;
}

// Returns the name the row was given, which can differ from `r.name`, or none if the effect was
// not entered.
std::optional<std::string> dB_Install_Effect(const EffectInstallRecord& r, const std::optional<std::string>& uninstall,
                                             const std::string& pedalStyle,
                                             const std::optional<std::string>& bundle) {
  if (!effectsDB) return std::nullopt;
  // Rename and insert together, so a failed insert leaves no renamed row.
  if (!run(effectsDB, "BEGIN IMMEDIATE", {})) return std::nullopt;
  std::string name = r.name;
  std::optional<std::string> holder = binOfName(r.name);
  // A reinstall of the same file keeps its name; another plug-in with the
  // same name makes both go by their file names.
  if (holder && *holder != r.path) {
    // If "Echo" belongs to "c:/a/EchoA.dll" and "c:/b/EchoB.dll" arrives under the same name, the
    // old row becomes "EchoA" and the new one "EchoB".
    name = fileNameNoExt(r.path);
    std::string otherName = freeName(fileNameNoExt(*holder), *holder);
    run(effectsDB, "UPDATE effects SET Name=? WHERE Bin=?", {otherName, *holder});
  }
  // The file name can be taken as well. This matters because INSERT OR REPLACE would delete
  // another plug-in's row that holds the same name.
  name = freeName(name, r.path);

  // Binds the first six parameters; 7 to 9 follow below. The path is given twice, for Bin and for
  // Params, which is the path with ".prg" added. A reinstall replaces the whole row, including its
  // pedal style and screenshot.
  Statement insert = prepare(effectsDB, "INSERT OR REPLACE INTO effects VALUES (?,?,?,?,?||'.prg',?,?,?,?)",
                             {name, r.vendor, r.category, r.path, r.path, uninstall.value_or(kNoUninstallText)});
  bool written = false;
  if (insert) {
    std::vector<unsigned char> png;
    // The screenshot is taken while the transaction is open, so other connections cannot write to
    // the database until it returns.
    if (r.hasEditor && r.takeScreenshot) png = r.takeScreenshot();
    if (png.empty())
      sqlite3_bind_null(insert.get(), 7);
    else
      sqlite3_bind_blob64(insert.get(), 7, png.data(), png.size(), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 8, pedalStyle.c_str(), -1, SQLITE_TRANSIENT);
    // No bundle is stored as an empty text, which dB_Check_Remove_Effect reads as standing alone.
    sqlite3_bind_text(insert.get(), 9, bundle ? bundle->c_str() : "", -1, SQLITE_TRANSIENT);
    written = sqlite3_step(insert.get()) == SQLITE_DONE;
    if (!written) std::printf("SQL error: %s\n", sqlite3_errmsg(effectsDB));
  }
  // Finalized before the transaction ends, so that the insert is no longer open on the connection.
  insert.reset();
  run(effectsDB, written ? "COMMIT" : "ROLLBACK", {});
  if (!written) return std::nullopt;
  return name;
}

// Returns how many effects share the bundle of `name`, itself included, or 1 if it has none or is
// unknown. The outputs are set only when both are given and the count is at least 2; otherwise
// they keep their old contents.
int dB_Check_Remove_Effect(const std::string& name, std::optional<std::string>* bundle,
                           std::vector<std::string>* names) {
  std::optional<std::string> found = queryText(effectsDB, "SELECT Bundle FROM effects WHERE Name=?", {name});
  if (!found || found->empty()) return 1;
  int count = dbQueryCounter(effectsDB, "SELECT COUNT(Name) AS 'counter' FROM effects WHERE Bundle=?", {*found});
  if (count >= 2 && bundle && names) {
    *names = dbQueryTexts(effectsDB, "SELECT Name FROM effects WHERE Bundle=?", {*found},
                          static_cast<std::size_t>(count));
    *bundle = *found;
  }
  return count;
}

void dB_Remove_Effect(const std::string& name) { run(effectsDB, "DELETE FROM effects WHERE Name=?", {name}); }

// An empty `bundle` would match every row stored without one, so pass only a bundle reported by
// dB_Check_Remove_Effect.
void dB_Remove_Effect_Bundle(const std::string& bundle) {
  run(effectsDB, "DELETE FROM effects WHERE Bundle=?", {bundle});
}

// No image, or one of length 0, sets the column to NULL and so removes the stored screenshot.
void dB_Update_Effect_Screenshot(const std::string& bin, const unsigned char* png, std::size_t length) {
  Statement update = prepare(effectsDB, "UPDATE effects SET Screenshot=? WHERE Bin=?", {});
  if (!update) return;
  if (png && length > 0)
    sqlite3_bind_blob64(update.get(), 1, png, length, SQLITE_TRANSIENT);
  else
    sqlite3_bind_null(update.get(), 1);
  sqlite3_bind_text(update.get(), 2, bin.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(update.get()) != SQLITE_DONE) std::printf("SQL error: %s\n", sqlite3_errmsg(effectsDB));
}

std::optional<std::string> dB_Get_Effect_Name(const std::string& bin) {
  return queryText(effectsDB, "SELECT Name FROM effects WHERE Bin=?", {bin});
}

std::optional<std::string> dB_Get_Effect_Vendor(const std::string& bin) {
  return queryText(effectsDB, "SELECT Vendor FROM effects WHERE Bin=?", {bin});
}

std::optional<std::string> dB_Get_Effect_Category(const std::string& bin) {
  return queryText(effectsDB, "SELECT Category FROM effects WHERE Bin=?", {bin});
}

std::optional<std::string> dB_Get_Effect_Binary(const std::string& name) {
  return queryText(effectsDB, "SELECT Bin FROM effects WHERE Name=?", {name});
}

// Crosses both databases: the path gives the name in effectsDB, and that name finds the flags in
// mainDB. The name used is the one the row has now.
std::optional<std::string> dB_Get_Effect_Compatibility_Flags(const std::string& bin) {
  std::optional<std::string> name = dB_Get_Effect_Name(bin);
  if (!name) return std::nullopt;
  return queryText(mainDB, "SELECT Flags FROM compatibility WHERE Name=?", {*name});
}

std::optional<std::string> dB_Get_Extra_Binary(const std::string& name) {
  return queryText(mainDB, "SELECT Bin FROM extras WHERE Name=?", {name});
}

// An effect without an uninstall command gives the text "(NULL)", not none, so callers have to
// compare with that.
std::optional<std::string> dB_Get_Uninstall_String(const std::string& name) {
  return queryText(effectsDB, "SELECT Uninstall FROM effects WHERE Name=?", {name});
}

std::optional<std::string> dB_Get_Effect_Pedal_Style(const std::string& bin) {
  return queryText(effectsDB, "SELECT PedalStyle FROM effects WHERE Bin=?", {bin});
}

void dB_Set_Effect_Pedal_Style(const std::string& bin, const std::string& style) {
  run(effectsDB, "UPDATE effects SET PedalStyle=? WHERE Bin=?", {style, bin});
}

// Makes the rows under `binPrefix` match `found`. A known effect keeps its name, pedal style and
// screenshot and only gets its vendor and category renewed. Returns the number of rows added, or
// -1 when the scan was not entered.
int dB_Enter_Scanned_Effects(const std::string& binPrefix, const std::vector<ScannedEffect>& found) {
  if (!effectsDB || !run(effectsDB, "BEGIN IMMEDIATE", {})) return -1;
  bool ok = true;
  int added = 0;
  std::set<std::string> present;
  for (const ScannedEffect& e : found) {
    present.insert(e.bin);
    if (hasRowOfBin(e.bin)) {
      ok = run(effectsDB, "UPDATE effects SET Vendor=?, Category=? WHERE Bin=?", {e.vendor, e.category, e.bin});
    } else {
      ok = run(effectsDB, "INSERT INTO effects VALUES (?,?,?,?,?||'.prg',?,NULL,?,'')",
               {freeName(e.name, e.bin), e.vendor, e.category, e.bin, e.bin, kNoUninstallText, e.pedalStyle});
      added += ok ? 1 : 0;
    }
    // Leaves at the first failure; the removal is then skipped and the transaction rolled back.
    if (!ok) break;
  }
  if (ok) {
    // With prefix "p/", a scan that found "p/a" and rows "p/a", "p/b" and "c:/x.dll", only "p/b"
    // is deleted. An empty scan therefore removes every row under the prefix. The paths are all
    // read before the first delete, so no query is open on the table meanwhile.
    const int count = dbQueryCounter(effectsDB, "SELECT COUNT(Name) AS 'counter' FROM effects");
    for (const std::string& bin :
         dbQueryTexts(effectsDB, "SELECT Bin FROM effects", {}, static_cast<std::size_t>(count < 0 ? 0 : count)))
      if (bin.compare(0, binPrefix.size(), binPrefix) == 0 && present.count(bin) == 0)
        ok = ok && run(effectsDB, "DELETE FROM effects WHERE Bin=?", {bin});
  }
  run(effectsDB, ok ? "COMMIT" : "ROLLBACK", {});
  return ok ? added : -1;
}

std::optional<std::string> dB_Get_Scan_Signature(const std::string& kind) {
  // Creating the table first lets a new database answer none instead of printing an error about a
  // missing table.
  if (!run(effectsDB, kCreateScansTable, {})) return std::nullopt;
  return queryText(effectsDB, "SELECT Signature FROM scans WHERE Kind=?", {kind});
}

void dB_Set_Scan_Signature(const std::string& kind, const std::string& signature) {
  // Kind is the primary key, so the new signature replaces the old one of that kind.
  if (run(effectsDB, kCreateScansTable, {}))
    run(effectsDB, "INSERT OR REPLACE INTO scans VALUES (?,?)", {kind, signature});
}

// The deletes share no transaction of their own, so one that fails leaves the others in force, and
// the result counts only those that succeeded.
int dB_Remove_Orphan_Effects() {
  int count = dbQueryCounter(effectsDB, "SELECT COUNT(Name) AS 'counter' FROM effects");
  std::vector<std::string> bins =
      dbQueryTexts(effectsDB, "SELECT Bin FROM effects", {}, static_cast<std::size_t>(count < 0 ? 0 : count));
  PluginPresence presence;
  int deleted = 0;
  for (const std::string& bin : bins)
    if (presence.gone(bin) && run(effectsDB, "DELETE FROM effects WHERE Bin=?", {bin})) ++deleted;
  return deleted;
}

cairo_surface_t* dB_Get_Effect_Screenshot(const std::string& bin) {
  // The blob functions find a row by its rowid, not by Bin, so that is looked up first.
  Statement find = prepare(effectsDB, "SELECT rowid AS 'counter' FROM effects WHERE Bin=?", {bin});
  if (!find || sqlite3_step(find.get()) != SQLITE_ROW) return nullptr;
  sqlite3_int64 rowid = sqlite3_column_int64(find.get(), 0);
  find.reset();
  return dbReadScreenshot(effectsDB, rowid);
}

// Reads only a column named "counter", so the SQL must use that alias or the result is 0. A failed
// query gives 0 as well.
int dbQueryCounter(sqlite3* db, const char* sql, const std::vector<std::string>& params) {
  Statement statement = prepare(db, sql, params);
  int counter = 0;
  if (!statement) return counter;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
      if (std::strcmp(sqlite3_column_name(statement.get(), column), "counter") == 0)
        counter = sqlite3_column_int(statement.get(), column);
    }
  }
  return counter;
}

std::vector<std::string> dbQueryTexts(sqlite3* db, const char* sql, const std::vector<std::string>& params,
                                      std::size_t capacity) {
  std::vector<std::string> texts;
  Statement statement = prepare(db, sql, params);
  if (!statement) return texts;
  while (texts.size() < capacity && sqlite3_step(statement.get()) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    // A NULL becomes an empty text and keeps its place in the list, whereas queryText reports it
    // as none.
    texts.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  return texts;
}

// The caller owns the returned surface and must destroy it.
cairo_surface_t* dbReadScreenshot(sqlite3* db, sqlite3_int64 rowid) {
  if (!db) return nullptr;
  sqlite3_blob* blob = nullptr;
  // The 0 opens the blob for reading only. Opening fails when the column is NULL, so an effect
  // without a screenshot ends here.
  if (sqlite3_blob_open(db, "main", "effects", "Screenshot", rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return nullptr;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(sqlite3_blob_bytes(blob)));
  int rc = bytes.empty() ? SQLITE_ERROR : sqlite3_blob_read(blob, bytes.data(), static_cast<int>(bytes.size()), 0);
  sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) return nullptr;
  PngSource source{bytes.data(), bytes.size()};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &source);
  // Cairo reports a failure through a surface in an error state, not through null, so the status
  // has to be tested and that surface destroyed too.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}
