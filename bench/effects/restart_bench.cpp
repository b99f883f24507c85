// A crashed plug-in started again: the middle effect of a board of three
// LADSPA effects (LinFxRunner clients) SIGKILLed 20 times while two tones
// play through the board; from the kill to the period in which the master
// output carries the middle pedal's sound as before, beside a fresh load of
// the same plug-in into the same slot (chainLoadPedal, its first program)
// until it is heard, in the same run; and the longest run of periods in
// which the other two pedals were not heard. Two boards: the middle pedal
// on the microphone, a branch of its own beside the two on the guitar; and
// all three in series. A thread stands in for the UI tick's dead-plug-in
// duty: every 40 ms it looks for effects whose client left the server and
// runs the restart, as the tick's worker does. Private dummy server
// through the test stubs; the master output is read by a client of this
// program that takes the amplitude of each tone in every period.
//   bench_effect_restart [kills, default 20]
#include <jack/jack.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/audio/jack_clients.h"
#include "host/core/globals.h"
#include "host/effects/effect.h"
#include "host/effects/effect_restart.h"
#include "host/pedals/pedal.h"
#include "host/storage/global_settings.h"
#include "tests/support/chain_environment.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr jack_nframes_t kPeriod = 128;
constexpr int kGuitarBin = 1;  // 375 Hz: whole cycles in a period
constexpr int kMicBin = 3;     // 1125 Hz
constexpr float kTone = 0.1f;
constexpr int kStablePeriods = 20;  // "as before" holds this long: not a fade passing by
constexpr const char* kLeft = "/usr/lib/ladspa/amp.so";
constexpr const char* kMiddle = "/usr/lib/ladspa/dj_eq_1901.so";  // "DJ EQ (mono)"
constexpr const char* kRight = "/usr/lib/ladspa/amp_1181.so";
constexpr float kMidCut = (-12.0f + 70.0f) / 76.0f;  // Mid gain -12 dB of -70..6

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// A sine on both outputs.
struct Tone {
  jack_client_t* client = nullptr;
  jack_port_t* out = nullptr;
  double phase = 0, step = 0;
  static int process(jack_nframes_t n, void* self) {  // real-time
    auto* t = static_cast<Tone*>(self);
    auto* buffer = static_cast<float*>(jack_port_get_buffer(t->out, n));
    for (jack_nframes_t i = 0; i < n; ++i) {
      buffer[i] = kTone * static_cast<float>(std::sin(t->phase));
      t->phase = std::fmod(t->phase + t->step, 2.0 * M_PI);
    }
    return 0;
  }
  bool start(const char* name, int bin) {
    client = jackClientOpen(name);
    if (client == nullptr) return false;
    out = jack_port_register(client, "out1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    step = 2.0 * M_PI * bin / kPeriod;
    jackClientSetProcess(client, process, this);
    return jackClientActivate(client) == 0;
  }
  std::string port() const { return std::string(jack_get_client_name(client)) + ":out1"; }
};

// The amplitude of both tones at the master output in every period, with
// the period's frame time, kept in room set aside at start.
struct Watch {
  struct Entry {
    jack_nframes_t frame;
    float guitar, mic;
  };
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  std::vector<Entry> log = std::vector<Entry>(1 << 20);
  std::atomic<std::size_t> written{0};
  float cosine[kPeriod][2], sine[kPeriod][2];

  static float amplitude(const float* x, const float (*c)[2], const float (*s)[2], int k) {
    float re = 0, im = 0;
    for (jack_nframes_t n = 0; n < kPeriod; ++n) {
      re += x[n] * c[n][k];
      im -= x[n] * s[n][k];
    }
    return 2.0f * std::sqrt(re * re + im * im) / kPeriod;
  }
  static int process(jack_nframes_t n, void* self) {  // real-time
    auto* w = static_cast<Watch*>(self);
    if (n != kPeriod) return 0;
    const auto* x = static_cast<const float*>(jack_port_get_buffer(w->in, n));
    const std::size_t at = w->written.load(std::memory_order_relaxed);
    if (at >= w->log.size()) return 0;
    w->log[at] = {jack_last_frame_time(w->client), amplitude(x, w->cosine, w->sine, 0),
                  amplitude(x, w->cosine, w->sine, 1)};
    w->written.store(at + 1, std::memory_order_release);
    return 0;
  }
  bool start() {
    for (jack_nframes_t i = 0; i < kPeriod; ++i)
      for (int k = 0; k < 2; ++k) {
        const double a = 2.0 * M_PI * (k == 0 ? kGuitarBin : kMicBin) * i / kPeriod;
        cosine[i][k] = static_cast<float>(std::cos(a));
        sine[i][k] = static_cast<float>(std::sin(a));
      }
    client = jackClientOpen("watch");
    if (client == nullptr) return false;
    in = jack_port_register(client, "in1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jackClientSetProcess(client, process, this);
    if (jackClientActivate(client) != 0) return false;
    return jack_connect(client, "master:out1", (std::string(jack_get_client_name(client)) + ":in1").c_str()) == 0;
  }
  std::vector<Entry> since(std::size_t from) const {
    const std::size_t to = written.load(std::memory_order_acquire);
    return std::vector<Entry>(log.begin() + static_cast<std::ptrdiff_t>(from), log.begin() + static_cast<std::ptrdiff_t>(to));
  }
  // Until `periods` more have been logged.
  void await(std::size_t periods) const {
    const std::size_t from = written.load();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (written.load() - from < periods && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Which tone shows the middle pedal and which the other two: on the board
// in series one tone (the 1125 Hz one, in the EQ's Mid band, into the
// guitar input) carries both, the EQ's cut telling it apart from the
// signal wired around it.
struct Board {
  const char* name;
  int sources[3];
  bool seriesBoard;
  float pedal(const Watch::Entry& e) const { return e.mic; }
  float others(const Watch::Entry& e) const { return seriesBoard ? e.mic : e.guitar; }
};

// The first period from which the middle pedal's tone stays within 1 dB of
// `steady` for kStablePeriods, after it left that level; its frame, or 0.
jack_nframes_t heardAgain(const std::vector<Watch::Entry>& log, const Board& board, double steady) {
  const auto near = [&](const Watch::Entry& e) { return std::fabs(20.0 * std::log10(board.pedal(e) / steady)) < 1.0; };
  std::size_t i = 0;
  while (i < log.size() && near(log[i])) ++i;  // the old client, until it died
  for (; i + kStablePeriods <= log.size(); ++i) {
    bool stable = true;
    for (int k = 0; k < kStablePeriods && stable; ++k) stable = near(log[i + static_cast<std::size_t>(k)]);
    if (stable) return log[i].frame;
  }
  return 0;
}

// The longest run of periods in which the others' tone was below half its
// level, counted in the server's frames (a period the server skipped
// counts as not heard).
int longestSilence(const std::vector<Watch::Entry>& log, const Board& board, double steady) {
  jack_nframes_t longest = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (board.others(log[i]) >= 0.5 * steady) continue;
    std::size_t j = i;
    while (j < log.size() && board.others(log[j]) < 0.5 * steady) ++j;
    const jack_nframes_t end = j < log.size() ? log[j].frame : log[j - 1].frame + kPeriod;
    longest = std::max(longest, end - log[i].frame);
    i = j;
  }
  return static_cast<int>(longest / kPeriod);
}

struct Figures {
  double median = 0, p99 = 0, max = 0;
};
Figures figures(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
  return {at(0.5), at(0.99), v.back()};
}

// The UI tick's dead-plug-in duty, every 40 ms.
class Duty {
 public:
  explicit Duty(Chain* chain) : chain_(chain), thread_([this] { run(); }) {}
  ~Duty() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      if (PIPE_SIGNAL.exchange(0) == 0) continue;
      int dead = -1;
      {
        ChainSlotReader reading(chain_);
        for (int slot = 0; slot < chain_->numSlots && dead < 0; ++slot) {
          Pedal* pedal = chainSlotPedal(chain_, slot);
          if (pedal != nullptr && pedal->kind == PEDAL_KIND_EFFECT && !chainPedalIsOnServer(chain_, pedal)) dead = slot;
        }
      }
      if (dead >= 0) effectRestartDeadClient(chain_, dead, [this] { return !stop_; });
    }
  }
  Chain* chain_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

pid_t pidAt(Chain* chain, int slot) {
  ChainSlotReader reading(chain);
  Pedal* pedal = chainSlotPedal(chain, slot);
  return pedal != nullptr ? effectOf(pedal)->client->clientPid.load() : 0;
}

bool onServerAt(Chain* chain, int slot) {
  ChainSlotReader reading(chain);
  Pedal* pedal = chainSlotPedal(chain, slot);
  return pedal != nullptr && chainPedalIsOnServer(chain, pedal);
}

void loadBoard(Chain* chain, const Board& board) {
  {
    ChainLock lock(chain);
    for (int slot = 0; slot < 3; ++slot) chain->sourceType[static_cast<std::size_t>(slot)] = board.sources[slot];
  }
  chainLoadPedal(chain, kLeft, 0);
  chainLoadPedal(chain, kMiddle, 1);
  chainLoadPedal(chain, kRight, 2);
  for (int slot = 0; slot < 3; ++slot) chainSetPedalActive(chain, slot, 1);
}

void runBoard(Chain* chain, Watch& watch, const Board& board, const Tone& guitar, const Tone& mic, int kills) {
  {
    ChainLock lock(chain);
    chain->captureSource[0] = jack_port_by_name(chain->client.get(), (board.seriesBoard ? mic : guitar).port().c_str());
    chain->captureSource[1] = jack_port_by_name(chain->client.get(), mic.port().c_str());
  }
  loadBoard(chain, board);
  {
    ChainSlotReader reading(chain);
    Pedal* middle = chainSlotPedal(chain, 1);
    pedalSetParam(middle, 1, kMidCut, 100);
    pedalSaveUserProgram(middle, 0, "CUT");  // what a fresh load selects first
  }
  watch.await(100);
  std::vector<Watch::Entry> steadyLog = watch.since(watch.written.load() - 50);
  double pedalSteady = 0, othersSteady = 0;
  for (const Watch::Entry& e : steadyLog) {
    pedalSteady += board.pedal(e) / static_cast<double>(steadyLog.size());
    othersSteady += board.others(e) / static_cast<double>(steadyLog.size());
  }

  std::vector<double> restartMs, loadMs, restartedInMs, silences;
  int failures = 0;
  for (int i = 0; i < kills; ++i) {
    effectRestartForgetDeaths();  // 20 kills in a minute are no crash loop here
    const pid_t doomed = pidAt(chain, 1);
    if (doomed <= 0) {  // never kill(0): that is this program's whole group
      std::printf("no client in slot 1\n");
      return;
    }
    const std::size_t from = watch.written.load();
    const jack_nframes_t killFrame = jack_frame_time(watch.client);
    const Clock::time_point killed = Clock::now();
    ::kill(doomed, SIGKILL);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while ((pidAt(chain, 1) == doomed || pidAt(chain, 1) == 0 || !onServerAt(chain, 1)) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    restartedInMs.push_back(msSince(killed));
    watch.await(kStablePeriods + 40);
    const std::vector<Watch::Entry> log = watch.since(from);
    const jack_nframes_t back = heardAgain(log, board, pedalSteady);
    if (back == 0) {
      ++failures;
      continue;
    }
    restartMs.push_back((back - killFrame) * 1000.0 / kRate);
    silences.push_back(longestSilence(log, board, othersSteady));
  }
  for (int i = 0; i < kills; ++i) {
    chainLoadPedal(chain, nullptr, 1);
    watch.await(40);
    const std::size_t from = watch.written.load();
    const jack_nframes_t start = jack_frame_time(watch.client);
    chainLoadPedal(chain, kMiddle, 1);
    chainSetPedalActive(chain, 1, 1);
    watch.await(kStablePeriods + 40);
    const jack_nframes_t back = heardAgain(watch.since(from), board, pedalSteady);
    if (back != 0) loadMs.push_back((back - start) * 1000.0 / kRate);
  }
  for (int slot = 0; slot < 3; ++slot) chainLoadPedal(chain, nullptr, slot);

  const Figures restart = figures(restartMs), load = figures(loadMs), client = figures(restartedInMs),
                silence = figures(silences);
  std::printf("%s board, %d kills of the middle pedal (%d not heard again)\n", board.name, kills, failures);
  std::printf("  kill -> heard again as before              median %7.1f ms   p99 %7.1f ms   max %7.1f ms\n",
              restart.median, restart.p99, restart.max);
  std::printf("  kill -> new client in the slot             median %7.1f ms   p99 %7.1f ms   max %7.1f ms\n",
              client.median, client.p99, client.max);
  std::printf("  fresh load of the same plug-in -> heard    median %7.1f ms   p99 %7.1f ms   max %7.1f ms\n",
              load.median, load.p99, load.max);
  std::printf("  restart / fresh load (medians)             %.2f\n", load.median > 0 ? restart.median / load.median : 0.0);
  std::printf("  the other pedals' longest silence a kill   median %5.0f periods   p99 %5.0f   max %5.0f (of %u frames)\n",
              silence.median, silence.p99, silence.max, kPeriod);
}

}  // namespace

int main(int argc, char** argv) {
  const int kills = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  kelvo::test::ChainEnvironment environment;
  environment.prepareEffectLoading();
  std::filesystem::create_directories(USERPROGRAM_PATH);
  Chain* chain = chainCreate(kOutputStereo, kRate, 1);
  if (chain == nullptr) {
    std::printf("no audio chain\n");
    return 1;
  }
  masterChain = chain;
  effectRegisterLoader();
  Tone guitar, mic;
  Watch watch;
  if (!guitar.start("guitar", kGuitarBin) || !mic.start("mic", kMicBin) || !watch.start()) {
    std::printf("no test clients\n");
    return 1;
  }
  {
    Duty duty(chain);
    runBoard(chain, watch, Board{"branch-of-its-own", {kSourceGuitar, kSourceMic, kSourceGuitar}, false}, guitar, mic,
             kills);
    runBoard(chain, watch, Board{"series", {kSourcePrevious, kSourcePrevious, kSourcePrevious}, true}, guitar, mic,
             kills);
  }
  masterChain = nullptr;
  jackClientClose(watch.client);
  jackClientClose(mic.client);
  jackClientClose(guitar.client);
  chainDestroy(chain);
  return 0;
}
