// The screens behind the main menu, one file per group: the menu itself,
// the tuner, the global settings, the utility list with its remote Wi-Fi
// and command screens, and the maintenance screens. installMenuScreens
// (menus.cpp) fills all their records. Used with the GDK lock held.
#pragma once

#include <string>
#include <vector>

struct State;

void installMainMenuScreen();      // main_menu.cpp: State_Menu
void installTunerScreen();         // tuner.cpp: State_Tuner
void installGlobalSettingsScreen();  // global_settings.cpp: State_Global_Settings
void installUtilityScreens();      // utilities.cpp: State_Utility, State_Enter_Command
void installRemoteWifiScreens();   // remote_wifi.cpp: State_Remote_Wifi_Control, State_Save_Remote_Wifi_Password
void installMaintenanceScreens();  // maintenance.cpp: update, backup, restore, clearing all data

// A list screen on the chooser page: buttons 0 and 1 up and down, 2 clear,
// 3 BACK; the list with `items`, `cursor` highlighted; the title; the dial
// scrolls.
void uiShowListScreen(const std::vector<std::string>& items, int cursor, const char* title);
// Its controls: the dial and footswitches 0 and 1 move the screen's cursor
// within 0..count-1 (no wrapping), footswitch 3 calls `back`, select calls
// `select` (either may be none).
int uiListScreenDial(State& screen, int step, int count);
void uiListScreenButton(State& screen, int n, int count, void (*back)(), void (*select)());

// A yes/no question on the message screen: button 0 reads "YES", button 3
// "NO", and `answered` reads State_Message.cursor (0 for yes).
void uiAskYesNo(const char* question, State* answered);

// Starts "remote.sh" of the installation folder and tells the user.
void uiLaunchRemoteAssistance();
