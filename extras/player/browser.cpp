// The player's file browser: the list of a source's folders and audio
// files on the pedal, and the edit view's buttons that move through it and
// start what is chosen.
#include <dirent.h>
#include <libintl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "extras/player/player.h"
#include "host/core/fixed_paths.h"

namespace kelvo::player {
namespace {

constexpr const char* kAudioEndings[] = {".mp3", ".mp2", ".mp1", ".wav", ".ogg"};
constexpr int kScrollHoldTicks = 120;  // 600 ms of holding, then a step every 20 ms
constexpr int kScrollEvery = 4;

bool isAudioName(const std::string& name) {
  // At least one character must precede the four-character ending: "a.mp3" passes, a file named
  // just ".mp3" does not. Case is ignored.
  if (name.size() < 5) return false;
  const std::string ending = name.substr(name.size() - 4);
  return std::any_of(std::begin(kAudioEndings), std::end(kAudioEndings),
                     [&](const char* e) { return strcasecmp(ending.c_str(), e) == 0; });
}

bool isFolder(const std::string& folder, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  // Some file systems do not report a type, and only then is stat asked. A symbolic link has a
  // type of its own, so a link to a folder is not listed as one.
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::stat((folder + "/" + entry.d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in `folder` that `keep` accepts, in alphasort order.
template <typename Keep>
std::vector<std::string> namesIn(const std::string& folder, Keep keep) {
  std::vector<std::string> names;
  dirent** list = nullptr;
  // On failure scandir returns -1 and the loop does not run, so an unreadable folder gives an
  // empty list. Each entry and the array itself are allocated by scandir and freed here.
  const int count = ::scandir(folder.c_str(), &list, nullptr, alphasort);
  for (int i = 0; i < count; ++i) {
    if (keep(*list[i])) names.emplace_back(list[i]->d_name);
    std::free(list[i]);
  }
  std::free(list);
  return names;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string parentOf(const std::string& folder) {
  // "/a/b" gives "/a"; a name without any slash has an empty parent and becomes "/".
  const std::string parent = std::filesystem::path(folder).parent_path().string();
  return parent.empty() ? "/" : parent;
}

std::string upperBaseName(const std::string& folder) {
  std::string name = std::filesystem::path(folder).filename().string();
  if (name.empty()) name = folder;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

// The list's title: a source's top folder by the source's name, another
// folder by its own.
std::string listTitle(const Player& p) {
  if (p.currentFolder == p.rootFolder && p.rootFolder == wineDriveFolder(p)) return gettext("INTERNAL");
  return upperBaseName(p.currentFolder);
}

// What the pedal shows: the file entries without their ending.
std::vector<std::string> shownEntries(const Player& p) {
  std::vector<std::string> shown = p.entries;
  // Starting at folderCount leaves dots in ".." and in folder names alone. Only the last ending
  // goes, so "take.one.mp3" shows as "take.one"; p.entries itself keeps the full names.
  for (std::size_t i = static_cast<std::size_t>(p.folderCount); i < shown.size(); ++i)
    if (const std::size_t dot = shown[i].rfind('.'); dot != std::string::npos) shown[i].erase(dot);
  return shown;
}

int widgetPosition(Pedal* pedal) {
  GtkStompa* stompa = pedalWidget(pedal);
  return stompa != nullptr ? stompa_get_cur_program(stompa) : 0;
}

// A file chosen in the browser starts as the mode says. `control` held.
std::function<void()> browserStart(Player& p) {
  // The way to start is chosen now, under the lock, but the returned function reads the player's
  // state when it is called. In a loop mode a stopped transport means starting the loop, and a
  // transport in any other state means joining it.
  if (loopMode(p.mode)) {
    jack_position_t position{};
    if (queryTransport(p, position) == JackTransportStopped)
      return [&p] {
        adoptSelected(p, p.mode);
        loopStart(p, true);
      };
    return [&p] {
      adoptSelected(p, p.mode);
      joinRolling(p, false);
    };
  }
  // Crossfading needs something already playing; otherwise the file starts directly as below.
  if (p.crossfade != 0 && p.playing.load() != 0)
    return [&p] {
      crossfadeIn(p);
      if (p.playMode == kLink) prepareLinkNext(p);
    };
  return [&p] {
    adoptSelected(p, p.mode);
    // Without an adopted source there is nothing to unpause or mix, and the old one is not
    // retired.
    if (p.current == al::kNone) return;
    al::setPaused(p.current, false);
    al::mixerAdd(p.mixer, p.current, false);
    retireOld(p);
    if (p.playMode == kLink) prepareLinkNext(p);
  };
}

// The select button's release in the browser; `control` held. Returns what
// to start, if a file was chosen.
std::function<void()> select(Player& p, int position, std::string& path) {
  // The translated "SOURCE" text doubles as the folder value of the top level, where the two
  // entries are the USB folder and the Wine drive.
  const bool sources = p.currentFolder == sourceText();
  if (sources) {
    if (position == 0 || position == 1) {
      p.rootFolder = p.currentFolder = position == 0 ? usbFolder() : wineDriveFolder(p);
      showList(p);
    }
    return {};
  }
  if (position == 0) {
    // ".." climbs only as far as the root of the chosen source; from there it leads back to the
    // source list, never above the root.
    if (p.currentFolder != p.rootFolder)
      p.currentFolder = parentOf(p.currentFolder);
    else
      p.currentFolder = p.rootFolder = sourceText();
    showList(p);
    return {};
  }
  if (position < p.folderCount) {
    const std::string& entry = p.entries[static_cast<std::size_t>(position)];
    // "<Music>" has 7 characters, so substr(1, 5) gives "Music". Position 0, the unbracketed "..",
    // has been dealt with before this.
    p.currentFolder += "/" + entry.substr(1, entry.size() - 2);  // inside the angle brackets
    showList(p);
    return {};
  }
  p.cursor = position;
  path = selectedPath(p);
  // Disarmed, so another press of select does nothing until a scroll button arms it again.
  p.armed = false;
  if (p.client == nullptr) return {};  // no server to play into: the file is only chosen
  return browserStart(p);
}

}  // namespace

std::string sourceText() { return gettext("SOURCE"); }
std::string usbFolder() { return usbRoot(); }
std::string wineDriveFolder(const Player& p) {
  const std::string prefix = p.context != nullptr && p.context->appPrefix != nullptr ? p.context->appPrefix : "";
  return prefix + "/wine/dosdevices/c:";
}

void buildList(Player& p) {
  p.entries.clear();
  p.folderCount = 0;
  p.fileCount = 0;
  if (p.currentFolder == sourceText()) {
    // The memory stick, and the appliance's own drive (its wine drive C:).
    p.entries = {gettext("USB"), gettext("INTERNAL")};
    p.folderCount = 2;
    return;
  }
  if (!isDirectory(p.currentFolder)) {
    // Gone (the stick was taken out): back to the sources.
    p.currentFolder = sourceText();
    buildList(p);
    return;
  }
  p.entries.emplace_back("..");
  const std::string folder = p.currentFolder;
  for (const std::string& name : namesIn(folder, [&](const dirent& e) {
         return isFolder(folder, e) && std::strcmp(e.d_name, ".") != 0 && std::strcmp(e.d_name, "..") != 0;
       }))
    p.entries.push_back("<" + name + ">");
  p.folderCount = static_cast<int>(p.entries.size());
  for (const std::string& name : namesIn(folder, [](const dirent& e) { return isAudioName(e.d_name); }))
    p.entries.push_back(name);
  p.fileCount = static_cast<int>(p.entries.size()) - p.folderCount;
}

// `control` held; [ui]. The list is shown from its top, where the cursor
// now stands too.
void showList(Player& p) {
  buildList(p);
  p.cursor = 0;
  if (GtkStompa* stompa = pedalWidget(p.pedal)) {
    stompa_set_list_title(stompa, listTitle(p).c_str());
    setPedalList(p.pedal, shownEntries(p));
    stompa_set_program(stompa, 0);
    redrawPedalWidget(p.pedal);
  }
}

// `control` held; [ui]. The list as it stands, at the cursor.
void showListAtCursor(Player& p) {
  GtkStompa* stompa = pedalWidget(p.pedal);
  if (stompa == nullptr) return;
  stompa_set_list_title(stompa, listTitle(p).c_str());
  setPedalList(p.pedal, shownEntries(p));
  if (p.cursor >= 0) stompa_set_program(stompa, p.cursor);
  redrawPedalWidget(p.pedal);
}

int editButton(Player& p, int button, int released) {
  if (button == 0 || button == 1) {
    const int step = button == 0 ? -1 : 1;
    std::string path;
    {
      std::lock_guard<std::mutex> guard(p.control);
      if (released != 0) {
        p.scrollRepeat = 0;
        return 1;
      }
      if (GtkStompa* stompa = pedalWidget(p.pedal)) stompa_scroll(stompa, step);
      p.scrollRepeat = step;
      p.cursor = widgetPosition(p.pedal);
      path = selectedPath(p);  // a folder entry opens nothing
      p.armed = true;
      p.pedal->edited = 1;
    }
    preload(p, path);
    return 0;
  }
  if (button != 4) return 0;
  std::unique_lock<std::mutex> lock(p.control);
  // Select opens what the footswitches moved to; without a move it is the
  // host's, which opens the settings page as for every other pedal.
  if (!p.armed) return 0;
  if (released == 0) return 1;
  std::string path;
  std::function<void()> start = select(p, widgetPosition(p.pedal), path);
  lock.unlock();
  if (start) preload(p, path, std::move(start));
  return 1;
}

void updateEditView(Player& p, int enabled) {
  GtkStompa* stompa = pedalWidget(p.pedal);
  if (stompa != nullptr) {
    stompa_set_enabled(stompa, enabled);
    stompa_set_items_after_and_before(stompa, enabled != 0 ? 1 : 0);
  }
  if (enabled != 0) {
    setFunctionButton(p.context, 0, "", ButtonImage::kUp);
    setFunctionButton(p.context, 1, "", ButtonImage::kDown);
    std::lock_guard<std::mutex> guard(p.control);
    // Entering the edit view disarms select, so a file cannot be started before the user has moved
    // through the list.
    p.armed = false;
  }
  redrawPedalWidget(p.pedal);
}

void scrollTick(Player& p) {
  if (p.scrollRepeat == 0) return;
  // Counts away from zero, keeping the direction. A press leaves 1, so the 119th tick reaches 120,
  // which is divisible by 4 and gives the first repeated step; the next come at 124 and 128.
  p.scrollRepeat += p.scrollRepeat > 0 ? 1 : -1;
  const int held = std::abs(p.scrollRepeat);
  if (held < kScrollHoldTicks || held % kScrollEvery != 0) return;
  if (GtkStompa* stompa = pedalWidget(p.pedal)) stompa_scroll(stompa, p.scrollRepeat > 0 ? 1 : -1);
  // The cursor follows each repeated step, but no file is preloaded on the way.
  p.cursor = widgetPosition(p.pedal);
}

}  // namespace kelvo::player
