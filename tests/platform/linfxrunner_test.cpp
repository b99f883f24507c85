// LinFxRunner as its own process on a private JACK server, with Debian's
// LADSPA plug-ins, reached over the host's link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <thread>

#include "host/effects/rpc_calls.h"
#include "host/effects/rpc_client.h"
#include "tests/platform/runner_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kGain = "/usr/lib/ladspa/amp_1181.so";  // "Amps gain (dB)", -70..70, linear
// 0.3 dB either way is about 3.5 % in amplitude, so a wanted -12 dB passes from -12.3 to -11.7.
constexpr double kTolerance = 0.3;  // dB

// The gain parameter of amp_1181 for a gain in dB.
double gainParameter(double decibels) { return (decibels + 70.0) / 140.0; }

// Each case gets a fresh runner process and compares its answers over the link with the table. The
// runner and peer members are reused, so a round has to end with the process waited for and the
// link closed.
TEST_F(RunnerTest, DescribesItsPlugInFromTheFirstConnection) {
  struct Case {
    std::string plugin;
    std::string name;
    std::string vendor;
    int inputs, outputs;
    std::vector<std::string> params;
    std::vector<std::string> displays;  // at the plug-in's defaults
    // The normalized parameter in millionths, as RPC_GET_PARAM reports it: 0 dB on -70..70 lies at
    // 0.5 and reads 500000, and 1 s of a 5 s delay lies at 0.2 and reads 200000. The entries go by
    // index with `params` and `displays`, so the three lists need the same length.
    std::vector<long long> values;
  };
  const std::vector<Case> cases = {
      {kGain, "Simple amplifier", "Steve Harris <steve@plugin.org.uk>", 1, 1, {"Amps gain (dB)"}, {"0.0"}, {500000}},
      {"/usr/lib/ladspa/amp.so", "Mono Amplifier", "Richard Furse (LADSPA example plugins)", 1, 1, {"Gain"},
       {"1.00"}, {666667}},
      {"/usr/lib/ladspa/delay.so", "Simple Delay Line", "Richard Furse (LADSPA example plugins)", 1, 1,
       {"Delay (Seconds)", "Dry/Wet Balance"}, {"1.00", "0.50"}, {200000, 500000}},
      {"/usr/lib/ladspa/tap_echo.so", "TAP Stereo Echo", "Tom Szilagyi", 2, 2,
       {"L Delay [ms]", "L Feedback [%]", "R/Haas Delay [ms]", "R/Haas Feedback [%]", "L Echo Level [dB]",
        "R Echo Level [dB]", "Dry Level [dB]", "Cross Mode", "Haas Effect", "Swap Outputs"},
       {"100", "0.0", "100", "0.0", "0.0", "0.0", "0.0", "Off", "Off", "Off"},
       {50000, 0, 50000, 0, 875000, 875000, 875000, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    startRunner(c.plugin);
    // It listens before its slow set-up, so the first round reaches it.
    EXPECT_LT(connectMs, 900);

    // The link is up before the plug-in is set up, so waiting for the name comes before the
    // questions about the plug-in.
    EXPECT_EQ(waitForClientName(), c.name);
    std::string text;
    rpcQueryText(peer, RPC_GET_PRODUCT_NAME, 0, text, RPC_PRODUCT_NAME_SIZE);
    EXPECT_EQ(text, c.name);
    rpcQueryText(peer, RPC_GET_VENDOR, 0, text, RPC_VENDOR_SIZE);
    EXPECT_EQ(text, c.vendor);
    rpcQueryText(peer, RPC_GET_CATEGORY, 0, text, RPC_CATEGORY_SIZE);
    EXPECT_EQ(text, "Effect");
    EXPECT_EQ(rpcBareCall(peer, RPC_GET_NUM_INPUTS), c.inputs);
    EXPECT_EQ(rpcBareCall(peer, RPC_GET_NUM_OUTPUTS), c.outputs);
    EXPECT_EQ(rpcBareCall(peer, RPC_GET_NUM_MIDI_INPUTS), 0);
    // A wrong count ends the test here, since the answers by index below would then mean little.
    ASSERT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), static_cast<int>(c.params.size()));
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      SCOPED_TRACE(i);
      rpcQueryText(peer, RPC_GET_PARAM_NAME, static_cast<int>(i), text, RPC_PARAM_NAME_SIZE);
      EXPECT_EQ(text, c.params[i]);
      rpcQueryText(peer, RPC_GET_PARAM_DISPLAY, static_cast<int>(i), text, 64);
      EXPECT_EQ(text, c.displays[i]);
      EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, static_cast<int>(i)), c.values[i]);
    }
    // What a LADSPA plug-in does not have answers neutrally.
    EXPECT_EQ(rpcQueryInt(peer, RPC_PROBE, 0), 256);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PROGRAMS, 0), 0);
    EXPECT_EQ(rpcQueryInt(peer, RPC_HAS_EDITOR, 0), 0);
    // -1 stands for no parameter, as 0 is a valid index.
    EXPECT_EQ(rpcQueryInt(peer, RPC_LAST_TOUCHED_PARAM, 0), -1);
    EXPECT_EQ(rpcQueryInt(peer, RPC_USES_CHUNKS, 0), 0);
    // An empty chunk and a missing answer are told apart: the latter turns into "none" and fails.
    EXPECT_EQ(rpcGetChunk(peer).value_or("none"), "");

    // The link stays open until the process has ended. A hang-up also ends the runner with status
    // 0, so closing first would hide a quit that does nothing.
    rpcBareCall(peer, RPC_QUIT);
    EXPECT_EQ(runner.wait(5000), 0);
    rpcClientDisconnect(peer.link);
    // TearDown disconnects a link above 0, so the zero keeps it from closing this one a second
    // time.
    peer.link = 0;
  }
}

TEST_F(RunnerTest, RegistersTheJackPortsThePlugInHas) {
  struct Case {
    std::string plugin;
    std::vector<std::string> ports;
  };
  const std::vector<Case> cases = {
      {kGain, {"in1", "out1"}},
      {"/usr/lib/ladspa/tap_echo.so", {"in1", "in2", "out1", "out2"}},
  };
  // The meter is not wired here; it only lends its JACK client for asking the server about ports.
  ASSERT_TRUE(meter.start("meter"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    startRunner(c.plugin);
    std::string name = waitForClientName();
    // The colon ends the client name in the pattern, and the same length plus one is cut off
    // below: "Simple amplifier:in1" loses 17 characters and leaves "in1".
    const char** found = jack_get_ports(meter.client(), (name + ":").c_str(), nullptr, 0);
    std::vector<std::string> ports;
    for (const char** p = found; p != nullptr && *p != nullptr; ++p) ports.push_back(std::string(*p).substr(name.size() + 1));
    jack_free(found);
    // Sorting makes the comparison independent of the order the server lists the ports in, so the
    // expected names must be in sorted order too.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, c.ports);
    rpcBareCall(peer, RPC_QUIT);
    EXPECT_EQ(runner.wait(5000), 0);
    rpcClientDisconnect(peer.link);
    peer.link = 0;
  }
}

TEST_F(RunnerTest, GainParameterMovesTheMeasuredLevel) {
  startRunner(kGain);
  std::string name = waitForClientName();
  // An ASSERT inside wire() only leaves wire(); this macro ends the test as well, so no level is
  // measured on a half-made connection.
  ASSERT_NO_FATAL_FAILURE(wire(name));
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  // -30 dB has to stay last, because the display text is checked against it after the loop.
  for (double decibels : {0.0, -12.0, 6.0, -30.0}) {
    SCOPED_TRACE(decibels);
    // For -12 dB the parameter is 58 / 140, about 0.414; for -30 dB it is 40 / 140, about 0.286.
    rpcSetParam(peer, 0, gainParameter(decibels), 40);
    EXPECT_NEAR(gainDb(), decibels, kTolerance);
  }
  std::string shown;
  rpcQueryText(peer, RPC_GET_PARAM_DISPLAY, 0, shown, 64);
  EXPECT_EQ(shown, "-30.0");
}

TEST_F(RunnerTest, BypassPassesTheInputUnchanged) {
  startRunner(kGain);
  ASSERT_NO_FATAL_FAILURE(wire(waitForClientName()));
  // A gain other than 0 dB is needed, or the bypassed and the processed signal would measure the
  // same.
  rpcSetParam(peer, 0, gainParameter(-12.0), 40);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);  // off until switched on
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  EXPECT_NEAR(gainDb(), -12.0, kTolerance);
  rpcCommand(peer, RPC_SET_ACTIVE, 0);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
  // The parameter is not sent again, so -12 dB here shows that it outlives being switched off.
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  EXPECT_NEAR(gainDb(), -12.0, kTolerance);
}

TEST_F(RunnerTest, OutputLevelScalesAndMutes) {
  startRunner(kGain);
  ASSERT_NO_FATAL_FAILURE(wire(waitForClientName()));
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  // The plug-in stays at its default of 0 dB, so the measured change is that of the output level
  // alone.
  rpcCommand(peer, RPC_SET_OUTPUT_LEVEL, -6);
  EXPECT_NEAR(gainDb(), -6.0, kTolerance);
  // The tone has room for this: 0.25 raised by 10 dB is about 0.79, still below full scale.
  rpcCommand(peer, RPC_SET_OUTPUT_LEVEL, 10);
  EXPECT_NEAR(gainDb(), 10.0, kTolerance);
  rpcCommand(peer, RPC_SET_OUTPUT_LEVEL, RPC_MUTE_LEVEL);
  // Silence has no finite level in dB, so only an upper bound can be checked.
  EXPECT_LT(gainDb(), -100.0);
  rpcCommand(peer, RPC_SET_OUTPUT_LEVEL, 0);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
}

TEST_F(RunnerTest, DownmixFactorTakesBackTheSumOfTwoChannelsIntoOneInput) {
  startRunner(kGain);
  // Both tone outputs go into "in1", where JACK adds them. They carry the same sine, so 0.25
  // becomes 0.5, a rise of 6.02 dB.
  ASSERT_NO_FATAL_FAILURE(wire(waitForClientName(), true));
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  EXPECT_NEAR(gainDb(), 20.0 * std::log10(2.0), kTolerance);  // both channels summed
  rpcCommand(peer, RPC_SET_DOWNMIX_FACTOR, 2);
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
  // Going back to 1 shows that a new factor replaces the old one instead of multiplying with it.
  rpcCommand(peer, RPC_SET_DOWNMIX_FACTOR, 1);
  EXPECT_NEAR(gainDb(), 20.0 * std::log10(2.0), kTolerance);
}

// delay_5s allocates its line in activate(): running it at all shows the
// plug-in was activated before its first run.
TEST_F(RunnerTest, DelayPlugInRunsDryAndWet) {
  startRunner("/usr/lib/ladspa/delay.so");
  ASSERT_NO_FATAL_FAILURE(wire(waitForClientName()));
  rpcCommand(peer, RPC_SET_ACTIVE, 1);
  rpcSetParam(peer, 1, 0.0, 40);  // dry only
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
  // The delay must be shorter than the 100 ms gainDb() waits, so that the delayed tone has arrived
  // when measuring starts. A steady sine has the same level however late it comes.
  rpcSetParam(peer, 0, 0.01, 40);  // 50 ms
  rpcSetParam(peer, 1, 1.0, 40);   // wet only: the tone, later
  EXPECT_NEAR(gainDb(), 0.0, kTolerance);
  EXPECT_TRUE(runner.running());
}

TEST_F(RunnerTest, LongAndBadRequestsAreAnsweredOnceAndTheLinkStaysInStep) {
  startRunner(kGain);
  waitForClientName();
  std::string chunk(10240, 'z');
  EXPECT_GT(rpcSetChunk(peer, chunk), 0);
  // An answer too many or too few would shift the replies, and this query would read one meant for
  // another request. The right count shows that each request still gets its own.
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 1);
  rpcSetParam(peer, 0, 0.25, 40);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 0), 250000);

  // Text that is not JSON still gets its one answer.
  RpcBuffer buffer;
  // This goes below the helpers that build requests, to send raw text. The buffer is read only
  // once an answer has come.
  ASSERT_GT(rpcClientCall(peer.link, "hello", &buffer, 1000), 0);
  EXPECT_EQ(rpcResultInt(buffer.data()), 0);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 1);
}

TEST_F(RunnerTest, QuitsOnMethod32AndWhenTheHostHangsUp) {
  for (bool byQuit : {true, false}) {
    SCOPED_TRACE(byQuit ? "quit" : "hang-up");
    startRunner(kGain);
    std::string name = waitForClientName();
    // The socket file has to be there first, so that its absence after the exit means the runner
    // removed it.
    ASSERT_TRUE(fs::exists(socket));
    if (byQuit) {
      rpcBareCall(peer, RPC_QUIT);
    } else {
      rpcClientDisconnect(peer.link);
      peer.link = 0;
    }
    EXPECT_EQ(runner.wait(5000), 0) << runner.output();
    EXPECT_FALSE(fs::exists(socket));
    // After a quit the link is still open on this side; after the hang-up it is already 0.
    if (peer.link > 0) rpcClientDisconnect(peer.link);
    peer.link = 0;
  }
}

// The host gone (its end of the link closed) while the JACK server hangs:
// the client ends all the same, without waiting for the server to let its
// JACK client go.
TEST_F(RunnerTest, EndsWhenTheHostHasGoneEvenWhileItsServerHangs) {
  startRunner(kGain);
  // The name shows that the runner's set-up got as far as JACK before the server is frozen.
  ASSERT_FALSE(waitForClientName().empty());
  // SIGSTOP freezes the server without closing its connections, so the runner sees no error from
  // it, only silence.
  jack.signal(SIGSTOP);
  rpcClientDisconnect(peer.link);
  peer.link = 0;
  const Clock::time_point gone = Clock::now();
  const std::optional<int> status = runner.wait(10000);
  std::printf("the client ended %lld ms after its host had gone\n", msSince(gone));
  // The server must run again before the fixture shuts it down, since a stopped process does not
  // act on a SIGTERM until it is continued.
  jack.signal(SIGCONT);
  // An empty status never equals 0, so a wait that brings no exit status fails too.
  EXPECT_EQ(status, 0) << runner.output();
  EXPECT_FALSE(fs::exists(socket));
}

// Debian's plug-ins cover every port layout (no inputs, more than two,
// control outputs, plug-ins that need libm from the host process): each
// must load, run on a signal and quit cleanly.
TEST_F(RunnerTest, EveryDebianPlugInLoadsRunsAndQuits) {
  ASSERT_TRUE(tone.start("tone", kToneAmplitude, 997.0f));
  std::vector<std::string> plugins;
  for (const auto& entry : fs::directory_iterator("/usr/lib/ladspa"))
    if (entry.path().extension() == ".so") plugins.push_back(entry.path().string());
  std::sort(plugins.begin(), plugins.end());
  // Guards against a folder with few or no plug-ins, where the loop would pass without testing
  // much.
  ASSERT_GT(plugins.size(), 100u);
  std::vector<std::string> failed;
  for (const std::string& plugin : plugins) {
    // startRunner() would record a failure when no link comes about; here it is collected, and the
    // next plug-in gets its turn.
    spawnRunner(plugin);
    std::string name = peer.link > 0 ? waitForClientName() : "";
    if (!name.empty()) {
      // The results are ignored on purpose, as a plug-in with fewer than two inputs lacks one or
      // both ports.
      tone.connectTo("out1", name + ":in1");
      tone.connectTo("out2", name + ":in2");
      rpcCommand(peer, RPC_SET_ACTIVE, 1);
      // At 128 frames and 48 kHz a period lasts 2.67 ms, so this leaves time for about 11 periods.
      std::this_thread::sleep_for(milliseconds(30));
      rpcBareCall(peer, RPC_QUIT);
    }
    std::optional<int> status = runner.wait(5000);
    if (name.empty() || status != 0) failed.push_back(plugin + ": " + runner.output());
    if (peer.link > 0) rpcClientDisconnect(peer.link);
    peer.link = 0;
  }
  EXPECT_TRUE(failed.empty()) << failed.size() << " failed, first: " << (failed.empty() ? "" : failed.front());
}

TEST_F(RunnerTest, PlugInThatCannotBeLoadedEndsTheClient) {
  home.writeFile(home.path("not-a-plugin.so"), "text\n");
  // A text file, a path with nothing there, and a genuine shared library that is no LADSPA
  // plug-in.
  for (std::string plugin : {home.path("not-a-plugin.so"), home.path("missing.so"),
                             std::string("/usr/lib/x86_64-linux-gnu/libjson-c.so.5")}) {
    SCOPED_TRACE(plugin);
    // It may be gone before the host reaches it; if reached, it never
    // reports a JACK name.
    spawnRunner(plugin);
    if (peer.link > 0) {
      // Starting from "x" shows that the empty name came from the call and was not merely left
      // over.
      std::string name = "x";
      rpcQueryText(peer, RPC_GET_CLIENT_NAME, 0, name, RPC_CLIENT_NAME_SIZE);
      EXPECT_EQ(name, "");
    }
    // The link stays open until the client has ended: a hang-up would end
    // it too, and with status 0.
    EXPECT_EQ(runner.wait(5000), 1);
    if (peer.link > 0) {
      rpcClientDisconnect(peer.link);
      peer.link = 0;
    }
    EXPECT_NE(runner.output().find("LinFxRunner: "), std::string::npos);
    EXPECT_FALSE(fs::exists(socket));
  }
}

TEST_F(RunnerTest, WithoutItsJackServerTheClientEnds) {
  // spawnRunner() merges the extra environment last, so this name replaces that of the fixture's
  // server.
  spawnRunner(kGain, {}, {{"JACK_DEFAULT_SERVER", JackServer::uniqueName()}});
  EXPECT_EQ(runner.wait(10000), 1);
  EXPECT_NE(runner.output().find("cannot open a JACK client"), std::string::npos) << runner.output();
  EXPECT_FALSE(fs::exists(socket));
}

// The installer's probe keeps a client whose plug-in failed, to hear why.
TEST_F(RunnerTest, ProbeOfAPlugInThatCannotBeLoadedAnswersTwo) {
  home.writeFile(home.path("broken.so"), "text\n");
  spawnRunner(home.path("broken.so"), {"-j"});
  ASSERT_GT(peer.link, 0) << runner.output();
  // 2 instead of the 256 a working plug-in gives. Without "-j" such a file ends the runner with
  // status 1.
  EXPECT_EQ(rpcQueryInt(peer, RPC_PROBE, 0), 2);
  EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 0);
  rpcBareCall(peer, RPC_QUIT);
  EXPECT_EQ(runner.wait(5000), 0);
}

TEST_F(RunnerTest, CommandLineWithoutSocketIsRefused) {
  // The process is started by hand because spawnRunner() always passes "-s".
  ChildProcess::Options options;
  options.argv = {home.hostPrefix() + "/LinFxRunner", kGain};
  options.outputPath = home.path("usage.out");
  ChildProcess usage(std::move(options));
  // 2 sets a bad command line apart from 1, the status for a plug-in or a JACK server that fails.
  EXPECT_EQ(usage.wait(5000), 2);
}

}  // namespace
}  // namespace kelvo::test
