// The main menu (notebook page 1): six entries on a 3 x 2 grid, walked with
// the dial or footswitches 0 and 1 (wrapping at both ends) and chosen with
// the select button or a click.
#include <glib/gi18n.h>

#include <algorithm>

#include "host/plugins/content_scans.h"
#include "host/storage/board_files.h"
#include "host/ui/function_buttons.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/screens/name_input.h"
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

// Where the load list starts: the board in use, or the first one.
int boardListPlace() {
  updateAvailBoards();
  auto found = std::find(availBoardsList.begin(), availBoardsList.end(), boardName);
  return found != availBoardsList.end() ? static_cast<int>(found - availBoardsList.begin()) : 0;
}

void openLoadBoard() {
  State_Load_Board_List.cancelState = &State_Menu;
  State_Load_Board_List.nextState = &State_ProgramMode;
  State_Load_Board_List.cursor = boardListPlace();
  switchState(&State_Load_Board_List);
}

void openSaveBoard() {
  // A board named outside the name input may not fit it: refused there
  // with a message, and the menu stays.
  if (!uiProposeInputName(boardName)) return;
  State_Input_Name.cancelState = &State_Menu;
  State_Input_Name.nextState = &State_Save_Board_Check;
  State_Save_Board.nextState = &State_ProgramMode;
  uiSetTitle(_("SAVE BOARD"));
  switchState(&State_Input_Name);
}

void selectEntry() {
  switch (State_Menu.cursor) {
    case kTuner:
      State_Tuner.nextState = &State_ProgramMode;
      switchState(&State_Tuner);
      break;
    case kLoadBoard:
      openLoadBoard();
      break;
    case kSaveBoard:
      openSaveBoard();
      break;
    case kBoardSetup:
      State_Edit_Board.nextState = &State_Menu;
      switchState(&State_Edit_Board);
      break;
    case kGlobalSetup:
      State_Global_Settings.nextState = &State_Menu;
      switchState(&State_Global_Settings);
      break;
    case kUtility:
      State_Utility.cursor = 0;
      switchState(&State_Utility);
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

void installMainMenuScreen() {
  State_Menu.enter = menuEnter;
  State_Menu.dial = menuDial;
  State_Menu.button = menuButton;
}
