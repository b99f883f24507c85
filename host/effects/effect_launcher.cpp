// The launcher threads: one per client process, living as long as it does.
// They start the client from an argument vector, record its pid, wait for
// it and record how it ended, so the loader's wait, the unloading kill and
// the death handling work the same for both kinds of client.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/core/system_info.h"
#include "host/effects/effect.h"

std::optional<std::string> effectCompatibilityFlags(const std::string& path);

namespace {

constexpr const char* kWinFxRunner = "C:\\Program Files\\Kelvo\\WinFxRunner.exe";
constexpr const char* kPipeSync = "L_ENABLE_PIPE_SYNC_FOR_APP";
constexpr const char* kDownmix = "DOWNMIX_TO_STEREO";

// Waits for the child without reaping it, then reaps it under the reap
// lock, so a kill by pid never reaches a recycled process id.
void waitAndRecord(EffectClient& client, pid_t pid) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> guard(client.reapLock);
  client.recordEnded(kelvo::waitForChild(pid));
}

constexpr std::size_t kMessageLength = 300;

// The client's line without its program's name in front ("LinFxRunner: ...").
std::string withoutProgramName(std::string line, const std::string& program) {
  const std::string name = program.substr(program.find_last_of('/') + 1) + ": ";
  if (line.compare(0, name.size(), name) == 0) line.erase(0, name.size());
  return line.substr(0, kMessageLength);
}

// Passes what the client writes on its standard error on to ours, and
// keeps its last line for the loader, until the client has closed it (it
// has ended: LinFxRunner starts nothing that could keep it).
void relayClientErrors(EffectClient& client, int errors, const std::string& program) {
  std::string line;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(errors, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    (void)!::write(STDERR_FILENO, buffer, static_cast<std::size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        if (line.size() < kMessageLength * 2) line.push_back(buffer[i]);
        continue;
      }
      if (!line.empty()) client.recordMessage(withoutProgramName(line, program));
      line.clear();
    }
  }
  if (!line.empty()) client.recordMessage(withoutProgramName(line, program));
}

void runClient(EffectClient& client, EffectPluginType type, std::string pluginPath, std::string socketPath,
               bool probe) {
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> settings;
  if (type == EFFECT_PLUGIN_DLL) {
    const std::optional<std::string> flags = effectCompatibilityFlags(pluginPath);
    if (flags && !flags->empty()) {
      std::printf("flags for %s : %s \n", pluginPath.c_str(), flags->c_str());
      std::fflush(stdout);
    }
    const bool pipeSync = flags && flags->find(kPipeSync) != std::string::npos;
    const bool downmix = flags && flags->find(kDownmix) != std::string::npos;
    if (pipeSync) settings.emplace_back(kPipeSync, "WinFxRunner.exe");
    program = wineProgram();
    argv = effectCommandLine(type, socketPath, pluginPath, probe, downmix);
  } else {
    argv = effectCommandLine(type, socketPath, pluginPath, probe, false);
    program = argv[0];
  }
  // Started where the launcher runs, off the audio processors: only its
  // real-time thread goes there, once it runs (effectLoad). Only
  // LinFxRunner's errors are read: wine may leave its server running with
  // the client's standard error, which a pipe closed with the client would
  // break.
  const bool readErrors = type == EFFECT_PLUGIN_SO || type == EFFECT_PLUGIN_LV2;
  kelvo::UniqueFd errors;
  const pid_t pid = readErrors ? kelvo::spawnProgram(program, argv, settings, errors)
                               : kelvo::spawnProgram(program, argv, settings);
  if (pid <= 0) {
    // As a child that could not exec ends.
    client.recordEnded(127 << 8);
    return;
  }
  if (type == EFFECT_PLUGIN_DLL) kelvo::runProgram("sudo", {"sudo", "renice", "-15", std::to_string(pid)});
  client.recordStarted(pid);
  if (errors.valid()) relayClientErrors(client, errors.get(), program);
  waitAndRecord(client, pid);
}

}  // namespace

std::vector<std::string> effectCommandLine(EffectPluginType type, const std::string& socketPath,
                                           const std::string& pluginPath, bool probe, bool downmix) {
  if (type == EFFECT_PLUGIN_SO || type == EFFECT_PLUGIN_LV2) return {HOST_PREFIX + "/LinFxRunner", "-s", socketPath, pluginPath};
  std::vector<std::string> argv = {"wine", kWinFxRunner};
  if (probe) {
    argv.emplace_back("-j");
  } else if (downmix) {
    argv.emplace_back("-d");
  }
  argv.insert(argv.end(), {"-s", socketPath, pluginPath});
  return argv;
}

void effectStartLauncher(EffectClient& client, EffectPluginType type, const std::string& pluginPath,
                         const std::string& socketPath, bool probe) {
  client.launcherThread = std::thread(runClient, std::ref(client), type, pluginPath, socketPath, probe);
}
