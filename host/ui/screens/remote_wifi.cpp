// Remote control over the optional Wi-Fi interface (notebook page 4): on or
// off, and its password. The enable and disable scripts of the
// installation folder run through sudo from an argument vector on a
// worker; the password reaches the enable script as the one line of its
// standard input, exactly as stored: an argument would be readable by
// every process of the machine.
#include <glib/gi18n.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/storage/global_settings.h"
#include "host/ui/function_buttons.h"
#include "host/ui/screens/behind_wait.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/screens/menus.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/name_input.h"
#include "host/ui/state_machine.h"

namespace {

constexpr StateWord<int> kRemoteOn{State_Remote_Wifi_Control, 0};  // data[0]: remote control is on
constexpr int kItemCount = 2;
enum Item { kSwitchItem, kPasswordItem };

bool remoteControlOn() { return kRemoteOn.get() != 0; }

// "sudo -- <installation>/<script>" with `input` on its standard input;
// the wait status, -1 when it could not be started.
int runScript(const char* script, const std::string& input = "") {
  const std::vector<std::string> argv = {"sudo", "--", HOST_PREFIX + "/" + script};
  kelvo::UniqueFd stdinOfScript;
  const pid_t pid = kelvo::spawnWithInput("sudo", argv, input, stdinOfScript);
  if (pid < 0) return -1;
  stdinOfScript.reset();  // all it will read
  return kelvo::waitForChild(pid);
}

void wifiEnter() {
  State_Remote_Wifi_Control.cursor = 0;
  remoteWifiControlMenu[kSwitchItem] = remoteControlOn() ? _("DISABLE REMOTE WI-FI") : _("ENABLE REMOTE WI-FI");
  uiShowListScreen(remoteWifiControlMenu, 0, _("REMOTE WI-FI"));
}

int wifiDial(int step) { return uiListScreenDial(State_Remote_Wifi_Control, step, kItemCount); }

// The password input starts empty: the stored password is never shown.
void askForPassword() {
  uiAskForName("", &State_Save_Remote_Wifi_Password, &State_Remote_Wifi_Control, _("WI-FI PASSWORD"));
}

void disableRemoteControl() {
  kRemoteOn.set(0);
  uiRunBehindWait(
      _("PLEASE WAIT..."), [] { runScript("wifi_control_disable"); },
      [](bool stillWaiting) {
        if (!stillWaiting) return;
        switchState(&State_Remote_Wifi_Control);
        showMessage(_("Remote Wi-Fi control disabled"));
      });
}

// A failing script leaves remote control off, without a message.
void enableRemoteControl() {
  auto enabled = std::make_shared<bool>(false);
  const std::string password = wiFiControlPassword;
  uiRunBehindWait(
      _("PLEASE WAIT..."), [enabled, password] { *enabled = runScript("wifi_control_enable", password + "\n") == 0; },
      [enabled](bool stillWaiting) {
        if (*enabled) kRemoteOn.set(1);
        if (!stillWaiting) return;
        switchState(&State_Remote_Wifi_Control);
        if (*enabled) showMessage(_("Remote Wi-Fi control enabled"));
      });
}

void wifiSelect() {
  if (State_Remote_Wifi_Control.cursor == kPasswordItem)
    askForPassword();
  else if (remoteControlOn())
    disableRemoteControl();
  else
    enableRemoteControl();
}

void wifiButton(int n) {
  uiListScreenButton(
      State_Remote_Wifi_Control, n, kItemCount, [] { switchState(State_Remote_Wifi_Control.nextState); }, wifiSelect);
}

// Kept as typed, spaces and all (the name input gives at most ten
// characters of space, digits and capitals).
void savePasswordEnter() {
  wiFiControlPassword = inputString;
  saveGlobalSettings();
  switchState(&State_Remote_Wifi_Control);
}

}  // namespace

void uiOpenRemoteWifi(State* back) {
  State_Remote_Wifi_Control.nextState = back;
  switchState(&State_Remote_Wifi_Control);
}

bool uiRemoteWifiControlOn() { return remoteControlOn(); }

void installRemoteWifiScreens() {
  State_Remote_Wifi_Control.enter = wifiEnter;
  State_Remote_Wifi_Control.dial = wifiDial;
  State_Remote_Wifi_Control.button = wifiButton;
  State_Save_Remote_Wifi_Password.enter = savePasswordEnter;
}
