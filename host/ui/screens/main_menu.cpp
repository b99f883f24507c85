// The main menu (notebook page 1): six entries on a 3 x 2 grid, walked with
// the dial or footswitches 0 and 1 (wrapping at both ends) and chosen with
// the select button or a click.
#include <glib/gi18n.h>

#include <algorithm>

#include "host/ui/function_buttons.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens/board_files.h"
#include "host/ui/screens/board_setup.h"
#include "host/ui/screens/global_settings.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/state_machine.h"

namespace {

enum MenuEntry { kTuner, kLoadBoard, kSaveBoard, kBoardSetup, kGlobalSetup, kUtility, kEntryCount };

void activateEntry(int entry) {
  GtkWidget* toggle = screenWidgets.menuEntries[entry];
  if (toggle != nullptr) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), TRUE);
}

void moveCursor(int step) {
  State_Menu.cursor = ((State_Menu.cursor + step) % kEntryCount + kEntryCount) % kEntryCount;
  activateEntry(State_Menu.cursor);
}

void menuEnter() {
  functionButtonClear(2);
  functionButtonSetType(0, kButtonLeft);
  functionButtonSetType(1, kButtonRight);
  functionButtonSetType(3, kButtonBack);
  State_Menu.cursor = std::clamp(State_Menu.cursor, 0, kEntryCount - 1);
  activateEntry(State_Menu.cursor);
  uiSetTitle(_("MENU"));
  uiSetDialFunction("");
}

int menuDial(int step) {
  moveCursor(step);
  return 1;
}

void selectEntry() {
  switch (State_Menu.cursor) {
    case kTuner:
      uiOpenTuner(&State_ProgramMode);
      break;
    case kLoadBoard:
      uiOpenLoadBoardList(&State_Menu, &State_ProgramMode);
      break;
    case kSaveBoard:
      // A board named outside the name input may not fit it: refused there
      // with a message, and the menu stays.
      uiOpenSaveBoard(&State_Menu, &State_ProgramMode);
      break;
    case kBoardSetup:
      uiOpenBoardSetup(&State_Menu);
      break;
    case kGlobalSetup:
      uiOpenGlobalSettings(&State_Menu);
      break;
    case kUtility:
      uiOpenUtilities();
      break;
  }
}

void menuButton(int n) {
  switch (n) {
    case 0:
      moveCursor(-1);
      break;
    case 1:
      moveCursor(1);
      break;
    case 2:
      activateEntry(State_Menu.cursor);
      break;
    case 3:
      switchState(&State_ProgramMode);
      break;
    case 4:
      selectEntry();
      break;
  }
}

}  // namespace

void uiOpenMenu() {
  State_Menu.cursor = 0;
  switchState(&State_Menu);
}

void installMainMenuScreen() {
  State_Menu.enter = menuEnter;
  State_Menu.dial = menuDial;
  State_Menu.button = menuButton;
}
