// Creating and destroying the chain for real: old processes killed through
// PATH, the audio server started with the appliance's command line, the
// master client with its ports and playback connections, and the server
// gone afterwards.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <sstream>

#include "tests/audio/chain_fixture.h"
#include "tests/support/process.h"

namespace kelvo::test {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

TEST_F(ChainTest, CreateStartsTheServerAndOpensMasterWithItsPorts) {
  testing::internal::CaptureStdout();
  ASSERT_NO_FATAL_FAILURE(createChain());
  const std::string printed = testing::internal::GetCapturedStdout();

  // Old plug-in clients and servers are killed first, then the server starts.
  EXPECT_EQ(lines(readText(env.home().fakeLog())),
            (std::vector<std::string>{"killall -SIGKILL WinFxRunner.exe", "pkill -SIGKILL jackd",
                                      "jackd -s --silent -R -P89 -dalsa -r48000 -p128 -n2 -D -Xseq -Chw:0,0 -Phw:0"}));
  EXPECT_GT(chain->serverPid.load(), 0);

  TestClient probe("probe");
  ASSERT_NE(probe.get(), nullptr);
  struct Expected {
    const char* name;
    const char* type;
    unsigned long flags;
  };
  const Expected ports[] = {
      {"master:in1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput},
      {"master:in2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput},
      {"master:out1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput},
      {"master:out2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput},
      {"master:clock", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput},
  };
  for (const Expected& e : ports) {
    jack_port_t* port = jack_port_by_name(probe.get(), e.name);
    ASSERT_NE(port, nullptr) << e.name;
    EXPECT_STREQ(jack_port_type(port), e.type) << e.name;
    EXPECT_TRUE(jack_port_flags(port) & e.flags) << e.name;
  }
  EXPECT_EQ(probe.connections("master:out1"), std::vector<std::string>{"system:playback_1"});
  EXPECT_EQ(probe.connections("master:out2"), std::vector<std::string>{"system:playback_2"});
  EXPECT_NE(printed.find("Chain: Connecting Master Output 1 to system:playback_1\n"
                         "Chain: Connecting Master Output 2 to system:playback_2\n"),
            std::string::npos)
      << printed;

  EXPECT_EQ(chainCapturePortName(chain, 0), "system:capture_1");
  EXPECT_EQ(chainCapturePortName(chain, 1), "system:capture_2");
  EXPECT_EQ(chain->numSlots, NUM_PEDAL_SLOTS);
  EXPECT_EQ(chain->pedals.size(), static_cast<std::size_t>(NUM_PEDAL_SLOTS));
  EXPECT_EQ(chain->midiSourcePort, std::vector<std::string>(NUM_PEDAL_SLOTS, "-"));
  EXPECT_EQ(chainLoopLength(chain), kNoLoopLength);
  EXPECT_EQ(chain->midiClockOutput.load(), 0);
  // The only MIDI output of the dummy server is the master's own clock.
  EXPECT_EQ(chain->midiSourceNames, (std::vector<std::string>{"-", "master:clock"}));
  EXPECT_EQ(chain->midiSourceCount, 2);
  EXPECT_EQ(chain->midiDestCount, 0);
  EXPECT_TRUE(chain->defaultMidiSource.empty());
}

TEST_F(ChainTest, TheSampleRateReachesTheServerCommandLine) {
  ASSERT_NO_FATAL_FAILURE(createChain(kOutputStereo, 44100));
  const std::vector<std::string> logged = lines(readText(env.home().fakeLog()));
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[2], "jackd -s --silent -R -P89 -dalsa -r44100 -p128 -n2 -D -Xseq -Chw:0,0 -Phw:0");
  TestClient probe("probe");
  EXPECT_EQ(jack_get_sample_rate(probe.get()), 44100u);
}

// The start-up and teardown threads may block signals; the server must stop
// all the same, and be gone (reaped) when chainDestroy returns.
TEST(ChainDestroy, TerminatesTheServerEvenFromAThreadWithSignalsBlocked) {
  ChainEnvironment env;
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);

  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  ASSERT_NE(chain, nullptr);
  const pid_t server = chain->serverPid;
  ASSERT_GT(server, 0);
  testing::internal::CaptureStdout();
  chainDestroy(chain);
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(kill(server, 0), -1);  // reaped, not a zombie
  EXPECT_EQ(errno, ESRCH);
  // Stopped by SIGTERM, not by the kill after the grace time.
  EXPECT_EQ(printed.find("ignored SIGTERM"), std::string::npos) << printed;
  EXPECT_FALSE(JackServer::waitUntilUp(env.serverName(), 300));
}

struct FailureCase {
  const char* what;
  bool emptyPath;             // no jackd (nor anything else) on PATH
  const char* realJackd;      // what the stub runs instead of the real server
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class ChainCreateFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ChainCreateFailure, ReportsAndReturnsNone) {
  ChainEnvironment env;
  const FailureCase& c = GetParam();
  if (c.emptyPath) {
    const std::string empty = env.home().path("empty-bin");
    mkdir(empty.c_str(), 0700);
    setenv("PATH", empty.c_str(), 1);
  }
  if (c.realJackd != nullptr) setenv("KELVO_REAL_JACKD", c.realJackd, 1);

  testing::internal::CaptureStdout();
  const auto started = std::chrono::steady_clock::now();
  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(chain, nullptr);
  EXPECT_NE(printed.find("Chain: Cannot create jack client!\n"), std::string::npos) << printed;
  // Noticed when the server ended, not after the whole start-up allowance.
  EXPECT_LT(took, std::chrono::seconds(14)) << c.what;
  if (chain != nullptr) chainDestroy(chain);
}

INSTANTIATE_TEST_SUITE_P(Servers, ChainCreateFailure,
                         ::testing::Values(FailureCase{"server exits at once", false, "/bin/false"},
                                           FailureCase{"no jackd on PATH", true, nullptr}),
                         [](const auto& info) { return info.param.emptyPath ? "NoJackd" : "ServerExits"; });

}  // namespace
}  // namespace kelvo::test
