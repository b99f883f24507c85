// The player's settings as a board keeps them: one "UserProgram" element
// in the pedal's slot.
#include <filesystem>

#include "extras/player/player.h"

namespace kelvo::player {
namespace {

// A number from the board file, kept only when it names a choice there is.
void readChoice(const xmlNode* element, const char* name, int count, int& field) {
  if (const std::optional<long> value = intAttribute(element, name); value && *value >= 0 && *value < count)
    field = static_cast<int>(*value);
}

}  // namespace

xmlNode* saveProgram(Player& p, xmlNode* slot) {
  std::lock_guard<std::mutex> guard(p.control);
  xmlNode* element = newUserProgramElement(slot);
  setIntAttribute(element, "cur_mode", p.mode);
  setIntAttribute(element, "xfade", p.crossfade);
  setIntAttribute(element, "start_mode", p.startTrigger);
  setIntAttribute(element, "stop_mode", p.stopTrigger);
  setTextAttribute(element, "loaded_file", p.loadedPath);
  return element;
}

void loadProgram(Player& p, xmlNode* element) {
  if (element == nullptr) return;
  std::string file;
  {
    std::lock_guard<std::mutex> guard(p.control);
    readChoice(element, "cur_mode", kModeCount, p.mode);
    readChoice(element, "xfade", 2, p.crossfade);
    readChoice(element, "start_mode", 2, p.startTrigger);
    readChoice(element, "stop_mode", 2, p.stopTrigger);
    file = textAttribute(element, "loaded_file").value_or("");
    if (file.empty()) return;
    // The file's folder is listed; the root of the browser stays as it was.
    const std::filesystem::path path(file);
    p.currentFolder = path.parent_path().string();
    buildList(p);
    const std::string name = path.filename().string();
    for (std::size_t i = 0; i < p.entries.size(); ++i)
      if (p.entries[i] == name) {
        p.cursor = static_cast<int>(i);
        break;
      }
    p.pedal->edited = 1;
    p.listChanged = true;  // shown by the timer once the pedal has its widget
  }
  preload(p, file);
}

}  // namespace kelvo::player
