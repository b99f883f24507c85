// The tuner loaded for real, as the tuner screen loads it, into a chain on
// a private server, with a client that plays synthetic notes into
// "extra_Tuner:in1" and the module's own reading read back.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>

#include "extras/common/kelvo_tuner.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "tests/audio/chain_fixture.h"
#include "tests/platform/jack_signal.h"

namespace kelvo::test {

inline std::int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Plays one note at a time on "out": the fundamental and, if asked, four
// more harmonics falling off as 1/k, like a plucked string's first
// moments. Frequency 0 is silence. Notes the time of the first period
// that carries each new note.
class NotePlayer : public TestJackClient {
 public:
  bool start(const std::string& name) {
    if (!open(name, process)) return false;
    out_ = addPort("out", JackPortIsOutput);
    return out_ != nullptr && jack_activate(client()) == 0;
  }
  void play(double frequency, bool harmonics = true) {
    harmonics_.store(harmonics ? 5 : 1);
    onsetNs_.store(0);
    frequency_.store(frequency);
    request_.fetch_add(1);
  }
  // 0 until the note has begun.
  std::int64_t onsetNs() const { return onsetNs_.load(); }

 private:
  // Real-time.
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<NotePlayer*>(arg);
    float* out = static_cast<float*>(jack_port_get_buffer(self->out_, frames));
    const int request = self->request_.load();
    const bool fresh = request != self->served_;
    if (fresh) {
      self->served_ = request;
      self->playing_ = self->frequency_.load();
      self->voices_ = self->harmonics_.load();
      self->phase_ = 0.0;
    }
    const double step = 2.0 * M_PI * self->playing_ / jack_get_sample_rate(self->client());
    for (jack_nframes_t i = 0; i < frames; ++i) {
      double sample = 0.0;
      if (self->playing_ > 0.0)
        for (int k = 1; k <= self->voices_; ++k) sample += std::sin(k * self->phase_ + k) / k;
      out[i] = static_cast<float>(0.25 * sample);
      self->phase_ = std::fmod(self->phase_ + step, 2.0 * M_PI);
    }
    if (fresh) self->onsetNs_.store(monotonicNs());
    return 0;
  }

  jack_port_t* out_ = nullptr;
  std::atomic<double> frequency_{0.0};
  std::atomic<int> harmonics_{5};
  std::atomic<int> request_{0};
  std::atomic<std::int64_t> onsetNs_{0};
  int served_ = 0;  // audio thread only, as are the three below
  double playing_ = 0.0;
  int voices_ = 1;
  double phase_ = 0.0;
};

inline double centsBetween(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

class TunerTest : public ChainTest {
 protected:
  void SetUp() override {
    env.prepareEffectLoading();
    ASSERT_NO_FATAL_FAILURE(createChain());
    extraFillHostContext(&hostContext, HostContextWidgets{}, chain);
  }
  void TearDown() override {
    if (tuner != nullptr) pedalDestroy(tuner);
    tuner = nullptr;
    ChainTest::TearDown();
    hostContext = HostContext{};
  }

  // Loads the tuner as the tuner screen does and, unless told otherwise,
  // plays into its input.
  void loadTuner(bool withPlayer = true) {
    tuner = extraLoad(TUNER_MODULE_NAME, "Kelvo Classic");
    ASSERT_NE(tuner, nullptr);
    getReading = reinterpret_cast<TunerGetReadingFunction>(
        dlsym(reinterpret_cast<ExtraPedal*>(tuner)->libraryHandle, "tunerGetReading"));
    ASSERT_NE(getReading, nullptr);
    if (!withPlayer) return;
    ASSERT_TRUE(player.start("notes"));
    ASSERT_TRUE(player.connectTo("out", TUNER_INPUT_PORT));
  }

  TunerReading reading() const {
    TunerReading r{};
    getReading(tuner, &r);
    return r;
  }

  // Waits for a reading analysed after `sequence` that satisfies `ok`.
  template <typename Condition>
  bool waitForReading(unsigned long after, Condition ok, int timeoutMs = 5000) {
    return eventually(
        [&] {
          const TunerReading r = reading();
          return r.sequence > after && ok(r);
        },
        timeoutMs);
  }

  Pedal* tuner = nullptr;
  TunerGetReadingFunction getReading = nullptr;
  NotePlayer player;
};

}  // namespace kelvo::test
