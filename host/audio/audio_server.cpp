#include "host/audio/audio_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/audio/chain.h"
#include "host/audio/server_recovery.h"
#include "host/core/audio_processors.h"
#include "host/core/spawn.h"


bool hdmiConnected(const std::string& statusPath) {
  std::ifstream in(statusPath);
  std::string first;
  if (!in || !std::getline(in, first)) return false;
  // Just the start of the line is compared, so "disconnected" does not match.
  return first.compare(0, 9, "connected") == 0;
}

std::vector<std::string> audioServerArguments(int sampleRate, bool hdmiPresent) {
  return {"jackd", "-s", "--silent", "-R", "-P89", "-dalsa", "-r" + std::to_string(sampleRate), "-p128", "-n2",
          "-D", "-Xseq", "-Chw:0,0", hdmiPresent ? "-Phw:0,3" : "-Phw:0"};
}

namespace {

pid_t startProgram(const std::vector<std::string>& argv) {
  pid_t pid = kelvo::spawnProgram(argv);
  if (pid < 0) std::printf("Chain: cannot start %s: %s\n", argv.empty() ? "" : argv[0].c_str(), std::strerror(errno));
  return pid;
}

}  // namespace

int runProgramAndWait(const std::vector<std::string>& argv) {
  pid_t pid = startProgram(argv);
  if (pid < 0) return -1;
  int status = kelvo::waitForChild(pid);
  // Exit code 3 gives 3; death by a signal or a failed wait gives -1, which no exit code can be.
  return (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

void audioServerLauncher(Chain* chain) {
  const bool hdmi = chain->hdmiSetting == 0 && hdmiConnected(kHdmiStatusPath);
  pid_t pid = -1;
  {
    AudioSpawnAffinity onAudioProcessors;  // the server's threads start there
    pid = startProgram(audioServerArguments(chain->sampleRate, hdmi));
  }
  chain->serverPid = pid;
  if (pid > 0) {
    // Wait without reaping, then reap and mark under the lock: while
    // serverExited is false the pid still belongs to our child (alive or a
    // zombie), so audioServerStop can never signal a stranger.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  bool asked = false;
  {
    std::lock_guard<std::mutex> guard(chain->serverMutex);
    if (pid > 0) kelvo::waitForChild(pid);
    chain->serverExited = true;
    asked = chain->serverStopping;
  }
  chain->serverEnded.notify_all();
  // A server that ends without the host asking has taken the board's sound
  // with it.
  if (pid > 0 && !asked) {
    std::printf("Chain: the audio server (%d) ended by itself\n", static_cast<int>(pid));
    std::fflush(stdout);
    chainNoteServerLost(chain);
  }
}

bool audioServerExited(Chain* chain) {
  std::lock_guard<std::mutex> guard(chain->serverMutex);
  return chain->serverExited;
}

void audioServerStop(Chain* chain, int graceMs) {
  if (!chain->serverThread.joinable()) return;
  const pid_t pid = chain->serverPid;
  std::unique_lock<std::mutex> guard(chain->serverMutex);
  chain->serverStopping = true;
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
