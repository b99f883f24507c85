#include "host/core/shutdown.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "host/audio/chain.h"
#include "host/control/control_board.h"
#include "host/core/globals.h"
#include "host/core/ui_timer.h"
#include "host/core/workers.h"
#include "host/plugins/content_scans.h"
#include "host/plugins/effects_db.h"
#include "host/storage/global_settings.h"
#include "host/ui/main_window.h"
#include "host/ui/startup_thread.h"

namespace {

int signalPipe[2] = {-1, -1};

void blockAllSignals() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

[[noreturn]] void handOver(std::vector<std::string> argv) {
  hostTeardown();
  const std::string program = HOST_PREFIX + "/KelvoOffline";
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  // The maintenance program gets a clean signal state.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  execv(program.c_str(), pointers.data());
  std::printf("Cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  std::fflush(stdout);
  _exit(1);
}

// Signal context: only async-signal-safe calls. The write end of the pipe
// is non-blocking, so a burst of signals can never block the handler.
void signal_handler(int sig, siginfo_t*, void*) {
  if (sig == SIGPIPE) {
    static const char message[] = "KelvoHost: received PIPE signal!\n";
    ssize_t ignored = write(STDOUT_FILENO, message, sizeof message - 1);
    (void)ignored;
    PIPE_SIGNAL = 1;
    return;
  }
  const unsigned char number = static_cast<unsigned char>(sig);
  ssize_t ignored = write(signalPipe[1], &number, 1);
  (void)ignored;
  // A bring-up that is still waiting for the board gives up.
  if (BOOTING) HOST_RUNNING = 0;
}

// Main loop side of a termination signal.
gboolean onTerminationSignal(GIOChannel* channel, GIOCondition, gpointer) {
  unsigned char number = 0;
  gsize got = 0;
  g_io_channel_read_chars(channel, reinterpret_cast<gchar*>(&number), 1, &got, nullptr);
  std::puts("KelvoHost: received TERM signal!");
  std::fflush(stdout);
  gdk_threads_enter();
  showWaitPage(_("Bye..."));
  gdk_threads_leave();
  exitCode = 0;
  std::thread(uiShutdown).detach();
  return FALSE;  // one shutdown is enough
}

std::atomic<bool> displayLost{false};

// On whichever thread made the X call that failed. Every later X call of
// the process does nothing, so the teardown runs as usual without a screen.
int onDisplayLost(Display*) {
  if (displayLost.exchange(true)) return 0;
  std::puts("KelvoHost: lost the connection to the display; shutting down");
  std::fflush(stdout);
  exitCode = 1;
  std::thread(uiShutdown).detach();
  return 0;
}

// Xlib ends the program after the error handler unless this returns.
void keepRunning(Display*, void*) {}

}  // namespace

void installDisplayLossHandler() {
  XSetIOErrorHandler(onDisplayLost);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(gdk_display_get_default()), keepRunning, nullptr);
}

void installSignalHandlers() {
  if (pipe2(signalPipe, O_CLOEXEC) == 0) fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
  GIOChannel* channel = g_io_channel_unix_new(signalPipe[0]);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_add_watch(channel, G_IO_IN, onTerminationSignal, nullptr);
  g_io_channel_unref(channel);

  struct sigaction action {};
  action.sa_sigaction = signal_handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

void hostTeardown() {
  blockAllSignals();
  HOST_RUNNING = 0;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  controlClose();  // the reader has switched the LEDs off and closed the board
  uiJoinStartupThread();
  uiTimerStop();  // the tick reads the chain
  uiWaitForWorkers();  // and so do the workers
  if (Chain* chain = masterChain.exchange(nullptr); chain != nullptr) chainDestroy(chain);
  freeGlobalSettings();
  freeAvailLists();
  dB_Close();
}

void uiShutdown() {
  hostTeardown();
  gdk_threads_enter();
  gtk_main_quit();
  gdk_threads_leave();
}

void uiShutdownForBackup(const std::string& path) { handOver({"KelvoOffline", "-b", path}); }
void uiShutdownForRestore(const std::string& path) { handOver({"KelvoOffline", "-r", path}); }
void uiShutdownForUpgrade(const std::string& path) { handOver({"KelvoOffline", "-u", path}); }
void uiShutdownForCleaning() { handOver({"KelvoOffline", "-c"}); }
void uiShutdownForOfflineCommand(const std::string& argument) { handOver({"KelvoOffline", argument}); }
