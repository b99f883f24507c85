// Program mode as it is played: a footswitch released on the virtual board
// until the effect's on/off call arrives in its LinFxRunner client (the
// client's request trace) and until the audio at the master output changes
// (the first period whose level differs by more than 1 dB from before),
// over many presses, beside the bare link round trips of the same run (two
// bytes through a pseudo-terminal, one call to the same client). Then the
// page turn: ticks from the select button to the end of the slide.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/latency_report.h"
#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/control/control_board.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/ui_timer.h"
#include "host/effects/effect.h"
#include "host/effects/rpc_methods.h"
#include "host/pedals/pedal.h"
#include "host/storage/global_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/input.h"
#include "host/ui/state_machine.h"
#include "platform/board/virtual_board.h"
#include "tests/platform/jack_signal.h"
#include "tests/support/chain_environment.h"
#include "tests/support/link_trace.h"
#include "tests/support/xvfb.h"
#include "tests/ui/host_window.h"

using kelvo::bench::barePtyRoundTrips;
using kelvo::bench::nowNs;
using kelvo::bench::report;

namespace {

constexpr const char* kEffect = "/usr/lib/ladspa/amp_1181.so";
constexpr float kGainParameter = 50.0f / 140.0f;  // -20 dB
constexpr double kDifferenceDb = 1.0;

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The level of every period arriving at its input, with the time its
// process call began (CLOCK_MONOTONIC, as the link trace's), kept in a ring
// the benchmark reads behind it.
class PeriodLevels : public kelvo::test::TestJackClient {
 public:
  struct Period {
    long long ns;
    float db;
  };
  bool start(const std::string& name) {
    if (!open(name, &PeriodLevels::process)) return false;
    in_ = addPort("in1", JackPortIsInput);
    return in_ != nullptr && jackClientActivate(client()) == 0;
  }
  // The periods logged since `from` (a count of periods), oldest first.
  std::vector<Period> since(unsigned long long from) const {
    std::vector<Period> periods;
    const unsigned long long to = written_.load(std::memory_order_acquire);
    if (to > from + kRing) from = to - kRing;
    for (unsigned long long i = from; i < to; ++i) periods.push_back(ring_[i % kRing]);
    return periods;
  }
  unsigned long long written() const { return written_.load(std::memory_order_acquire); }

 private:
  static constexpr std::size_t kRing = 1 << 16;

  // Real-time: no allocation, no lock; clock_gettime does not enter the kernel.
  static int process(jack_nframes_t frames, void* self) {
    auto* levels = static_cast<PeriodLevels*>(self);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(levels->in_, frames));
    double sum = 0;
    for (jack_nframes_t i = 0; i < frames; ++i) sum += static_cast<double>(in[i]) * in[i];
    const double rms = std::sqrt(sum / std::max<jack_nframes_t>(frames, 1));
    const unsigned long long n = levels->written_.load(std::memory_order_relaxed);
    levels->ring_[n % kRing] = Period{monotonicNs(), static_cast<float>(20.0 * std::log10(rms + 1e-12))};
    levels->written_.store(n + 1, std::memory_order_release);
    return 0;
  }

  jack_port_t* in_ = nullptr;
  std::array<Period, kRing> ring_{};
  std::atomic<unsigned long long> written_{0};
};

// The main loop's work between presses: redraw what the handler changed.
void idle() {
  GdkLock gdk;
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

struct PressTimes {
  std::vector<double> toCall;   // release -> the on/off request whole in the client
  std::vector<double> toAudio;  // release -> the first period heard different
};

double meanDb(const std::vector<PeriodLevels::Period>& periods) {
  double sum = 0;
  for (const auto& p : periods) sum += p.db;
  return periods.empty() ? 0 : sum / static_cast<double>(periods.size());
}

// The first period after `releasedNs` more than kDifferenceDb from
// `beforeDb`; -1 when none came within a second.
long long firstDifferentPeriod(const PeriodLevels& levels, unsigned long long from, long long releasedNs,
                               double beforeDb) {
  const long long deadline = monotonicNs() + 1000000000LL;
  while (monotonicNs() < deadline) {
    for (const auto& p : levels.since(from))
      if (p.ns >= releasedNs && std::fabs(p.db - beforeDb) > kDifferenceDb) return p.ns;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

long long onOffCallArrival(kelvo::test::LinkTrace& trace) {
  const long long deadline = monotonicNs() + 1000000000LL;
  while (monotonicNs() < deadline) {
    for (const kelvo::test::TracedCall& call : trace.newCalls())
      if (call.method == RPC_SET_ACTIVE) return call.arrivedNs;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

PressTimes timeFootswitch(kelvo::board::VirtualBoard& board, const PeriodLevels& levels, kelvo::test::LinkTrace& trace,
                          int presses) {
  PressTimes times;
  for (int i = 0; i < presses; ++i) {
    // The level before, over the last ten periods.
    std::vector<PeriodLevels::Period> recent = levels.since(levels.written() - std::min<unsigned long long>(10, levels.written()));
    const double beforeDb = meanDb(recent);
    const unsigned long long from = levels.written();
    trace.newLines();
    board.press(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const long long released = monotonicNs();
    board.release(0);
    const long long arrived = onOffCallArrival(trace);
    const long long heard = firstDifferentPeriod(levels, from, released, beforeDb);
    if (arrived > 0) times.toCall.push_back(static_cast<double>(arrived - released) / 1000.0);
    if (heard > 0) times.toAudio.push_back(static_cast<double>(heard - released) / 1000.0);
    idle();
    // Let the crossfade settle, a foot's pace apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + (i * 7) % 11));
  }
  return times;
}

std::vector<double> bareCalls(Pedal* pedal, int count) {
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    const long long start = nowNs();
    pedalGetParam(pedal, 0);
    us.push_back(static_cast<double>(nowNs() - start) / 1000.0);
  }
  return us;
}

float pageStepNow() {
  GdkLock gdk;
  return pageStep;
}

// Ticks from the select button's release to the end of the slide.
std::vector<double> timePageTurns(kelvo::board::VirtualBoard& board, int turns) {
  std::vector<double> counted;
  for (int i = 0; i < turns; ++i) {
    board.press(4);
    board.release(4);
    const long long deadline = monotonicNs() + 1000000000LL;
    while (pageStepNow() < 0 && monotonicNs() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    int ticks = 0;
    while (pageStepNow() >= 0 && ticks < 100) {
      updateUITimer();
      ++ticks;
    }
    counted.push_back(ticks);
  }
  return counted;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
  kelvo::test::ChainEnvironment env;
  env.prepareEffectLoading();
  const std::string tracePath = env.home().path("link.trace");
  setenv("KELVO_LINK_TRACE", tracePath.c_str(), 1);
  kelvo::test::Xvfb display;
  if (!display.start()) return 1;
  setenv("DISPLAY", display.display().c_str(), 1);
  kelvoGdkThreadsInit();
  int gtkArgc = 0;
  if (!gtk_init_check(&gtkArgc, nullptr) || !kelvo::test::openHostWindow()) return 1;
  std::filesystem::create_directories(APP_PREFIX);
  loadConfig();

  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  if (chain == nullptr) return 1;
  masterChain = chain;
  effectRegisterLoader();
  if (chainLoadPedal(chain, kEffect, 0) != 0) return 1;
  Pedal* pedal = chainSlotPedal(chain, 0);
  pedalSetParam(pedal, 0, kGainParameter, 40);

  auto tone = std::make_unique<kelvo::test::SinePlayer>();
  auto levels = std::make_unique<PeriodLevels>();
  if (!tone->start("tone", 0.25f, 997.0f) || !levels->start("levels")) return 1;
  tone->connectTo("out1", std::string(pedal->clientName) + ":in1");
  levels->connectFrom("master:out1", "in1");

  kelvo::board::Options options;
  options.image = kelvo::board::readImage(HOST_PREFIX + "/firmware.bin");
  kelvo::board::VirtualBoard board(options);
  if (!board.start()) return 1;
  setenv("KELVO_CONTROL_PORT", board.portPath().c_str(), 1);
  if (controlInit(uiBoardEvents()) != 0 || !board.waitReady(10000)) return 1;
  {
    GdkLock gdk;
    switchState(&State_ProgramMode);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the level settles

  kelvo::test::LinkTrace trace(tracePath);
  const PressTimes times = timeFootswitch(board, *levels, trace, presses);
  std::printf("footswitch release on the virtual board, %d presses (an effect switched on and off in turn)\n", presses);
  report("release -> on/off call whole in the client", times.toCall);
  report("release -> first period heard different", times.toAudio);
  report("bare pseudo-terminal write -> read", barePtyRoundTrips(presses));
  report("bare call to the same client (get param)", bareCalls(pedal, presses));

  const std::vector<double> turns = timePageTurns(board, 20);
  std::vector<double> sorted = turns;
  std::sort(sorted.begin(), sorted.end());
  std::printf("page turn: ticks from the select button to the end of the slide: min %.0f median %.0f max %.0f (n=%zu)\n",
              sorted.front(), sorted[sorted.size() / 2], sorted.back(), sorted.size());

  controlClose();
  tone.reset();  // our clients go before the server does
  levels.reset();
  masterChain = nullptr;
  chainDestroy(chain);
  return times.toCall.size() == static_cast<std::size_t>(presses) &&
                 times.toAudio.size() == static_cast<std::size_t>(presses)
             ? 0
             : 1;
}
