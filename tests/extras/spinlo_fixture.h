// The file player on a real chain: a private server at 128 frames, the
// module loaded from the staged installation folder, a display of its own,
// files the test writes onto the temporary memory stick, and JACK clients
// that listen to the player's outputs, play MIDI into it and watch the
// transport.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jack/midiport.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "extras/player/player.h"
#include "host/audio/chain_slots.h"
#include "host/audio/jack_clients.h"
#include "host/core/gdk_lock.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "tests/audio/chain_fixture.h"
#include "tests/extras/midi_keys.h"
#include "tests/support/audio_files.h"
#include "tests/support/xvfb.h"

namespace kelvo::test {

inline constexpr int kRate = 48000;
inline const std::string kSpinlo = "extra:Spinlo/Spinlo.ex";

// Records what arrives at "in1" and "in2" into a buffer made beforehand.
class Ears {
 public:
  explicit Ears(std::size_t seconds = 40) : frames_(seconds * kRate), buffer_(2 * frames_, 0.0f) {}
  ~Ears() {
    if (client_ != nullptr) jackClientClose(client_);
  }
  bool open() {
    client_ = jackClientOpen("ears");
    if (client_ == nullptr) return false;
    in_[0] = jack_port_register(client_, "in1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in_[1] = jack_port_register(client_, "in2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_xrun_callback(client_, &Ears::xrun, this);
    return jackClientSetProcess(client_, &Ears::process, this) == 0 && jackClientActivate(client_) == 0;
  }
  bool listenTo(const std::string& client) {
    return jack_connect(client_, (client + ":out1").c_str(), "ears:in1") == 0 &&
           jack_connect(client_, (client + ":out2").c_str(), "ears:in2") == 0;
  }
  // Forgets what it heard and listens from the next period on.
  void restart() {
    recording_ = false;
    while (inProcess_.load() != 0) std::this_thread::yield();
    filled_ = 0;
    xruns_ = 0;
    recording_ = true;
  }
  // Periods the server ran late since the restart: on a loaded machine it
  // may then skip the ears' period, and what came in it is not heard.
  int xruns() const { return xruns_.load(); }
  std::size_t filled() const { return filled_.load(); }
  float left(std::size_t i) const { return buffer_[2 * i]; }
  float right(std::size_t i) const { return buffer_[2 * i + 1]; }
  const float* at(std::size_t i) const { return buffer_.data() + 2 * i; }

 private:
  // Real-time.
  static int process(jack_nframes_t n, void* self) {
    auto* e = static_cast<Ears*>(self);
    e->inProcess_.fetch_add(1);
    const std::size_t at = e->filled_.load();
    if (e->recording_.load() && at + n <= e->frames_) {
      const auto* l = static_cast<const float*>(jack_port_get_buffer(e->in_[0], n));
      const auto* r = static_cast<const float*>(jack_port_get_buffer(e->in_[1], n));
      for (jack_nframes_t i = 0; i < n; ++i) {
        e->buffer_[2 * (at + i)] = l[i];
        e->buffer_[2 * (at + i) + 1] = r[i];
      }
      e->filled_.store(at + n);
    }
    e->inProcess_.fetch_sub(1);
    return 0;
  }
  static int xrun(void* self) {
    static_cast<Ears*>(self)->xruns_.fetch_add(1);
    return 0;
  }
  std::size_t frames_;
  std::vector<float> buffer_;
  std::atomic<int> xruns_{0};
  jack_client_t* client_ = nullptr;
  jack_port_t* in_[2] = {nullptr, nullptr};
  std::atomic<std::size_t> filled_{0};
  std::atomic<bool> recording_{true};
  std::atomic<int> inProcess_{0};
};

// Runs of one value in the left channel (files of constant values tell
// apart which file plays): where each begins and how long it lasts.
struct LevelRun {
  float value;
  std::size_t start;
  std::size_t length;
};
inline std::vector<LevelRun> runsOf(const Ears& ears, std::size_t from, std::size_t to, float tolerance = 1e-4f) {
  std::vector<LevelRun> runs;
  for (std::size_t i = from; i < to; ++i) {
    const float v = ears.left(i);
    if (!runs.empty() && std::fabs(runs.back().value - v) <= tolerance && runs.back().start + runs.back().length == i)
      ++runs.back().length;
    else
      runs.push_back(LevelRun{v, i, 1});
  }
  return runs;
}

class SpinloTest : public ChainTest {
 protected:
  void SetUp() override {
    // What the player plays is read frame by frame at the ears, and where
    // loops start against the transport period by period: the server waits
    // each period for every client, so on a busy machine neither the player
    // nor the ears is left out of one (the ears would miss what it held).
    setenv("KELVO_JACKD_SYNC", "1", 1);
    ASSERT_TRUE(xvfb.start());
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    kelvoGdkThreadsInit();
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));
    env.prepareEffectLoading();
    ASSERT_NO_FATAL_FAILURE(createChain());
    extraFillHostContext(&hostContext, widgets(), chain);
    ASSERT_TRUE(ears.open());
  }
  void TearDown() override {
    if (chain != nullptr)
      for (int slot = 0; slot < chain->numSlots; ++slot)
        if (chainSlotPedal(chain, slot) != nullptr) chainLoadPedal(chain, nullptr, slot);
    ChainTest::TearDown();
    hostContext = HostContext{};
  }
  virtual HostContextWidgets widgets() { return HostContextWidgets{}; }

  Pedal* loadSpinlo(int slot = 0) {
    if (chainLoadPedal(chain, kSpinlo.c_str(), slot) != slot) return nullptr;
    Pedal* p = chainSlotPedal(chain, slot);
    if (p != nullptr) ears.listenTo(p->clientName);
    return p;
  }
  static player::Player& state(Pedal* p) { return player::playerOf(p); }

  // The GTK main loop (where the player's timer runs), holding the GDK lock
  // as the host's main thread does; GTK lets it go while it dispatches.
  static void pump() {
    GdkLock gdk;
    while (gtk_events_pending()) gtk_main_iteration();
  }
  static bool within(const std::function<bool()>& condition, int timeoutMs = 10000) {
    return eventually([&] {
      pump();
      return condition();
    }, timeoutMs);
  }
  // Waits `ms` with the main loop running.
  static void during(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      pump();
      sleepMs(2);
    }
  }
  // The footswitch under the player's slot and the edit view's buttons, as
  // the host hands them on (GDK lock held).
  static void footswitch(Pedal* p, int released) {
    GdkLock gdk;
    pedalMainButtonHandler(p, released);
  }
  static void tapFootswitch(Pedal* p) {
    footswitch(p, 0);
    footswitch(p, 1);
  }
  static int editButton(Pedal* p, int button, int released) {
    GdkLock gdk;
    return pedalEditButtonHandler(p, button, released);
  }
  static void clickEdit(Pedal* p, int button) {
    editButton(p, button, 0);
    editButton(p, button, 1);
  }
  // From the source list into source `source` (0 "USB", 1 "INTERNAL"):
  // select opens what the footswitches moved to, so a person moves there
  // first (down and up again for the first).
  static void openSource(Pedal* p, int source) {
    clickEdit(p, 1);
    if (source == 0) clickEdit(p, 0);
    clickEdit(p, 4);
  }
  // From the source list into the memory stick's folder, then down to
  // list entry `entry`, each step a press and release.
  static void chooseOnStick(Pedal* p, int entry) {
    openSource(p, 0);
    for (int i = 0; i < entry; ++i) clickEdit(p, 1);
  }
  static void setMode(Pedal* p, int mode, int crossfade = 0, int startTrigger = 0, int stopTrigger = 0) {
    player::Player& s = state(p);
    std::lock_guard<std::mutex> guard(s.control);
    s.mode = mode;
    s.crossfade = crossfade;
    s.startTrigger = startTrigger;
    s.stopTrigger = stopTrigger;
  }
  static int playing(Pedal* p) { return state(p).playing.load(); }
  std::string onStick(const std::string& name) const { return env.home().usbRoot() + "/" + name; }
  // A file of one value on both channels.
  bool writeLevel(const std::string& name, float value, double seconds, int rate = kRate) const {
    return writeAudioFile(onStick(name), AudioFormat::kWavFloat, rate, 2, std::llround(seconds * rate),
                          [value](std::int64_t, int) { return value; });
  }
  jack_transport_state_t transport(jack_position_t& position) const {
    return jack_transport_query(chain->client.get(), &position);
  }
  // The frames heard from `from` on until the ears have `frames` more.
  bool hear(std::size_t frames) {
    const std::size_t until = ears.filled() + frames;
    return within([&] { return ears.filled() >= until; }, static_cast<int>(frames * 1000 / kRate) + 10000);
  }

  // The left channel's last frame once `frames` more have been heard; NaN
  // when they do not come.
  float heardAfter(std::size_t frames) {
    return hear(frames) ? ears.left(ears.filled() - 1) : std::nanf("");
  }

  Xvfb xvfb;
  Ears ears;
};

}  // namespace kelvo::test
