#include "host/ui/screens/global_settings.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <string>

#include "host/audio/chain.h"
#include "host/core/mixer.h"
#include "host/plugins/content_scans.h"
#include "host/storage/global_settings.h"
#include "host/ui/function_buttons.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens/maintenance.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/state_machine.h"

namespace {

enum Row { kAudioOutput, kAuxVolume, kHeadphonesVolume, kHdmi, kSampleRate, kSkin, kRestartPlugins };
// data[0]: a setting that needs the host restarted changed in this visit.
constexpr StateWord<int> kRestartNeeded{State_Global_Settings, 0};

const char* const kRowNames[kGlobalSettingRows] = {"Audio output:",      "Aux input volume:", "Headphones volume:",
                                                   "HDMI audio output:", "Sample rate:",      "Current skin:",
                                                   "Restart crashed plug-ins:"};
const char* const kAudioOutputs[] = {"STEREO", "MONO", "GUIT/KEYB→L / MIC→R"};

std::string valueText(int row) {
  switch (row) {
    case kAudioOutput:
      return _(kAudioOutputs[std::clamp(globalSettings.audioOutput, 0, 2)]);
    case kAuxVolume:
      return std::to_string(globalSettings.auxInputVolume);
    case kHeadphonesVolume:
      return std::to_string(globalSettings.headphonesVolume);
    case kHdmi:
      return globalSettings.hdmiAudioOutput == 0 ? _("AUTO") : _("DISABLED");
    case kSampleRate:
      return globalSettings.sampleRate == 0 ? _("44.1 kHz") : _("48 kHz");
    case kSkin:
      return globalSettings.skinName;
    case kRestartPlugins:
      return globalSettings.restartCrashedPlugins != 0 ? _("ON") : _("OFF");
  }
  return "";
}

// One dial step of a number within low..high; a step out of the range is
// ignored, except that a value read out of it comes back inside.
bool stepWithin(int& value, int step, int low, int high) {
  // With a range of 0 to 100, a step of 1 from 100 gives 101 and is refused. A stored 130 with a
  // step of -1 gives 129, still too high, and becomes 100, which counts as a change.
  const int target = value + step;
  if (target < low || target > high) {
    if (value >= low && value <= high) return false;
    value = std::clamp(target, low, high);
    return true;
  }
  value = target;
  return true;
}

// The previous or next installed skin; from the end of the list when the
// skin in use is not among them. Stops at both ends.
bool stepSkin(int step) {
  auto found = std::find(availSkins.begin(), availSkins.end(), globalSettings.skinName);
  // For a skin not in the list the place equals the list's size: with 3 skins a step of -1 selects
  // index 2, the last one, and a step of 1 is refused. An empty list refuses both.
  const int place = static_cast<int>(found - availSkins.begin());
  const int target = place + step;
  if (target < 0 || target >= static_cast<int>(availSkins.size())) return false;
  globalSettings.skinName = availSkins[static_cast<std::size_t>(target)];
  return true;
}

void applyAudioOutput() {
  // The global pointer is read once, so the test and the call use the same chain. Without a chain
  // only the setting changes.
  if (Chain* chain = masterChain; chain != nullptr) chainSetAudioOutput(chain, globalSettings.audioOutput);
}

// Applies what takes effect at once; true when a row that needs a restart
// changed.
bool changeRow(int row, int step) {
  switch (row) {
    case kAudioOutput:
      if (stepWithin(globalSettings.audioOutput, step, 0, 2)) applyAudioOutput();
      return false;
    case kAuxVolume:
      if (stepWithin(globalSettings.auxInputVolume, step, 0, 100)) setAlsaAuxInputVolume(globalSettings.auxInputVolume);
      return false;
    case kHeadphonesVolume:
      if (stepWithin(globalSettings.headphonesVolume, step, 0, 100))
        setAlsaHeadphonesVolume(globalSettings.headphonesVolume);
      return false;
    case kHdmi:
      return stepWithin(globalSettings.hdmiAudioOutput, step, 0, 1);
    case kSampleRate:
      return stepWithin(globalSettings.sampleRate, step, 0, 1);
    case kSkin:
      return stepSkin(step);
    case kRestartPlugins:  // the next plug-in that dies sees it
      stepWithin(globalSettings.restartCrashedPlugins, step, 0, 1);
      return false;
  }
  return false;
}

void activateRow(int row) {
  GtkWidget* value = screenWidgets.settingValues[row];
  if (value != nullptr) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(value), TRUE);
}

void settingsEnter() {
  functionButtonClear(2);
  functionButtonSetType(0, kButtonUp);
  functionButtonSetType(1, kButtonDown);
  functionButtonSetType(3, kButtonBack);
  State_Global_Settings.cursor = 0;
  kRestartNeeded.set(0);
  activateRow(0);
  uiUpdateGlobalSettingsPage();
  uiSetTitle(_("GLOBAL SETUP"));
  uiSetDialFunction(_("VALUE"));
}

int settingsDial(int step) {
  const int row = State_Global_Settings.cursor;
  if (changeRow(row, step)) kRestartNeeded.set(1);
  uiUpdateGlobalSettingItem(row);
  return 1;
}

void leaveSettings() {
  saveGlobalSettings();
  if (kRestartNeeded.get() != 0)
    uiHandOver(HandOver::kOfflineCommand, "-restart", _("Restarting application..."));
  else
    switchState(State_Global_Settings.nextState);
}

void settingsButton(int n) {
  State& s = State_Global_Settings;
  switch (n) {
    case 0:
    case 1:
      // The cursor stops at the first and last used row, 0 and 5, and doesn't wrap.
      s.cursor = std::clamp(s.cursor + (n == 0 ? -1 : 1), 0, kGlobalSettingRows - 1);
      activateRow(s.cursor);
      break;
    case 3:
    // Selecting does the same as going back: both save, and there is no way out that drops the
    // changes.
    case 4:
      leaveSettings();
      break;
  }
}

}  // namespace

void uiUpdateGlobalSettingItem(int item) {
  if (item < 0 || item >= kSettingsTableRows) return;
  GtkWidget* name = screenWidgets.settingNames[item];
  GtkWidget* value = screenWidgets.settingValues[item];
  const bool used = item < kGlobalSettingRows;
  buttonSetLabel(name, used ? kRowNames[item] : "");
  if (value != nullptr) gtk_button_set_label(GTK_BUTTON(value), used ? valueText(item).c_str() : "");
  uiShowCell(name, used);
  uiShowCell(value, used);
}

void uiUpdateGlobalSettingsPage() {
  for (int item = 0; item < kSettingsTableRows; ++item) uiUpdateGlobalSettingItem(item);
}

void uiOpenGlobalSettings(State* back) {
  State_Global_Settings.nextState = back;
  switchState(&State_Global_Settings);
}

bool uiGlobalSettingsNeedRestart() { return kRestartNeeded.get() != 0; }

void installGlobalSettingsScreen() {
  State_Global_Settings.enter = settingsEnter;
  State_Global_Settings.dial = settingsDial;
  State_Global_Settings.button = settingsButton;
}
