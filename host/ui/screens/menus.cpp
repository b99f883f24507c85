#include "host/ui/screens/menus.h"

#include <glib/gi18n.h>

#include "host/core/globals.h"
#include "host/core/startup.h"
#include "host/ui/board_page.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/list_chooser.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/startup_thread.h"
#include "host/ui/state_machine.h"

std::vector<std::string> availUtilities;
std::vector<std::string> remoteWifiControlMenu;
namespace {

std::vector<std::string> availBootMenuOptions;  // start normally, with an empty board, remote assistance

// The texts are looked up when this runs, in the language then in force; one without a translation
// stays as written.
std::vector<std::string> translated(std::initializer_list<const char*> texts) {
  std::vector<std::string> out;
  for (const char* text : texts) out.emplace_back(_(text));
  return out;
}

// In the same order as availBootMenuOptions, because the cursor is an index into both.
enum BootOption { kStartNormally, kStartWithEmptyBoard, kRemoteAssistance, kBootOptionCount };

// The boot menu: its list on the chooser page, left only by starting.
void bootMenuEnter() {
  uiShowPageIndicator(false);  // no board stands behind it yet
  functionButtonsClear(2, 3);
  functionButtonSetType(0, kButtonUp);
  functionButtonSetType(1, kButtonDown);
  State_Boot_Menu.cursor = 0;
  uiUpdateListChooserList(availBootMenuOptions, 0);
  uiSetDialFunction(_("SCROLL"));
  uiSetTitle(_("BOOT MENU"));
}

int bootMenuDial(int step) { return uiListScreenDial(State_Boot_Menu, step, kBootOptionCount); }

// The start the boot menu held back; it ends on the board view.
void startTheHost() {
  // Text and title are set and the wait page is entered before the thread starts.
  gtk_label_set_text(lbWait, _("Kelvo is starting..."));
  uiSetTitle(_("PLEASE WAIT..."));
  switchState(&State_Wait);
  uiStartStartupThread();
}

void bootMenuSelect() {
  // Returns before startTheHost, so the choice of a start stays open afterwards.
  if (State_Boot_Menu.cursor == kRemoteAssistance) {
    uiLaunchRemoteAssistance();
    return;
  }
  // The saved board stays as it is on disk until the user changes the
  // empty one.
  if (State_Boot_Menu.cursor == kStartWithEmptyBoard) START_WITH_EMPTY_BOARD = 1;
  startTheHost();
}

// No BACK: the boot menu is left only by starting.
void bootMenuButton(int n) { uiListScreenButton(State_Boot_Menu, n, kBootOptionCount, nullptr, bootMenuSelect); }

}  // namespace

void uiBuildMenuLabelTables(const std::string& skinName) {
  availUtilities = translated({"INSTALL PLUG-INS", "UNINSTALL PLUG-INS", "MANAGE BOARDS", "BACKUP DATA",
                               "RESTORE DATA", "SYSTEM INFO", "SOFTWARE UPDATE", "REMOTE WI-FI CONTROL",
                               "REMOTE ASSISTANCE", "ENTER COMMAND", "CLEAR ALL DATA"});
  // Names the look to change to, not the one in use: the bright skin offers the normal view.
  // Appended after the eleven fixed entries, it has index 11.
  availUtilities.emplace_back(skinName == kBrightSunSkin ? _("NORMAL VIEW MODE") : _("BRIGHT SUN MODE"));
  remoteWifiControlMenu = translated({"ENABLE REMOTE WI-FI", "SET REMOTE WI-FI PASSWORD"});
  availBootMenuOptions = translated({"START NORMALLY", "START WITH EMPTY BOARD", "REMOTE ASSISTANCE"});
}

void installBootMenuScreen() {
  State_Boot_Menu.enter = bootMenuEnter;
  State_Boot_Menu.dial = bootMenuDial;
  State_Boot_Menu.button = bootMenuButton;
}

void uiShowListScreen(const std::vector<std::string>& items, int cursor, const char* title) {
  functionButtonClear(2);
  functionButtonSetType(0, kButtonUp);
  functionButtonSetType(1, kButtonDown);
  functionButtonSetType(3, kButtonBack);
  uiUpdateListChooserList(items, cursor);
  uiSetTitle(title);
  uiSetDialFunction(_("SCROLL"));
}

int uiListScreenDial(State& screen, int step, int count) {
  // At either end the move is refused and the cursor stays, yet the dial handler returns 1 all the
  // same.
  uiListChooserMove(screen.cursor, step, count);
  return 1;
}

void uiListScreenButton(State& screen, int n, int count, void (*back)(), void (*select)()) {
  // Buttons without a case, such as 2, do nothing. For 0 and 1 the step is -1 and 1, under the
  // same limits as the dial.
  switch (n) {
    case 0:
    case 1:
      uiListChooserMove(screen.cursor, n == 0 ? -1 : 1, count);
      break;
    case 3:
      if (back != nullptr) back();
      break;
    case 4:
      if (select != nullptr) select();
      break;
  }
}

// The boot menu is not among these; installBootMenuScreen sets its handlers separately.
void installMenuScreens() {
  installMainMenuScreen();
  installTunerScreen();
  installGlobalSettingsScreen();
  installUtilityScreens();
  installRemoteWifiScreens();
  installMaintenanceScreens();
}
