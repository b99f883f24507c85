// JACK's DSP load and xruns at 48 kHz / 128 with a board of LADSPA effects,
// each in its own LinFxRunner client loaded by the host's loader and wired
// by the chain, beside the same plug-ins run in series in one client of a
// child of this program, beside ecasound running them as one chain (the
// peer; scripts/bench-setup installs it), with the audio graph on its own
// processors (pinned, as the host runs it) and free to run anywhere; for
// boards of 4, 12 and 24 effects. Beside them, twelve clients that only copy
// their input (in twelve processes, and as twelve clients of one process)
// and a bare futex hand-off show what the JACK graph itself costs per client
// and period, whatever the client computes. All in the same run, on a
// private dummy server started through the test stubs.
//   bench_effect_dsp [seconds per row, default 60] [--one-cpu] [--sizes 4,12,24]
// --one-cpu keeps this program and everything it starts (the server, the
// effect clients) on one processor for the whole run.
#include <jack/jack.h>
#include <jack/thread.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <linux/futex.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/board_loading.h"
#include "host/audio/jack_clients.h"
#include "host/core/audio_processors.h"
#include "host/audio/chain.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/pedals/pedal.h"
#include "platform/linfxrunner/ladspa_plugin.h"
#include "tests/support/chain_environment.h"
#include "tests/support/temp_home.h"

using Clock = std::chrono::steady_clock;

namespace {

const char* const kBoard[] = {
    "/usr/lib/ladspa/amp_1181.so",        "/usr/lib/ladspa/comb_1190.so",
    "/usr/lib/ladspa/dc_remove_1207.so",  "/usr/lib/ladspa/decimator_1202.so",
    "/usr/lib/ladspa/diode_1185.so",      "/usr/lib/ladspa/flanger_1191.so",
    "/usr/lib/ladspa/foverdrive_1196.so", "/usr/lib/ladspa/single_para_1203.so",
    "/usr/lib/ladspa/valve_1209.so",      "/usr/lib/ladspa/sc4_1882.so",
    "/usr/lib/ladspa/tap_echo.so",        "/usr/lib/ladspa/tap_tremolo.so",
};
constexpr int kEffects = static_cast<int>(std::size(kBoard));
constexpr int kMostEffects = 24;
constexpr unsigned long kMaxFrames = 8192;
constexpr const char* kOneClientFlag = "--one-client";
constexpr const char* kPassThroughFlag = "--pass-through";
constexpr const char* kOneCpuFlag = "--one-cpu";

// --- the one-client program (run as a child of this bench) --------------------

struct OneClient {
  std::vector<std::unique_ptr<linfx::LadspaPlugin>> plugins;
  // Per plug-in: its two output buffers; plug-in k reads plug-in k-1's first.
  std::vector<std::vector<float>> outputs;
  std::vector<float> input = std::vector<float>(kMaxFrames);
  std::vector<std::vector<float>> controls;  // control values, per plug-in
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
};

// Real-time.
int oneClientProcess(jack_nframes_t frames, void* arg) {
  auto* one = static_cast<OneClient*>(arg);
  if (frames > kMaxFrames) return 0;
#if defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | 0x8040);  // flush denormals to zero, as LinFxRunner does
#endif
  std::memcpy(one->input.data(), jack_port_get_buffer(one->in, frames), frames * sizeof(float));
  for (const auto& plugin : one->plugins) plugin->run(frames, nullptr, 0);
  const float* last = one->plugins.empty() ? one->input.data() : one->outputs[2 * (one->plugins.size() - 1)].data();
  std::memcpy(jack_port_get_buffer(one->out, frames), last, frames * sizeof(float));
  return 0;
}

// Plug-in k of a board of any size: the list above, over again.
const char* boardPlugin(int k) { return kBoard[k % kEffects]; }

int runOneClient(int count) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // JACK's threads inherit the mask

  OneClient one;
  one.outputs.assign(2 * static_cast<std::size_t>(count), std::vector<float>(kMaxFrames));
  one.controls.resize(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    std::string error;
    auto plugin = linfx::LadspaPlugin::open(boardPlugin(k), error);
    if (!plugin || !plugin->instantiate(48000, kMaxFrames, error)) {
      std::fprintf(stderr, "cannot open %s: %s\n", boardPlugin(k), error.c_str());
      return 1;
    }
    float* source = k == 0 ? one.input.data() : one.outputs[2 * (k - 1)].data();
    for (std::size_t i = 0; i < plugin->audioInputCount(); ++i) plugin->connectAudioInput(i, source);
    for (std::size_t o = 0; o < plugin->audioOutputCount(); ++o)
      plugin->connectAudioOutput(o, one.outputs[2 * k + std::min<std::size_t>(o, 1)].data());
    one.controls[k].resize(plugin->controls().size());
    for (std::size_t c = 0; c < plugin->controls().size(); ++c) {
      one.controls[k][c] = plugin->controls()[c].range.defaultValue;
      plugin->connectControl(c, &one.controls[k][c]);
    }
    plugin->activate();
    one.plugins.push_back(std::move(plugin));
  }
  jack_client_t* client = jackClientOpen("one-client");
  if (client == nullptr) {
    std::fprintf(stderr, "no JACK client\n");
    return 1;
  }
  one.in = jack_port_register(client, "in1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  one.out = jack_port_register(client, "out1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  jackClientSetProcess(client, oneClientProcess, &one);
  if (jackClientActivate(client) != 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  jackClientClose(client);
  return 0;
}

// --- the pass-through program: `count` clients "<prefix>-<k>" that copy in1 to out1

struct PassThrough {
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
};

// Real-time.
int passThroughProcess(jack_nframes_t frames, void* arg) {
  auto* pass = static_cast<PassThrough*>(arg);
  std::memcpy(jack_port_get_buffer(pass->out, frames), jack_port_get_buffer(pass->in, frames), frames * sizeof(float));
  return 0;
}

int runPassThrough(int count, const std::string& prefix) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<PassThrough> clients(static_cast<std::size_t>(std::max(count, 0)));
  for (std::size_t k = 0; k < clients.size(); ++k) {
    PassThrough& pass = clients[k];
    const std::string name = prefix + "-" + std::to_string(k + 1);
    pass.client = jackClientOpen(name.c_str(), JackUseExactName);
    if (pass.client == nullptr) {
      std::fprintf(stderr, "no JACK client %s\n", name.c_str());
      return 1;
    }
    pass.in = jack_port_register(pass.client, "in1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    pass.out = jack_port_register(pass.client, "out1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jackClientSetProcess(pass.client, passThroughProcess, &pass);
    if (pass.in == nullptr || pass.out == nullptr || jackClientActivate(pass.client) != 0) return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  for (PassThrough& pass : clients) {
    jackClientClose(pass.client);
  }
  return 0;
}

// --- waking a thread without JACK ---------------------------------------------
//
// What one hand-off costs on this machine: a real-time thread wakes another
// through a futex (as JACK's clients wake each other) after it has been idle
// for about a period, and waits until that one has woken it back.

struct Flag {
  std::atomic<int> value{0};
  void post() {
    value.store(1);
    syscall(SYS_futex, &value, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  void wait() {
    while (value.exchange(0) == 0) syscall(SYS_futex, &value, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
};

void makeRealTime(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  sched_param param{};
  param.sched_priority = 80;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

struct HandOff {
  double median = 0, p99 = 0;  // microseconds, there and back
};

HandOff measureHandOff(int cpu, int otherCpu, int rounds) {
  Flag there, back;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    makeRealTime(otherCpu);
    for (;;) {
      there.wait();
      if (stop.load()) return;
      back.post();
    }
  });
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(rounds));
  std::thread driver([&] {
    makeRealTime(cpu);
    for (int i = 0; i < rounds; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(2000));
      const Clock::time_point start = Clock::now();
      there.post();
      back.wait();
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    stop.store(true);
    there.post();
  });
  driver.join();
  partner.join();
  std::sort(times.begin(), times.end());
  HandOff h;
  if (!times.empty()) {
    h.median = times[times.size() / 2];
    h.p99 = times[(times.size() - 1) * 99 / 100];
  }
  return h;
}

// --- the measurement ---------------------------------------------------------

std::atomic<int> xruns{0};

int onXrun(void*) {
  xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

struct Figures {
  double median = 0, p99 = 0, max = 0;
  int xruns = 0;
  double seconds = 0;
};

// jack_cpu_load every 100 ms over `seconds`, and the xruns meanwhile.
Figures measure(jack_client_t* watcher, double seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the load average settle
  std::vector<double> load;
  const int before = xruns.load();
  const Clock::time_point start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    load.push_back(jack_cpu_load(watcher));
  }
  Figures f;
  f.xruns = xruns.load() - before;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(load.begin(), load.end());
  if (!load.empty()) {
    f.median = load[load.size() / 2];
    f.p99 = load[(load.size() - 1) * 99 / 100];
    f.max = load.back();
  }
  return f;
}

// `clients` > 0 adds what each of them costs, in microseconds of the period,
// over the reference.
void print(const char* what, const Figures& f, const Figures& reference, double periodUs, int clients = 0) {
  std::printf("  %-56s DSP load median %6.2f %%  p99 %6.2f %%  max %6.2f %%  xruns %d in %.0f s", what, f.median, f.p99,
              f.max, f.xruns, f.seconds);
  if (&f != &reference) std::printf("  (+%.2f points", f.median - reference.median);
  if (&f != &reference && clients > 0)
    std::printf(", %.1f us per client", (f.median - reference.median) / 100.0 * periodUs / clients);
  if (&f != &reference) std::printf(")");
  std::printf("\n");
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

const char* policyName(int policy) {
  switch (policy) {
    case SCHED_FIFO: return "SCHED_FIFO";
    case SCHED_RR: return "SCHED_RR";
    case SCHED_OTHER: return "SCHED_OTHER";
    default: return "another policy";
  }
}

// How JACK runs its clients' process threads here, seen on the chain's
// master client (the watcher has no process thread); every client of the
// server gets the same.
void printScheduling(jack_client_t* client) {
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(jack_client_thread_id(client), &policy, &param);
  std::printf("server real-time: %s; client process threads: %s priority %d (JACK asks for %d)\n",
              jack_is_realtime(client) ? "yes" : "no", policyName(policy), param.sched_priority,
              jack_client_real_time_priority(client));
}

// Keeps this program, and every process it starts from now on, on the
// processor it runs on.
int pinToOneCpu() {
  const int cpu = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

std::string selfPath(const char* argv0) {
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string(argv0);
}

// Starts this program in one of its child modes and waits until its clients run.
std::unique_ptr<kelvo::test::ChildProcess> startChild(const std::string& self, std::vector<std::string> arguments,
                                                      const kelvo::test::TempHome& home, const std::string& label) {
  kelvo::test::ChildProcess::Options options;
  options.argv = {self};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.outputPath = home.path(label + ".out");
  options.errorPath = home.path(label + ".err");
  auto child = std::make_unique<kelvo::test::ChildProcess>(std::move(options));
  if (!child->waitForOutput("ready", 10000)) {
    std::printf("%s did not start: %s\n", label.c_str(), child->errors().c_str());
    child->stop();
    return nullptr;
  }
  return child;
}

// Guitar capture -> each client's in1/out1 in turn -> the chain's first master input.
void wireInSeries(jack_client_t* watcher, const Chain* chain, const std::vector<std::string>& clients) {
  std::string from = chainCapturePortName(chain, 0);
  for (const std::string& client : clients) {
    jack_connect(watcher, from.c_str(), (client + ":in1").c_str());
    from = client + ":out1";
  }
  jack_port_t* master = chain->masterIn[0].load();
  if (master != nullptr) jack_connect(watcher, from.c_str(), jack_port_name(master));
}

std::vector<std::string> clientNames(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int k = 1; k <= count; ++k) names.push_back(prefix + "-" + std::to_string(k));
  return names;
}

// --- the audio graph's processors -------------------------------------------

// Puts every thread of process `pid` on `processors`.
void setProcessAffinity(pid_t pid, const ProcessorList& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int p : processors) CPU_SET(p, &set);
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ignored))
    sched_setaffinity(std::atoi(entry.path().filename().c_str()), sizeof set, &set);
}

// Pinned as the host pins it (the default set: the last processor, the
// rest for everything else), or every thread free to run anywhere. Clients
// started afterwards follow the setting from their spawn on; the running
// server and this program's threads are moved here.
void pinAudioGraph(Chain* chain, bool pinned) {
  configureAudioProcessors(pinned ? std::nullopt : std::optional<std::string>("none"));
  const ProcessorList audio = pinned ? audioProcessors() : availableProcessors();
  setProcessAffinity(chain->serverPid, audio);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int p : audio) CPU_SET(p, &set);
  pthread_setaffinity_np(jack_client_thread_id(chain->client.get()), sizeof set, &set);
  if (pinned) {
    moveHostThreadsOffAudioProcessors();
  } else {
    // Every thread but the master's process thread, which is set above.
    setProcessAffinity(getpid(), availableProcessors());
  }
}

std::string pinnedLabel(bool pinned) { return pinned ? "pinned" : "not pinned"; }

// --- the peer: ecasound running the plug-ins as one chain ---------------------

bool haveEcasound() { return std::system("command -v ecasound >/dev/null 2>&1") == 0; }

// ecasound's client "ecapeer" (ports in_1, out_1) with the first `count`
// plug-ins of the board by unique id, at their default settings.
std::unique_ptr<kelvo::test::ChildProcess> startEcasound(int count, const kelvo::test::TempHome& home,
                                                         jack_client_t* watcher) {
  kelvo::test::ChildProcess::Options options;
  options.argv = {"ecasound", "-q", "-G:jack,ecapeer,notransport", "-b:128", "-f:f32,1,48000", "-i:jack", "-o:jack"};
  for (int k = 0; k < count; ++k) {
    std::string error;
    auto plugin = linfx::LadspaPlugin::open(boardPlugin(k), error);
    if (!plugin) return nullptr;
    options.argv.push_back("-eli:" + std::to_string(plugin->descriptor().UniqueID));
  }
  options.outputPath = home.path("ecasound.out");
  options.errorPath = home.path("ecasound.err");
  auto child = std::make_unique<kelvo::test::ChildProcess>(std::move(options));
  for (int tries = 0; tries < 200; ++tries) {
    if (jack_port_by_name(watcher, "ecapeer:in_1") != nullptr && jack_port_by_name(watcher, "ecapeer:out_1") != nullptr)
      return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::printf("ecasound did not start: %s\n", child->errors().c_str());
  child->stop();
  return nullptr;
}

// Wires ecasound like the other clients (its ports have their own names).
void wireEcasound(jack_client_t* watcher, const Chain* chain) {
  jack_connect(watcher, chainCapturePortName(chain, 0).c_str(), "ecapeer:in_1");
  jack_port_t* master = chain->masterIn[0].load();
  if (master != nullptr) jack_connect(watcher, "ecapeer:out_1", jack_port_name(master));
}

// --- the rows of one board size ------------------------------------------------

struct SizeRows {
  int effects = 0;
  int loaded = 0;
  Figures separate[2], together[2], peer[2];  // [0] not pinned, [1] pinned
  bool havePeer = false;
};

// The plug-in files of a board of `count` distinct files: the list, then
// copies of it in the temporary HOME (one file twice would be one client
// serving two slots).
std::vector<std::string> boardFiles(int count, const kelvo::test::TempHome& home) {
  std::vector<std::string> files;
  for (int k = 0; k < count; ++k) {
    if (k < kEffects) {
      files.emplace_back(kBoard[k]);
      continue;
    }
    const std::filesystem::path original(boardPlugin(k));
    const std::string copy = home.path("plugins/" + std::to_string(k / kEffects) + "_" + original.filename().string());
    std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    files.push_back(copy);
  }
  return files;
}

int loadBoard(Chain* chain, const std::vector<std::string>& files) {
  std::vector<BoardSlotRecord> board(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    board[i].effect = files[i];
    board[i].source = std::to_string(i == 0 ? kSourceGuitar : kSourcePrevious);
    board[i].active = "1";
  }
  chainLoadBoard(chain, board);
  int loaded = 0;
  ChainSlotReader reading(chain);
  for (int i = 0; i < chain->numSlots; ++i) loaded += chainSlotPedal(chain, i) != nullptr;
  return loaded;
}

bool measureSize(SizeRows& rows, Chain* chain, jack_client_t* watcher, const std::string& self,
                 const kelvo::test::TempHome& home, double seconds) {
  const std::vector<std::string> files = boardFiles(rows.effects, home);
  for (int pinned = 0; pinned < 2; ++pinned) {
    pinAudioGraph(chain, pinned != 0);
    rows.loaded = loadBoard(chain, files);
    rows.separate[pinned] = measure(watcher, seconds);
    chainLoadBoard(chain, {});

    std::unique_ptr<kelvo::test::ChildProcess> child;
    {
      AudioSpawnAffinity onAudioProcessors;
      child = startChild(self, {kOneClientFlag, std::to_string(rows.effects)}, home, "one-client");
    }
    if (!child) return false;
    wireInSeries(watcher, chain, {"one-client"});
    rows.together[pinned] = measure(watcher, seconds);
    child->stop();

    if (!rows.havePeer) continue;
    std::unique_ptr<kelvo::test::ChildProcess> peer;
    {
      AudioSpawnAffinity onAudioProcessors;
      peer = startEcasound(rows.effects, home, watcher);
    }
    if (!peer) {
      rows.havePeer = false;
      continue;
    }
    wireEcasound(watcher, chain);
    rows.peer[pinned] = measure(watcher, seconds);
    peer->stop();
  }
  return true;
}

// Each row beside the reference measured the same way (pinned or not).
void printSize(const SizeRows& rows, const Figures (&alone)[2], double periodUs) {
  const int n = rows.effects;
  std::printf("%d effects (%d loaded in their own clients):\n", n, rows.loaded);
  for (int pinned = 1; pinned >= 0; --pinned) {
    const std::string tag = " (" + pinnedLabel(pinned != 0) + ")";
    const Figures& reference = alone[pinned];
    print((std::to_string(n) + " effects, one LinFxRunner client each" + tag).c_str(), rows.separate[pinned],
          reference, periodUs, n);
    print((std::to_string(n) + " plug-ins in one client" + tag).c_str(), rows.together[pinned], reference, periodUs, n);
    if (rows.havePeer)
      print((std::to_string(n) + " plug-ins as one ecasound chain" + tag).c_str(), rows.peer[pinned], reference,
            periodUs, n);
  }
  auto ratio = [](const Figures& a, const Figures& b) { return b.median > 0 ? a.median / b.median : 0.0; };
  std::printf("  pinned %d clients / %d in one client: %.2f pinned, %.2f not pinned (goal <= 1.5)", n, n,
              ratio(rows.separate[1], rows.together[1]), ratio(rows.separate[1], rows.together[0]));
  if (rows.havePeer)
    std::printf("; / ecasound: %.2f pinned, %.2f not pinned", ratio(rows.separate[1], rows.peer[1]),
                ratio(rows.separate[1], rows.peer[0]));
  std::printf("\n  not pinned %d clients / %d in one client: %.2f\n", n, n, ratio(rows.separate[0], rows.together[0]));
  std::printf("  xruns a minute: clients %.1f pinned, %.1f not; one client %.1f pinned, %.1f not\n",
              rows.separate[1].xruns * 60.0 / rows.separate[1].seconds,
              rows.separate[0].xruns * 60.0 / rows.separate[0].seconds,
              rows.together[1].xruns * 60.0 / rows.together[1].seconds,
              rows.together[0].xruns * 60.0 / rows.together[0].seconds);
}

std::vector<int> parseSizes(const char* text) {
  std::vector<int> sizes;
  if (std::optional<ProcessorList> list = parseProcessorList(text))
    for (int n : *list)
      if (n >= 1 && n <= kMostEffects) sizes.push_back(n);
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], kOneClientFlag) == 0) return runOneClient(std::atoi(argv[2]));
  if (argc > 3 && std::strcmp(argv[1], kPassThroughFlag) == 0) return runPassThrough(std::atoi(argv[2]), argv[3]);
  double seconds = 60.0;
  bool oneCpu = false;
  std::vector<int> sizes = {4, 12, 24};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kOneCpuFlag) == 0)
      oneCpu = true;
    else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc)
      sizes = parseSizes(argv[++i]);
    else
      seconds = std::max(1.0, std::atof(argv[i]));
  }
  const int pinnedCpu = oneCpu ? pinToOneCpu() : -1;
  const std::string loadBefore = loadAverage();
  const ProcessorList cpus = availableProcessors();
  const int rounds = static_cast<int>(std::min(2000.0, 100 * seconds));
  const HandOff sameCpu = measureHandOff(cpus.front(), cpus.front(), rounds);
  const HandOff otherCpu = cpus.size() > 1 ? measureHandOff(cpus.front(), cpus.back(), rounds) : HandOff{};

  kelvo::test::ChainEnvironment environment;
  environment.prepareEffectLoading();
  const kelvo::test::TempHome& home = environment.home();

  NUM_PEDAL_SLOTS = kMostEffects;
  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  effectRegisterLoader();
  jack_client_t* watcher = jackClientOpen("dsp-watcher");
  if (watcher == nullptr) {
    std::printf("no watcher client\n");
    return 1;
  }
  jack_set_xrun_callback(watcher, onXrun, nullptr);
  jackClientActivate(watcher);
  const unsigned period = jack_get_buffer_size(watcher);
  const unsigned rate = jack_get_sample_rate(watcher);
  const double periodUs = 1e6 * period / rate;
  const std::string self = selfPath(argv[0]);
  auto finish = [&](int status) {
    jackClientClose(watcher);
    pedalSetEffectLoader(nullptr);
    chainDestroy(chain);
    return status;
  };

  // The chain alone: the reference, not pinned and pinned.
  Figures alone[2];
  for (int pinned = 0; pinned < 2; ++pinned) {
    pinAudioGraph(chain, pinned != 0);
    alone[pinned] = measure(watcher, seconds);
  }
  pinAudioGraph(chain, false);

  // Twelve clients that only copy, one process each, wired like the board;
  // then the same twelve clients in one process. Not pinned and pinned.
  Figures passProcesses[2], passThreads[2];
  for (int pinned = 0; pinned < 2; ++pinned) {
    pinAudioGraph(chain, pinned != 0);
    {
      std::vector<std::unique_ptr<kelvo::test::ChildProcess>> children;
      std::vector<std::string> names;
      for (int k = 1; k <= kEffects; ++k) {
        const std::string prefix = "pass" + std::to_string(k);
        AudioSpawnAffinity onAudioProcessors;
        children.push_back(startChild(self, {kPassThroughFlag, "1", prefix}, home, prefix));
        if (!children.back()) return finish(1);
        names.push_back(prefix + "-1");
      }
      wireInSeries(watcher, chain, names);
      passProcesses[pinned] = measure(watcher, seconds);
      for (auto& child : children) child->stop();
    }
    std::unique_ptr<kelvo::test::ChildProcess> child;
    {
      AudioSpawnAffinity onAudioProcessors;
      child = startChild(self, {kPassThroughFlag, std::to_string(kEffects), "shared"}, home, "shared");
    }
    if (!child) return finish(1);
    wireInSeries(watcher, chain, clientNames("shared", kEffects));
    passThreads[pinned] = measure(watcher, seconds);
    child->stop();
  }

  const bool peer = haveEcasound();
  std::vector<SizeRows> sizeRows;
  for (int n : sizes) {
    SizeRows rows;
    rows.effects = n;
    rows.havePeer = peer;
    if (!measureSize(rows, chain, watcher, self, home, seconds)) return finish(1);
    sizeRows.push_back(rows);
  }

  std::printf("DSP load (jack_cpu_load, sampled every 100 ms, %.0f s a row) at %u Hz / %u frames (%.0f us), dummy driver\n",
              seconds, rate, period, periodUs);
  printScheduling(chain->client.get());
  std::printf("processors: %ld online, ", sysconf(_SC_NPROCESSORS_ONLN));
  if (oneCpu)
    std::printf("this run on processor %d only", pinnedCpu);
  else
    std::printf("this run on any");
  pinAudioGraph(chain, true);
  std::printf("; pinned rows: the audio graph on %s, the rest on %s\n", formatProcessorList(audioProcessors()).c_str(),
              formatProcessorList(otherProcessors()).c_str());
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), loadAverage().c_str());
  std::printf("futex hand-off between two SCHED_FIFO threads after 2 ms idle, there and back (%d rounds):\n", rounds);
  std::printf("  on one processor       median %7.1f us  p99 %7.1f us\n", sameCpu.median, sameCpu.p99);
  if (cpus.size() > 1)
    std::printf("  on two processors      median %7.1f us  p99 %7.1f us\n", otherCpu.median, otherCpu.p99);
  print("reference: the chain alone (not pinned)", alone[0], alone[0], periodUs);
  print("reference: the chain alone (pinned)", alone[1], alone[0], periodUs);
  for (int pinned = 1; pinned >= 0; --pinned) {
    const std::string tag = " (" + pinnedLabel(pinned != 0) + ")";
    print(("12 pass-through clients, one process each" + tag).c_str(), passProcesses[pinned], alone[pinned], periodUs,
          kEffects);
    print(("12 pass-through clients in one process" + tag).c_str(), passThreads[pinned], alone[pinned], periodUs,
          kEffects);
  }
  if (!peer) std::printf("(no ecasound: scripts/bench-setup installs the peer)\n");
  for (const SizeRows& rows : sizeRows) printSize(rows, alone, periodUs);
  return finish(0);
}
