// LinFxRunner started as the host starts it, on a private JACK server,
// reached over the host's link, with a tone into its inputs and a meter on
// its first output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/effects/rpc_calls.h"
#include "host/effects/lv2_names.h"
#include "host/effects/rpc_client.h"
#include "tests/platform/jack_signal.h"
#include "tests/support/jack_server.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {

constexpr float kToneAmplitude = 0.25f;

inline long long msSince(std::chrono::steady_clock::time_point start) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(home.socketDir());
    ASSERT_TRUE(jack.start(48000, 128, home.path("jackd.log")));
    for (const auto& [name, value] : jack.environment()) setenv(name.c_str(), value.c_str(), 1);
  }
  void TearDown() override {
    if (peer.link > 0) rpcClientDisconnect(peer.link);
  }

  std::string socketPath(const std::string& plugin) const {
    if (lv2IsPluginName(plugin)) return home.socketDir() + "/" + lv2FileNameFor(lv2PluginUri(plugin));
    return home.socketDir() + "/" + std::filesystem::path(plugin).filename().string();
  }

  // Starts the client for `plugin` with the host's command line and
  // connects as the host does, giving up when the process has ended.
  void spawnRunner(const std::string& plugin, const std::vector<std::string>& flags = {},
                   const Environment& extra = {}) {
    socket = socketPath(plugin);
    ChildProcess::Options options;
    options.argv = {home.hostPrefix() + "/LinFxRunner"};
    options.argv.insert(options.argv.end(), flags.begin(), flags.end());
    options.argv.insert(options.argv.end(), {"-s", socket, plugin});
    options.environment = home.environment();
    for (const auto& [name, value] : jack.environment()) options.environment[name] = value;
    for (const auto& [name, value] : extra) options.environment[name] = value;
    options.outputPath = home.path("runner.out");
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    runner = ChildProcess(std::move(options));
    ASSERT_TRUE(runner.started());
    peer.link = rpcClientConnect(socket, [this] { return runner.running(); });
    connectMs = msSince(started);
  }
  void startRunner(const std::string& plugin) {
    spawnRunner(plugin);
    ASSERT_GT(peer.link, 0) << runner.output();
  }

  // The JACK name, asked for as the loader does until it is known.
  std::string waitForClientName() {
    std::string name;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    while (name.empty() && msSince(start) < 10000) {
      rpcQueryText(peer, RPC_GET_CLIENT_NAME, 0, name, RPC_CLIENT_NAME_SIZE);
      if (name.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return name;
  }

  // Tone into the runner's inputs, its first output into the meter.
  void wire(const std::string& client, bool bothChannelsIntoIn1 = false) {
    ASSERT_TRUE(tone.start("tone", kToneAmplitude, 997.0f));
    ASSERT_TRUE(meter.start("meter"));
    ASSERT_TRUE(tone.connectTo("out1", client + ":in1"));
    if (bothChannelsIntoIn1) {
      ASSERT_TRUE(tone.connectTo("out2", client + ":in1"));
    }
    ASSERT_TRUE(meter.connectFrom(client + ":out1", "in1"));
  }

  // The level after a change has settled, relative to the tone's own.
  double gainDb() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return meter.measureDb(300) - sineLevelDb(kToneAmplitude);
  }

  TempHome home;
  JackServer jack;
  ChildProcess runner;
  std::string socket;
  RpcPeer peer;
  long long connectMs = 0;
  SinePlayer tone;
  LevelMeter meter;
};

}  // namespace kelvo::test
