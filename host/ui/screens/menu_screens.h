// The screens behind the main menu, one file per group: the menu itself,
// the tuner, the global settings, the utility list with its remote Wi-Fi
// and command screens, and the maintenance screens. installMenuScreens
// (menus.cpp) fills all their records. Used with the GDK lock held.
#pragma once

#include <string>
#include <vector>

struct State;
struct Pedal;

void installMainMenuScreen();      // main_menu.cpp: State_Menu
void installTunerScreen();         // tuner.cpp: State_Tuner
void installGlobalSettingsScreen();  // global_settings.cpp: State_Global_Settings
void installUtilityScreens();      // utilities.cpp: State_Utility, State_Enter_Command
void installRemoteWifiScreens();   // remote_wifi.cpp: State_Remote_Wifi_Control, State_Save_Remote_Wifi_Password
void installMaintenanceScreens();  // maintenance.cpp: update, backup, restore, clearing all data

// How other screens open these. The main menu, its cursor on the first
// entry.
void uiOpenMenu();
// The tuner; any button returns to `back`.
void uiOpenTuner(State* back);
// The utility list, its cursor on the first entry.
void uiOpenUtilities();
// The remote Wi-Fi menu; BACK returns to `back`.
void uiOpenRemoteWifi(State* back);

// What the tuner screen shows: the tuner, none when no visit is on, and
// whether it is the board's own (standing in a slot).
Pedal* uiShownTuner();
bool uiShownTunerIsTheBoards();
// Start-up: no tuner shown.
void uiResetTunerScreen();

// Whether remote control over Wi-Fi is on.
bool uiRemoteWifiControlOn();

// A list screen on the chooser page: buttons 0 and 1 up and down, 2 clear,
// 3 BACK; the list with `items`, `cursor` highlighted; the title; the dial
// scrolls.
void uiShowListScreen(const std::vector<std::string>& items, int cursor, const char* title);
// Its controls: the dial and footswitches 0 and 1 move the screen's cursor
// within 0..count-1 (no wrapping), footswitch 3 calls `back`, select calls
// `select` (either may be none).
int uiListScreenDial(State& screen, int step, int count);
void uiListScreenButton(State& screen, int n, int count, void (*back)(), void (*select)());

// Starts "remote.sh" of the installation folder and tells the user.
void uiLaunchRemoteAssistance();
