// KelvoHost. This first form lays out the paths, brings up the control
// board and reports its controls until a termination signal.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "host/control/control_board.h"
#include "host/core/globals.h"

namespace {

constexpr int kVersion[3] = {1, 1, 34};

}  // namespace

int main() {
  std::printf("Kelvo Host Version %d.%d.%d\n", kVersion[0], kVersion[1], kVersion[2]);
  std::fflush(stdout);

  const char* home = std::getenv("HOME");
  setHostPaths(home != nullptr ? home : "");
  HOST_RUNNING = 1;
  BOOTING = 1;

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // the reader thread inherits the mask

  int result = controlInit();
  if (result != 0) return result;
  BOOTING = 0;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::puts("KelvoHost: received TERM signal!");
  controlClose();
  std::puts("Bye...");
  return exitCode;
}
