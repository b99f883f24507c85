// How an LV2 plug-in is named and where its files live, shared by the host
// and the client program that runs it, so both read a board's name alike.
//
// A board, the effects database and the client's command line name an LV2
// plug-in "lv2:" and its URI. That form is never a file: the loaders check
// it before any ending, and nothing derived from the URI reaches a path
// except through lv2FileNameFor, which keeps only safe characters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

inline constexpr const char* kLv2Prefix = "lv2:";
inline constexpr std::size_t kLv2PrefixLength = 4;

inline bool lv2IsPluginName(const std::string& name) {
  return name.size() > kLv2PrefixLength && name.compare(0, kLv2PrefixLength, kLv2Prefix) == 0;
}

// The URI of an "lv2:" name (empty for any other name).
inline std::string lv2PluginUri(const std::string& name) {
  return lv2IsPluginName(name) ? name.substr(kLv2PrefixLength) : std::string();
}

inline std::string lv2PluginName(const std::string& uri) { return kLv2Prefix + uri; }

// A file name for the plug-in's own files (its user programs, its socket):
// the URI's last word in safe characters and a hash of the whole URI, so
// two URIs never share one and no URI can climb out of a folder.
inline std::string lv2FileNameFor(const std::string& uri) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : uri) hash = (hash ^ c) * 16777619u;
  std::size_t start = uri.find_last_of("/#:");
  std::string word = start == std::string::npos ? uri : uri.substr(start + 1);
  if (word.empty()) word = "plugin";
  std::string safe;
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    safe += ok ? c : '_';
    if (safe.size() >= 40) break;
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "_%08x", hash);
  return "lv2_" + safe + tail;
}

// The data folder as the host lays it out under HOME.
inline std::string lv2DataFolder() {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/Kelvo/local";
}

// Where LV2 plug-ins are looked for: the data folder's own "lv2" folder
// first, then LV2_PATH, or the standard places when it is unset.
inline std::string lv2SearchPath(const std::string& dataFolder) {
  const char* path = std::getenv("LV2_PATH");
  const char* home = std::getenv("HOME");
  std::string standard = (path != nullptr && path[0] != '\0')
                             ? std::string(path)
                             : std::string(home != nullptr ? home : "") + "/.lv2:/usr/local/lib/lv2:/usr/lib/lv2";
  return dataFolder + "/lv2:" + standard;
}

// Where the files a plug-in's saved state names are kept.
inline std::string lv2StateFolder(const std::string& dataFolder) { return dataFolder + "/lv2-state"; }

// The host features the client gives every LV2 plug-in; one that requires
// a feature not among them is refused, by the scan and by the client.
inline bool lv2OfferedFeature(const std::string& uri) {
  static const std::set<std::string> offered = {
      "http://lv2plug.in/ns/ext/urid#map",
      "http://lv2plug.in/ns/ext/urid#unmap",
      "http://lv2plug.in/ns/ext/options#options",
      "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength",
      "http://lv2plug.in/ns/ext/worker#schedule",
      "http://lv2plug.in/ns/ext/log#log",
      "http://lv2plug.in/ns/ext/state#makePath",
      "http://lv2plug.in/ns/ext/state#mapPath",
      "http://lv2plug.in/ns/ext/state#freePath",
      // Properties rather than features, which some plug-ins list as such.
      "http://lv2plug.in/ns/lv2core#hardRTCapable",
      "http://lv2plug.in/ns/lv2core#inPlaceBroken",
      "http://lv2plug.in/ns/lv2core#isLive",
  };
  return offered.count(uri) != 0;
}
