// A JACK client that plays synthetic notes, for the tuner's tests and bench.
#pragma once

#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "host/audio/jack_clients.h"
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
    return out_ != nullptr && jackClientActivate(client()) == 0;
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

}  // namespace kelvo::test
