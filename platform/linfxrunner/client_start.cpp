/*
 * Reads the command line into ClientArguments, turns termination signals into a readable
 * descriptor, and puts a time limit on a closing step. The signal step belongs before any thread
 * is started: a new thread inherits its creator's mask, so an earlier one would still take the
 * signals the default way.
 */
#include "platform/linfxrunner/client_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace linfx {

bool parseClientArguments(int argc, char** argv, ClientArguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-d") {
      arguments.downmix = true;
    } else if (a == "-j") {
      arguments.probe = true;
    } else if (a == "-s") {
      // Exactly two words must follow: `-d -s sock plug` gives argc 5 and i 2, so 5 - 2 = 3
      // passes, while an option after -s fails.
      if (argc - i != 3) return false;
      arguments.socketPath = argv[i + 1];
      arguments.pluginPath = argv[i + 2];
      return !arguments.socketPath.empty() && !arguments.pluginPath.empty();
    } else {
      return false;
    }
  }
  return false;
}

bool takeClientSignals(ClientSignals& out) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&signals, s);
  // Without the block the default action would end the process before signalfd could report the
  // signal.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  out.signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  int wake[2];
  if (out.signalFd < 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  out.wakeRead = wake[0];
  out.wakeWrite = wake[1];
  return true;
}

bool endWithin(const std::function<void()>& ending, std::chrono::milliseconds bound) {
  struct Done {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  // Shared ownership, because after a timeout the thread may still lock this when the function has
  // returned.
  auto done = std::make_shared<Done>();
  std::thread thread([&ending, done] {
    ending();
    std::lock_guard<std::mutex> guard(done->mutex);
    done->done = true;
    done->ended.notify_all();
  });
  bool finished = false;
  {
    std::unique_lock<std::mutex> lock(done->mutex);
    // The predicate covers a thread that finished before the wait began, as well as spurious
    // wakeups.
    finished = done->ended.wait_for(lock, bound, [&done] { return done->done; });
  }
  if (finished) {
    thread.join();
  } else {
    thread.detach();
  }
  return finished;
}

}  // namespace linfx
