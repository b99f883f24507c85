#include "host/ui/screen_workers.h"
#include "host/ui/screens/user_programs.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "host/board/board_operations.h"
#include "host/core/workers.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/storage/board_files.h"
#include "host/storage/user_programs.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/extra_editor.h"
#include "host/ui/screens/list_chooser.h"
#include "host/ui/screens/name_input.h"
#include "host/ui/screens/questions.h"
#include "host/ui/screens/wait.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"

namespace {

// Two kinds of index are in play. The cursor of saveList is a storage position and counts free
// places too, while the cursor of manager is a row among the stored programs and needs
// pedalGetUserProgramIndexFromListIndex before it can address storage.
State& saveList = State_Save_Effect_Params;
State& saving = State_Save_User_Program;
State& manager = State_Manage_User_Programs;
State& renaming = State_Rename_User_Program;
State& deleting = State_Delete_User_Program_Confirmation;

// A pedal without a program counter counts as having no programs, so callers can use the result as
// a bound without a null test.
int userProgramCount(const Pedal* pedal) { return pedal->userProgramCount != nullptr ? *pedal->userProgramCount : 0; }

// The stored name of the program at `position`, or "USER %02d" with the
// place number for one without a name.
std::string programNameAt(Pedal* pedal, int position) {
  // Positions count from 0 but the default name counts from 1: position 4 without a name asks for
  // default number 5.
  const char* name = pedalGetUserProgramName(pedal, position);
  if (name != nullptr && name[0] != '\0') return name;
  return pedalDefaultUserProgramName(position + 1);
}

void fillChooser(const std::vector<std::string>& items, int current) { uiUpdateListChooserList(items, current); }

// ---- saving ---------------------------------------------------------------

void saveListEnter() {
  // Without a pedal the screen is passed over before anything is drawn.
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr) {
    switchState(saveList.nextState);
    return;
  }
  functionButtonClear(2);
  functionButtonSetType(0, kButtonUp);
  functionButtonSetType(1, kButtonDown);
  functionButtonSetType(3, kButtonBack);
  // The selected program may lie outside the user programs. With 3 of them, list index 2 is
  // translated to its storage position, while -1 or 3 puts the cursor on place 0.
  const bool userProgram = pedal->programListIndex >= 0 && pedal->programListIndex < userProgramCount(pedal);
  saveList.cursor = userProgram ? pedalGetUserProgramIndexFromListIndex(pedal, pedal->programListIndex) : 0;
  fillChooser(uiCreateEffectUserProgramList(edited.slot()), saveList.cursor);
  uiSetTitle(_("SAVE USER PROGRAM"));
  uiSetDialFunction(_("SCROLL"));
}

int saveListMove(int step) {
  // The bound is maxUserPrograms, not the number stored, because the list also shows free places
  // that can be saved to.
  EditedPedal edited;
  if (!edited) return 0;
  return uiListChooserMove(saveList.cursor, step, edited->maxUserPrograms) ? 1 : 0;
}

void saveListSelect() {
  EditedPedal edited;
  if (!edited) return;
  // A stored name too long for the name input is refused with a message.
  saving.nextState = saveList.nextState;
  uiAskForName(programNameAt(edited.get(), saveList.cursor), &saving, &saveList);
}

// Back leaves through cancelState, whereas a finished save leaves through nextState, so the two
// can lead to different screens.
void saveListButton(int n) {
  switch (n) {
    case 0:
      saveListMove(-1);
      break;
    case 1:
      saveListMove(1);
      break;
    case 3:
      switchState(saveList.cancelState);
      break;
    case 4:
      saveListSelect();
      break;
    default:
      break;
  }
}

void savingEnter() {
  EditedPedal edited;
  if (edited) {
    chainSaveUserProgram(edited.chain(), edited.slot(), saveList.cursor, inputString);
    saveBoardInGlobalXML(edited.slot());
    boardMarkChanged();
  }
  if (saveList.cancelState == &State_Extra) uiCloseExtraEditor();
  if (effEditorSocket == nullptr || !uiStartWorker(threadCloseGUI, edited.slot())) {
    switchState(saving.nextState);
    return;
  }
  uiShowWait(_("Saving user program..."), saving.nextState);
}

// ---- the program list -------------------------------------------------------

void leaveMoveMode() {
  editVisit.moveActive = 0;
  if (butFunc[2] != nullptr) gtk_widget_set_name(butFunc[2], "function_button");
}

// The names are copied into strings before the C list is freed. The count is read once, so that
// reading and freeing use the same length.
std::vector<std::string> programList(Pedal* pedal) {
  std::vector<std::string> items;
  const int count = userProgramCount(pedal);
  char** list = pedalGetUserProgramList(pedal);
  for (int i = 0; list != nullptr && i < count; ++i) items.emplace_back(list[i]);
  pedalFreeUserProgramList(list, count);
  return items;
}

void managerEnter() {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr) {
    switchState(manager.nextState);
    return;
  }
  functionButtonsClear(0, 2);
  buttonSetLabel(butFunc[0], "RENAME");
  buttonSetLabel(butFunc[1], "DELETE");
  buttonSetLabel(butFunc[2], "MOVE");
  functionButtonSetType(3, kButtonBack);
  manager.cursor = pedal->programListIndex >= 0 && pedal->programListIndex < userProgramCount(pedal)
                       ? pedal->programListIndex
                       : 0;
  fillChooser(programList(pedal), manager.cursor);
  uiListChooserEmptyHint(_("A user program is kept with SELECT on the pedal's editor"));
  uiSetTitle(_("USER PROGRAMS"));
  uiSetDialFunction(editVisit.moveActive != 0 ? _("MOVE") : _("SCROLL"));
}

int managerDial(int step) {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr) return 0;
  const int target = manager.cursor + step;
  if (target < 0 || target >= userProgramCount(pedal)) return 0;
  if (editVisit.moveActive != 0) {
    chainSwapUserProgram(edited.chain(), edited.slot(), manager.cursor, target);
    saveBoardInGlobalXML(edited.slot());
    manager.cursor = target;
    fillChooser(programList(pedal), manager.cursor);
  } else {
    uiListChooserMove(manager.cursor, step, userProgramCount(pedal));
    if (int* counter = slotEntry(effProgChanged, edited.slot())) *counter = 1;
  }
  return 1;
}

void managerRename(const EditedPedal& edited) {
  const int position = pedalGetUserProgramIndexFromListIndex(edited.get(), manager.cursor);
  renaming.nextState = &manager;
  if (uiAskForName(programNameAt(edited.get(), position), &renaming, &manager, _("RENAME USER PROGRAM"))) leaveMoveMode();
}

void managerDelete(const EditedPedal& edited) {
  const int position = pedalGetUserProgramIndexFromListIndex(edited.get(), manager.cursor);
  // The question screen takes the name from selectedItemName, so it must be set before the switch.
  selectedItemName = programNameAt(edited.get(), position);
  leaveMoveMode();
  switchState(&deleting);
}

void managerToggleMove() {
  int& moveActive = editVisit.moveActive;
  moveActive = moveActive != 0 ? 0 : 1;
  if (butFunc[2] != nullptr) gtk_widget_set_name(butFunc[2], moveActive != 0 ? "function_button_selected" : "function_button");
  uiSetDialFunction(moveActive != 0 ? _("MOVE") : _("SCROLL"));
}

void managerButton(int n) {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  const bool programs = pedal != nullptr && userProgramCount(pedal) > 0;
  switch (n) {
    case 0:
      if (programs) managerRename(edited);
      break;
    case 1:
      if (programs) managerDelete(edited);
      break;
    case 2:
      if (programs) managerToggleMove();
      break;
    case 3:
      if (pedal != nullptr) saveBoardInGlobalXML(edited.slot());
      boardMarkChanged();
      leaveMoveMode();
      switchState(manager.nextState);
      break;
    default:
      break;
  }
}

// Runs after the name input. The list cursor has not changed meanwhile, so it still names the
// program to rename; returning to the list enters it again and rebuilds its texts.
void renamingEnter() {
  EditedPedal edited;
  if (edited) {
    const int position = pedalGetUserProgramIndexFromListIndex(edited.get(), manager.cursor);
    chainRenameUserProgram(edited.chain(), edited.slot(), position, inputString);
    saveBoardInGlobalXML(edited.slot());
  }
  switchState(renaming.nextState);
}

// ---- deleting -------------------------------------------------------------

void deletingEnter() {
  gchar* text = g_markup_printf_escaped("%s\n<b>'%s'</b> ?", _("Do you want to delete user program"),
                                        selectedItemName.c_str());
  uiShowQuestion(deleting, text);
  g_free(text);
}

void deletingButton(int n) {
  // Button 0 confirms and button 3 declines; both return to the list, and other buttons leave the
  // question open.
  if (n == 0) {
    EditedPedal edited;
    if (edited) {
      const int position = pedalGetUserProgramIndexFromListIndex(edited.get(), manager.cursor);
      chainDeleteUserProgram(edited.chain(), edited.slot(), position);
      saveBoardInGlobalXML(edited.slot());
      if (int* counter = slotEntry(effProgChanged, edited.slot())) *counter = 1;
    }
    switchState(&manager);
  } else if (n == 3) {
    switchState(&manager);
  }
}

// Tied to leaving the state, so the popup goes away whichever answer was given.
void deletingLeave() { uiDestroyStatePopup(deleting); }

}  // namespace

// A slot without a pedal gives an empty list. Otherwise there is one row per place, so a row
// number is also a storage position.
std::vector<std::string> uiCreateEffectUserProgramList(int slot) {
  std::vector<std::string> items;
  EditedPedal edited(slot);
  Pedal* pedal = edited.get();
  if (pedal == nullptr) return items;
  for (int position = 0; position < pedal->maxUserPrograms; ++position) {
    const char* name = pedalGetUserProgramName(pedal, position);
    char text[PEDAL_TEXT_SIZE];
    // Occupancy is tested before the name, which separates a free place from a nameless program:
    // at position 0 they read <EMPTY 01> and USER 01. Longer texts are cut to the buffer size.
    if (pedal->userPrograms == nullptr || pedal->userPrograms[position] == nullptr) {
      std::snprintf(text, sizeof text, "<%s %02d>", _("EMPTY"), position + 1);
    } else if (name == nullptr || name[0] == '\0') {
      std::snprintf(text, sizeof text, "%s %02d", _("USER"), position + 1);
    } else {
      std::snprintf(text, sizeof text, "%s", name);
    }
    items.emplace_back(text);
  }
  return items;
}

void uiOpenSaveUserProgram(State* from, State* after) {
  saveList.cancelState = from;
  saveList.nextState = after;
  switchState(&saveList);
}

void uiOpenUserProgramManager(State* back) {
  manager.nextState = back;
  switchState(&manager);
}

int uiUserProgramManagerCursor() { return manager.cursor; }

// Has to run before any of these states is entered. The saving and renaming states get only an
// enter handler because they switch onward from it.
void installUserProgramScreens() {
  saveList.enter = saveListEnter;
  saveList.dial = saveListMove;
  saveList.button = saveListButton;
  saving.enter = savingEnter;
  manager.enter = managerEnter;
  manager.dial = managerDial;
  manager.button = managerButton;
  renaming.enter = renamingEnter;
  deleting.enter = deletingEnter;
  deleting.button = deletingButton;
  deleting.leave = deletingLeave;
}

// Removes the question popup without going through a state change, for the case that it is still
// open at release.
void uiReleaseUserProgramScreens() { uiDestroyStatePopup(deleting); }
