// The scripted Windows client started as the host starts it: through the
// wine stub, with the client's command line, reached over the host's link.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "host/effects/rpc_calls.h"
#include "host/effects/rpc_client.h"
#include "tests/platform/jack_signal.h"
#include "tests/support/jack_server.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

inline constexpr const char* kWinFxRunner = "C:\\Program Files\\Kelvo\\WinFxRunner.exe";
inline constexpr float kToneAmplitude = 0.25f;
inline constexpr double kTolerance = 0.3;  // dB
// How long a test waits for an answer where the host's own limit is not
// what is tested: a loaded machine may hold the client back for a while.
inline constexpr int kAnswerMs = 5000;

// A stereo plug-in with a gain in dB (-24..24, 0.5 is 0 dB), a mix in
// percent, a mode switch, two factory programs and MIDI.
inline const char* const kSimGain = R"({
  "name": "Sim Gain", "vendor": "Kelvo Lab", "category": "Dynamics", "jack_name": "SimGain",
  "inputs": 2, "outputs": 2, "midi_inputs": 1,
  "parameters": [
    { "name": "Gain", "default": 0.5, "min": -24, "max": 24, "decimals": 1, "unit": "dB" },
    { "name": "Mix", "default": 1.0, "format": "percent" },
    { "name": "Mode", "default": 0.0, "format": "choice", "choices": ["Clean", "Warm", "Hot"] } ],
  "gain_parameter": 0,
  "programs": [ { "name": "Quiet", "values": [0.25, 0.5, 0.4] },
                { "name": "Loud", "values": [0.75] } ]
})";

class FxSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(home.socketDir());
  }
  void TearDown() override {
    if (peer.link > 0) rpcClientDisconnect(peer.link);
    if (sim.started() && sim.running()) sim.signal(SIGKILL);
  }

  void startJack() {
    ASSERT_TRUE(jack.start(48000, 128, home.path("jackd.log")));
    for (const auto& [name, value] : jack.environment()) setenv(name.c_str(), value.c_str(), 1);
    ASSERT_TRUE(meter.start("meter"));
  }

  std::string writePlugin(const std::string& file, const std::string& description) {
    std::string path = home.path("plugins/" + file);
    home.writeFile(path, description);
    return path;
  }

  // The host's command line through the wine stub; connects as the host
  // does, giving up when the process has ended.
  void spawnSim(const std::string& plugin, const std::vector<std::string>& flags = {}, const Environment& extra = {}) {
    socket = home.socketDir() + "/" + fs::path(plugin).filename().string();
    ChildProcess::Options options;
    options.argv = {"wine", kWinFxRunner};
    options.argv.insert(options.argv.end(), flags.begin(), flags.end());
    options.argv.insert(options.argv.end(), {"-s", socket, plugin});
    options.environment = home.environment();
    if (jack.name().empty()) {
      options.environment["JACK_DEFAULT_SERVER"] = JackServer::uniqueName();
    } else {
      for (const auto& [name, value] : jack.environment()) options.environment[name] = value;
    }
    for (const auto& [name, value] : extra) options.environment[name] = value;
    options.outputPath = home.path("sim.out");
    Clock::time_point started = Clock::now();
    sim = ChildProcess(std::move(options));
    ASSERT_TRUE(sim.started());
    peer.link = rpcClientConnect(socket, [this] { return sim.running(); });
    connectMs = msSince(started);
  }
  void startSim(const std::string& plugin, const std::vector<std::string>& flags = {}) {
    spawnSim(plugin, flags);
    ASSERT_GT(peer.link, 0) << sim.output();
  }
  void disconnect() {
    if (peer.link > 0) rpcClientDisconnect(peer.link);
    peer.link = 0;
  }

  // The JACK name, asked for as the loader does until it is known.
  std::string waitForClientName(int timeoutMs = 10000) {
    std::string name;
    Clock::time_point start = Clock::now();
    while (name.empty() && msSince(start) < timeoutMs) {
      rpcQueryText(peer, RPC_GET_CLIENT_NAME, 0, name, RPC_CLIENT_NAME_SIZE);
      if (name.empty()) std::this_thread::sleep_for(milliseconds(20));
    }
    return name;
  }

  // The ports of a JACK client, without its name, sorted.
  std::vector<std::string> portsOf(const std::string& client) {
    std::vector<std::string> ports;
    const char** found = jack_get_ports(meter.client(), ("^" + client + ":").c_str(), nullptr, 0);
    for (const char** p = found; p != nullptr && *p != nullptr; ++p)
      ports.push_back(std::string(*p).substr(client.size() + 1));
    jack_free(found);
    std::sort(ports.begin(), ports.end());
    return ports;
  }
  bool waitForPorts(const std::string& client, bool present, int timeoutMs = 5000) {
    Clock::time_point start = Clock::now();
    while (msSince(start) < timeoutMs) {
      if (portsOf(client).empty() != present) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  std::string text(int method, int param, std::size_t size = 64) {
    std::string field;
    rpcQueryText(peer, method, param, field, size, kAnswerMs);
    return field;
  }

  TempHome home;
  JackServer jack;
  LevelMeter meter;
  SinePlayer tone;
  ChildProcess sim;
  std::string socket;
  RpcPeer peer;
  long long connectMs = 0;
};


// kSimGain with `members` ("key": value, ...) added at its end, where they
// win over members of the same name.
inline std::string simGainWith(std::string members) {
  if (!members.empty() && members.back() == ',') members.pop_back();
  std::string description = kSimGain;
  description.insert(description.rfind('}'), ", " + members);
  return description;
}

}  // namespace kelvo::test
