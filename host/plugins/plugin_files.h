// Where the plug-in file of an installed effect lives. Each kind of
// plug-in keeps its files its own way; this is the one place that knows
// them, for the orphan sweep, the loader's reasons and the file scans.
#pragma once

#include <optional>
#include <string>

enum class PluginKind {
  Windows,  // run under wine: "c:/..." below the wine C: drive of the data folder
  Ladspa,   // a path as given, or a bare file name in the LADSPA folders
};

// The kind of a plug-in path (an effects row's Bin) by its ending, case
// ignored: ".dll" Windows, ".so" LADSPA. None for anything else.
std::optional<PluginKind> pluginKind(const std::string& bin);

// The file a plug-in path names, where its client will look for it: a
// Windows path where wine maps its drive ("c:" inside the data folder's
// wine drive, a path without a drive as given); a LADSPA path as given, or
// a bare name in the first folder of LADSPA_PATH (default
// /usr/local/lib/ladspa, then /usr/lib/ladspa) that holds it. None when the
// kind is unknown, or a bare LADSPA name is in none of the folders.
std::optional<std::string> pluginFile(const std::string& bin);

// Whether the row's plug-in is gone: its kind is known and its file is not
// where the row says. A row of a kind not known here is never gone.
bool pluginFileIsMissing(const std::string& bin);
