#include "host/ui/screens/menus.h"

#include <glib/gi18n.h>

#include "host/core/startup.h"
#include "host/ui/function_buttons.h"
#include "host/ui/screens.h"
#include "host/ui/screens/list_chooser.h"
#include "host/ui/state.h"

std::vector<std::string> availUtilities;
std::vector<std::string> remoteWifiControlMenu;
std::vector<std::string> availBootMenuOptions;

namespace {

std::vector<std::string> translated(std::initializer_list<const char*> texts) {
  std::vector<std::string> out;
  for (const char* text : texts) out.emplace_back(_(text));
  return out;
}

// The boot menu as far as it goes today: its list on the chooser page.
void bootMenuEnter() {
  functionButtonsClear(2, 3);
  functionButtonSetType(0, kButtonUp);
  functionButtonSetType(1, kButtonDown);
  State_Boot_Menu.cursor = 0;
  uiUpdateListChooserList(availBootMenuOptions, 0);
  uiSetDialFunction(_("SCROLL"));
  uiSetTitle(_("BOOT MENU"));
}

}  // namespace

void uiBuildMenuLabelTables(const std::string& skinName) {
  availUtilities = translated({"INSTALL PLUG-INS", "UNINSTALL PLUG-INS", "MANAGE BOARDS", "BACKUP DATA",
                               "RESTORE DATA", "SYSTEM INFO", "SOFTWARE UPDATE", "REMOTE WI-FI CONTROL",
                               "REMOTE ASSISTANCE", "ENTER COMMAND", "CLEAR ALL DATA"});
  availUtilities.emplace_back(skinName == kBrightSunSkin ? _("NORMAL VIEW MODE") : _("BRIGHT SUN MODE"));
  remoteWifiControlMenu = translated({"ENABLE REMOTE WI-FI", "SET REMOTE WI-FI PASSWORD"});
  availBootMenuOptions = translated({"START NORMALLY", "START WITH EMPTY BOARD", "REMOTE ASSISTANCE"});
}

void installBootMenuScreen() { State_Boot_Menu.enter = bootMenuEnter; }
