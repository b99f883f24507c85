// The lists of things found on disk that the screens offer: saved boards,
// skins, pedal skins, extra modules, and backups and updates on the USB
// stick. Each update function rebuilds its list from a fresh scan, sorted
// in the collation order of the current locale; a folder that cannot be
// read gives an empty list.
#pragma once

#include <optional>
#include <string>
#include <vector>

extern std::vector<std::string> availBoardsList;   // board names, without ".brd"
extern int numAvailBoards;
extern std::vector<std::string> availSkins;        // skin folder names
extern std::vector<std::string> availPedalSkins;   // pedal images of the current skin, without ".png"
extern std::vector<std::string> availBackupsList;  // backup archives on the stick, without ".kpak"
extern int numAvailBackups;
extern std::vector<std::string> availUpdatesList;  // update archives on the stick, without ".upg"
extern int numAvailUpdates;
extern std::vector<std::string> availExtrasList;   // module files, relative to EXTRAS_PATH

// The count the last scan kept beside `list`, one of the lists above
// (tests read the counts no screen does through it); -1 for another list.
int availCount(const std::vector<std::string>& list);

void updateAvailBoards();
void updateAvailSkins();
void updateAvailPedalSkins();  // in the skin of the global settings
void updateAvailBackups();
void updateAvailUpdates();
void updateAvailExtras();

// What the start-up thread rescans: extras, the LV2 plug-ins (into the
// effects database), boards, pedal skins, skins.
void updateAvailContentAtStartup();

// Frees every list (at shutdown).
void freeAvailLists();

// The file of a database plug-in path "c:/..." ending in ".dll": the same
// path inside the wine drive of the data folder. None for other paths.
std::optional<std::string> getAbsoluteBinaryPath(const std::string& path);
