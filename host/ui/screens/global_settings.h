// The global settings page (notebook page 11, the settings table): seven
// rows of name and value, changed with the dial. Used with the GDK lock
// held.
#pragma once

inline constexpr int kGlobalSettingRows = 7;
inline constexpr int kSettingsTableRows = 7;

struct State;

// The global settings; BACK or select return to `back` (or restart the
// host when a setting that needs it changed).
void uiOpenGlobalSettings(State* back);
// Whether a setting changed in this visit needs the host restarted.
bool uiGlobalSettingsNeedRestart();

// Row `item` (0..6) of the page: its name and value as they stand.
void uiUpdateGlobalSettingItem(int item);
// Every row of the page.
void uiUpdateGlobalSettingsPage();
