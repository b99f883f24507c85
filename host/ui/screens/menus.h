// The menus of texts: the label tables of the utility list, the remote
// Wi-Fi menu and the boot menu, translated once at start-up, and the boot
// menu screen. Used with the GDK lock held.
#pragma once

#include <string>
#include <vector>

extern std::vector<std::string> availUtilities;        // the twelve utility entries
extern std::vector<std::string> remoteWifiControlMenu;  // [1]: "SET REMOTE WI-FI PASSWORD"; [0] follows the state

// Translates the tables; the twelfth utility names the other look of the
// skin in use.
void uiBuildMenuLabelTables(const std::string& skinName);
