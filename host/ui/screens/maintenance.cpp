#include "host/ui/screens/maintenance.h"

#include "host/ui/screens/list_chooser.h"

#include <glib/gi18n.h>
#include <glib.h>

#include <thread>

#include "host/core/fixed_paths.h"
#include "host/core/popup_message.h"
#include "host/core/shutdown.h"
#include "host/plugins/content_scans.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens/list_chooser.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/questions.h"
#include "host/ui/state_machine.h"

namespace {

constexpr int kYesAnswer = 0;

// std::thread copies `argument` for the new thread, so the caller's string may go as soon as this
// returns. The thread is detached because nothing joins it, and destroying a joinable std::thread
// would end the process.
void startHandOverThread(HandOver what, const std::string& argument) {
  switch (what) {
    case HandOver::kBackup:
      std::thread(uiShutdownForBackup, argument).detach();
      break;
    case HandOver::kRestore:
      std::thread(uiShutdownForRestore, argument).detach();
      break;
    case HandOver::kUpgrade:
      std::thread(uiShutdownForUpgrade, argument).detach();
      break;
    case HandOver::kCleaning:
      std::thread(uiShutdownForCleaning).detach();
      break;
    case HandOver::kOfflineCommand:
      std::thread(uiShutdownForOfflineCommand, argument).detach();
      break;
  }
}

// Never null, since uiSetHandOverStarter turns null into the default; uiHandOver therefore calls
// it without a check.
HandOverStarter handOverStarter = startHandOverThread;

// The backup chosen in the restore list, named by State_Restore_Data's
// data[0].
std::string backupToRestore;
constexpr StateWord<const std::string*> kBackupToRestore{State_Restore_Data, 0};

// A list rescanned since the last visit may be shorter: the cursor stays
// on an entry that exists.
int cursorWithin(int cursor, int count) {
  // Cursor 4 with 3 entries becomes 2. An empty list gives -1 here and 0 below, which names no
  // entry, so the select handler still has to check against the count.
  if (cursor >= count) cursor = count - 1;
  return cursor < 0 ? 0 : cursor;
}

void backToUtilities() { switchState(&State_Utility); }

// Software update.
void updateListEnter() {
  State_List_Update.cursor = 0;
  updateAvailUpdates();
  uiShowListScreen(availUpdatesList, 0, _("SOFTWARE UPDATE"));
  uiListChooserEmptyHint(_("Insert a memory stick holding a software update"));
}

int updateListDial(int step) { return uiListScreenDial(State_List_Update, step, numAvailUpdates); }

// Without a package the select button does nothing.
void updateListSelect() {
  const int cursor = State_List_Update.cursor;
  if (cursor < 0 || cursor >= numAvailUpdates) return;
  // The list holds bare names; the folder and the ending are added here to make the path.
  uiHandOver(HandOver::kUpgrade, usbRoot() + "/" + availUpdatesList[cursor] + ".upg", _("Preparing for update..."));
}

void updateListButton(int n) {
  uiListScreenButton(State_List_Update, n, numAvailUpdates, backToUtilities, updateListSelect);
}

// Restore.
void backupListEnter() {
  updateAvailBackups();
  State_List_Backup.cursor = cursorWithin(State_List_Backup.cursor, numAvailBackups);
  uiShowListScreen(availBackupsList, State_List_Backup.cursor, _("RESTORE DATA"));
  uiListChooserEmptyHint(_("Insert a memory stick holding a backup"));
}

int backupListDial(int step) { return uiListScreenDial(State_List_Backup, step, numAvailBackups); }

// Without a backup the select button does nothing.
void backupListSelect() {
  const int cursor = State_List_Backup.cursor;
  if (cursor < 0 || cursor >= numAvailBackups) return;
  backupToRestore = availBackupsList[cursor];
  kBackupToRestore.set(&backupToRestore);
  uiAskYesNo(_("Are you sure to restore data?\nCurrent data will be lost!"), &State_Restore_Data);
}

void backupListButton(int n) {
  uiListScreenButton(State_List_Backup, n, numAvailBackups, backToUtilities, backupListSelect);
}

void restoreDataEnter() {
  const std::string* name = kBackupToRestore.get();
  if (uiMessageAnswer() != kYesAnswer || name == nullptr) {
    switchState(&State_List_Backup);
    return;
  }
  uiHandOver(HandOver::kRestore, usbRoot() + "/" + *name + ".kpak", _("Preparing for restore..."));
}

// Backup.
void backupDataEnter() {
  if (uiMessageAnswer() != kYesAnswer) {
    switchState(&State_Utility);
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  uiHandOver(HandOver::kBackup, backupArchivePath(local), _("Preparing for backup..."));
}

// Clearing all data: two questions with YES on opposite footswitches, so
// that stepping twice on the same one can never clear the data.
void firstConfirmationEnter() {
  functionButtonsClear(0, 3);
  buttonSetLabel(butFunc[0], "YES");
  buttonSetLabel(butFunc[3], "NO");
  uiShowStatePopup(State_Clear_All_Data_First_Confirmation,
                        _("<b>!!! WARNING !!!</b>\nDo you want to clear all data?"));
}

void firstConfirmationButton(int n) {
  // Every button other than 0 counts as NO here, select included.
  switchState(n == 0 ? &State_Clear_All_Data_Last_Confirmation : &State_Utility);
}

void lastConfirmationEnter() {
  functionButtonsClear(0, 3);
  buttonSetLabel(butFunc[0], "NO");
  buttonSetLabel(butFunc[3], "YES");
  uiShowStatePopup(State_Clear_All_Data_Last_Confirmation,
                        _("<b>!!! WARNING !!!</b>\nConfirming this operation, all data will be lost!\n"
                          "<b>Are you sure?</b>"));
}

void lastConfirmationButton(int n) {
  // Only button 3 clears. Pressing 0 twice answers YES and then NO, and pressing 3 first never
  // gets as far as this question.
  if (n == 3)
    uiHandOver(HandOver::kCleaning, "", _("Preparing for cleaning..."));
  else
    switchState(&State_Utility);
}

// Whatever takes the screen from a question, its popup goes with it.
void firstConfirmationLeave() { uiDestroyStatePopup(State_Clear_All_Data_First_Confirmation); }
void lastConfirmationLeave() { uiDestroyStatePopup(State_Clear_All_Data_Last_Confirmation); }

}  // namespace

// The wait page is put up before the starter runs, so its text is set by the time the shutdown
// begins. With the default starter this returns without waiting for the thread.
void uiHandOver(HandOver what, const std::string& argument, const char* waitText) {
  showWaitPage(waitText);
  handOverStarter(what, argument);
}

HandOverStarter uiSetHandOverStarter(HandOverStarter starter) {
  HandOverStarter previous = handOverStarter;
  // Null brings back the real starter, so a test can undo its recorder with null as well as with
  // the pointer returned.
  handOverStarter = starter != nullptr ? starter : startHandOverThread;
  return previous;
}

std::string backupArchivePath(const std::tm& when) {
  // std::tm counts years from 1900 and months from 0, hence the two additions: tm_year 130 and
  // tm_mon 0 print as 2030 and 1. Minute 4 prints as "4", not "04".
  gchar* name = g_strdup_printf("KelvoBackup_%d-%d-%d_%d-%d-%d.kpak", when.tm_year + 1900, when.tm_mon + 1,
                                when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  std::string path = usbRoot() + "/" + name;
  g_free(name);
  return path;
}

void uiOpenRestoreList() {
  State_List_Backup.cursor = 0;
  switchState(&State_List_Backup);
}

void uiAskForBackup() {
  uiAskYesNo(_("Do you want to backup your data?\nPlease insert an USB drive before proceeding."), &State_Backup_Data);
}

void installMaintenanceScreens() {
  State_List_Update.enter = updateListEnter;
  State_List_Update.dial = updateListDial;
  State_List_Update.button = updateListButton;
  State_List_Backup.enter = backupListEnter;
  State_List_Backup.dial = backupListDial;
  State_List_Backup.button = backupListButton;
  State_Restore_Data.enter = restoreDataEnter;
  State_Backup_Data.enter = backupDataEnter;
  State_Clear_All_Data_First_Confirmation.enter = firstConfirmationEnter;
  State_Clear_All_Data_First_Confirmation.button = firstConfirmationButton;
  State_Clear_All_Data_First_Confirmation.leave = firstConfirmationLeave;
  State_Clear_All_Data_Last_Confirmation.enter = lastConfirmationEnter;
  State_Clear_All_Data_Last_Confirmation.button = lastConfirmationButton;
  State_Clear_All_Data_Last_Confirmation.leave = lastConfirmationLeave;
}
