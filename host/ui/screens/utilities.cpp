// The utility list (notebook page 4) with its twelve entries, the command
// input behind "ENTER COMMAND" and the system information. Outside
// programs run from argument vectors on workers, behind the wait page.
#include <glib/gi18n.h>
#include <glib.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host/core/fixed_paths.h"
#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/core/startup.h"
#include "host/core/system_info.h"
#include "host/core/utils.h"
#include "host/core/workers.h"
#include "host/plugins/effects_db.h"
#include "host/storage/global_settings.h"
#include "host/ui/function_buttons.h"
#include "host/ui/screens/behind_wait.h"
#include "host/ui/screens/board_files.h"
#include "host/ui/screens/plugin_install.h"
#include "host/ui/screens/maintenance.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/screens/menus.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/name_input.h"
#include "host/ui/state_machine.h"

namespace {

// The values are row numbers: the list cursor is passed straight to selectUtility, so the order
// here must match the rows of availUtilities. kUtilityCount stays last because it bounds the dial.
enum Utility {
  kInstallPlugins,
  kUninstallPlugins,
  kManageBoards,
  kBackupData,
  kRestoreData,
  kSystemInfo,
  kSoftwareUpdate,
  kRemoteWifi,
  kRemoteAssistance,
  kEnterCommand,
  kClearAllData,
  kSkinMode,
  kUtilityCount
};

// Used both for the test and for the number in the refusal message, so the two cannot disagree.
constexpr int kFullDiskPercent = 95;

// The service codes of the command input: settings, so that a service
// technician's codes are not fixed in the program; these are the defaults.
constexpr const char* kOrphansCodeSetting = "ServiceCodeRemoveOrphans";
constexpr const char* kOrphansCodeDefault = "EQOZBYU";
constexpr const char* kWineConfigCodeSetting = "ServiceCodeWineConfiguration";
constexpr const char* kWineConfigCodeDefault = "WINCFG";


// Installing is refused on a disk 95 % full or more.
void openInstall() {
  auto percent = std::make_shared<int>(0);
  uiRunBehindWait(
      _("PLEASE WAIT..."), [percent] { getDiskInfo(percent.get(), nullptr, nullptr); },
      [percent](bool stillWaiting) {
        if (!stillWaiting) return;
        switchState(&State_Utility);
        if (*percent < kFullDiskPercent) {
          uiOpenInstaller(&State_Utility);
          return;
        }
        gchar* text = g_strdup_printf(
            _("The disk usage is over <b>%d%%</b> of the total.\nPlease uninstall some plugins before installing new ones."),
            kFullDiskPercent);
        showMessage(text);
        g_free(text);
      });
}

// Filled by the worker and read afterwards by the finishing function. An absent wine version is
// shown as a dash.
struct SystemFacts {
  int diskPercent = 0;
  float usedGb = 0;
  float totalGb = 0;
  std::optional<std::string> wineVersion;
};

// The sizes are formatted first, for example as (12.3 of 29.0 Gb), then inserted as one escaped
// argument. The title is joined on outside the escaping call because its underline tags must
// remain markup.
std::string systemInformationMarkup(const SystemFacts& facts) {
  gchar* sizes = g_strdup_printf(_("(%1.1f of %1.1f Gb)"), facts.usedGb, facts.totalGb);
  gchar* lines = g_markup_printf_escaped(
      "%s\t\t<b>%d.%d.%d</b>\n%s\t\t<b>%s</b>\n%s\t<b>%d%%</b> %s\n%s\t<b>%d</b>", _("Version:"), kHostVersion[0],
      kHostVersion[1], kHostVersion[2], _("Layer:"), facts.wineVersion.value_or("-").c_str(), _("Disk usage:"),
      facts.diskPercent, sizes, _("Pedal slots:"), NUM_PEDAL_SLOTS);
  std::string markup = std::string(_("<u>Kelvo System Information</u>")) + "\n\n" + lines;
  g_free(lines);
  g_free(sizes);
  return markup;
}

// Both lookups run on the worker, so the interface stays responsive; the text is built only once
// the facts are complete and the wait page is still showing.
void showSystemInformation() {
  auto facts = std::make_shared<SystemFacts>();
  uiRunBehindWait(
      _("PLEASE WAIT..."),
      [facts] {
        getDiskInfo(&facts->diskPercent, &facts->usedGb, &facts->totalGb);
        facts->wineVersion = getWineVersion();
      },
      [facts](bool stillWaiting) {
        if (!stillWaiting) return;
        switchState(&State_Utility);
        showMessage(systemInformationMarkup(*facts).c_str());
      });
}

void openRemoteWifi() {
  if (!fileExists(wifiInterfacePath().c_str())) {
    showMessage(_("No optional Wi-Fi interface connected!"));
    return;
  }
  uiOpenRemoteWifi(&State_Utility);
}

void openEnterCommand() {
  State_Enter_Command.nextState = &State_Utility;
  uiAskForName("", &State_Enter_Command, &State_Utility, _("ENTER COMMAND"));
}

// The current skin decides the direction: bright sun hands over with the plain restart argument,
// every other skin with the bright sun one.
void switchSkinMode() {
  if (globalSettings.skinName == kBrightSunSkin)
    uiHandOver(HandOver::kOfflineCommand, "-restart", _("Switching to normal mode..."));
  else
    uiHandOver(HandOver::kOfflineCommand, "-brightsun", _("Switching to bright sun mode..."));
}

void selectUtility(int entry) {
  switch (entry) {
    case kInstallPlugins:
      openInstall();
      break;
    case kUninstallPlugins:
      uiOpenUninstaller(&State_Utility);
      break;
    case kManageBoards:
      uiOpenManageBoards(&State_Utility);
      break;
    case kBackupData:
      uiAskForBackup();
      break;
    case kRestoreData:
      uiOpenRestoreList();
      break;
    case kSystemInfo:
      showSystemInformation();
      break;
    case kSoftwareUpdate:
      switchState(&State_List_Update);
      break;
    case kRemoteWifi:
      openRemoteWifi();
      break;
    case kRemoteAssistance:
      uiLaunchRemoteAssistance();
      break;
    case kEnterCommand:
      openEnterCommand();
      break;
    case kClearAllData:
      switchState(&State_Clear_All_Data_First_Confirmation);
      break;
    case kSkinMode:
      switchSkinMode();
      break;
  }
}

void utilityEnter() { uiShowListScreen(availUtilities, State_Utility.cursor, _("UTILITY")); }

int utilityDial(int step) { return uiListScreenDial(State_Utility, step, kUtilityCount); }

// The cursor is read inside the second function, when the selection is made, so it is the row the
// user is on at that moment.
void utilityButton(int n) {
  uiListScreenButton(
      State_Utility, n, kUtilityCount, [] { switchState(&State_Menu); },
      [] { selectUtility(State_Utility.cursor); });
}

// The last line of a program's output that holds anything.
std::string lastLine(const std::string& output) {
  const std::string::size_type end = output.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return {};
  const std::string::size_type newline = output.find_last_of('\n', end);
  const std::string::size_type start = newline == std::string::npos ? 0 : newline + 1;
  return output.substr(start, end + 1 - start);
}

// Case is ignored for ASCII letters, so wincfg matches the default WINCFG. An empty code matches
// nothing; otherwise confirming an empty input would trigger the command.
bool isCode(const std::string& typed, const char* setting, const char* fallback) {
  const std::string code = globalSettingText(setting, fallback);
  return !code.empty() && g_ascii_strcasecmp(typed.c_str(), code.c_str()) == 0;
}

void removeOrphanEffects() {
  gchar* text = g_strdup_printf(_("%d orphans deleted from database"), dB_Remove_Orphan_Effects());
  showMessage(text, &State_Utility);
  g_free(text);
}

void runWineConfiguration() {
  // The destination is read now and captured by value, so a later change of nextState while the
  // worker runs does not redirect this command.
  State* after = State_Enter_Command.nextState;
  uiRunBehindWait(
      _("PLEASE WAIT..."),
      [] {
        const std::string wine = wineProgram();
        // A program that cannot be started is only reported on standard output; the screen returns
        // the same way in either case.
        if (kelvo::runProgram(wine, {wine, "winecfg"}, true) == -1) std::printf("Cannot run %s winecfg\n", wine.c_str());
      },
      [after](bool stillWaiting) {
        if (stillWaiting) switchState(after);
      });
}

void enterCommandEnter() {
  // Works on a copy, so trailing spaces are ignored without altering inputString. The orphans code
  // is tested first and wins if both settings hold the same code; unknown text just returns to the
  // list.
  std::string typed = inputString;
  trimRightSpaces(typed);
  if (isCode(typed, kOrphansCodeSetting, kOrphansCodeDefault))
    removeOrphanEffects();
  else if (isCode(typed, kWineConfigCodeSetting, kWineConfigCodeDefault))
    runWineConfiguration();
  else
    switchState(State_Enter_Command.nextState);
}

}  // namespace

// The script starts the tool in the background and returns: its status
// says whether the tool runs, and its output why not.
void uiLaunchRemoteAssistance() {
  State* back = curState;
  auto outcome = std::make_shared<std::pair<int, std::string>>(-1, std::string());
  uiRunBehindWait(
      _("PLEASE WAIT..."),
      [outcome] {
        const std::string script = HOST_PREFIX + "/remote.sh";
        outcome->first = kelvo::runProgramWithOutput("/bin/sh", {"/bin/sh", script}, outcome->second);
      },
      [back, outcome](bool stillWaiting) {
        if (!stillWaiting) return;
        switchState(back);
        const int status = outcome->first;
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
          showMessage(_("Remote tool launched"));
          return;
        }
        std::printf("Remote assistance failed (status %d): %s\n", status, outcome->second.c_str());
        std::string text = _("Remote tool could not be launched!");
        if (const std::string why = lastLine(outcome->second); !why.empty()) {
          gchar* escaped = g_markup_escape_text(why.c_str(), -1);
          text += std::string("\n") + escaped;
          g_free(escaped);
        }
        showMessage(text.c_str());
      });
}

void uiOpenUtilities() {
  State_Utility.cursor = 0;
  switchState(&State_Utility);
}

// The command state gets only an enter handler: its text has already been typed on the name input,
// and entering it carries the command out.
void installUtilityScreens() {
  State_Utility.enter = utilityEnter;
  State_Utility.dial = utilityDial;
  State_Utility.button = utilityButton;
  State_Enter_Command.enter = enterCommandEnter;
}
