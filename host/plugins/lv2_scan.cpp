/*
 * Finds the installed LV2 plug-ins through lilv and keeps their rows in the effects database
 * current. An update first compares a text of bundle paths and change times with the stored one;
 * only a difference leads to the costlier step of loading a lilv world, filtering its plug-ins and
 * entering the rest. Each scan or URI listing loads a world of its own and frees it on return, so
 * whatever leaves these functions is copied into strings first.
 */
#include "host/plugins/lv2_scan.h"

#include <dirent.h>
#include <lilv/lilv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "host/core/globals.h"
#include "host/effects/lv2_names.h"

namespace {

constexpr const char* kScanKind = "lv2";
constexpr const char* kAudioPort = "http://lv2plug.in/ns/lv2core#AudioPort";
constexpr const char* kOutputPort = "http://lv2plug.in/ns/lv2core#OutputPort";
constexpr const char* kPluginClass = "http://lv2plug.in/ns/lv2core#Plugin";
constexpr const char* kClassPrefix = "http://lv2plug.in/ns/lv2core#";

// Lets the unique_ptr free the world on every way out. Plug-in, class and collection pointers
// taken from the world die with it.
struct WorldFree {
  void operator()(LilvWorld* world) const { lilv_world_free(world); }
};
using World = std::unique_ptr<LilvWorld, WorldFree>;

World loadWorld() {
  World world(lilv_world_new());
  // The path has to be set before the load below, which otherwise searches lilv's default folders.
  LilvNode* path = lilv_new_string(world.get(), lv2SearchPath(APP_PREFIX).c_str());
  lilv_world_set_option(world.get(), LILV_OPTION_LV2_PATH, path);
  lilv_node_free(path);
  lilv_world_load_all(world.get());
  return world;
}

// For nodes that lilv still owns: copies the text and frees nothing. A null node gives an empty
// string.
std::string text(const LilvNode* node) {
  const char* s = node != nullptr ? lilv_node_as_string(node) : nullptr;
  return s != nullptr ? s : "";
}

// For nodes the caller owns, such as a plug-in's name or author. The text is copied before the
// free, since the characters belong to the node; null is fine for both steps.
std::string takeText(LilvNode* node) {
  std::string s = text(node);
  lilv_node_free(node);
  return s;
}

// Splits at colons and drops empty parts, so "/a::/b:" gives "/a" and "/b".
std::vector<std::string> folders(const std::string& searchPath) {
  std::vector<std::string> list;
  std::size_t start = 0;
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(':', start);
    if (end == std::string::npos) end = searchPath.size();
    if (end > start) list.push_back(searchPath.substr(start, end - start));
    // At the last part end is the size, so start becomes size + 1 and the loop stops.
    start = end + 1;
  }
  return list;
}

// Every bundle's folder and the times its folder and files last changed:
// installing, removing or upgrading a plug-in changes this text.
std::string bundleSignature() {
  std::string signature;
  for (const std::string& folder : folders(lv2SearchPath(APP_PREFIX))) {
    std::vector<std::string> bundles;
    // A folder that cannot be opened adds nothing to the signature.
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') bundles.push_back(folder + "/" + entry->d_name);
      closedir(dir);
    }
    // readdir promises no order; without the sort, unchanged bundles could give a different text
    // and cause a needless scan.
    std::sort(bundles.begin(), bundles.end());
    for (const std::string& bundle : bundles) {
      struct stat info;
      signature += bundle;
      if (stat(bundle.c_str(), &info) == 0) signature += " " + std::to_string(info.st_mtim.tv_sec);
      if (DIR* dir = opendir(bundle.c_str())) {
        while (dirent* entry = readdir(dir)) {
          const std::string name = entry->d_name;
          // Only .ttl files add a time. A bundle with one such file gives a line like "/a/amp.lv2
          // 1700 1650": path, folder time, file time.
          if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ttl") == 0 &&
              stat((bundle + "/" + name).c_str(), &info) == 0)
            signature += " " + std::to_string(info.st_mtim.tv_sec);
        }
        closedir(dir);
      }
      signature += "\n";
    }
  }
  return signature;
}

// Lists the plug-in's class and its parents, nearest first, without the general Plugin class. The
// limit of 8 also ends the walk if the class data forms a loop.
std::vector<std::string> classChain(LilvWorld* world, const LilvPlugin* plugin) {
  std::vector<std::string> chain;
  const LilvPluginClasses* classes = lilv_world_get_plugin_classes(world);
  const LilvPluginClass* cls = lilv_plugin_get_class(plugin);
  while (cls != nullptr && chain.size() < 8) {
    const std::string uri = text(lilv_plugin_class_get_uri(cls));
    if (uri == kPluginClass) break;
    chain.push_back(uri);
    const LilvNode* parent = lilv_plugin_class_get_parent_uri(cls);
    // A parent that the world does not know ends the chain.
    cls = parent != nullptr ? lilv_plugin_classes_get_by_uri(classes, parent) : nullptr;
  }
  return chain;
}

// Why a plug-in cannot be offered, or empty when it can.
std::string faultOf(LilvWorld* world, const LilvPlugin* plugin) {
  if (!lilv_plugin_verify(plugin)) return "its data is incomplete or does not parse";
  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  std::string fault;
  LILV_FOREACH (nodes, i, required) {
    const std::string feature = text(lilv_nodes_get(required, i));
    if (!lv2OfferedFeature(feature)) {
      fault = "it requires the feature <" + feature + ">, which this host does not offer";
      // The first missing feature is enough for the message; break, not return, so that the node
      // list is still freed.
      break;
    }
  }
  lilv_nodes_free(required);
  (void)world;
  return fault;
}

}  // namespace

std::string lv2PedalStyleFor(const std::vector<std::string>& classUris) {
  static const std::pair<const char*, const char*> styles[] = {
      {"AmplifierPlugin", "Red House"},  {"DistortionPlugin", "Red House"}, {"WaveshaperPlugin", "Red House"},
      {"SimulatorPlugin", "Red House"},  {"ReverbPlugin", "Steel Rain"},    {"DelayPlugin", "Steel Rain"},
      {"ModulatorPlugin", "Blue Skies"}, {"SpectralPlugin", "Blue Skies"},  {"FilterPlugin", "Orange Crush"},
      {"DynamicsPlugin", "Orange Crush"}, {"InstrumentPlugin", "Blue Skies"}, {"GeneratorPlugin", "Blue Skies"},
  };
  const std::string prefix = kClassPrefix;
  // The nearest class with an entry decides. "...lv2core#DelayPlugin" loses its prefix and gives
  // "Steel Rain"; a class from another vocabulary is passed over, so its parent can still match.
  for (const std::string& uri : classUris) {
    if (uri.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = uri.substr(prefix.size());
    for (const auto& [cls, style] : styles)
      if (name == cls) return style;
  }
  return "Default";
}

std::vector<ScannedEffect> lv2ScanPlugins() {
  World world = loadWorld();
  LilvNode* audio = lilv_new_uri(world.get(), kAudioPort);
  LilvNode* output = lilv_new_uri(world.get(), kOutputPort);
  std::vector<ScannedEffect> found;
  const LilvPlugins* plugins = lilv_world_get_all_plugins(world.get());
  LILV_FOREACH (plugins, i, plugins) {
    const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
    const std::string uri = text(lilv_plugin_get_uri(plugin));
    // A port must be both audio and output to count; the null pointer ends the argument list.
    if (lilv_plugin_get_num_ports_of_class(plugin, audio, output, nullptr) == 0) continue;  // nothing to hear
    const std::string name = takeText(lilv_plugin_get_name(plugin));
    // A nameless plug-in is refused before faultOf runs, and its printed line then identifies it
    // by URI alone.
    const std::string fault = name.empty() ? "it has no name" : faultOf(world.get(), plugin);
    if (!fault.empty()) {
      std::printf("LV2 plug-in %s <%s> left out: %s\n", name.c_str(), uri.c_str(), fault.c_str());
      continue;
    }
    const LilvPluginClass* cls = lilv_plugin_get_class(plugin);
    ScannedEffect e;
    e.bin = lv2PluginName(uri);
    e.name = name;
    e.vendor = takeText(lilv_plugin_get_author_name(plugin));
    e.category = cls != nullptr ? text(lilv_plugin_class_get_label(cls)) : "";
    e.pedalStyle = lv2PedalStyleFor(classChain(world.get(), plugin));
    found.push_back(std::move(e));
  }
  std::fflush(stdout);
  // The nodes go before the world, which is freed only when the function returns.
  lilv_node_free(audio);
  lilv_node_free(output);
  return found;
}

void updateAvailLv2Effects() {
  if (effectsDB == nullptr) return;
  // Taken before the scan, so a bundle changed while the scan runs gives a different signature
  // next time and is scanned again.
  const std::string signature = bundleSignature();
  if (dB_Get_Scan_Signature(kScanKind) == signature) return;
  // The signature is stored only if the database accepted the rows; after a negative result the
  // next call tries again.
  if (dB_Enter_Scanned_Effects(kLv2Prefix, lv2ScanPlugins()) >= 0) dB_Set_Scan_Signature(kScanKind, signature);
}

// Applies none of the scan's filters, so a plug-in left out of the effect lists still counts as
// installed. Each call loads a whole world, which makes it worth keeping the result.
std::set<std::string> lv2InstalledPluginUris() {
  World world = loadWorld();
  std::set<std::string> uris;
  const LilvPlugins* plugins = lilv_world_get_all_plugins(world.get());
  LILV_FOREACH (plugins, i, plugins) uris.insert(text(lilv_plugin_get_uri(lilv_plugins_get(plugins, i))));
  return uris;
}
