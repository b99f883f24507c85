// kelvo-phrase on a private JACK server: the phrase reaches whatever the
// capture port feeds, follows that port as it is rewired, and the player
// ends when it is told to, when the server goes, or finds no server.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/jack_clients.h"
#include "tests/platform/jack_signal.h"
#include "tests/support/jack_server.h"
#include "tests/support/paths.h"
#include "tests/support/temp_home.h"
#include "tests/support/bounds.h"

namespace kelvo::test {
namespace {

constexpr const char* kCapture = "system:capture_1";
constexpr const char* kPhraseOut = "kelvo-phrase:out";

std::vector<std::string> connectionsOf(jack_client_t* client, const char* port) {
  std::vector<std::string> names;
  jack_port_t* p = jack_port_by_name(client, port);
  const char** list = p != nullptr ? jack_port_get_all_connections(client, p) : nullptr;
  for (std::size_t i = 0; list != nullptr && list[i] != nullptr; ++i) names.emplace_back(list[i]);
  jack_free(list);
  std::sort(names.begin(), names.end());
  return names;
}

class PhrasePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    wiring = jackClientOpen("wiring");
    ASSERT_NE(wiring, nullptr);
  }
  void TearDown() override { jackClientClose(wiring); }

  ChildProcess startPhrase(const std::vector<std::string>& arguments = {}) {
    ChildProcess::Options options;
    options.argv = {std::string(kBuildBin) + "/kelvo-phrase"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = server.environment();
    options.outputPath = home.path("phrase.out");
    return ChildProcess(std::move(options));
  }

  // Until the phrase's output has exactly `wanted` connections.
  bool phraseFeedsOnly(std::vector<std::string> wanted, int timeoutMs = 10000) {
    std::sort(wanted.begin(), wanted.end());
    const auto deadline = std::chrono::steady_clock::now() + bound(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (connectionsOf(wiring, kPhraseOut) == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempHome home{false};
  JackServer server;
  jack_client_t* wiring = nullptr;
};

// The host wires the guitar's capture port to the first pedal, or, on an
// empty board, straight to the master inputs, and rewires it at every
// board change: the phrase goes wherever it goes, and only there.
TEST_F(PhrasePlayerTest, FeedsWhatTheCapturePortFeedsAsItIsRewired) {
  LevelMeter first, second;
  ASSERT_TRUE(first.start("first"));
  ASSERT_TRUE(second.start("second"));
  const std::string firstIn = first.name() + ":in1";
  const std::string secondIn = second.name() + ":in1";
  ChildProcess phrase = startPhrase({"--wait", "20"});
  ASSERT_TRUE(phrase.waitForOutput("kelvo-phrase: playing a 2.0 s loop as kelvo-phrase:out", 20000)) << phrase.output();

  struct Step {
    const char* what;
    std::vector<std::string> connect, disconnect;  // the capture port's new and lost destinations
    std::vector<std::string> fed;                  // what the phrase then feeds
  };
  const Step steps[] = {
      {"wired to the first pedal", {firstIn}, {}, {firstIn}},
      {"to both", {secondIn}, {}, {firstIn, secondIn}},
      {"moved to the second", {}, {firstIn}, {secondIn}},
      {"unwired", {}, {secondIn}, {}},
  };
  for (const Step& step : steps) {
    for (const std::string& port : step.connect) ASSERT_EQ(jack_connect(wiring, kCapture, port.c_str()), 0) << step.what;
    for (const std::string& port : step.disconnect)
      ASSERT_EQ(jack_disconnect(wiring, kCapture, port.c_str()), 0) << step.what;
    ASSERT_TRUE(phraseFeedsOnly(step.fed)) << step.what;
    // The phrase's own level (about -26 dB RMS over its bar) reaches the
    // ports it feeds; the others hear the silent capture port or nothing.
    for (LevelMeter* meter : {&first, &second}) {
      const bool fed = std::find(step.fed.begin(), step.fed.end(), meter->name() + ":in1") != step.fed.end();
      const double level = meter->measureDb(2000);
      if (fed)
        EXPECT_NEAR(level, -26.0, 3.0) << step.what << ": " << meter->name();
      else
        EXPECT_LT(level, -100.0) << step.what << ": " << meter->name();
    }
  }
  phrase.signal(SIGTERM);
  EXPECT_EQ(phrase.wait(10000), 0) << phrase.output();
}

TEST_F(PhrasePlayerTest, EndsWhenTheServerGoes) {
  ChildProcess phrase = startPhrase();
  ASSERT_TRUE(phrase.waitForOutput("kelvo-phrase: playing", 20000)) << phrase.output();
  server.stop();
  EXPECT_EQ(phrase.wait(20000), 1) << phrase.output();
}

TEST_F(PhrasePlayerTest, WithoutAServerOrWithABadFileItSaysWhy) {
  struct Case {
    std::vector<std::string> arguments;
    std::string serverName;
    std::string said;
  };
  const Case cases[] = {
      {{"--wait", "1"}, JackServer::uniqueName(), "kelvo-phrase: no JACK server to play on"},
      {{"--file", home.path("missing.wav")}, server.name(), "kelvo-phrase: " + home.path("missing.wav") + ": "},
      {{"--follow"}, server.name(), "usage: kelvo-phrase"},
  };
  for (const Case& c : cases) {
    ChildProcess::Options options;
    options.argv = {std::string(kBuildBin) + "/kelvo-phrase"};
    options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
    options.environment = {{"JACK_DEFAULT_SERVER", c.serverName}, {"JACK_NO_START_SERVER", "1"}};
    options.outputPath = home.path("phrase.out");
    ChildProcess phrase(std::move(options));
    const std::optional<int> status = phrase.wait(20000);
    EXPECT_TRUE(status == 1 || status == 2) << c.said;
    EXPECT_NE(phrase.output().find(c.said), std::string::npos) << phrase.output();
  }
}

}  // namespace
}  // namespace kelvo::test
