#include "host/plugins/plugin_files.h"

#include <strings.h>

#include <cstdlib>

#include "host/core/globals.h"
#include "host/core/utils.h"

namespace {

bool endsWith(const std::string& text, const char* ending) {
  const std::string::size_type length = std::char_traits<char>::length(ending);
  return text.size() > length && strcasecmp(text.c_str() + text.size() - length, ending) == 0;
}

// "c:" and the slash after it name the drive folder.
std::optional<std::string> windowsFile(const std::string& bin) {
  if (bin.size() < 4) return std::nullopt;
  return APP_PREFIX + "/wine/drive_c/" + bin.substr(3);
}

// The LADSPA client looks a bare name up in these folders, in this order.
std::optional<std::string> ladspaFile(const std::string& bin) {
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
  }
  return std::nullopt;
}

bool pluginFileIsMissing(const std::string& bin) {
  if (!pluginKind(bin)) return false;
  const std::optional<std::string> file = pluginFile(bin);
  return !file || !fileExists(file->c_str());
}
