// KelvoHost: the appliance's one full-screen program.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <libintl.h>
#include <signal.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/control/control_board.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/shutdown.h"
#include "host/core/startup.h"
#include "host/plugins/effects_db.h"
#include "host/storage/atomic_file.h"
#include "host/storage/global_settings.h"
#include "host/ui/function_buttons.h"
#include "host/ui/input.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/menus.h"
#include "host/ui/startup_thread.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"

namespace {

// Start-up runs in main while it holds the GDK lock: paths and folders first, then the skin chosen
// from them, the main window, the signal handlers and the control board. A separate start-up
// thread is begun here or from the boot menu. When gtk_main returns, main joins that thread and
// closes the board before it releases the widgets and slot arrays.
XErrorHandler previousXErrorHandler = nullptr;

// Logs the error, then hands it to the handler that was in place before, which still decides
// whether the program goes on.
int xerror_handler(Display* display, XErrorEvent* event) {
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text - 1);
  std::printf("ZE_Radu Xerror : %s\n", text);
  return previousXErrorHandler != nullptr ? previousXErrorHandler(display, event) : 0;
}

// Whether LOCALE_PATH holds the host's message catalogue for any language.
bool catalogueInstalled() {
  // With an error code given, a missing folder yields an empty walk and the answer false instead
  // of an exception.
  std::error_code error;
  for (const auto& language : std::filesystem::directory_iterator(LOCALE_PATH, error))
    if (std::filesystem::exists(language.path() / "LC_MESSAGES" / "default.mo")) return true;
  return false;
}

void setLocale() {
  std::setlocale(LC_ALL, "");
  // Collation is pinned so sorting does not change with the user's language; if that locale is not
  // installed, the call leaves the order from the environment.
  std::setlocale(LC_COLLATE, "en_US.UTF-8");
  std::setlocale(LC_CTYPE, "");
  bindtextdomain("default", LOCALE_PATH.c_str());
  // GTK takes its label texts in UTF-8, whatever character set the locale names.
  bind_textdomain_codeset("default", "UTF-8");
  textdomain("default");
  if (!catalogueInstalled())
    std::printf("No message catalogue (default.mo) under %s: texts are shown as written\n", LOCALE_PATH.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A termination signal that comes before the handlers are in waits for
  // them (installSignalHandlers lets it through), so even a very early one
  // ends the host the orderly way.
  sigset_t termination;
  sigemptyset(&termination);
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) sigaddset(&termination, sig);
  pthread_sigmask(SIG_BLOCK, &termination, nullptr);
  std::printf("Kelvo Host Version %d.%d.%d\n", kHostVersion[0], kHostVersion[1], kHostVersion[2]);
  std::fflush(stdout);
  raiseHostPriority();
  holdProcessorsAwake();

  kelvoGdkThreadsInit();
  gdk_threads_enter();
  std::setlocale(LC_ALL, "");
  gtk_init(&argc, &argv);

  const char* home = std::getenv("HOME");
  setHostPaths(home != nullptr ? home : "");
  prepareFolders();
  for (const std::string& folder : {APP_PREFIX, BOARDS_PATH, USERPROGRAM_PATH})
    if (const int removed = removeStaleSaves(folder); removed > 0)
      std::printf("Removed %d unfinished saves from %s\n", removed, folder.c_str());

  HOST_RUNNING = 1;
  BOOTING = 1;
  SHOW_BOOT_MENU = 0;
  START_WITH_EMPTY_BOARD = 0;
  PIPE_SIGNAL = 0;

  setClientEnvironment();
  NUM_PEDAL_SLOTS = readSlotCount(HOST_PREFIX);
  setLocale();
  globalSettings.skinName = chooseSkin(HOST_PREFIX, APP_PREFIX, argc > 1 ? argv[1] : nullptr);

  // Out of sight in the bottom-right corner.
  gdk_display_warp_pointer(gdk_display_get_default(), gdk_screen_get_default(), 1024, 600);
  previousXErrorHandler = XSetErrorHandler(xerror_handler);
  installDisplayLossHandler();

  if (!loadMainWindow(HOST_PREFIX + "/main.glade")) return 1;
  uiInstallScreens();
  dB_Open();
  installSignalHandlers();
  loadSkin(HOST_PREFIX, globalSettings.skinName);
  uiBuildMenuLabelTables(globalSettings.skinName);
  uiChangeBackground(0);
  buildFixedWidgets(NUM_PEDAL_SLOTS / 4);

  if (int board = controlInit(uiBoardEvents()); board != 0) {
    // A termination signal during bring-up ends the wait for the board.
    if (HOST_RUNNING) return board;
    std::puts("Bye...");
    return 0;
  }

  gchar* version = g_strdup_printf("%s %d.%d.%d", _("VERSION"), kHostVersion[0], kHostVersion[1], kHostVersion[2]);
  gtk_label_set_text(lbPage, version);
  g_free(version);
  gtk_label_set_text(lbWait, _("Kelvo is starting..."));
  // The board reader may see both boot keys meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  if (SHOW_BOOT_MENU == 0) {
    switchState(getWaitBootState());
    uiStartStartupThread();
  } else {
    switchState(&State_Boot_Menu);  // the boot menu starts the start-up itself
  }

  BOOTING = 0;
  gtk_widget_show(window);
  gtk_widget_add_events(window, GDK_STRUCTURE_MASK);
  gtk_main();

  gdk_threads_leave();
  HOST_RUNNING = 0;
  uiJoinStartupThread();
  controlClose();
  gdk_threads_enter();
  uiReleaseScreens();
  releaseMainWindow();
  gdk_threads_leave();
  uiFreeSlotArrays();
  return exitCode;
}
