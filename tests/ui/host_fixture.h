// KelvoHost run as a program by a test: a temporary HOME with the
// installation, the virtual board, a private JACK server (through the jackd
// stub) and an X display of its own.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <string>

#include "host/audio/jack_clients.h"
#include "tests/support/board_sim.h"
#include "tests/support/jack_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb.h"

namespace kelvo::test {

// A child of `parent` (ours, through the host) whose arguments include `argument`.
inline pid_t childRunning(pid_t parent, const std::string& argument) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readText(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1 || ppid != parent) continue;
    const std::string cmdline = readText(entry.path() / "cmdline");
    if (cmdline.find(std::string(1, '\0') + argument + std::string(1, '\0')) != std::string::npos ||
        cmdline.find(argument + std::string(1, '\0')) == 0)
      return static_cast<pid_t>(std::stoi(name));
  }
  return -1;
}

class HostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.start());
    serverName = JackServer::uniqueName();
  }

  ChildProcess startHost(bool withBoard = true, const Environment& extra = {}) {
    if (withBoard) {
      EXPECT_TRUE(board.start(home.path("board.out")));
    }
    ChildProcess::Options options;
    options.argv = {home.hostPrefix() + "/KelvoHost"};
    options.environment = home.environment();
    options.environment["JACK_DEFAULT_SERVER"] = serverName;
    options.environment["DISPLAY"] = display.display();
    options.environment["KELVO_CONTROL_PORT"] = withBoard ? board.port() : "";
    for (const auto& [k, v] : extra) options.environment[k] = v;
    options.outputPath = home.path("host.out");
    options.errorPath = home.path("host.err");
    return ChildProcess(std::move(options));
  }

  // The first port other than the server's own feeding "master:in1": the
  // output of the board's last effect, once the host has wired it; empty
  // when none appears within 30 s.
  static std::string effectFeedingTheMaster(jack_client_t* observer) {
    for (int tries = 0; tries < 600; ++tries) {
      std::string found;
      if (jack_port_t* in = jack_port_by_name(observer, "master:in1")) {
        const char** sources = jack_port_get_all_connections(observer, in);
        for (int i = 0; sources != nullptr && sources[i] != nullptr; ++i)
          if (std::string(sources[i]).rfind("system:", 0) != 0) found = sources[i];
        jack_free(sources);
      }
      if (!found.empty()) return found;
      usleep(50 * 1000);
    }
    return {};
  }

  // Through the host's roster (jackClientClose): closing a client that is
  // still taking in another's arrival can hang the whole process.
  jack_client_t* openClient() {
    return jackClientOpen("observer", JackNullOption, nullptr, nullptr, nullptr, serverName.c_str());
  }

  TempHome home;
  Xvfb display;
  BoardSim board;
  std::string serverName;
};

}  // namespace kelvo::test
