// Process-wide flags and paths of the host. Flags that cross threads are
// atomics; paths are filled once by main before any other thread starts.
#pragma once

#include <atomic>
#include <string>

extern std::atomic<int> HOST_RUNNING;            // 0 tells every loop of the host to stop
extern std::atomic<int> BOOTING;                 // 1 until the main window is shown
extern std::atomic<int> SHOW_BOOT_MENU;          // both boot keys seen while booting
extern std::atomic<int> START_WITH_EMPTY_BOARD;  // chosen in the boot menu
extern std::atomic<int> PIPE_SIGNAL;             // a plug-in client connection broke
extern std::atomic<int> exitCode;

extern std::string HOST_PREFIX;       // installation folder, HOME/Kelvo
extern std::string APP_PREFIX;        // writable data, HOME/Kelvo/local
extern std::string LOCALE_PATH;
extern std::string USERPROGRAM_PATH;
extern std::string BOARDS_PATH;
extern std::string EXTRAS_PATH;

extern int NUM_PEDAL_SLOTS;

// Fills the six path globals from the HOME folder.
void setHostPaths(const std::string& home);
