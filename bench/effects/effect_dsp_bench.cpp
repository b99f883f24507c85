// JACK's DSP load and xruns at 48 kHz / 128 with twelve LADSPA effects, each
// in its own LinFxRunner client loaded by the host's loader and wired by the
// chain, beside the same twelve plug-ins run in series in one client of a
// child of this program, beside twelve clients that only copy their input
// (in twelve processes, and as twelve clients of one process), and beside
// the chain alone; all in the same run, on a private dummy server started
// through the test stubs. The pass-through rows show what the JACK graph
// itself costs per client and period, whatever the client computes.
//   bench_effect_dsp [seconds per measurement, default 60] [--one-cpu]
// --one-cpu keeps this program and everything it starts (the server, the
// effect clients) on one processor, so no period waits for another
// processor to wake up.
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
  std::vector<float> sink = std::vector<float>(64);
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
  for (const auto& plugin : one->plugins) plugin->run(frames);
  const float* last = one->plugins.empty() ? one->input.data() : one->outputs[2 * (one->plugins.size() - 1)].data();
  std::memcpy(jack_port_get_buffer(one->out, frames), last, frames * sizeof(float));
  return 0;
}

int runOneClient() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // JACK's threads inherit the mask

  OneClient one;
  one.outputs.assign(2 * kEffects, std::vector<float>(kMaxFrames));
  one.controls.resize(kEffects);
  for (int k = 0; k < kEffects; ++k) {
    std::string error;
    auto plugin = linfx::LadspaPlugin::open(kBoard[k], error);
    if (!plugin || !plugin->instantiate(48000)) {
      std::fprintf(stderr, "cannot open %s: %s\n", kBoard[k], error.c_str());
      return 1;
    }
    float* source = k == 0 ? one.input.data() : one.outputs[2 * (k - 1)].data();
    for (unsigned long port : plugin->audioInputs()) plugin->connect(port, source);
    for (std::size_t o = 0; o < plugin->audioOutputs().size(); ++o)
      plugin->connect(plugin->audioOutputs()[o], one.outputs[2 * k + std::min<std::size_t>(o, 1)].data());
    one.controls[k].resize(plugin->controls().size());
    for (std::size_t c = 0; c < plugin->controls().size(); ++c) {
      one.controls[k][c] = plugin->controls()[c].range.defaultValue;
      plugin->connect(plugin->controls()[c].index, &one.controls[k][c]);
    }
    for (unsigned long port : plugin->controlOutputs()) plugin->connect(port, one.sink.data());
    plugin->activate();
    one.plugins.push_back(std::move(plugin));
  }
  jack_client_t* client = jack_client_open("one-client", JackNoStartServer, nullptr);
  if (client == nullptr) {
    std::fprintf(stderr, "no JACK client\n");
    return 1;
  }
  one.in = jack_port_register(client, "in1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  one.out = jack_port_register(client, "out1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, oneClientProcess, &one);
  if (jack_activate(client) != 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  jack_deactivate(client);
  jack_client_close(client);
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
    pass.client = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), nullptr);
    if (pass.client == nullptr) {
      std::fprintf(stderr, "no JACK client %s\n", name.c_str());
      return 1;
    }
    pass.in = jack_port_register(pass.client, "in1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    pass.out = jack_port_register(pass.client, "out1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(pass.client, passThroughProcess, &pass);
    if (pass.in == nullptr || pass.out == nullptr || jack_activate(pass.client) != 0) return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  for (PassThrough& pass : clients) {
    jack_deactivate(pass.client);
    jack_client_close(pass.client);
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
  std::printf("  %-46s DSP load median %6.2f %%  p99 %6.2f %%  max %6.2f %%  xruns %d in %.0f s", what, f.median, f.p99,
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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kOneClientFlag) == 0) return runOneClient();
  if (argc > 3 && std::strcmp(argv[1], kPassThroughFlag) == 0) return runPassThrough(std::atoi(argv[2]), argv[3]);
  double seconds = 60.0;
  bool oneCpu = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kOneCpuFlag) == 0)
      oneCpu = true;
    else
      seconds = std::max(1.0, std::atof(argv[i]));
  }
  const int pinnedCpu = oneCpu ? pinToOneCpu() : -1;
  const std::string loadBefore = loadAverage();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  const int rounds = static_cast<int>(std::min(2000.0, 100 * seconds));
  const HandOff sameCpu = measureHandOff(cpus.front(), cpus.front(), rounds);
  const HandOff otherCpu = cpus.size() > 1 ? measureHandOff(cpus.front(), cpus.back(), rounds) : HandOff{};

  kelvo::test::ChainEnvironment environment;
  environment.prepareEffectLoading();
  const kelvo::test::TempHome& home = environment.home();

  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  effectRegisterLoader();
  jack_client_t* watcher = jack_client_open("dsp-watcher", JackNoStartServer, nullptr);
  if (watcher == nullptr) {
    std::printf("no watcher client\n");
    return 1;
  }
  jack_set_xrun_callback(watcher, onXrun, nullptr);
  jack_activate(watcher);
  const unsigned period = jack_get_buffer_size(watcher);
  const unsigned rate = jack_get_sample_rate(watcher);
  const double periodUs = 1e6 * period / rate;
  const std::string self = selfPath(argv[0]);
  auto finish = [&](int status) {
    jack_deactivate(watcher);
    jack_client_close(watcher);
    pedalSetEffectLoader(nullptr);
    chainDestroy(chain);
    return status;
  };

  // The chain alone: the reference.
  const Figures alone = measure(watcher, seconds);

  // Twelve client processes, loaded and wired by the chain.
  const int slots = std::min(chain->numSlots, kEffects);
  std::vector<BoardSlotRecord> board(static_cast<std::size_t>(slots));
  for (int i = 0; i < slots; ++i) {
    board[i].effect = kBoard[i];
    board[i].source = std::to_string(i == 0 ? kSourceGuitar : kSourcePrevious);
    board[i].active = "1";
  }
  chainLoadBoard(chain, board);
  int loaded = 0;
  for (int i = 0; i < chain->numSlots; ++i) loaded += chainSlotPedal(chain, i) != nullptr;
  const Figures separate = measure(watcher, seconds);
  chainLoadBoard(chain, {});

  // Twelve clients that only copy, one process each, wired like the board.
  Figures passProcesses;
  {
    std::vector<std::unique_ptr<kelvo::test::ChildProcess>> children;
    std::vector<std::string> names;
    for (int k = 1; k <= kEffects; ++k) {
      const std::string prefix = "pass" + std::to_string(k);
      children.push_back(startChild(self, {kPassThroughFlag, "1", prefix}, home, prefix));
      if (!children.back()) return finish(1);
      names.push_back(prefix + "-1");
    }
    wireInSeries(watcher, chain, names);
    passProcesses = measure(watcher, seconds);
    for (auto& child : children) child->stop();
  }

  // The same twelve clients in one process.
  Figures passThreads;
  {
    auto child = startChild(self, {kPassThroughFlag, std::to_string(kEffects), "shared"}, home, "shared");
    if (!child) return finish(1);
    wireInSeries(watcher, chain, clientNames("shared", kEffects));
    passThreads = measure(watcher, seconds);
    child->stop();
  }

  // The same plug-ins in one client of a child process.
  Figures together;
  {
    auto child = startChild(self, {kOneClientFlag}, home, "one-client");
    if (!child) return finish(1);
    wireInSeries(watcher, chain, {"one-client"});
    together = measure(watcher, seconds);
    child->stop();
  }

  std::printf("DSP load (jack_cpu_load, sampled every 100 ms) at %u Hz / %u frames (%.0f us), dummy driver\n", rate,
              period, periodUs);
  printScheduling(chain->client.get());
  std::printf("processors: %ld online, ", sysconf(_SC_NPROCESSORS_ONLN));
  if (oneCpu)
    std::printf("this run on processor %d only", pinnedCpu);
  else
    std::printf("this run on any");
  std::printf("; load average before %s, after %s\n", loadBefore.c_str(), loadAverage().c_str());
  std::printf("futex hand-off between two SCHED_FIFO threads after 2 ms idle, there and back (%d rounds):\n", rounds);
  std::printf("  on one processor       median %7.1f us  p99 %7.1f us\n", sameCpu.median, sameCpu.p99);
  if (cpus.size() > 1)
    std::printf("  on two processors      median %7.1f us  p99 %7.1f us\n", otherCpu.median, otherCpu.p99);
  print("reference: the chain alone (master client)", alone, alone, periodUs);
  std::printf("  (%d of %d effects loaded in their own clients)\n", loaded, slots);
  print("12 effects, one LinFxRunner client each", separate, alone, periodUs, kEffects);
  print("12 pass-through clients, one process each", passProcesses, alone, periodUs, kEffects);
  print("12 pass-through clients in one process", passThreads, alone, periodUs, kEffects);
  print("the same 12 plug-ins in one client", together, alone, periodUs);
  return finish(0);
}
