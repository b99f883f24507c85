// The launcher threads: one per client process, living as long as it does.
// They start the client from an argument vector, record its pid, wait for
// it and record how it ended, so the loader's wait, the unloading kill and
// the death handling work the same for both kinds of client.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/core/system_info.h"
#include "host/effects/effect.h"

extern char** environ;

std::optional<std::string> effectCompatibilityFlags(const std::string& path);

namespace {

constexpr const char* kWinFxRunner = "C:\\Program Files\\Kelvo\\WinFxRunner.exe";
constexpr const char* kPipeSync = "L_ENABLE_PIPE_SYNC_FOR_APP";
constexpr const char* kDownmix = "DOWNMIX_TO_STEREO";

// The host's environment, with `name` set to `value` when a name is given.
std::vector<std::string> environmentWith(const char* name, const char* value) {
  std::vector<std::string> env;
  const std::string prefix = name != nullptr ? std::string(name) + "=" : std::string();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (name != nullptr && std::strncmp(*e, prefix.c_str(), prefix.size()) == 0) continue;
    env.emplace_back(*e);
  }
  if (name != nullptr) env.push_back(prefix + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// posix_spawnp with default signal dispositions and an empty mask, so the
// client does not inherit the host's blocked or ignored signals.
pid_t spawnClient(const std::string& program, std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : -1;
}

// Waits for the child without reaping it, then reaps it under the reap
// lock, so a kill by pid never reaches a recycled process id.
void waitAndRecord(EffectClient& client, pid_t pid) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> guard(client.reapLock);
  client.clientStatus.store(kelvo::waitForChild(pid));
  client.clientPid.store(0);
}

void runClient(EffectClient& client, EffectPluginType type, std::string pluginPath, std::string socketPath,
               bool probe) {
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  if (type == EFFECT_PLUGIN_DLL) {
    const std::optional<std::string> flags = effectCompatibilityFlags(pluginPath);
    if (flags && !flags->empty()) {
      std::printf("flags for %s : %s \n", pluginPath.c_str(), flags->c_str());
      std::fflush(stdout);
    }
    const bool pipeSync = flags && flags->find(kPipeSync) != std::string::npos;
    const bool downmix = flags && flags->find(kDownmix) != std::string::npos;
    env = pipeSync ? environmentWith(kPipeSync, "WinFxRunner.exe") : environmentWith(nullptr, nullptr);
    program = wineProgram();
    argv = effectCommandLine(type, socketPath, pluginPath, probe, downmix);
  } else {
    env = environmentWith(nullptr, nullptr);
    argv = effectCommandLine(type, socketPath, pluginPath, probe, false);
    program = argv[0];
  }
  const pid_t pid = spawnClient(program, argv, env);
  if (pid <= 0) {
    // As a child that could not exec ends.
    client.clientStatus.store(127 << 8);
    return;
  }
  if (type == EFFECT_PLUGIN_DLL) kelvo::runProgram("sudo", {"sudo", "renice", "-15", std::to_string(pid)});
  client.clientPid.store(pid);
  waitAndRecord(client, pid);
}

}  // namespace

std::vector<std::string> effectCommandLine(EffectPluginType type, const std::string& socketPath,
                                           const std::string& pluginPath, bool probe, bool downmix) {
  if (type == EFFECT_PLUGIN_SO) return {HOST_PREFIX + "/LinFxRunner", "-s", socketPath, pluginPath};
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
