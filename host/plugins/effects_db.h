// The effects database ("effects.db" in the data folder: installed
// plug-ins, written by the installer) and the system database ("main.db" in
// the installation folder: extra modules and plug-in compatibility flags,
// opened read-only). Every statement binds its values, so names and paths
// from plug-ins and setup programs are data, never SQL.
//
// A database that could not be opened leaves its handle null; every
// function then returns an empty result ("none", 0 or an empty list).
#pragma once

#include <cairo.h>
#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern sqlite3* effectsDB;
extern sqlite3* mainDB;

// Opens both files and creates the effects table when missing. A file that
// cannot be opened prints a line and leaves its handle null.
void dB_Open();
// Closes each open handle.
void dB_Close();

// What the install worker knows of a probed plug-in. `takeScreenshot`
// returns the PNG of the open editor (empty when there is none); it is
// called only when `hasEditor` is set.
struct EffectInstallRecord {
  std::string name;      // display name the plug-in reports
  std::string vendor;
  std::string category;
  std::string path;      // "c:/..." below the wine C: drive
  bool hasEditor = false;
  std::function<std::vector<unsigned char>()> takeScreenshot;
};

// Writes the plug-in's row. A name already held by another plug-in (in any
// case) renames both to their file names; a name still taken after that
// gets " (2)", " (3)", ... so that no other plug-in's row is replaced.
// No uninstall text stores "(NULL)", the text installations have always
// held for it (too short to be run as a command).
// Returns the name the row was stored under, none when nothing was written.
std::optional<std::string> dB_Install_Effect(const EffectInstallRecord& r, const std::optional<std::string>& uninstall,
                                             const std::string& pedalStyle,
                                             const std::optional<std::string>& bundle);

// Number of effects in the bundle of `name` (1 when it has none). When 2 or
// more and both places are given, they receive the bundle name and the
// names of all its effects.
int dB_Check_Remove_Effect(const std::string& name, std::optional<std::string>* bundle,
                           std::vector<std::string>* names);
void dB_Remove_Effect(const std::string& name);
void dB_Remove_Effect_Bundle(const std::string& bundle);

// Stores the PNG for the effect with that Bin; no bytes store NULL.
void dB_Update_Effect_Screenshot(const std::string& bin, const unsigned char* png, std::size_t length);

std::optional<std::string> dB_Get_Effect_Name(const std::string& bin);
std::optional<std::string> dB_Get_Effect_Vendor(const std::string& bin);
std::optional<std::string> dB_Get_Effect_Category(const std::string& bin);
std::optional<std::string> dB_Get_Effect_Binary(const std::string& name);
// Flags of the effect's name in the system database; none when the effect
// or its flags are unknown.
std::optional<std::string> dB_Get_Effect_Compatibility_Flags(const std::string& bin);
std::optional<std::string> dB_Get_Extra_Binary(const std::string& name);
std::optional<std::string> dB_Get_Uninstall_String(const std::string& name);
std::optional<std::string> dB_Get_Effect_Pedal_Style(const std::string& bin);
void dB_Set_Effect_Pedal_Style(const std::string& bin, const std::string& style);

// What a content scan found of a plug-in that is installed without our
// installer (LV2): its row's Bin, the name it reports, vendor, category and
// the pedal skin it starts with.
struct ScannedEffect {
  std::string bin;
  std::string name;
  std::string vendor;
  std::string category;
  std::string pedalStyle;
};

// Makes the rows whose Bin begins with `binPrefix` those of `found`, in one
// transaction: a new plug-in gets a row (its name, or " (2)", ... when
// another row holds it), a known one keeps its name, picture and pedal
// skin and has vendor and category refreshed, and a row whose plug-in was
// not found goes. Returns how many rows were added; -1 (nothing changed)
// when the database could not be written.
int dB_Enter_Scanned_Effects(const std::string& binPrefix, const std::vector<ScannedEffect>& found);

// The text a scan kept for its kind of plug-ins (to tell whether anything
// changed since), and keeping it.
std::optional<std::string> dB_Get_Scan_Signature(const std::string& kind);
void dB_Set_Scan_Signature(const std::string& kind, const std::string& signature);

// Deletes the rows whose plug-in is not where the row says (each kind
// where its client looks: a file, or an LV2 URI among the installed ones;
// PluginPresence); rows of a kind not known here stay. Returns how many
// went.
int dB_Remove_Orphan_Effects();

// The effect's editor picture as a new image surface (the caller destroys
// it), or null when there is no row, no picture or no valid PNG.
cairo_surface_t* dB_Get_Effect_Screenshot(const std::string& bin);

// Helpers for readers with statements of their own (the database list).
// All take a possibly null handle and bind `params` in order.

// The integer in the column named "counter" of the last row; 0 when none.
int dbQueryCounter(sqlite3* db, const char* sql, const std::vector<std::string>& params = {});
// The first column of each row, at most `capacity` of them (rows beyond
// it are not read); NULL columns give empty texts.
std::vector<std::string> dbQueryTexts(sqlite3* db, const char* sql, const std::vector<std::string>& params,
                                      std::size_t capacity);
// Decodes the Screenshot of the effects row `rowid` as a PNG; null when
// the value is missing, NULL or not a PNG.
cairo_surface_t* dbReadScreenshot(sqlite3* db, sqlite3_int64 rowid);
