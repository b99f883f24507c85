// The tuner: time from a note's onset (played over JACK from silence) to
// the first reading within a cent of it, over a table of notes from E1 to
// 1.3 kHz; the DSP load its client adds to the server beside the chain
// alone; and, for scale, what its process callback and its analysis cost
// per period measured in this process.
//   bench_tuner [seconds for each load measurement, default 20]
#include <dlfcn.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "extras/common/kelvo_tuner.h"
#include "extras/tuner/pitch_tracker.h"
#include "extras/tuner/sample_ring.h"
#include "host/audio/chain.h"
#include "host/audio/jack_clients.h"
#include "host/core/audio_processors.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "tests/extras/note_player.h"
#include "tests/support/chain_environment.h"

using Clock = std::chrono::steady_clock;

namespace {

// Loads the tuner module into a live audio chain and compares its readings with notes of known
// pitch. main first samples the server's load without and with the tuner, and only then starts the
// note player, so that neither load figure includes it. Each of the 14 notes is played at 6
// detunings, 84 in all, with silence before each; waitFor polls the module's numbered readings
// until one fits. timeOffline finally times the ring and the pitch tracker by themselves, with no
// server involved.
const double kNotes[] = {41.2034, 55.0, 82.4069, 110.0, 146.832, 195.998, 246.942,
                         329.628, 440.0, 554.365, 659.255, 880.0, 1046.50, 1318.51};
const double kDetunings[] = {-41.0, -7.5, 0.0, 3.0, 18.0, 46.0};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}
// The index rounds down: for 84 values, p90 is (83 * 90) / 100 = 74, counted from 0.
double percentile(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[(v.size() - 1) * static_cast<std::size_t>(p) / 100];
}

double loadMedian(jack_client_t* watcher, double seconds) {
  // Lets the load figure settle after whatever was just started. A 20 s run then gives about 200
  // samples, and their median ignores brief spikes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> load;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    load.push_back(jack_cpu_load(watcher));
  }
  return median(load);
}

TunerReading readingOf(TunerGetReadingFunction get, Pedal* tuner) {
  TunerReading r{};
  get(tuner, &r);
  return r;
}

// Waits (1 ms polls, up to 5 s) for a reading after `after` that passes `ok`.
template <typename Condition>
bool waitFor(TunerGetReadingFunction get, Pedal* tuner, unsigned long after, Condition ok) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    const TunerReading r = readingOf(get, tuner);
    // Passing the current sequence number demands a newer reading; passing 0 accepts the latest
    // one, provided its number is not 0.
    if (r.sequence > after && ok(r)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The callback's work on a 128-frame period (the ring write), and the
// analysis of one 512-sample hop, timed here.
void timeOffline(double& callbackUs, double& hopUs) {
  tuner::SampleRing ring(std::size_t{1} << 16);
  std::vector<float> period(128, 0.1f), drain(4096);
  std::vector<double> calls;
  for (int i = 0; i < 20000; ++i) {
    const auto start = Clock::now();
    ring.write(period.data(), period.size());
    calls.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // Empties the ring outside the timed part. Sixteen periods put in 2048 samples, which one read
    // of up to 4096 can take, so the ring of 65536 does not fill.
    if (i % 16 == 15) ring.read(drain.data(), drain.size());
  }
  callbackUs = median(calls);
  tuner::PitchTracker tracker(48000);
  std::vector<float> hop(tuner::PitchTracker::kHop);
  std::vector<double> hops;
  for (int i = 0; i < 400; ++i) {
    // The sample index runs on across hops, so the tracker hears one unbroken sine. It is
    // generated before the clock starts.
    for (std::size_t k = 0; k < hop.size(); ++k)
      hop[k] = static_cast<float>(0.25 * std::sin(2 * M_PI * 329.6 * (i * hop.size() + k) / 48000.0));
    const auto start = Clock::now();
    tracker.push(hop.data(), hop.size());
    hops.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  hopUs = median(hops);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 1 s.
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
  kelvo::test::ChainEnvironment environment;
  environment.prepareEffectLoading();
  configureAudioProcessors(std::nullopt);  // as the host runs: the graph on its own processors
  Chain* chain = chainCreate(kOutputStereo, 48000, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  extraFillHostContext(&hostContext, HostContextWidgets{}, chain);
  // Opened before the first load measurement, so its own cost is in both figures and cancels in
  // the difference.
  jack_client_t* watcher = jackClientOpen("tuner-watcher");
  if (watcher == nullptr) return 1;
  jackClientActivate(watcher);
  const double periodUs = 1e6 * jack_get_buffer_size(watcher) / jack_get_sample_rate(watcher);

  const double alone = loadMedian(watcher, seconds);
  Pedal* tuner = extraLoad(TUNER_MODULE_NAME, "Kelvo Classic");
  if (tuner == nullptr) {
    std::printf("no tuner module\n");
    return 1;
  }
  const double withTuner = loadMedian(watcher, seconds);  // its input unconnected: the same work per period
  // Looked up in the loaded module's own library; a missing symbol gives null and ends the run
  // below.
  auto get = reinterpret_cast<TunerGetReadingFunction>(
      dlsym(reinterpret_cast<ExtraPedal*>(tuner)->libraryHandle, "tunerGetReading"));
  kelvo::test::NotePlayer player;
  if (get == nullptr || !player.start("notes") || !player.connectTo("out", TUNER_INPUT_PORT)) return 1;

  std::vector<double> settle;
  int missed = 0;
  for (double base : kNotes) {
    for (double detune : kDetunings) {
      const double f = base * std::pow(2.0, detune / 1200.0);
      player.play(0.0);
      // Waits for a fresh reading without a note, so the previous note cannot be taken for the
      // next one. The result is not checked: after 5 s the note is played anyway.
      waitFor(get, tuner, readingOf(get, tuner).sequence, [](const TunerReading& r) { return !r.hasNote; });
      player.play(f, detune != 0.0);
      while (player.onsetNs() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      // Any reading will do here, as the pitch decides. One cent at 440 Hz is about 0.25 Hz.
      const bool ok = waitFor(get, tuner, 0, [&](const TunerReading& r) {
        return r.hasNote && std::fabs(1200.0 * std::log2(r.frequency / f)) <= 1.0;
      });
      if (ok) {
        // Includes up to about 1 ms of polling delay.
        settle.push_back((kelvo::test::monotonicNs() - player.onsetNs()) / 1e6);
      } else {
        // Missed notes are only counted; the times printed cover the settled ones.
        ++missed;
      }
    }
  }

  double callbackUs = 0, hopUs = 0;
  timeOffline(callbackUs, hopUs);

  std::printf("tuner at 48000 Hz / 128 frames (%.0f us a period), dummy driver; the audio graph on processor %s\n",
              periodUs, formatProcessorList(audioProcessors()).c_str());
  std::printf("  onset to a reading within 1 cent: median %.1f ms, p90 %.1f ms, slowest %.1f ms over %zu notes"
              " (%d never settled); the window is %zu samples = %.1f ms, a frame every %zu samples = %.1f ms\n",
              median(settle), percentile(settle, 90), settle.empty() ? 0.0 : *std::max_element(settle.begin(), settle.end()),
              settle.size(), missed, tuner::PitchTracker::kWindow, tuner::PitchTracker::kWindow / 48.0,
              tuner::PitchTracker::kHop, tuner::PitchTracker::kHop / 48.0);
  // The difference is in percentage points of a period: +0.5 of 2667 us is about 13.3 us.
  std::printf("  server DSP load: chain alone %.2f %%, with the tuner's client %.2f %% (+%.2f points = %.1f us a period)\n",
              alone * 1.0, withTuner, withTuner - alone, (withTuner - alone) / 100.0 * periodUs);
  std::printf("  process callback's work (ring write of 128 samples): median %.3f us a period\n", callbackUs);
  // A hop of 512 samples spans four 128-frame periods, or 10.67 ms. A hop costing 100 us is
  // therefore 25 us per period and about 0.9 % of one processor.
  std::printf("  analysis thread (off the audio processors): median %.0f us per 512-sample hop = %.1f us per period,"
              " %.1f %% of one processor\n",
              hopUs, hopUs / 4.0, hopUs / (512 / 48.0) / 10.0);

  // The tuner and the watcher leave the server before the chain is destroyed.
  pedalDestroy(tuner);
  jackClientClose(watcher);
  chainDestroy(chain);
  return 0;
}
