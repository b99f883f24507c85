// The saved boards: loading one from the list (asking first whether a
// changed board should be saved), saving the current board under a name
// (asking before a board of that name is overwritten), and the management
// list where boards are renamed and deleted. No board file is ever lost
// by a rename onto another board's name, and a name of only spaces is
// refused.
#include "host/ui/screen_workers.h"
#include "host/ui/screens/board_files.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "host/board/board_operations.h"
#include "host/core/gdk_lock.h"
#include "host/core/utils.h"
#include "host/core/workers.h"
#include "host/plugins/content_scans.h"
#include "host/storage/board_files.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/effect_editing.h"
#include "host/ui/screens/list_chooser.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/name_input.h"
#include "host/ui/screens/questions.h"
#include "host/ui/screens/wait.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"

namespace {

State& loadList = State_Load_Board_List;
State& loadQuestion = State_Load_Board_Confirmation;
State& loading = State_Load_Board;
State& saveCheck = State_Save_Board_Check;
State& overwriteQuestion = State_Save_Board_Confirmation;
State& saving = State_Save_Board;
State& manager = State_Manage_Boards;
State& renaming = State_Rename_Board;
State& deleting = State_Delete_Board_Confirmation;

// data[0] of the loading screen: the place in the list of the board chosen.
constexpr StateWord<int> kChosenIndex{State_Load_Board, 0};

// The board chosen in the list, until its load starts.
std::string chosenBoard;
// The board whose load has started.
std::string loadingName;

// ---- shared pieces ----------------------------------------------------------

// A message over the current page that leads to `next` when answered.
void tell(const std::string& text, State* next) { showMessage(text.c_str(), next); }

// Why a board cannot have `name`: an empty one was simply not entered.
std::string unusableNameText(const std::string& name) {
  if (name.empty()) return _("Please enter a name");
  return uiQuotedName(_("The name"), name, _("cannot be used for a board!"));
}

// Board names lose their trailing spaces, in the name input too.
std::string trimmedInput() {
  for (int i = kNameLength - 1; i >= 0 && (inputString[i] == ' ' || inputString[i] == '\0'); --i) inputString[i] = '\0';
  return inputString;
}

bool validBoardIndex(int index) { return index >= 0 && index < numAvailBoards; }

// The list rescanned with the cursor kept on the same board where it is
// still there, else within the list.
void rescanKeepingCursor(State& s) {
  const std::string current = validBoardIndex(s.cursor) ? availBoardsList[static_cast<std::size_t>(s.cursor)] : "";
  updateAvailBoards();
  const auto found = std::find(availBoardsList.begin(), availBoardsList.end(), current);
  if (!current.empty() && found != availBoardsList.end())
    s.cursor = static_cast<int>(found - availBoardsList.begin());
  s.cursor = std::clamp(s.cursor, 0, std::max(numAvailBoards - 1, 0));
}

void showBoardList(State& s, const char* title) {
  uiUpdateListChooserList(availBoardsList, s.cursor);
  uiListChooserEmptyHint(_("Boards are kept with SAVE BOARD in the menu"));
  uiSetTitle(_(title));
  uiSetDialFunction(_("SCROLL"));
}

int moveInList(State& s, int step) { return uiListChooserMove(s.cursor, step, numAvailBoards) ? 1 : 0; }

// ---- loading ----------------------------------------------------------------

void loadListEnter() {
  functionButtonClear(2);
  functionButtonSetType(0, kButtonUp);
  functionButtonSetType(1, kButtonDown);
  functionButtonSetType(3, kButtonBack);
  rescanKeepingCursor(loadList);
  showBoardList(loadList, "LOAD BOARD");
}

int loadListDial(int step) { return moveInList(loadList, step); }

void loadListSelect() {
  if (!validBoardIndex(loadList.cursor)) return;
  kChosenIndex.set(loadList.cursor);
  chosenBoard = availBoardsList[static_cast<std::size_t>(loadList.cursor)];
  loading.nextState = &State_ProgramMode;
  if (boardChanged == 0) {
    switchState(&loading);
    return;
  }
  loadQuestion.cancelState = &loadList;
  loadQuestion.nextState = &loading;
  switchState(&loadQuestion);
}

void loadListButton(int n) {
  if (n == 0 || n == 1) moveInList(loadList, n == 1 ? 1 : -1);
  if (n == 3) switchState(loadList.cancelState);
  if (n == 4) loadListSelect();
}

void loadQuestionEnter() {
  uiShowQuestion(loadQuestion, uiQuotedName(_("Current board"), boardName, _("has changed!\nDo you want to save it?")));
  buttonSetLabel(butFunc[2], "CANCEL");
}

// SAVE BOARD: the name input on the board's name, the check of the name,
// the save, then `after`; BACK in the name input goes to `cancelled`.
// False when the board's name does not fit the name input (the message
// returns to the current screen).
bool askForBoardName(State* cancelled, State* after) {
  if (!uiAskForName(boardName, &saveCheck, cancelled, _("SAVE BOARD"))) return false;
  saving.nextState = after;
  return true;
}

// YES: the board is saved first, through the name input and the same
// check as SAVE BOARD, so another board's file is not overwritten unasked;
// then the load goes on.
void saveBeforeLoading() {
  uiDestroyStatePopup(loadQuestion);
  askForBoardName(loadQuestion.cancelState, loadQuestion.nextState);
}

void loadQuestionButton(int n) {
  switch (n) {
    case 0:
      saveBeforeLoading();
      break;
    case 2:
      uiDestroyStatePopup(loadQuestion);
      switchState(loadQuestion.cancelState);
      break;
    case 3:
      uiDestroyStatePopup(loadQuestion);
      switchState(loadQuestion.nextState);
      break;
    default:
      break;
  }
}

void loadQuestionLeave() { uiDestroyStatePopup(loadQuestion); }

// The board chosen by name, even when saving the old one first has put
// another name before it in the list; else the one at the index given.
bool takeChosenBoard() {
  const std::string chosen = std::move(chosenBoard);
  chosenBoard.clear();
  if (!chosen.empty() && std::find(availBoardsList.begin(), availBoardsList.end(), chosen) != availBoardsList.end()) {
    loadingName = chosen;
    return true;
  }
  const int index = kChosenIndex.get();
  if (!validBoardIndex(index)) return false;
  loadingName = availBoardsList[static_cast<std::size_t>(index)];
  return true;
}

// A board file that cannot be read is left as it is; the user hears why
// and is back at the list.
void loadingEnter() {
  if (!takeChosenBoard()) {
    switchState(&loadList);
    return;
  }
  // The load names the board once it has loaded: one that does not load
  // leaves the board playing, its name and its changes as they were.
  const std::string name = loadingName;
  switch (boardLoadFile(name, uiShowLoadedBoard, [name] { uiShowBoardLoadFailure(name); })) {
    case BoardStatus::kDone:
      uiShowWait(_("Loading board..."), loading.nextState);
      return;
    case BoardStatus::kUnreadable:
      tell(uiQuotedName(_("The board"), loadingName, _("cannot be read!\nIt was not loaded.")), &loadList);
      return;
    default:
      return;  // the host is ending
  }
}

// ---- saving -----------------------------------------------------------------

void saveCheckEnter() {
  const std::string name = trimmedInput();
  if (!boardNameIsUsable(name)) {
    tell(unusableNameText(name), &State_Input_Name);
    return;
  }
  if (fileExists(boardFilePath(name).c_str())) {
    overwriteQuestion.cancelState = &State_Input_Name;
    overwriteQuestion.nextState = &saving;
    switchState(&overwriteQuestion);
    return;
  }
  switchState(&saving);
}

void overwriteQuestionEnter() {
  uiShowQuestion(overwriteQuestion,
           uiQuotedName(_("A board with name"), inputString, _("already exists!\nDo you want to overwrite it?")));
}

void overwriteQuestionButton(int n) {
  if (n != 0 && n != 3) return;
  uiDestroyStatePopup(overwriteQuestion);
  switchState(n == 0 ? overwriteQuestion.nextState : overwriteQuestion.cancelState);
}

void overwriteQuestionLeave() { uiDestroyStatePopup(overwriteQuestion); }

void savingEnter() {
  const std::string name = trimmedInput();
  if (boardSaveAs(name) != BoardStatus::kDone) {
    tell(uiQuotedName(_("The board"), name, _("could not be saved!")), &State_Input_Name);
    return;
  }
  switchState(saving.nextState);
}

// ---- managing -----------------------------------------------------------------

void managerEnter() {
  functionButtonsClear(0, 2);
  buttonSetLabel(butFunc[0], "RENAME");
  buttonSetLabel(butFunc[1], "DELETE");
  functionButtonSetType(3, kButtonBack);
  rescanKeepingCursor(manager);
  showBoardList(manager, "MANAGE BOARDS");
}

int managerDial(int step) { return moveInList(manager, step); }

void managerRename() {
  selectedItemName = availBoardsList[static_cast<std::size_t>(manager.cursor)];
  renaming.nextState = &manager;
  uiAskForName(selectedItemName, &renaming, &manager, _("RENAME BOARD"));
}

void managerButton(int n) {
  const bool board = validBoardIndex(manager.cursor);
  if (n == 0 && board) managerRename();
  if (n == 1 && board) {
    selectedItemName = availBoardsList[static_cast<std::size_t>(manager.cursor)];
    switchState(&deleting);
  }
  if (n == 3) switchState(manager.nextState);
}

void renamingEnter() {
  const std::string to = trimmedInput();
  if (!boardNameIsUsable(to)) {
    tell(unusableNameText(to), renaming.nextState);
  } else if (to != selectedItemName && fileExists(boardFilePath(to).c_str())) {
    tell(uiQuotedName(_("A board with name"), to, _("already exists!\nThe board was not renamed.")), renaming.nextState);
  } else if (!boardRename(selectedItemName, to)) {
    tell(uiQuotedName(_("The board"), selectedItemName, _("could not be renamed!")), renaming.nextState);
  } else {
    switchState(renaming.nextState);
  }
}

void deletingEnter() {
  gchar* text = g_markup_printf_escaped("%s\n<b>'%s'</b> ?", _("Do you want to delete board"), selectedItemName.c_str());
  uiShowQuestion(deleting, text);
  g_free(text);
}

void deletingButton(int n) {
  if (n == 0) deleteBoard(selectedItemName);
  if (n == 0 || n == 3) switchState(&manager);
}

void deletingLeave() { uiDestroyStatePopup(deleting); }

// A board read into the chain starts with every slot's table on its first
// parameter. [worker]: the board's load runs on a worker or the start-up
// thread.
void resetParamPage(int slot) {
  GdkLock gdk;
  uiResetEffectParamPlace(slot);
}

}  // namespace

void uiOpenLoadBoardList(State* back, State* after) {
  loadList.cancelState = back;
  loadList.nextState = after;
  updateAvailBoards();
  const auto found = std::find(availBoardsList.begin(), availBoardsList.end(), boardName);
  loadList.cursor = found != availBoardsList.end() ? static_cast<int>(found - availBoardsList.begin()) : 0;
  switchState(&loadList);
}

bool uiOpenSaveBoard(State* back, State* after) { return askForBoardName(back, after); }

void uiOpenManageBoards(State* back) {
  manager.nextState = back;
  switchState(&manager);
}

void uiResetBoardFileScreens() { manager.cursor = 0; }

void installBoardFileScreens() {
  loadList.enter = loadListEnter;
  loadList.dial = loadListDial;
  loadList.button = loadListButton;
  loadQuestion.enter = loadQuestionEnter;
  loadQuestion.button = loadQuestionButton;
  loadQuestion.leave = loadQuestionLeave;
  loading.enter = loadingEnter;
  saveCheck.enter = saveCheckEnter;
  overwriteQuestion.enter = overwriteQuestionEnter;
  overwriteQuestion.button = overwriteQuestionButton;
  overwriteQuestion.leave = overwriteQuestionLeave;
  saving.enter = savingEnter;
  manager.enter = managerEnter;
  manager.dial = managerDial;
  manager.button = managerButton;
  renaming.enter = renamingEnter;
  deleting.enter = deletingEnter;
  deleting.button = deletingButton;
  deleting.leave = deletingLeave;

  BoardChainOps ops = boardChainOps();
  ops.resetParamPage = resetParamPage;
  setBoardChainOps(ops);
}

void uiReleaseBoardFileScreens() {
  for (State* s : {&loadQuestion, &overwriteQuestion, &deleting}) uiDestroyStatePopup(*s);
}
