/*
 * Tells from an effect's stored name what kind of plug-in it is, which file it stands for and
 * whether it is still installed. Windows and LADSPA names lead to a file whose existence is
 * checked; LV2 names have no file here and are looked up among the installed URIs instead.
 */
#include "host/plugins/plugin_files.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "host/core/globals.h"
#include "host/core/utils.h"
#include "host/effects/lv2_names.h"
#include "host/plugins/lv2_scan.h"

namespace {

// Ignores case, and the text must be longer than the ending: "Amp.DLL" matches ".dll", a bare
// ".dll" does not.
bool endsWith(const std::string& text, const char* ending) {
  const std::string::size_type length = std::char_traits<char>::length(ending);
  return text.size() > length && strcasecmp(text.c_str() + text.size() - length, ending) == 0;
}

// As wine maps a path: "c:/..." (or "c:\\...") inside the drive folder of
// the data folder's prefix, "z:" the root, another drive letter through the
// prefix's dosdevices; a path without a drive is a path of this system.
std::optional<std::string> windowsFile(const std::string& bin) {
  const bool drive = bin.size() >= 3 && std::isalpha(static_cast<unsigned char>(bin[0])) && bin[1] == ':' &&
                     (bin[2] == '/' || bin[2] == '\\');
  if (!drive) return bin;
  std::string rest = bin.substr(3);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  // Lower case, so "C:\Fx\Amp.dll" and "c:/Fx/Amp.dll" both reach "/wine/drive_c/Fx/Amp.dll" under
  // the prefix. The case of the rest is kept.
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(bin[0])));
  if (letter == 'c') return APP_PREFIX + "/wine/drive_c/" + rest;
  if (letter == 'z') return "/" + rest;
  return APP_PREFIX + "/wine/dosdevices/" + letter + ":/" + rest;
}

// The LADSPA client looks a bare name up in these folders, in this order.
std::optional<std::string> ladspaFile(const std::string& bin) {
  // A name with a slash is returned unchecked, while a bare name gives a path only if the file
  // exists.
  if (bin.find('/') != std::string::npos) return bin;
  const char* list = std::getenv("LADSPA_PATH");
  const std::string folders = list != nullptr && *list != '\0' ? list : "/usr/local/lib/ladspa:/usr/lib/ladspa";
  for (std::string::size_type start = 0; start <= folders.size();) {
    std::string::size_type end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    if (end > start) {
      const std::string candidate = folders.substr(start, end - start) + "/" + bin;
      if (fileExists(candidate.c_str())) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PluginKind> pluginKind(const std::string& bin) {
  // Tested first, so an LV2 name stays LV2 whatever its ending.
  if (lv2IsPluginName(bin)) return PluginKind::Lv2;
  if (endsWith(bin, ".dll")) return PluginKind::Windows;
  if (endsWith(bin, ".so")) return PluginKind::Ladspa;
  return std::nullopt;
}

std::optional<std::string> pluginFile(const std::string& bin) {
  const std::optional<PluginKind> kind = pluginKind(bin);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case PluginKind::Windows:
      return windowsFile(bin);
    case PluginKind::Ladspa:
      return ladspaFile(bin);
    case PluginKind::Lv2:
      return std::nullopt;
  }
  return std::nullopt;
}

bool pluginFileIsMissing(const std::string& bin) {
  const std::optional<PluginKind> kind = pluginKind(bin);
  // False here means "not known to be missing": an unknown kind has no file to check, and LV2 is
  // settled by PluginPresence::gone.
  if (!kind || *kind == PluginKind::Lv2) return false;
  const std::optional<std::string> file = pluginFile(bin);
  // No path at all means a bare LADSPA name that none of the folders holds.
  return !file || !fileExists(file->c_str());
}

bool PluginPresence::gone(const std::string& bin) {
  // An unknown kind also differs from Lv2, so it goes this way and comes back as not gone.
  if (pluginKind(bin) != PluginKind::Lv2) return pluginFileIsMissing(bin);
  // Loaded at the first LV2 question and reused after that, so checking many effects costs one
  // world load; this object does not notice later installs.
  if (!lv2Installed_) lv2Installed_ = lv2InstalledPluginUris();
  return lv2Installed_->count(lv2PluginUri(bin)) == 0;
}
