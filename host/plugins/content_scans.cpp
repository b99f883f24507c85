/*
 * Scans folders for boards, skins, pedal skins, backups, updates and extra modules and keeps the
 * names in global lists. An update function gives scanFolder a folder and a test for names, then
 * setList stores the sorted result together with its count. Lists and counts change only through
 * setList and freeAvailLists, which keeps them in step. They have no lock, so an update must not
 * run while another thread reads them.
 */
#include "host/plugins/content_scans.h"

#include "host/plugins/lv2_scan.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "host/core/fixed_paths.h"
#include "host/core/globals.h"
#include "host/core/utils.h"
#include "host/plugins/plugin_files.h"
#include "host/storage/global_settings.h"

// Each list with its size; the sizes no other file reads are static.
std::vector<std::string> availBoardsList;
int numAvailBoards = 0;
std::vector<std::string> availSkins;
static int numAvailSkins = 0;
std::vector<std::string> availPedalSkins;
static int numAvailPedalSkins = 0;
std::vector<std::string> availBackupsList;
int numAvailBackups = 0;
std::vector<std::string> availUpdatesList;
int numAvailUpdates = 0;
std::vector<std::string> availExtrasList;
static int numAvailExtras = 0;

namespace {

// With a four-character ending such as ".brd" this asks for at least one character before it, so a
// file called just ".brd" is refused.
constexpr std::size_t kMinimumNameLength = 5;
// The bright-sun skin is chosen through its own menu entry, not the skin list.
constexpr const char* kBrightSunSkin = "ZodozoViv";

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool endsWithNoCase(const std::string& name, const char* ending) {
  std::size_t length = std::strlen(ending);
  return name.size() >= length && strcasecmp(name.c_str() + name.size() - length, ending) == 0;
}

// Needs no length check: strncasecmp stops at the end of a shorter name and reports a difference.
bool startsWithNoCase(const std::string& name, const char* start) {
  return strncasecmp(name.c_str(), start, std::strlen(start)) == 0;
}

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be examined
// counts as no folder.
bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in `folder` that `take` accepts, in locale order.
std::vector<std::string> scanFolder(const std::string& folder,
                                    const std::function<bool(const std::string&)>& take) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirClose> dir(opendir(folder.c_str()));
  if (!dir) return names;
  // readdir gives null at the end and on an error alike, so a scan that breaks off still returns
  // the names read so far.
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (take(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return std::strcoll(a.c_str(), b.c_str()) < 0; });
  return names;
}

// A file entry test: long enough, the ending without regard to case,
// optionally no hidden files.
std::function<bool(const std::string&)> filesEndingIn(const char* ending, bool skipHidden) {
  // The test keeps the pointer `ending`, not a copy of the text, so the text must outlive it;
  // string literals do.
  return [ending, skipHidden](const std::string& name) {
    if (name.size() < kMinimumNameLength) return false;
    if (skipHidden && name[0] == '.') return false;
    return endsWithNoCase(name, ending);
  };
}

// Extensions are dropped after the scan has sorted the names, so the order is that of the full
// file names.
void setList(std::vector<std::string>& list, int& count, std::vector<std::string> names, bool dropExtension) {
  if (dropExtension) {
    for (std::string& name : names) name = getFileNoExt(name);
  }
  list = std::move(names);
  count = static_cast<int>(list.size());
}

}  // namespace

// Lists are told apart by address, not by content, so a copy of one of them gives -1.
int availCount(const std::vector<std::string>& list) {
  const std::pair<const std::vector<std::string>*, int> counts[] = {
      {&availBoardsList, numAvailBoards},   {&availSkins, numAvailSkins},
      {&availPedalSkins, numAvailPedalSkins}, {&availBackupsList, numAvailBackups},
      {&availUpdatesList, numAvailUpdates}, {&availExtrasList, numAvailExtras}};
  for (const auto& [shown, count] : counts)
    if (shown == &list) return count;
  return -1;
}

void updateAvailBoards() {
  setList(availBoardsList, numAvailBoards, scanFolder(BOARDS_PATH, filesEndingIn(".brd", false)), true);
}

void updateAvailSkins() {
  std::string folder = HOST_PREFIX + "/skins";
  // The scan hands over bare names, so the folder has to be put in front before the entry can be
  // examined.
  auto take = [&folder](const std::string& name) {
    return strcasecmp(name.c_str(), kBrightSunSkin) != 0 && isFolder(folder + "/" + name);
  };
  setList(availSkins, numAvailSkins, scanFolder(folder, take), false);
}

// The folder follows the skin set at the time of the call, so the list has to be rebuilt after the
// skin changes.
void updateAvailPedalSkins() {
  std::string folder = HOST_PREFIX + "/skins/" + globalSettings.skinName + "/Pedals";
  setList(availPedalSkins, numAvailPedalSkins, scanFolder(folder, filesEndingIn(".png", true)), true);
}

void updateAvailBackups() {
  setList(availBackupsList, numAvailBackups, scanFolder(usbRoot(), filesEndingIn(".kpak", true)), true);
}

void updateAvailUpdates() {
  // "kelvo-2.upg" passes and "update.upg" does not. Hidden files need no test of their own, as the
  // name cannot start with a dot.
  auto take = [](const std::string& name) {
    return name.size() >= kMinimumNameLength && startsWithNoCase(name, "Kelvo") && endsWithNoCase(name, ".upg");
  };
  setList(availUpdatesList, numAvailUpdates, scanFolder(usbRoot(), take), true);
}

void updateAvailExtras() {
  // Each module lives in a folder of its own below the extras folder and
  // is loaded by its path relative to it ("Tuner/Tuner.ex"); a module file
  // placed directly in the extras folder is listed too.
  auto isModule = [](const std::string& name) {
    return name.size() >= kMinimumNameLength && name[0] != '.' && endsWithNoCase(name, ".ex");
  };
  std::vector<std::string> modules;
  // Modules are sorted within their folder and the folders among themselves; the joined list is
  // not sorted again.
  for (const std::string& entry : scanFolder(EXTRAS_PATH, [](const std::string& n) { return n[0] != '.'; })) {
    std::string path = EXTRAS_PATH + "/" + entry;
    if (isFolder(path)) {
      for (const std::string& file : scanFolder(path, isModule)) {
        // A subfolder whose own name ends in ".ex" passes the name test, so it is ruled out here.
        if (!isFolder(path + "/" + file)) modules.push_back(entry + "/" + file);
      }
    } else if (isModule(entry)) {
      modules.push_back(entry);
    }
  }
  setList(availExtrasList, numAvailExtras, std::move(modules), false);
}

// Backups and updates are left out; their lists stay empty until their own update functions run.
void updateAvailContentAtStartup() {
  updateAvailExtras();
  updateAvailLv2Effects();
  updateAvailBoards();
  updateAvailPedalSkins();
  updateAvailSkins();
}

void freeAvailLists() {
  for (auto* list : {&availBoardsList, &availSkins, &availPedalSkins, &availBackupsList, &availUpdatesList,
                     &availExtrasList}) {
    // clear alone keeps the memory reserved, so shrink_to_fit is called to ask for its release.
    list->clear();
    list->shrink_to_fit();
  }
  numAvailBoards = numAvailSkins = numAvailPedalSkins = numAvailBackups = numAvailUpdates = numAvailExtras = 0;
}

std::optional<std::string> getAbsoluteBinaryPath(const std::string& path) {
  if (pluginKind(path) != PluginKind::Windows) return std::nullopt;
  return pluginFile(path);
}
