// Where the plug-in file of an installed effect lives. Each kind of
// plug-in keeps its files its own way; this is the one place that knows
// them, for the orphan sweep, the loader's reasons and the file scans.
#pragma once

#include <optional>
#include <set>
#include <string>

enum class PluginKind {
  Windows,  // run under wine: "c:/..." below the wine C: drive of the data folder
  Ladspa,   // a path as given, or a bare file name in the LADSPA folders
  Lv2,      // "lv2:" and a URI: no file of its own, found among the installed plug-ins
};

// The kind of a plug-in path (an effects row's Bin): LV2 by its "lv2:"
// name (a URI may end in ".so" and is still no file), the others by the
// ending, case ignored: ".dll" Windows, ".so" LADSPA. None for anything else.
std::optional<PluginKind> pluginKind(const std::string& bin);

// The file a plug-in path names, where its client will look for it: a
// Windows path where wine maps its drive ("c:" inside the data folder's
// wine drive, a path without a drive as given); a LADSPA path as given, or
// a bare name in the first folder of LADSPA_PATH (default
// /usr/local/lib/ladspa, then /usr/lib/ladspa) that holds it. None when the
// kind is unknown or has no file (LV2), or a bare LADSPA name is in none of
// the folders.
std::optional<std::string> pluginFile(const std::string& bin);

// Whether the file of a plug-in of a kind that has one (Windows, LADSPA) is
// not where the path says. False for the other kinds.
bool pluginFileIsMissing(const std::string& bin);

// Whether plug-ins are gone, for a sweep over many rows: a file kind whose
// file is missing, an LV2 plug-in whose URI is not among the installed ones
// (read once per sweep, and only when a row needs it). A row of a kind not
// known here is never gone.
class PluginPresence {
 public:
  bool gone(const std::string& bin);

 private:
  std::optional<std::set<std::string>> lv2Installed_;
};
