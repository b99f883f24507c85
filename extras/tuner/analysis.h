// The tuner's analysis thread and the ring the JACK thread fills for it:
// samples in, the latest reading out, with a fresh start wherever the
// input broke off.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "extras/common/kelvo_tuner.h"
#include "extras/tuner/pitch_tracker.h"
#include "extras/tuner/sample_ring.h"

namespace tuner {

class Analysis {
 public:
  explicit Analysis(double sampleRate);
  ~Analysis();
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  bool ok() const { return tracker_.ok(); }
  void start();
  void stop();

  // Real-time. `frameTime` is the server's frame time of the period (0 when
  // unknown): one that does not follow the last period marks a break in
  // the input.
  void feed(const float* samples, std::size_t count, jack_nframes_t frameTime);

  TunerReading reading() const;

 private:
  void run();
  // Takes what the ring holds; false when it held nothing.
  bool analyseWaiting();

  SampleRing ring_;
  PitchTracker tracker_;
  std::vector<float> block_;
  std::atomic<bool> running_{true};
  std::thread thread_;
  std::size_t handledGap_ = 0;           // analysis thread only
  bool fed_ = false;                     // JACK thread only, as is the next
  jack_nframes_t nextFrameTime_ = 0;
  mutable std::mutex readingMutex_;      // analysis thread and readers; never the JACK thread
  TunerReading latest_{};
};

}  // namespace tuner
