#include "host/ui/startup_thread.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "host/audio/board_loading.h"
#include "host/audio/chain.h"
#include "host/board/board_operations.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/core/ui_timer.h"
#include "host/pedals/extra.h"
#include "host/ui/installed_effects.h"
#include "host/plugins/content_scans.h"
#include "host/storage/board_files.h"
#include "host/storage/global_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/input.h"
#include "host/ui/main_window.h"
#include "host/ui/screens/board_files.h"
#include "host/ui/screens/extra_editor.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/screens/name_input.h"
#include "host/ui/screens/popups.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_tick.h"
#include "host/ui/ui_globals.h"

namespace {

// The factory wine tree is copied into the data folder on first use. An
// installation without one (a desktop machine) runs no Windows plug-ins:
// said once, as that, rather than as a copy that failed.
void prepareWinePrefix() {
  const std::string prefix = APP_PREFIX + "/wine";
  const std::string factory = HOST_PREFIX + "/wine_factory";
  if (std::filesystem::exists(prefix)) return;
  if (!std::filesystem::exists(factory)) {
    std::printf("No factory wine tree in %s: Windows plug-ins do not run on this machine\n", factory.c_str());
    return;
  }
  setWaitText(_("Loading system...this may take a while..."));
  if (kelvo::runProgram("cp", {"cp", "-r", "--", factory, prefix}) != 0)
    std::printf("Cannot copy the factory wine tree to %s\n", prefix.c_str());
}

std::thread startupThread;

// Called from the start-up thread, so it needs the GDK lock around the GTK call.
void quitMainLoop() {
  gdk_threads_enter();
  gtk_main_quit();
  gdk_threads_leave();
}

bool allocateSlotArrays() {
  GdkLock gdk;
  return uiAllocateSlotArrays(static_cast<std::size_t>(NUM_PEDAL_SLOTS));
}

// The pedal widgets of the loaded board stand on the board page.
void placePedalWidgets() {
  updateBoardPedalsDisplacement();
  // Every slot starts with parameter 1 selected and with -1, no valid index, as its last program.
  std::fill(effParamSelected.begin(), effParamSelected.end(), 1);
  std::fill(lastSelectedProgram.begin(), lastSelectedProgram.end(), -1);
}

// Every screen variable as a fresh start has it.
void resetInterface() {
  inputReset();
  uiResetEditingFlags();
  uiResetBoardFileScreens();
  boardPageReset();
  uiPopupDestroy();
  popupHideTime = 0;
  uiResetTunerScreen();
  uiResetExtraEditor();
  uiInitNameInput();
  uiTickReset();
}

}  // namespace

void uiStartup() {
  if (!allocateSlotArrays()) {
    exitCode = 1;
    quitMainLoop();
    return;
  }
  prepareWinePrefix();
  setWaitText(_("Kelvo is starting..."));
  updateAvailContentAtStartup();
  loadConfig();

  if (!HOST_RUNNING) return;  // a termination signal came first
  // Published whole: the board reader may already be walking controllers.
  Chain* chain = chainCreate(globalSettings.audioOutput, globalSampleRateHz(), globalSettings.hdmiAudioOutput);
  if (chain == nullptr) {
    std::puts("Fatal error: cannot create audio chain! Shutting down...");
    std::fflush(stdout);
    exitCode = 1;
    quitMainLoop();
    return;
  }
  masterChain = chain;
  if (!HOST_RUNNING) return;
  extraInitHostContext(chain);
  uiConnectEffectLoader();
  chainSetBoardLoadMessageHandler(setWaitText);
  if (!START_WITH_EMPTY_BOARD) setWaitText(_("Loading board..."));
  boardLoadWorkingCopy();

  if (!HOST_RUNNING) return;
  {
    GdkLock gdk;
    placePedalWidgets();
    resetInterface();
    switchState(getStartupState());
  }
  uiTimerStart();
}

void uiStartStartupThread() { startupThread = std::thread(uiStartup); }

void uiJoinStartupThread() {
  // Joining is skipped if the thread was never started or was already joined, and when the caller
  // is that thread itself, since a thread cannot wait for its own end.
  if (startupThread.joinable() && startupThread.get_id() != std::this_thread::get_id()) startupThread.join();
}
