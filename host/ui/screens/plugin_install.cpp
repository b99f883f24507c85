// Installing plug-ins from the memory stick: the installer's panes
// (State_Install_Effect, page 10), the questions it asks
// (State_Install_Effect_Confirmation, State_Install_Effect_Overwrite_Confirmation),
// the warning before the wine drive or wine's own tools are shown
// (State_Browse_Warning), and the install worker with its screen
// (threadInstallEffect, State_Installing_Effect, page 9), which probes each
// plug-in found, shows its editor, and enters it in the effects database;
// State_Install_Effect_No_Plugins_Instantiable when none could be.
#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "host/core/gdk_lock.h"
#include "host/core/fixed_paths.h"
#include "host/core/globals.h"
#include "host/core/popup_message.h"
#include "host/core/sigpipe_block.h"
#include "host/core/system_info.h"
#include "host/core/workers.h"
#include "host/effects/effect.h"
#include "host/effects/effect_editor.h"
#include "host/pedals/pedal.h"
#include "host/plugins/content_scans.h"
#include "host/plugins/effects_db.h"
#include "host/plugins/installer.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/plugin_install.h"
#include "host/ui/screens/questions.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"

namespace {

State& installing = State_Installing_Effect;
State& installScreen = State_Install_Effect;
State& copyQuestion = State_Install_Effect_Confirmation;
State& overwriteQuestion = State_Install_Effect_Overwrite_Confirmation;
State& nothingInstalled = State_Install_Effect_No_Plugins_Instantiable;
State& browseWarning = State_Browse_Warning;

// State_Install_Effect's data[0]: "topPageContainer"; data[1] of it and of
// its two questions: the installer.
constexpr StateWord<GtkWidget*> kContainer{State_Install_Effect, 0};
constexpr StateWord<Installer*> kInstaller{State_Install_Effect, 1};
constexpr StateWord<Installer*> kCopyQuestionInstaller{State_Install_Effect_Confirmation, 1};
constexpr StateWord<Installer*> kOverwriteQuestionInstaller{State_Install_Effect_Overwrite_Confirmation, 1};

Installer* currentInstaller() { return kInstaller.get(); }

// ---- the install worker's handshake with State_Installing_Effect ------------

// The worker waits on `changed` until the screen answered; the screen
// sets what the answer was and `answered`. Guarded by `lock`.
struct InstallHandshake {
  std::mutex lock;
  std::condition_variable changed;
  Pedal* probe = nullptr;         // the plug-in being probed, while its editor is being made
  bool reload = false;            // RELOAD was asked for
  bool waitingForProceed = false; // its editor is shown
  bool reloadOffered = false;
  bool awaiting = false;          // the worker waits for RELOAD or PROCEED
  bool discarded = false;         // DISCARD while the plug-in was being checked
  bool answered = false;
};
InstallHandshake handshake;

// What the overwrite question answers to the copy waiting for it.
struct OverwriteAnswer {
  std::mutex lock;
  std::condition_variable changed;
  std::string name;
  bool answered = false;
  bool overwrite = false;
};
OverwriteAnswer overwriteAnswer;

// ---- the installer's panes ----------------------------------------------------

void createInstaller() {
  Installer* installer = installerCreate(usbRoot(), APP_PREFIX + "/wine/drive_c");
  GtkWidget* container = GTK_WIDGET(gtk_builder_get_object(builder, "topPageContainer"));
  kContainer.set(container);
  // The panes take the whole page: packed at their requested size, a file
  // list would show one row.
  gtk_box_pack_start(GTK_BOX(container), installer->topBox, TRUE, TRUE, 0);
  kInstaller.set(installer);
  kCopyQuestionInstaller.set(installer);
  kOverwriteQuestionInstaller.set(installer);
  installerSetPath(installer, 0, usbRoot());
  installerSetPath(installer, 1, APP_PREFIX + "/wine/drive_c/Program Files/VstPlugins");
  installer->confirmCopy = [] { switchState(&copyQuestion); };
  // A copy job asks, from its own thread, and waits for the answer.
  installer->askOverwrite = [](const std::string& name) {
    {
      std::lock_guard<std::mutex> guard(overwriteAnswer.lock);
      overwriteAnswer.name = name;
      overwriteAnswer.answered = false;
    }
    {
      GdkLock gdk;
      switchState(&overwriteQuestion);
    }
    std::unique_lock<std::mutex> guard(overwriteAnswer.lock);
    overwriteAnswer.changed.wait(guard, [] { return overwriteAnswer.answered; });
    return overwriteAnswer.overwrite;
  };
}

void installEnter() {
  functionButtonSetType(0, kButtonUp);
  functionButtonSetType(1, kButtonDown);
  buttonSetLabel(butFunc[2], "BROWSE");
  functionButtonSetType(3, kButtonBack);
  if (currentInstaller() == nullptr) createInstaller();
  uiSetTitle(_("INSTALL PLUG-INS"));
  uiSetDialFunction(_("SCROLL"));
}

int installDial(int step) {
  installerScroll(currentInstaller(), step);
  return 1;
}

void installButton(int n) {
  Installer* installer = currentInstaller();
  switch (n) {
    case 0:
    case 1:
      installerScroll(installer, n == 0 ? -1 : 1);
      break;
    case 2:
      if (installer->showWinePane != 0) {
        installerShowLocalPane(installer, 0);
      } else {
        uiShowBrowseWarning(&installScreen);
      }
      break;
    case 3:
      if (!installerAtTop(installer)) {
        installerGoBack(installer);
      } else if (uiStartWorkerTask([installer] { threadInstallEffect(installer); })) {
        switchState(&installing);
      }
      break;
    case 4:
      installerExecute(installer);
      break;
    default:
      break;
  }
}

// ---- the questions -------------------------------------------------------------

void copyQuestionEnter() {
  Installer* installer = kCopyQuestionInstaller.get();
  gchar* text = g_markup_printf_escaped("%s\n<b>'%s'</b> ?", _("Do you want to install"),
                                        installerSelectedName(installer).c_str());
  uiShowQuestion(copyQuestion, text);
  g_free(text);
}

void copyQuestionButton(int n) {
  if (n == 0) installerCopySelectedPlugin(kCopyQuestionInstaller.get());
  if (n == 0 || n == 3) switchState(&installScreen);
}

void copyQuestionLeave() { uiDestroyStatePopup(copyQuestion); }

void overwriteEnter() {
  std::string name;
  {
    std::lock_guard<std::mutex> guard(overwriteAnswer.lock);
    name = overwriteAnswer.name;
  }
  uiShowQuestion(overwriteQuestion,
             uiQuotedName(_("A file named"), name, _("already exists!\nDo you want to overwrite it?")));
}

void overwriteButton(int n) {
  if (n != 0 && n != 3) return;
  {
    std::lock_guard<std::mutex> guard(overwriteAnswer.lock);
    overwriteAnswer.overwrite = n == 0;
    overwriteAnswer.answered = true;
  }
  overwriteAnswer.changed.notify_all();
  uiDestroyStatePopup(overwriteQuestion);
  switchState(&installScreen);
}

void overwriteLeave() { uiDestroyStatePopup(overwriteQuestion); }

// ---- the warning -----------------------------------------------------------------

void browseWarningEnter() {
  functionButtonsClear(0, 3);
  buttonSetLabel(butFunc[0], "ACCEPT");
  buttonSetLabel(butFunc[3], "DECLINE");
  uiShowStatePopup(
      browseWarning,
      _("<b>!!! WARNING !!!</b>\n\nYou are entering in a section that contains system files.\nMaking improper changes "
        "may cause problems in\nKelvo correct functioning. <b>Quendal</b> is not responsible\nfor malfunctions or "
        "changes applied in this section\ndue to an improper use."));
}

void browseWarningButton(int n) {
  State* next = browseWarning.nextState;
  if (n == 0) {
    if (next == &installScreen) installerShowLocalPane(currentInstaller(), 1);
    if (next == &installing) uiStartLauncher({wineProgram(), "explorer"});
    if (next == &State_Uninstall_Effect) uiStartLauncher({wineProgram(), "uninstaller"});
  }
  uiDestroyStatePopup(browseWarning);
  if (next != nullptr) switchState(next);
}

void browseWarningLeave() { uiDestroyStatePopup(browseWarning); }

// ---- installing ------------------------------------------------------------------

void installingEnter() {
  functionButtonsClear(0, 3);
  {
    std::lock_guard<std::mutex> guard(handshake.lock);
    if (handshake.reloadOffered) buttonSetLabel(butFunc[0], "RELOAD");
  }
  buttonSetLabel(butFunc[2], "BROWSE");
  buttonSetLabel(butFunc[3], "PROCEED");
  uiSetTitle(_("INSTALLING..."));
  uiSetDialFunction("");
}

void answerInstaller(bool reload) {
  handshake.answered = true;
  handshake.reload = reload;
  handshake.changed.notify_all();
}

void installingButton(int n) {
  if (n == 2) {
    uiShowBrowseWarning(&installing);
    return;
  }
  std::lock_guard<std::mutex> guard(handshake.lock);
  if (n == 0 && handshake.awaiting) {
    answerInstaller(true);
  } else if (n == 3) {
    if (handshake.waitingForProceed) {
      handshake.waitingForProceed = false;
      answerInstaller(false);
    } else if (handshake.probe != nullptr) {
      // The worker waits for this plug-in's editor without a limit: ending
      // its client ends that wait, and the plug-in is skipped.
      effectOf(handshake.probe)->client->kill();
    } else if (handshake.awaiting) {
      answerInstaller(false);
    } else {
      handshake.discarded = true;
    }
  }
}

void nothingInstalledEnter() {
  functionButtonsClear(0, 3);
  buttonSetLabel(butFunc[0], "UNINSTALL");
  buttonSetLabel(butFunc[3], "PROCEED");
  uiShowStatePopup(nothingInstalled,
                   _("No plugins could be installed from this bundle!\nPlease <b>UNINSTALL</b> it or <b>PROCEED</b>."));
}

void nothingInstalledButton(int n) {
  if (n != 0 && n != 3) return;
  if (n == 0) uiStartLauncher({wineProgram(), "uninstaller"});
  uiDestroyStatePopup(nothingInstalled);
  switchState(nothingInstalled.nextState);
}

void nothingInstalledLeave() { uiDestroyStatePopup(nothingInstalled); }

// ---- the install worker ----------------------------------------------------------

// The worker's progress popup; created, changed and destroyed under the GDK lock.
PopupMessage* progress = nullptr;

void showProgress(const char* format, const std::string& name, bool spinning) {
  GdkLock gdk;
  gchar* text = g_markup_printf_escaped(format, name.c_str());
  if (progress == nullptr) {
    progress = popupMessageCreate(window, text, true);
  } else {
    popupMessageSetMessage(progress, text);
    gtk_widget_show_all(progress->window);
  }
  g_free(text);
  popupMessageSetSpinnerMoving(progress, spinning);
  if (progress->spinner != nullptr) gtk_widget_set_visible(progress->spinner, spinning);
}

void destroyProgress() {
  GdkLock gdk;
  popupMessageDestroy(progress);
  progress = nullptr;
}

void labelButtons(const char* zero, const char* two, const char* three) {
  GdkLock gdk;
  functionButtonsClear(0, 3);
  if (zero != nullptr) buttonSetLabel(butFunc[0], zero);
  if (two != nullptr) buttonSetLabel(butFunc[2], two);
  if (three != nullptr) buttonSetLabel(butFunc[3], three);
}

// The worker is about to ask: from here on RELOAD and PROCEED answer it.
// Set before the question shows, so that no press is lost in between.
void beginAsking(bool forProceed) {
  std::lock_guard<std::mutex> guard(handshake.lock);
  handshake.answered = false;
  handshake.awaiting = !forProceed;
  handshake.waitingForProceed = forProceed;
  handshake.reloadOffered = !forProceed;
}

// Until the screen answers; true when it asked to reload.
bool waitForAnswer() {
  std::unique_lock<std::mutex> guard(handshake.lock);
  handshake.changed.wait(guard, [] { return handshake.answered; });
  handshake.answered = handshake.awaiting = handshake.waitingForProceed = false;
  return handshake.reload;
}

bool discarded() {
  std::lock_guard<std::mutex> guard(handshake.lock);
  return handshake.discarded;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A probed plug-in, or none when it could not be had; offers RELOAD for a
// plug-in that says it cannot be instantiated (a missing registration).
Pedal* probe(const FoundPlugin& found, const std::string& name) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(handshake.lock);
      handshake.reload = handshake.reloadOffered = handshake.waitingForProceed = false;
      handshake.answered = handshake.discarded = false;
    }
    showProgress(_("Checking %s..."), name, true);
    labelButtons(nullptr, nullptr, "DISCARD");
    int status = 0;
    Pedal* pedal = effectLoadForInstall(found.path.c_str(), &status);
    if (discarded()) {
      if (pedal != nullptr) pedalDestroy(pedal);
      return nullptr;
    }
    if (pedal != nullptr || status != 2) return pedal;
    beginAsking(false);
    showProgress(_("%s could not be instantiated.\nMaybe it needs registration?"), name, false);
    labelButtons("RELOAD", "BROWSE", "PROCEED");
    if (!waitForAnswer()) return nullptr;
  }
}

// The pedal skin of a plug-in: fixed by its file name, so it keeps its
// look when installed again.
std::string pedalSkinFor(const Pedal* pedal) {
  if (availPedalSkins.empty()) return "";
  int sum = 0;
  for (const char* c = pedal->fileName; c != nullptr && *c != '\0'; ++c) sum += static_cast<signed char>(*c);
  const int count = static_cast<int>(availPedalSkins.size());
  return availPedalSkins[static_cast<std::size_t>(((sum % count) + count) % count)];
}

EffectInstallRecord installRecordOf(Pedal* pedal, const std::string& path) {
  EffectPedal* e = effectOf(pedal);
  EffectInstallRecord record;
  record.name = e->title;
  record.vendor = e->vendor;
  record.category = e->category;
  record.path = path;
  record.hasEditor = pedal->hasEditor != 0;
  record.takeScreenshot = [pedal] {
    GdkLock gdk;
    return effectGetScreenshot(pedal);
  };
  return record;
}

void forgetProbe() {
  std::lock_guard<std::mutex> guard(handshake.lock);
  handshake.probe = nullptr;
}

// Shows the editor until PROCEED; then enters the plug-in with its picture.
bool installWithEditor(Pedal* pedal, int editorWindow, const FoundPlugin& found, const std::string& name) {
  beginAsking(true);
  {
    GdkLock gdk;
    if (progress != nullptr) gtk_widget_hide(progress->window);
    effEditorSocket = effectCreateEditorSocket(GTK_WIDGET(gtk_builder_get_object(builder, "socketAligner")));
    effectEmbedEditor(pedal, effEditorSocket, window, editorWindow);
  }
  labelButtons(nullptr, "BROWSE", "PROCEED");
  waitForAnswer();
  const bool installed = dB_Install_Effect(installRecordOf(pedal, found.path), found.uninstall, pedalSkinFor(pedal),
                                           found.bundle).has_value();
  showProgress(_("Installing %s..."), name, true);
  effectCloseEditor(pedal);
  {
    GdkLock gdk;
    if (effEditorSocket != nullptr) gtk_widget_destroy(effEditorSocket);
    effEditorSocket = nullptr;
  }
  return installed;
}

bool installOne(const FoundPlugin& found) {
  const std::string name = baseName(found.path);
  Pedal* pedal = probe(found, name);
  if (pedal == nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(handshake.lock);
    handshake.probe = pedal;
  }
  const int editor = effectCreateEditor(pedal, 1, 0);
  forgetProbe();
  bool installed = false;
  if (editor > 0) {
    installed = installWithEditor(pedal, editor, found, name);
  } else if (editor == 0) {
    installed = dB_Install_Effect(installRecordOf(pedal, found.path), found.uninstall, pedalSkinFor(pedal),
                                  found.bundle).has_value();
  }
  pedalDestroy(pedal);
  return installed;
}

}  // namespace

void threadInstallEffect(Installer* installer) {
  // A probed client that dies mid-call must not end the host.
  SigpipeBlock noSigpipe;
  {
    GdkLock gdk;
    progress = popupMessageCreate(window, _("Waiting for installer to finish..."), true);
  }
  installerWaitForBackgroundThread(installer);
  int installed = 0;
  for (const FoundPlugin& found : installer->found) installed += installOne(found) ? 1 : 0;
  destroyProgress();
  {
    GdkLock gdk;
    kInstaller.clear();
    kCopyQuestionInstaller.clear();
    kOverwriteQuestionInstaller.clear();
  }
  const bool nothingFound = installer->found.empty();
  installerDestroy(installer);
  {
    std::lock_guard<std::mutex> guard(handshake.lock);
    handshake.reloadOffered = false;
  }
  GdkLock gdk;
  if (nothingFound) {
    switchState(installScreen.nextState);
  } else if (installed == 0) {
    nothingInstalled.nextState = installScreen.nextState;
    switchState(&nothingInstalled);
  } else {
    switchState(&State_ProgramMode);
  }
}

void uiShowBrowseWarning(State* back) {
  browseWarning.nextState = back;
  switchState(&browseWarning);
}

Installer* uiShownInstaller() { return kInstaller.get(); }

void uiOpenInstaller(State* back) {
  installScreen.nextState = back;
  switchState(&installScreen);
}

void installPluginInstallScreens() {
  installScreen.enter = installEnter;
  installScreen.dial = installDial;
  installScreen.button = installButton;
  copyQuestion.enter = copyQuestionEnter;
  copyQuestion.button = copyQuestionButton;
  copyQuestion.leave = copyQuestionLeave;
  overwriteQuestion.enter = overwriteEnter;
  overwriteQuestion.button = overwriteButton;
  overwriteQuestion.leave = overwriteLeave;
  browseWarning.enter = browseWarningEnter;
  browseWarning.button = browseWarningButton;
  browseWarning.leave = browseWarningLeave;
  installing.enter = installingEnter;
  installing.button = installingButton;
  nothingInstalled.enter = nothingInstalledEnter;
  nothingInstalled.button = nothingInstalledButton;
  nothingInstalled.leave = nothingInstalledLeave;
}
