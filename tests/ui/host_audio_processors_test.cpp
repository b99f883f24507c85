// KelvoHost keeps its audio graph on the processors of its settings: the
// server, every effect client's process thread and the host's own JACK
// threads run there once a board of real effects has loaded, the host's
// other threads and the clients' other threads run elsewhere; and it holds
// the processors out of deep idle while it runs.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "host/core/audio_processors.h"
#include "tests/support/proc_threads.h"
#include "tests/ui/host_fixture.h"

namespace kelvo::test {
namespace {

constexpr const char* kEffects[] = {"/usr/lib/ladspa/amp.so", "/usr/lib/ladspa/delay.so",
                                    "/usr/lib/ladspa/filter.so"};
constexpr std::size_t kEffectCount = std::size(kEffects);
constexpr const char* kLatencyHold =
    "sudo dd of=/dev/cpu_dma_latency bs=4 iflag=fullblock conv=notrunc status=none\n";

class HostAudioProcessorsTest : public HostProgramTest {
 protected:
  // A working board of the three effects in series, with `settings`.
  void writeGlobal(const std::string& settings) {
    std::string slots = "<Board name=\"FX\">";
    for (std::size_t i = 0; i < kEffectCount; ++i)
      slots += "<Slot index=\"" + std::to_string(i) + "\" effect=\"" + kEffects[i] + "\" source=\"" +
               (i == 0 ? "1" : "0") + "\" active=\"1\"/>";
    home.writeFile(home.appPrefix() + "/global.xml",
                   "<?xml version=\"1.0\"?>\n<Global>" + slots + "</Board><Settings>" + settings +
                       "</Settings></Global>\n");
  }

  // The host's children called `name`.
  static std::vector<pid_t> children(pid_t host, const std::string& name) {
    std::vector<pid_t> found;
    for (pid_t child : childrenOf(host))
      if (commandName(child) == name) found.push_back(child);
    return found;
  }

  // Waits until the last effect feeds the master: the board has loaded and
  // been wired.
  bool boardWired() {
    jack_client_t* observer = openClient();
    if (observer == nullptr) return false;
    bool wired = false;
    for (int tries = 0; tries < 1200 && !wired; ++tries) {
      if (jack_port_t* in = jack_port_by_name(observer, "master:in1")) {
        const char** sources = jack_port_get_all_connections(observer, in);
        for (int i = 0; sources != nullptr && sources[i] != nullptr; ++i)
          wired = wired || std::string(sources[i]).rfind("system:", 0) != 0;
        jack_free(sources);
      }
      if (!wired) usleep(50 * 1000);
    }
    jackClientClose(observer);
    return wired;
  }

};

TEST_F(HostAudioProcessorsTest, TheAudioGraphRunsOnItsProcessorsAndTheRestElsewhere) {
  const ProcessorList available = availableProcessors();
  if (available.size() < 3) GTEST_SKIP() << "needs three processors";
  // Two processors, so the set seen is the configured one and not the default.
  const ProcessorList audio = {available[available.size() - 2], available.back()};
  const ProcessorList others(available.begin(), available.end() - 2);
  writeGlobal("<AudioProcessors value=\"" + formatProcessorList(audio) + "\"/>");
  ChildProcess host = startHost(true, {{"LADSPA_PATH", "/usr/lib/ladspa"}});
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 30000)) << host.output();
  ASSERT_TRUE(boardWired()) << host.output();

  const std::vector<pid_t> servers = children(host.pid(), "jackd");
  const std::vector<pid_t> clients = children(host.pid(), "LinFxRunner");
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(clients.size(), kEffectCount);
  int realTime = 0;
  for (const ThreadInfo& thread : threadsOf(servers.front())) {
    EXPECT_EQ(thread.processors, formatProcessorList(audio)) << "jackd thread " << thread.tid;
    realTime += thread.realTime();
  }
  // A client starts on the other processors, side by side with the rest of
  // the board; only its process thread, real-time, joins the graph.
  for (pid_t client : clients) {
    for (const ThreadInfo& thread : threadsOf(client)) {
      const ProcessorList& expected = thread.realTime() ? audio : others;
      EXPECT_EQ(thread.processors, formatProcessorList(expected)) << "client thread " << thread.tid;
      realTime += thread.realTime();
    }
  }
  // In the host: the master client's process thread on the audio set,
  // every other thread (window, board reader, loaders, monitors) off it.
  // Its process thread is told apart by its real-time policy.
  if (realTime > 0) {
    EXPECT_GE(realTime, 1 + static_cast<int>(kEffectCount)) << "the server's and each client's process thread";
    int hostRealTime = 0;
    for (const ThreadInfo& thread : threadsOf(host.pid())) {
      const ProcessorList& expected = thread.realTime() ? audio : others;
      EXPECT_EQ(thread.processors, formatProcessorList(expected))
          << "host thread " << thread.tid << " policy " << thread.policy << " "
          << procText("/proc/" + std::to_string(host.pid()) + "/task/" + std::to_string(thread.tid) + "/comm");
      hostRealTime += thread.realTime();
    }
    EXPECT_GE(hostRealTime, 1);
  } else {
    ADD_FAILURE() << "the server ran no real-time thread: the host's process thread cannot be told apart";
  }

  // Held while the host runs, let go when it ends.
  EXPECT_NE(readText(home.fakeLog()).find(kLatencyHold), std::string::npos) << readText(home.fakeLog());
  EXPECT_EQ(readText(home.fakeLog()).find("dd wrote"), std::string::npos);
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(30000), 0) << host.output();
  EXPECT_NE(readText(home.fakeLog()).find("dd wrote 00 00 00 00 and closed\n"), std::string::npos)
      << readText(home.fakeLog());
}

// A setting naming processors the machine lacks: the default (the last
// processor) with a line.
TEST_F(HostAudioProcessorsTest, AnUnknownProcessorFallsBackToTheDefault) {
  const ProcessorList available = availableProcessors();
  if (available.size() < 2) GTEST_SKIP() << "needs two processors";
  writeGlobal("<AudioProcessors value=\"4000-4001\"/>");
  ChildProcess host = startHost(true, {{"LADSPA_PATH", "/usr/lib/ladspa"}});
  ASSERT_TRUE(JackServer::waitUntilUp(serverName, 30000)) << host.output();
  ASSERT_TRUE(boardWired()) << host.output();
  EXPECT_TRUE(host.waitForOutput("Audio processors \"4000-4001\" are not processors of this machine", 5000))
      << host.output();
  const std::vector<pid_t> servers = children(host.pid(), "jackd");
  ASSERT_EQ(servers.size(), 1u);
  for (const ThreadInfo& thread : threadsOf(servers.front()))
    EXPECT_EQ(thread.processors, std::to_string(available.back()));
  for (pid_t client : children(host.pid(), "LinFxRunner"))
    for (const ThreadInfo& thread : threadsOf(client)) {
      if (thread.realTime()) {
        EXPECT_EQ(thread.processors, std::to_string(available.back()));
      }
    }
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(30000), 0) << host.output();
}

}  // namespace
}  // namespace kelvo::test
