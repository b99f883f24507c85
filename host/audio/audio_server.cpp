#include "host/audio/audio_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/audio/chain.h"

extern char** environ;

bool hdmiConnected(const std::string& statusPath) {
  std::ifstream in(statusPath);
  std::string first;
  if (!in || !std::getline(in, first)) return false;
  return first.compare(0, 9, "connected") == 0;
}

std::vector<std::string> audioServerArguments(int sampleRate, bool hdmiPresent) {
  return {"jackd", "-s", "--silent", "-R", "-P89", "-dalsa", "-r" + std::to_string(sampleRate), "-p128", "-n2",
          "-D", "-Xseq", "-Chw:0,0", hdmiPresent ? "-Phw:0,3" : "-Phw:0"};
}

pid_t spawnProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);

  // The caller's thread may block signals (teardown blocks them all); the
  // child must still stop on SIGTERM and see SIGPIPE with its default action.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int error = posix_spawnp(&pid, pointers[0], nullptr, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    std::printf("Chain: cannot start %s: %s\n", argv[0].c_str(), std::strerror(error));
    return -1;
  }
  return pid;
}

namespace {

// Waits for `pid`, retrying on signals; the raw wait status, or -1.
int waitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

int runProgramAndWait(const std::vector<std::string>& argv) {
  pid_t pid = spawnProgram(argv);
  if (pid < 0) return -1;
  int status = waitForChild(pid);
  return (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

void audioServerLauncher(Chain* chain) {
  const bool hdmi = chain->hdmiSetting == 0 && hdmiConnected(kHdmiStatusPath);
  pid_t pid = spawnProgram(audioServerArguments(chain->sampleRate, hdmi));
  chain->serverPid = pid;
  if (pid > 0) {
    // Wait without reaping, then reap and mark under the lock: while
    // serverExited is false the pid still belongs to our child (alive or a
    // zombie), so audioServerStop can never signal a stranger.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> guard(chain->serverMutex);
    waitForChild(pid);
    chain->serverExited = true;
  } else {
    std::lock_guard<std::mutex> guard(chain->serverMutex);
    chain->serverExited = true;
  }
  chain->serverEnded.notify_all();
}

bool audioServerExited(Chain* chain) {
  std::lock_guard<std::mutex> guard(chain->serverMutex);
  return chain->serverExited;
}

void audioServerStop(Chain* chain, int graceMs) {
  if (!chain->serverThread.joinable()) return;
  const pid_t pid = chain->serverPid;
  std::unique_lock<std::mutex> guard(chain->serverMutex);
  // The pid stays ours until the launcher has reaped it, so signalling it
  // cannot reach another process.
  if (!chain->serverExited && pid > 0) {
    kill(pid, SIGTERM);
    if (!chain->serverEnded.wait_for(guard, std::chrono::milliseconds(graceMs),
                                     [chain] { return chain->serverExited; })) {
      std::printf("Chain: audio server %d ignored SIGTERM, killing it\n", static_cast<int>(pid));
      kill(pid, SIGKILL);
      chain->serverEnded.wait(guard, [chain] { return chain->serverExited; });
    }
  }
  guard.unlock();
  chain->serverThread.join();
}
