/*
 * Reads the client's command line, and turns termination signals and wake-ups into descriptors a
 * serving loop can poll.
 */
#include "platform/linfxrunner/client_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace linfx {

bool parseClientArguments(int argc, char** argv, ClientArguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-d") {
      arguments.downmix = true;
    } else if (a == "-j") {
      arguments.probe = true;
    } else if (a == "-s") {
      // Exactly two arguments must follow -s: with argc 5 and -s at 2, they are argv[3] and
      // argv[4].
      if (argc - i != 3) return false;
      arguments.socketPath = argv[i + 1];
      arguments.pluginPath = argv[i + 2];
      return !arguments.socketPath.empty() && !arguments.pluginPath.empty();
    } else {
      return false;
    }
  }
  // Reached only when -s never came, so the socket and plug-in are missing.
  return false;
}

bool takeClientSignals(ClientSignals& out) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&signals, s);
  // New threads inherit this mask, so call this before starting any; a thread without it could
  // take the signal instead of signalfd.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  out.signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  int wake[2];
  if (out.signalFd < 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  out.wakeRead = wake[0];
  out.wakeWrite = wake[1];
  return true;
}

}  // namespace linfx
