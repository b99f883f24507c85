#include "host/core/shutdown.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/audio/chain.h"
#include "host/control/control_board.h"
#include "host/core/audio_processors.h"
#include "host/core/fixed_paths.h"
#include "host/core/globals.h"
#include "host/core/interface_hooks.h"
#include "host/core/spawn.h"
#include "host/core/startup.h"
#include "host/core/ui_timer.h"
#include "host/core/workers.h"
#include "host/effects/effect.h"
#include "host/plugins/content_scans.h"
#include "host/plugins/effects_db.h"
#include "host/storage/global_settings.h"

namespace {

int signalPipe[2] = {-1, -1};

void blockAllSignals() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// Ends the process at once, as _exit does, leaving the threads that are
// stuck (in a toolkit call, or in a teardown that overran) where they are:
// straight to the kernel, so that the thread checker does not take them
// for threads forgotten.
[[noreturn]] void endProcessNow(int status) {
  std::fflush(stdout);
  syscall(SYS_exit_group, status);
  _exit(status);
}

[[noreturn]] void startOffline(std::vector<std::string> argv) {
  const std::string program = HOST_PREFIX + "/KelvoOffline";
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  // The maintenance program gets a clean signal state and the whole machine.
  releaseThisThreadToAllProcessors();
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  execv(program.c_str(), pointers.data());
  std::printf("Cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  std::fflush(stdout);
  _exit(1);
}

// How long a teardown may take: the clients get 2 s to quit before they
// are killed, the server 5 s; anything beyond is a teardown that hangs.
std::chrono::milliseconds teardownLimit() {
  const char* setting = std::getenv("KELVO_TEARDOWN_LIMIT_MS");
  const long ms = setting != nullptr ? std::strtol(setting, nullptr, 10) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : 30000);
}

// Watches one teardown: when it overruns its limit, every process the host
// started is killed and the host ends as the teardown would have ended it.
class TeardownWatch {
 public:
  explicit TeardownWatch(std::function<void()> ending) : thread_([this, ending = std::move(ending)] { watch(ending); }) {}
  ~TeardownWatch() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }
  TeardownWatch(const TeardownWatch&) = delete;
  TeardownWatch& operator=(const TeardownWatch&) = delete;

 private:
  void watch(const std::function<void()>& ending) {
    const std::chrono::milliseconds limit = teardownLimit();
    std::unique_lock<std::mutex> guard(lock_);
    if (ended_.wait_for(guard, limit, [this] { return done_; })) return;
    std::printf("KelvoHost: shutdown did not end within %lld ms; its %d processes are killed\n",
                static_cast<long long>(limit.count()), kelvo::endAllChildren());
    std::fflush(stdout);
    ending();
  }

  std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

[[noreturn]] void handOver(std::vector<std::string> argv) {
  {
    TeardownWatch watch([argv] { startOffline(argv); });
    hostTeardown();
  }
  startOffline(std::move(argv));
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
  if (void (*goodbye)() = interfaceHooks().showGoodbye) {
    gdk_threads_enter();
    goodbye();
    gdk_threads_leave();
  }
  exitCode = 0;
  std::thread(uiShutdown).detach();
  return FALSE;  // one shutdown is enough
}

std::atomic<bool> displayLost{false};

// Once the X server has gone, Xlib's own lock is left in a state in which a
// toolkit call can wait for ever, and the thread that holds the GDK lock
// may be stuck in one: nothing of the shutdown may need the toolkit or the
// GDK lock. The processes the host started are asked to end (the plug-in
// clients quit and remove their sockets, the server stops), the rest are
// killed after a grace time, and the host ends. The settings and boards are
// already on disk: every change is saved as it is made.
void shutDownWithoutDisplay() {
  HOST_RUNNING = 0;
  const int ended = kelvo::endAllChildren(std::chrono::seconds(3));
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(socketDir(), ignored))
    std::filesystem::remove(entry.path(), ignored);
  std::printf("KelvoHost: %d processes ended; exiting\n", ended);
  endProcessNow(1);
}

// On whichever thread made the X call that failed. That thread never comes
// back: Xlib's state for the connection is gone, and a caller that went on
// would crash in its next request. Holding Xlib's display lock (and the
// GDK lock, when the call was made under it), it also keeps every other
// thread out of Xlib until the shutdown ends the process.
int onDisplayLost(Display*) {
  if (!displayLost.exchange(true)) {
    std::puts("KelvoHost: lost the connection to the display; shutting down");
    std::fflush(stdout);
    exitCode = 1;
    std::thread(shutDownWithoutDisplay).detach();
  }
  for (;;) pause();
}

}  // namespace

void installDisplayLossHandler() { XSetIOErrorHandler(onDisplayLost); }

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
  controlWakeReader();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  controlClose();  // the reader has switched the LEDs off and closed the board
  if (void (*join)() = interfaceHooks().joinStartup) join();
  uiTimerStop();  // the tick reads the chain
  uiWaitForWorkers();  // and so do the workers
  effectSetEndingLimits(EFFECT_TEARDOWN_LIMITS);  // a client that does not end at once is killed
  if (Chain* chain = masterChain.exchange(nullptr); chain != nullptr) chainDestroy(chain);
  freeGlobalSettings();
  freeAvailLists();
  dB_Close();
  releaseProcessorsAwake();
}

void uiShutdown() {
  {
    TeardownWatch watch([] { endProcessNow(exitCode != 0 ? exitCode.load() : 1); });
    hostTeardown();
  }
  gdk_threads_enter();
  gtk_main_quit();
  gdk_threads_leave();
}

void uiShutdownForBackup(const std::string& path) { handOver({"KelvoOffline", "-b", path}); }
void uiShutdownForRestore(const std::string& path) { handOver({"KelvoOffline", "-r", path}); }
void uiShutdownForUpgrade(const std::string& path) { handOver({"KelvoOffline", "-u", path}); }
void uiShutdownForCleaning() { handOver({"KelvoOffline", "-c"}); }
void uiShutdownForOfflineCommand(const std::string& argument) { handOver({"KelvoOffline", argument}); }
