// The looper on a real chain: a private server, the module loaded from the
// staged installation folder into the chain's slots, a display for its
// widgets, a voice that plays into it and ears that hear it.
//
// The voice plays a ramp that names every frame; the ears keep what they
// hear at the server's frame times. On a busy machine a client downstream
// of a late one is left out of periods: the voice's frames are then not
// the server's, but what the looper took in is heard at once, passed
// through, so the ears know what each loop position must play.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jack/midiport.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "extras/looper/looper.h"
#include "host/audio/chain_slots.h"
#include "host/audio/jack_clients.h"
#include "host/core/gdk_lock.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "tests/audio/chain_fixture.h"
#include "tests/extras/rundle_ramp.h"
#include "tests/support/xvfb.h"

namespace kelvo::test {

namespace lo = kelvo::looper;

inline const std::string kRundle = "extra:Rundle/Rundle.ex";
inline constexpr std::size_t kHeardSeconds = 60;

// Marks per period, indexed by frame / period.
class PeriodMarks {
 public:
  explicit PeriodMarks(std::size_t count) : marks_(count) {}
  void set(std::int64_t at, jack_nframes_t period, std::uint8_t value) {
    const std::int64_t k = at / period;
    if (k >= 0 && k < static_cast<std::int64_t>(marks_.size()))
      marks_[static_cast<std::size_t>(k)].store(value, std::memory_order_release);
  }
  std::uint8_t get(std::int64_t at, jack_nframes_t period) const {
    const std::int64_t k = at / period;
    if (k < 0 || k >= static_cast<std::int64_t>(marks_.size())) return 0;
    return marks_[static_cast<std::size_t>(k)].load(std::memory_order_acquire);
  }

 private:
  std::vector<std::atomic<std::uint8_t>> marks_;
};

// Plays the ramp of its own frames (frame v holds rampLeft(v)), or a
// constant level, into the looper while asked.
class Voice {
 public:
  ~Voice() {
    if (client_ != nullptr) jackClientClose(client_);
  }
  bool open() {
    client_ = jackClientOpen("voice");
    if (client_ == nullptr) return false;
    out_[0] = jack_port_register(client_, "out1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    out_[1] = jack_port_register(client_, "out2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    return jackClientSetProcess(client_, &Voice::process, this) == 0 && jackClientActivate(client_) == 0;
  }
  bool singInto(const std::string& client) {
    return jack_connect(client_, "voice:out1", (client + ":in1").c_str()) == 0 &&
           jack_connect(client_, "voice:out2", (client + ":in2").c_str()) == 0;
  }
  // The ramp, or with a level of 0 or more that level on both channels.
  void start(float level = -1.0f) {
    level_ = level;
    sung_ = 0;
    playing_ = true;
  }
  void stop() { playing_ = false; }
  // Frames played since the start.
  std::int64_t sung() const { return sung_.load(); }

 private:
  // Real-time.
  static int process(jack_nframes_t n, void* self) {
    auto* v = static_cast<Voice*>(self);
    const std::int64_t at = v->done_;
    const bool on = v->playing_.load();
    const float level = v->level_.load();
    auto* left = static_cast<float*>(jack_port_get_buffer(v->out_[0], n));
    auto* right = static_cast<float*>(jack_port_get_buffer(v->out_[1], n));
    for (jack_nframes_t i = 0; i < n; ++i) {
      left[i] = !on ? 0.0f : level >= 0.0f ? level : rampLeft(at + i);
      right[i] = !on ? 0.0f : level >= 0.0f ? level : rampRight(at + i);
    }
    if (on) v->sung_.fetch_add(n);
    v->done_ = at + n;
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* out_[2] = {nullptr, nullptr};
  std::atomic<bool> playing_{false};
  std::atomic<float> level_{-1.0f};
  std::atomic<std::int64_t> sung_{0};
  std::int64_t done_ = 0;
};

// Hears the looper's outputs at the server's frame times (from the first
// period heard), in the periods the looper was done with before the ears
// took them.
class LoopEars {
 public:
  LoopEars()
      : left_(kHeardSeconds * 48000, 0.0f),
        right_(kHeardSeconds * 48000, 0.0f),
        marks_(kHeardSeconds * 48000 / 32),
        transport_(kHeardSeconds * 48000 / 32) {}
  ~LoopEars() {
    if (client_ != nullptr) jackClientClose(client_);
  }
  bool open(const lo::Shared& looper) {
    looperFinished_ = &looper.finishedAt;
    looperPointer_ = &looper.pointerShown;
    client_ = jackClientOpen("ears");
    if (client_ == nullptr) return false;
    in_[0] = jack_port_register(client_, "in1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in_[1] = jack_port_register(client_, "in2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    return jackClientSetProcess(client_, &LoopEars::process, this) == 0 && jackClientActivate(client_) == 0;
  }
  bool listenTo(const std::string& client) {
    return jack_connect(client_, (client + ":out1").c_str(), "ears:in1") == 0 &&
           jack_connect(client_, (client + ":out2").c_str(), "ears:in2") == 0;
  }
  // The frame up to which the ears have heard.
  std::int64_t heardUpTo() const { return upTo_.load(); }
  // The frame at which the looper's play position was 0, as seen in the
  // last period heard: loop position = (t - it) mod loop.
  std::int64_t pointerOrigin() const { return pointerOrigin_.load(); }
  // Whether frame t was heard in a period the looper gave it, and so were
  // the two before: just after a period the looper was left out of, it
  // plays (and takes in) one more period in its old place before it makes
  // up for the one it missed.
  bool heard(std::int64_t t, jack_nframes_t period) const {
    for (int k = 0; k <= 2; ++k)
      if (marks_.get(t - k * static_cast<std::int64_t>(period), period) != kHeard) return false;
    return true;
  }
  float left(std::int64_t t) const { return left_[static_cast<std::size_t>(t)]; }
  float right(std::int64_t t) const { return right_[static_cast<std::size_t>(t)]; }
  // The transport's frame in the period that began at frame t, -1 when it
  // was not rolling or not heard.
  std::int64_t transportFrame(std::int64_t t, jack_nframes_t period) const {
    const std::int64_t k = t / period;
    return k >= 0 && k < static_cast<std::int64_t>(transport_.size()) ? transport_[static_cast<std::size_t>(k)].load()
                                                                       : -1;
  }

 private:
  enum : std::uint8_t { kHeard = 1 };
  // Real-time.
  static int process(jack_nframes_t n, void* self) {
    auto* e = static_cast<LoopEars*>(self);
    const jack_nframes_t now = jack_last_frame_time(e->client_);
    if (!e->started_) {
      e->origin_ = now;
      e->started_ = true;
    }
    const std::int64_t at = static_cast<std::int64_t>(now - e->origin_);
    if (e->looperFinished_->load(std::memory_order_acquire) != now) return 0;  // left out, or late
    if (static_cast<std::size_t>(at) + n > e->left_.size()) return 0;
    const auto* l = static_cast<const float*>(jack_port_get_buffer(e->in_[0], n));
    const auto* r = static_cast<const float*>(jack_port_get_buffer(e->in_[1], n));
    std::copy(l, l + n, e->left_.begin() + at);
    std::copy(r, r + n, e->right_.begin() + at);
    e->marks_.set(at, n, kHeard);
    jack_position_t position;
    const bool rolling = jack_transport_query(e->client_, &position) == JackTransportRolling;
    e->transport_[static_cast<std::size_t>(at / n)].store(rolling ? static_cast<std::int64_t>(position.frame) : -1);
    e->pointerOrigin_.store(at - (e->looperPointer_->load() - static_cast<std::int64_t>(n)));
    e->upTo_.store(at + n, std::memory_order_release);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_[2] = {nullptr, nullptr};
  const std::atomic<jack_nframes_t>* looperFinished_ = nullptr;
  const std::atomic<std::int64_t>* looperPointer_ = nullptr;
  jack_nframes_t origin_ = 0;
  bool started_ = false;
  std::vector<float> left_, right_;
  PeriodMarks marks_;
  std::vector<std::atomic<std::int64_t>> transport_;
  std::atomic<std::int64_t> upTo_{0};
  std::atomic<std::int64_t> pointerOrigin_{0};
};

class RundleTest : public ChainTest {
 protected:
  void SetUp() override {
    // What goes into and comes out of the loop is compared frame by frame:
    // the server waits each period for every client, so on a busy machine
    // the looper never reads a voice's period that the ears did not hear.
    setenv("KELVO_JACKD_SYNC", "1", 1);
    ASSERT_TRUE(xvfb.start());
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    kelvoGdkThreadsInit();
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));
    env.prepareEffectLoading();
    ASSERT_NO_FATAL_FAILURE(createChain());
    extraFillHostContext(&hostContext, widgets(), chain);
    fakeNowMs.store(0);
  }
  void TearDown() override {
    if (chain != nullptr)
      for (int slot = chain->numSlots - 1; slot >= 0; --slot)
        if (chainSlotPedal(chain, slot) != nullptr) chainLoadPedal(chain, nullptr, slot);
    ChainTest::TearDown();
    hostContext = HostContext{};
  }
  virtual HostContextWidgets widgets() { return HostContextWidgets{}; }

  // The server to the given period, before anything loops on it.
  void usePeriod(jack_nframes_t frames) {
    TestClient sizer("sizer");
    ASSERT_EQ(jack_set_buffer_size(sizer.get(), frames), 0);
    ASSERT_TRUE(eventually([&] { return jack_get_buffer_size(sizer.get()) == frames; }));
    period = frames;
  }
  // A looper in `slot`, on the test's clock.
  Pedal* loadRundle(int slot = 0) {
    if (chainLoadPedal(chain, kRundle.c_str(), slot) < 0) return nullptr;
    Pedal* p = chainSlotPedal(chain, slot);
    if (p != nullptr) lo::sharedOf(p).nowMs = [] { return fakeNowMs.load(); };
    return p;
  }
  // The voice into the looper, the ears on it. After the chain's last
  // rewiring: a rewiring takes the pedals' inputs away.
  void wire(Pedal* p) {
    ASSERT_TRUE(voice.open());
    ASSERT_TRUE(ears.open(lo::sharedOf(p)));
    ASSERT_TRUE(voice.singInto(p->clientName));
    ASSERT_TRUE(ears.listenTo(p->clientName));
  }
  static lo::Looper& looper(Pedal* p) { return lo::looperOf(p); }
  // Milliseconds pass on the looper's clock.
  static void later(std::int64_t ms) { fakeNowMs.fetch_add(ms); }
  static int state(Pedal* p) { return looper(p).state.load(); }

  // The GTK main loop (where the looper's timers run), holding the GDK lock
  // as the host's main thread does.
  static void pump() {
    GdkLock gdk;
    while (gtk_events_pending()) gtk_main_iteration();
  }
  static bool within(const std::function<bool()>& condition, int timeoutMs = 20000) {
    return eventually(
        [&] {
          pump();
          return condition();
        },
        timeoutMs);
  }
  // Until the ears have heard up to frame time t (from the origin).
  bool hearUntil(std::int64_t t) { return within([&] { return ears.heardUpTo() >= t; }, 60000); }
  bool hearMore(std::int64_t frames) { return hearUntil(ears.heardUpTo() + frames); }

  // The footswitch under the looper's slot, as the host hands it on.
  static void footswitch(Pedal* p, int released) {
    GdkLock gdk;
    pedalMainButtonHandler(p, released);
  }
  static void tap(Pedal* p) {
    footswitch(p, 0);
    footswitch(p, 1);
  }
  static int controlPress(Pedal* p, int param, int value) {
    int ignored = 0;
    return pedalSwitchButtonHandler(p, param, value, &ignored);
  }

  Xvfb xvfb;
  jack_nframes_t period = 128;
  Voice voice;
  LoopEars ears;
};

}  // namespace kelvo::test
