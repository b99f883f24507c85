// KelvoHost as a program under Xvfb with a board of LADSPA effects and
// their programs: its audio server SIGKILLed by pid, the board comes back
// with the same programs and on/off states and sounds at the master output
// as before. Prints how long the board was silent, from the kill to the
// first window of audio at the old level.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "host/audio/jack_clients.h"
#include "platform/demo/demo_home.h"
#include "tests/platform/jack_signal.h"
#include "tests/support/paths.h"
#include "tests/support/screenshot.h"
#include "tests/ui/host_fixture.h"

namespace kelvo::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr float kTone = 0.25f;
constexpr double kHeardDb = -30.0;  // relative to the tone: above it, the board sounds

// Slot 0 cuts by 6 dB in its program CUT; slot 1 would add 12 dB in BOOST
// but is switched off: the master hears the tone 6 dB down. Their first
// programs leave the tone as it is.
kelvo::demo::DemoBoard recoveryBoard() {
  return {"RECOVER",
          {{"amp_1181.so", "Amp", "Red House", {{"FLAT", {{"Amps gain (dB)", 0.0f}}}, {"CUT", {{"Amps gain (dB)", -6.0f}}}},
            std::nullopt},
           {"amp.so", "Amp", "Blue Skies", {{"UNITY", {{"Gain", 1.0f}}}, {"BOOST", {{"Gain", 4.0f}}}}, std::nullopt}}};
}

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The time of the first trace line after `after` (CLOCK_MONOTONIC ns) that
// ends with `text`; -1 when there is none.
long long tracedAt(const std::string& trace, const std::string& text, long long after) {
  std::istringstream lines(readText(trace));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.compare(space + 1, std::string::npos, text) != 0) continue;
    const long long at = std::stoll(line.substr(0, space));
    if (at > after) return at;
  }
  return -1;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HostServerLossTest : public HostProgramTest {
 protected:
  void SetUp() override {
    HostProgramTest::SetUp();
    std::string error;
    ASSERT_TRUE(kelvo::demo::writeDemoHome(home.home(), {recoveryBoard()}, "/usr/lib/ladspa", error)) << error;
    // The working copy plays CUT on slot 0 and BOOST on slot 1 (program ids
    // 1); the musician switches slot 1 off with its footswitch.
    const std::string settings = home.appPrefix() + "/global.xml";
    std::string xml = readText(settings);
    for (std::size_t at = xml.find("prog_index=\"0\""); at != std::string::npos && at < xml.find("index=\"2\"");
         at = xml.find("prog_index=\"0\"", at + 1))
      xml.replace(at, 14, "prog_index=\"1\"");
    home.writeFile(settings, xml);
  }
  void TearDown() override {
    tone.reset();
    meter.reset();
  }

  std::string trace() const { return home.path("ui.trace"); }

  // The tone into whatever the guitar input feeds, the meter on the master's
  // first output; the level heard relative to the tone, once it is heard
  // and two readings agree (NaN when it is not heard within 20 s).
  double heardDb() {
    tone = std::make_unique<SinePlayer>();
    meter = std::make_unique<LevelMeter>();
    if (!tone->start("tone", kTone, 997.0f) || !meter->start("meter")) return NAN;
    jack_client_t* client = tone->client();
    for (int tries = 0; tries < 400; ++tries) {
      const char** fed = jack_port_get_all_connections(client, jack_port_by_name(client, "system:capture_1"));
      const bool wired = fed != nullptr && fed[0] != nullptr;
      for (int i = 0; fed != nullptr && fed[i] != nullptr; ++i) tone->connectTo("out1", fed[i]);
      jack_free(fed);
      if (wired) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!meter->connectFrom("master:out1", "in1")) return NAN;
    double last = NAN;
    for (int reading = 0; reading < 100; ++reading) {
      const double level = meter->measureDb(200) - sineLevelDb(kTone);
      if (level > kHeardDb && std::fabs(level - last) < 0.2) return level;
      last = level;
    }
    return NAN;
  }

  std::unique_ptr<SinePlayer> tone;
  std::unique_ptr<LevelMeter> meter;
};

TEST_F(HostServerLossTest, TheBoardComesBackSoundingAsBeforeAfterTheServerIsKilled) {
  setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);  // the test's own clients
  setenv("JACK_NO_START_SERVER", "1", 1);
  ChildProcess host = startHost(true, {{"KELVO_UI_TRACE", trace()}, {"LADSPA_PATH", "/usr/lib/ladspa"}});
  ASSERT_TRUE(waitForFileText(trace(), " state State_ProgramMode\n", 60000)) << host.output();
  ASSERT_TRUE(board.waitFor("LED 0x93", 10000)) << board.output();  // both on
  board.command("press 1");
  board.command("release 1");
  ASSERT_TRUE(board.waitFor("LED 0x91", 10000)) << board.output();  // slot 1 off
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 10000));
  const double before = heardDb();
  ASSERT_NEAR(before, -6.0, 1.0) << "CUT on slot 0, slot 1 off";
  const std::size_t boardLit = occurrences(board.output(), "LED 0x91");

  const pid_t server = childRunning(host.pid(), serverName);  // jackd -n <the name>
  ASSERT_GT(server, 0);
  jackClientsLostTheirServer();  // ours were on it too: closed before any opens on the next
  const long long killedNs = monotonicNs();
  const Clock::time_point killed = Clock::now();
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  tone.reset();
  meter.reset();

  for (int tries = 0; tries < 200 && tracedAt(trace(), "state State_Wait", killedNs) < 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(tracedAt(trace(), "state State_Wait", killedNs), 0) << "the loss is noticed\n" << readText(trace());
  EXPECT_TRUE(saveScreenshot(display.display(), std::string(kArtefactDir) + "/ui/host_server_lost.png"));
  for (int tries = 0; tries < 600 && tracedAt(trace(), "state State_ProgramMode", killedNs) < 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(tracedAt(trace(), "state State_ProgramMode", killedNs), 0) << readText(trace()) << host.output();
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 10000));
  const double after = heardDb();
  const double silentMs = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
  EXPECT_NEAR(after, before, 0.5) << "the same programs and on/off states";
  EXPECT_TRUE(board.waitFor("LED 0x91", 1000));
  EXPECT_GT(occurrences(board.output(), "LED 0x91"), boardLit) << "the board view lights slot 0 again\n" << board.output();
  EXPECT_TRUE(saveScreenshot(display.display(), std::string(kArtefactDir) + "/ui/host_server_back.png"));

  const long long noticed = tracedAt(trace(), "state State_Wait", killedNs);
  const long long back = tracedAt(trace(), "state State_ProgramMode", killedNs);
  const double noticedMs = noticed > 0 ? (noticed - killedNs) / 1e6 : NAN;
  const double backMs = back > 0 ? (back - killedNs) / 1e6 : NAN;
  std::printf("server killed -> wait page %.0f ms -> board view %.0f ms -> heard at the old level %.0f ms\n", noticedMs,
              backMs, silentMs);
  RecordProperty("kill_to_wait_page_ms", std::to_string(noticedMs));
  RecordProperty("kill_to_board_view_ms", std::to_string(backMs));
  RecordProperty("kill_to_heard_ms", std::to_string(silentMs));

  tone.reset();
  meter.reset();
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(30000), 0) << host.output();
}

// A server that cannot be started again: the musician is told and offered
// the restart; NO tries again, and once the server starts the board is back.
TEST_F(HostServerLossTest, AServerThatCannotStartAgainIsSaidAndTriedAgainOnNo) {
  const std::string noServer = home.path("no-server"), server = home.path("jackd-or-not");
  home.writeFile(server, "#!/bin/sh\n[ -e '" + noServer + "' ] && { echo 'jackd: no sound card' >&2; exit 1; }\n"
                         "exec /usr/bin/jackd \"$@\"\n");
  std::filesystem::permissions(server, std::filesystem::perms::owner_all);
  setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  ChildProcess host = startHost(
      true, {{"KELVO_UI_TRACE", trace()}, {"LADSPA_PATH", "/usr/lib/ladspa"}, {"KELVO_REAL_JACKD", server}});
  ASSERT_TRUE(waitForFileText(trace(), " state State_ProgramMode\n", 60000)) << host.output();
  ASSERT_TRUE(board.waitFor("LED 0x93", 10000)) << board.output();
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 10000));
  const double before = heardDb();
  ASSERT_NEAR(before, 6.0, 1.0) << "CUT and BOOST, both on";

  home.writeFile(noServer, "");
  const pid_t jackd = childRunning(host.pid(), serverName);
  ASSERT_GT(jackd, 0);
  jackClientsLostTheirServer();
  const long long killedNs = monotonicNs();
  ASSERT_EQ(::kill(jackd, SIGKILL), 0);
  tone.reset();
  meter.reset();
  const std::string question =
      "message The audio server could not be started again!\\nRestart Kelvo now? NO tries the server again.";
  for (int tries = 0; tries < 600 && tracedAt(trace(), question, killedNs) < 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(tracedAt(trace(), question, killedNs), 0) << readText(trace()) << host.output();
  EXPECT_TRUE(saveScreenshot(display.display(), std::string(kArtefactDir) + "/ui/host_server_cannot_start.png"));

  std::filesystem::remove(noServer);
  const long long answeredNs = monotonicNs();
  board.command("press 3");  // NO
  board.command("release 3");
  for (int tries = 0; tries < 600 && tracedAt(trace(), "state State_ProgramMode", answeredNs) < 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(tracedAt(trace(), "state State_ProgramMode", answeredNs), 0) << readText(trace()) << host.output();
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 10000));
  EXPECT_NEAR(heardDb(), before, 0.5) << "the same programs and on/off states";

  tone.reset();
  meter.reset();
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(30000), 0) << host.output();
}

}  // namespace
}  // namespace kelvo::test
