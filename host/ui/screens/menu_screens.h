// The screens behind the main menu, one file per group: the menu itself,
// the tuner, the global settings, the utility list with its remote Wi-Fi
// and command screens, and the maintenance screens. installMenuScreens
// (menus.cpp) fills all their records. Used with the GDK lock held.
#pragma once

struct State;

void installMainMenuScreen();      // main_menu.cpp: State_Menu
void installTunerScreen();         // tuner.cpp: State_Tuner
void installGlobalSettingsScreen();  // global_settings.cpp: State_Global_Settings
void installUtilityScreens();      // utilities.cpp: State_Utility, State_Enter_Command
void installRemoteWifiScreens();   // remote_wifi.cpp: State_Remote_Wifi_Control, State_Save_Remote_Wifi_Password
void installMaintenanceScreens();  // maintenance.cpp: update, backup, restore, clearing all data

// A yes/no question on the message screen: button 0 reads "YES", button 3
// "NO", and `answered` reads State_Message.cursor (0 for yes).
void uiAskYesNo(const char* question, State* answered);

// Starts "remote.sh" of the installation folder and tells the user.
void uiLaunchRemoteAssistance();
