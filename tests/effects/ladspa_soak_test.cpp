// Soak: every LADSPA plug-in file and every LV2 plug-in with an audio output
// installed on the machine is loaded into a slot of a real chain by the
// host's own loader (LinFxRunner client), switched on, fed a sine for a
// second, and unloaded again, one after another. A load that fails is
// recorded with its reason; only a crash or hang of this process, or a
// client left behind, is a failure. The plug-ins are split into shards
// (index modulo the shard count) that run as separate tests in parallel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <lilv/lilv.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/chain_slots.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/effects/lv2_names.h"
#include "host/pedals/pedal.h"
#include "tests/audio/chain_fixture.h"
#include "tests/platform/jack_signal.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLadspaDir = "/usr/lib/ladspa";
constexpr int kShards = 4;
constexpr int kLv2Shards = 6;
constexpr int kRunMs = 1000;
// One plug-in may take its full client-name wait and the unload's kill
// wait; beyond this it hangs the host, and the name is worth more than the
// CTest timeout alone.
constexpr int kPerPluginLimitS = 90;

std::vector<std::string> shardOf(std::vector<std::string> all, int shard, int shards) {
  std::sort(all.begin(), all.end());
  std::vector<std::string> mine;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (static_cast<int>(i % static_cast<std::size_t>(shards)) == shard) mine.push_back(all[i]);
  return mine;
}

std::vector<std::string> shardFiles(int shard) {
  std::vector<std::string> all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kLadspaDir, ec))
    if (entry.path().extension() == ".so") all.push_back(entry.path().string());
  return shardOf(all, shard, kShards);
}

// The board names of the installed LV2 plug-ins that have an audio output.
std::vector<std::string> shardLv2Plugins(int shard) {
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode* audio = lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#AudioPort");
  LilvNode* output = lilv_new_uri(world, "http://lv2plug.in/ns/lv2core#OutputPort");
  std::vector<std::string> all;
  const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
  LILV_FOREACH (plugins, i, plugins) {
    const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
    if (lilv_plugin_get_num_ports_of_class(plugin, audio, output, nullptr) > 0)
      all.push_back(lv2PluginName(lilv_node_as_uri(lilv_plugin_get_uri(plugin))));
  }
  lilv_node_free(audio);
  lilv_node_free(output);
  lilv_world_free(world);
  return shardOf(all, shard, kLv2Shards);
}

// Pids of LinFxRunner processes whose parent is this process.
std::vector<pid_t> ourRunners() {
  std::vector<pid_t> found;
  const pid_t self = getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == self && comm.rfind("LinFxRunner", 0) == 0) found.push_back(std::stoi(name));
  }
  return found;
}

bool folderEmpty(const std::string& dir) {
  std::error_code ec;
  return !fs::exists(dir, ec) || fs::is_empty(dir, ec);
}

// Ports of `client` with `flags`, by prefix: client names may hold regex
// characters, so jack_get_ports' pattern is not used.
std::vector<std::string> portsOf(jack_client_t* jack, const std::string& client, unsigned long flags) {
  std::vector<std::string> names;
  const char** ports = jack_get_ports(jack, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
  if (ports == nullptr) return names;
  const std::string prefix = client + ":";
  for (int i = 0; ports[i] != nullptr; ++i)
    if (std::string(ports[i]).rfind(prefix, 0) == 0) names.emplace_back(ports[i]);
  jack_free(ports);
  return names;
}

// Sends this process's stdout and stderr (and so a client's, which inherits
// them) to a file while alive, so the loader's printed reasons can be read.
class OutputCapture {
 public:
  explicit OutputCapture(const std::string& path) {
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = dup(1);
    err_ = dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      ::close(fd);
    }
  }
  ~OutputCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    ::close(out_);
    ::close(err_);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

 private:
  int out_ = -1, err_ = -1;
};

// Aborts with the plug-in's name when one plug-in takes too long.
class Watchdog {
 public:
  Watchdog() : errFd_(dup(2)), thread_([this] { run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ::close(errFd_);
  }
  void arm(const std::string& what) {
    std::lock_guard<std::mutex> g(lock_);
    what_ = what;
    deadline_ = Clock::now() + std::chrono::seconds(kPerPluginLimitS);
    armed_ = true;
    wake_.notify_all();
  }
  void disarm() {
    std::lock_guard<std::mutex> g(lock_);
    armed_ = false;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
      if (armed_ && Clock::now() >= deadline_) {
        const std::string text = "soak: hang on " + what_ + "\n";
        (void)!write(errFd_, text.data(), text.size());
        std::abort();
      }
      wake_.wait_for(g, std::chrono::milliseconds(500));
    }
  }
  int errFd_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false, armed_ = false;
  std::string what_;
  Clock::time_point deadline_{};
  std::thread thread_;
};

std::string reasonFrom(const std::string& logPath) {
  std::ifstream in(logPath);
  std::string line, reason;
  int kept = 0;
  while (std::getline(in, line) && kept < 4) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!reason.empty()) reason += " | ";
    reason += line;
    ++kept;
  }
  return reason.empty() ? "(nothing printed)" : reason;
}

struct Outcome {
  std::string file;
  bool loaded = false;
  std::string detail;  // reason for a failure, measured level for a load
  double seconds = 0.0;
};

class LadspaSoakTest : public ChainTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    env.prepareEffectLoading();
    fs::create_directories(env.home().path("soak"));
    ASSERT_NO_FATAL_FAILURE(createChain());
    effectRegisterLoader();
  }
  void TearDown() override {
    if (chain != nullptr) chainLoadPedal(chain, "", 0);
    pedalSetEffectLoader(nullptr);
    ChainTest::TearDown();
  }

  // Loads, runs and unloads one file; the outcome is for the summary,
  // leftovers are test failures.
  Outcome soak(const std::string& path) {
    Outcome o;
    o.file = lv2IsPluginName(path) ? path : fs::path(path).filename().string();
    const std::string log = env.home().path(
        "soak/" + (lv2IsPluginName(path) ? lv2FileNameFor(lv2PluginUri(path)) : o.file) + ".log");
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    bool clientDied = false;
    {
      OutputCapture capture(log);
      if (chainLoadPedal(chain, path.c_str(), 0) == 0 && chainSlotPedal(chain, 0) != nullptr) {
        Pedal* p = chainSlotPedal(chain, 0);
        o.loaded = true;
        pid = effectOf(p)->client->clientPid.load();
        const std::string client = p->clientName;
        chainSetPedalActive(chain, 0, 1);
        for (const std::string& in : portsOf(tone.client(), client, JackPortIsInput)) tone.connectTo("out1", in);
        const std::vector<std::string> outs = portsOf(tone.client(), client, JackPortIsOutput);
        bool metered = !outs.empty() && meter.connectFrom(outs[0], "in1");
        const double level = meter.measureDb(kRunMs);  // the second of audio
        clientDied = effectOf(p)->client->clientStatus.load() != -1;
        if (metered) jack_disconnect(meter.client(), outs[0].c_str(), (meter.name() + ":in1").c_str());
        std::ostringstream d;
        d << p->numInputs << " in, " << p->numOutputs << " out, " << p->paramCount << " parameters, ";
        if (metered)
          d << "output " << (std::isfinite(level) ? std::to_string(static_cast<int>(std::lround(level))) + " dBFS"
                                                  : std::string("not finite"));
        else
          d << "no audio output";
        o.detail = d.str();
        chainLoadPedal(chain, "", 0);  // the host's own unload
      }
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!o.loaded) o.detail = reasonFrom(log);
    if (clientDied) o.detail += " (client ended while running: " + reasonFrom(log) + ")";

    EXPECT_TRUE(eventually([] { return ourRunners().empty(); })) << o.file << ": a LinFxRunner child remains";
    EXPECT_TRUE(eventually([&] { return folderEmpty(env.home().socketDir()); }))
        << o.file << ": the socket folder is not empty";
    if (pid > 0) {
      EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; })) << o.file;
    }
    EXPECT_EQ(chainSlotPedal(chain, 0), nullptr) << o.file;
    return o;
  }

  // Soaks every plug-in of `files` in turn and prints the outcomes.
  void soakAll(const std::vector<std::string>& files, int shard, int shards) {
  ASSERT_TRUE(tone.start("soaktone", 0.25f, 440.0f));
  ASSERT_TRUE(meter.start("soakmeter"));

  Watchdog watchdog;
  const Clock::time_point start = Clock::now();
  std::vector<Outcome> outcomes;
  for (const std::string& path : files) {
    watchdog.arm(path);
    outcomes.push_back(soak(path));
    watchdog.disarm();
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();

  int loaded = 0;
  std::ostringstream report;
  for (const Outcome& o : outcomes) {
    loaded += o.loaded ? 1 : 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%5.1f s", o.seconds);
    report << "  " << (o.loaded ? "loaded  " : "FAILED  ") << seconds << "  " << o.file << ": " << o.detail << "\n";
  }
  char summary[160];
  std::snprintf(summary, sizeof summary, "shard %d of %d: %zu plug-ins, %d loaded, %zu failed cleanly, %.1f s\n", shard,
                shards, outcomes.size(), loaded, outcomes.size() - static_cast<std::size_t>(loaded), total);
  std::printf("%s%s", report.str().c_str(), summary);
  std::fflush(stdout);
  RecordProperty("loaded", loaded);
  RecordProperty("failed", static_cast<int>(outcomes.size()) - loaded);
  }

  SinePlayer tone;
  LevelMeter meter;
};

TEST_P(LadspaSoakTest, EveryInstalledPluginLoadsRunsAndUnloadsWithoutHarmingTheHost) {
  const std::vector<std::string> files = shardFiles(GetParam());
  if (files.empty()) GTEST_SKIP() << "no LADSPA plug-ins in " << kLadspaDir;
  soakAll(files, GetParam(), kShards);
}

INSTANTIATE_TEST_SUITE_P(Shards, LadspaSoakTest, ::testing::Range(0, kShards));

class Lv2SoakTest : public LadspaSoakTest {};

TEST_P(Lv2SoakTest, EveryInstalledPluginLoadsRunsAndUnloadsWithoutHarmingTheHost) {
  const std::vector<std::string> plugins = shardLv2Plugins(GetParam());
  if (plugins.empty()) GTEST_SKIP() << "no LV2 plug-ins installed";
  soakAll(plugins, GetParam(), kLv2Shards);
}

INSTANTIATE_TEST_SUITE_P(Shards, Lv2SoakTest, ::testing::Range(0, kLv2Shards));

}  // namespace
}  // namespace kelvo::test
