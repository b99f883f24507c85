// JACK's DSP load and xruns at 48 kHz / 128 with twelve LADSPA effects, each
// in its own LinFxRunner client loaded by the host's loader and wired by the
// chain, beside the same twelve plug-ins run in series in one client of a
// child of this program, and beside the chain alone; all in the same run,
// on a private dummy server started through the test stubs.
//   bench_effect_dsp [seconds per measurement, default 60]
#include <jack/jack.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

int oneClientProcess(jack_nframes_t frames, void* arg) {
  auto* one = static_cast<OneClient*>(arg);
  if (frames > kMaxFrames) return 0;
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
  jack_connect(client, "system:capture_1", "one-client:in1");
  jack_connect(client, "one-client:out1", "system:playback_1");
  std::printf("ready\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  jack_deactivate(client);
  jack_client_close(client);
  return 0;
}

// --- the measurement ---------------------------------------------------------

std::atomic<int> xruns{0};

int onXrun(void*) {
  xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

struct Figures {
  double median = 0, p95 = 0, max = 0;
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
    f.p95 = load[(load.size() - 1) * 95 / 100];
    f.max = load.back();
  }
  return f;
}

void print(const char* what, const Figures& f, const Figures& reference) {
  std::printf("  %-46s DSP load median %6.2f %%  p95 %6.2f %%  max %6.2f %%  xruns %d in %.0f s", what, f.median, f.p95,
              f.max, f.xruns, f.seconds);
  if (&f != &reference) std::printf("  (+%.2f points over the chain alone)", f.median - reference.median);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kOneClientFlag) == 0) return runOneClient();
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 60.0;

  std::signal(SIGPIPE, SIG_IGN);
  kelvo::test::ChainEnvironment environment;
  const kelvo::test::TempHome& home = environment.home();
  setenv("LADSPA_PATH", "/usr/lib/ladspa", 1);
  setHostPaths(home.home());
  std::filesystem::create_directories(home.socketDir());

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

  // The same plug-ins in one client of a child process.
  kelvo::test::ChildProcess::Options options;
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  options.argv = {length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string(argv[0]),
                  kOneClientFlag};
  options.outputPath = home.path("one-client.out");
  options.errorPath = home.path("one-client.err");
  kelvo::test::ChildProcess one(std::move(options));
  if (!one.waitForOutput("ready", 10000)) {
    std::printf("the one-client program did not start: %s\n", one.errors().c_str());
    one.stop();
    jack_client_close(watcher);
    chainDestroy(chain);
    return 1;
  }
  const Figures together = measure(watcher, seconds);
  one.stop();

  std::printf("DSP load (jack_cpu_load, sampled every 100 ms) at %u Hz / %u frames, dummy driver\n", rate, period);
  print("reference: the chain alone (master client)", alone, alone);
  std::printf("  (%d of %d effects loaded in their own clients)\n", loaded, slots);
  print("12 effects, one LinFxRunner client each", separate, alone);
  print("the same 12 plug-ins in one client", together, alone);

  jack_deactivate(watcher);
  jack_client_close(watcher);
  pedalSetEffectLoader(nullptr);
  chainDestroy(chain);
  return 0;
}
